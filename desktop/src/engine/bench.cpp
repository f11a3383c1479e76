// The benchmark job's result file and the export of recorded runs.
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/src/profile.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/bench.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/job_args.h"
#include "desktop/src/engine/json.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavorin_desktop::serve {
namespace {

// A parent that is not an object, a missing member and a value that is not a number all give
// nothing, so one absent measurement does not fail the whole result.
std::optional<double> number_at(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text_at(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only the listed tasks have a translated label; an unknown one is shown under its own name, so no
// text key is looked up for it.
std::string task_label(const std::string& task) {
  static const char* const kKnown[] = {"asr", "ocr", "chat", "embed", "translate"};
  for (const char* k : kKnown)
    if (task == k) return std::string(i18n::tr("bench.task." + task));
  return task;
}

// Matches in any ASCII letter case and after leading blanks, so "  WARN: x" counts as a warning.
bool starts_with_warn(std::string_view line) {
  line = quorvex_common::trim_unicode(line);
  static constexpr std::string_view kWarn = "warn:";
  if (line.size() < kWarn.size()) return false;
  for (size_t i = 0; i < kWarn.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWarn[i]) return false;
  }
  return true;
}

// A failed export's standard error without the engine's "warn:" lines; all of
// it when only warnings were said.
std::string export_failure_text(const std::string& err_bytes) {
  std::string err = utf8_lossy(err_bytes);
  std::string kept;
  bool first = true;
  size_t start = 0;
  for (;;) {
    size_t nl = err.find('\n', start);
    std::string_view line(err.data() + start, (nl == std::string::npos ? err.size() : nl) - start);
    // Removes the carriage return of a CRLF ending, so the kept lines are joined with plain line
    // breaks.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!starts_with_warn(line)) {
      // A flag rather than a test for empty `kept`: a blank first line is kept too and still needs
      // its line break before the next one.
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string_view t = quorvex_common::trim_unicode(kept);
  // Only warnings were printed, so they are the best reason there is. `t` points into `kept` or
  // `err` and is copied on return.
  if (t.empty()) t = quorvex_common::trim_unicode(err);
  if (t.empty()) return std::string(i18n::tr("bench.err.export_silent"));
  return std::string(t);
}

}  // namespace

// The file may hold one result object or an array, of which only the first element is read.
// Without a "summary" object there is no view at all; any other missing member just leaves its
// field empty or at a default.
std::optional<BenchView> bench_read(const fs::path& result) {
  auto text = jobfiles::read_utf8(result);
  if (!text) return std::nullopt;
  auto parsed = read::parse(*text);
  if (!parsed) return std::nullopt;
  json doc = std::move(*parsed);
  if (doc.is_array()) {
    if (doc.empty()) return std::nullopt;
    // Moved out, not copied: copying walks the whole element.
    json first = std::move(doc[0]);
    doc = std::move(first);
  }
  if (!doc.is_object()) return std::nullopt;
  auto summary = doc.find("summary");
  if (summary == doc.end() || !summary->is_object()) return std::nullopt;
  const json& s = *summary;

  BenchView v;
  // Milliseconds to seconds: 2500 becomes 2.5. The load time and the peak memory stand in the
  // document itself, the other measurements in its summary.
  if (auto ms = number_at(doc, "loadMs")) v.load_secs = *ms / 1000.0;
  v.ttft_ms = number_at(s, "ttftMs");
  v.decode_tok_per_s = number_at(s, "decodeTokPerS");
  v.ms_per_page = number_at(s, "msPerPage");
  v.output_tok_per_s = number_at(s, "outputTokPerS");
  v.ms_per_item = number_at(s, "msPerItem");
  v.items_per_s = number_at(s, "itemsPerS");
  v.realtime_factor = number_at(s, "realtimeFactor");
  v.ms_per_audio_min = number_at(s, "msPerAudioMin");
  // Divides by 2^30, so 3221225472 bytes give 3.0.
  if (auto bytes = number_at(doc, "peakRssBytes")) v.peak_gb = std::ldexp(*bytes, -30);
  if (auto model = doc.find("model"); model != doc.end()) v.model_id = text_at(*model, "id").value_or("");
  // A result that names no task counts as "chat"; the label is made from this value, so the
  // default has to be set first.
  v.task = text_at(doc, "task").value_or("chat");
  v.task_label = task_label(v.task);
  v.record_id = text_at(doc, "recordId");
  auto endpoint = doc.find("endpoint");
  // Only the presence of an endpoint is kept; an explicit null counts as absent.
  v.endpoint = endpoint != doc.end() && !endpoint->is_null();
  return v;
}

quorvex::Result<BenchExport> export_json(const std::string& record_id, bool write_file) {
  // The id becomes an argument of its own on the command line, so it is checked before anything is
  // started.
  if (!positional_ok(record_id)) return quorvex::Error(std::string(i18n::tr("serve.err.bad_value")));
  process::Command cmd = engine_cli_command();
  cmd.args({"--json", "bench", "export", record_id});
  if (write_file) cmd.arg("--out");
  // A one-shot command: the engine does not watch our process for it.
  cmd.env_remove(kParentPidEnv);
  auto run = run_watched(cmd);
  // The failures are told apart in order: no response, not started, a failing exit, an unreadable
  // reply, a reply without text. `out` may only be dereferenced after the second test.
  if (run.unresponsive) return quorvex::Error(std::string(i18n::tr("serve.err.unresponsive")));
  auto& out = run.output;
  if (!out) return quorvex::Error(i18n::trf("bench.err.no_cli", {{"e", out.error().cause()}}));
  if (!out->status.success()) return quorvex::Error(export_failure_text(out->err));

  auto doc = read::parse_or_reader_error(out->out);
  if (!doc) return quorvex::Error(i18n::trf("bench.err.unreadable", {{"e", doc.error().message()}}));
  auto text = text_at(*doc, "text");
  if (!text) return quorvex::Error(std::string(i18n::tr("bench.err.no_text")));
  // The path is optional here because an export without "--out" needs only the text;
  // bench_export_file insists on it.
  return BenchExport{std::move(*text), text_at(*doc, "path")};
}

// Returns only the path, yet a reply without "text" fails here as well, since export_json requires
// it.
quorvex::Result<std::string> bench_export_file(const std::string& record_id) {
  auto r = export_json(record_id, true);
  if (!r) return std::move(r).error();
  if (!r->path) return quorvex::Error(std::string(i18n::tr("bench.err.no_path")));
  return std::move(*r->path);
}

}  // namespace tavorin_desktop::serve
