// The models page's plain rules: size texts, pager numbers, the variant's
// action, a card's reference and header variants and row order, the details line,
// the Discover grouping, and the Mine list's groups, orderings, tab and paging.
#include "common/src/utf8.h"
#include "desktop/src/rules/models_text.h"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/src/rules/i18n.h"

namespace models_text_test {

namespace {

namespace data = tavorin_desktop::data;
namespace mt = tavorin_desktop::models_text;
using data::Domain;

// The language is one global setting. The member initializer reads it before the constructor body
// switches to English, so the destructor can put the earlier language back, also when an ASSERT
// leaves the test early.
struct English {
  bool was = tavorin_desktop::i18n::english();
  English() { tavorin_desktop::i18n::set_english(true); }
  ~English() { tavorin_desktop::i18n::set_english(was); }
};

// A size of 0 stands for unknown. Family and tier are the same for each model made here, so rows
// fall into one group unless a test changes them.
data::CatalogModel model(std::string id, std::string category = "chat", uint64_t size = 0,
                         std::string variant = "", std::string params = "") {
  data::CatalogModel m;
  m.id = std::move(id);
  m.family = "fam";
  m.tier = "7b";
  m.category = std::move(category);
  m.size_bytes = size;
  m.variant = std::move(variant);
  m.params = std::move(params);
  m.ready = true;
  return m;
}

// The group holds pointers into the vector passed in. That vector must outlive the group and must
// not grow meanwhile.
mt::Group group_of(const std::vector<data::CatalogModel>& ms) {
  mt::Group g;
  for (const auto& m : ms) g.push_back(&m);
  return g;
}

TEST(HumanSize, DecimalUnitsWithoutASpace) {
  // Zero gives no text, and 1 to 999 bytes are lifted to 1KB. KB and MB cut off the rest (999999
  // is 999KB, not 1MB), while GB rounds to one decimal. 1.25 is exact in binary and goes to the
  // even digit, 1.2; the double nearest to 1.35 lies slightly above it, so that gives 1.4.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, ""},
      {1, "1KB"},
      {999, "1KB"},
      {1000, "1KB"},
      {2500, "2KB"},
      {999999, "999KB"},
      {1000000, "1MB"},
      {1500000, "1MB"},
      {999999999, "999MB"},
      {1000000000, "1.0GB"},
      {1250000000, "1.2GB"},  // an exact tie goes to the even digit
      {1350000000, "1.4GB"},
      {4920000000, "4.9GB"},
      {12345678901, "12.3GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(mt::human_size(bytes), text) << bytes;
}

TEST(HumanSize, MemoryMedians) {
  // The input is in megabytes. Unlike human_size this one rounds, so 849.6 becomes 850MB, and a
  // value below zero is shown as 0MB rather than as nothing.
  const std::pair<double, const char*> cases[] = {
      {850, "850MB"}, {849.6, "850MB"}, {999.4, "999MB"}, {7200, "7.2GB"}, {1000, "1.0GB"}, {-3, "0MB"}};
  for (const auto& [mb, text] : cases) EXPECT_EQ(mt::median_size(mb), text) << mb;
}

// "1 2 … 10" written from the numbers (1-based, "…" for a gap).
std::string numbers(size_t current, size_t pages) {
  std::string out;
  // An entry without a value is a gap; the others are page indexes from 0, hence the added 1.
  for (const auto& n : mt::pager_numbers(current, pages))
    out += (out.empty() ? "" : " ") + (n ? std::to_string(*n + 1) : std::string("…"));
  return out;
}

TEST(Pager, NumbersWithGaps) {
  struct Case {
    size_t current, pages;
    const char* shown;
  } cases[] = {
      {0, 10, "1 2 … 10"}, {4, 10, "1 … 4 5 6 … 10"}, {9, 10, "1 … 9 10"}, {3, 7, "1 … 3 4 5 … 7"},
      {1, 7, "1 2 3 … 7"}, {1, 3, "1 2 3"},         {0, 2, "1 2"},       {1, 2, "1 2"},
      {2, 7, "1 2 3 4 … 7"}, {0, 1, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbers(c.current, c.pages), c.shown) << c.current << "/" << c.pages;
}

TEST(Pager, SliceClampsTheStoredPage) {
  struct Case {
    // A page holds five rows, and end is one past the last row. With 11 rows there are 3 pages; a
    // stored page 5 is pulled back to index 2, which covers rows 10 to 11. An empty list has 0
    // pages and page 0.
    size_t n, stored, pages, page, begin, end;
  } cases[] = {
      {0, 0, 0, 0, 0, 0}, {0, 4, 0, 0, 0, 0},  {5, 0, 1, 0, 0, 5},     {5, 3, 1, 0, 0, 5},
      {6, 1, 2, 1, 5, 6}, {11, 5, 3, 2, 10, 11}, {11, 1, 3, 1, 5, 10}, {15, 9, 3, 2, 10, 15},
      {12, 7, 3, 2, 10, 12},
  };
  for (const auto& c : cases) {
    const mt::PageSlice s = mt::page_slice(c.n, c.stored);
    EXPECT_EQ(s.pages, c.pages) << c.n;
    EXPECT_EQ(s.page, c.page) << c.n << " " << c.stored;
    EXPECT_EQ(s.begin, c.begin);
    EXPECT_EQ(s.end, c.end);
  }
}

TEST(PrimaryAction, FirstMatchingRuleWins) {
  using A = mt::Action;
  using F = data::FitLevel;
  // The model asked about is "m"; "x" in the inputs below stands for some other model.
  const std::string_view id = "m";
  struct Case {
    const char* what;
    // The values are, in order: installed, companion, ready, fit, in use, the model being switched
    // to, and the model being downloaded.
    mt::ActionInputs in;
    A want;
  } cases[] = {
      {"installed companion, also in use", {true, true, true, F::None, true, std::nullopt, std::nullopt},
       A::CompanionReady},
      {"switching to it", {true, false, true, F::None, false, "m", std::nullopt}, A::Switching},
      {"switching to it while in use", {true, false, true, F::None, true, "m", std::nullopt}, A::Switching},
      {"another switch, not in use", {true, false, true, F::None, false, "x", std::nullopt}, A::StartDisabled},
      {"another switch, in use", {true, false, true, F::None, true, "x", std::nullopt}, A::InUse},
      {"in use", {true, false, true, F::None, true, std::nullopt, std::nullopt}, A::InUse},
      {"installed and cannot run", {true, false, false, F::CantRun, false, std::nullopt, "x"}, A::Start},
      {"not ready and cannot run", {false, false, false, F::CantRun, false, std::nullopt, std::nullopt},
       A::ComingSoon},
      {"cannot run while another downloads", {false, false, true, F::CantRun, false, std::nullopt, "x"},
       A::CantRun},
      {"its own download", {false, false, true, F::Strained, false, std::nullopt, "m"}, A::Downloading},
      {"another download", {false, false, true, F::Good, false, std::nullopt, "x"}, A::DownloadWait},
      {"free to install", {false, false, true, F::Perfect, false, "x", std::nullopt}, A::Install},
  };
  for (const auto& c : cases) EXPECT_EQ(mt::primary_action(id, c.in), c.want) << c.what;
}

TEST(ModelCard, ReferenceVariant) {
  constexpr uint64_t GB = 1000000000;
  struct Case {
    const char* what;
    std::vector<data::CatalogModel> group;
    // An index into the group, not an id.
    size_t want;
  } cases[] = {
      {"small ocr model prefers q8_0",
       {model("a", "ocr", 0, "0.6b-q4_k_m", "0.6B"), model("b", "ocr", 0, "0.6b-q8_0", "0.6B")}, 1},
      {"the same as chat prefers q4_k_m",
       {model("a", "chat", 0, "0.6b-q4_k_m", "0.6B"), model("b", "chat", 0, "0.6b-q8_0", "0.6B")}, 0},
      {"the variant's case is ignored",
       {model("a", "asr", 0, "x-Q4_K_M", "1B"), model("b", "asr", 0, "x-Q8_0", "1B")}, 1},
      {"the category's case is not",
       {model("a", "ASR", 0, "x-q4_k_m", "1B"), model("b", "ASR", 0, "x-q8_0", "1B")}, 0},
      {"3 B and more takes q4_k_m",
       {model("a", "embed", 0, "x-q8_0", "3.0B"), model("b", "embed", 0, "x-q4_k_m", "3.0B")}, 1},
      {"no parameter count takes q4_k_m",
       {model("a", "embed", 0, "x-q8_0", "large"), model("b", "embed", 0, "x-q4_k_m", "large")}, 1},
      {"only the first variant's category counts",
       {model("a", "chat", 0, "x-q8_0", "1.5B"), model("b", "asr", 0, "x-q4_k_m", "1.5B")}, 1},
      {"smallest known size, earliest on ties",
       {model("a", "chat", 0, "a"), model("b", "chat", 5 * GB, "b"), model("c", "chat", 3 * GB, "c"),
        model("d", "chat", 3 * GB, "d")},
       2},
      {"all sizes unknown: the first", {model("a", "chat", 0, "a"), model("b", "chat", 0, "b")}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mt::reference_variant(group_of(c.group)), c.want) << c.what;

  // A memory tier wins over a suffix match.
  std::vector<data::CatalogModel> tiered = {model("a", "chat", 0, "x-q4_k_m"), model("b", "chat", 0, "x-q8_0")};
  // Without the tier the first variant would win through its q4_k_m ending.
  tiered[1].memoryTier = data::MemoryTier::Main;
  EXPECT_EQ(mt::reference_variant(group_of(tiered)), 1u);
}

TEST(ModelCard, HeaderVariantAndRowOrder) {
  constexpr uint64_t GB = 1000000000;
  // Sizes are 4 GB, unknown, 2 GB and 2 GB, so the order tests cover a tie and an unknown size at
  // once.
  std::vector<data::CatalogModel> ms = {model("big", "chat", 4 * GB, "a"), model("none", "chat", 0, "b"),
                                        model("small", "chat", 2 * GB, "c"), model("twin", "chat", 2 * GB, "d")};
  const mt::Group g = group_of(ms);
  // The capability's model is in the group: it heads the card.
  EXPECT_EQ(mt::header_variant(g, 2, "big"), 0u);
  // Not in the group: the reference variant.
  EXPECT_EQ(mt::header_variant(g, 2, "elsewhere"), 2u);
  // The header variant leads, whatever its size; the rest follow from small to large, ties in
  // group order and an unknown size last. With header 0 that is 2 GB, 2 GB, then the unknown one.
  EXPECT_EQ(mt::row_order(g, 0), (std::vector<size_t>{0, 2, 3, 1}));
  EXPECT_EQ(mt::row_order(g, 3), (std::vector<size_t>{3, 2, 0, 1}));
  // The variant of unknown size is first here only because it heads the card.
  EXPECT_EQ(mt::row_order(g, 1), (std::vector<size_t>{1, 2, 3, 0}));
}

TEST(ModelCard, SpecLineAndTitle) {
  English en;
  data::CatalogModel m = model("fam-7b", "chat", 4920000000, "Q4_K_M", "7B");
  m.quant = "Q4_K_M";
  m.min_mac_gb = 12;
  // The quant takes the first place in the line. Once it is cleared the parameter count stands
  // there instead, and a part with no value goes together with its separator.
  EXPECT_EQ(mt::spec_text(m), "Q4_K_M · 4.9GB · ≥12GB");
  m.quant.clear();
  EXPECT_EQ(mt::spec_text(m), "7B · 4.9GB · ≥12GB");
  m.params.clear();
  m.size_bytes = 0;
  EXPECT_EQ(mt::spec_text(m), "≥12GB");
  EXPECT_EQ(mt::chip_text(m), "fam:Q4_K_M");
  m.variant.clear();
  // With no variant there is nothing to put behind the family, so the chip falls back to the id.
  EXPECT_EQ(mt::chip_text(m), "fam-7b");
}

TEST(ModelCard, TierTag) {
  using T = data::MemoryTier;
  // The second flag alone makes no tag: with the first one unset and no memory tier, the result is
  // empty.
  EXPECT_FALSE(mt::tier_tag(false, true, T::None));
  // With the first flag set, the frontier tip is used whatever the tier, and the second flag picks
  // between the two tips. The tier decides the tag only when the first flag is unset.
  EXPECT_EQ(mt::tier_tag(true, true, T::Entry)->tip_key, "models.tip_frontier");
  EXPECT_EQ(mt::tier_tag(true, false, T::High)->tip_key, "models.tip_frontier_stable");
  EXPECT_EQ(mt::tier_tag(false, false, T::Main)->label_key, "models.tier.main");
  EXPECT_EQ(mt::tier_tag(false, false, T::High)->kind, mt::TierKind::High);
}

TEST(Discover, GroupsSearchAndDirection) {
  // The two Nova2 rows share family and tier but are not neighbours, so grouping has to gather
  // them across the lumo row.
  std::vector<data::CatalogModel> rows = {model("a1"), model("b1"), model("a2"), model("x")};
  rows[0].family = "Nova2", rows[0].variant = "7b-q8_0", rows[0].tier = "7b";
  rows[1].family = "lumo", rows[1].variant = "8b", rows[1].tier = "8b", rows[1].quant = "Q4_K_M";
  rows[2].family = "Nova2", rows[2].variant = "7b-q4", rows[2].tier = "7b";
  rows[3].tier.clear();  // never shown
  // Writes each group in brackets, "[a1 a2 ][b1 ]", so one comparison covers the group order and
  // the row order.
  auto ids = [](const std::vector<mt::DiscoverGroup>& gs) {
    std::string out;
    for (const auto& g : gs) {
      out += "[";
      for (const auto* m : g.rows) out += m->id + " ";
      out += "]";
    }
    return out;
  };
  EXPECT_EQ(ids(mt::discover_groups(rows, "", false)), "[a1 a2 ][b1 ]");
  // Reversing turns the order of the groups round; the rows inside a group keep theirs.
  EXPECT_EQ(ids(mt::discover_groups(rows, "", true)), "[b1 ][a1 a2 ]");
  // Through the lower-cased family:variant text, though the family keeps its capital.
  EXPECT_EQ(ids(mt::discover_groups(rows, "nova2:7b", false)), "[a1 a2 ]");
  // Found through b1's quant. The variant "7b-q4" of a2 does not contain "q4_k".
  EXPECT_EQ(ids(mt::discover_groups(rows, "q4_k", false)), "[b1 ]");
  // The colon that joins family and variant is part of the searched text, so it finds each row
  // shown.
  EXPECT_EQ(ids(mt::discover_groups(rows, ":", false)), "[a1 a2 ][b1 ]");
  EXPECT_EQ(ids(mt::discover_groups(rows, "zzz", false)), "");

  // The group points at rows[1], so the category changes below are seen through it without
  // building it again.
  mt::DiscoverGroup g{"f", "t", {&rows[1]}};
  EXPECT_EQ(mt::card_capability(std::string("ocr"), g), Domain::Ocr);
  // "vision" names no capability, so the chosen task is passed over and the result is Chat.
  EXPECT_EQ(mt::card_capability(std::string("vision"), g), Domain::Chat);
  rows[1].category = "asr";
  EXPECT_EQ(mt::card_capability(std::nullopt, g), Domain::Asr);
  rows[1].category = "align";
  // With no task chosen the row's category decides, and one that names no capability gives Chat.
  EXPECT_EQ(mt::card_capability(std::nullopt, g), Domain::Chat);
}

TEST(Discover, GroupsAreKeptUntilTheRowsTheSearchOrTheOrderChange) {
  std::vector<data::CatalogModel> rows = {model("a1"), model("b1")};
  rows[0].family = "nova", rows[0].variant = "7b", rows[0].tier = "7b";
  rows[1].family = "lumo", rows[1].variant = "8b", rows[1].tier = "8b";
  mt::DiscoverGroupsCache cache;
  EXPECT_EQ(cache.get(rows, "", false).size(), 2u);
  EXPECT_EQ(cache.get(rows, "", false).size(), 2u);
  // The second identical call was answered from what the first one built.
  EXPECT_EQ(cache.builds(), 1);
  EXPECT_EQ(cache.get(rows, "lumo", false).size(), 1u);
  EXPECT_EQ(cache.get(rows, "lumo", true).size(), 1u);
  // A new search and a new order each count as one build.
  EXPECT_EQ(cache.builds(), 3);
  // A new answer of the same size lands in the same buffer: still seen.
  std::vector<data::CatalogModel> next = rows;
  next[1].family = "nova", next[1].tier = "7b";
  // Copying a vector of equal size into this one reuses its storage, so the row addresses stay the
  // same. The cache can notice the change only by comparing what the rows hold.
  rows = next;
  const auto& merged = cache.get(rows, "", false);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]->rows.size(), 2u);
  // The group has to point into the vector passed to the cache, not into the copy the values came
  // from.
  EXPECT_EQ(merged[0]->rows[1], &rows[1]);
}

// Rows grouped ahead are taken while they were made from the very rows
// shown; grouped from other rows (an older answer, rows changed since) they
// are left and the rows grouped anew.
TEST(Discover, GroupsMadeAheadAreTakenOnlyForTheRowsTheyWereMadeFrom) {
  std::vector<data::CatalogModel> rows = {model("a1"), model("a2"), model("b1")};
  // The tier is the same for the three rows, so the family alone separates them: two groups, nova
  // and lumo.
  rows[0].family = rows[1].family = "nova", rows[2].family = "lumo";
  for (auto& r : rows) r.variant = r.id;
  mt::DiscoverGroupsCache cache;
  const auto ahead = mt::group_rows(rows);
  const auto& taken = cache.get(rows, "", false, ahead);
  // groupings() counts how often the cache grouped rows itself; it stays at zero while the groups
  // made ahead are used.
  EXPECT_EQ(cache.groupings(), 0);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]->rows[1], &rows[1]);
  // Searched and reversed, from the groups taken.
  EXPECT_EQ(cache.get(rows, "lumo", true, ahead).size(), 1u);
  EXPECT_EQ(cache.groupings(), 0);

