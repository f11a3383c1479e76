/*
 * Checks the removal of an old launchd agent file and the switching on, switching off and reading
 * of an XDG autostart entry. A small script stands in for launchctl, and homes and config folders
 * are temporary. The functions ending in `_at` get the entry and the program as arguments, while
 * the others find them through the environment and the running program. Environment variables
 * belong to the whole process, so a test that changes one has to put it back for those after it.
 */
#include "desktop/src/system/autostart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/temp_home.h"

namespace autostart_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop::autostart::imp;
using quorvex::testing::read_file;
using quorvex::testing::write_file;

namespace {

// A launchctl double that appends its arguments, one run per line.
struct FakeLaunchctl {
  // Must stay the first member: `log` and `tool` are initialised from it, in the order of
  // declaration.
  quorvex::testing::TempDir dir;
  fs::path log = dir.path() / "calls.txt";
  fs::path tool = dir.path() / "launchctl";
  FakeLaunchctl() {
    // Exit code 3 makes every run a failed one, so a cleanup that stops at launchctl's failure
    // would leave the agent file behind.
    write_file(tool, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexit 3\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  // The script creates the log on its first run, so no file means launchctl was not called.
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

  // The whole log is compared, which also proves a single run with the file's full path.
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
  // HOME is put back by hand on the last line. The checks between are EXPECT and not ASSERT,
  // because a failed ASSERT would return early and leave HOME unset for the tests that follow.
  const std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  setenv("USERPROFILE", profile.path().c_str(), 1);
  const auto path = legacy_agent_path();
  EXPECT_EQ(path, agent_under(profile.path()));
  unsetenv("USERPROFILE");
  // With neither variable set there is no path at all, rather than one relative to the current
  // folder.
  EXPECT_FALSE(legacy_agent_path().has_value());
  setenv("HOME", saved.c_str(), 1);
}

// ---- the XDG autostart entry ---------------------------------------------------------

namespace {

// Points XDG_CONFIG_HOME somewhere for one test (unset with nullptr).
class XdgConfigHome {
 public:
  // The old value is saved before the change and put back by the destructor, so two of these must
  // not overlap unless the later one ends first.
  explicit XdgConfigHome(const char* value) {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    if (value)
      setenv("XDG_CONFIG_HOME", value, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  ~XdgConfigHome() {
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

 private:
  // Empty means the variable was not set, which differs from set to "": the destructor then unsets
  // it instead of leaving an empty value.
  std::optional<std::string> saved_;
};

}  // namespace

TEST(AutostartEntry, LivesUnderXdgConfigHomeElseHomeConfig) {
  quorvex::testing::TempHome home;
  {
    XdgConfigHome xdg(nullptr);
    EXPECT_EQ(entry_path(), home.path() / ".config" / "autostart" / "quorvex-desktop.desktop");
  }
  {
    XdgConfigHome xdg("relative/dir");  // not absolute: ignored
    EXPECT_EQ(entry_path(), home.path() / ".config" / "autostart" / "quorvex-desktop.desktop");
  }
  quorvex::testing::TempDir cfg;
  XdgConfigHome xdg(cfg.path().c_str());
  EXPECT_EQ(entry_path(), cfg.path() / "autostart" / "quorvex-desktop.desktop");
}

TEST(AutostartEntry, SwitchingOnWritesAnEntryNamingUsAndOffRemovesIt) {
  quorvex::testing::TempHome home;
  // Without this a XDG_CONFIG_HOME from the caller's environment would win over the temporary
  // home, and the test would write to a real config folder.
  XdgConfigHome xdg(nullptr);
  ASSERT_FALSE(is_enabled());
  ASSERT_EQ(set_enabled(true), std::nullopt);
  const fs::path entry = *entry_path();
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  // The running program here is the test binary itself, so its path is what the entry must name.
  EXPECT_NE(text.find("Exec=" + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos) << text;
  EXPECT_TRUE(is_enabled());
  // Switching on twice keeps one entry.
  ASSERT_EQ(set_enabled(true), std::nullopt);
  EXPECT_TRUE(is_enabled());
  ASSERT_EQ(set_enabled(false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(is_enabled());
  // Off when already off is no failure.
  EXPECT_EQ(set_enabled(false), std::nullopt);
}

TEST(AutostartEntry, OnOnlyWhenPresentNotHiddenAndNamingUs) {
  quorvex::testing::TempDir dir;
  const fs::path entry = dir.path() / "a.desktop";
  const fs::path exe = "/opt/q/quorvex-desktop";
  struct Case {
    // Only keys in the [Desktop Entry] group count, for Exec and for the GNOME switch alike. The
    // program's name must match to its end, so quorvex-desktop2 is another program, while
    // arguments after it are ignored. Hidden with a blank value does not hide, and blanks around
    // "=" and CRLF line ends change nothing.
    const char* what;
    std::optional<std::string> text;
    bool on;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"ours", desktop_entry(exe), true},
      {"ours with an argument", "[Desktop Entry]\nExec=/opt/q/quorvex-desktop --minimized\n", true},
      {"hidden", desktop_entry(exe) + "Hidden=true\n", false},
      {"hidden with spaces", "[Desktop Entry]\nHidden = true\nExec=/opt/q/quorvex-desktop\n", false},
      {"switched off the GNOME way", "[Desktop Entry]\nExec=/opt/q/quorvex-desktop\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"switched on the GNOME way", "[Desktop Entry]\nExec=/opt/q/quorvex-desktop\nX-GNOME-Autostart-enabled=true\n",
       true},
      {"the GNOME switch of another group", "[Desktop Entry]\nExec=/opt/q/quorvex-desktop\n[Desktop Action x]\n"
                                             "X-GNOME-Autostart-enabled=false\n", true},
      {"another program", "[Desktop Entry]\nExec=/usr/bin/other\n", false},
      {"a longer name", "[Desktop Entry]\nExec=/opt/q/quorvex-desktop2\n", false},
      {"Exec in another group", "[Desktop Action x]\nExec=/opt/q/quorvex-desktop\n", false},
      {"CRLF lines", "[Desktop Entry]\r\nExec=/opt/q/quorvex-desktop\r\n", true},
      {"blanks around the equals sign", "[Desktop Entry]\nExec \t= \t/opt/q/quorvex-desktop\n", true},
      {"a value of blanks only", "[Desktop Entry]\nExec=/opt/q/quorvex-desktop\nHidden=  \t \n", true},
      {"a key of blanks only", "[Desktop Entry]\n \t=true\nExec=/opt/q/quorvex-desktop\n", true},
  };
  for (const Case& c : cases) {
    // Clears the entry of the case before, so that a case without text really meets a missing
    // file.
    fs::remove(entry);
    if (c.text) write_file(entry, *c.text);
    EXPECT_EQ(is_enabled_at(entry, exe), c.on) << c.what;
  }
}

TEST(AutostartEntry, ExecWordQuotesWhatTheEntryFormatReserves) {
  EXPECT_EQ(exec_word("/opt/q/app"), "/opt/q/app");
  EXPECT_EQ(exec_word("/opt/my apps/app"), "\"/opt/my apps/app\"");
  // "%" starts a field code in Exec and is doubled, but it does not need quotes, unlike the blank
  // above.
  EXPECT_EQ(exec_word("/opt/100%/app"), "/opt/100%%/app");
  // Inside quotes "$" is escaped, and the backslash is escaped again as a
  // string value.
  EXPECT_EQ(exec_word("/opt/a$b/app"), "\"/opt/a\\\\$b/app\"");
  // A written entry with such a path still reads as ours.
  quorvex::testing::TempDir dir;
  const fs::path entry = dir.path() / "e.desktop";
  const fs::path exe = "/opt/my $apps/app";
  ASSERT_EQ(set_enabled_at(entry, exe, true), std::nullopt);
  EXPECT_TRUE(is_enabled_at(entry, exe));
  // "/opt/my" is what a reader that ends the program at the first blank would find; the quoted
  // word has to be read whole.
  EXPECT_FALSE(is_enabled_at(entry, "/opt/my"));
}

// What we write passes the desktop-entry validator, and a path that no entry
// can carry is refused before anything is written.
TEST(AutostartEntry, EntriesPassTheValidatorAndUnwritablePathsAreRefused) {
  quorvex::testing::TempDir dir;
  const fs::path entry = dir.path() / "quorvex-desktop.desktop";
  // Control characters, and a byte that is not valid UTF-8.
  for (const char* exe : {"\x01", "/opt/a\tb/app", "/opt/a\nb/app", "/opt/a\rb/app", "/opt/a\x7f/app", "/opt/\xff/app"}) {
    EXPECT_EQ(set_enabled_at(entry, exe, true), std::string(kSetFailed)) << exe;
    EXPECT_FALSE(fs::exists(entry)) << exe;
  }

  const bool have_validator = std::system("desktop-file-validate --help >/dev/null 2>&1") == 0;
  for (const char* exe : {"/opt/q/quorvex-desktop", "/opt/my apps/quorvex-desktop", "/opt/100%/q",
                          "/opt/a$b`c\\d\"e'f/q", "/home/ünï/Программы/应用/q", "/opt/(x)&;|<>~*?#/q"}) {
    SCOPED_TRACE(exe);
    ASSERT_EQ(set_enabled_at(entry, exe, true), std::nullopt);
    EXPECT_TRUE(is_enabled_at(entry, exe));
    // The round trip above is checked on each machine; only the validator's part depends on the
    // tool.
    if (!have_validator) continue;
    const std::string cmd = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::string said;
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) said.append(buf, n);
    // The output is read to its end first, as pclose() waits for the tool and a full pipe would
    // block it.
    EXPECT_EQ(::pclose(f), 0) << said << read_file(entry);
    // Silence is required on top of exit code 0, so a mere warning fails too.
    EXPECT_EQ(said, "") << read_file(entry);
  }
  // Skipped only after both loops, so their failures are still reported.
  if (!have_validator) GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs desktop-file-utils)";
}

TEST(AutostartEntry, FailuresGiveTheSystemText) {
  quorvex::testing::TempDir dir;
  // The entry's folder is a plain file: it cannot be created.
  write_file(dir.path() / "autostart", "x");
  // The parent "autostart" is a plain file, so creating the folder or the entry must fail.
  auto err = set_enabled_at(dir.path() / "autostart" / "e.desktop", "/opt/q/app", true);
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "autostart" / "e.desktop"));
}

}  // namespace autostart_test
