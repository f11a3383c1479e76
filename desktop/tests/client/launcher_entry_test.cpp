// The launcher entry and icons an unpacked bundle puts into the user's data
// folder: Exec naming the bundle where it is now, only what differs written.
#include "desktop/src/system/launcher_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/temp_home.h"

namespace launcher_entry_test {

namespace {

namespace fs = std::filesystem;
namespace entry = tavorin_desktop::launcher_entry;
using quorvex::testing::read_file;
using quorvex::testing::ScopedEnv;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

// Exec appears twice, in the main group and in an action group, so a rewrite that touched both
// lines would show.
constexpr const char* kBundled =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Quorvex Desktop\n"
    "Exec=quorvex-desktop\n"
    "Icon=quorvex-desktop\n"
    "\n"
    "[Desktop Action other]\n"
    "Exec=elsewhere\n";

TEST(LauncherEntry, ExecNamesTheBundle) {
  struct Case {
    const char* exe;
    const char* exec_line;  // nullptr: refused
  };
  // A space needs the path in double quotes. A percent sign starts a field code in Exec, so it is
  // doubled. A newline would end the line and let the rest of the path be read as further keys, so
  // that path gets no entry at all.
  const Case cases[] = {
      {"/opt/Quorvex.app/bin/quorvex-desktop", "Exec=/opt/Quorvex.app/bin/quorvex-desktop\n"},
      {"/home/a b/Quorvex.app/bin/quorvex-desktop", "Exec=\"/home/a b/Quorvex.app/bin/quorvex-desktop\"\n"},
      {"/home/100%/Quorvex.app/bin/quorvex-desktop", "Exec=/home/100%%/Quorvex.app/bin/quorvex-desktop\n"},
      {"/home/a\nb/Quorvex.app/bin/quorvex-desktop", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = entry::entry_for(kBundled, c.exe);
    if (!c.exec_line) {
      EXPECT_FALSE(got) << c.exe;
      continue;
    }
    ASSERT_TRUE(got) << c.exe;
    // Matching the two lines before it as well shows that Exec is replaced in place and that its
    // neighbours stay as they were.
    EXPECT_NE(got->find(std::string("Type=Application\nName=Quorvex Desktop\n") + c.exec_line), std::string::npos)
        << *got;
    // Only the main group's Exec: an action keeps its own.
    EXPECT_NE(got->find("[Desktop Action other]\nExec=elsewhere\n"), std::string::npos) << *got;
  }
}

TEST(LauncherEntry, InstallsEntryAndIconsAndFollowsAMove) {
  TempDir tmp;
  const fs::path bundle = tmp.path() / "a" / "Quorvex.app";
  const fs::path data = tmp.path() / "data";
  write_file(bundle / "share" / "applications" / "quorvex-desktop.desktop", kBundled);
  const fs::path icons = bundle / "share" / "icons" / "hicolor";
  write_file(icons / "16x16" / "apps" / "quorvex-desktop.png", "png16");
  write_file(icons / "256x256" / "apps" / "quorvex-desktop.png", "png256");
  write_file(icons / "scalable" / "apps" / "quorvex-desktop.svg", "<svg/>");
  // An icon from another program in the same folder must not be copied; only icons named after the
  // application are installed.
  write_file(icons / "16x16" / "apps" / "someone-else.png", "not ours");

  const fs::path exe = bundle / "bin" / "quorvex-desktop";
  auto first = entry::install(bundle, exe, data);
  EXPECT_EQ(first.error, "");
  // Four files: the entry and the three icons that carry the application's name.
  EXPECT_EQ(first.written, 4);
  const fs::path installed = data / "applications" / "quorvex-desktop.desktop";
  EXPECT_EQ(read_file(installed), *entry::entry_for(kBundled, exe));
  EXPECT_EQ(read_file(data / "icons" / "hicolor" / "256x256" / "apps" / "quorvex-desktop.png"), "png256");
  EXPECT_EQ(read_file(data / "icons" / "hicolor" / "scalable" / "apps" / "quorvex-desktop.svg"), "<svg/>");
  EXPECT_FALSE(fs::exists(data / "icons" / "hicolor" / "16x16" / "apps" / "someone-else.png"));

  // The next start writes nothing.
  EXPECT_EQ(entry::install(bundle, exe, data).written, 0);

  // Moved (or updated in place with a new icon): the entry follows.
  const fs::path moved = tmp.path() / "b" / "Quorvex.app";
  // rename needs the new parent folder to exist. It moves the whole tree, so the Exec path written
  // by the first install no longer leads anywhere.
  fs::create_directories(moved.parent_path());
  fs::rename(bundle, moved);
  write_file(moved / "share" / "icons" / "hicolor" / "16x16" / "apps" / "quorvex-desktop.png", "new16");
  auto again = entry::install(moved, moved / "bin" / "quorvex-desktop", data);
  // Two files differ: the entry, whose Exec must name the new place, and the 16x16 icon with its
  // new bytes. The other two icons are identical to the installed ones and are not written or
  // counted.
  EXPECT_EQ(again.written, 2);
  // The newlines on both sides make this match a whole line, so neither a leftover tail nor a
  // longer path can pass.
  EXPECT_NE(read_file(installed).find("\nExec=" + (moved / "bin" / "quorvex-desktop").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(read_file(data / "icons" / "hicolor" / "16x16" / "apps" / "quorvex-desktop.png"), "new16");
  // No temporary file stays behind.
  for (const auto& e : fs::recursive_directory_iterator(data))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST(LauncherEntry, ABundleWithoutAnEntryInstallsNothing) {
  TempDir tmp;
  const fs::path bundle = tmp.path() / "Quorvex.app";
  // The bundle folder is there but holds no share/applications, so install finds no entry to start
  // from.
  fs::create_directories(bundle / "bin");
  auto out = entry::install(bundle, bundle / "bin" / "quorvex-desktop", tmp.path() / "data");
  EXPECT_EQ(out.written, 0);
  EXPECT_NE(out.error, "");
  // The error comes before anything is created, so not even the data folder appears.
  EXPECT_FALSE(fs::exists(tmp.path() / "data"));
}

TEST(LauncherEntry, DataHome) {
  // HOME stays at this value for the cases below, so a fallback can be told from a value taken
  // from XDG_DATA_HOME.
  ScopedEnv home("HOME", "/home/q");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(entry::data_home(), fs::path("/x/data"));
  }
  // A relative path, an empty one and no value at all are treated alike: the folder comes from
  // HOME instead, as /home/q/.local/share.
  for (std::optional<std::string> ignored : {std::optional<std::string>("relative/data"), std::optional<std::string>(""),
                                             std::optional<std::string>()}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(entry::data_home(), fs::path("/home/q/.local/share"));
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  // With neither variable there is nothing to build a path from. The result is empty, so a caller
  // has to check it before use.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(entry::data_home());
}

}  // namespace

}  // namespace launcher_entry_test
