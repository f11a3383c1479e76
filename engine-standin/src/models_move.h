#pragma once
// Moving the models folder: what the dry run and the migration job share.
//
// A migration copies each model folder, so it can be interrupted at any point
// and simply run again:
//   - a model is copied under a hidden partial name at the target
//     (".<name>.partial"), checked against its source, renamed into place, and
//     only then is its source deleted;
//   - a run removes the partial copies an earlier run left behind before it
//     starts;
//   - a model whose target copy holds every file of its source at the same
//     size is complete: it is not copied again, only what is left of its source
//     goes (an earlier run stopped while deleting it);
//   - a target copy that holds only part of its source (fewer files, or
//     shorter ones) is replaced; one holding files its source lacks, while it
//     lacks some of the source's, belongs to someone else and stops the run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace standin::models_move {

// Why a target cannot take the models of `from`, before anything moves: the
// same folder, a folder inside the current one, the current folder inside it,
// or a folder that cannot be written. Nothing when it can.
std::optional<std::string> refuse_target(const std::filesystem::path& from, const std::filesystem::path& to);

enum class AtTarget { Absent, Complete, Partial, Conflict };
AtTarget classify(const std::filesystem::path& source, const std::filesystem::path& target);

struct Plan {
  std::vector<std::filesystem::path> models;  // model folders of the source, sorted
  uint64_t bytes = 0;                         // their size in all
  uint64_t needed = 0;                        // what has to be copied (complete targets excluded)
  std::optional<std::string> conflict;        // a model the target already has as someone else's
};
Plan plan(const std::filesystem::path& from, const std::filesystem::path& to);

// Free bytes where `to` is (or would be created); the scenario
// models-dir.dry-run.avail=<bytes> replaces the measure. Nothing when unknown.
std::optional<uint64_t> available(const std::filesystem::path& to);

// Reads a whole unsigned decimal number; nothing for anything else.
std::optional<uint64_t> parse_u64(const std::string& s);

}  // namespace standin::models_move
