// The models folder: reading the effective folder, choosing a new one or going
// back to the default, the dry-run estimate, the direct change and the
// migration job (the engine stopped around it when it was running).
//
// The controller's end kills a running migration like every other job: the
// engine deletes a model's source only once the model's copy is whole, so an
// interrupted migration loses nothing and finishes when it is run again. A
// marker in the profile folder remembers that the engine was stopped for it
// (and names the migration's child once it runs), so the next start restarts
// the engine when the run before ended mid-migration, once that child is gone.
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/src/profile.h"
#include "desktop/src/app/app.h"
#include "desktop/src/app/startup.h"
#include "desktop/src/engine/config_read.h"
#include "desktop/src/app/settings.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/import.h"
#include "desktop/src/engine/status.h"

namespace tavorin_desktop::app {

namespace {

std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

std::string failed_text(const std::string& error) {
  return i18n::trf("settings.models_dir.failed_because", {{"e", error}});
}

// "migrating", then the child's pid and start time once it runs.
void write_marker(std::optional<pid_t> child = std::nullopt) {
  const std::filesystem::path p = migrate_marker_path();
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::trunc);
  out << "migrating";
  if (child)
    if (auto start = process::start_time_ms(*child)) out << " " << *child << " " << *start;
  out << "\n";
}

// The migration child a marker names is still running (the same process, not
// a later one that got its pid).
bool marked_migration_running() {
  std::ifstream in(migrate_marker_path());
  std::string word;
  long long pid = 0, start = 0;
  if (!(in >> word >> pid >> start) || pid <= 0) return false;
  const auto now = process::start_time_ms(static_cast<pid_t>(pid));
  return now && *now == start;
}

void write_target_marker(const std::string& target) {
  const std::filesystem::path p = migrate_target_marker_path();
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::trunc);
  out << target << "\n";
}

void remove_target_marker() {
  const std::filesystem::path p = migrate_target_marker_path();
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

std::filesystem::path resolved_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path p = folder == "default" ? quorvex_common::profile::root() / "models" : fs::path(folder);
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : c;
}

// The target marker's migration, unless the folder in use is its target
// already (the move finished and only the marker's removal was cut): that
// marker goes.
std::optional<UnfinishedMigration> find_unfinished(SettingsOps ops) {
  std::ifstream in(migrate_target_marker_path());
  std::string target;
  if (!in || !std::getline(in, target) || target.empty()) return std::nullopt;
  if (!ops.read_models_dir) return std::nullopt;
  auto current = ops.read_models_dir();
  if (!current) return std::nullopt;  // unknown now; the next start looks again
  const auto to = resolved_folder(target);
  if (resolved_folder(current->first) == to) {
    remove_target_marker();
    return std::nullopt;
  }
  return UnfinishedMigration{target, current->first, to.string()};
}

QCoro::Task<> run_find_unfinished(QPointer<Desktop> self, SettingsOps ops) {
  auto found = co_await background(&find_unfinished, ops);
  if (!self) co_return;
  self->settings.unfinished_migration_found(std::move(found));
}

