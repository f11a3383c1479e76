/*
 * Turns catalog, tuned and imported model records into the labels, orders, groups and actions of a
 * models page. On the Discover path rows are grouped by family and tier first, and a search then
 * keeps or drops whole groups; on the Mine path installed models are spread over three tabs and
 * each tab is sorted. A card picks a reference variant, lets the model in use replace it as
 * header, and orders its rows around that header. Groups and entries hold raw pointers into the
 * caller's vectors, so those must stay alive and in place while a result is used. The two caches
 * compare fingerprints that include those vectors' addresses before they reuse a result.
 */
#include "desktop/src/rules/models_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/src/utf8.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::models_text {
namespace {

namespace utf8 = quorvex_common::utf8;

// to_chars writes no terminating zero, so the string is cut at the returned end pointer. It also
// ignores the locale: the decimal separator is a dot everywhere.
std::string one_decimal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The length test comes first because the subtraction would wrap for a text shorter than its tail.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Size 0 (unknown) sorts after every known size.
uint64_t size_key(uint64_t bytes) { return bytes == 0 ? UINT64_MAX : bytes; }

// Capability order with Unknown entries after all others.
int capability_rank(const MineEntry& e) {
  // Capability values run from 0 to 5, so 6 lands behind them all. The kind must be tested first:
  // an Unknown entry still carries the default capability, Chat, and would otherwise sort among
  // the chat models.
  return e.kind == EntryKind::Unknown ? 6 : int(data::Domain::Value(e.capability));
}

}  // namespace

// ---- sizes ------------------------------------------------------------------------

std::string human_size(uint64_t bytes) {
  // The empty text lets spec_text leave out the size together with its separator.
  if (bytes == 0) return {};
  // Integer division truncates: 999999 bytes read "999KB", while 400 bytes would give 0 and are
  // raised to "1KB".
  if (bytes < 1000000) return std::to_string(std::max<uint64_t>(bytes / 1000, 1)) + "KB";
  if (bytes < 1000000000) return std::to_string(bytes / 1000000) + "MB";
  return one_decimal(double(bytes) / 1e9) + "GB";
}

std::string median_size(double mb) {
  // NaN fails every comparison and llround has no defined result for it or for infinity, so both
  // are replaced before the range is chosen.
  if (!std::isfinite(mb) || mb < 0) mb = 0;
  // Rounds to the nearest MB where human_size truncates: 512.5 reads "513MB".
  if (mb < 1000) return std::to_string(std::llround(mb)) + "MB";
  return one_decimal(mb / 1000) + "GB";
}

// ---- pager ---------------------------------------------------------------------------

std::vector<std::optional<size_t>> pager_numbers(size_t current, size_t pages) {
  std::vector<std::optional<size_t>> out;
  if (pages == 0) return out;
  // The set sorts the pages and drops duplicates, so a single page, which is both first and last,
  // gets one button. With current 5 of 10 it ends up as 0, 4, 5, 6, 9 and the result is 0, gap, 4,
  // 5, 6, gap, 9.
  std::set<size_t> shown = {0, pages - 1};
  // Without the test for 0 the unsigned subtraction would wrap on the first page.
  if (current > 0 && current - 1 < pages) shown.insert(current - 1);
  if (current < pages) shown.insert(current);
  if (current + 1 < pages) shown.insert(current + 1);
  std::optional<size_t> before;
  for (size_t n : shown) {
    // One skipped page is enough for a gap: 0 followed by 2 gets one in place of page 1.
    if (before && n > *before + 1) out.push_back(std::nullopt);
    out.push_back(n);
    before = n;
  }
  return out;
}

PageSlice page_slice(size_t n, size_t stored_page) {
  PageSlice s;
  s.pages = (n + kPerPage - 1) / kPerPage;
  // An empty list has 0 pages; raising that to 1 before subtracting keeps the last page at 0
  // instead of wrapping. With n = 12 and a stored page of 7 there are 3 pages, the page becomes 2
  // and entries 10 to 12 (end excluded) are shown.
  s.page = std::min(stored_page, std::max<size_t>(s.pages, 1) - 1);
  s.begin = std::min(s.page * kPerPage, n);
  s.end = std::min(s.begin + kPerPage, n);
  return s;
}

