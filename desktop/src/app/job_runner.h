#pragma once
// The runner of long engine jobs on the UI thread: at most one run per kind,
// each driven by its own coroutine that sleeps the kind's period through the
// time source, looks at the child and its log on the background pool, and
// reports what it sees through the run's callbacks (or to whoever asks the
// runner). What a kind runs and how its log reads is jobs.h.
//
//   runner.start(jobs::bench("lumo-1.5b"), {.finished = [](jobs::Outcome o) { … }});
//   runner.progress(jobs::Kind::ModelDownload)   // the latest reading, if the log has one
//   runner.cancel(jobs::Kind::Bench)             // kill, reap, delete its files
//   runner.teardown()                            // each kind's rule (also on destruction)
//   runner.stalled(jobs::Kind::Migration)        // stuck: see kStallAfter
//
// A cancel or a teardown that comes while a spawn is still running on the pool
// is applied by the run's slot the moment that spawn returns, on the pool
// thread: a late child never outlives its cancel, even when the runner itself
// is gone by then. Callbacks run on the UI thread and may start or cancel runs;
// a cancelled or torn-down run calls nothing more.
#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/src/app/task.h"
#include "desktop/src/engine/jobs.h"

namespace tavorin_desktop::app {

// What one run reports, on the UI thread. Each callback may be empty.
struct JobEvents {
  // The child runs and its files exist.
  std::function<void(const jobs::Files&)> started;
  // A reading of the log that differs from the one before; none when the log
  // holds no reading (any more): it cannot be read, or its current line is no
  // progress, so whatever the last reading showed is no longer true.
  std::function<void(const std::optional<jobs::Progress>&)> progress;
  // The run ended by itself (or could not start): once, never after a cancel.
  std::function<void(jobs::Outcome)> finished;
};

// A run is stalled while its log has not changed for this long (by the time
// source's clock) and its child is stopped (a stop signal, a tracer) or gone:
// it will not move by itself, and cancel is what is left. A child that merely
// waits (for the network, a disk) with a quiet log is not stalled.
inline constexpr std::chrono::seconds kStallAfter{60};

class JobRunner : public QObject {
  Q_OBJECT
 public:
  // Starts a run from its spec; on the pool. Tests replace it.
  using Spawner = std::function<quorvex::Result<jobs::Started>(const jobs::JobSpec&)>;

  explicit JobRunner(std::shared_ptr<const TimeSource> time = std::make_shared<TimeSource>(),
                     QObject* parent = nullptr);
  // Applies teardown().
  ~JobRunner() override;

  // Starts a run of `spec.kind`, cancelling the run of that kind still going
  // (its files are its own, so nothing of it survives into the new one).
  // Returns the run's number, unique per runner.
  uint64_t start(jobs::JobSpec spec, JobEvents events = {});
  // Ends the kind's run: kills and reaps its child, deletes its files; its
  // callbacks are not called again. Nothing when the kind has no run.
  void cancel(jobs::Kind kind);
  // Ends every run by its kind's rule: killed with its files deleted, or left
  // running on its own. Callbacks are not called again.
  void teardown();

  // The kind's current run: whether there is one, its number, the latest
  // progress reading, its files and its child's pid. Files and pid show
  // together, once the spawn's answer has reached the UI thread (when
  // `started` is called).
  bool running(jobs::Kind kind) const;
  std::optional<uint64_t> run_id(jobs::Kind kind) const;
  std::optional<jobs::Progress> progress(jobs::Kind kind) const;
  std::optional<jobs::Files> files(jobs::Kind kind) const;
  std::optional<pid_t> pid(jobs::Kind kind) const;
  // Whether the kind's run is stalled now (kStallAfter).
  bool stalled(jobs::Kind kind) const;

  // Told, on the UI thread, each time a run becomes stalled or moves again
  // (not when a stalled run is cancelled or ends).
  void set_stall_listener(std::function<void(jobs::Kind, bool)> listener);

  // For runs started from now on.
  void set_time(std::shared_ptr<const TimeSource> time);
  void set_spawner(Spawner spawner);

 private:
  struct Run;
  static QCoro::Task<> drive(QPointer<JobRunner> self, std::shared_ptr<Run> run,
                             std::shared_ptr<const TimeSource> time, Spawner spawner);
  bool current(const std::shared_ptr<Run>& run) const;
  void end(const std::shared_ptr<Run>& run, jobs::Outcome outcome);

  std::shared_ptr<const TimeSource> time_;
  Spawner spawner_;
  std::function<void(jobs::Kind, bool)> stall_listener_;
  std::array<std::shared_ptr<Run>, jobs::kKinds> runs_;
  uint64_t next_id_ = 0;
};

}  // namespace tavorin_desktop::app