void remove_marker() {
  const std::filesystem::path p = migrate_marker_path();
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

using DirRead = std::optional<std::pair<std::string, std::string>>;

DirRead read_dir(SettingsOps ops, std::shared_ptr<serve::SharedConfigRead> shared) {
  serve::ConfigReadScope scope(std::move(shared));
  return ops.read_models_dir();
}

QCoro::Task<> run_refresh_models_dir(QPointer<Desktop> self, SettingsOps ops, std::string seen) {
  DirRead r = co_await background(&read_dir, ops, startup_config_read());
  if (!self) co_return;
  self->settings.refresh_models_dir_apply(seen, std::move(r));
}

std::optional<serve::MigrateEstimate> estimate(SettingsOps ops, std::string folder) {
  return ops.migrate_estimate(folder);
}

std::optional<std::string> target_refusal(std::string folder, std::string current) {
  if (auto key = migrate_target_refusal(folder, current)) return std::string(*key);
  return std::nullopt;
}

QCoro::Task<> run_estimate(QPointer<Desktop> self, SettingsOps ops, std::string folder, bool to_default) {
  // Targets the move cannot work with are refused before the engine is asked,
  // so the confirmation is never offered for them.
  auto refused = co_await background(&target_refusal, folder, self->settings.models_dir_effective);
  if (!self) co_return;
  if (refused) {
    self->settings.migrate_target_refused(*refused);
    co_return;
  }
  auto e = co_await background(&estimate, ops, folder);
  if (!self) co_return;
  self->settings.apply_migrate_estimate(folder, to_default, std::move(e));
}

QCoro::Task<> run_pick(QPointer<Desktop> self, SettingsOps ops) {
  std::optional<QString> dir = co_await pick_one_dir(self);
  if (!self) co_return;
  if (!dir || dir->isEmpty()) {
    self->settings.migrate_pick_cancelled();
    co_return;
  }
  co_await run_estimate(self, ops, dir->toStdString(), false);
}

std::optional<std::string> set_dir(SettingsOps ops, std::string value) {
  return ops.config_set("models-dir", value);
}

QCoro::Task<> run_set_dir(QPointer<Desktop> self, SettingsOps ops, std::string value) {
  auto err = co_await background(&set_dir, ops, value);
  if (!self) co_return;
  self->settings.models_dir_set_apply(std::move(err));
}

bool stop_engine(std::shared_ptr<const EngineOps> ops) {
  if (ops->stop) ops->stop();
  return true;
}

bool restart_engine(std::shared_ptr<const EngineOps> ops) {
  if (ops->restart) (void)ops->restart();
  remove_marker();
  return true;
}

// The end of a migration: the engine restarted when it was stopped for it
// (after a failure as well), then the outcome on the UI thread.
QCoro::Task<> run_migrate_end(QPointer<Desktop> self, std::shared_ptr<const EngineOps> ops, bool was_running,
                              std::optional<std::string> failure) {
  if (was_running) (void)co_await background(&restart_engine, ops);
  if (!self) co_return;
  self->settings.migrate_finished(std::move(failure));
}

QCoro::Task<> run_migrate(QPointer<Desktop> self, std::shared_ptr<const EngineOps> ops, std::string target,
                          bool was_running) {
  write_target_marker(target);
  if (was_running) {
    write_marker();
    (void)co_await background(&stop_engine, ops);
  }
  if (!self) co_return;
  auto started = std::make_shared<bool>(false);
  JobEvents events;
  events.started = [self, started, was_running](const jobs::Files& files) {
    *started = true;
    if (!self) return;
    if (was_running) write_marker(self->jobs.runner.pid(jobs::Kind::Migration));
    self->settings.migrate_started(files.log);
  };
  events.progress = [self](const std::optional<jobs::Progress>& p) {
    if (!self) return;
    if (!p || (p->pct.empty() && p->detail.empty()))
      self->settings.migrate_progress_apply(std::nullopt);
    else
      self->settings.migrate_progress_apply(std::make_pair(p->pct, p->detail));
  };
  events.finished = [self, ops, was_running, started](jobs::Outcome outcome) {
    if (!self) return;
    std::optional<std::string> failure;
    if (!outcome)
      failure = *started ? migrate_failure_text(outcome.error().message()) : failed_text(outcome.error().message());
    detach(run_migrate_end(self, ops, was_running, std::move(failure)),
           [self] { if (self) self->settings.migrate_finished(text_of("settings.models_dir.migrate_failed")); });
  };
  self->jobs.runner.set_time(self->time);
  self->jobs.runner.start(jobs::migration(target), std::move(events));
}

bool restart_only(std::shared_ptr<const EngineOps> ops) { return restart_engine(std::move(ops)); }

QCoro::Task<> run_resume(QPointer<Desktop> self, std::shared_ptr<const EngineOps> ops) {
  // The migration the run before left behind ends by itself (it follows its
  // desktop); the engine starts again only once it has, never under it.
  const auto time = self->time;
  while (co_await background(&marked_migration_running)) {
    co_await time->sleep(std::chrono::seconds(1));
    if (!self) co_return;
  }
  (void)co_await background(&restart_only, ops);
  if (!self) co_return;
  self->engine.refresh_engine();
}

}  // namespace

namespace {

std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : c;
}

bool below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::filesystem::path rel = inner.lexically_relative(outer);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

std::optional<std::string_view> migrate_target_refusal(const std::string& target, const std::string& current) {
  namespace fs = std::filesystem;
  const fs::path to =
      canonical_or_self(target == "default" ? quorvex_common::profile::root() / "models" : fs::path(target));
  if (!current.empty()) {
    const fs::path from = canonical_or_self(current);
    if (to == from) return "settings.models_dir.target_same";
    if (below(to, from)) return "settings.models_dir.target_inside";
    if (below(from, to)) return "settings.models_dir.target_contains";
  }
  // The folder, or the nearest folder above it that exists, must take new files.
  std::error_code ec;
  fs::path near = to;
  while (!near.empty() && !fs::exists(near, ec) && near.has_parent_path() && near.parent_path() != near)
    near = near.parent_path();
  if (!fs::is_directory(near, ec) || ::access(near.c_str(), W_OK | X_OK) != 0)
    return "settings.models_dir.target_not_writable";
  return std::nullopt;
}

