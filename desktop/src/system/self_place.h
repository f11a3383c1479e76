#pragma once
// Where this program runs from: its executable, the bundle around it and the
// version that bundle carries. Read once, at start, before an update can swap
// the bundle's folder: afterwards /proc/self/exe names the swapped-out copy
// ("…/Quorvex.app.new/bin/quorvex-desktop (deleted)") and the bundle holds the
// next version's files. Everything that needs our own place (the engine
// locator, the command-line link, launch at login, the install and the
// relaunch) reads it from here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::self_place {

// The version compiled into this build; a bundle may stamp another (below).
inline constexpr const char* kBuiltVersion = "0.4.9";
// The file of a bundle that names its version, one line ("0.5.0").
inline constexpr const char* kVersionFile = "VERSION";

struct Place {
  std::filesystem::path exe;                    // "" when the system cannot tell
  std::optional<std::filesystem::path> bundle;  // none outside a bundle (a build folder)
  std::string version;                          // the bundle's stamp, else kBuiltVersion
};

// The first call reads the place and keeps it for the process's life; main
// calls it before anything else can start an install.
const Place& get();
inline const std::filesystem::path& exe() { return get().exe; }
inline const std::optional<std::filesystem::path>& bundle() { return get().bundle; }
inline const std::string& version() { return get().version; }

// The nearest folder (the path itself or a parent) whose extension is "app".
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& exe);
// The version a bundle's VERSION file names (its first line, trimmed, when it
// reads as three numbers), else `built`.
std::string stamped_version(const std::optional<std::filesystem::path>& bundle, std::string_view built);
// The place of `exe` (read now, not kept).
Place place_of(const std::filesystem::path& exe);

// The user's private runtime folder: $XDG_RUNTIME_DIR, else a 0700 folder of
// ours in the temporary folder; refused when it is a link or not ours.
std::optional<std::filesystem::path> private_runtime_dir();

}  // namespace tavorin_desktop::self_place
