/*
 * Decides whether a file named by a search hit may be shown and whether a click opens it or only
 * reveals it. `openable_hit` resolves the links of both the file and each knowledge-base folder
 * before comparing them, so a link inside a folder cannot lead out of it. `hit_open_kind` then
 * looks at the permissions, the extension and the first two bytes.
 */
#include "desktop/src/system/kb_files.h"

#include <fstream>
#include <system_error>

#include "common/src/utf8.h"

namespace tavorin_desktop::kb_files {
namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it (both absolute and normal).
bool inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not text: /kb/a/x lies inside /kb/a, but /kb/ab/x does not,
  // because "ab" differs from "a".
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are control characters too, encoded in UTF-8 as C2 followed by 80 to 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

}  // namespace

HitOpen hit_open_kind(const fs::path& file) {
  std::error_code ec;
  const fs::perms p = fs::status(file, ec).permissions();
  if (ec) return HitOpen::Reveal;
  if ((p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none)
    return HitOpen::Reveal;
  static constexpr std::string_view kLaunchers[] = {
      ".desktop", ".sh", ".bash", ".zsh", ".ksh", ".csh", ".tcsh", ".fish", ".command", ".run",
      ".bin", ".appimage", ".exe", ".msi", ".com", ".bat", ".cmd", ".jar", ".py", ".pyw",
      ".pl", ".rb", ".ps1", ".vbs", ".flatpakref", ".snap"};
  // Lowercased so that "RUN.SH" matches ".sh".
  const std::string ext = quorvex_common::utf8::lower(file.extension().string());
  for (std::string_view l : kLaunchers)
    if (ext == l) return HitOpen::Reveal;
  // A script without an extension still names its interpreter.
  std::ifstream in(file, std::ios::binary);
  char head[2] = {};
  in.read(head, 2);
  if (in.gcount() == 2 && head[0] == '#' && head[1] == '!') return HitOpen::Reveal;
  return HitOpen::Open;
}

std::optional<fs::path> openable_hit(const std::vector<data::KbEntry>& kbs, std::string_view file) {
  if (file.empty() || has_control(file) || file.find("://") != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path target = fs::canonical(fs::path(std::string(file)), ec);
  if (ec || !target.is_absolute()) return std::nullopt;
  if (!fs::is_regular_file(fs::symlink_status(target, ec)) || ec) return std::nullopt;
  for (const auto& kb : kbs) {
    if (kb.folder.empty()) continue;
    const fs::path folder = fs::canonical(fs::path(kb.folder), ec);
    // A folder that is gone or cannot be resolved is skipped, and the next one gets its turn.
    if (ec || !fs::is_directory(folder, ec)) continue;
    if (inside(target, folder)) return target;
  }
  return std::nullopt;
}

}  // namespace tavorin_desktop::kb_files