std::string migrate_failure_text(const std::string& reason) {
  if (reason.find("No space left on device") != std::string::npos) return text_of("settings.models_dir.disk_full");
  return reason;
}

std::filesystem::path migrate_target_marker_path() {
  auto dir = quorvex_common::profile::dir();
  if (!dir.ok()) return {};
  return *dir / "desktop-migration-target";
}

std::filesystem::path migrate_marker_path() {
  auto dir = quorvex_common::profile::dir();
  if (!dir.ok()) return {};
  return *dir / "desktop-migrating";
}

std::optional<MigratePrompt> migrate_prompt_of(const std::string& folder, bool to_default,
                                               const serve::MigrateEstimate& e) {
  if (e.models == 0) return std::nullopt;
  MigratePrompt p;
  p.target_dir = folder;
  p.models = e.models;
  p.size_gb = static_cast<double>(e.bytes) / 1e9;
  p.to_default = to_default;
  p.space_ok = !e.avail || *e.avail >= e.needed;
  return p;
}

void SettingsState::refresh_models_dir() {
  detach(run_refresh_models_dir(&d_, ops, models_dir_effective));
}

void SettingsState::refresh_models_dir_apply(const std::string& seen, DirRead read) {
  if (!read) return;
  // Another change landed while this read ran: its own read follows.
  if (models_dir_effective != seen) return;
  if (read->first == models_dir_effective && read->second == models_dir_source) return;
  models_dir_effective = std::move(read->first);
  models_dir_source = std::move(read->second);
  d_.notify();
}

void SettingsState::pick_and_migrate_models_dir() {
  if (models_dir_busy || migrating) return;
  models_dir_busy = true;
  models_dir_notice.reset();
  migrate_prompt.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_pick(self, ops), [self] {
    if (self) self->settings.migrate_pick_cancelled();
  });
}

void SettingsState::reset_and_migrate_models_dir() {
  if (models_dir_busy || migrating) return;
  models_dir_busy = true;
  models_dir_notice.reset();
  migrate_prompt.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_estimate(self, ops, "default", true), [self] {
    if (self) self->settings.migrate_pick_cancelled();
  });
}

void SettingsState::migrate_target_refused(const std::string& key) {
  models_dir_busy = false;
  models_dir_notice = i18n::Msg::of(key);
  d_.notify();
}

void SettingsState::migrate_pick_cancelled() {
  models_dir_busy = false;
  d_.notify();
}

void SettingsState::apply_migrate_estimate(const std::string& folder, bool to_default,
                                           std::optional<serve::MigrateEstimate> estimate) {
  models_dir_busy = false;
  if (!estimate) {
    models_dir_notice = i18n::Msg::of("settings.models_dir.migrate_estimate_failed");
  } else if (estimate->models == 0) {
    apply_models_dir_set(to_default ? "none" : folder);
  } else {
    migrate_prompt = migrate_prompt_of(folder, to_default, *estimate);
  }
  d_.notify();
}

void SettingsState::apply_models_dir_set(const std::string& value) {
  detach(run_set_dir(&d_, ops, value));
}

void SettingsState::models_dir_set_apply(std::optional<std::string> error) {
  if (!error) {
    migrate_unfinished.reset();  // nothing was left to move: the folder is the target now
    models_dir_notice = i18n::Msg::of("settings.models_dir.saved");
    refresh_models_dir();
  } else {
    models_dir_notice = i18n::Msg::of("settings.models_dir.failed_because", {{"e", i18n::Msg::from_text(*error)}});
  }
  d_.notify();
}

void SettingsState::dismiss_migrate_prompt() {
  migrate_prompt.reset();
  d_.notify();
}

void SettingsState::toggle_models_dir_panel() {
  models_dir_advanced = !models_dir_advanced;
  if (models_dir_advanced) models_dir_notice.reset();
  d_.notify();
}

void SettingsState::close_models_dir_panel() {
  models_dir_advanced = false;
  models_dir_notice.reset();
  d_.notify();
}

