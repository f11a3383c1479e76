#pragma once
// The product folder in the user's home folder and the profiles inside it.
//
// Layout: $HOME/.quorvex/active_profile (name of the active profile),
// $HOME/.quorvex/profiles/<name>/ (one folder per profile). Every call reads the
// file system afresh; nothing is cached, so any thread may call at any time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/src/error.h"

namespace quorvex_common {

// $HOME as a path, or "." when HOME is unset or empty.
std::filesystem::path home_dir();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
uint64_t now_millis();
// The same rule for a given instant (whole seconds * 1000 + whole milliseconds).
uint64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// Text in double quotes with quotes, backslashes and control characters
// escaped, so an empty or odd value stays visible in a message.
std::string quoted(std::string_view s);

// Reads a whole file. On failure returns the system error (ENOENT when the file
// does not exist) and leaves `out` empty.
std::error_code read_text_file(const std::filesystem::path& p, std::string& out);

namespace profile {

inline constexpr std::string_view kDefaultProfile = "default";

// home_dir()/.quorvex; never fails and never creates it.
std::filesystem::path root();

// 1 to 64 bytes of ASCII letters, digits, '_' or '-'.
quorvex::Result<void> validate_name(std::string_view name);

// Name of the active profile of the given product folder: the trimmed content
// of its `active_profile` marker, or "default" when there is no marker.
quorvex::Result<std::string> active_at(const std::filesystem::path& product);

// Folder of the active profile: moves a legacy config.toml into the default
// profile once, refuses symbolic links, creates the folder when missing.
quorvex::Result<std::filesystem::path> dir();

}  // namespace profile
}  // namespace quorvex_common
