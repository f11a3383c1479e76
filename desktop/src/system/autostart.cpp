/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder; that
 * file is the only stored state. is_enabled and set_enabled find the entry's path and the running
 * executable, then leave the file work to their _at variants. Writing and checking both go through
 * exec_word, so an entry counts as ours only if its Exec value is what would be written now, and a
 * moved executable reads as off. Separately, cleanup_legacy unloads and deletes a launch agent
 * file under the home folder.
 */
#include "desktop/src/system/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "desktop/src/system/self_place.h"
#include "desktop/src/system/process.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::autostart::imp {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLaunchctl = "/bin/launchctl";
constexpr const char* kAgentFile = "com.quorvex.tavorin-desktop.plist";

// A variable that is set but empty comes back as an empty string, not as nothing, so callers that
// care test for both.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<fs::path> legacy_agent_path() {
  std::optional<std::string> home = env_value("HOME");
  if (!home) home = env_value("USERPROFILE");
  if (!home) return std::nullopt;
  return fs::path(*home) / "Library" / "LaunchAgents" / kAgentFile;
}

// Best effort: the result of the unload is dropped and the file is removed either way. Without a
// file no process is started.
void cleanup_legacy_with(const std::string& launchctl) {
  const std::optional<fs::path> path = legacy_agent_path();
  if (!path) return;
  std::error_code ec;
  // A dangling link counts as something to remove.
  if (!fs::exists(fs::symlink_status(*path, ec))) return;
  const std::string text = path->string();
  if (quorvex_common::utf8::valid(text)) {
    // The unload comes before the removal because launchctl is given the file's path and needs the
    // file to find the job.
    process::Command cmd(launchctl);
    cmd.arg("unload").arg(text);
    cmd.set_stdin(process::Stdio::null());
    cmd.set_stdout(process::Stdio::null());
    cmd.set_stderr(process::Stdio::null());
    (void)cmd.status();
  }
  fs::remove(*path, ec);
}

void cleanup_legacy() { cleanup_legacy_with(kLaunchctl); }

std::optional<fs::path> entry_path() {
  std::optional<std::string> xdg = env_value("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / "autostart" / (std::string(kAppId) + ".desktop");
  std::optional<std::string> home = env_value("HOME");
  if (!home) home = env_value("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".config" / "autostart" / (std::string(kAppId) + ".desktop");
}

std::string exec_word(const std::string& exe) {
  bool quote = false;
  for (char c : exe)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quote = true;
  std::string word;
  for (char c : exe) {
    // A single % would start a field code in Exec. It does not force quotes: /a%b becomes /a%%b.
    if (c == '%') {
      word += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    word += c;
  }
  if (quote) word = '"' + word + '"';
  // The string-value escape applies on top of the quoting rule.
  std::string value;
  for (char c : word) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// The cast matters where char is signed: bytes of a multi-byte character would be negative there
// and pass for control characters.
bool writable_in_entry(std::string_view path) {
  if (!quorvex_common::utf8::valid(path)) return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string desktop_entry(const fs::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvex Desktop\n"
         "Exec=" +
         exec_word(exe.string()) +
         "\n"
         "Icon=" +
         std::string(kAppId) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool is_enabled_at(const fs::path& entry, const fs::path& exe) {
  std::ifstream in(entry);
  if (!in) return false;
  const std::string ours = exec_word(exe.string());
  bool in_group = false;
  bool names_us = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Keys of other groups are skipped, since an action group may carry an Exec of its own.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Blanks around the '=' are found first and cut in one step: a value of
    // a megabyte of spaces must not cost one erase per space.
    const std::string_view view(line);
    std::string_view key = view.substr(0, eq);
    const size_t key_end = key.find_last_not_of(" \t");
    key = key_end == std::string_view::npos ? std::string_view() : key.substr(0, key_end + 1);
    std::string_view value = view.substr(eq + 1);
    const size_t value_start = value.find_first_not_of(" \t");
    value = value_start == std::string_view::npos ? std::string_view() : value.substr(value_start);
    // GNOME's startup-applications tool switches an entry off with its own
    // key rather than Hidden.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    // Arguments after our word are accepted, but the blank is required: /opt/app does not match
    // /opt/app2. If Exec occurs twice, the last one decides.
    if (key == "Exec") names_us = value == ours || value.rfind(ours + " ", 0) == 0;
  }
  return names_us;
}

// Returns nothing on success, else a text for the failure. Switching off an entry that does not
// exist succeeds, as remove reports no error for a missing file.
std::optional<std::string> set_enabled_at(const fs::path& entry, const fs::path& exe, bool on) {
  std::error_code ec;
  if (!on) {
    fs::remove(entry, ec);
    if (ec) return ec.message();
    return std::nullopt;
  }
  // An entry's values are UTF-8 without control characters (a tab included):
  // a path that cannot be written so would give an entry the session refuses.
  if (!writable_in_entry(exe.string())) return std::string(kSetFailed);
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return ec.message();
  // Written beside the entry and renamed over it, so a reader finds the old entry or the whole new
  // one. The process id keeps two processes off each other's temporary file.
  fs::path tmp = entry;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::error_code(errno ? errno : EACCES, std::generic_category()).message();
    out << desktop_entry(exe);
    // Without the flush a full disk could show up only when the stream is destroyed, after the
    // check.
    out.flush();
    if (!out) {
      // The text is made before close and remove, which may change errno. If errno is 0, EIO
      // stands in, so a failure never reads as success.
      const std::string text = std::error_code(errno ? errno : EIO, std::generic_category()).message();
      out.close();
      fs::remove(tmp, ec);
      return text;
    }
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    // Copied first, because the remove below overwrites ec.
    const std::string text = ec.message();
    fs::remove(tmp, ec);
    return text;
  }
  return std::nullopt;
}

// An unknown entry path or executable reads as off.
bool is_enabled() {
  auto entry = entry_path();
  const fs::path& exe = self_place::exe();
  return entry && !exe.empty() && is_enabled_at(*entry, exe);
}

std::optional<std::string> set_enabled(bool on) {
  auto entry = entry_path();
  if (!entry) return std::string(kSetFailed);
  const fs::path& exe = self_place::exe();
  if (exe.empty()) return std::string(kSetFailed);
  return set_enabled_at(*entry, exe, on);
}

}  // namespace tavorin_desktop::autostart::imp
