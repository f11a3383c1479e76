// The model download: its preflight (plain, does not fit, frontier), the job
// on the runner with its progress, verifying phase and destination, its end
// and its cancel; and the frontier self-check that a frontier model passes
// first, with its drive choice, rechecks and speed probe.
#include <QPointer>

#include <variant>

#include "desktop/src/app/app.h"
#include "desktop/src/app/models.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/import.h"

namespace tavorin_desktop::app {

// Verifying wins over progress, and progress over the plain text, so a reading that carries both a
// percentage and the verifying flag is labelled as verifying. The destination is appended to
// whichever text was chosen.
std::string download_busy_label(bool verifying, const std::optional<std::pair<std::string, std::string>>& progress,
                                const std::optional<std::string>& dest) {
  std::string head;
  if (verifying)
    head = i18n::tr("models.verifying");
  else if (progress)
    head = i18n::trf("models.downloading_pct", {{"pct", progress->first}, {"speed", progress->second}});
  else
    head = i18n::tr("models.downloading");
  if (dest) head += i18n::trf("models.downloading_dest", {{"dest", *dest}});
  return head;
}

std::string download_busy_label(const ModelsState& m) {
  return download_busy_label(m.download_verifying, m.download_progress, m.download_dest);
}

// Nothing is returned unless the stored error belongs to `id`, nor while `id` is being downloaded
// again. A keyed message becomes the reason, still translatable. A literal one is split when a
// system error is recognised in it, and otherwise goes whole into the detail with no reason.
std::optional<DownloadFailure> download_failure(const ModelsState& m, const std::string& id) {
  if (!m.download_error || m.download_error_model != id || m.download_model == id) return std::nullopt;
  const i18n::Msg& why = *m.download_error;
  DownloadFailure out;
  if (!why.key.empty()) {
    // The plain "Download failed" says nothing the page does not say.
    if (why.key != "models.dl_failed") out.reason = why;
  } else if (auto sys = i18n::sys_error_in(why.literal)) {
    out.reason = sys->text;
    out.detail = sys->system_words;
  } else {
    out.detail = why.literal;
  }
  return out;
}

// A reading in which only the speed moved does not count as a change. The caller counts the
// readings it left undrawn, so at a steady percentage three are skipped (counts 0, 1, 2) and the
// fourth, arriving with the count at 3, redraws.
bool download_redraw_due(const std::optional<std::pair<std::string, std::string>>& old_progress,
                         bool old_verifying, const jobs::Progress& p, uint32_t quiet_ticks) {
  const bool has_new = !p.pct.empty();
  // The order of the tests guards the dereference: `old_progress->first` is reached only when both
  // sides agree on having a value and the new one has it. A destination counts as a change by
  // merely being present, so the caller must strip one it already knows.
  bool changed = has_new != old_progress.has_value() || (has_new && old_progress->first != p.pct) ||
                 p.verifying != old_verifying || p.dest.has_value();
  return changed || quiet_ticks > 2;
}

namespace {

// Returns a pointer into `catalog`, good only while that catalog is left unchanged, or null when
// the id is not listed.
const data::CatalogModel* catalog_entry(const data::Catalog& catalog, const std::string& id) {
  for (const auto& m : catalog)
    if (m.id == id) return &m;
  return nullptr;
}

std::string no_response_text() { return std::string(i18n::tr("models.selfcheck.recheck_no_response")); }

// Leads one attempt from preflight to a running job, or to the self-check, a fit warning or a
// refusal. The parameters are taken by value because the coroutine outlives the call that started
// it, and `self` must be tested again after each co_await.
QCoro::Task<> run_download(QPointer<Desktop> self, uint64_t gen, std::string id, bool skip_check, bool assume_yes,
                           std::optional<std::string> to, bool frontier_entry) {
  if (!skip_check) {
    std::optional<serve::Preflight> pre = co_await background(
        [](std::string model) { return serve::preflight_download(model, std::nullopt, false); }, id);
    // During the wait the Desktop may have been destroyed, or the attempt cancelled and perhaps
    // replaced. Without the generation test an abandoned attempt could still start its job.
    if (!self || self->models.download_generation != gen) co_return;
    if (pre) {
      if (auto* f = std::get_if<serve::Preflight::Frontier>(&pre->form)) {
        std::vector<serve::VolumeChoice> volumes =
            co_await background([] { return serve::frontier_volumes(); });
        // Only `self` is tested here, since download_frontier_apply compares the generation
        // itself.
        if (!self) co_return;
        self->models.download_frontier_apply(gen, id, std::move(volumes), self_check_items(f->checks),
                                             f->all_passed);
        co_return;
      }
      if (auto* n = std::get_if<serve::Preflight::DoesNotFit>(&pre->form)) {
        self->models.download_fit_refused(gen, id, n->message);
        co_return;
      }
    }
    // A frontier model goes only onto a drive chosen in its self-check: a
    // preflight that failed or gave no frontier answer never lets it onto
    // the system disk.
    if (frontier_entry) {
      self->models.download_refused(gen, no_response_text());
      co_return;
    }
  } else if (frontier_entry && !to) {
    // Skipping the preflight does not lift the rule above: a frontier model without a chosen drive
    // is refused before a job exists.
    self->models.download_refused(gen, no_response_text());
    co_return;
  }

  // Whether the child started: a run that ends before it did could not be
  // started at all, and its outcome is the system's error.
  auto started = std::make_shared<bool>(false);
  JobEvents events;
  // The callbacks hold a QPointer and the attempt's generation, so one that fires after the
  // Desktop is gone does nothing, and one from a superseded attempt is dropped by the method it
  // calls.
  events.started = [self, gen, started](const jobs::Files& files) {
    *started = true;
    if (self) self->models.download_started(gen, files.log);
  };
  // No reading reads as an empty one: the card says "Downloading…" again
  // and keeps the destination it was told.
  events.progress = [self, gen](const std::optional<jobs::Progress>& p) {
    if (self) self->models.download_progress_apply(gen, p.value_or(jobs::Progress{}));
  };
  events.finished = [self, gen, id](jobs::Outcome outcome) {
    if (!self) return;
    if (outcome)
      self->models.download_finished(gen, id, std::nullopt);
    else
      self->models.download_finished(gen, id, outcome.error().message());
  };
  // The runner gets the Desktop's clock before the job starts, the same clock that
  // download_finished reads for the end time.
  self->jobs.runner.set_time(self->time);
  self->jobs.runner.start(jobs::model_download(id, assume_yes, to), std::move(events));
}

}  // namespace

void ModelsState::download_model_inner(const std::string& id, bool skip_check, bool assume_yes,
                                       const std::optional<std::string>& to) {
  // One download at a time: a second request is ignored without a message while `download_model`
  // is set. Each path that ends an attempt must therefore reset it, or no later download could
  // start.
  if (download_model) return;
  download_error.reset();
  download_fit_warning.reset();
  frontier_selfcheck.reset();
  download_progress.reset();
  download_dest.reset();
  download_verifying = false;
  download_quiet_ticks = 0;
  download_log.reset();
  download_model = id;
  // The number marks this attempt. If it is 5, a cancel raises it to 6 and the next start to 7, so
  // a late answer carrying 5 matches nothing and is dropped.
  const uint64_t gen = ++download_generation;
  d_.notify();
  const data::CatalogModel* entry = catalog_entry(catalog, id);
  const bool frontier_entry = entry && entry->frontier;
  QPointer<Desktop> self(&d_);
  // The fallback passes the same generation, so it reports a general failure only if this attempt
  // is still the current one.
  detach(run_download(self, gen, id, skip_check, assume_yes, to, frontier_entry), [self, gen] {
    if (self) self->models.download_refused(gen, std::string(i18n::tr("models.dl_failed")));
  });
}

void ModelsState::cancel_download() {
  // Raised before the runner is told to cancel, so a preflight still under way and any late
  // callback of the job are already stale and cannot bring back the state cleared below.
  ++download_generation;
  download_model.reset();
  download_error.reset();
  download_fit_warning.reset();
  download_progress.reset();
  download_dest.reset();
  frontier_selfcheck.reset();
  download_verifying = false;
  // Kills and reaps the child and deletes its log, now or, while the spawn
  // is still under way, the moment it returns.
  d_.jobs.runner.cancel(jobs::Kind::ModelDownload);
  download_log.reset();
  d_.notify();
}

// Cancels only if `id` is the model now downloading; a request about another model leaves the
// running download alone.
void ModelsState::cancel_download_of(const std::string& id) {
  if (download_model != id) return;
  cancel_download();
}

bool ModelsState::download_stalled() const { return download_model && d_.jobs.runner.stalled(jobs::Kind::ModelDownload); }

void ModelsState::download_refused(uint64_t gen, std::string message) {
  if (gen != download_generation) return;
  // Copied before the reset below, because download_failure shows the error only for the model
  // named here and only once that model is no longer downloading.
  download_error_model = download_model;
  download_model.reset();
  download_error = i18n::Msg::from_text(std::move(message));
  d_.notify();
}

// A model that does not fit ends the attempt with a warning tied to its id, kept apart from
// `download_error`, so download_failure does not report it.
void ModelsState::download_fit_refused(uint64_t gen, const std::string& id, std::string message) {
  if (gen != download_generation) return;
  download_model.reset();
  download_fit_warning = std::make_pair(id, std::move(message));
  d_.notify();
}

void ModelsState::download_started(uint64_t gen, const std::filesystem::path& log) {
  if (gen != download_generation) return;
  download_log = log;
}

void ModelsState::download_progress_apply(uint64_t gen, const jobs::Progress& p) {
  if (gen != download_generation) return;
  // The log names the destination once, before the first progress line, and
  // every later reading repeats it: only a new one is a change, or each
  // speed wobble would redraw.
  jobs::Progress reading = p;
  if (reading.dest && reading.dest == download_dest) reading.dest.reset();
  // Decided before the fields below are overwritten, since it compares the old state with the new
  // reading. The fields are stored even when no redraw follows, so the next redraw, whatever
  // causes it, shows the latest speed.
  const bool redraw = download_redraw_due(download_progress, download_verifying, reading, download_quiet_ticks);
  if (p.pct.empty())
    download_progress.reset();
  else
    download_progress = std::make_pair(p.pct, p.speed);
  download_verifying = p.verifying;
  // A reading without a destination keeps the known one. The full `p` is used here because
  // `reading` may have had its destination stripped for the comparison.
  if (p.dest) download_dest = p.dest;
  if (redraw) {
    download_quiet_ticks = 0;
    d_.notify();
  } else {
    ++download_quiet_ticks;
  }
}

void ModelsState::download_finished(uint64_t gen, const std::string& id, std::optional<std::string> failure) {
  if (gen != download_generation) return;
  download_model.reset();
  download_progress.reset();
  download_dest.reset();
  download_log.reset();
  download_verifying = false;
  // The model and time of the end are recorded for success and failure alike.
  download_ended_model = id;
  download_ended_at = d_.time->now();
  if (!failure) {
    installed_ids.insert(id);
    recount_ready();
    ++installed_epoch;
    // Cleared only when that domain's capability has become ready; a finished download that does
    // not achieve this leaves it set.
    if (needs_model_domain && capability_ready(*needs_model_domain)) needs_model_domain.reset();
  } else {
    download_error = i18n::msg_from(std::move(failure));
    download_error_model = id;
  }
  d_.notify();
  d_.engine.refresh_engine();
}

// ---- the frontier self-check ----------------------------------------------------------

void ModelsState::download_frontier_apply(uint64_t gen, const std::string& id,
                                          std::vector<serve::VolumeChoice> volumes,
                                          std::vector<SelfCheckItem> items, bool all_passed) {
  if (gen != download_generation) return;
  // The attempt ends here without a job. Were `download_model` left set, download_model_inner
  // would return at once when the user later confirms the self-check.
  download_model.reset();
  // The self-check window takes the place of the parameter dialog.
  d_.params.close_model_params();
  FrontierSelfCheck c;
  c.model_id = id;
  c.items = std::move(items);
  // The default drive is preselected if it is online, otherwise the first online one in list
  // order. With A the default but offline, and B and C online, B is chosen. With none online
  // nothing is selected, no recheck runs and the download cannot be confirmed.
  for (const auto& v : volumes)
    if (v.is_default && v.status == "online") {
      c.selected_volume = v.id;
      break;
    }
  if (!c.selected_volume)
    for (const auto& v : volumes)
      if (v.status == "online") {
        c.selected_volume = v.id;
        break;
      }
  c.volumes = std::move(volumes);
  const data::CatalogModel* entry = catalog_entry(catalog, id);
  // A model missing from the catalog is treated as experimental, the more cautious reading.
  c.experimental = entry ? entry->experimental : true;
  c.checks_passed = all_passed;
  const bool chosen = c.selected_volume.has_value();
  frontier_selfcheck = std::move(c);
  // The self-check window takes the import panel's place.
  import_panel_open = false;
  d_.notify();
  // Runs last because the recheck works on `frontier_selfcheck`, which must already hold the new
  // state. The items shown until then come from a preflight that named no drive.
  if (chosen) recheck_selected_volume();
}

namespace {

// The pointer leads into `c.volumes` and dies when that list is replaced, so callers copy the id
// and the mount point before anything asynchronous starts.
const serve::VolumeChoice* find_volume(const FrontierSelfCheck& c, const std::string& id) {
  for (const auto& v : c.volumes)
    if (v.id == id) return &v;
  return nullptr;
}

// `speed` chooses both the kind of preflight and the method that receives the answer. Model and
// volume travel along so that the receiver can tell whether the answer still concerns what the
// window shows.
QCoro::Task<> run_recheck(QPointer<Desktop> self, std::string model, std::string volume, std::string mount,
                          bool speed) {
  std::optional<serve::Preflight> pre = co_await background(
      [](std::string m, std::string p, bool s) { return serve::preflight_download(m, p, s); }, model, mount, speed);
  if (!self) co_return;
  if (speed)
    self->models.probe_disk_speed_apply(model, volume, std::move(pre));
  else
    self->models.recheck_selected_volume_apply(model, volume, std::move(pre));
}

}  // namespace

void ModelsState::recheck_selected_volume() {
  auto& c = frontier_selfcheck;
  // `volume_busy` is deliberately not tested: after a folder is registered this is called with the
  // flag still set, and testing it would leave the window busy for good.
  if (!c || c->probing || !c->selected_volume) return;
  const serve::VolumeChoice* v = find_volume(*c, *c->selected_volume);
  if (!v) return;
  // The earlier pass and the slow-speed acknowledgement may belong to another drive, so both are
  // withdrawn before the question is asked and not when the answer comes.
  c->volume_checks_ok = false;
  c->volume_busy = true;
  c->slow_speed_acknowledged = false;
  c->notice.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  const std::string model = c->model_id, volume = v->id;
  detach(run_recheck(self, model, volume, v->mountPoint, false), [self, model, volume] {
    if (self) self->models.recheck_selected_volume_apply(model, volume, std::nullopt);
  });
}

void ModelsState::recheck_selected_volume_apply(const std::string& model_id, const std::string& volume_id,
                                                std::optional<serve::Preflight> answer) {
  auto& c = frontier_selfcheck;
  // An answer is dropped if the window was closed, shows another model or has another drive
  // selected; otherwise one drive's result would be credited to another.
  if (!c || c->model_id != model_id || c->selected_volume != volume_id) return;
  c->volume_busy = false;
  // A missing answer and one of another form are handled alike: a notice is shown, and
  // `volume_checks_ok` keeps the false that the recheck set.
  auto* f = answer ? std::get_if<serve::Preflight::Frontier>(&answer->form) : nullptr;
  if (f) {
    c->checks_passed = f->all_passed;
    c->items = self_check_items(f->checks);
    c->volume_checks_ok = volume_checks_pass(c->items);
  } else {
    c->notice = i18n::Msg::of("models.selfcheck.recheck_no_response");
  }
  d_.notify();
}

void ModelsState::probe_disk_speed() {
  auto& c = frontier_selfcheck;
  // A probe waits its turn behind a recheck or a registration. Unlike a recheck it leaves
  // `volume_checks_ok` as it is, so a probe that brings no answer does not undo checks already
  // passed.
  if (!c || c->probing || c->volume_busy || !c->selected_volume) return;
  const serve::VolumeChoice* v = find_volume(*c, *c->selected_volume);
  if (!v) return;
  c->probing = true;
  c->slow_speed_acknowledged = false;
  c->notice.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  const std::string model = c->model_id, volume = v->id;
  detach(run_recheck(self, model, volume, v->mountPoint, true), [self, model, volume] {
    if (self) self->models.probe_disk_speed_apply(model, volume, std::nullopt);
  });
}

void ModelsState::probe_disk_speed_apply(const std::string& model_id, const std::string& volume_id,
                                         std::optional<serve::Preflight> answer) {
  auto& c = frontier_selfcheck;
  if (!c || c->model_id != model_id) return;
  // Cleared before the drive is compared, because the flag belongs to the whole window. If an
  // answer for another drive left it set, rechecks, drive choice and further probes would all stay
  // blocked.
  c->probing = false;
  if (c->selected_volume != volume_id) {
    d_.notify();
    return;
  }
  auto* f = answer ? std::get_if<serve::Preflight::Frontier>(&answer->form) : nullptr;
  if (f) {
    c->items = self_check_items(f->checks);
    c->volume_checks_ok = volume_checks_pass(c->items);
  } else {
    c->notice = i18n::Msg::of("models.selfcheck.recheck_no_response");
  }
  d_.notify();
}

namespace {

// What the background call brings back: the registration's result, and the fresh drive list, which
// stays empty when the registration failed.
struct Registered {
  quorvex::Result<serve::VolumeChoice> reg;
  std::vector<serve::VolumeChoice> volumes;
};

QCoro::Task<> run_pick_volume(QPointer<Desktop> self, std::string model) {
  std::optional<QString> folder = co_await pick_one_dir(self);
  // A dismissed folder dialog changes nothing, as no state has been touched yet.
  if (!self || !folder) co_return;
  auto& c = self->models.frontier_selfcheck;
  // The dialog may have stayed open for long, so the window could have been closed or opened for
  // another model meanwhile.
  if (!c || c->model_id != model) co_return;
  // Remembered so that a failed registration can give the still selected drive its earlier result
  // back.
  const bool saved_ok = c->volume_checks_ok;
  c->volume_checks_ok = false;
  c->volume_busy = true;
  c->notice.reset();
  self->notify();
  Registered r = co_await background(
      [](std::string path) {
        // Registering and listing share one background call, in this order, so the list is read
        // after the drive was added.
        Registered out{serve::register_frontier_volume(path), {}};
        if (out.reg) out.volumes = serve::frontier_volumes();
        return out;
      },
      folder->toStdString());
  if (!self) co_return;
  self->models.pick_frontier_volume_apply(model, std::move(r.reg), std::move(r.volumes), saved_ok);
}

}  // namespace

void ModelsState::pick_frontier_volume() {
  auto& c = frontier_selfcheck;
  if (!c || c->volume_busy || c->probing) return;
  QPointer<Desktop> self(&d_);
  const std::string model = c->model_id;
  detach(run_pick_volume(self, model), [self, model] {
    if (!self) return;
    auto& sc = self->models.frontier_selfcheck;
    // Unlocks the window if the pick breaks off, since a `volume_busy` left set would refuse every
    // further pick, selection and probe.
    if (sc && sc->model_id == model) sc->volume_busy = false;
    self->notify();
  });
}

void ModelsState::pick_frontier_volume_apply(const std::string& model_id, quorvex::Result<serve::VolumeChoice> reg,
                                             std::vector<serve::VolumeChoice> volumes, bool saved_ok) {
  auto& c = frontier_selfcheck;
  if (!c || c->model_id != model_id) return;
  if (!reg) {
    c->volume_busy = false;
    c->notice = i18n::msg_of(reg.error());
    // The selection has not changed, so the result saved before the attempt still applies to it.
    c->volume_checks_ok = saved_ok;
    d_.notify();
    return;
  }
  // A fresh list that lacks the drive just registered (read too early, or
  // filtered) still offers it: without it the recheck would find no drive
  // and the window would stay busy.
  bool listed = false;
  for (const auto& v : volumes) listed = listed || v.id == reg->id;
  if (!listed) volumes.push_back(*reg);
  c->volumes = std::move(volumes);
  c->selected_volume = reg->id;
  // `volume_busy` is still set from the pick; the recheck takes it over and its answer clears it,
  // so the window does not unlock between the two steps.
  recheck_selected_volume();
}

void ModelsState::select_frontier_volume(const std::string& volume_id) {
  auto& c = frontier_selfcheck;
  if (!c || c->volume_busy || c->probing || c->volumes.empty()) return;
  const serve::VolumeChoice* v = find_volume(*c, volume_id);
  // Unknown and offline drives are refused, and choosing the current one again starts no new
  // recheck.
  if (!v || v->status != "online" || c->selected_volume == volume_id) return;
  c->selected_volume = volume_id;
  recheck_selected_volume();
}

void ModelsState::toggle_selfcheck_risk() {
  if (!frontier_selfcheck) return;
  frontier_selfcheck->risk_acknowledged = !frontier_selfcheck->risk_acknowledged;
  d_.notify();
}

void ModelsState::toggle_selfcheck_slow() {
  if (!frontier_selfcheck) return;
  // This acknowledgement holds only until the next recheck or probe, which clears it, whereas the
  // risk acknowledgement survives both.
  frontier_selfcheck->slow_speed_acknowledged = !frontier_selfcheck->slow_speed_acknowledged;
  d_.notify();
}

// Answers still on their way need no cancelling: their apply methods find no self-check and
// return.
void ModelsState::close_selfcheck() {
  frontier_selfcheck.reset();
  d_.notify();
}

void ModelsState::confirm_selfcheck_download() {
  if (!frontier_selfcheck || !self_check_allows_download(*frontier_selfcheck)) return;
  if (!frontier_selfcheck->selected_volume) return;
  // Copies are needed because download_model_inner takes references and resets
  // `frontier_selfcheck`, which owns both strings, before it uses them.
  const std::string id = frontier_selfcheck->model_id;
  const std::string volume = *frontier_selfcheck->selected_volume;
  // The preflight is skipped, as it would only lead back to this window, and the drive's id is
  // passed along because run_download refuses a frontier model without one.
  download_model_inner(id, true, true, volume);
}

}  // namespace tavorin_desktop::app
