#pragma once
// The desktop's own preferences, which the engine never reads: the file
// `desktop.toml` in the folder of the engine's configuration file, the active
// profile's folder. That folder comes from the profile rules the desktop shares
// with the engine (common/src/profile.h), so finding it runs no engine command:
// start-up never waits on the engine, however slow or hung it is.
//
// Reading is tolerant: no path or an unreadable file give the defaults as a
// whole; a line that is not TOML is left out and the rest is read; a key of
// the wrong type, or a theme or language outside the accepted values, keeps
// its default alone.
//
// A file that start-up could not read whole is never written over without a
// copy: load() first keeps its bytes beside it as
// `desktop.toml.unreadable-<yyyymmdd>-<hhmmss>` (a file it cannot open at all
// is renamed to that name, which needs no reading), and says so through
// set_aside(). When neither works, save() writes nothing for the rest of the
// process. Writing replaces the whole file
// through `desktop.toml.<pid>.tmp` and one rename, so a reader never sees half
// a file; it gives up silently.
//
// The preferences are loaded at start-up and saved from the UI thread after
// every settings change. The path is resolved once per process, by the first
// `load()`, and every later `load()` and `save()` reuses that answer (a missing
// answer included), so a profile switched while the window is open does not
// move the file under it. A `save()` before any `load()` writes nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/rules/prefs.h"

namespace tavorin_desktop::config {

using DesktopPrefs = data::DesktopPrefs;

// `desktop.toml` in the active profile's folder (quorvex_common::profile::dir,
// which creates the folder as the engine would); nothing when the profile rules
// refuse (a linked profiles folder, an invalid active-profile marker, a folder
// that cannot be created). Not cached: see resolved_path().
std::optional<std::filesystem::path> path();

// The path of the first load() (resolving it then), the same answer for the
// rest of the process.
std::optional<std::filesystem::path> resolved_path();

// The preferences from desktop.toml; the defaults when there is no path or the
// file cannot be read. Never fails.
DesktopPrefs load();

// What the last load() did with a file it could not read whole.
struct SetAside {
  std::filesystem::path file;                 // desktop.toml
  std::optional<std::filesystem::path> copy;  // its bytes, kept; nothing when no copy could be made
  bool operator==(const SetAside&) const = default;
};
// Nothing when the last load() read its file whole (or found none).
std::optional<SetAside> set_aside();

// The parts of load() for one file: reads it and, when it cannot be read
// whole, keeps its bytes beside it (see above). `stamp` is the local time the
// copy's name carries ("20261217-043000").
struct Loaded {
  DesktopPrefs prefs;
  std::optional<SetAside> set_aside;
  bool may_save = true;  // false: the file could be neither read nor kept
};
Loaded load_keeping(const std::filesystem::path& file, std::string_view stamp);

// Writes the whole record to the file named by the first load(); nothing when
// that found none. Failures are silent.
void save(const DesktopPrefs& prefs);

// The parts of load() and save() that take the file themselves.
DesktopPrefs parse(std::string_view toml_text);
// parse(), and whether every line and every known key was read as written
// (false: the file holds something a save would not keep).
DesktopPrefs parse_checked(std::string_view toml_text, bool& whole);
DesktopPrefs load_from(const std::filesystem::path& file);
// The TOML text of a record: the plain values first, then one table per map.
std::string to_toml(const DesktopPrefs& prefs);
// Creates the folder, writes `<file>.<pid>.tmp` and renames it over `file`;
// false (and no temporary file left) when that failed. Removes stale
// temporary files first (see remove_stale_temp_files).
bool save_to(const std::filesystem::path& file, const DesktopPrefs& prefs);

// Removes the `<file>.<pid>.tmp` files that a save killed mid-write left next
// to `file`: those of a pid that names no running process. The files of a
// running process stay (another instance may be saving right now), and so
// does this process's own. load() does this too, before it reads.
void remove_stale_temp_files(const std::filesystem::path& file);

namespace testing {
// Forgets the resolved path and what the last load() set aside, so the next
// load() resolves it again.
void forget_path();
}  // namespace testing

}  // namespace tavorin_desktop::config
