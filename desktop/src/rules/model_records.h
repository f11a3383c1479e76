#pragma once
// The user's own models besides the catalog: tuned models that a cloud
// fine-tuning job produced, and model files imported from the machine. The
// engine lists both; the controller keeps the lists. Also the engine's
// per-model parameters.
#include <cstdint>
#include <string>

namespace tavorin_desktop::data {

// Members in the order of the engine's list entries.
struct FtModel {
  std::string id;
  std::string name;
  std::string baseId;    // the model it was tuned from
  std::string category;  // its capability category
  bool installed = false;
  std::string path;      // where it lies on the machine: its model reference
  uint64_t bytes = 0;

  bool operator==(const FtModel&) const = default;
};

struct ImportedModel {
  std::string id;
  std::string name;
  std::string source;
  std::string category;  // empty reads as "chat" wherever a capability is derived
  bool installed = false;
  std::string ggufPath;  // the model file: its model reference
  uint64_t sizeBytes = 0;

  bool operator==(const ImportedModel&) const = default;
};

// One engine parameter of one model, in the engine's order.
struct ParamRow {
  std::string key;
  std::string value;
  std::string src;  // "user", "factory", "builtin" (also when the engine gives none), …
  bool operator==(const ParamRow&) const = default;
};

}  // namespace tavorin_desktop::data
