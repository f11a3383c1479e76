/*
 * Turns knowledge-base records and search hits into the short texts and choices shown to the user.
 * Lookups by id go through find(), on which is_ready, index_at_once and hit_kb_name build;
 * scope_after_list in turn relies on is_ready. display_name shortens both a hit's file and a
 * knowledge base's folder. Nothing is stored between calls, so a caller passes the current list
 * each time.
 */
#include "desktop/src/rules/kb_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/src/utf8.h"

namespace tavorin_desktop::kb_text {

namespace utf8 = quorvex_common::utf8;

namespace {

// A number with exactly one decimal, whatever the locale says.
std::string one_decimal(double v) {
  // Room enough for duration_text: the largest int64_t in days is about 1.1e14, so 15 digits, the
  // point and one decimal. A number too long for the buffer would come out as "0.0".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "0.0";
  return std::string(buf, end);
}


}  // namespace

std::string display_name(std::string_view path) {
  // The last component that names something: "." parts and repeated or
  // trailing separators do not count; ".." has no name of its own.
  std::string_view last;
  size_t at = 0;
  // With <=, a trailing separator gives one last empty part, which is skipped; `at` then passes
  // the size and ends the loop. "/a/./" splits into "", "a", "." and "", and keeps "a".
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  if (last.empty() || last == "..") return std::string(path);
  return std::string(last);
}

std::string duration_text(int64_t s, bool english) {
  const int64_t t = s < 0 ? 0 : s;
  if (s < 5400) {
    // Minutes are cut, not rounded: 5399 s gives 89.
    int64_t minutes = t / 60;
    if (minutes < 1) minutes = 1;
    return std::to_string(minutes) + (english ? " min" : " 分钟");
  }
  // Hours are rounded, so 172799 s still reads "48.0 h"; one second more reads "2.0 d".
  if (s < 172800) return one_decimal(static_cast<double>(t) / 3600.0) + (english ? " h" : " 小时");
  return one_decimal(static_cast<double>(t) / 86400.0) + (english ? " d" : " 天");
}

bool is_ready(const std::vector<data::KbEntry>& kbs, int64_t id) {
  const data::KbEntry* kb = find(kbs, id);
  return kb && kb->status == "ready";
}

Scope scope_after_list(const std::vector<data::KbEntry>& kbs, Scope current) {
  if (current.set) {
    // `set` stays true here, so a later list leaves the scope at all bases instead of moving it to
    // the first ready one.
    if (current.kb && !is_ready(kbs, *current.kb)) current.kb.reset();
    return current;
  }
  for (const auto& kb : kbs)
    if (kb.status == "ready") return Scope{kb.id, true};
  // `set` is still false, so the next list may pick a base.
  return current;
}

size_t ready_count(const std::vector<data::KbEntry>& kbs) {
  size_t n = 0;
  for (const auto& kb : kbs) n += kb.status == "ready";
  return n;
}

// The first entry wins if an id repeats. The pointer leads into `kbs` and is valid only while that
// vector is unchanged.
const data::KbEntry* find(const std::vector<data::KbEntry>& kbs, int64_t id) {
  for (const auto& kb : kbs)
    if (kb.id == id) return &kb;
  return nullptr;
}

bool index_at_once(const std::vector<data::KbEntry>& kbs, int64_t id, const data::KbEstimate& est) {
  const data::KbEntry* kb = find(kbs, id);
  return kb && kb->status == "ready" && !est.warn;
}

StatusPill status_pill(std::string_view status) {
  if (status == "ready") return {"kb.status.ready", Tone::Accent};
  if (status == "indexing") return {"kb.status.indexing", Tone::Accent};
  if (status == "failed") return {"kb.status.failed", Tone::Warning};
  return {"kb.status.pending", Tone::Neutral};
}

std::string_view index_button_key(std::string_view status) {
  return status == "ready" ? "kb.btn.reindex" : "kb.btn.index";
}

bool searchable(std::string_view query) { return !utf8::is_blank(query); }

bool short_query(std::string_view query) {
  const std::string_view t = utf8::trim(query);
  return !t.empty() && utf8::char_count(t) < 3;
}


std::optional<std::string> search_summary(const std::vector<data::SearchHit>& hits) {
  if (hits.empty()) return std::nullopt;
  std::string out = "命中 " + std::to_string(hits.size()) + " 个片段：";
  for (size_t i = 0; i < hits.size() && i < 3; ++i) {
    if (i > 0) out += "、";
    out += display_name(hits[i].file);
  }
  return out;
}

std::string snippet_line(std::string_view snippet) {
  const std::string_view t = utf8::trim(snippet);
  std::string out;
  out.reserve(t.size());
  size_t chars = 0;
  bool gap = false;
  for (size_t i = 0; i < t.size();) {
    char32_t cp = 0;
    size_t len = 1;
    const bool ok = utf8::decode(t, i, cp, len);
    if (ok && utf8::is_white_space(cp)) {
      gap = true;
      i += len;
      continue;
    }
    // A pending gap is written only when a character follows, and its space counts toward the
    // limit. With 140 characters already out, the cut comes before the space.
    if (gap) {
      if (chars == kSnippetChars) return out + "…";
      out += ' ';
      ++chars;
      gap = false;
    }
    if (chars == kSnippetChars) return out + "…";
    out.append(t.substr(i, len));
    ++chars;
    i += len;
  }
  return out;
}

std::optional<std::string> hit_percent(const data::SearchHit& hit) {
  if (!hit.matchedVector) return std::nullopt;
  // 0.874 becomes 87.4 and then "87%". Infinity and NaN end at 0, whereas 1e20 is finite and ends
  // at 100.
  double p = static_cast<double>(hit.vectorScore.value_or(hit.score)) * 100.0;
  // An engine score far out of range (1e20) must not reach the integer cast.
  if (!std::isfinite(p) || p < 0) p = 0;
  if (p > 100) p = 100;
  return std::to_string(static_cast<long long>(std::nearbyint(p))) + "%";
}

std::optional<std::string> hit_kb_name(const std::vector<data::KbEntry>& kbs, int64_t kb) {
  const data::KbEntry* e = find(kbs, kb);
  if (!e) return std::nullopt;
  std::string name = display_name(e->folder);
  // Only an empty folder text gets here, since display_name returns a path without a name whole.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace tavorin_desktop::kb_text
