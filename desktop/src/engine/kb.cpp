// Knowledge bases: list, index estimate, search, removal.
#include <limits>

#include "common/src/profile.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/kb.h"

#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/json.h"

namespace tavorin_desktop::serve {

using nlohmann::json;

namespace {

quorvex::Error kb_message(std::string_view key) { return quorvex::Error(std::string(i18n::tr(key))); }

// A JSON integer without fraction or exponent that fits a signed 64-bit
// number, negative ones included.
std::optional<int64_t> integer(const json* p) {
  if (!p) return std::nullopt;
  // The unsigned test has to come first, because nlohmann reports unsigned values as integers too.
  // Without the range check, 9223372036854775808 would turn into a negative number; here it reads
  // as absent, as does 20.0.
  if (p->is_number_unsigned()) {
    uint64_t v = p->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (p->is_number_integer()) return p->get<int64_t>();
  return std::nullopt;
}

}  // namespace

namespace parse {

quorvex::Result<std::vector<data::KbEntry>> kb_entries(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return kb_message("serve.err.bad_response");
  const json* kbs = read::member(*j, "kbs");
  // A missing or mistyped list is an error, while an empty array is a valid reply with no
  // knowledge bases.
  if (!kbs || !kbs->is_array()) return kb_message("serve.err.bad_response");
  std::vector<data::KbEntry> out;
  for (const json& e : *kbs) {
    auto id = integer(read::member(e, "id"));
    // An entry without a usable id is skipped instead of failing the whole list; its other members
    // fall back to empty text or 0.
    if (!id) continue;
    data::KbEntry kb;
    kb.id = *id;
    kb.folder = read::text_or(e, "folder");
    kb.status = read::text_or(e, "status");
    kb.chunks = integer(read::member(e, "chunks")).value_or(0);
    kb.embedModel = read::text_or(e, "embedModel");
    out.push_back(std::move(kb));
  }
  return out;
}

quorvex::Result<data::KbEstimate> kb_estimate(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return kb_message("serve.err.bad_response");
  const json* est = read::member(*j, "estimates");
  // The emptiness test protects the [0] below, which needs an existing element. Further estimates
  // in the array are ignored.
  if (!est || !est->is_array() || est->empty()) return kb_message("serve.err.bad_response");
  const json& first = (*est)[0];
  data::KbEstimate e;
  e.est_chunks = integer(read::member(first, "est_chunks")).value_or(0);
  e.est_seconds = integer(read::member(first, "est_seconds")).value_or(0);
  e.warn = read::flag(first, "warn");
  return e;
}

quorvex::Result<KbSearchResult> kb_hits(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return kb_message("serve.err.bad_response");
  KbSearchResult r;
  r.timings = timings::Timings::parse(*j);
  const json* hits = read::member(*j, "hits");
  if (!hits || !hits->is_array()) return kb_message("serve.err.bad_response");
  for (const json& e : *hits) {
    auto file = read::text(read::member(e, "file"));
    // The file is the one member a hit cannot do without; hits lacking it are dropped and the rest
    // are kept.
    if (!file) continue;
    data::SearchHit h;
    h.kb = integer(read::member(e, "kb")).value_or(0);
    h.file = *file;
    h.snippet = read::text_or(e, "snippet");
    h.score = static_cast<float>(read::number(read::member(e, "score")).value_or(0));
    // Assigned only when the reply has a number, so a missing vector score is not overwritten with
    // 0.
    if (auto v = read::number(read::member(e, "vectorScore"))) h.vectorScore = static_cast<float>(*v);
    // The defaults differ on purpose of meaning: a reply with neither flag reads as a vector match
    // and not as a keyword match.
    h.matchedVector = read::flag(e, "matchedVector", true);
    h.matchedKeyword = read::flag(e, "matchedKeyword");
    r.hits.push_back(std::move(h));
  }
  return r;
}

std::string kb_search_error(std::string_view stderr_text) {
  std::string t(quorvex_common::trim_unicode(utf8_lossy(stderr_text)));
  // Drops one leading "Error:", six characters, and trims again, so " Error: no such base\n"
  // becomes "no such base". If nothing remains, the generic text below is used, so the message is
  // not left blank.
  if (t.rfind("Error:", 0) == 0) t = std::string(quorvex_common::trim_unicode(std::string_view(t).substr(6)));
  if (t.empty()) return std::string(i18n::tr("serve.err.bad_response"));
  return t;
}

}  // namespace parse

quorvex::Result<std::vector<data::KbEntry>> kb_list() {
  auto out = engine_cmd_capture({"kb", "list", "--json"});
  // A failed engine call and an unreadable reply get different messages; the second comes from the
  // parser.
  if (!out) return kb_message("serve.err.unreachable_plain");
  return parse::kb_entries(*out);
}

quorvex::Result<data::KbEstimate> kb_estimate(int64_t kb_id) {
  auto out = engine_cmd_capture({"--json", "kb", "index", std::to_string(kb_id), "--estimate"});
  if (!out) return kb_message("serve.err.unreachable_plain");
  return parse::kb_estimate(*out);
}

// With k = 5, base 3 and the query "-x" this gives: --json kb search -k 5 --kb 3 -- -x. Without a
// base the --kb pair is left out.
std::vector<std::string> kb_search_args(const std::string& query, uint64_t k, std::optional<int64_t> kb_id) {
  std::vector<std::string> args = {"--json", "kb", "search", "-k", std::to_string(k)};
  if (kb_id) {
    args.push_back("--kb");
    args.push_back(std::to_string(*kb_id));
  }
  // The query is the user's text: after "--" it is never taken for an option.
  args.push_back("--");
  // Must stay last: an option added after this point would be read as part of the positional text.
  args.push_back(query);
  return args;
}

quorvex::Result<KbSearchResult> kb_search(const std::string& query, uint64_t k, std::optional<int64_t> kb_id,
                                          const quorvex_common::CancelToken& cancel) {
  process::Command cmd = engine_cli_command();
  cmd.args(kb_search_args(query, k, kb_id))
      .env_remove(kParentPidEnv)
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::pipe())
      .set_stderr(process::Stdio::pipe());
  auto watched = run_watched(cmd, cancel);
  // The checks run from the outside in: a hung engine, then no output at all, then a failing exit
  // status, and only then the reply. The output must be known to exist before its status is read.
  if (watched.unresponsive) return kb_message("serve.err.unresponsive");
  auto& run = watched.output;
  // The token tells a search that was stopped from an engine that could not be run.
  if (!run) return kb_message(cancel.cancelled() ? "serve.err.stopped" : "serve.err.unreachable_plain");
  if (!run->status.success()) return quorvex::Error(parse::kb_search_error(run->err));
  return parse::kb_hits(run->out);
}

// The result is inverted compared with the calls above: an empty optional means the removal
// succeeded, a text is the error to show.
std::optional<std::string> kb_rm(int64_t kb_id) {
  auto out = engine_run({"kb", "rm", std::to_string(kb_id)});
  if (!out) return out.error().message();
  return std::nullopt;
}

}  // namespace tavorin_desktop::serve