  // Rows changed in place come without what was grouped ahead: grouped anew.
  rows[2].family = "nova";
  EXPECT_EQ(cache.get(rows, "", false).size(), 1u);
  EXPECT_EQ(cache.groupings(), 1);
  // Grouped ahead from rows that changed since: not taken.
  const auto older = mt::group_rows(rows);
  // The first row now has a tier of its own, so grouping anew gives two groups. The older result,
  // made when the three rows were alike, would have given one.
  rows[0].tier = "8b";
  EXPECT_EQ(cache.get(rows, "", false, older).size(), 2u);
  EXPECT_EQ(cache.groupings(), 2);
  // Groups made from a copy point into the copy: never taken for the rows.
  const std::vector<data::CatalogModel> copy = rows;
  // Growing the vector may move its rows to new storage, so pointers kept from before must not be
  // used again.
  rows.push_back(model("c1"));
  rows.back().family = "orca", rows.back().variant = "c1";
  const auto& regrouped = cache.get(rows, "", false, mt::group_rows(copy));
  EXPECT_EQ(cache.groupings(), 3);
  ASSERT_EQ(regrouped.size(), 3u);
  // The groups are now nova 8b, nova 7b and orca, so the new row stands alone in the third one.
  EXPECT_EQ(regrouped[2]->rows[0], &rows[3]);
}

// The cache groups the rows once and searches the groups it kept: whatever
// the order of searches, orders and new rows, it gives what grouping anew gives.
TEST(Discover, KeptGroupsSearchedAgainEqualGroupingAnew) {
  std::vector<data::CatalogModel> rows;
  for (const char* id : {"a1", "a2", "b1", "c1", "c2", "d1"}) rows.push_back(model(id));
  const char* families[] = {"nova", "nova", "lumo", "Vecta", "Vecta", "lumo"};
  const char* variants[] = {"7b-Q4_K_M", "7b-Q8_0", "8b-F16", "1b-Q4_K_M", "3b-Q4_K_M", "14b-Q5_K_M"};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].family = families[i];
    rows[i].variant = variants[i];
    // The variant is split at its first dash: "7b-Q4_K_M" gives the tier "7b" and the quant
    // "Q4_K_M".
    rows[i].tier = rows[i].variant.substr(0, rows[i].variant.find('-'));
    rows[i].quant = rows[i].variant.substr(rows[i].variant.find('-') + 1);
  }
  // The cache hands out pointers to groups, while discover_groups returns the groups themselves.
  // Their rows are compared as pointers, so both must refer to the same elements of the vector and
  // not just to equal ones.
  auto same = [](const mt::DiscoverGroupsCache::Picked& a, const std::vector<mt::DiscoverGroup>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i]->family != b[i].family || a[i]->tier != b[i].tier || a[i]->rows != b[i].rows) return false;
    return true;
  };
  mt::DiscoverGroupsCache cache;
  struct Step {
    std::string search;
    bool reversed;
  };
  // The searches narrow, widen and change order in turn. After "zzz" finds nothing, the empty
  // search must bring back all groups, which fails if a search is run on the result of the one
  // before.
  const std::vector<Step> steps = {{"", false},     {"q4", false}, {"q4_", false}, {"q4", false}, {"nova", true},
                                   {"vecta", true}, {"", true},    {"lumo", false}, {"zzz", false}, {"", false}};
  for (const Step& st : steps)
    EXPECT_TRUE(same(cache.get(rows, st.search, st.reversed), mt::discover_groups(rows, st.search, st.reversed)))
        << st.search << st.reversed;
  // New rows under a kept search: the groups follow them.
  rows[2].family = "nova", rows[2].tier = "7b";
  rows.push_back(model("e1"));
  rows.back().family = "orca", rows.back().variant = "2b-Q4_K_M", rows.back().tier = "2b", rows.back().quant = "Q4_K_M";
  // The same steps again, starting from what the cache kept for the old rows.
  for (const Step& st : steps)
    EXPECT_TRUE(same(cache.get(rows, st.search, st.reversed), mt::discover_groups(rows, st.search, st.reversed)))
        << "new rows: " << st.search << st.reversed;
}

