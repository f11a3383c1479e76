#pragma once
// Which files of the knowledge-search hits may be shown, and how: the part of
// the page's rules that reads the disk.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/src/rules/records.h"

namespace tavorin_desktop::kb_files {

// The file a hit names, as it may be shown: an existing regular file (after
// resolving links) that lies inside the folder of a listed knowledge base.
// None for anything else: a missing file, a folder, a device, a path that
// leaves every knowledge-base folder, a text with control characters.
std::optional<std::filesystem::path> openable_hit(const std::vector<data::KbEntry>& kbs, std::string_view file);

// What a click on a hit does with its (openable) file: open it in its default
// application, or, for a file the desktop would run instead of showing — any
// execute bit, a `.desktop` entry, a shell script or another launcher (by its
// extension or a "#!" first line) — show it in the file manager.
enum class HitOpen { Open, Reveal };
HitOpen hit_open_kind(const std::filesystem::path& file);

}  // namespace tavorin_desktop::kb_files
