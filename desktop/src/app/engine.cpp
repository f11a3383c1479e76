// The engine lifecycle: start, stop and restart of the engine server with
// their health waits, the engine refresh and the refreshes of engine facts
// (defaults, hardware, memory figures, installed list), and the scheduler poll.
//
#include "desktop/src/app/engine.h"

#include <utility>

#include "common/src/log.h"
#include "desktop/src/app/app.h"
#include "desktop/src/app/startup.h"
#include "desktop/src/engine/config_read.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/endpoint.h"
#include "desktop/src/engine/json.h"
#include "desktop/src/system/port_owner.h"
#include "desktop/src/system/self_place.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tavorin_desktop::app {

// ------------------------------------------------------------------ engine calls

std::optional<std::vector<std::string>> parse_installed(std::string_view text) {
  // Depth-limited: a hostile nesting would overflow the stack while walking.
  std::optional<nlohmann::json> parsed = serve::read::parse(text);
  // None and an empty vector mean different things here. A reply without a usable models array
  // gives none, while a valid array with no installed entry gives an empty list.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  auto it = j.find("models");
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& m : *it) {
    if (!m.is_object()) continue;
    auto inst = m.find("installed");
    auto id = m.find("id");
    // One malformed entry is skipped and the rest still count. With models holding
    // {"id":"a","installed":true}, {"id":"b","installed":false} and {"installed":true}, the result
    // is just "a".
    if (inst != m.end() && inst->is_boolean() && inst->get<bool>() && id != m.end() && id->is_string())
      ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::shared_ptr<const EngineOps> EngineOps::real(std::shared_ptr<const TimeSource> time) {
  auto ops = std::make_shared<EngineOps>();
  ops->try_start_serve = [] { return serve::try_start_serve(); };
  ops->health = [] { return serve::health_within(kProbeBudget); };
  ops->server_stopped = [] { return serve::server_process().state == serve::ServerProcess::State::Stopped; };
  ops->end_stopped_server = [] {
    // The state is read anew because the server may have changed since server_stopped was asked.
    // Taking the pid from the same reading as the state keeps the two matched.
    const serve::ServerProcess p = serve::server_process();
    if (p.state == serve::ServerProcess::State::Stopped) (void)process::end_process(p.pid, kStoppedServerGrace);
  };
  ops->stop = [] { (void)serve::run_for_text(serve::engine_cmd({"serve", "stop"})); };
  ops->restart = []() -> std::optional<std::string> {
    auto r = serve::engine_run({"serve", "restart"});
    if (r) return std::nullopt;
    return r.error().message();
  };
  // The status poll asks every few seconds; the catalog it reads rarely
  // changes, and parsing thousands of entries each time would be wasted:
  // the same reply gives the same ids.
  struct LastList {
    // Overlapping refreshes may call installed from several pool threads at once, so text and ids
    // are read and written under this lock.
    std::mutex lock;
    std::string text;
    std::optional<std::vector<std::string>> ids;
  };
  auto last = std::make_shared<LastList>();
  ops->installed = [last]() -> std::optional<std::vector<std::string>> {
    auto out = serve::engine_cmd_capture({"list", "--json"});
    if (!out) return std::nullopt;
    {
      std::lock_guard<std::mutex> g(last->lock);
      // The ids must be set as well as the text equal. A reply that could not be parsed leaves
      // none here, so the same reply is parsed again next time.
      if (last->ids && last->text == *out) return last->ids;
    }
    // The parse runs outside the lock so that a large catalog does not hold up another caller. Two
    // threads may then parse the same reply, and the last to finish fills the cache.
    auto ids = parse_installed(*out);
    // A large parse leaves its freed memory with the pool thread's arena.
    if (out->size() > (256u << 10)) ::malloc_trim(0);
    std::lock_guard<std::mutex> g(last->lock);
    // The text may be moved only now, after the parse and the size check have used it. It is
    // stored under the same lock as the ids, so a reader finds a matching pair.
    last->text = std::move(*out);
    last->ids = ids;
    return ids;
  };
  ops->status = [] { return serve::engine_status(); };
  ops->avg_speed = [](const std::string& id) { return serve::model_avg_speed(id); };
  ops->recommendation = [] { return serve::cuda_backend_recommendation(); };
  ops->default_models = [] { return serve::engine_default_models(); };
  ops->sched = [] { return serve::engine_sched(); };
  ops->memory_medians = [] { return serve::memory_medians(); };
  ops->hardware = [] { return os::hardware(); };
  ops->dismiss_cuda_prompt = [] { (void)serve::run_for_text(serve::engine_cmd({"__dismiss-cuda-prompt"})); };
  ops->pause = [time](std::chrono::milliseconds d) { std::this_thread::sleep_for(time->scaled(d)); };
  ops->foreign_server = [] {
    namespace fs = std::filesystem;
    // Each fact that cannot be established gives false: no absolute path to our engine, no such
    // file, no listener on the port, no readable link to its program. A true answer leads to a
    // server restart, so doubt must not count as foreign.
    const fs::path ours = serve::resolve_engine_from(self_place::exe());
    std::error_code ec;
    if (!ours.is_absolute() || !fs::is_regular_file(ours, ec)) return false;
    const auto pid = port_owner::listener_pid(serve::engine_port());
    if (!pid) return false;
    const auto link = port_owner::exe_link(*pid);
    return link && port_owner::other_program(*link, ours);
  };
  return ops;
}

// ------------------------------------------------------------------ step sequences

bool wait_health(const EngineOps& ops, bool until, int pauses) {
  // Makes at most pauses + 1 probes. With kUpPauses at 12 that is 13 probes and 12 pauses of 500
  // ms, so 6 s of pausing plus up to 800 ms for each probe. A first probe that already gives
  // `until` returns without any pause.
  bool last = ops.health();
  for (int i = 0; i < pauses && last != until; ++i) {
    ops.pause(kProbePause);
    last = ops.health();
  }
  return last;
}

namespace {

// Installed list, status and (with a loaded model) its average speed.
void read_picture(const EngineOps& ops, EngineProbe& p,
                  std::optional<std::vector<std::string>> installed = std::nullopt) {
  // A given list, even an empty one, replaces the engine's list call; only none makes it ask.
  p.installed = installed ? std::move(installed) : ops.installed();
  p.status = ops.status();
  if (p.status.loaded) p.avg_speed = ops.avg_speed(*p.status.loaded);
}

}  // namespace

namespace {

void end_if_stopped(const EngineOps& ops) {
  // Both functions may be unset in a table, as test doubles need not supply them, and calling an
  // empty std::function throws.
  if (ops.server_stopped && ops.server_stopped() && ops.end_stopped_server) ops.end_stopped_server();
}

// A failed probe of a stopped process says so.
void note_stopped(const EngineOps& ops, EngineProbe& p) {
  // The process is looked up only after a failed probe, so a healthy server costs no extra call
  // and is not reported as stopped.
  p.stopped = !p.healthy && ops.server_stopped && ops.server_stopped();
}

}  // namespace

EngineProbe start_steps(const EngineOps& ops) {
  end_if_stopped(ops);
  std::optional<std::string> spawn_error = ops.try_start_serve();
  EngineProbe p;
  // The wait runs even when the spawn failed: another start may be under way.
  p.healthy = wait_health(ops, true, kUpPauses);
  // An empty string still counts as a start error: the spawn worked but nothing answered. A spawn
  // error is dropped when the wait ends healthy, since some server is up after all.
  if (!p.healthy) p.start_error = spawn_error.value_or(std::string());
  p.foreign = p.healthy && ops.foreign_server && ops.foreign_server();
  note_stopped(ops, p);
  read_picture(ops, p);
  return p;
}

EngineProbe stop_steps(const EngineOps& ops) {
  // A stopped server acts on no request to stop.
  end_if_stopped(ops);
  ops.stop();
  EngineProbe p;
  // Here false is the wanted answer. Should the server still answer after the last of the 10
  // pauses, healthy stays true and the pages go on showing it as running.
  p.healthy = wait_health(ops, false, kGonePauses);
  note_stopped(ops, p);
  read_picture(ops, p);
  return p;
}

EngineProbe refresh_steps(const EngineOps& ops, std::optional<std::vector<std::string>> installed) {
  EngineProbe p;
  // A single probe without a wait: a refresh reports what is there and does not wait for a server
  // to come up or go away.
  p.healthy = ops.health();
  p.foreign = p.healthy && ops.foreign_server && ops.foreign_server();
  note_stopped(ops, p);
  read_picture(ops, p, std::move(installed));
  p.recommendation = ops.recommendation();
  return p;
}

RestartOutcome restart_steps(const EngineOps& ops) {
  RestartOutcome out;
  end_if_stopped(ops);
  // An error and a healthy answer can come together, for example when the command fails while the
  // old server still runs. The caller gets both and has to weigh them.
  out.error = ops.restart();
  // The wait runs even when the command failed: the old server may still answer.
  out.healthy = wait_health(ops, true, kUpPauses);
  return out;
}

bool sched_idle(const std::optional<data::SchedSnapshot>& s) {
  // A missing snapshot is not idle, so a failed scheduler call delays a replacement and does not
  // let it through. A missing queue length counts as 0: nothing running, no length and nothing
  // loading is idle, while a length of 1 is not.
  return s && !s->running && s->queue_len.value_or(0) == 0 && !s->loading;
}

ReplaceOutcome replace_steps(const EngineOps& ops) {
  ReplaceOutcome out;
  out.error = ops.restart();
  out.healthy = wait_health(ops, true, kUpPauses);
  // Asked only of a server that answers. When nothing answers, still_foreign stays false and
  // healthy tells of the failure.
  out.still_foreign = out.healthy && ops.foreign_server && ops.foreign_server();
  return out;
}

// ------------------------------------------------------------------ controller

namespace {

// Steps 1 and 3 to 11 of applying a probe; the refresh's recommendation is
// applied by its caller.
// The window syncs only when the probe changed something: the status poll
// runs every few seconds and mostly finds everything as it was.
void apply_probe(Desktop& d, EngineProbe&& p, uint64_t installed_epoch, uint64_t installed_seq,
                 bool changed = false) {
  EngineState& e = d.engine;
  // These copies are compared with the new state at the end, so they must be taken before the
  // first assignment below.
  const data::EngineStatus status_before = e.engine_status;
  const std::optional<i18n::Msg> start_error_before = e.start_error;
  const std::optional<double> speed_before = e.avg_speed;
  e.engine_status.running = p.healthy;
  e.engine_status.stopped = p.stopped;
  // A stopped server is an unresponsive engine: the pages offer the restart.
  if (p.stopped && !e.unresponsive) {
    // This flag is not part of engine_status, so the comparison at the end would miss it; changed
    // is raised by hand.
    e.unresponsive = true;
    changed = true;
  }
  // A probe without a start error, such as a refresh, leaves an earlier one standing. Finding the
  // engine healthy removes it on the next line, whatever kind of probe it was.
  if (p.start_error) e.start_error = i18n::Msg::from_text(std::move(*p.start_error));
  if (p.healthy) e.start_error.reset();
  // The ticket belongs to the list alone. When a later request has made it out of date, the list
  // of this probe is dropped while its status and speed are still applied.
  if (d.models.installed_ticket_current(installed_epoch, installed_seq) && d.models.apply_installed(p.installed))
    changed = true;
  const uint32_t ready_before = d.models.ready_count;
  // Runs even when the list was not applied, and the comparison below picks up a changed count.
  d.models.recount_ready();
  e.engine_status.loaded = d.models.resolve_loaded(p.status.loaded);
  e.engine_status.on_cpu = p.status.on_cpu.value_or(false);
  e.engine_status.load_error = p.status.load_error;
  e.engine_status.degraded = p.status.degraded;
  e.avg_speed = p.avg_speed;
  changed = changed || d.models.ready_count != ready_before || !(e.engine_status == status_before) ||
            e.start_error != start_error_before || e.avg_speed != speed_before;
  if (changed) d.notify();
}

enum class ProbeKind { Start, Stop, Refresh };

// A step sequence runs several engine commands one after another on the pool.
// Once its desktop is gone the rest of them are skipped: a sequence that went
// on would start commands for nobody (at quit, or in the environment of
// whatever runs next in the process).
class Abandon {
 public:
  // The flag is atomic because the destroyed signal sets it while a pool thread may be reading it.
  // It is held by shared pointer because the wrapped calls and the signal handler each need it for
  // as long as they exist.
  explicit Abandon(Desktop* d) : gone_(std::make_shared<std::atomic<bool>>(false)) {
    auto gone = gone_;
    conn_ = QObject::connect(d, &QObject::destroyed, [gone] { gone->store(true); });
  }
  // Without this, each finished sequence would leave one more handler connected to a desktop that
  // lives on.
  ~Abandon() { QObject::disconnect(conn_); }
  Abandon(const Abandon&) = delete;
  Abandon& operator=(const Abandon&) = delete;

  // `ops` whose every call does nothing (an empty answer, no pause) once the
  // desktop is destroyed.
  std::shared_ptr<const EngineOps> guard(const std::shared_ptr<const EngineOps>& ops) const {
    // Works on a copy, since the original table is shared with the other flows and must stay
    // unwrapped. A function added to EngineOps needs its own wrap line here, or it would still run
    // after the desktop is gone.
    auto g = std::make_shared<EngineOps>(*ops);
    wrap(g->try_start_serve);
    wrap(g->server_stopped);
    wrap(g->end_stopped_server);
    wrap(g->health);
    wrap(g->stop);
    wrap(g->restart);
    wrap(g->installed);
    wrap(g->status);
    wrap(g->avg_speed);
    wrap(g->recommendation);
    wrap(g->default_models);
    wrap(g->sched);
    wrap(g->memory_medians);
    wrap(g->hardware);
    wrap(g->dismiss_cuda_prompt);
    wrap(g->pause);
    wrap(g->foreign_server);
    return g;
  }

 private:
  template <class R, class... A>
  void wrap(std::function<R(A...)>& f) const {
    // An unset function stays unset, so that the checks for a missing function in the step
    // sequences keep working.
    if (!f) return;
    f = [inner = std::move(f), gone = gone_](A... a) -> R {
      // Checked at the start of each call, so a call already under way runs to its end. Afterwards
      // health answers false and pause returns at once, so even a wait for a healthy server runs
      // through its remaining rounds without delay.
      if (gone->load()) {
        if constexpr (std::is_void_v<R>)
          return;
        else
          return R{};
      }
      return inner(a...);
    };
  }

  std::shared_ptr<std::atomic<bool>> gone_;
  QMetaObject::Connection conn_;
};

void apply_probe_with_recommendation(Desktop& d, ProbeKind kind, EngineProbe&& p, uint64_t installed_epoch,
                                     uint64_t installed_seq) {
  EngineState& e = d.engine;
  // A failed card keeps the backend it tried, so its Retry never does nothing.
  bool changed = kind != ProbeKind::Refresh;  // a start or stop always ends its busy state
  // Start and stop do not ask for a recommendation, so their empty field must not clear the card.
  // A refresh leaves it alone too while a download runs or its error is shown.
  if (kind == ProbeKind::Refresh && !e.cuda_download_running && !e.cuda_error &&
      e.cuda_recommendation != p.recommendation) {
    e.cuda_recommendation = p.recommendation;
    changed = true;
  }
  apply_probe(d, std::move(p), installed_epoch, installed_seq, changed);
}

// Counts a refresh as reading the engine until end() (or its coroutine's end).
class RunningRefresh {
 public:
  RunningRefresh(Desktop* d, bool counted) : d_(d), counted_(counted) {
    if (counted_) ++d->engine.refreshes_running;
  }
  ~RunningRefresh() { end(); }
  RunningRefresh(const RunningRefresh&) = delete;
  RunningRefresh& operator=(const RunningRefresh&) = delete;
  void end() {
    // The desktop may be gone by now, hence the guarded pointer. Clearing counted_ makes a second
    // call do nothing, so the destructor does not count down twice after an explicit end().
    if (counted_ && d_) --d_->engine.refreshes_running;
    counted_ = false;
  }

 private:
  QPointer<Desktop> d_;
  bool counted_;
};

// Runs one step sequence on the pool and applies its result on return. The desktop must be alive
// at the call, since it is used unchecked until the first co_await. A QCoro task starts running at
// once, so a refresh is already counted when the call returns, and list refreshes can join it from
// then on.
QCoro::Task<> run_probe(QPointer<Desktop> self, ProbeKind kind, uint64_t engine_gen, uint64_t installed_epoch,
                        uint64_t installed_seq, std::optional<std::vector<std::string>> installed = std::nullopt) {
  RunningRefresh running(self, kind == ProbeKind::Refresh);
  Abandon abandon(self);
  // Taken before the probe begins. If a request fails meanwhile, the number goes from, say, 3 to
  // 4, and the healthy answer, perhaps older than the failure, does not withdraw the restart
  // offer.
  const uint64_t unresponsive_seq = self->engine.unresponsive_seq;
  std::shared_ptr<const EngineOps> ops = abandon.guard(self->engine.ops());
  EngineProbe p = co_await background(
      [](std::shared_ptr<const EngineOps> ops, ProbeKind kind, std::optional<std::vector<std::string>> known) {
        switch (kind) {
          case ProbeKind::Start: return start_steps(*ops);
          case ProbeKind::Stop: return stop_steps(*ops);
          case ProbeKind::Refresh: break;
        }
        return refresh_steps(*ops, std::move(known));
      },
      ops, kind, std::move(installed));
  // Counted off before the join is taken below. A list refresh that joined after that point would
  // find no one to serve it until another refresh ended.
  running.end();
  if (!self) co_return;
  std::optional<EngineState::RefreshJoin> join;
  if (kind == ProbeKind::Refresh) join = std::exchange(self->engine.refresh_join, std::nullopt);
  // A start, stop or restart since then has raised the generation. A start begun under 4 and
  // followed by a stop under 5 ends here, so its late answer does not overwrite the stop's.
  if (self->engine.engine_gen != engine_gen) {
    // The engine changed while this read it: the joined request reads it anew.
    if (join) self->engine.refresh_engine(std::move(join->installed));
    co_return;
  }
  {
    EngineState& e = self->engine;
    // An engine that answered the probe answers again: the offer to restart it
    // ends, unless a request failed while the probe ran.
    if (p.healthy && e.unresponsive && e.unresponsive_seq == unresponsive_seq) {
      e.unresponsive = false;
      self->notify();
    }
  }
  // The joined request raised the installed counter after this refresh took its number, for
  // example from 7 to 8. The result is therefore applied under the later ticket, with the joined
  // ids when it brought any.
  if (join) {
    installed_epoch = join->installed_epoch;
    installed_seq = join->installed_seq;
    if (join->installed) p.installed = std::move(join->installed);
  }
  EngineState& e = self->engine;
  if (kind == ProbeKind::Refresh) {
    // Copied before p is moved away below, and after the joined ids went in, so a later list
    // refresh can apply the same answers again.
    e.last_refresh = std::make_shared<const EngineProbe>(p);
    e.last_refresh_gen = engine_gen;
  }
  // Read before p is moved from.
  const bool foreign = p.foreign;
  apply_probe_with_recommendation(*self, kind, std::move(p), installed_epoch, installed_seq);
  if (foreign) self->engine.replace_foreign_server();
}

// Work runs while the engine's scheduler shows any, or a page of ours waits
// on an engine job: the old server keeps serving until both are done.
QCoro::Task<> run_replace(QPointer<Desktop> self, uint64_t gen) {
  for (;;) {
    if (!self || self->engine.replace_gen != gen) co_return;
    std::shared_ptr<const EngineOps> ops = self->engine.ops();
    auto snap = co_await background([](std::shared_ptr<const EngineOps> o) { return o->sched(); }, ops);
    if (!self || self->engine.replace_gen != gen) co_return;
    const Desktop& d = *self;
    // Read after the await, so that work begun in this window while the snapshot was being fetched
    // still holds the restart back.
    bool ours_busy = d.engine.asr_busy || d.engine.ocr_busy || d.translate.translate_busy || d.bench.bench_running;
    for (const ConvoPane& pane : d.convo.panes) ours_busy = ours_busy || pane.busy;
    if (sched_idle(snap) && !ours_busy) break;
    std::shared_ptr<const TimeSource> time = self->time;
    co_await time->sleep(kSchedPollEvery);
  }
  Abandon abandon(self);
  std::shared_ptr<const EngineOps> ops = abandon.guard(self->engine.ops());
  ReplaceOutcome out = co_await background([](std::shared_ptr<const EngineOps> o) { return replace_steps(*o); }, ops);
  if (!self || self->engine.replace_gen != gen) co_return;
  EngineState& e = self->engine;
  e.replacing = false;
  if (out.error) e.restart_error = i18n::Msg::from_text(*out.error);
  e.engine_status.running = out.healthy;
  quorvex_common::log::get("quorvex_desktop")
      ->info("engine server of another program {}", out.healthy && !out.still_foreign ? "replaced by ours" : "not replaced");
  self->notify();
  e.refresh_engine();
}

QCoro::Task<> run_restart(QPointer<Desktop> self, uint64_t engine_gen) {
  Abandon abandon(self);
  std::shared_ptr<const EngineOps> ops = abandon.guard(self->engine.ops());
  RestartOutcome out = co_await background([](std::shared_ptr<const EngineOps> o) { return restart_steps(*o); }, ops);
  if (!self) co_return;
  EngineState& e = self->engine;
  // Cleared even when a later start or stop has overtaken this restart, because restart_engine
  // refuses to run while it is set.
  e.restarting = false;
  if (e.engine_gen != engine_gen) {
    self->notify();
    co_return;
  }
  e.restart_error = i18n::msg_from(out.error);
  e.engine_status.running = out.healthy;
  if (out.healthy) e.engine_status.stopped = false;
  // Both are needed. If the command failed and the old server answered, the engine is healthy but
  // not renewed, so the degraded notice and the restart offer stay.
  if (!out.error && out.healthy) {
    e.engine_status.degraded = false;
    e.unresponsive = false;
  }
  self->notify();
  e.refresh_engine();
}

QCoro::Task<> run_defaults(QPointer<Desktop> self, uint64_t gen) {
  std::shared_ptr<const EngineOps> ops = self->engine.ops();
  auto map = co_await background(
      [](std::shared_ptr<const EngineOps> o, std::shared_ptr<serve::SharedConfigRead> shared) {
        serve::ConfigReadScope scope(std::move(shared));
        return o->default_models();
      },
      ops, startup_config_read());
  if (!self || self->engine.defaults_gen != gen) co_return;
  // An empty answer replaces the old defaults here, unlike the memory figures, which keep their
  // last values. The ready count is then taken again with the new defaults.
  self->models.engine_defaults = std::move(map);
  self->models.recount_ready();
  self->notify();
}

QCoro::Task<> run_hardware(QPointer<Desktop> self, uint64_t gen) {
  std::shared_ptr<const EngineOps> ops = self->engine.ops();
  auto hw = co_await background([](std::shared_ptr<const EngineOps> o) { return o->hardware(); }, ops);
  // No hardware answer keeps the name and summary shown so far.
  if (!self || self->engine.hardware_gen != gen || !hw) co_return;
  self->settings.computer_name = hw->name;
  self->settings.machine = hw->summary;
  self->notify();
}

QCoro::Task<> run_memory(QPointer<Desktop> self, uint64_t gen) {
  std::shared_ptr<const EngineOps> ops = self->engine.ops();
  auto map = co_await background([](std::shared_ptr<const EngineOps> o) { return o->memory_medians(); }, ops);
  if (!self || self->engine.memory_gen != gen || map.empty()) co_return;
  self->engine.memory_medians = std::move(map);
  self->notify();
}

QCoro::Task<> run_installed(QPointer<Desktop> self, uint64_t engine_gen, uint64_t installed_epoch,
                            uint64_t installed_seq) {
  std::shared_ptr<const EngineOps> ops = self->engine.ops();
  auto ids = co_await background([](std::shared_ptr<const EngineOps> o) { return o->installed(); }, ops);
  // Two separate checks: the engine may have been started or stopped since, or a newer request for
  // the list may have been made. Either makes these ids out of date.
  if (!self || self->engine.engine_gen != engine_gen ||
      !self->models.installed_ticket_current(installed_epoch, installed_seq))
    co_return;
  if (self->models.apply_installed(ids)) {
    self->models.recount_ready();
    self->notify();
  }
}

QCoro::Task<> run_sched_poll(QPointer<Desktop> self) {
  while (self) {
    std::shared_ptr<const EngineOps> ops = self->engine.ops();
    auto snap = co_await background([](std::shared_ptr<const EngineOps> o) { return o->sched(); }, ops);
    if (!self) co_return;
    EngineState& e = self->engine;
    // Checked after the call, so the snapshot fetched while the last task ended is thrown away and
    // the page does not keep showing finished work. Clearing sched_polling lets the next task
    // start a new poll.
    if (!e.asr_busy && !e.ocr_busy) {
      e.sched_snapshot.reset();
      e.sched_polling = false;
      self->notify();
      co_return;
    }
    e.sched_snapshot = std::move(snap);
    self->notify();
    std::shared_ptr<const TimeSource> time = self->time;
    co_await time->sleep(kSchedPollEvery);
  }
}

QCoro::Task<> run_status_poll(QPointer<Desktop> self, uint64_t gen) {
  while (self) {
    std::shared_ptr<const TimeSource> time = self->time;
    // Sleeps first, so the first refresh comes one period (7.95 s) after the start. The generation
    // is checked on waking, which is where a poll handed to the tray ends.
    co_await time->sleep(kStatusPollEvery);
    if (!self || self->engine.status_poll_gen != gen) co_return;
    self->engine.refresh_engine();
  }
}

QCoro::Task<> run_dismiss_cuda(QPointer<Desktop> self) {
  std::shared_ptr<const EngineOps> ops = self->engine.ops();
  // Nothing touches the desktop after this await, so no check of self is needed.
  co_await background([](std::shared_ptr<const EngineOps> o) { o->dismiss_cuda_prompt(); }, ops);
}

}  // namespace

EngineState::EngineState(Desktop& d) : Feature(d) { engine_status.port = serve::engine_port(); }

std::shared_ptr<const EngineOps> EngineState::ops() {
  // Tables installed beforehand, such as test doubles, are kept; the real one is built only when
  // none is set.
  if (!engine_ops) engine_ops = EngineOps::real(d_.time);
  return engine_ops;
}

void EngineState::start_engine() {
  start_error.reset();
  d_.notify();
  // Raising the generation makes probes already under way drop their results, and the new list
  // number does the same for older installed lists.
  const uint64_t eg = ++engine_gen;
  const uint64_t seq = ++d_.models.installed_request_seq;
  detach(run_probe(&d_, ProbeKind::Start, eg, d_.models.installed_epoch, seq));
}

void EngineState::stop_engine() {
  start_error.reset();
  d_.notify();
  const uint64_t eg = ++engine_gen;
  const uint64_t seq = ++d_.models.installed_request_seq;
  detach(run_probe(&d_, ProbeKind::Stop, eg, d_.models.installed_epoch, seq));
}

void EngineState::refresh_engine(std::optional<std::vector<std::string>> installed) {
  const uint64_t seq = ++d_.models.installed_request_seq;
  // Passes the engine generation without raising it, because reading the engine does not change
  // it. Overlapping refreshes can therefore each apply their status, while the list number decides
  // whose ids count.
  detach(run_probe(&d_, ProbeKind::Refresh, engine_gen, d_.models.installed_epoch, seq, std::move(installed)));
}

void EngineState::refresh_engine_for_lists(std::optional<std::vector<std::string>> installed) {
  if (refreshes_running == 0) {
    if (!last_refresh || last_refresh_gen != engine_gen) {
      refresh_engine(std::move(installed));
      return;
    }
    // A copy, since the stored answers are shared and const. They stay as they were, without the
    // ids put in here.
    EngineProbe again = *last_refresh;
    if (installed) again.installed = std::move(installed);
    const uint64_t seq = ++d_.models.installed_request_seq;
    apply_probe_with_recommendation(d_, ProbeKind::Refresh, std::move(again), d_.models.installed_epoch, seq);
    return;
  }
  RefreshJoin join;
  join.installed_epoch = d_.models.installed_epoch;
  // The ticket is taken now, not when the running refresh ends, so a list request made in between
  // still counts as newer.
  join.installed_seq = ++d_.models.installed_request_seq;
  // An earlier join's ids are older than these, or as old when none came.
  join.installed = installed ? std::move(installed) : (refresh_join ? std::move(refresh_join->installed) : std::nullopt);
  refresh_join = std::move(join);
}

void EngineState::note_request_failure(std::string_view message) {
  // Recognises the failure by its translated text, so the message must contain the wording that tr
  // gives at this moment; other failures are ignored.
  if (message.find(i18n::tr("serve.err.unresponsive")) == std::string_view::npos) return;
  // Raised even when the flag is already set, since a probe under way compares this number to
  // decide whether it may clear the flag.
  ++unresponsive_seq;
  if (unresponsive) return;
  unresponsive = true;
  d_.notify();
}

void EngineState::note_request_answered() {
  // Served requests are frequent, so the window is notified only when this one ends the
  // unresponsive state.
  if (!unresponsive) return;
  unresponsive = false;
  d_.notify();
}

void EngineState::restart_engine() {
  if (restarting) return;
  restarting = true;
  restart_error.reset();
  const uint64_t eg = ++engine_gen;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_restart(self, eg), [self] {
    if (!self) return;
    // The callback clears the flag as well, because a flag left set would block every later
    // restart and replacement.
    self->engine.restarting = false;
    self->notify();
  });
}