// Trimming covers the ideographic, no-break and em spaces, not just ASCII ones. Lower-casing looks
// at the place in the word: a capital sigma at the end of a word becomes the final form U+03C2,
// not U+03C3. Full-width capitals become full-width small letters and are not folded to ASCII.
TEST(Discover, SearchTextIsTrimmedAndLowerCasedBeyondAscii) {
  struct Case {
    std::string typed;
    std::string search;
  };
  for (const Case& c : std::vector<Case>{{"  Nova2:7B ", "nova2:7b"},
                                         {"\u3000\u00A0\u00C4rger\t\n", "\u00E4rger"},
                                         {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
                                         {"\uFF31\uFF37", "\uFF51\uFF57"},
                                         {"\u2003 \u2003", ""},
                                         {"", ""}})
    EXPECT_EQ(mt::search_text(c.typed), c.search) << c.typed;
}

TEST(Discover, VariantMatchesThroughQuantOrFamilyAndVariant) {
  struct Case {
    const char* name;
    std::string family, variant, quant, typed;
    bool matches;
  };
  // The typed text has to occur in the lower-cased "family:variant" or in the lower-cased quant.
  // "nova27b" fails because the colon stays between the two parts. In the Greek case the sigma
  // ends the family just before the colon, so it must take its final form there too, or the typed
  // text would not match.
  const std::vector<Case> cases = {
      {"family:variant, capitals in the row", "Nova2", "7B-Q8_0", "", "nova2:7b", true},
      {"the quant alone", "lumo", "8b", "Q4_K_M", "q4_k", true},
      {"another size", "Nova2", "7b-q8_0", "", "nova2:8b", false},
      {"the family and variant are not joined without the colon", "Nova2", "7b", "", "nova27b", false},
      {"accented capitals", "\u00DCber", "3B", "", "\u00FCber:3b", true},
      {"ASCII capitals before an accented one", "NOV\u00C4", "1B", "", "nov\u00E4:1b", true},
      {"Greek, the sigma ends the family", "\u039F\u0394\u039F\u03A3", "1b", "", "\u03BF\u03B4\u03BF\u03C2:1b",
       true},
      {"full-width quant", "x", "1b", "\uFF31\uFF18", "\uFF51\uFF18", true},
      {"typed in capitals and spaces", "Nova2", "7b", "", " NOVA2:7B\u3000", true},
  };
  for (const Case& c : cases) {
    data::CatalogModel m = model("id");
    m.family = c.family, m.variant = c.variant, m.quant = c.quant;
    // variant_matches gets the text after search_text has trimmed and lower-cased it, which is how
    // the last case, typed in capitals and with spaces, can match.
    EXPECT_EQ(mt::variant_matches(m, mt::search_text(c.typed)), c.matches) << c.name;
  }
}

// ---- the facet bar ------------------------------------------------------------------

TEST(Facets, ChipOrderFromTheCatalogTasks) {
  struct Case {
    std::vector<std::vector<std::string>> tasks;  // one list per catalog entry
    std::vector<std::string> chips;
  };
  // Known tasks are sorted by capability rank: translate, asr, ocr, chat, embed, code_agent. In
  // the third case "vision" and "rerank" name no capability, so they follow in the order they were
  // first seen, and the repeated "vision" and "chat" give one chip each.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{}, {}}, {}},
      // First seen once, then by capability rank; unknown texts last in seen order.
      {{{"vision", "chat"}, {"code_agent", "asr", "chat"}, {"rerank", "translate", "vision"}},
       {"translate", "asr", "chat", "code_agent", "vision", "rerank"}},
      {{{"embed", "ocr"}, {"Chat"}}, {"ocr", "embed", "Chat"}},  // byte-exact: "Chat" names none
      {{{"", "asr"}, {""}}, {"asr"}},  // an empty text is no chip
  };
  for (const Case& c : cases) {
    data::Catalog catalog;
    for (const auto& t : c.tasks) {
      catalog.push_back(model("m"));
      catalog.back().tasks = t;
    }
    EXPECT_EQ(mt::facet_tasks(catalog), c.chips);
  }
}

