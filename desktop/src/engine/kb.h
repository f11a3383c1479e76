#pragma once
// Knowledge bases: listing, index estimates, search and removal.
//
// One engine command each, read leniently member by member (engine/json.h): a
// missing or mistyped member takes the field's default; only a few members are
// required, and a list element without one is dropped. Errors are messages
// ready to show. Every function blocks its thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::serve {

struct KbSearchResult {
  std::vector<data::SearchHit> hits;
  std::optional<timings::Timings> timings;
  bool operator==(const KbSearchResult&) const = default;
};

// `kb list --json`: "serve.err.unreachable_plain" without output,
// "serve.err.bad_response" for anything but a `kbs` array.
quorvex::Result<std::vector<data::KbEntry>> kb_list();
// `--json kb index <id> --estimate`: the first of `estimates`; the same two
// failure texts.
quorvex::Result<data::KbEstimate> kb_estimate(int64_t kb_id);
// `--json kb search -k <k> [--kb <id>] -- <query>`: the query stands after
// `--`, so a query that looks like an option is searched for. The command
// cannot start: "serve.err.unreachable_plain"; a failure exit: its standard
// error, trimmed, without a leading "Error:" ("serve.err.bad_response" when
// empty); a reply that is not JSON with a `hits` array: "serve.err.bad_response".
// Cancelling `cancel` kills the command at once: "serve.err.stopped".
quorvex::Result<KbSearchResult> kb_search(const std::string& query, uint64_t k, std::optional<int64_t> kb_id,
                                          const quorvex_common::CancelToken& cancel =
                                              quorvex_common::CancelToken::none());
// The arguments kb_search() runs.
std::vector<std::string> kb_search_args(const std::string& query, uint64_t k, std::optional<int64_t> kb_id);
// `kb rm <id>`.
std::optional<std::string> kb_rm(int64_t kb_id);

namespace parse {
quorvex::Result<std::vector<data::KbEntry>> kb_entries(std::string_view json);
quorvex::Result<data::KbEstimate> kb_estimate(std::string_view json);
quorvex::Result<KbSearchResult> kb_hits(std::string_view json);
// What a failed search's standard error says.
std::string kb_search_error(std::string_view stderr_text);
}  // namespace parse

}  // namespace tavorin_desktop::serve
