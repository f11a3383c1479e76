/*
 * Works out a transcription's options from the model catalog and the per-model settings.
 * options_for gathers them through the helpers above it; the word, punctuation and diarization
 * switches share option(), where a stored choice beats the catalog's flag. Catalog ids are matched
 * without regard to ASCII case, while the settings maps are searched for the exact text.
 */
#include "desktop/src/rules/asr_options.h"

#include "common/src/utf8.h"

namespace tavorin_desktop::transcribe {
namespace {

namespace utf8 = quorvex_common::utf8;

bool eq_ascii_nocase(std::string_view a, std::string_view b) { return utf8::equal_ascii_nocase(a, b); }

const data::CatalogModel* entry_for(const data::Catalog& catalog, std::string_view model) {
  for (const data::CatalogModel& m : catalog)
    if (eq_ascii_nocase(m.id, model)) return &m;
  return nullptr;
}

// The map's value under exactly `model`, else the catalog's flag.
bool option(const OptionMap& map, std::string_view model, const data::Catalog& catalog,
            bool data::CatalogModel::*flag) {
  // A stored false counts as a choice: {"m1": false} turns off a flag the catalog sets. Asked as
  // "M1", the map misses and the catalog's flag decides.
  if (auto it = map.find(std::string(model)); it != map.end()) return it->second;
  const data::CatalogModel* m = entry_for(catalog, model);
  return m && m->*flag;
}

}  // namespace

bool word_ts_enabled(const data::Catalog& catalog, const OptionMap& word_timestamps, std::string_view model) {
  return option(word_timestamps, model, catalog, &data::CatalogModel::selfAligner);
}
bool punc_enabled(const data::Catalog& catalog, const OptionMap& punctuation, std::string_view model) {
  return option(punctuation, model, catalog, &data::CatalogModel::punctuation);
}
bool diar_enabled(const data::Catalog& catalog, const OptionMap& diarization, std::string_view model) {
  return option(diarization, model, catalog, &data::CatalogModel::diarization);
}

std::optional<std::string> companion_aligner_for(const data::Catalog& catalog, std::string_view model) {
  const data::CatalogModel* m = entry_for(catalog, model);
  if (!m) return std::nullopt;
  for (const data::CatalogModel& c : catalog) {
    // Companions not ready are passed over; among the rest the first in catalog order wins.
    if (!c.companion || !c.ready) continue;
    for (const std::string& fam : c.enhances)
      if (eq_ascii_nocase(fam, m->family)) return c.id;
  }
  return std::nullopt;
}

bool supports_word_timestamps(const data::Catalog& catalog, std::string_view model) {
  if (const data::CatalogModel* m = entry_for(catalog, model); m && (m->selfAligner || m->nativeWordTimestamps))
    return true;
  // A model the catalog lacks ends here as false, since it has no family to match.
  return companion_aligner_for(catalog, model).has_value();
}

std::optional<std::string> context_for(const data::Catalog& catalog, const OptionMap& biasing,
                                       std::string_view hotwords, std::string_view model) {
  const data::CatalogModel* m = entry_for(catalog, model);
  if (!m || !m->biasing) return std::nullopt;
  auto on = biasing.find(std::string(model));
  // Unlike the other switches, biasing has no catalog default: without a stored true it is off.
  if (on == biasing.end() || !on->second) return std::nullopt;
  const std::string_view t = utf8::trim(hotwords);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Options options_for(const data::Catalog& catalog, const data::Settings& s, const std::string& model) {
  Options o;
  o.model = model;
  o.context = context_for(catalog, s.biasing, s.hotwords, model);
  o.diarize = diar_enabled(catalog, s.diarization, model);
  // Diarization forces word times on, even where their own setting is false.
  o.words = word_ts_enabled(catalog, s.word_timestamps, model) || o.diarize;
  o.punctuate = punc_enabled(catalog, s.punctuation, model);
  return o;
}

uint32_t segment_secs(bool words) { return words ? kWordSegmentSecs : kSegmentSecs; }

}  // namespace tavorin_desktop::transcribe
