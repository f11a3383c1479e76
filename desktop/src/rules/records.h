#pragma once
// The desktop's records of engine data and the small pure functions over the
// model catalog. Plain values: the controller owns them, the engine client fills
// them from JSON replies; nothing here touches the engine, the disk or the clock.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desktop/src/rules/prefs.h"

namespace tavorin_desktop::data {

// Capability of a model or a task. The order of the values matters: it is the
// order in which LoadedModel::resolve tries them.
class Domain {
 public:
  enum Value : uint8_t { Translate = 0, Asr = 1, Ocr = 2, Chat = 3, Embed = 4, CodeAgent = 5 };

  constexpr Domain(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // "translate", "asr", "ocr", "chat", "embed", "code_agent"; exact case only.
  static std::optional<Domain> for_category(std::string_view category);
  // True exactly when `category` is this Domain's catalog category.
  bool accepts_category(std::string_view category) const { return category == this->category(); }

  // The text of a catalog entry's `category` for this Domain.
  std::string_view category() const;
  // The key of the per-capability model choice ("search" for Embed, "code" for CodeAgent).
  std::string_view capability_key() const;

 private:
  Value v_;
};

inline constexpr std::array<Domain, 6> kAllDomains = {Domain::Translate, Domain::Asr,
                                                       Domain::Ocr,       Domain::Chat,
                                                       Domain::Embed,     Domain::CodeAgent};

enum class FitLevel : uint8_t { Perfect, Good, Strained, CantRun, None };
enum class MemoryTier : uint8_t { Entry, Main, High, None };

struct Fit {
  FitLevel level = FitLevel::None;
  std::optional<double> estTps;  // tokens per second, > 0 when present

  bool operator==(const Fit&) const = default;
};

struct TranslationLang {
  std::string code;
  std::string zh;  // the language's Chinese name
  std::string en;  // its English name

  bool operator==(const TranslationLang&) const = default;
};

struct TranslationMeta {
  std::vector<TranslationLang> langs;  // never empty when read from the engine
  std::string promptZh;                // holds "<target_language>" and "<source_text>"

  // The prompt for one source text: the target language's Chinese name
  // ("中文" when translating to Chinese, "英语" for an unknown code) and then the
  // source text put in place of the template's markers.
  std::string build_prompt(std::string_view target_code, bool to_zh,
                           std::string_view source_text) const;

  bool operator==(const TranslationMeta&) const = default;
};

// One entry of the engine's model catalog or installed list.
struct CatalogModel {
  std::string id;
  std::string family;
  std::string note;
  std::string tier;
  std::string variant;
  std::string category;
  std::string params;
  std::string quant;
  uint16_t min_mac_gb = 0;
  uint64_t size_bytes = 0;
  bool ready = false;
  bool frontier = false;
  Fit fit;
  std::optional<std::string> storageRoot;
  std::optional<std::string> storageDir;
  std::optional<uint64_t> installedAt;
  std::vector<std::string> tasks;
  std::optional<TranslationMeta> translation;
  MemoryTier memoryTier = MemoryTier::None;
  bool derived = false;
  bool experimental = false;
  bool companion = false;
  std::vector<std::string> enhances;
  bool selfAligner = false;
  bool nativeWordTimestamps = false;
  bool diarization = false;
  bool punctuation = false;
  bool biasing = false;

  bool operator==(const CatalogModel&) const = default;
};

using Catalog = std::vector<CatalogModel>;
using OverrideMap = std::map<std::string, std::string>;  // capability key -> model id
using InstalledSet = std::unordered_set<std::string>;

struct KbEntry {
  int64_t id = 0;
  std::string folder;
  std::string status;
  int64_t chunks = 0;
  std::string embedModel;

  bool operator==(const KbEntry&) const = default;
};

struct KbEstimate {
  int64_t est_chunks = 0;
  int64_t est_seconds = 0;
  bool warn = false;