void EngineState::replace_foreign_server() {
  if (replacing || restarting) return;
  replacing = true;
  const uint64_t gen = ++replace_gen;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_replace(self, gen), [self, gen] {
    // An older run must not clear the flag of a newer one, so the generation is compared first.
    if (!self || self->engine.replace_gen != gen) return;
    self->engine.replacing = false;
    self->notify();
  });
}

// Raising the generation with each request means that only the answer to the latest one is
// applied, in whatever order they return.
void EngineState::refresh_engine_defaults() { detach(run_defaults(&d_, ++defaults_gen)); }

void EngineState::refresh_hardware() { detach(run_hardware(&d_, ++hardware_gen)); }

void EngineState::refresh_mem_stats() { detach(run_memory(&d_, ++memory_gen)); }

void EngineState::refresh_installed() {
  const uint64_t seq = ++d_.models.installed_request_seq;
  detach(run_installed(&d_, engine_gen, d_.models.installed_epoch, seq));
}

void EngineState::start_sched_poll() {
  if (sched_polling) return;
  sched_polling = true;
  QPointer<Desktop> self(&d_);
  detach(run_sched_poll(self), [self] {
    if (!self) return;
    self->engine.sched_polling = false;
    self->notify();
  });
}

void EngineState::start_status_poll() {
  if (status_polling || status_by_tray) return;
  status_polling = true;
  QPointer<Desktop> self(&d_);
  // The current generation is passed on unraised; only handing over to the tray raises it, which
  // ends this poll.
  detach(run_status_poll(self, status_poll_gen), [self] {
    if (self) self->engine.status_polling = false;
  });
}

