#pragma once
// The desktop's own preferences, which the engine never reads: the file
// `desktop.toml` in the folder of the engine's configuration file, the active
// profile's folder. That folder comes from the profile rules the desktop shares
// with the engine (common/src/profile.h), so finding it runs no engine command:
// start-up never waits on the engine, however slow or hung it is.
//
// Reading is tolerant: no path, an unreadable file or bad TOML give the
// defaults as a whole; a key of the wrong type, or a theme or language outside
// the accepted values, keeps its default alone. Writing replaces the whole file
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

// Writes the whole record to the file named by the first load(); nothing when
// that found none. Failures are silent.
void save(const DesktopPrefs& prefs);

// The parts of load() and save() that take the file themselves.
DesktopPrefs parse(std::string_view toml_text);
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
// Forgets the resolved path, so the next load() resolves it again.
void forget_path();
}  // namespace testing

}  // namespace tavorin_desktop::config
