#pragma once
// The plain rules behind the models page: size texts, the pager's page
// numbers, which action a model variant offers, how a catalog group is shown
// as a card (its reference and header variants, row order, title, details line,
// tier tag), how the Discover rows are grouped and searched, and how the
// user's own models are grouped, ordered and paged in the Mine list.
//
// Nothing here touches a widget or the controller: the page computes the
// inputs (the installed set, the model each capability uses) once per sync and
// hands them in, so each rule is tested on its own with a table of cases.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/rules/records.h"
#include "desktop/src/rules/model_records.h"

namespace tavorin_desktop::models_text {

// ---- sizes ------------------------------------------------------------------------

// Decimal units without a space: "" for 0, whole KB (at least 1) below 1 MB,
// whole MB below 1 GB, GB with one decimal (exact ties to even) from there.
std::string human_size(uint64_t bytes);
// A memory median in MB as the Mine list's note shows it: whole MB below 1000,
// else GB with one decimal.
std::string median_size(double mb);

// ---- pager ---------------------------------------------------------------------------

// The numbered buttons of a pager showing `current` of `pages` (current below
// pages): the first, the last and the neighbours of the current page in
// ascending order; none stands for a "…" gap.
std::vector<std::optional<size_t>> pager_numbers(size_t current, size_t pages);

// Where a list of `n` entries shown five to a page stands.
struct PageSlice {
  size_t pages = 0;  // ceil(n / 5)
  size_t page = 0;   // the stored page lowered to the last one
  size_t begin = 0;  // entries [begin, end) are shown
  size_t end = 0;
};
inline constexpr size_t kPerPage = 5;
PageSlice page_slice(size_t n, size_t stored_page);

// ---- the variant's action ---------------------------------------------------------------

enum class Action : uint8_t {
  CompanionReady,  // an installed add-on: a notice only
  Switching,       // the running switch goes to this variant
  StartDisabled,   // another switch runs: a muted "Start"
  InUse,           // the capability uses it: the in-use chip
  Start,           // installed: start using it
  ComingSoon,      // not ready yet
  CantRun,         // does not fit this machine
  Downloading,     // its download runs: progress and Cancel
  DownloadWait,    // another model downloads
  Install,         // download it
};

struct ActionInputs {
  bool installed = false;
  bool companion = false;
  bool ready = false;
  data::FitLevel fit = data::FitLevel::None;
  bool in_use = false;                           // the capability's model is this id
  std::optional<std::string_view> switching;     // target of the running switch
  std::optional<std::string_view> downloading;   // the model whose download runs
};
// The first rule that matches, top to bottom: installed companion, switching
// to it, another switch, in use, installed; then not ready, cannot run, its
// own download, another download, install.
Action primary_action(std::string_view id, const ActionInputs& in);

// ---- cards -----------------------------------------------------------------------------

using Group = std::vector<const data::CatalogModel*>;

// The variant the catalog recommends: the first with a memory tier; else the
// first whose variant ends (ignoring case) in "-q8_0" for a small speech,
// OCR, embedding or code model of the group's first variant, "-q4_k_m"
// otherwise; else a single variant, or the smallest known size (earliest on
// ties; size 0 counts as largest).
size_t reference_variant(const Group& g);
// The variant the capability uses when the group holds it, else `reference`.
size_t header_variant(const Group& g, size_t reference, std::string_view current_model);
// Indices of the rows: the header variant first, then by size with size 0
// last, ties in group order.
std::vector<size_t> row_order(const Group& g, size_t header);
// family + ":" + variant when both are set, else the id: a card's title and
// the chip text of a catalog model.
std::string chip_text(const data::CatalogModel& m);
// quant (or params), size and "≥{gb}GB", joined by " · ".
std::string spec_text(const data::CatalogModel& m);

enum class TierKind : uint8_t { Frontier, Entry, Main, High };
struct TierTag {
  TierKind kind;
  std::string label_key;
  std::string tip_key;
};
// Frontier wins over the memory tier; none without either.
std::optional<TierTag> tier_tag(bool frontier_any, bool experimental_any, data::MemoryTier tier);

// ---- Discover -------------------------------------------------------------------------------

// The models search text as the lists use it: trimmed of Unicode white space
// and lower-cased (Unicode, not only ASCII).
std::string search_text(std::string_view typed);
// A row matches a non-empty search (already trimmed and lower-cased) when its
// lower-cased quant or its lower-cased "family:variant" contains it.
bool variant_matches(const data::CatalogModel& m, std::string_view search);

struct DiscoverGroup {
  std::string family;
  std::string tier;
  Group rows;
};
// Rows with a family, tier and variant, grouped by (family, tier) in order of
// first appearance; with a search only the groups whose family contains it or
// that hold a matching row; reversed when asked.
std::vector<DiscoverGroup> discover_groups(const std::vector<data::CatalogModel>& rows, std::string_view search,
                                           bool reversed);
// The rows grouped ahead of the sync that shows them (on the pool, with the
// answer that brought them), and the fingerprint of the rows they were made
// from (see rows_fingerprint).
struct GroupedRows {
  size_t fingerprint = 0;
  std::vector<DiscoverGroup> groups;  // every group, unsearched and in order
};
// What the groups depend on: where the rows live (the groups point into
// them) and each row's grouping and search fields.
size_t rows_fingerprint(const std::vector<data::CatalogModel>& rows);
std::shared_ptr<const GroupedRows> group_rows(const std::vector<data::CatalogModel>& rows);

// discover_groups, kept until its inputs change: the rows' grouping and search
// fields (and where they live), the search and the order. A page syncs at
// every change of the window; regrouping a large catalog each time would cost
// most of that sync. New rows are taken grouped from `ready` when it was made
// from them, and grouped here otherwise. While the groups come from `ready`
// and the rows stay where they were, the rows are taken as unchanged without
// reading them: whoever changes rows in place drops what was grouped ahead.
class DiscoverGroupsCache {
 public:
  using Picked = std::vector<const DiscoverGroup*>;
  const Picked& get(const std::vector<data::CatalogModel>& rows, std::string_view search, bool reversed,
                    const std::shared_ptr<const GroupedRows>& ready = nullptr);
  // Where groups no longer needed go (they are freed there); by default
  // they are freed at once.
  void set_disposer(std::function<void(std::shared_ptr<const GroupedRows>)> dispose) { dispose_ = std::move(dispose); }
  // How many times the groups were built or picked (for tests).
  int builds() const { return builds_; }
  // How many times the rows were grouped here (for tests).
  int groupings() const { return groupings_; }

