// The controller: construction, teardown, redraw requests, the text-input
// subscriptions, the door of triggered work, the start-up refreshes and the
// pickers.
#include "desktop/src/app/app.h"
#include "desktop/src/app/startup.h"

#include <QFileInfo>
#include <QMetaObject>

#include <malloc.h>

#include <utility>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/ocr_text.h"
#include "desktop/src/system/memory_rest.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/config_read.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/system/process.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::app {

using ui::qs;

Desktop::Desktop(Prefs prefs, QObject* parent) : QObject(parent), settings(*this, prefs) {
  // Inputs (translation, chat, knowledge search, models search, port), then
  // their subscriptions in the same order.
  retranslate_inputs();
  subscribe_inputs();
  // A job that stalls, or moves again, changes what its page shows.
  jobs.runner.set_stall_listener([this](jobs::Kind, bool) { notify(); });
  rest_timer_.setSingleShot(true);
  connect(&rest_timer_, &QTimer::timeout, this, &Desktop::rest);
}

Desktop::~Desktop() {
  // Streams first (their threads then end on their own), then the children
  // the controller still holds, in this order; last the one-shot engine
  // commands still running on the pool (a hung engine answers none of them),
  // which get a short grace after SIGTERM and are never waited on longer.
  convo.cancel_all();
  account.login_slot->cancel();
  jobs.end_all();
  process::end_tied_children(serve::kCommandEndGrace);
}

void Desktop::notify() {
  if (notify_pending_) return;
  notify_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        notify_pending_ = false;
        emit changed();
        rest_timer_.start(time->scaled(kRestAfter));
      },
      Qt::QueuedConnection);
}

void Desktop::rest() {
  rest_timer_.stop();
  // Here, on the UI thread: the thread that opens and closes the fonts.
  memory_rest::release_font_pages();
  // Pictures kept to make a repaint cheap while things change.
  ui::Box::release_kept_looks();
  emit rested();
  background_pool().start([] { ::malloc_trim(0); });
}

void Desktop::trigger(std::string_view, const std::function<void()>& work) { work(); }

void Desktop::retranslate_inputs() {
  translate.translate_input.set_placeholder(qs(i18n::tr("app.placeholder.translate")));
  convo.chat_input.set_placeholder(qs(i18n::tr("app.placeholder.chat")));
  kb.kb_search_input.set_placeholder(qs(i18n::tr("app.placeholder.search")));
  models.models_search_input.set_placeholder(qs(i18n::tr("models.search_ph")));
}

void Desktop::subscribe_inputs() {
  for (ui::TextModel* in : {&translate.translate_input, &convo.chat_input, &kb.kb_search_input,
                            &models.models_search_input, &settings.port_input}) {
    input_subscriptions.push_back(connect(in, &ui::TextModel::entered, this,
                                          [this, in](bool secondary, bool shift) { on_enter(in, secondary, shift); }));
  }
  input_subscriptions.push_back(
      connect(&translate.translate_input, &ui::TextModel::edited, this, [this] { translate.on_translate_edited(); }));
  input_subscriptions.push_back(
      connect(&models.models_search_input, &ui::TextModel::edited, this, [this] { notify(); }));
}

void Desktop::on_enter(ui::TextModel* input, bool /*secondary*/, bool shift) {
  // Enter and Ctrl/Cmd+Enter act; Shift+Enter only breaks the line.
  if (shift) return;
  if (input == &convo.chat_input) {
    trigger("do_chat", [this] { convo.do_chat(); });
  } else if (input == &kb.kb_search_input) {
    trigger("do_search", [this] { kb.do_search(); });
  } else if (input == &settings.port_input) {
    trigger("save_port", [this] { settings.save_port(); });
  } else if (input == &translate.translate_input) {
    trigger("do_translate", [this] { translate.do_translate(); });
  }
}

// ---- start-up --------------------------------------------------------------------

namespace {

size_t clean_job_files() {
  auto dir = jobfiles::dir();
  return dir ? jobfiles::remove_orphans(*dir) : 0;
}

// Job files left by runs whose desktop was killed (logs, results, the
// fine-tune data merge) go at the next start; a live run's files stay.
QCoro::Task<> run_clean_job_files() { (void)co_await background(&clean_job_files); }

}  // namespace

namespace {
std::shared_ptr<serve::SharedConfigRead> g_startup_config;
}  // namespace

std::shared_ptr<serve::SharedConfigRead> startup_config_read() { return g_startup_config; }

void run_first_refreshes(Desktop& d) {
  // An answer the window was built on is not asked for again.
  if (!std::exchange(d.account.answered_at_start, false))
    d.trigger("refresh_auth", [&d] { d.account.refresh_auth(); });
  d.trigger("refresh_engine", [&d] { d.engine.refresh_engine(); });
}

