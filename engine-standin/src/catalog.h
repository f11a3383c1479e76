#pragma once
// The stand-in's model catalog: a fixed set of models over every capability,
// with what this machine makes of them (fit, installed state, storage).
//
// The machine the stand-in pretends to be has a fixed amount of memory, so fit
// levels do not depend on where the tests run: 32 GB unless the scenario
// `machine.memory-gb=<n>` says otherwise.
//
// Installed state: the fixture marks a few models as installed out of the box;
// models.json (standin::state) overrides that once a download or a removal
// changed a model.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin::catalog {

// Memory of the pretended machine in GB.
double machine_memory_gb();

// Every catalog entry as `list --json` prints it, in the catalog's own order
// (grouped by capability), with `installed`, `fit` and, for installed models,
// `storageRoot`, `storageDir` and `installedAt` filled in. Two members are the
// stand-in's own and used for sorting: `popularity` and `addedAt`.
std::vector<nlohmann::json> entries();

// The entry with this id (exact match).
std::optional<nlohmann::json> find(const std::string& id);

}  // namespace standin::catalog
