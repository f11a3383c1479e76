/*
 * Finds registered volumes in the "volumes" state document and judges whether the folder at a
 * mount point is still the registered one. write_marker() leaves a nonce in the folder, and
 * status_of() later compares it with the entry's id. The two lookups return copies of entries, or
 * nothing when `roots` is missing or no array.
 */
#include "engine-standin/src/volumes.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine-standin/src/state.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace standin::volumes {

std::string status_of(const json& root) {
  std::string mount = root.is_object() ? root.value("mountPoint", "") : "";
  std::string id = root.is_object() ? root.value("id", "") : "";
  std::error_code ec;
  if (mount.empty() || !fs::is_directory(mount, ec)) return "unavailable";
  std::ifstream in(fs::path(mount) / kMarker);
  std::stringstream ss;
  ss << in.rdbuf();
  // A missing marker leaves the text empty, which parses to a discarded value and so ends as
  // identity_conflict, like a wrong nonce. Write access is tested only after the identity matches.
  json marker = json::parse(ss.str(), nullptr, false);
  if (!marker.is_object() || marker.value("nonce", "") != id) return "identity_conflict";
  if (::access(mount.c_str(), W_OK) != 0) return "read_only";
  return "online";
}

bool write_marker(const fs::path& folder, const std::string& nonce) {
  std::ofstream out(folder / kMarker, std::ios::trunc);
  out << json{{"nonce", nonce}}.dump() << "\n";
  return static_cast<bool>(out);
}

std::optional<json> containing(const fs::path& path) {
  json vols = state::read("volumes");
  if (!vols.is_object() || !vols.contains("roots") || !vols["roots"].is_array()) return std::nullopt;
  std::error_code ec;
  // weakly_canonical() resolves the part of the path that exists, so a file yet to be created can
  // be looked up too.
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal();
  std::optional<json> best;
  size_t best_len = 0;
  for (const json& r : vols["roots"]) {
    if (!r.is_object()) continue;
    fs::path mount = fs::path(r.value("mountPoint", "")).lexically_normal();
    std::string m = mount.string();
    while (m.size() > 1 && m.back() == '/') m.pop_back();
    std::string s = p.string();
    // The added "/" keeps /data/ab from counting as inside /data/a.
    if (m.empty() || !(s == m || s.rfind(m + "/", 0) == 0)) continue;
    // The longest match wins, so a volume nested in another takes precedence.
    if (m.size() >= best_len) {
      best = r;
      best_len = m.size();
    }
  }
  return best;
}

std::optional<json> by_id(const std::string& id) {
  json vols = state::read("volumes");
  if (!vols.is_object() || !vols.contains("roots") || !vols["roots"].is_array()) return std::nullopt;
  for (const json& r : vols["roots"])
    if (r.is_object() && r.value("id", "") == id) return r;
  return std::nullopt;
}

}  // namespace standin::volumes
