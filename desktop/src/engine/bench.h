#pragma once
// The benchmark job's result file and its export.
#include <filesystem>
#include <optional>
#include <string>

#include "common/src/error.h"
#include "desktop/src/rules/bench_record.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ benchmark

// One benchmark result: BenchView (rules/bench_record.h).

// The result file of a finished run: a JSON object, or an array whose first
// element is one, with a `summary` object. Nothing otherwise. The task label is
// looked up in the UI language current at the call.
std::optional<BenchView> bench_read(const std::filesystem::path& result);

// What `--json bench export <record id> [--out]` reported.
struct BenchExport {
  std::string text;
  std::optional<std::string> path;  // the file the engine wrote, when asked for one
  bool operator==(const BenchExport&) const = default;
};

// Exports a recorded run as text, and as a file when `write_file` is set. The
// error is a message ready to show (fixed Chinese texts, or the engine's
// standard error without its "warn:" lines).
quorvex::Result<BenchExport> export_json(const std::string& record_id, bool write_file);
// export_json with a file; the path of that file, or a message to show.
quorvex::Result<std::string> bench_export_file(const std::string& record_id);

}  // namespace tavorin_desktop::serve
