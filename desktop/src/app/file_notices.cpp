/*
 * Checks the engine's configuration away from the UI thread and builds the text for settings files
 * that could not be read. The check loads the configuration on the pool, then resumes to store the
 * result in `files.engine_config` and ask for a redraw. A refused load becomes a file path and a
 * port; a successful one becomes nullopt, which also clears an earlier finding.
 */
#include "desktop/src/app/file_notices.h"

#include <QPointer>

#include "common/src/config.h"
#include "common/src/profile.h"
#include "desktop/src/app/app.h"
#include "desktop/src/app/task.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/rules/i18n.h"
#include "history/src/error.h"

namespace tavorin_desktop::app {

namespace {

std::optional<EngineConfigUnread> read_engine_config() {
  auto cfg = quorvex_common::config::Config::load();
  if (cfg) return std::nullopt;
  auto dir = quorvex_common::profile::dir();
  // Without a profile folder there is no file to name; the refusal is the
  // profile's, said where the engine is started.
  if (!dir) return std::nullopt;
  return EngineConfigUnread{*dir / "config.toml", serve::engine_port()};
}

QCoro::Task<> run_check(QPointer<Desktop> self) {
  auto unread = co_await background(&read_engine_config);
  if (!self) co_return;
  // An unchanged result, such as nullopt on a normal start, costs no redraw.
  if (self->files.engine_config == unread) co_return;
  self->files.engine_config = std::move(unread);
  self->notify();
}

}  // namespace

std::string file_notice_text(const std::optional<config::SetAside>& prefs,
                             const std::optional<EngineConfigUnread>& engine_config) {
  using quorvex_history::error::display_path;
  std::string out;
  if (prefs) {
    const std::string file = display_path(prefs->file);
    out = prefs->copy ? i18n::trf("app.unreadable.prefs_kept", {{"copy", display_path(*prefs->copy)}, {"path", file}})
                      : i18n::trf("app.unreadable.prefs_not_kept", {{"path", file}});
  }
  if (engine_config) {
    // The line break goes in only between two notices, so a single one has no empty line around
    // it.
    if (!out.empty()) out += '\n';
    out += i18n::trf("app.unreadable.engine_config", {{"port", std::to_string(engine_config->port)},
                                                      {"path", display_path(engine_config->file)}});
  }
  return out;
}

void FileNotices::check_engine_config() { detach(run_check(QPointer<Desktop>(&d_))); }

// A repeated dismissal returns early and asks for no second redraw.
void FileNotices::dismiss() {
  if (dismissed) return;
  dismissed = true;
  d_.notify();
}

}  // namespace tavorin_desktop::app
