#pragma once
// Long engine jobs: their engine arguments and log readers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ long jobs
//
// What the engine runs for each long job, and how its log reads. The runs
// themselves (files, child, polling, teardown) are jobs.h and the job runner.

// The engine arguments of a job.
struct JobSpec {
  std::vector<std::string> args;
  bool operator==(const JobSpec&) const = default;
};

// The arguments of the six jobs the engine runs from a plain id or path.
// download <id> [--to <dest>] [-y]
JobSpec download_job(const std::string& model_id, bool confirm, const std::optional<std::string>& dest);
// config set models-dir <dir> --migrate -y
JobSpec migrate_job(const std::string& models_dir);
// kb index <id> -y
JobSpec kb_index_job(int64_t kb_id);
// import add <path> [--move] -y
JobSpec import_add_job(const std::string& path, bool move);
// backends download <name> -y
JobSpec backends_download_job(const std::string& name);
// finetune download <job>
JobSpec finetune_download_job(const std::string& job_id);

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
// the log's text (read once per poll by the caller); read_index_error reads the
// file itself. None of them reports an error: a missing or unreadable file, text
// that is not UTF-8 or no matching line all give nothing.

// The current line when it starts with "⬇ " and holds "%" and "MB/s": the
// digits right before the first "%" and the last word before " MB/s".
std::optional<DownloadProgress> parse_download_progress(std::string_view log);
// The first line starting "⬇ 落位：" that names a folder: the rest of the line,
// cut before its last "（/" (a line with "（" but no "（/" is skipped), trimmed.
std::optional<std::string> parse_download_destination(std::string_view log);
// The current line when it holds "%" and "模型": the number before the first
// "%" and the trimmed text after the first "·".
std::optional<MigrateProgress> parse_migrate_progress(std::string_view log);
// The digits before the first "%" of the latest segment holding a "%", 0–255.
std::optional<uint8_t> parse_ft_download_pct(std::string_view log);
// The failure text of a finished job: the panic message when the log holds a
// panic report; otherwise the last line that is not blank or runtime advice,
// with a leading "Error:" dropped; nothing when that leaves nothing.
std::optional<std::string> read_index_error(const std::filesystem::path& log);

}  // namespace tavorin_desktop::serve
