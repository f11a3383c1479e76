// Imports of model files that already lie on the machine: the engine's scan
// for candidates, the selection, dismissing and restoring candidates, files
// picked by hand with their checks, the delete-source confirmation, and the
// import run itself: one `import add` job per file on the job runner, in
// turn, stopping at the first failure while keeping the files imported before.
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop/src/app/app.h"
#include "desktop/src/app/models.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/system/import_pick.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/import.h"

namespace tavorin_desktop::app {

namespace {

const serve::ImportCandidate* candidate_of(const std::vector<serve::ImportCandidate>& list, const std::string& path) {
  for (const auto& c : list)
    if (c.ggufPath == path) return &c;
  return nullptr;
}

QCoro::Task<> run_scan(QPointer<Desktop> self) {
  auto scan = co_await background(&serve::import_scan);
  if (!self) co_return;
  self->models.import_scan_apply(std::move(scan));
}

QCoro::Task<> run_ignore(QPointer<Desktop> self, std::vector<std::string> paths, bool ignored) {
  std::optional<std::string> error = co_await background(
      [](std::vector<std::string> p, bool undo) { return serve::import_ignore(p, undo); }, paths, !ignored);
  if (!self) co_return;
  self->models.import_set_ignored_apply(paths, ignored, std::move(error));
}

QCoro::Task<> run_pick(QPointer<Desktop> self, uint64_t gen) {
  std::shared_ptr<platform::Dialogs> dialogs = platform::dialogs();
  // Named first: see dialog_parent().
  const QPointer<QWidget> parent = dialog_parent(self);
  std::vector<std::string> picked = co_await dialogs->ask_files(parent, model_file_filters());
  if (!self) co_return;
  self->models.import_pick_files_apply(gen, std::move(picked));
}

// The state of one import run, shared by the callbacks of its jobs.
struct ImportRun {
  uint64_t gen = 0;
  std::vector<std::string> paths;
  bool move = false;
  size_t index = 0;
  std::vector<std::string> imported;
};

// Starts the job of the run's current file, or finishes the run after the
// last one. Every step checks the controller and the run's generation first.
void import_next(QPointer<Desktop> self, std::shared_ptr<ImportRun> run) {
  if (!self || self->models.import_generation != run->gen) return;
  ModelsState& m = self->models;
  if (run->index >= run->paths.size()) {
    m.import_finished(run->gen, std::nullopt, run->imported);
    return;
  }
  m.import_file_started(run->gen, run->index, run->paths.size());
  const std::string& path = run->paths[run->index];
  // A path the engine would read as an option never reaches it.
  if (!serve::positional_ok(path)) {
    m.import_finished(run->gen, std::string(i18n::tr("serve.err.bad_model_ref")), run->imported);
    return;
  }
  JobEvents events;
  const uint64_t gen = run->gen;
  events.started = [self, gen](const jobs::Files& files) {
    if (self) self->models.import_started(gen, files.log);
  };
  // No reading clears the percentage and the copying phase.
  events.progress = [self, gen](const std::optional<jobs::Progress>& p) {
    if (self) self->models.import_progress_apply(gen, p.value_or(jobs::Progress{}));
  };
  // The runner has killed, reaped and deleted the job's files by now.
  events.finished = [self, run](jobs::Outcome outcome) {
    if (!self || self->models.import_generation != run->gen) return;
    self->models.import_file_ended(run->gen);
    if (!outcome) {
      self->models.import_finished(run->gen, outcome.error().message(), run->imported);
      return;
    }
    run->imported.push_back(run->paths[run->index]);
    ++run->index;
    import_next(self, run);
  };
  self->jobs.runner.set_time(self->time);
  self->jobs.runner.start(jobs::import_add(path, run->move), std::move(events));
}

}  // namespace

std::vector<std::string> ModelsState::import_effective_selection() const {
  std::vector<std::string> out;
  for (const std::string& p : import_selected)
    if (const auto* c = candidate_of(import_candidates, p); c && import_selectable(*c)) out.push_back(p);
  return out;
}

// ---- the scan -------------------------------------------------------------------------

void ModelsState::import_scan() {
  if (import_busy) return;
  import_busy = true;
  import_error.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_scan(self), [self] {
    if (self) self->models.import_scan_apply(quorvex::Error(std::string(i18n::tr("models.import.err"))));
  });
}