// ---- the variant's action ---------------------------------------------------------------

Action primary_action(std::string_view id, const ActionInputs& in) {
  // Installed variants leave inside this block, so readiness, fit and downloads affect only
  // variants that are not installed. A model already in use therefore keeps its chip even if its
  // fit says CantRun.
  if (in.installed) {
    if (in.companion) return Action::CompanionReady;
    if (in.switching && *in.switching == id) return Action::Switching;
    // The variant in use is let through, so it keeps its in-use chip while a switch to another one
    // runs.
    if (in.switching && !in.in_use) return Action::StartDisabled;
    if (in.in_use) return Action::InUse;
    return Action::Start;
  }
  if (!in.ready) return Action::ComingSoon;
  if (in.fit == data::FitLevel::CantRun) return Action::CantRun;
  // Must come before the general download test, which would otherwise also catch the variant's own
  // download and show it as waiting.
  if (in.downloading && *in.downloading == id) return Action::Downloading;
  if (in.downloading) return Action::DownloadWait;
  return Action::Install;
}

// ---- cards -----------------------------------------------------------------------------

size_t reference_variant(const Group& g) {
  for (size_t i = 0; i < g.size(); ++i)
    if (g[i]->memoryTier != data::MemoryTier::None) return i;
  if (!g.empty()) {
    const data::CatalogModel& first = *g.front();
    static constexpr std::string_view kSmallQ8[] = {"asr", "ocr", "embed", "code_agent"};
    // Category and parameter count are read from the first variant and decide the suffix for the
    // whole group.
    const bool small_kind = std::find(std::begin(kSmallQ8), std::end(kSmallQ8), first.category) != std::end(kSmallQ8);
    const std::optional<double> b = data::parse_params_b(first.params);
    // A parameter count that is missing or cannot be parsed counts as not small. An "asr" group at
    // 1.5 looks for "-q8_0"; at exactly 3.0 it looks for "-q4_k_m".
    const std::string_view suffix = small_kind && b && *b < 3.0 ? "-q8_0" : "-q4_k_m";
    for (size_t i = 0; i < g.size(); ++i)
      if (ends_with(lower_ascii(g[i]->variant), suffix)) return i;
  }
  // An empty group also gives 0, so a caller must check that the group has entries before indexing
  // with the result.
  if (g.size() <= 1) return 0;
  size_t best = 0;
  // The strict comparison keeps the earliest of equal sizes; if every size is unknown, index 0
  // stays.
  for (size_t i = 1; i < g.size(); ++i)
    if (size_key(g[i]->size_bytes) < size_key(g[best]->size_bytes)) best = i;
  return best;
}

// `reference` is handed back unchecked, so it has to be an index into this same group, as
// reference_variant returns.
size_t header_variant(const Group& g, size_t reference, std::string_view current_model) {
  for (size_t i = 0; i < g.size(); ++i)
    if (g[i]->id == current_model) return i;
  return reference;
}

std::vector<size_t> row_order(const Group& g, size_t header) {
  std::vector<size_t> order(g.size());
  for (size_t i = 0; i < g.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // False sorts before true, so the header wins against any other row whatever its size. Sizes
    // 5, 0, 3 with header 0 give the order 0, 2, 1.
    const bool ra = a != header, rb = b != header;
    if (ra != rb) return !ra;
    return size_key(g[a]->size_bytes) < size_key(g[b]->size_bytes);
  });
  return order;
}

std::string chip_text(const data::CatalogModel& m) {
  if (!m.family.empty() && !m.variant.empty()) return m.family + ":" + m.variant;
  return m.id;
}