TEST(Texts, ElideMiddleKeepsBothEndsWholeCodePoints) {
  EXPECT_EQ(mt::elide_middle("/home/mia/models", 36), "/home/mia/models");
  // The limit counts the ellipsis: 7 leaves 6 characters, three from each end.
  EXPECT_EQ(mt::elide_middle("abcdefghij", 7), "abc\u2026hij");
  EXPECT_EQ(mt::elide_middle("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(mt::elide_middle("abcdefghij", 2), "abcdefghij") << "too small to cut";
  // Chinese folder names are cut between characters, never inside one.
  const std::string cut = mt::elide_middle("/home/米娅/下载/模型/大模型文件夹", 9);
  // The limit of 9 is in characters, not bytes: four from the front, the ellipsis, and four from
  // the end, though each Chinese character takes three bytes.
  EXPECT_EQ(cut, "/hom\u2026型文件夹");
  EXPECT_TRUE(quorvex_common::utf8::valid(cut));
}

TEST(Facets, LabelsAndTheSortTrigger) {
  English en;
  // A task that names a capability takes that capability's label, so "embed" reads "Search".
  EXPECT_EQ(mt::task_label("embed"), "Search");
  EXPECT_EQ(mt::task_label("code_agent"), "Code");
  EXPECT_EQ(mt::task_label("asr"), "Transcribe");
  EXPECT_EQ(mt::task_label("vision"), "Vision");
  // A task with no label of its own is made readable: underscores and dashes become spaces and the
  // first letter a capital.
  EXPECT_EQ(mt::task_label("speech_to-text"), "Speech to text");
  EXPECT_EQ(mt::task_label("align"), "Alignment");
  EXPECT_EQ(mt::task_label("table"), "Tables");
  EXPECT_EQ(mt::task_label("rerank"), "Reranking");
  EXPECT_EQ(mt::task_label("code"), "Code");
  {
    // Switched by hand to compare both languages. "vision" reads the same in Chinese because its
    // label is made from the task text and not looked up.
    tavorin_desktop::i18n::set_english(false);
    EXPECT_EQ(mt::task_label("align"), "对齐");
    EXPECT_EQ(mt::task_label("rerank"), "重排序");
    EXPECT_EQ(mt::task_label("vision"), "Vision");
    // The sort texts below are expected in English, so the language is set back before going on.
    tavorin_desktop::i18n::set_english(true);
  }

  EXPECT_EQ(mt::installed_trigger_key(std::nullopt), "discover.installed.any");
  EXPECT_EQ(mt::installed_trigger_key(std::string("no")), "discover.installed.no");
  EXPECT_EQ(mt::installed_trigger_key(std::string("yes")), "discover.installed.yes");
  // An unknown value is treated like no choice at all.
  EXPECT_EQ(mt::installed_trigger_key(std::string("maybe")), "discover.installed.any");

  struct Case {
    std::string key;
    bool reversed;
    std::string text;
    bool active;
  };
  // Sorting by size and not reversed is the default and the one combination that does not count as
  // active. A key without a label, such as "stars", is shown as it is.
  for (const Case& c : std::vector<Case>{{"size", false, "Sort: Size \u2191", false},
                                         {"size", true, "Sort: Size \u2193", true},
                                         {"popularity", false, "Sort: Popular \u2191", true},
                                         {"stars", false, "Sort: stars \u2191", true}}) {
    EXPECT_EQ(mt::sort_trigger_text(c.key, c.reversed), c.text) << c.key;
    EXPECT_EQ(mt::sort_active(c.key, c.reversed), c.active) << c.key;
  }
}

// ---- the Mine list ------------------------------------------------------------------

class MineList : public ::testing::Test {
 protected:
  // The id is copied into the model first and read again for the family, so the entry's name
  // equals its id and names() can be compared with ids.
  data::CatalogModel cat(std::string id, std::string category, std::optional<uint64_t> at = std::nullopt) {
    data::CatalogModel m = model(id, std::move(category));
    m.family = id;
    m.tier.clear();  // the display name is the id
    m.installedAt = at;
    return m;
  }
  // Groups the fixture's present state anew without any cache. The cache test uses it as the
  // result to compare with.
  mt::MineGroups groups() {
    return mt::mine_groups(catalog, installed, tuned, imported, current);
  }
  static std::string names(const std::vector<mt::MineEntry>& es) {
    std::string out;
    for (const auto& e : es) out += (out.empty() ? "" : ",") + e.name;
    return out;
  }
  // The reference is a catalog id or, for a tuned model, its file path. The list is indexed by the
  // capability's number.
  void use(Domain d, std::string ref) { current[size_t(Domain::Value(d))] = std::move(ref); }

  data::Catalog catalog;
  data::InstalledSet installed;
  std::vector<data::FtModel> tuned;
  std::vector<data::ImportedModel> imported;
  mt::CurrentModels current;
};

TEST_F(MineList, ACurrentCatalogModelOnlyUnderInUseATunedOneUnderBoth) {
  catalog = {cat("lumo", "chat"), cat("echo", "asr"), cat("parla", "translate"), cat("orphan", "weird"),
             cat("ftdir", "weird"), cat("absent", "chat")};
  // "absent" is left out here, so it must show up in no tab.
  installed = {"lumo", "echo", "parla", "orphan", "ftdir"};
  // "ftdir" is both a catalog id and a tuned record's id, so it is listed as the tuned model and
  // not also as Unknown. The other two appear nowhere: "vision" names no capability, and the third
  // is not installed.
  tuned = {{"ftdir", "My tune", "lumo", "chat", true, "/m/tune", 5}, {"t2", "Off", "", "vision", true, "/m/x", 1},
           {"t3", "Gone", "", "chat", false, "/m/y", 1}};
  imported = {{"i1", "Imported", "other-tool", "", true, "/m/i1.gguf", 7}};
  use(Domain::Chat, "/m/tune");
  use(Domain::Asr, "echo");
  // No entry has this reference, so nothing is in use for Translate and "parla" stays in the
  // second tab.
  use(Domain::Translate, "elsewhere");

  const mt::MineGroups g = groups();
  // Ordered by capability, so the asr model comes before the tuned chat model.
  EXPECT_EQ(names(g.tabs[0]), "echo,My tune");
  EXPECT_EQ(names(g.tabs[1]), "lumo,parla,orphan") << "orphan is Unknown and last; ftdir is the tuned model";
  EXPECT_EQ(g.tabs[1].back().kind, mt::EntryKind::Unknown);
  EXPECT_EQ(names(g.tabs[2]), "Imported,My tune") << "chat (the empty category) and the tuned chat model";
  EXPECT_EQ(g.tabs[2][0].capability, Domain::Chat);
  // The prefix tells the kinds apart, so a tuned, an imported and a catalog model with equal ids
  // still get different row keys.
  EXPECT_EQ(g.tabs[0][1].row_key(), "myft-ftdir");
  EXPECT_EQ(g.tabs[2][0].row_key(), "myimp-i1");
  EXPECT_EQ(g.tabs[1][0].row_key(), "mine-lumo");
}

TEST_F(MineList, Orderings) {
  catalog = {cat("b-old", "chat", 10), cat("a-none", "chat"), cat("c-new", "ocr", 30), cat("zz", "x"),
             cat("a-twin", "asr", 10), cat("ab", "chat")};
  for (const auto& m : catalog) installed.insert(m.id);
  // Newest install first, and the two installed at 10 are ordered by name. Those without a time
  // follow, "a-none" before "ab" because a dash sorts before "b". "zz" is last, as its category
  // names no capability.
  EXPECT_EQ(names(groups().tabs[1]), "c-new,a-twin,b-old,a-none,ab,zz");

  // In use: capability order, then names by bytes (a prefix first).
  catalog = {cat("ocr-b", "ocr"), cat("tr", "translate"), cat("code", "code_agent"), cat("chat", "chat"),
             cat("asr", "asr"), cat("emb", "embed")};
  // The set still holds the ids of the earlier catalog, so it is emptied before the new ones go
  // in.
  installed.clear();
  for (const auto& m : catalog) installed.insert(m.id);
  use(Domain::Ocr, "ocr-b");
  use(Domain::Translate, "tr");
  use(Domain::CodeAgent, "code");
  use(Domain::Chat, "chat");
  use(Domain::Asr, "asr");
  use(Domain::Embed, "emb");
  EXPECT_EQ(names(groups().tabs[0]), "tr,asr,ocr-b,chat,emb,code");
  imported = {{"2", "Ab", "", "chat", true, "/b", 0}, {"1", "A", "", "chat", true, "/a", 0},
              {"3", "B", "", "translate", true, "/c", 0}};
  // Capability comes before the name, so the translate model B leads; among the chat models "A"
  // precedes "Ab", being its prefix.
  EXPECT_EQ(names(groups().tabs[2]), "B,A,Ab");
}

TEST_F(MineList, EffectiveTabAndEmptyState) {
  mt::MineGroups g;
  EXPECT_FALSE(mt::effective_tab(g, 1)) << "nothing at all: the empty state whatever is stored";
  // Only the number of entries matters to effective_tab, so blank ones will do.
  g.tabs[1].resize(3);
  // With nothing stored, the first tab that has entries is chosen.
  EXPECT_EQ(mt::effective_tab(g, std::nullopt), 1u);
  EXPECT_EQ(mt::effective_tab(g, 0), 0u) << "a stored empty tab stays";
  EXPECT_EQ(mt::effective_tab(g, 2), 2u);
  // A stored index past the end is pulled back to the last tab.
  EXPECT_EQ(mt::effective_tab(g, 3), 2u);
  g.tabs[2].resize(1);
  g.tabs[1].clear();
  EXPECT_EQ(mt::effective_tab(g, std::nullopt), 2u);
}

TEST_F(MineList, TotalDiskAndRightMeta) {
  English en;
  catalog = {cat("a", "chat"), cat("b", "chat")};
  catalog[0].size_bytes = 1500000000;
  catalog[1].size_bytes = 600000000;
  installed = {"a", "b"};
  // 1.5 GB and 0.6 GB are added up as bytes and formatted once, so no rounding of single sizes
  // gets into the total.
  const uint64_t total = mt::total_size(groups().tabs[1]);
  EXPECT_EQ(mt::human_size(total), "2.1GB");
  EXPECT_EQ(mt::human_size(999), "1KB");

  // With neither a disk nor a size there is no text at all, rather than an empty one.
  EXPECT_EQ(mt::right_meta(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(mt::right_meta(std::string("builtin"), 0), "Built-in disk");
  // The name of the disk is not shown: whatever differs from "builtin" reads as an external disk.
  // A size of 0 drops its part and the separator.
  EXPECT_EQ(mt::right_meta(std::string("T7"), 2000000), "External disk ⏏ · 2MB");
  EXPECT_EQ(mt::right_meta(std::string("Builtin"), 0), "External disk ⏏") << "exactly \"builtin\"";
  EXPECT_EQ(mt::right_meta(std::nullopt, 5000), "5KB");
}

// The kept groups are the groups made anew after any change that can move,
// rename or regroup an entry, and are not made again after a change of
// nothing they show.
TEST_F(MineList, KeptGroupsFollowEveryChangeThatRegroupsAndOnlyThose) {
  catalog = {cat("lumo", "chat", 10), cat("echo", "asr", 20), cat("parla", "translate")};
  installed = {"lumo", "echo"};
  tuned = {{"t1", "My tune", "lumo", "chat", true, "/m/tune", 5}};
  imported = {{"i1", "Imported", "tool", "", true, "/m/i1.gguf", 7}};
  // The source entries are compared as well as the names, so kept groups that refer to entries of
  // an earlier catalog do not pass for equal.
  auto same = [](const mt::MineGroups& a, const mt::MineGroups& b) {
    for (size_t t = 0; t < 3; ++t) {
      if (a.tabs[t].size() != b.tabs[t].size()) return false;
      for (size_t i = 0; i < a.tabs[t].size(); ++i) {
        const mt::MineEntry &x = a.tabs[t][i], &y = b.tabs[t][i];
        if (x.kind != y.kind || x.capability != y.capability || x.name != y.name || x.catalog != y.catalog ||
            x.tuned != y.tuned || x.imported != y.imported)
          return false;
      }
    }
    return true;
  };
  struct Case {
    const char* name;
    // Run one after another on the same fixture, so each change starts from what the earlier ones
    // left.
    std::function<void()> change;
    // Whether the cache has to group again after this change.
    bool regroups;
  };
  // The order matters. After "parla" was added and "echo" removed, the installed set is lumo and
  // parla; the next case makes it lumo and echo, again two ids, so a cache that compared only the
  // count would miss it. The last case keeps the contents and changes only where the entries are
  // stored.
  const std::vector<Case> cases = {
      {"nothing", [] {}, false},
      {"a size (read through the entry when shown)", [&] { catalog[0].size_bytes = 99; }, false},
      {"installed", [&] { installed.insert("parla"); }, true},
      {"uninstalled", [&] { installed.erase("echo"); }, true},
      {"one installed for another, same count", [&] { installed = {"lumo", "echo"}; }, true},
      {"install time", [&] { catalog[2].installedAt = 50; }, true},
      {"category", [&] { catalog[0].category = "ocr"; }, true},
      {"family (the name)", [&] { catalog[2].family = "Parla"; }, true},
      {"model in use", [&] { use(Domain::Chat, "lumo"); }, true},
      {"tuned model installed", [&] { tuned[0].installed = false; }, true},
      {"imported model renamed", [&] { imported[0].name = "Renamed"; }, true},
      {"catalog moved to another buffer", [&] { catalog = data::Catalog(catalog.begin(), catalog.end()); }, true},
  };
  mt::MineGroupsCache cache;
  // Makes the first build, so that the differences counted below come from the changes alone.
  cache.get(catalog, installed, tuned, imported, current);
  for (const Case& c : cases) {
    const int before = cache.builds();
    c.change();
    const auto kept = cache.get(catalog, installed, tuned, imported, current);
    EXPECT_EQ(cache.builds() - before, c.regroups ? 1 : 0) << c.name;
    // Checked also where no build is expected: the kept groups must still equal the ones made
    // anew.
    EXPECT_TRUE(same(*kept, groups())) << c.name;
  }
}

}  // namespace

}  // namespace models_text_test
