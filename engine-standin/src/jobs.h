#pragma once
// What the stand-in's long jobs share: forms of a job command owned by other
// files, the watch on the desktop process, and the job scenarios.
//
// A long job writes its progress to standard error (the desktop sends that to a
// log file and reads it back), takes a while (every step sleeps, time-scaled),
// and ends by itself once the process named by QUORVEX_PARENT_PID is gone.
//
// Job scenarios, next to the generic ones of scenario.h; <key> is the command
// key ("download", "kb.index", "config.set.models-dir", "import.add",
// "backends.download", "finetune.download", "bench"):
//   <key>.fail-at=<pct>[:<msg>]   "Error: <msg>" and exit 1 once progress reaches pct
//   <key>.panic-at=<pct>[:<msg>]  a panic report and exit 101 at pct
//   <key>.hang[=<pct>]            stop at pct (default 0) until killed or orphaned
//   <key>.gate=<step>             at the named step, write "[gate] <step>" to
//                                 standard error and wait until the file
//                                 standin-gate-<step>.release appears in the
//                                 profile folder, the scenario no longer names
//                                 the step, or the job is killed/orphaned.
//                                 Steps: a percentage the job has just written
//                                 (download, finetune.download: "40"), "start"
//                                 (kb.index, config.set.models-dir) and the
//                                 migration's "target", "partial", "delete"
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine-standin/src/standin.h"

namespace standin::jobs {

// Some job commands have other forms that other files own and that the
// dispatcher cannot tell apart by their leading words (`download <id>` is the
// job, `download <id> --check` a query). The job's handler hands an invocation
// that carries a registered flag on to that form's handler:
//   standin::jobs::FormRegistrar check("download", "--check", handle_check);
// Registered flags: see other_form's callers in cmd_jobs.cpp and cmd_bench.cpp.
struct FormRegistrar {
  FormRegistrar(std::string key, std::string flag, Handler handler);
};

// Runs the form registered for a flag that `inv` carries, when there is one.
// Returns false when no such form applies (the job runs).
bool run_other_form(const Invocation& inv, int& exit_code);

// Starts a watch that ends this process with "Error: …" on standard error and
// exit status 1 once the process named by QUORVEX_PARENT_PID is gone (or has
// become a zombie). `on_abort` runs first (for example to mark a job failed).
// Without the variable nothing is watched.
void watch_parent(std::function<void()> on_abort = {});

// The steps of one job under the job scenarios of its command key.
class Steps {
 public:
  explicit Steps(std::string key);
  // Reports that the job reached `pct` (0–100): applies fail-at, panic-at and
  // hang (which never return). `on_fail` runs before a failure exit.
  void reach(double pct, const std::function<void()>& on_fail = {});
  // Holds the job at `step` while the gate scenario names it (see above).
  void gate(const std::string& step) const;
  // Sleeps one step of `ms` milliseconds, time-scaled.
  static void pause(int ms);

 private:
  std::string key_;
};

// A process that no longer exists or has only its exit status left.
bool process_gone(pid_t pid);

// Removes the hidden part files ".<name>.<pid>.part" under
// <models dir>/imported/*/ whose writing process is gone (an import killed
// with the engine); a part still being written stays.
void remove_stale_import_parts(const std::filesystem::path& models_dir);

// Prints a panic report in the runtime's layout and exits with status 101.
[[noreturn]] void panic_exit(const std::string& message);

}  // namespace standin::jobs