void ModelsState::import_scan_apply(quorvex::Result<std::vector<serve::ImportCandidate>> scan) {
  import_busy = false;
  if (!scan) {
    import_error = i18n::msg_of(scan.error());
  } else {
    std::set<std::string> selectable;
    for (const auto& c : *scan)
      if (import_selectable(c)) selectable.insert(c.ggufPath);
    std::erase_if(import_selected, [&](const std::string& p) { return !selectable.count(p); });
    import_candidates = std::move(*scan);
    if (import_selected.empty()) import_move_confirm = false;
  }
  d_.notify();
}

// ---- the panel and the selection ------------------------------------------------------

void ModelsState::toggle_import_panel() {
  const bool opening = !import_panel_open;
  import_panel_open = opening;
  import_done_count.reset();
  if (opening) {
    import_scan();
    model_menu_open.reset();
    model_remove_confirm.reset();
    cap_picker_open.reset();
  }
  d_.notify();
}

void ModelsState::toggle_import_select(const std::string& path) {
  if (import_selected.erase(path)) {
    if (import_selected.empty()) import_move_confirm = false;
  } else if (const auto* c = candidate_of(import_candidates, path); c && import_selectable(*c)) {
    import_selected.insert(path);
  }
  d_.notify();
}

void ModelsState::toggle_import_delete_source() {
  import_delete_source = !import_delete_source;
  import_move_confirm = false;
  d_.notify();
}

void ModelsState::refuse_import_move() {
  import_move_confirm = false;
  d_.notify();
}

void ModelsState::toggle_import_ignored_open() {
  import_ignored_open = !import_ignored_open;
  d_.notify();
}

void ModelsState::toggle_import_rejected_open() {
  import_rejected_open = !import_rejected_open;
  d_.notify();
}

void ModelsState::dismiss_import_error() {
  import_error.reset();
  d_.notify();
}

// ---- dismiss and restore ----------------------------------------------------------------

void ModelsState::import_set_ignored(const std::vector<std::string>& paths, bool ignored) {
  if (import_busy || paths.empty()) return;
  import_busy = true;
  import_error.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_ignore(self, paths, ignored), [self, paths, ignored] {
    if (self)
      self->models.import_set_ignored_apply(paths, ignored, std::string(i18n::tr("models.import.err")));
  });
}

void ModelsState::import_set_ignored_apply(const std::vector<std::string>& paths, bool ignored,
                                           std::optional<std::string> error) {
  import_busy = false;
  if (error) {
    import_error = i18n::Msg::from_text(std::move(*error));
  } else {
    const std::set<std::string> listed(paths.begin(), paths.end());
    for (auto& c : import_candidates)
      if (listed.count(c.ggufPath)) c.ignored = ignored;
    if (ignored) {
      for (const auto& p : paths) import_selected.erase(p);
      if (import_selected.empty()) import_move_confirm = false;
    }
  }
  d_.notify();
}

// ---- importing the selection --------------------------------------------------------------

void ModelsState::import_selected_now() {
  if (import_busy) return;
  std::vector<std::string> paths = import_effective_selection();
  if (paths.empty()) return;
  if (!import_delete_source) {
    import_do(paths, false);
    return;
  }
  import_move_confirm = true;
  d_.notify();
}

void ModelsState::confirm_import_move() {
  if (import_busy || !import_move_confirm) return;
  std::vector<std::string> paths = import_effective_selection();
  import_move_confirm = false;
  if (paths.empty()) {
    d_.notify();
    return;
  }
  import_do(paths, true);
}

// ---- files picked by hand -------------------------------------------------------------------

void ModelsState::import_pick_files() {
  if (import_busy) return;
  import_busy = true;
  import_error.reset();
  import_done_count.reset();
  const uint64_t gen = import_generation;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_pick(self, gen), [self, gen] {
    if (self) self->models.import_pick_files_apply(gen, {});
  });
}

namespace {

QCoro::Task<> run_pick_check(QPointer<Desktop> self, uint64_t gen, std::vector<std::string> picked) {
  import_pick::Checked checked = co_await background(&import_pick::check, picked);
  if (!self) co_return;
  ModelsState& m = self->models;
  // A cancel or another import while the paths were being resolved.
  if (m.import_generation != gen) {
    m.import_error = i18n::Msg::of("models.import.pick_stale");
    self->notify();
    co_return;
  }
  if (!checked.not_utf8.empty()) {
    m.import_busy = false;
    m.import_error = i18n::Msg::of("models.import.bad_path", {{"files", i18n::Msg::lit(import_pick::joined(checked.not_utf8))}});
    self->notify();
    co_return;
  }
  // A file it cannot read is refused before the engine makes any folder for it.
  if (!checked.unreadable.empty()) {
    m.import_busy = false;
    m.import_error = i18n::Msg::of("app.unreadable.source", {{"file", i18n::Msg::lit(import_pick::joined(checked.unreadable))}});
    self->notify();
    co_return;
  }
  // Picked files are always copied: their sources are the user's own.
  m.import_busy = false;
  m.import_do(checked.paths, false);
}

}  // namespace

