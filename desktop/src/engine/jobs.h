#pragma once
// Long engine jobs, described once: what a job of each kind runs, how often it
// is looked at, how its log reads as progress, what its end means, and what
// happens to it when the desktop goes away; plus the mechanics every kind
// shares. The Qt half that drives runs on the UI thread is job_runner.h.
//
// One run, end to end:
//   background   spawn(spec)          creates the run's files, starts the engine
//   background   slot.adopt(started)  keeps the child, or ends it when the run
//                                     was cancelled while it was being started
//   every period slot.poll() + read_log_tail() + spec.progress
//   at the end   spec.finish(status, files), then remove_files(files)
//   any time     slot.cancel()        kill, reap, delete the files
//
// File names are unique per run (kind, our pid, a counter and the clock), so a
// run never writes into the log of another one, of this process or an earlier
// one, and a late reader never takes another run's lines for its own. Files live
// in the private job folder (jobfiles.h) and are removed by whoever ends the run.
//
// Nothing here touches Qt; everything that reads files or waits for a process
// blocks, so the runner calls it from the background pool.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/rules/bench_record.h"
#include "desktop/src/system/process.h"

namespace tavorin_desktop::jobs {

// The kinds of long job, in the controller's order.
enum class Kind : uint8_t {
  Migration,
  KbIndex,
  Import,
  FtDownload,
  ModelDownload,
  Bench,
  GpuBackend,
};
inline constexpr size_t kKinds = 7;

// The kind's word in file names: "migrate", "kb-index", "import",
// "ft-download", "download", "bench", "backend".
std::string_view kind_word(Kind k);

// What the end of the desktop does to a run still going.
enum class Teardown : uint8_t {
  KillAndDelete,  // the run dies with the desktop: kill, reap, delete its files
  LeaveRunning,   // the run finishes on its own (its files stay for it)
};

// One reading of a run's log. Texts are as the engine wrote them.
struct Progress {
  std::string pct;     // ASCII digits, possibly with a decimal fraction ("37.5")
  std::string speed;   // MB/s of downloads and imports; empty otherwise
  std::string detail;  // what a migration is moving; empty otherwise
  // Model downloads only: the log's current line shows the verifying phase,
  // and where the model goes when the log named it before its first progress
  // line (a later naming is never taken).
  bool verifying = false;
  std::optional<std::string> dest;
  // Imports only: the log's current line shows the copying phase.
  bool copying = false;
  bool operator==(const Progress&) const = default;
};

// What a successful run leaves: nothing, a text (the folder a model download
// landed in), or a benchmark result.
using Value = std::variant<std::monostate, std::string, serve::BenchView>;
// A value, or the message to show (in the UI language current at the end).
using Outcome = quorvex::Result<Value>;

// The files of one run, as full paths.
struct Files {
  std::filesystem::path log;                   // the engine's standard error
  std::optional<std::filesystem::path> result; // its standard output, for kinds that answer there
  bool operator==(const Files&) const = default;
};

// Reads one log text (the tail of the log, see read_log_tail); nothing when it
// holds no progress line (yet).
using ProgressParser = std::function<std::optional<Progress>(std::string_view log_text)>;
// Turns the exit status and the files of an ended run into its outcome. Runs on
// a background thread before the files are removed.
using FinishReader = std::function<Outcome(const process::ExitStatus&, const Files&)>;

struct JobSpec {
  Kind kind = Kind::Bench;
  std::vector<std::string> args;          // the engine's arguments
  std::string log_name;                   // file names in jobfiles::dir()
  std::optional<std::string> result_name; // standard output goes to the null device without one
  std::chrono::milliseconds period{1000}; // between two looks at the run
  ProgressParser progress;                // none: the run reports no progress
  FinishReader finish;                    // none: success is an empty value, failure the log's reason
  Teardown teardown = Teardown::KillAndDelete;
  // Set when an argument would read as an option (it starts with "-"): the
  // run fails with this text and nothing is started.
  std::optional<std::string> refused;
};

// "quorvex-<kind word>-<our pid>-<n>-<wall-clock milliseconds>": n counts the
// stems this process made, so no two of its runs share one, and the clock
// keeps a later process that gets the same pid off an earlier one's names.
std::string unique_stem(Kind k);

// ------------------------------------------------------------------ the seven kinds
//
// Each with unique file names, the kind's period, parser and teardown. Failure
// texts are the log's reason (serve::read_index_error) or the kind's own
// fallback text.

// download <id> [--to <dest>] [-y]; every 1 s; the value is the folder the
// model landed in, when the log names it.
JobSpec model_download(const std::string& model_id, bool confirm, const std::optional<std::string>& dest);
// config set models-dir <dir> --migrate -y; every 1 s; killed at teardown like
// every other kind: the engine deletes a model's source only once its copy is
// whole and checked, so an interrupted migration loses nothing and finishes
// when it is run again.
JobSpec migration(const std::string& models_dir);
// kb index <id> -y; every 2 s; no log progress (the chunk count comes from the
// knowledge-base list).
JobSpec kb_index(int64_t kb_id);
// import add <path> [--move] -y; every 0.5 s; progress is the percentage and
// speed with the copying phase (import_progress).
JobSpec import_add(const std::string& path, bool move);
// backends download <name> -y; every 1 s.
JobSpec gpu_backend(const std::string& name);
// finetune download <job>; every 1 s; progress is the percentage alone.
JobSpec ft_download(const std::string& job_id);
// --json bench <model>; every 1 s; standard output is the result file. A
// success without a readable result is the "bench.unmeasured" text.
JobSpec bench(const std::string& model_id);
// The benchmark under a given stem: `<stem>.json` and `<stem>.log`.
JobSpec bench_named(const std::string& model_id, const std::string& stem);

// ------------------------------------------------------------------ mechanics

// A run that has started: its child and its files.
struct Started {
  process::Child child;
  Files files;
};

// The model download's log reading: percent and speed of the current line,
// the verifying phase ("校验中" in the current line) and the destination named
// before the first progress line; nothing when the log holds none of these.
std::optional<Progress> model_download_progress(std::string_view log_text);
// The import's log reading: percent and speed of the current line, and the
// copying phase (the current line starts with "⬇ 复制中"); nothing when the log
// holds neither.
std::optional<Progress> import_progress(std::string_view log_text);

// Creates the job's files in jobfiles::dir() (empty, mode 0600, never through
// a link) and starts the engine with the job's arguments, QUORVEX_PARENT_PID
// set, standard input on the null device, standard output into the result file
// (or the null device), standard error into the log. On failure nothing is left
// behind (the files made are removed); the error is the operating system's.
quorvex::Result<Started> spawn(const JobSpec& spec);

// How much of the end of a log the progress parsers see.
inline constexpr size_t kLogTailBytes = 64 * 1024;

// The last `max_bytes` of a log as text: cut to whole characters at both ends
// (the engine may be writing the last one right now); nothing when the file is
// missing, not a regular file, reached through a link, or not UTF-8.
std::optional<std::string> read_log_tail(const std::filesystem::path& log, size_t max_bytes = kLogTailBytes);

// Removes the run's files; failures (already gone) are ignored.
void remove_files(const Files& files);

// The outcome of an ended run by its spec's finish reader (or the default
// one), read before the files are removed; then the files are removed.
Outcome finish(const JobSpec& spec, const process::ExitStatus& status, const Files& files);

// The child and files of one run, shared (through a shared_ptr) by the loop
// that drives the run, the spawn that fills it and whoever cancels it. Every
// member takes the one lock; a process is killed and waited for only after it
// has been taken out under that lock, so it is reaped exactly once.
class RunSlot {
 public:
  struct Poll {
    enum class Kind {
      Starting,  // no child yet: the spawn has not returned
      Running,
      Ended,     // `status` holds how it ended (it has been reaped)
      Gone,      // cancelled or released: the slot holds nothing any more
    } kind = Kind::Starting;
    process::ExitStatus status;
  };

  // The spawn's result goes in. When the run was cancelled meanwhile, the child
  // is killed and reaped and the files removed here, the moment the spawn
  // returns; when it was released, the child is left running. False then.
  bool adopt(Started started);
  // Asks the child without waiting. A failed exit query counts as an end
  // (with a status that is no success).
  Poll poll();
  // Ends the run: kills and reaps the child and removes the files, now or, for
  // a spawn still under way, when it returns. Later calls do nothing.
  void cancel();
  // Lets the run go on without us: the child (now or when it arrives) is left
  // running and its files stay. Does nothing after cancel().
  void release();

  bool cancelled() const;
  std::optional<pid_t> pid() const;
  std::optional<Files> files() const;

 private:
  enum class State { Open, Cancelled, Released };
  mutable std::mutex mu_;
  State state_ = State::Open;
  std::optional<process::Child> child_;
  std::optional<Files> files_;
};

}  // namespace tavorin_desktop::jobs