void run_startup_refreshes(Desktop& d) {
  // Each setting below is read from the same `config show` reply: the engine
  // command runs once for all of them.
  g_startup_config = std::make_shared<serve::SharedConfigRead>();
  d.trigger("resume_unfinished_migration", [&d] { d.settings.resume_after_unfinished_migration(); });
  d.trigger("clean_job_files", [] { detach(run_clean_job_files()); });
  d.trigger("check_engine_config", [&d] { d.files.check_engine_config(); });
  d.trigger("refresh_catalog", [&d] { d.models.refresh_catalog(); });
  d.trigger("refresh_kbs", [&d] { d.kb.refresh_kbs(); });
  d.trigger("ft_refresh_models", [&d] { d.models.ft_refresh_models(); });
  d.trigger("imported_refresh_models", [&d] { d.models.imported_refresh_models(); });
  d.trigger("refresh_idle_toggle", [&d] { d.settings.refresh_idle_toggle(); });
  d.trigger("refresh_copy_input_toggle", [&d] { d.settings.refresh_copy_input_toggle(); });
  d.trigger("refresh_memory_guard", [&d] { d.settings.refresh_memory_guard(); });
  d.trigger("refresh_download_source", [&d] { d.settings.refresh_download_source(); });
  d.trigger("refresh_models_dir", [&d] { d.settings.refresh_models_dir(); });
  d.trigger("refresh_api_key", [&d] { d.settings.refresh_api_key(); });
  d.trigger("refresh_engine_defaults", [&d] { d.engine.refresh_engine_defaults(); });
  d.trigger("refresh_hardware", [&d] { d.engine.refresh_hardware(); });
  d.trigger("preload_convo_sessions", [&d] { d.convo.preload_convo_sessions(); });
  d.trigger("auto_update_check", [&d] { d.update.auto_update_check(); });
  d.trigger("start_status_poll", [&d] { d.engine.start_status_poll(); });
  g_startup_config.reset();
}

// ---- pickers -------------------------------------------------------------------------

QString display_name(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // Bytes that were not UTF-8 arrive as replacement characters.
  if (name.isEmpty() || name.contains(QChar::ReplacementCharacter)) return qs(i18n::tr("app.file_fallback"));
  return name;
}

QPointer<QWidget> dialog_parent(const QPointer<Desktop>& d) {
  if (!d) return {};
  return d->window;
}

namespace {
std::vector<platform::FileFilter> with_all_files(const char* key, QStringList globs) {
  return {platform::FileFilter{ui::say(key), std::move(globs)},
          platform::FileFilter{ui::say("app.dialog.filter.all"), {QStringLiteral("*")}}};
}
}  // namespace

std::vector<platform::FileFilter> media_file_filters() {
  QStringList globs;
  for (const char* ext : {"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "wma", "amr", "mp4", "m4v", "mov", "mkv",
                          "webm", "avi"})
    globs.push_back(QStringLiteral("*.") + QLatin1String(ext));
  return with_all_files("app.dialog.filter.media", globs);
}

std::vector<platform::FileFilter> image_file_filters() {
  QStringList globs;
  for (std::string_view ext : ocr_text::image_extensions())
    globs.push_back(QStringLiteral("*.") + QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size())));
  return with_all_files("app.dialog.filter.images", globs);
}

std::vector<platform::FileFilter> model_file_filters() {
  return with_all_files("app.dialog.filter.models", {QStringLiteral("*.gguf")});
}

std::vector<platform::FileFilter> subtitle_file_filters() {
  return with_all_files("app.dialog.filter.subtitles", {QStringLiteral("*.srt")});
}

QCoro::Task<std::optional<PickedFile>> pick_one_file(QPointer<Desktop> d, std::vector<platform::FileFilter> filters) {
  if (!d) co_return std::nullopt;
  std::shared_ptr<platform::Dialogs> dialogs = platform::dialogs();
  platform::DialogRequest req;
  req.kind = platform::DialogRequest::Kind::OpenFile;
  req.filters = std::move(filters);
  std::optional<QString> path = co_await dialogs->ask(d->window, req);
  if (!path) co_return std::nullopt;
  co_return PickedFile{display_name(*path), *path};
}

QCoro::Task<std::optional<QString>> pick_one_dir(QPointer<Desktop> d) {
  if (!d) co_return std::nullopt;
  std::shared_ptr<platform::Dialogs> dialogs = platform::dialogs();
  platform::DialogRequest req;
  req.kind = platform::DialogRequest::Kind::OpenDir;
  co_return co_await dialogs->ask(d->window, req);
}

}  // namespace tavorin_desktop::app
