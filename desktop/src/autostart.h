#pragma once
// Launch at login: the system calls behind the settings switch.
//
// Older versions started at login through a per-user launch agent file; every
// start of the application removes it. Only that clean-up lives here so far.
#include <filesystem>
#include <optional>
#include <string>

namespace tavorin_desktop::autostart::imp {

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
