#pragma once
// What the knowledge-search page and its controller derive from the engine's
// knowledge-base records: display names, the index estimate's duration, the
// scope rule, the hit card's snippet and percentage, the status pill, the
// history summary of a search, and which hit files may be shown at all.
// Plain functions over plain records; which hit files may be shown, which
// reads the disk, is system/kb_files.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/rules/records.h"

namespace tavorin_desktop::kb_text {

// Hits a search asks the engine for.
inline constexpr uint64_t kSearchHits = 8;
// Characters of a hit's snippet shown before it is cut with "…".
inline constexpr size_t kSnippetChars = 140;

// The last component of a path ("/notes/a.md" → "a.md", "/notes/" → "notes");
// the whole text when it has none ("/", "", "..").
std::string display_name(std::string_view path);

// The estimate's duration: whole minutes (at least 1) below 5400 s, hours
// with one decimal below 172800 s, days with one decimal from there on. A
// negative estimate counts as 0 s. Units "min", "h", "d" in English, "分钟",
// "小时", "天" otherwise.
std::string duration_text(int64_t est_seconds, bool english);

// The scope of searches: a knowledge base id, or none for all of them, and
// whether it has been chosen (by a list or by the user).
struct Scope {
  std::optional<int64_t> kb;
  bool set = false;
  bool operator==(const Scope&) const = default;
};

// The scope after a successful list: a chosen scope naming a knowledge base
// that is no longer listed as ready falls back to all; an unchosen one takes
// the first ready knowledge base (when there is one) and counts as chosen from
// then on. A base still waiting for its index is never searched on its own.
Scope scope_after_list(const std::vector<data::KbEntry>& kbs, Scope current);
// Whether `id` is listed with status "ready".
bool is_ready(const std::vector<data::KbEntry>& kbs, int64_t id);

// Entries whose status is exactly "ready".
size_t ready_count(const std::vector<data::KbEntry>& kbs);
const data::KbEntry* find(const std::vector<data::KbEntry>& kbs, int64_t id);

// An estimate starts the index at once only for a listed, ready knowledge
// base whose estimate carries no warning; anything else asks first.
bool index_at_once(const std::vector<data::KbEntry>& kbs, int64_t id, const data::KbEstimate& est);

// The status pill of a row.
enum class Tone { Accent, Warning, Neutral };
struct StatusPill {
  std::string_view key;  // text key
  Tone tone = Tone::Neutral;
  bool operator==(const StatusPill&) const = default;
};
StatusPill status_pill(std::string_view status);
// "kb.btn.reindex" for a ready knowledge base, "kb.btn.index" otherwise.
std::string_view index_button_key(std::string_view status);

// A query worth sending: not blank once trimmed.
bool searchable(std::string_view query);
// A query that is not blank but shorter than 3 characters once trimmed.
bool short_query(std::string_view query);
// The history summary of a search with hits: "命中 <n> 个片段：" and the names
// of the first three hits joined with "、"; none without hits.
std::optional<std::string> search_summary(const std::vector<data::SearchHit>& hits);

// A hit's snippet on one line: trimmed, every inner run of white space made
// one space, cut after 140 characters with "…".
std::string snippet_line(std::string_view snippet);
// The hit's match percentage ("87%"), from its vector score when the engine
// gave one, else its score; negative or non-finite scores count as 0. None
// when the hit was not a vector match.
std::optional<std::string> hit_percent(const data::SearchHit& hit);
// The display name of the hit's knowledge base; none when no listed entry
// has that id or the name is empty.
std::optional<std::string> hit_kb_name(const std::vector<data::KbEntry>& kbs, int64_t kb);

}  // namespace tavorin_desktop::kb_text
