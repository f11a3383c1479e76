#pragma once
// Volumes registered for frontier models (volumes.json, see cmd_import.cpp):
// each registered folder holds a marker file naming its volume, so a folder
// that was swapped for another drive at the same place is told apart.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin::volumes {

inline constexpr const char* kMarker = ".quorvex-volume";

// "online", "identity_conflict", "read_only" or "unavailable" for one entry of
// volumes.json's `roots`.
std::string status_of(const nlohmann::json& root);

// Writes the marker holding `nonce` into `folder`.
bool write_marker(const std::filesystem::path& folder, const std::string& nonce);

// The registered volume whose folder is `path` or holds it.
std::optional<nlohmann::json> containing(const std::filesystem::path& path);

// The registered volume whose id (its nonce) is `id`.
std::optional<nlohmann::json> by_id(const std::string& id);

}  // namespace standin::volumes
