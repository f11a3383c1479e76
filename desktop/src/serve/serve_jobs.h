#pragma once
// Long engine jobs: their specs, starters and log readers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/serve/process.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ long jobs
//
// A long job is the engine command started as a child process with
// QUORVEX_PARENT_PID set to our pid, standard input and output on the null
// device and standard error written to a log file. Job files live in the private
// folder of jobfiles::dir() (not the shared temporary folder); each is created
// empty, or emptied, just before its job starts. The caller owns the child and
// the files: it polls, kills and reaps the child and removes the files. Starters
// and readers block (file and process work): call them from background threads.

// A started job: the running child and its log.
struct Job {
  process::Child child;
  std::filesystem::path log;
};

// What a starter runs: the engine arguments and the log's file name.
struct JobSpec {
  std::vector<std::string> args;
  std::string log_name;
  bool operator==(const JobSpec&) const = default;
};

// The specs of the six jobs. Ids and names that go into a file name are reduced
// to ASCII letters, digits, '-', '.' and '_' first (jobfiles::safe_name).
// download <id> [--to <dest>] [-y]                  quorvex-download-<id>.log
JobSpec download_job(const std::string& model_id, bool confirm, const std::optional<std::string>& dest);
// config set models-dir <dir> --migrate -y          quorvex-migrate.log
JobSpec migrate_job(const std::string& models_dir);
// kb index <id> -y                                  quorvex-kb-index-<id>.log
JobSpec kb_index_job(int64_t kb_id);
// import add <path> [--move] -y                     quorvex-import-<our pid>-<seq>.log
JobSpec import_add_job(const std::string& path, bool move, uint64_t seq);
// backends download <name> -y                       quorvex-backend-<name>.log
JobSpec backends_download_job(const std::string& name);
// finetune download <job>                           quorvex-ft-download-<job>.log
JobSpec finetune_download_job(const std::string& job_id);

// Creates (or empties) the log, then starts the engine with the job's
// arguments. Errors are the operating system's: the log could not be created
// (no child is started) or the engine could not be started (the empty log is
// left in place).
quorvex::Result<Job> start_job(const JobSpec& spec);

quorvex::Result<Job> download_spawn(const std::string& model_id, bool confirm,
                                    const std::optional<std::string>& dest);
quorvex::Result<Job> migrate_spawn(const std::string& models_dir);
quorvex::Result<Job> kb_index_spawn(int64_t kb_id);
quorvex::Result<Job> import_add_spawn(const std::string& path, bool move, uint64_t seq);
quorvex::Result<Job> backends_download_spawn(const std::string& name);
quorvex::Result<Job> finetune_download_spawn(const std::string& job_id);

// Starts a job into a shared slot. A child still held there is killed and
// reaped first: jobs of one kind share a log name, and an old child left
// running would keep writing into the log the new job has just emptied (and
// would never be reaped). `start` is a starter call such as
// `[&] { return download_spawn(id, true, {}); }`; on success its child moves
// into the slot and the returned job's `child` is left empty.
template <class Start>
auto spawn_into(process::ChildSlot& slot, Start&& start) -> decltype(start()) {
  (void)slot.kill_and_reap();
  auto job = start();
  if (job) (void)slot.put(std::move(job->child));
  return job;
}

// Progress of a download, GPU-backend download or import: the percentage
// (ASCII digits) and the speed in MB/s as the engine wrote it.
struct DownloadProgress {
  std::string pct;
  std::string speed;
  bool operator==(const DownloadProgress&) const = default;
};

// Progress of a models-folder migration: the percentage (digits, possibly with
// a decimal fraction such as "37.5") and a detail text (possibly empty).
struct MigrateProgress {
  std::string pct;
  std::string detail;
  bool operator==(const MigrateProgress&) const = default;
};

// Log readers. Logs are cut into segments at every "\r" and every "\n"; the
// current line is the last segment that is not blank, trimmed. The parsers take
// the log's text (read once per poll by the caller); the readers read the file
// themselves. None of them reports an error: a missing or unreadable file, text
// that is not UTF-8 or no matching line all give nothing.

// The current line when it starts with "⬇ " and holds "%" and "MB/s": the
// digits right before the first "%" and the last word before " MB/s".
std::optional<DownloadProgress> parse_download_progress(std::string_view log);
// The first line starting "⬇ 落位：" that names a folder: the rest of the line,
// cut before its last "（/" (a line with "（" but no "（/" is skipped), trimmed.
std::optional<std::string> parse_download_destination(std::string_view log);
// The current line when it holds "%" and "模型": the number before the first
// "%" and the trimmed text after the first "·".
std::optional<MigrateProgress> read_migrate_progress(const std::filesystem::path& log);
std::optional<MigrateProgress> parse_migrate_progress(std::string_view log);
// The digits before the first "%" of the latest segment holding a "%", 0–255.
std::optional<uint8_t> read_ft_download_pct(const std::filesystem::path& log);
std::optional<uint8_t> parse_ft_download_pct(std::string_view log);
// The failure text of a finished job: the panic message when the log holds a
// panic report; otherwise the last line that is not blank or runtime advice,
// with a leading "Error:" dropped; nothing when that leaves nothing.
std::optional<std::string> read_index_error(const std::filesystem::path& log);

}  // namespace tavorin_desktop::serve