void EngineState::hand_status_poll_to_tray() {
  status_by_tray = true;
  status_polling = false;
  ++status_poll_gen;
}

void EngineState::dismiss_start_error() {
  start_error.reset();
  d_.notify();
}

void EngineState::dismiss_cuda_card() {
  cuda_recommendation.reset();
  // The error must go too: while it is set, a refresh does not bring in a new recommendation.
  cuda_error.reset();
  d_.notify();
  detach(run_dismiss_cuda(&d_));
}

void EngineState::dismiss_restart_error() {
  restart_error.reset();
  d_.notify();
}

// One run at a time; a new start cancels nothing here (the card hides its
// button while one runs), and the runner never calls a cancelled run back, so
// no generation is needed. The backend name stays on the card after a
// failure, so its Retry starts the same backend again.
void EngineState::download_cuda_backend(const std::string& name) {
  if (cuda_download_running || name.empty()) return;
  cuda_download_running = true;
  cuda_progress.reset();
  cuda_error.reset();
  cuda_recommendation = name;
  d_.notify();
  QPointer<Desktop> self(&d_);
  JobEvents events;
  events.progress = [self](const std::optional<jobs::Progress>& p) {
    // A report without a percentage is skipped, so the last figure stays on the card.
    if (!self || !p || p->pct.empty()) return;
    self->engine.cuda_progress = std::make_pair(p->pct, p->speed);
    self->notify();
  };
  events.finished = [self, name](jobs::Outcome outcome) {
    if (!self) return;
    EngineState& e = self->engine;
    // Cleared before the refresh below, which ignores the engine's recommendation while a download
    // counts as running. After a failure the error set here holds it back in the same way, so the
    // card keeps this name.
    e.cuda_download_running = false;
    e.cuda_progress.reset();
    if (outcome) {
      e.cuda_recommendation.reset();
      e.cuda_error.reset();
    } else {
      e.cuda_error = i18n::msg_of(outcome.error());
      e.cuda_recommendation = name;
    }
    self->notify();
    e.refresh_engine();
  };
  d_.jobs.runner.set_time(d_.time);
  d_.jobs.runner.start(jobs::gpu_backend(name), std::move(events));
}

}  // namespace tavorin_desktop::app