void ModelsState::import_pick_files_apply(uint64_t generation, std::vector<std::string> picked) {
  if (generation != import_generation) {
    import_error = i18n::Msg::of("models.import.pick_stale");
    d_.notify();
    return;
  }
  if (picked.empty()) {
    import_busy = false;
    d_.notify();
    return;
  }
  // The busy flag stays up while the paths are checked (links are resolved
  // off the UI thread) and passes straight on to the run.
  QPointer<Desktop> self(&d_);
  detach(run_pick_check(self, generation, std::move(picked)), [self, generation] {
    if (!self || self->models.import_generation != generation) return;
    self->models.import_busy = false;
    self->models.import_error = i18n::Msg::of("models.import.err");
    self->notify();
  });
}

// ---- the run ----------------------------------------------------------------------------------

void ModelsState::import_do(const std::vector<std::string>& paths, bool move) {
  if (import_busy) return;
  import_busy = true;
  import_error.reset();
  import_done_count.reset();
  const uint64_t gen = ++import_generation;
  import_progress.reset();
  d_.notify();
  auto run = std::make_shared<ImportRun>();
  run->gen = gen;
  run->paths = paths;
  run->move = move;
  import_next(QPointer<Desktop>(&d_), std::move(run));
}

void ModelsState::import_file_started(uint64_t gen, size_t index, size_t total) {
  if (gen != import_generation) return;
  import_file_step = std::make_pair(index + 1, total);
  import_progress.reset();
  import_copying = false;
  import_quiet_ticks = 0;
  d_.notify();
}

void ModelsState::import_started(uint64_t gen, const std::filesystem::path& log) {
  if (gen != import_generation) return;
  import_log_path = log;
}

void ModelsState::import_progress_apply(uint64_t gen, const jobs::Progress& p) {
  if (gen != import_generation) return;
  std::optional<std::pair<std::string, std::string>> reading;
  if (!p.pct.empty()) reading = std::make_pair(p.pct, p.speed);
  // A new speed alone waits for the fourth quiet reading.
  const bool changed = reading.has_value() != import_progress.has_value() ||
                       (reading && reading->first != import_progress->first) || p.copying != import_copying;
  import_progress = std::move(reading);
  import_copying = p.copying;
  if (changed || import_quiet_ticks >= 3) {
    import_quiet_ticks = 0;
    d_.notify();
  } else {
    ++import_quiet_ticks;
  }
}

void ModelsState::import_file_ended(uint64_t gen) {
  if (gen != import_generation) return;
  import_log_path.reset();
}

void ModelsState::import_finished(uint64_t gen, std::optional<std::string> error,
                                  const std::vector<std::string>& imported) {
  if (gen != import_generation) return;
  import_busy = false;
  import_file_step.reset();
  import_progress.reset();
  import_copying = false;
  import_log_path.reset();
  apply_imported(imported);
  if (!error) {
    import_done_count = imported.size();
    d_.notify();
    refresh_catalog();
    imported_refresh_models();
    import_scan();
    return;
  }
  import_error = i18n::Msg::from_text(std::move(*error));
  if (!imported.empty()) {
    refresh_catalog();
    imported_refresh_models();
  }
  d_.notify();
}

void ModelsState::apply_imported(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::set<std::string> listed(paths.begin(), paths.end());
  for (const auto& p : paths) import_selected.erase(p);
  for (auto& c : import_candidates)
    if (listed.count(c.ggufPath)) {
      c.alreadyImported = true;
      c.ignored = false;
    }
  if (import_selected.empty()) import_move_confirm = false;
}

void ModelsState::cancel_import() {
  ++import_generation;
  import_busy = false;
  import_progress.reset();
  import_file_step.reset();
  import_copying = false;
  import_move_confirm = false;
  // Kills and reaps the job and deletes its log, now or, while the spawn is
  // still under way, the moment it returns.
  d_.jobs.runner.cancel(jobs::Kind::Import);
  import_log_path.reset();
  d_.notify();
  imported_refresh_models();
  import_scan();
}

}  // namespace tavorin_desktop::app
