#pragma once
// The application in the desktop's launcher: a bundle carries its desktop
// entry (share/applications/<app id>.desktop) and its icon in the hicolor
// theme's sizes (share/icons/hicolor/<size>/apps/<app id>.{png,svg}). An
// unpacked bundle copies both into the user's data folder at every start,
// with the entry's Exec= naming the bundle's real path, so a move or an
// update keeps the launcher pointing at the bundle. Only files that differ
// are written, each through a temporary file and a rename; nothing outside
// the user's data folder is touched, and a run outside a bundle (a build
// folder) installs nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::launcher_entry {

// The entry's file name inside share/applications.
std::string entry_name();

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> data_home();

// The bundle's entry with every Exec= line of its [Desktop Entry] group set to
// start `exe`; none when `exe` cannot stand in an entry.
std::optional<std::string> entry_for(std::string_view bundled, const std::filesystem::path& exe);

struct Outcome {
  int written = 0;    // files written (0: everything was already in place)
  std::string error;  // the first failure, for the log ("" when none)
};
// Puts the entry and icons of `bundle` into `data` (applications/ and
// icons/hicolor/), the entry starting `exe`.
Outcome install(const std::filesystem::path& bundle, const std::filesystem::path& exe,
                const std::filesystem::path& data);

}  // namespace tavorin_desktop::launcher_entry
