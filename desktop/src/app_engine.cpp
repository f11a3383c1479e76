// The engine lifecycle: start, stop and restart of the engine server with
// their health waits, the engine refresh and the refreshes of engine facts
// (defaults, hardware, memory figures, installed list), and the scheduler poll.
//
// The engine client comes first (see app.cpp).
#include "desktop/src/app_engine.h"

#include "desktop/src/app.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace tavorin_desktop::app {

// ------------------------------------------------------------------ engine calls

std::optional<std::vector<std::string>> parse_installed(std::string_view text) {
  // With exceptions turned off by the third argument, malformed text comes back as a discarded
  // value, so a broken reply ends as nullopt instead of a throw.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("models");
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& m : *it) {
    // An entry counts only when `installed` is the boolean true and `id` is a string; others are
    // skipped without failing the list. With a:true and b:false the result is {"a"}. An empty
    // `models` array gives an empty list, which apply_installed treats differently from nullopt.
    if (!m.is_object()) continue;
    auto inst = m.find("installed");
    auto id = m.find("id");
    if (inst != m.end() && inst->is_boolean() && inst->get<bool>() && id != m.end() && id->is_string())
      ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::shared_ptr<const EngineOps> EngineOps::real(std::shared_ptr<const TimeSource> time) {
  auto ops = std::make_shared<EngineOps>();
  ops->try_start_serve = [] { serve::try_start_serve(); };
  ops->health = [] { return serve::health_within(kProbeBudget); };
  ops->stop = [] {
    process::Command cmd = serve::engine_cmd({"serve", "stop"});
    (void)cmd.status();
  };
  ops->restart = []() -> std::optional<std::string> {
    auto r = serve::engine_run({"serve", "restart"});
    // The sense flips here: a successful run gives nullopt, so a value means failure.
    if (r) return std::nullopt;
    return r.error().message();
  };
  ops->installed = []() -> std::optional<std::vector<std::string>> {
    auto out = serve::engine_cmd_capture({"list", "--json"});
    if (!out) return std::nullopt;
    return parse_installed(*out);
  };
  ops->status = [] { return serve::engine_status(); };
  ops->avg_speed = [](const std::string& id) { return serve::model_avg_speed(id); };
  ops->recommendation = [] { return serve::cuda_backend_recommendation(); };
  ops->default_models = [] { return serve::engine_default_models(); };
  ops->sched = [] { return serve::engine_sched(); };
  ops->memory_medians = [] { return serve::memory_medians(); };
  ops->hardware = [] { return os::hardware(); };
  ops->dismiss_cuda_prompt = [] {
    process::Command cmd = serve::engine_cmd({"__dismiss-cuda-prompt"});
    (void)cmd.status();
  };
  ops->pause = [time](std::chrono::milliseconds d) { std::this_thread::sleep_for(time->scaled(d)); };
  return ops;
}

// ------------------------------------------------------------------ step sequences

bool wait_health(const EngineOps& ops, bool until, int pauses) {
  // The first probe comes before any pause, so an engine already in the wanted state costs no
  // waiting. With 12 pauses there are at most 13 probes and 12 × 500 ms = 6 s of unscaled pausing.
  // The result is the engine's last answer, not whether the wait succeeded: true after waiting for
  // false means it still responds.
  bool last = ops.health();
  for (int i = 0; i < pauses && last != until; ++i) {
    ops.pause(kProbePause);
    last = ops.health();
  }
  return last;
}

namespace {

// Installed list, status and (with a loaded model) its average speed.
void read_picture(const EngineOps& ops, EngineProbe& p) {
  p.installed = ops.installed();
  p.status = ops.status();
  // Status has to be read first, because the speed lookup needs the loaded model's id; without one
  // avg_speed stays empty.
  if (p.status.loaded) p.avg_speed = ops.avg_speed(*p.status.loaded);
}

}  // namespace

EngineProbe start_steps(const EngineOps& ops) {
  ops.try_start_serve();
  EngineProbe p;
  p.healthy = wait_health(ops, true, kUpPauses);
  // The picture is read even when the wait ran out, so the probe then carries healthy = false
  // beside whatever the other calls returned.
  read_picture(ops, p);
  return p;
}

EngineProbe stop_steps(const EngineOps& ops) {
  ops.stop();
  EngineProbe p;
  // Here true means the engine outlived all ten pauses; it is passed on as healthy, so the engine
  // is then still shown as running.
  p.healthy = wait_health(ops, false, kGonePauses);
  read_picture(ops, p);
  return p;
}

EngineProbe refresh_steps(const EngineOps& ops) {
  EngineProbe p;
  // A refresh takes the current state as it is: one probe, no waiting for a change.
  p.healthy = ops.health();
  read_picture(ops, p);
  p.recommendation = ops.recommendation();
  return p;
}

RestartOutcome restart_steps(const EngineOps& ops) {
  RestartOutcome out;
  out.error = ops.restart();
  // The wait runs even when the command failed: the old server may still answer.
  out.healthy = wait_health(ops, true, kUpPauses);
  return out;
}

// ------------------------------------------------------------------ controller

bool Desktop::apply_installed(const std::optional<std::vector<std::string>>& ids) {
  // A failed read leaves the installed_empty_seen flag alone too, so the sequence empty, failed,
  // empty still counts as two empty answers and clears the set.
  if (!ids) return false;
  // One empty answer is not believed: a passing empty read would otherwise
  // make every capability look unusable until the next one.
  if (ids->empty() && !installed_ids.empty() && !installed_empty_seen) {
    installed_empty_seen = true;
    return false;
  }
  // Reached by each answer that is not held back, so the count of empty answers starts again. From
  // {"a"}, the answers [], ["a"], [] leave the set as it was.
  installed_empty_seen = false;
  // Comparing as sets means that a reordered list is no change and returns false, which spares
  // run_installed a recount and a notify.
  data::InstalledSet next(ids->begin(), ids->end());
  if (next == installed_ids) return false;
  installed_ids = std::move(next);
  return true;
}

std::optional<data::LoadedModel> Desktop::resolve_loaded(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  auto from_catalog = data::LoadedModel::resolve(id, catalog);
  // A catalog match wins only if it knows its domain. Otherwise the catalog result, or a bare
  // entry using the id for both texts, is kept and only its domain is filled in from the tuned and
  // then the imported models.
  if (from_catalog && from_catalog->domain) return from_catalog;
  data::LoadedModel out = from_catalog.value_or(data::LoadedModel{*id, *id, std::nullopt});
  for (const data::FtModel& m : ft_models) {
    if (m.id == *id || m.path == *id) {
      out.domain = data::Domain::for_category(m.category);
      return out;
    }
  }
  for (const data::ImportedModel& m : imported_models) {
    if (m.id == *id || m.ggufPath == *id) {
      // An imported model without a category counts as chat.
      out.domain = data::Domain::for_category(m.category.empty() ? std::string_view("chat")
                                                                 : std::string_view(m.category));
      return out;
    }
  }
  return out;
}

uint32_t Desktop::count_ready() const {
  uint32_t n = 0;
  for (data::Domain d : data::kAllDomains) n += capability_ready(d) ? 1 : 0;
  return n;
}

namespace {

std::shared_ptr<const EngineOps> ops_of(Desktop& d) {
  // The real table is built on first use, so one assigned to engine_ops beforehand is used
  // instead. Callers keep the returned shared_ptr, so the table stays alive for background work
  // even if the Desktop is destroyed meanwhile.
  if (!d.engine_ops) d.engine_ops = EngineOps::real(d.time);
  return d.engine_ops;
}

// Steps 1 and 3 to 11 of applying a probe; the refresh's recommendation is
// applied by its caller.
void apply_probe(Desktop& d, EngineProbe&& p, uint64_t installed_gen) {
  d.engine_status.running = p.healthy;
  // Only the installed list depends on this counter; a newer read makes this one stale while the
  // other facts still apply. It must come before count_ready, which reads the installed set.
  if (d.installed_gen == installed_gen) d.apply_installed(p.installed);
  d.engine_status.abilities_ready = d.count_ready();
  d.engine_status.loaded = d.resolve_loaded(p.status.loaded);
  d.engine_status.on_cpu = p.status.on_cpu.value_or(false);
  d.engine_status.load_error = p.status.load_error;
  d.engine_status.degraded = p.status.degraded;
  d.avg_speed = p.avg_speed;
  d.notify();
}

enum class ProbeKind { Start, Stop, Refresh };

QCoro::Task<> run_probe(QPointer<Desktop> self, ProbeKind kind, uint64_t engine_gen, uint64_t installed_gen) {
  // `self` is dereferenced here without a test, so the caller must pass a live Desktop; after the
  // co_await that no longer holds.
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  EngineProbe p = co_await background([](std::shared_ptr<const EngineOps> ops, ProbeKind kind) {
    switch (kind) {
      case ProbeKind::Start: return start_steps(*ops);
      case ProbeKind::Stop: return stop_steps(*ops);
      case ProbeKind::Refresh: break;
    }
    return refresh_steps(*ops);
  }, ops, kind);
  // The QPointer turns null when the Desktop is destroyed, so it is tested before anything else. A
  // changed engine_gen means a start, stop or restart was requested meanwhile: a refresh begun at
  // 4 is dropped whole once a stop has made it 5.
  if (!self || self->engine_gen != engine_gen) co_return;
  // A running backend download keeps the recommendation it started from. This is set before
  // apply_probe because that ends in notify(), which then announces both together.
  if (kind == ProbeKind::Refresh && !self->cuda_download_running) self->cuda_recommendation = p.recommendation;
  apply_probe(*self, std::move(p), installed_gen);
}

QCoro::Task<> run_restart(QPointer<Desktop> self, uint64_t engine_gen) {
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  RestartOutcome out = co_await background([](std::shared_ptr<const EngineOps> o) { return restart_steps(*o); }, ops);
  if (!self) co_return;
  // Cleared before the generation test: if a start or stop overtook this restart and the flag
  // stayed set, restart_engine would return early from then on.
  self->restarting = false;
  if (self->engine_gen != engine_gen) {
    self->notify();
    co_return;
  }
  self->restart_error = out.error;
  self->engine_status.running = out.healthy;
  // The degraded mark goes only when the command succeeded and the engine answers; an old server
  // that still responds after a failed restart keeps it.
  if (!out.error && out.healthy) self->engine_status.degraded = false;
  self->notify();
  self->refresh_engine();
}

QCoro::Task<> run_defaults(QPointer<Desktop> self) {
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  auto map = co_await background([](std::shared_ptr<const EngineOps> o) { return o->default_models(); }, ops);
  if (!self) co_return;
  self->engine_defaults = std::move(map);
  // Readiness depends on the defaults, so it is recounted after they are replaced.
  self->engine_status.abilities_ready = self->count_ready();
  self->notify();
}

QCoro::Task<> run_hardware(QPointer<Desktop> self, uint64_t gen) {
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  auto hw = co_await background([](std::shared_ptr<const EngineOps> o) { return o->hardware(); }, ops);
  // An outdated or missing answer leaves the shown machine details as they were.
  if (!self || self->hardware_gen != gen || !hw) co_return;
  self->settings.computer_name = hw->name;
  self->settings.machine = hw->summary;
  self->notify();
}

QCoro::Task<> run_memory(QPointer<Desktop> self) {
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  auto map = co_await background([](std::shared_ptr<const EngineOps> o) { return o->memory_medians(); }, ops);
  // An empty answer keeps the earlier medians.
  if (!self || map.empty()) co_return;
  self->memory_medians = std::move(map);
  self->notify();
}

QCoro::Task<> run_installed(QPointer<Desktop> self, uint64_t engine_gen, uint64_t installed_gen) {
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  auto ids = co_await background([](std::shared_ptr<const EngineOps> o) { return o->installed(); }, ops);
  // Both counters must still match: an engine action or a newer installed read makes this list
  // stale.
  if (!self || self->engine_gen != engine_gen || self->installed_gen != installed_gen) co_return;
  if (self->apply_installed(ids)) {
    self->engine_status.abilities_ready = self->count_ready();
    self->notify();
  }
}

QCoro::Task<> run_sched_poll(QPointer<Desktop> self) {
  while (self) {
    std::shared_ptr<const EngineOps> ops = ops_of(*self);
    auto snap = co_await background([](std::shared_ptr<const EngineOps> o) { return o->sched(); }, ops);
    if (!self) co_return;
    // Tested after the answer arrives, so a snapshot fetched while the last task was ending is
    // discarded. Releasing sched_polling lets start_sched_poll begin a new loop for the next task.
    if (!self->asr_busy && !self->ocr_busy) {
      self->sched_snapshot.reset();
      self->sched_polling = false;
      self->notify();
      co_return;
    }
    self->sched_snapshot = std::move(snap);
    self->notify();
    // The local copy keeps the time source alive through the sleep if the Desktop goes away; the
    // loop condition then ends the poll.
    std::shared_ptr<const TimeSource> time = self->time;
    co_await time->sleep(kSchedPollEvery);
  }
}

QCoro::Task<> run_dismiss_cuda(QPointer<Desktop> self) {
  std::shared_ptr<const EngineOps> ops = ops_of(*self);
  co_await background([](std::shared_ptr<const EngineOps> o) { o->dismiss_cuda_prompt(); }, ops);
}

}  // namespace

void Desktop::start_engine() {
  // Raising both counters before the probe starts makes results of earlier probes and installed
  // reads stale, so they cannot overwrite this one.
  const uint64_t eg = ++engine_gen;
  const uint64_t ig = ++installed_gen;
  detach(run_probe(this, ProbeKind::Start, eg, ig));
}

void Desktop::stop_engine() {
  const uint64_t eg = ++engine_gen;
  const uint64_t ig = ++installed_gen;
  detach(run_probe(this, ProbeKind::Stop, eg, ig));
}

void Desktop::refresh_engine() {
  // engine_gen is passed on unraised, so a refresh does not cancel a start or stop in progress. It
  // does raise installed_gen, so their installed list gives way to this newer read.
  const uint64_t ig = ++installed_gen;
  detach(run_probe(this, ProbeKind::Refresh, engine_gen, ig));
}

void Desktop::restart_engine() {
  // One restart at a time; run_restart clears the flag when its steps are done.
  if (restarting) return;
  restarting = true;
  restart_error.reset();
  const uint64_t eg = ++engine_gen;
  notify();
  detach(run_restart(this, eg));
}

void Desktop::refresh_engine_defaults() { detach(run_defaults(this)); }

void Desktop::refresh_hardware() { detach(run_hardware(this, ++hardware_gen)); }

void Desktop::refresh_mem_stats() { detach(run_memory(this)); }

// Only the installed counter moves, so a running probe still delivers its health and status but
// not its older list.
void Desktop::refresh_installed() { detach(run_installed(this, engine_gen, ++installed_gen)); }

void Desktop::start_sched_poll() {
  // The flag is set before the loop is launched, so repeated calls share one loop.
  if (sched_polling) return;
  sched_polling = true;
  detach(run_sched_poll(this));
}

void Desktop::dismiss_cuda_card() {
  // The card is cleared at once, without waiting for the engine to record the dismissal.
  cuda_recommendation.reset();
  cuda_error.reset();
  notify();
  detach(run_dismiss_cuda(this));
}

// The backend download belongs to the model-management flows; until they are
// built the card's button does nothing.
void Desktop::download_cuda_backend(const std::string&) {}

}  // namespace tavorin_desktop::app

namespace tavorin_desktop::app {

// The model download belongs to the model-management flows; until they are
// built the gate's download button does nothing.
void Desktop::confirm_model_download() {}

}  // namespace tavorin_desktop::app
