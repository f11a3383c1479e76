/*
 * Judges whether model folders can move from one root to another, reading the disk but changing
 * nothing on it. refuse_target compares the two roots as a whole; plan takes the source's direct
 * subfolders and has classify weigh each against its namesake at the target. Their verdicts rest
 * on relative paths and sizes from files_of, not on file contents.
 */
#include "engine-standin/src/models_move.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "engine-standin/src/scenario.h"

namespace fs = std::filesystem;

namespace standin::models_move {
namespace {

// Resolves symlinks in the part of the path that exists, so two spellings of one folder compare
// equal.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? p.lexically_normal() : c;
}

// `inner` lies strictly below `outer`.
bool below(const fs::path& inner, const fs::path& outer) {
  // "/m/a" against "/m" gives "a", which is below; "/m2" gives "../m2", which is not, though a
  // string prefix test would accept it.
  fs::path rel = inner.lexically_relative(outer);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

fs::path existing_ancestor(fs::path p) {
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p.empty() ? fs::path("/") : p;
}

// Relative path → size of every regular file under `dir`.
std::map<std::string, uintmax_t> files_of(const fs::path& dir) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->is_regular_file(fe)) out[it->path().lexically_relative(dir).string()] = it->file_size(fe);
  }
  return out;
}

}  // namespace

std::optional<std::string> refuse_target(const fs::path& from, const fs::path& to) {
  const fs::path a = canonical_or_self(from), b = canonical_or_self(to);
  if (a == b) return "新目录与当前目录相同：" + to.string();
  if (below(b, a)) return "新目录在当前模型目录里面，迁移会把模型复制进它自己：" + to.string();
  if (below(a, b)) return "当前模型目录在新目录里面：" + to.string();
  std::error_code ec;
  if (fs::exists(b, ec) && !fs::is_directory(b, ec)) return "新位置不是目录：" + to.string();
  const fs::path near = existing_ancestor(b);
  // Creating an entry takes write and search permission on the folder that holds it, here the
  // nearest one that already exists.
  if (::access(near.c_str(), W_OK | X_OK) != 0) return "新目录不可写：" + to.string();
  return std::nullopt;
}

AtTarget classify(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return AtTarget::Absent;
  if (!fs::is_directory(target, ec)) return AtTarget::Conflict;
  const auto src = files_of(source), dst = files_of(target);
  // Extra target files do not matter here, and a source without files counts as complete.
  const bool source_in_target = std::all_of(src.begin(), src.end(), [&](const auto& f) {
    auto it = dst.find(f.first);
    return it != dst.end() && it->second == f.second;
  });
  if (source_in_target) return AtTarget::Complete;
  // 40 bytes of a 100-byte source file is Partial, 120 bytes is Conflict; an empty target folder
  // is Partial.
  const bool target_in_source = std::all_of(dst.begin(), dst.end(), [&](const auto& f) {
    auto it = src.find(f.first);
    return it != src.end() && it->second >= f.second;
  });
  return target_in_source ? AtTarget::Partial : AtTarget::Conflict;
}

Plan plan(const fs::path& from, const fs::path& to) {
  Plan p;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code de;
    if (it->is_directory(de) && !it->path().filename().string().starts_with(".")) p.models.push_back(it->path());
  }
  std::sort(p.models.begin(), p.models.end());
  for (const auto& m : p.models) {
    uintmax_t size = 0;
    for (const auto& [rel, bytes] : files_of(m)) size += bytes;
    p.bytes += size;
    switch (classify(m, to / m.filename())) {
      // With a complete model of 100 bytes and a partial one of 50, bytes is 150 and needed 50: a
      // partial copy counts in full.
      case AtTarget::Complete: break;
      case AtTarget::Conflict:
        if (!p.conflict) p.conflict = m.filename().string();
        [[fallthrough]];
      default: p.needed += size;
    }
  }
  return p;
}

std::optional<uint64_t> parse_u64(const std::string& s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap: 18446744073709551615 passes,
    // 18446744073709551616 gives nothing.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> available(const fs::path& to) {
  if (auto a = scenario::param("models-dir.dry-run.avail")) return parse_u64(*a);
  std::error_code ec;
  auto info = fs::space(existing_ancestor(canonical_or_self(to)), ec);
  if (ec) return std::nullopt;
  return info.available;
}

}  // namespace standin::models_move
