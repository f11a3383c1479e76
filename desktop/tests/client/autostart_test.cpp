#include "desktop/src/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testsupport/temp_home.h"

namespace fs = std::filesystem;
using namespace tavorin_desktop::autostart::imp;
using quorvex::testing::read_file;
using quorvex::testing::write_file;

namespace {

// A launchctl double that appends its arguments, one run per line.
struct FakeLaunchctl {
  quorvex::testing::TempDir dir;
  fs::path log = dir.path() / "calls.txt";
  fs::path tool = dir.path() / "launchctl";
  FakeLaunchctl() {
    write_file(tool, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexit 3\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  std::string calls() const { return fs::exists(log) ? read_file(log) : std::string(); }
};

fs::path agent_under(const fs::path& home) {
  return home / "Library" / "LaunchAgents" / "com.quorvex.tavorin-desktop.plist";
}

}  // namespace

TEST(LegacyAgent, PresentFileIsUnloadedThenDeletedWhateverLaunchctlSays) {
  quorvex::testing::TempHome home;
  FakeLaunchctl launchctl;
  const fs::path agent = agent_under(home.path());
  write_file(agent, "<plist/>");

  cleanup_legacy_with(launchctl.tool.string());

  EXPECT_EQ(launchctl.calls(), "unload " + agent.string() + "\n");
  EXPECT_FALSE(fs::exists(agent));
}

TEST(LegacyAgent, NoFileStartsNoProcess) {
  quorvex::testing::TempHome home;
  FakeLaunchctl launchctl;
  cleanup_legacy_with(launchctl.tool.string());
  EXPECT_EQ(launchctl.calls(), "");
}

TEST(LegacyAgent, MissingLaunchctlStillDeletesTheFile) {
  quorvex::testing::TempHome home;
  const fs::path agent = agent_under(home.path());
  write_file(agent, "<plist/>");
  cleanup_legacy_with((home.path() / "no-such-tool").string());
  EXPECT_FALSE(fs::exists(agent));
}

TEST(LegacyAgent, HomeFallsBackToUserProfile) {
  quorvex::testing::TempHome home;
  quorvex::testing::TempDir profile;
  const std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  setenv("USERPROFILE", profile.path().c_str(), 1);
  const auto path = legacy_agent_path();
  EXPECT_EQ(path, agent_under(profile.path()));
  unsetenv("USERPROFILE");
  EXPECT_FALSE(legacy_agent_path().has_value());
  setenv("HOME", saved.c_str(), 1);
}