namespace {
enum class Opened { Yes, Missing, NoFileManager };

QCoro::Task<> run_open_dir(QPointer<Desktop> self, std::string dir) {
  const Opened got = co_await background(
      [](std::string dir) {
        if (!os::reveal_target(dir)) return Opened::Missing;
        if (!os::folder_opener_available()) return Opened::NoFileManager;
        os::reveal_path(dir);
        return Opened::Yes;
      },
      dir);
  if (!self || got == Opened::Yes) co_return;
  self->settings.models_dir_notice =
      i18n::Msg::of(got == Opened::Missing ? "settings.models_dir.open_missing" : "settings.models_dir.open_no_manager",
                    {{"dir", i18n::Msg::lit(dir)}});
  self->notify();
}
}  // namespace

void SettingsState::open_models_dir() {
  models_dir_notice.reset();
  d_.notify();
  detach(run_open_dir(&d_, models_dir_effective));
}

void SettingsState::start_migrate() {
  if (migrating) return;
  std::optional<MigratePrompt> p = std::exchange(migrate_prompt, std::nullopt);
  if (!p) return;
  migrating = true;
  migrate_cancelling = false;
  migrate_progress.reset();
  models_dir_notice.reset();
  const bool was_running = d_.engine.engine_status.running;
  migrate_stopped_engine = was_running;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_migrate(self, d_.engine.ops(), p->target_dir, was_running), [self] {
    if (self) self->settings.migrate_finished(text_of("settings.models_dir.migrate_failed"));
  });
}

void SettingsState::migrate_started(const std::filesystem::path& log) { migrate_log_path = log; }

bool SettingsState::migrate_stalled() const {
  return migrating && !migrate_cancelling && d_.jobs.runner.stalled(jobs::Kind::Migration);
}

void SettingsState::cancel_migrate() {
  if (!migrating || migrate_cancelling || !d_.jobs.runner.running(jobs::Kind::Migration)) return;
  migrate_cancelling = true;
  // Killed and reaped; the engine deletes a source only after its copy is
  // whole, so what moved and what did not are both whole, and a new run
  // moves the rest.
  d_.jobs.runner.cancel(jobs::Kind::Migration);
  migrate_progress.reset();
  migrate_log_path.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_migrate_end(self, d_.engine.ops(), migrate_stopped_engine, text_of("settings.models_dir.migrate_cancelled")),
         [self] { if (self) self->settings.migrate_finished(text_of("settings.models_dir.migrate_cancelled")); });
}

void SettingsState::migrate_progress_apply(std::optional<std::pair<std::string, std::string>> p) {
  if (p == migrate_progress) return;
  migrate_progress = std::move(p);
  d_.notify();
}

void SettingsState::migrate_finished(std::optional<std::string> failure) {
  if (!migrating) return;
  migrating = false;
  migrate_cancelling = false;
  migrate_progress.reset();
  migrate_log_path.reset();
  if (!failure) {
    remove_target_marker();
    migrate_unfinished.reset();
    models_dir_notice = i18n::Msg::of("settings.models_dir.migrated");
    refresh_models_dir();
    d_.models.refresh_catalog();
  } else {
    models_dir_notice = i18n::Msg::from_text(std::move(*failure));
  }
  d_.engine.refresh_engine();
  d_.notify();
}

void SettingsState::resume_after_unfinished_migration() {
  const std::filesystem::path target = migrate_target_marker_path();
  std::error_code ec;
  if (!target.empty() && std::filesystem::exists(target, ec)) detach(run_find_unfinished(&d_, ops));
  const std::filesystem::path p = migrate_marker_path();
  if (p.empty() || !std::filesystem::exists(p, ec)) return;
  detach(run_resume(&d_, d_.engine.ops()));
}

void SettingsState::unfinished_migration_found(std::optional<UnfinishedMigration> found) {
  // A migration that started meanwhile speaks for itself.
  if (migrating || found == migrate_unfinished) return;
  migrate_unfinished = std::move(found);
  d_.notify();
}

void SettingsState::finish_unfinished_migration() {
  if (!migrate_unfinished || models_dir_busy || migrating) return;
  models_dir_busy = true;
  models_dir_advanced = true;  // where the confirmation shows
  models_dir_notice.reset();
  migrate_prompt.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  const std::string target = migrate_unfinished->target;
  detach(run_estimate(self, ops, target, target == "default"), [self] {
    if (self) self->settings.migrate_pick_cancelled();
  });
}

}  // namespace tavorin_desktop::app
