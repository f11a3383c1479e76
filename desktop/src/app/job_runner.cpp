#include "desktop/src/app/job_runner.h"

#include <sys/stat.h>

#include <utility>

#include "common/src/log.h"

namespace tavorin_desktop::app {

namespace {
// The log's size and change time: any write moves one of them.
struct LogMark {
  uintmax_t size = 0;
  int64_t changed_ns = 0;
  bool operator==(const LogMark&) const = default;
};
}  // namespace

struct JobRunner::Run {
  uint64_t id = 0;
  jobs::JobSpec spec;
  JobEvents events;
  std::shared_ptr<jobs::RunSlot> slot = std::make_shared<jobs::RunSlot>();
  std::optional<jobs::Files> files;
  std::optional<jobs::Progress> last;
  // What the log looked like at the last look and when that look was, since
  // when it has not changed, and whether the run counts as stalled.
  std::optional<LogMark> mark;
  std::chrono::steady_clock::time_point looked_at;
  std::chrono::steady_clock::time_point moved_at;
  bool stalled = false;
};

namespace {

size_t index(jobs::Kind k) { return static_cast<size_t>(k); }

// The day's log records what each job did: its start, its end and how.
void note(const std::string& text) { quorvex_common::log::get("quorvex_desktop::jobs")->info("{}", text); }
std::string name_of(jobs::Kind k, uint64_t id) { return std::string(jobs::kind_word(k)) + " #" + std::to_string(id); }

// The pool steps of a run. They take copies and the shared slot, never the
// runner.

quorvex::Result<jobs::Files> spawn_step(JobRunner::Spawner spawner, jobs::JobSpec spec,
                                        std::shared_ptr<jobs::RunSlot> slot) {
  auto started = spawner(spec);
  if (!started) return std::move(started).error();
  jobs::Files files = started->files;
  // A run cancelled meanwhile has had its child ended by the slot; the
  // runner no longer counts it as current and drops this.
  if (!slot->adopt(std::move(*started))) return quorvex::Error("cancelled while starting");
  return files;
}

struct Tick {
  jobs::RunSlot::Poll poll;
  bool read = false;  // the child was there to be looked at
  std::optional<jobs::Progress> progress;
  // While the child runs: its log's mark (none when it cannot be looked at)
  // and what the child is doing.
  std::optional<LogMark> mark;
  process::RunState child = process::RunState::Running;
  // When the look began, by the time source: what it saw is dated then, never
  // at the later moment its answer reaches the UI thread.
  std::chrono::steady_clock::time_point at;
};

std::optional<LogMark> log_mark(const std::filesystem::path& log) {
  struct stat st {};
  if (::stat(log.c_str(), &st) != 0) return std::nullopt;
  return LogMark{static_cast<uintmax_t>(st.st_size),
                            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Tick tick_step(std::shared_ptr<jobs::RunSlot> slot, jobs::ProgressParser parser, jobs::Files files,
               std::shared_ptr<const TimeSource> time) {
  const auto at = time->now();
  // The exit query first: a child seen ended has written its whole log.
  Tick t;
  t.poll = slot->poll();
  t.at = at;
  const bool alive = t.poll.kind == jobs::RunSlot::Poll::Kind::Running || t.poll.kind == jobs::RunSlot::Poll::Kind::Ended;
  if (parser && alive) {
    t.read = true;
    if (auto text = jobs::read_log_tail(files.log)) t.progress = parser(*text);
  }
  if (t.poll.kind == jobs::RunSlot::Poll::Kind::Running) {
    t.mark = log_mark(files.log);
    if (auto pid = slot->pid()) t.child = process::run_state(*pid);
  }
  return t;
}

jobs::Outcome finish_step(jobs::JobSpec spec, process::ExitStatus status, jobs::Files files) {
  return jobs::finish(spec, status, files);
}

}  // namespace

JobRunner::JobRunner(std::shared_ptr<const TimeSource> time, QObject* parent)
    : QObject(parent), time_(std::move(time)), spawner_(&jobs::spawn) {}

JobRunner::~JobRunner() { teardown(); }

uint64_t JobRunner::start(jobs::JobSpec spec, JobEvents events) {
  const jobs::Kind kind = spec.kind;
  cancel(kind);
  auto run = std::make_shared<Run>();
  run->id = ++next_id_;
  run->spec = std::move(spec);
  run->events = std::move(events);
  runs_[index(kind)] = run;
  detach(drive(QPointer<JobRunner>(this), run, time_, spawner_));
  return run->id;
}

void JobRunner::cancel(jobs::Kind kind) {
  if (auto run = std::exchange(runs_[index(kind)], nullptr)) {
    run->slot->cancel();
    note(name_of(kind, run->id) + " cancelled");
  }
}

void JobRunner::teardown() {
  for (auto& slot : runs_) {
    auto run = std::exchange(slot, nullptr);
    if (!run) continue;
    if (run->spec.teardown == jobs::Teardown::KillAndDelete)
      run->slot->cancel();
    else
      run->slot->release();
  }
}

bool JobRunner::running(jobs::Kind kind) const { return runs_[index(kind)] != nullptr; }

std::optional<uint64_t> JobRunner::run_id(jobs::Kind kind) const {
  if (const auto& run = runs_[index(kind)]) return run->id;
  return std::nullopt;
}

std::optional<jobs::Progress> JobRunner::progress(jobs::Kind kind) const {
  if (const auto& run = runs_[index(kind)]) return run->last;
  return std::nullopt;
}

std::optional<jobs::Files> JobRunner::files(jobs::Kind kind) const {
  if (const auto& run = runs_[index(kind)]) return run->files;
  return std::nullopt;
}

std::optional<pid_t> JobRunner::pid(jobs::Kind kind) const {
  // The slot holds the child from the moment the spawn returns on the pool,
  // a little before its answer (with the files) reaches this thread: until
  // then the run shows no child, so a pid seen here always comes with files.
  if (const auto& run = runs_[index(kind)]; run && run->files) return run->slot->pid();
  return std::nullopt;
}

bool JobRunner::stalled(jobs::Kind kind) const {
  const auto& run = runs_[index(kind)];
  return run && run->stalled;
}

void JobRunner::set_stall_listener(std::function<void(jobs::Kind, bool)> listener) {
  stall_listener_ = std::move(listener);
}

void JobRunner::set_time(std::shared_ptr<const TimeSource> time) { time_ = std::move(time); }

void JobRunner::set_spawner(Spawner spawner) { spawner_ = std::move(spawner); }

bool JobRunner::current(const std::shared_ptr<Run>& run) const { return runs_[index(run->spec.kind)] == run; }

void JobRunner::end(const std::shared_ptr<Run>& run, jobs::Outcome outcome) {
  runs_[index(run->spec.kind)].reset();
  note(name_of(run->spec.kind, run->id) + (outcome ? " finished" : " failed: " + outcome.error().message()));
  // Called last: the callback may start the next run of this kind.
  if (run->events.finished) run->events.finished(std::move(outcome));
}

QCoro::Task<> JobRunner::drive(QPointer<JobRunner> self, std::shared_ptr<Run> run,
                               std::shared_ptr<const TimeSource> time, Spawner spawner) {
  using PollKind = jobs::RunSlot::Poll::Kind;
  quorvex::Result<jobs::Files> spawned = co_await background(&spawn_step, spawner, run->spec, run->slot);
  if (!self || !self->current(run)) co_return;
  if (!spawned) {
    self->end(run, jobs::Outcome(spawned.error()));
    co_return;
  }
  run->files = *spawned;
  note(name_of(run->spec.kind, run->id) + " started (pid " + std::to_string(run->slot->pid().value_or(0)) + ")");
  run->looked_at = run->moved_at = time->now();
  if (run->events.started) run->events.started(*run->files);

  for (;;) {
    if (!self || !self->current(run)) co_return;
    co_await time->sleep(run->spec.period);
    if (!self || !self->current(run)) co_return;
    Tick tick = co_await background(&tick_step, run->slot, run->spec.progress, *run->files, time);
    if (!self || !self->current(run)) co_return;
    // A log without a reading is passed on too: keeping the last one would
    // show a percentage or a phase the job has left.
    if (tick.read && tick.progress != run->last) {
      run->last = tick.progress;
      if (run->events.progress) run->events.progress(tick.progress);
      if (!self || !self->current(run)) co_return;
    }
    if (tick.poll.kind == PollKind::Running) {
      // A change is dated at the look before the one that saw it, the
      // earliest it can have happened: how late a look comes never makes a
      // still log look fresh.
      const auto now = tick.at;
      if (tick.mark != run->mark) {
        run->mark = tick.mark;
        run->moved_at = run->looked_at;
      }
      run->looked_at = now;
      const bool stalled = now - run->moved_at >= kStallAfter && tick.child != process::RunState::Running;
      if (stalled != run->stalled) {
        run->stalled = stalled;
        note(name_of(run->spec.kind, run->id) + (stalled ? " stalled: its log has not moved and its child is " +
                                                               std::string(tick.child == process::RunState::Stopped
                                                                               ? "stopped"
                                                                               : "gone")
                                                         : " moves again"));
        if (self->stall_listener_) self->stall_listener_(run->spec.kind, stalled);
        if (!self || !self->current(run)) co_return;
      }
    }
    if (tick.poll.kind == PollKind::Running || tick.poll.kind == PollKind::Starting) continue;
    if (tick.poll.kind == PollKind::Gone) co_return;
    jobs::Outcome outcome = co_await background(&finish_step, run->spec, tick.poll.status, *run->files);
    if (!self || !self->current(run)) co_return;
    self->end(run, std::move(outcome));
    co_return;
  }
}

}  // namespace tavorin_desktop::app
