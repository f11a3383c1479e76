#pragma once
// Launch at login: the system calls behind the settings switch.
//
// On Linux the application starts at login through an XDG autostart entry,
// `$XDG_CONFIG_HOME/autostart/<app id>.desktop` (`~/.config` without
// XDG_CONFIG_HOME), whose `Exec=` names our own executable. The switch reads
// on when that file exists, is not hidden (`Hidden=true`) and names us.
//
// Older versions started at login through a per-user launch agent file; every
// start of the application and every use of the switch removes it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::autostart::imp {

// The desktop entry's file name without its ".desktop".
inline constexpr const char* kAppId = "quorvex-desktop";
// A failed switch without a system text.
inline constexpr const char* kSetFailed = "设置开机自启失败";

// The autostart entry of this application; none without a config folder
// (neither an absolute XDG_CONFIG_HOME nor a home folder).
std::optional<std::filesystem::path> entry_path();

// The entry's text for the executable `exe`.
std::string desktop_entry(const std::filesystem::path& exe);
// `exe` as one word of an Exec= line (quoted when it needs quoting).
std::string exec_word(const std::string& exe);
// Whether a path can stand in an entry: UTF-8 without control characters.
bool writable_in_entry(std::string_view path);

// Whether the entry at `entry` exists, is neither hidden nor switched off
// (`X-GNOME-Autostart-enabled=false`) and starts `exe`.
bool is_enabled_at(const std::filesystem::path& entry, const std::filesystem::path& exe);
// Writes (on) or removes (off) the entry; nothing on success, else the
// system's text of the failure.
std::optional<std::string> set_enabled_at(const std::filesystem::path& entry, const std::filesystem::path& exe,
                                          bool on);

// The same for this application's entry and running executable.
bool is_enabled();
std::optional<std::string> set_enabled(bool on);

// The launch agent file older versions installed, under the user's home folder
// (HOME, else USERPROFILE); nothing without a home folder.
std::optional<std::filesystem::path> legacy_agent_path();

// Unloads the legacy launch agent with `launchctl unload <path>` and deletes
// the file. Every failure is silent: no home folder, no file, launchctl missing
// or failing (there is none on a system without launchd), deletion failing.
// Safe to run on any thread; it touches nothing but that file.
void cleanup_legacy();

// cleanup_legacy() with the service tool named, for tests.
void cleanup_legacy_with(const std::string& launchctl);

}  // namespace tavorin_desktop::autostart::imp