 private:
  std::shared_ptr<const GroupedRows> all_;
  bool from_ready_ = false;
  const void* rows_at_ = nullptr;
  size_t rows_n_ = 0;
  // The groups given out, for search_ and reversed_.
  std::string search_;
  bool reversed_ = false;
  bool valid_ = false;
  int builds_ = 0;
  int groupings_ = 0;
  Picked picked_;
  std::function<void(std::shared_ptr<const GroupedRows>)> dispose_;
};
// The capability a card acts for: the query's task when it names one, else
// the group's first row's category, else chat.
data::Domain card_capability(const std::optional<std::string>& task, const DiscoverGroup& g);

// ---- the facet bar ----------------------------------------------------------------------------

// The capability chips: every distinct text of the catalog entries' `tasks`
// in first-seen order, then stably by capability rank (translate, asr, ocr,
// chat, embed, code; any other text after them). An empty text names nothing
// and would be a blank chip: it is left out.
std::vector<std::string> facet_tasks(const data::Catalog& catalog);
// The chips' tasks worked out ahead (on the pool, with the catalog read),
// and the fingerprint of the catalog's tasks they were made from.
struct CatalogTasks {
  size_t fingerprint = 0;
  std::vector<std::string> tasks;
};
// What facet_tasks depends on: every entry's tasks.
size_t tasks_fingerprint(const data::Catalog& catalog);
std::shared_ptr<const CatalogTasks> catalog_tasks(const data::Catalog& catalog);
// `text` cut to at most `max_chars` code points by taking out its middle
// ("/home/mia/…/models/echo"): both ends of a path stay readable. A text
// that fits comes back as it is.
std::string elide_middle(std::string_view text, size_t max_chars);

// A chip's label: the capability's name, the name of a known catalog task
// (align, code, rerank, table), else the id's words with the first letter
// capitalised ("speech_to_text" reads "Speech to text").
std::string task_label(const std::string& task);
// The installed trigger's text key: "no" and "yes" have their own, anything
// else reads "Installed".
std::string installed_trigger_key(const std::optional<std::string>& installed);
inline constexpr std::array<const char*, 4> kSortKeys = {"size", "fit", "added", "popularity"};
// A sort key's label, or the key itself outside the four.
std::string sort_label(const std::string& key);
// "↑" in the engine's order, "↓" reversed.
const char* direction_arrow(bool reversed);
// The sort trigger's text: "Sort: {label} {arrow}".
std::string sort_trigger_text(const std::string& key, bool reversed);
// The sort trigger stands out when it differs from size ascending.
inline bool sort_active(const std::string& key, bool reversed) { return key != "size" || reversed; }

// ---- the Mine list --------------------------------------------------------------------------

enum class EntryKind : uint8_t { Catalog = 0, Tuned = 1, Imported = 2, Unknown = 3 };

struct MineEntry {
  EntryKind kind = EntryKind::Catalog;
  data::Domain capability = data::Domain::Chat;  // not meaningful for Unknown
  const data::CatalogModel* catalog = nullptr;    // Catalog, Unknown
  const data::FtModel* tuned = nullptr;
  const data::ImportedModel* imported = nullptr;
  std::string name;  // display name

