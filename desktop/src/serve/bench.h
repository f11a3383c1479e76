#pragma once
// The benchmark job, its result file and its export.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/src/error.h"
#include "desktop/src/bench_view.h"
#include "desktop/src/serve/process.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ benchmark

// A started benchmark: `--json bench <model id>` with its standard output in
// `result` and its standard error in `log`, both job files named
// quorvex-bench-<our pid>-<run>.json / .log.
struct BenchJob {
  process::Child child;
  std::filesystem::path result;
  std::filesystem::path log;
};

// The benchmark job of jobs.h (jobs::bench_named) started under the run's
// names. Errors are the operating system's (a job file could not be created,
// or the engine could not be started); nothing is left behind then.
quorvex::Result<BenchJob> bench_spawn(const std::string& model_id, uint64_t run);

// One benchmark result: BenchView (bench_view.h).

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
