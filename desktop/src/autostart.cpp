/*
 * Removes the old launch agent: finds its path under the home folder, has launchctl unload it,
 * then deletes the file. No step reports a failure to the caller.
 */
#include "desktop/src/autostart.h"

#include <cstdlib>
#include <system_error>

#include "desktop/src/process.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::autostart::imp {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLaunchctl = "/bin/launchctl";
constexpr const char* kAgentFile = "com.quorvex.tavorin-desktop.plist";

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

void cleanup_legacy_with(const std::string& launchctl) {
  const std::optional<fs::path> path = legacy_agent_path();
  if (!path) return;
  // Passing an error code keeps the file system calls from throwing.
  std::error_code ec;
  // A dangling link counts as something to remove.
  if (!fs::exists(fs::symlink_status(*path, ec))) return;
  const std::string text = path->string();
  // The tool is given only a valid UTF-8 path; a file with another path is still deleted below.
  if (quorvex_common::utf8::valid(text)) {
    process::Command cmd(launchctl);
    // Unloading comes before the deletion because launchctl reads the agent file to learn what to
    // unload.
    cmd.arg("unload").arg(text);
    cmd.set_stdin(process::Stdio::null());
    cmd.set_stdout(process::Stdio::null());
    cmd.set_stderr(process::Stdio::null());
    (void)cmd.status();
  }
  fs::remove(*path, ec);
}

void cleanup_legacy() { cleanup_legacy_with(kLaunchctl); }

}  // namespace tavorin_desktop::autostart::imp