  // The model reference: catalog id, tuned path, imported file.
  const std::string& reference() const;
  // "mine-" + chip text, "myft-" + id, "myimp-" + id; empty for Unknown.
  std::string row_key() const;
  uint64_t size() const;
};

// The model each capability uses now, in the order of data::kAllDomains.
using CurrentModels = std::array<std::string, 6>;

struct MineGroups {
  std::array<std::vector<MineEntry>, 3> tabs;  // In use, Downloaded, Custom models
  bool empty() const { return tabs[0].empty() && tabs[1].empty() && tabs[2].empty(); }
};
inline constexpr std::array<const char*, 3> kTabWords = {"inuse", "downloaded", "exclusive"};
inline constexpr std::array<const char*, 3> kTabKeys = {"models.mine.in_use", "models.mine.downloaded",
                                                       "models.mine.exclusive"};

// The three groups, each in its order.
MineGroups mine_groups(const data::Catalog& catalog, const data::InstalledSet& installed,
                       const std::vector<data::FtModel>& tuned, const std::vector<data::ImportedModel>& imported,
                       const CurrentModels& current);
// mine_groups, kept until its inputs change: the fields of the catalog, tuned
// and imported entries that decide grouping, names and order (and where each
// list lives), the installed set and the model each capability uses. A
// download's reading syncs the page ten times a second; regrouping and
// sorting tens of thousands of models each time would be the whole sync.
class MineGroupsCache {
 public:
  // Shared: rows built on a later turn keep the entries they were made from.
  std::shared_ptr<const MineGroups> get(const data::Catalog& catalog, const data::InstalledSet& installed,
                                        const std::vector<data::FtModel>& tuned,
                                        const std::vector<data::ImportedModel>& imported,
                                        const CurrentModels& current);
  // How many times the groups were built (for tests).
  int builds() const { return builds_; }

 private:
  size_t fingerprint_ = 0;
  std::shared_ptr<const MineGroups> groups_;
  int builds_ = 0;
};
// In use and Custom models: capability order (Unknown last), then name bytes.
bool compare_names(const MineEntry& a, const MineEntry& b);
// Downloaded: Unknown last; with an install time before without; newer first;
// then name bytes.
bool compare_entries(const MineEntry& a, const MineEntry& b);
// The tab shown: none for the empty state; the stored choice (3 and above
// read as Custom models), or the first group that has entries.
std::optional<size_t> effective_tab(const MineGroups& g, std::optional<uint8_t> stored);
// The disk line of the Downloaded tab: the sum of every entry's size.
uint64_t total_size(const std::vector<MineEntry>& entries);
// Storage and size of a row: "Built-in disk" / "External disk ⏏" and the size
// text, joined by " · "; none when neither is known.
std::optional<std::string> right_meta(const std::optional<std::string>& storage_root, uint64_t size);

}  // namespace tavorin_desktop::models_text