  bool operator==(const KbEstimate&) const = default;
};

struct SearchHit {
  int64_t kb = 0;
  std::string file;
  std::string snippet;
  float score = 0;
  std::optional<float> vectorScore;
  bool matchedVector = false;
  bool matchedKeyword = false;

  bool operator==(const SearchHit&) const = default;
};

struct SchedSnapshot {
  std::optional<std::string> ability;
  bool running = false;
  std::optional<uint64_t> queue_len;
  std::optional<std::string> loading;

  bool operator==(const SchedSnapshot&) const = default;
};

struct LoadedModel {
  std::string model;  // the id as the engine reported it
  std::string id;     // the id the pages look the label up by
  std::optional<Domain> domain;

  // The loaded model with the capability it serves: the Domain whose default
  // entry carries the id (none when two do), else the category of the first
  // entry with the id. No id, no LoadedModel.
  static std::optional<LoadedModel> resolve(std::optional<std::string> id, const Catalog& catalog);

  bool operator==(const LoadedModel&) const = default;
};

struct EngineStatus {
  std::optional<LoadedModel> loaded;
  std::optional<std::string> load_error;
  uint32_t abilities_ready = 0;
  uint32_t abilities_total = static_cast<uint32_t>(kAllDomains.size());
  // The controller sets this from the configured serve port when it is built.
  uint16_t port = 11520;
  bool running = false;
  // Not running because the server's process is stopped (a stop signal): it
  // holds its port and answers nothing until it is ended.
  bool stopped = false;
  bool on_cpu = false;
  bool degraded = false;

  bool operator==(const EngineStatus&) const = default;
};

// The catalog query passed to the engine by the Discover view.
struct DiscoverQuery {
  std::string sort = "size";  // "size", "fit", "added" or "popularity"
  std::optional<std::string> task;
  std::optional<std::string> memory;
  std::optional<std::string> maturity;   // "stable" or "frontier"
  std::optional<std::string> installed;  // "no" or "yes"; absent for all
  bool runnable = false;

  bool operator==(const DiscoverQuery&) const = default;
};

// What the settings page shows: the desktop preferences (their defaults are
// the preference record's), engine settings and a few facts about the machine
// and the application. The engine settings hold placeholders until their
// first read.
struct Settings : DesktopPrefs {
  std::string download_source = "auto";
  std::string memory_guard = "balanced";
  std::string models_dir_effective = "~/.quorvex/models";
  std::string models_dir_source = "default";  // "default", "config" or "env"
  std::string version;
  std::string computer_name;
  std::string machine;
  bool autostart = false;
  bool artifacts_copy_input = false;

  bool operator==(const Settings&) const = default;
};

// The model id that serves `domain`: an installed override from the map when
// the catalog has it for that capability, else the capability's default entry
// (first non-derived, non-companion entry of its category, installed or not);
// empty when none.
std::string resolve_model(Domain domain, const OverrideMap& overrides,
                          const InstalledSet& installed, const Catalog& catalog);

// Whether the model resolve_model picks is installed.
bool capability_ready(Domain domain, const OverrideMap& overrides, const InstalledSet& installed,
                      const Catalog& catalog);

// "<family>-<tier>" with the family's capitals taken from a catalog id that
// starts with it and the tier normalised ("v3", "Mini", "8B"); the id when the
// family or tier is empty.
std::string family_display_name(const Catalog& catalog, const CatalogModel& model);
// family_display_name for many models of one catalog: the entries are
// indexed by family once, so naming every model of a large catalog does not
// walk the catalog for each. Holds a reference to `catalog`.
class FamilyNames {
 public:
  explicit FamilyNames(const Catalog& catalog);
  std::string name(const CatalogModel& model) const;

 private:
  const Catalog& catalog_;
  std::unordered_map<std::string, std::vector<size_t>> by_family_;
};

// Billions of parameters from texts like "7B", "0.6B", "700M", "235B-A22B".
std::optional<double> parse_params_b(std::string_view params);

}  // namespace tavorin_desktop::data