std::string spec_text(const data::CatalogModel& m) {
  // The quant displaces the params, and either may be absent. The memory part is added in every
  // case, so the list is never empty.
  std::vector<std::string> parts;
  if (!m.quant.empty())
    parts.push_back(i18n::trf("models.spec_quant_only", {{"quant", m.quant}}));
  else if (!m.params.empty())
    parts.push_back(m.params);
  if (std::string size = human_size(m.size_bytes); !size.empty()) parts.push_back(std::move(size));
  parts.push_back(i18n::trf("models.spec_min_ram", {{"gb", std::to_string(m.min_mac_gb)}}));
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

std::optional<TierTag> tier_tag(bool frontier_any, bool experimental_any, data::MemoryTier tier) {
  // The experimental flag changes only the tip; the kind and the label stay Frontier either way.
  if (frontier_any)
    return TierTag{TierKind::Frontier, "models.badge_frontier",
                   experimental_any ? "models.tip_frontier" : "models.tip_frontier_stable"};
  switch (tier) {
    case data::MemoryTier::Entry: return TierTag{TierKind::Entry, "models.tier.entry", "models.tip_tier"};
    case data::MemoryTier::Main: return TierTag{TierKind::Main, "models.tier.main", "models.tip_tier"};
    case data::MemoryTier::High: return TierTag{TierKind::High, "models.tier.high", "models.tip_tier"};
    case data::MemoryTier::None: break;
  }
  return std::nullopt;
}

// ---- Discover -------------------------------------------------------------------------------

std::string search_text(std::string_view typed) { return utf8::lower(utf8::trim(typed)); }

namespace {

// Whether the lower-cased `text` contains `search` (already lower-cased). A
// search runs over every row at each keystroke: ASCII texts, nearly all of
// them, are lowered into a reused buffer instead of a new string each.
bool lowered_contains(std::string& buf, std::string_view search) {
  bool ascii = true;
  for (char& c : buf) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  // The bytes before the first non-ASCII one are already lowered in the buffer; lowering them a
  // second time changes nothing.
  if (!ascii) return utf8::lower(buf).find(search) != std::string::npos;
  return std::string_view(buf).find(search) != std::string_view::npos;
}

}  // namespace

bool variant_matches(const data::CatalogModel& m, std::string_view search) {
  // One buffer per thread keeps its capacity between calls and needs no lock. lowered_contains
  // changes it in place, so it is filled anew before each test.
  thread_local std::string buf;
  buf.assign(m.quant);
  if (lowered_contains(buf, search)) return true;
  // Quant and "family:variant" are tested apart, so a search cannot match across the two, but it
  // can span the colon.
  buf.assign(m.family);
  buf += ':';
  buf += m.variant;
  return lowered_contains(buf, search);
}

namespace {

// The family is compared here as written. One with capitals is still found through its rows, whose
// lowered "family:variant" includes it. A single matching row keeps the whole group, its other
// rows included.
bool group_matches(const DiscoverGroup& g, std::string_view search) {
  if (g.family.find(search) != std::string::npos) return true;
  return std::any_of(g.rows.begin(), g.rows.end(), [&](const data::CatalogModel* m) { return variant_matches(*m, search); });
}

}  // namespace

std::vector<DiscoverGroup> discover_groups(const std::vector<data::CatalogModel>& rows, std::string_view search,
                                           bool reversed) {
  std::vector<DiscoverGroup> groups;
  // (family, tier) -> index in `groups`: a catalog of thousands of rows is
  // grouped in one pass, not one search of the groups per row.
  struct KeyHash {
    size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
      const size_t a = std::hash<std::string_view>{}(k.first);
      // The shifts make the order of the two parts count. A plain XOR would give (x, y) and (y, x)
      // the same hash, and 0 whenever both parts are equal.
      return a ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
  };
  // The keys are views into the strings of `rows` and compare by content, so no family or tier is
  // copied for a lookup.
  std::unordered_map<std::pair<std::string_view, std::string_view>, size_t, KeyHash> index;
  index.reserve(rows.size());
  for (const data::CatalogModel& m : rows) {
    if (m.family.empty() || m.tier.empty() || m.variant.empty()) continue;
    // groups.size() is the index the new group is about to get; for a known key it is ignored.
    // Rows with keys A, B, A get 0 and 1, and the third joins group 0.
    auto [it, fresh] = index.try_emplace({m.family, m.tier}, groups.size());
    if (fresh)
      groups.push_back({m.family, m.tier, {&m}});
    else
      groups[it->second].rows.push_back(&m);
  }
  // Erasing shifts the groups and makes the positions in `index` stale, so it has to come after
  // the last lookup.
  if (!search.empty()) std::erase_if(groups, [&](const DiscoverGroup& g) { return !group_matches(g, search); });
  if (reversed) std::reverse(groups.begin(), groups.end());
  return groups;
}

size_t rows_fingerprint(const std::vector<data::CatalogModel>& rows) {
  // The address counts because groups point into the rows: equal rows in another place must be
  // grouped again.
  size_t h = std::hash<const void*>{}(rows.data()) ^ (rows.size() * 0x9e3779b97f4a7c15ull);
  auto mix = [&h](std::string_view t) { h ^= std::hash<std::string_view>{}(t) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  for (const data::CatalogModel& m : rows) {
    mix(m.family);
    mix(m.tier);
    mix(m.variant);
    mix(m.quant);
  }
  return h;
}

std::shared_ptr<const GroupedRows> group_rows(const std::vector<data::CatalogModel>& rows) {
  auto out = std::make_shared<GroupedRows>();
  out->fingerprint = rows_fingerprint(rows);
  out->groups = discover_groups(rows, {}, false);
  return out;
}

// The returned list is a member that a later call may refill, and its pointers lead into the
// groups held by all_. Use it before the next call and do not keep it.
const DiscoverGroupsCache::Picked& DiscoverGroupsCache::get(const std::vector<data::CatalogModel>& rows,
                                                           std::string_view search, bool reversed,
                                                           const std::shared_ptr<const GroupedRows>& ready) {
  // The rows grouped once; a keystroke in the search only picks from them.
  const bool unchanged = all_ && from_ready_ && ready == all_ && rows.data() == rows_at_ && rows.size() == rows_n_;
  // The short path compares only the `ready` object, the address and the count. In every other
  // case all rows are hashed, which costs one pass but still avoids regrouping when the hash is
  // the same.
  if (!unchanged) {
    const size_t h = rows_fingerprint(rows);
    if (!all_ || h != all_->fingerprint) {
      // The old groups are held here until the new ones are in place. picked_ still points into
      // them, and clearing valid_ below makes sure it is refilled before it is returned.
      std::shared_ptr<const GroupedRows> old = std::move(all_);
      // Groups made ahead from other rows have another fingerprint and are not taken, since their
      // pointers would lead elsewhere.
      from_ready_ = ready && ready->fingerprint == h;
      if (from_ready_) {
        all_ = ready;
      } else {
        auto grouped = std::make_shared<GroupedRows>();
        grouped->fingerprint = h;
        grouped->groups = discover_groups(rows, {}, false);
        all_ = std::move(grouped);
        ++groupings_;
      }
      valid_ = false;
      if (dispose_ && old) dispose_(std::move(old));
    } else {
      from_ready_ = from_ready_ || ready == all_;
    }
    rows_at_ = rows.data();
    rows_n_ = rows.size();
  }
  // A changed search or order only picks again from all_, which holds every group in its original
  // order.
  if (!valid_ || search != search_ || reversed != reversed_) {
    picked_.clear();
    picked_.reserve(all_->groups.size());
    for (const DiscoverGroup& g : all_->groups)
      if (search.empty() || group_matches(g, search)) picked_.push_back(&g);
    // Only the picks are reversed. The groups themselves may be shared with the caller through
    // `ready` and are const.
    if (reversed) std::reverse(picked_.begin(), picked_.end());
    search_.assign(search);
    reversed_ = reversed;
    valid_ = true;
    ++builds_;
  }
  return picked_;
}

// A task that names no capability does not end the search: the first row's category is tried next.
data::Domain card_capability(const std::optional<std::string>& task, const DiscoverGroup& g) {
  if (task)
    if (auto d = data::Domain::for_category(*task)) return *d;
  if (!g.rows.empty())
    if (auto d = data::Domain::for_category(g.rows.front()->category)) return *d;
  return data::Domain::Chat;
}

// ---- the facet bar ----------------------------------------------------------------------------

std::vector<std::string> facet_tasks(const data::Catalog& catalog) {
  std::vector<std::string> tasks;
  // The views point into the catalog's strings, not into `tasks`, whose strings can move as it
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const data::CatalogModel& m : catalog)
    for (const std::string& t : m.tasks)
      if (!t.empty() && seen.insert(t).second) tasks.push_back(t);
  // Texts without a capability share rank 6, one past the last, and the stable sort keeps them in
  // first-seen order.
  auto rank = [](const std::string& t) {
    auto d = data::Domain::for_category(t);
    return d ? int(data::Domain::Value(*d)) : 6;
  };
  std::stable_sort(tasks.begin(), tasks.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return tasks;
}

// No address is mixed in, unlike rows_fingerprint, because the derived task list holds copies.
// Which entry a task belongs to is not hashed either: facet_tasks depends only on the sequence of
// texts.
size_t tasks_fingerprint(const data::Catalog& catalog) {
  size_t h = catalog.size() * 0x9e3779b97f4a7c15ull;
  for (const data::CatalogModel& c : catalog)
    for (const std::string& t : c.tasks) h ^= std::hash<std::string>{}(t) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

std::shared_ptr<const CatalogTasks> catalog_tasks(const data::Catalog& catalog) {
  auto out = std::make_shared<CatalogTasks>();
  out->fingerprint = tasks_fingerprint(catalog);
  out->tasks = facet_tasks(catalog);
  return out;
}

std::string elide_middle(std::string_view text, size_t max_chars) {
  // Byte offsets of the code points (continuation bytes start none).
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // A limit below 3 returns the text uncut, since there would be no room for a character on both
  // sides of the ellipsis.
  if (starts.size() <= max_chars || max_chars < 3) return std::string(text);
  const size_t keep = max_chars - 1;  // the ellipsis takes one
  // An odd character goes to the tail. "abcdefgh" with a limit of 6 keeps 5, splits them into 2
  // and 3, and reads "ab…fgh".
  const size_t head = keep / 2, tail = keep - head;
  // Both cuts fall on recorded starts, so a multi-byte character is never split.
  return std::string(text.substr(0, starts[head])) + "\u2026" + std::string(text.substr(starts[starts.size() - tail]));
}

std::string task_label(const std::string& task) {
  // Indexed by the Domain value, so the order here must follow that of the enum.
  static constexpr std::array<const char*, 6> kKeys = {"cap.name.translate", "cap.name.asr",    "cap.name.ocr",
                                                       "cap.name.chat",      "cap.name.search", "cap.name.code"};
  if (auto d = data::Domain::for_category(task)) return std::string(i18n::tr(kKeys[size_t(data::Domain::Value(*d))]));
  // Catalog tasks outside the six capabilities.
  for (const char* known : {"align", "code", "rerank", "table"})
    if (task == known) return std::string(i18n::tr(std::string("discover.task.") + known));
  // An id nobody named yet: its words, the first one capitalised.
  std::string out = task;
  for (char& c : out)
    if (c == '_' || c == '-') c = ' ';
  // Only an ASCII first letter is raised; changing a single byte of a multi-byte character would
  // break it.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

std::string installed_trigger_key(const std::optional<std::string>& installed) {
  // An empty optional equals neither text and so falls through to the last key.
  if (installed == "no") return "discover.installed.no";
  if (installed == "yes") return "discover.installed.yes";
  return "discover.installed.any";
}

std::string sort_label(const std::string& key) {
  // The text key is built from the sort key, so a key added to kSortKeys also needs its own
  // "discover.sort." text.
  for (const char* k : kSortKeys)
    if (key == k) return std::string(i18n::tr(std::string("discover.sort.") + k));
  return key;
}

const char* direction_arrow(bool reversed) { return reversed ? "\u2193" : "\u2191"; }

std::string sort_trigger_text(const std::string& key, bool reversed) {
  // The arrow is appended outside the translated text, so it comes last in every language.
  return i18n::trf("discover.sort.prefix", {{"s", sort_label(key)}}) + " " + direction_arrow(reversed);
}

// ---- the Mine list --------------------------------------------------------------------------

const std::string& MineEntry::reference() const {
  // The pointer that belongs to the kind must be set, as mine_groups does; Unknown entries use the
  // catalog one. The returned reference lives in that record, not in the entry.
  switch (kind) {
    case EntryKind::Tuned: return tuned->path;
    case EntryKind::Imported: return imported->ggufPath;
    default: return catalog->id;
  }
}

std::string MineEntry::row_key() const {
  // The prefixes keep rows of different lists apart even when a tuned and an imported model have
  // the same id.
  switch (kind) {
    case EntryKind::Catalog: return "mine-" + chip_text(*catalog);
    case EntryKind::Tuned: return "myft-" + tuned->id;
    case EntryKind::Imported: return "myimp-" + imported->id;
    case EntryKind::Unknown: break;
  }
  return {};
}

uint64_t MineEntry::size() const {
  switch (kind) {
    case EntryKind::Tuned: return tuned->bytes;
    case EntryKind::Imported: return imported->sizeBytes;
    default: return catalog->size_bytes;
  }
}

MineGroups mine_groups(const data::Catalog& catalog, const data::InstalledSet& installed,
                       const std::vector<data::FtModel>& tuned, const std::vector<data::ImportedModel>& imported,
                       const CurrentModels& current) {
  MineGroups out;
  auto& in_use = out.tabs[0];
  auto& downloaded = out.tabs[1];
  auto& custom = out.tabs[2];
  // These texts are the same kind of value reference() returns, so below a catalog model is
  // compared by id, a tuned one by path and an imported one by its file.
  auto current_of = [&](data::Domain d) -> const std::string& { return current[size_t(data::Domain::Value(d))]; };

  const data::FamilyNames names(catalog);
  for (const data::CatalogModel& m : catalog) {
    if (!installed.count(m.id)) continue;
    MineEntry e;
    e.catalog = &m;
    e.name = names.name(m);
    const std::optional<data::Domain> d = data::Domain::for_category(m.category);
    if (!d) {
      // A folder that a tuned or imported model stands for is listed as that.
      const bool listed = std::any_of(tuned.begin(), tuned.end(), [&](const auto& t) { return t.id == m.id; }) ||
                          std::any_of(imported.begin(), imported.end(), [&](const auto& i) { return i.id == m.id; });
      if (listed) continue;
      e.kind = EntryKind::Unknown;
      downloaded.push_back(std::move(e));
      continue;
    }
    e.capability = *d;
    // A catalog model goes into exactly one of these two tabs, while a tuned or imported model in
    // use is listed under both In use and Custom models.
    if (current_of(*d) == m.id)
      in_use.push_back(std::move(e));
    else
      downloaded.push_back(std::move(e));
  }
  for (const data::FtModel& t : tuned) {
    if (!t.installed) continue;
    const std::optional<data::Domain> d = data::Domain::for_category(t.category);
    if (!d) continue;
    MineEntry e;
    e.kind = EntryKind::Tuned;
    e.capability = *d;
    e.tuned = &t;
    e.name = t.name;
    // Copied here because the next line may move the entry away.
    custom.push_back(e);
    if (current_of(*d) == t.path) in_use.push_back(std::move(e));
  }
  for (const data::ImportedModel& i : imported) {
    if (!i.installed) continue;
    // An imported model without a category counts as chat instead of being dropped.
    const std::optional<data::Domain> d =
        data::Domain::for_category(i.category.empty() ? std::string_view("chat") : std::string_view(i.category));
    if (!d) continue;
    MineEntry e;
    e.kind = EntryKind::Imported;
    e.capability = *d;
    e.imported = &i;
    e.name = i.name;
    custom.push_back(e);
    if (current_of(*d) == i.ggufPath) in_use.push_back(std::move(e));
  }
  // Stable, so entries that compare equal keep the order of insertion: catalog, then tuned, then
  // imported.
  std::stable_sort(in_use.begin(), in_use.end(), compare_names);
  std::stable_sort(downloaded.begin(), downloaded.end(), compare_entries);
  std::stable_sort(custom.begin(), custom.end(), compare_names);
  return out;
}

namespace {

// A running hash of the fields a derivation reads.
struct Fingerprint {
  size_t h = 0;
  // Each step feeds the previous hash back in, so the same values in another order give another
  // result.
  void mix(size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
  void mix(std::string_view t) { mix(std::hash<std::string_view>{}(t)); }
};

}  // namespace

std::shared_ptr<const MineGroups> MineGroupsCache::get(const data::Catalog& catalog, const data::InstalledSet& installed,
                                                       const std::vector<data::FtModel>& tuned,
                                                       const std::vector<data::ImportedModel>& imported,
                                                       const CurrentModels& current) {
  // The entries point into the lists: where each lives is part of the key.
  Fingerprint f;
  f.mix(size_t(catalog.data()));
  f.mix(catalog.size());
  // size_bytes is left out on purpose of the key: it decides no tab or order, and
  // MineEntry::size() reads it through the pointer, so a new value shows without a rebuild.
  for (const data::CatalogModel& m : catalog) {
    f.mix(m.id);
    f.mix(m.family);
    f.mix(m.tier);
    f.mix(m.category);
    // Bit 0 holds the derived flag and bit 1 whether there is an install time, so a missing time
    // differs from a time of 0.
    f.mix(size_t(m.derived) | size_t(m.installedAt.has_value()) << 1);
    if (m.installedAt) f.mix(size_t(*m.installedAt));
  }
  f.mix(size_t(tuned.data()));
  f.mix(tuned.size());
  for (const data::FtModel& t : tuned) {
    f.mix(t.id);
    f.mix(t.name);
    f.mix(t.category);
    f.mix(t.path);
    f.mix(size_t(t.installed));
  }
  f.mix(size_t(imported.data()));
  f.mix(imported.size());
  for (const data::ImportedModel& i : imported) {
    f.mix(i.id);
    f.mix(i.name);
    f.mix(i.category);
    f.mix(i.ggufPath);
    f.mix(size_t(i.installed));
  }
  // The set in any order: the sum of its members' hashes.
  size_t members = 0;
  // Addition gives the same sum in whatever order the set is walked; mixing the ids one by one
  // would not.
  for (const std::string& id : installed) members += std::hash<std::string_view>{}(id);
  f.mix(installed.size());
  f.mix(members);
  for (const std::string& c : current) f.mix(c);
  // The null test makes the first call build even if the hash happens to equal the initial 0.
  if (!groups_ || f.h != fingerprint_) {
    // A new object replaces the old one instead of changing it, so a caller still holding the
    // earlier groups sees them unchanged. That keeps the entries alive, not the records they point
    // to.
    groups_ = std::make_shared<const MineGroups>(mine_groups(catalog, installed, tuned, imported, current));
    fingerprint_ = f.h;
    ++builds_;
  }
  return groups_;
}

bool compare_names(const MineEntry& a, const MineEntry& b) {
  const int ra = capability_rank(a), rb = capability_rank(b);
  if (ra != rb) return ra < rb;
  return a.name < b.name;  // byte order: a prefix comes first
}

bool compare_entries(const MineEntry& a, const MineEntry& b) {
  const bool ua = a.kind == EntryKind::Unknown, ub = b.kind == EntryKind::Unknown;
  // Exactly one is Unknown here, and a comes first just when that one is b.
  if (ua != ub) return ub;
  auto installed_at = [](const MineEntry& e) -> std::optional<uint64_t> {
    // Entries without a catalog record have no install time and sort with those that lack one.
    return e.catalog ? e.catalog->installedAt : std::nullopt;
  };
  const std::optional<uint64_t> ta = installed_at(a), tb = installed_at(b);
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  // Past the line above, both have a time or neither has. Times 20, 10 and none come out in that
  // order, and equal times fall through to the name.
  if (ta && *ta != *tb) return *ta > *tb;
  return a.name < b.name;
}

std::optional<size_t> effective_tab(const MineGroups& g, std::optional<uint8_t> stored) {
  if (g.empty()) return std::nullopt;
  // A stored tab is kept even if it is empty, as long as some other tab has entries. A stored 7
  // becomes 2.
  if (stored) return std::min<size_t>(*stored, 2);
  for (size_t i = 0; i < g.tabs.size(); ++i)
    if (!g.tabs[i].empty()) return i;
  return std::nullopt;
}

uint64_t total_size(const std::vector<MineEntry>& entries) {
  uint64_t sum = 0;
  // Meant for the entries of one tab: a tuned model in use sits in two tabs and would count twice
  // if they were joined. An unknown size adds 0.
  for (const MineEntry& e : entries) sum += e.size();
  return sum;
}

std::optional<std::string> right_meta(const std::optional<std::string>& storage_root, uint64_t size) {
  std::string out;
  // Any root other than "builtin" reads as external.
  if (storage_root)
    out = std::string(i18n::tr(*storage_root == "builtin" ? "models.loc.builtin" : "models.loc.external"));
  // The separator is added only after a place text, so a size alone does not begin with one.
  if (size > 0) out += (out.empty() ? "" : " · ") + human_size(size);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tavorin_desktop::models_text
