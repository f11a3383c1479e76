#pragma once
// The options a transcription run sends for its model: word timestamps,
// punctuation, diarization and hot words, from the per-model maps the
// parameter dialog writes and the catalog's flags, and how long the segments
// it cuts are. Pure derivations.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/rules/records.h"

namespace tavorin_desktop::transcribe {

// ---- per-model options ---------------------------------------------------------

// The per-model option maps and hot words the parameter dialog writes.
using OptionMap = std::map<std::string, bool>;

// The option stored under exactly `model` in the map; otherwise the catalog
// flag of the first entry whose id equals `model` ignoring ASCII case
// (selfAligner, punctuation, diarization); otherwise false.
bool word_ts_enabled(const data::Catalog& catalog, const OptionMap& word_timestamps, std::string_view model);
bool punc_enabled(const data::Catalog& catalog, const OptionMap& punctuation, std::string_view model);
bool diar_enabled(const data::Catalog& catalog, const OptionMap& diarization, std::string_view model);

// The companion aligner that serves the model's family: the first catalog
// entry marked companion and ready whose `enhances` names the family (ASCII
// case ignored).
std::optional<std::string> companion_aligner_for(const data::Catalog& catalog, std::string_view model);

// Whether word timestamps can be had for the model at all.
bool supports_word_timestamps(const data::Catalog& catalog, std::string_view model);

// The hot words sent as context: only for a model the catalog marks as
// biasing, with biasing switched on for exactly that id, and a hot-words text
// that is not blank (sent trimmed).
std::optional<std::string> context_for(const data::Catalog& catalog, const OptionMap& biasing,
                                       std::string_view hotwords, std::string_view model);

// What a run captures when it starts.
struct Options {
  std::string model;
  std::optional<std::string> context;
  bool words = false;  // word timestamps asked for (diarization needs them too)
  bool punctuate = false;
  bool diarize = false;
  bool operator==(const Options&) const = default;
};
Options options_for(const data::Catalog& catalog, const data::Settings& settings, const std::string& model);

// Segments are about this long, each cut at the quietest point within
// kSearchSecs of its target; word timestamps want the longer segments.
inline constexpr uint32_t kSegmentSecs = 60;
inline constexpr uint32_t kWordSegmentSecs = 90;
inline constexpr uint32_t kSearchSecs = 15;
uint32_t segment_secs(bool words);

}  // namespace tavorin_desktop::transcribe
