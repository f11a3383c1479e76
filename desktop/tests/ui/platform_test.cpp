/*
 * Checks the small operating-system helpers with fixed inputs and expected answers: size and
 * number texts, the hardware profile, the download folder, the reveal target, the output of
 * outside tools, window flags and visibility. Most tests walk a table of cases and print the
 * failing input, so a new rule is usually one more row. The parsing functions take their text as
 * arguments and need no real files; the folder tests build a temporary home and change the
 * environment instead. Two hooks keep state between calls, the folder opener and the dock policy,
 * and the tests that set them put them back to an ordinary value before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "desktop/src/platform/macwin.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/platform/visibility.h"
#include "testsupport/temp_home.h"

namespace platform_test {

using namespace tavorin_desktop;
namespace fs = std::filesystem;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

// The unit is chosen from the exact size before rounding, which is why 999.5 GiB rounds up to
// "1000G" and does not become "1.0T". From 1000 GiB on the value is divided by 1024: 1000 / 1024 =
// 0.98, shown as 1.0. UINT64_MAX is just under 2^34 GiB, and 2^34 / 1024 gives 16777216.0.
TEST(OsSize, WholeGibibytesThenTebibytesWithOneDecimal) {
  constexpr uint64_t GiB = 1ULL << 30;
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {16 * GiB, "16G"},
      {0, "0G"},
      {GiB * 31 / 2, "16G"},           // 15.5: halves away from zero
      {GiB * 1999 / 2, "1000G"},       // 999.5 GiB still reads in G
      {1000 * GiB, "1.0T"},            // the threshold is 1000, the divisor 1024
      {1536 * GiB, "1.5T"},
      {UINT64_MAX, "16777216.0T"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::size_text(c.bytes), c.text) << c.bytes;
}

TEST(OsSize, ParsesUnsignedDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // The last two numbers sit on either side of the 64-bit limit: 2^64 - 1 parses, and one more
  // must give no value where wrapping round would give 0. A single leading plus is accepted, but
  // only with digits after it.
  const Case cases[] = {{"17179869184", 17179869184ULL}, {"+5", 5}, {"+", std::nullopt}, {"", std::nullopt},
                        {"-1", std::nullopt}, {"12a", std::nullopt}, {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt}, {" 5", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(os::parse_u64(c.text), c.value) << c.text;
}

TEST(OsHardware, ProfileFromTheSystemTexts) {
  // Two processor entries with the same model name, as a multi-core machine lists them; the
  // summary must name the processor once.
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n"
      "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n";
  // The kernel's kB are units of 1024 bytes: 16777216 * 1024 = 17179869184 bytes, which is 16 GiB
  // and reads "16G" in the summary.
  const std::string meminfo = "MemTotal:       16777216 kB\nMemFree:         1000 kB\n";
  os::HardwareInputs in{"studio-pc", cpuinfo, meminfo, 512ULL << 30};
  auto p = os::hardware_from(in);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "studio-pc");
  EXPECT_EQ(p->summary, "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz · 16G · 512G");

  in.disk_bytes.reset();  // no disk: the summary ends after the memory
  EXPECT_EQ(os::hardware_from(in)->summary, "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz · 16G");

  // ARM kernels name the processor differently.
  EXPECT_EQ(os::cpu_brand("processor : 0\nBogoMIPS : 48\nHardware : Raspberry Pi 4\n"), "Raspberry Pi 4");

  // Any missing piece but the disk: no profile.
  for (int missing = 0; missing < 3; ++missing) {
    // The disk is left out here too. That alone still gives a profile, as the check above shows,
    // so each failure comes from the one piece broken below.
    os::HardwareInputs broken{"studio-pc", cpuinfo, meminfo, std::nullopt};
    if (missing == 0) broken.hostname.reset();
    if (missing == 1) broken.cpuinfo = "processor : 0\n";
    if (missing == 2) broken.meminfo = "MemTotal: lots kB\n";
    EXPECT_FALSE(os::hardware_from(broken)) << missing;
  }
  // This machine answers.
  EXPECT_TRUE(os::hardware());
}

TEST(OsDirs, DownloadsOnlyWhenTheFolderExists) {
  TempHome home;
  // Unset for the whole test, so that the settings of whoever runs it cannot lead the lookup away
  // from .config in the temporary home.
  quorvex::testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(os::dirs_download());
  fs::create_directories(home.path() / "Downloads");
  EXPECT_EQ(os::dirs_download(), home.path() / "Downloads");

  // The XDG user folders name a localised one; it counts once it exists.
  write_file(home.path() / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  // A configured folder that does not exist falls back to Downloads; it does not make the answer
  // empty.
  EXPECT_EQ(os::dirs_download(), home.path() / "Downloads") << "named but missing";
  fs::create_directories(home.path() / "下载");
  EXPECT_EQ(os::dirs_download(), home.path() / "下载");
  // XDG_CONFIG_HOME moves the file.
  TempDir elsewhere;
  config.set(elsewhere.path().string());
  // The new directory holds no user-dirs.dirs yet. The file under .config must no longer count, so
  // the answer returns to Downloads although the localised folder exists.
  EXPECT_EQ(os::dirs_download(), home.path() / "Downloads");
  // This time the folder is written as an absolute path, without $HOME.
  write_file(elsewhere.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (home.path() / "下载").string() + "\"\n");
  EXPECT_EQ(os::dirs_download(), home.path() / "下载");
}

TEST(OsDirs, UserDirsTextsAsTheFileWritesThem) {
  // Only the text is interpreted, so this home need not exist on the machine.
  const fs::path home = "/home/mia";
  struct Case {
    const char* text;
    std::optional<fs::path> want;
  };
  // A value counts only when it is quoted and either starts with $HOME or is absolute. Leading
  // spaces are allowed, escaped quotes lose their backslash, and of two assignments the later one
  // wins.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\n", fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"\n", home / "a \"b\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", home / "two"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os::xdg_download_dir(c.text, home), c.want) << c.text;
}

TEST(OsReveal, OpensFoldersAndTheFolderOfAFileNeverTheFile) {
  TempHome home;
  TempDir dir;
  write_file(dir.path() / "sub" / "notes.srt", "1\n");
  write_file(home.path() / "exports" / "a.vtt", "WEBVTT\n");
  fs::create_symlink(dir.path() / "sub", dir.path() / "link");
  // The results have their links resolved, so the expected folder must be resolved as well; the
  // temporary directory may itself lie behind a link.
  const fs::path sub = fs::canonical(dir.path() / "sub");
  struct Case {
    std::string text;
    std::optional<fs::path> folder;
  };
  // Paths with control characters are refused whole, not trimmed: a newline at the end of an
  // existing folder's path already gives no target. The bytes C2 85 are the UTF-8 form of U+0085,
  // so the check has to look at characters, not at single ASCII bytes.
  const Case cases[] = {
      {(dir.path() / "sub").string(), sub},
      {(dir.path() / "sub" / "notes.srt").string(), sub},  // a file: its folder
      {(dir.path() / "link" / "notes.srt").string(), sub},  // links resolved
      {(dir.path() / "sub" / ".." / "sub").string(), sub},
      {"~/exports/a.vtt", fs::canonical(home.path() / "exports")},
      {(dir.path() / "missing").string(), std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"file:///etc", std::nullopt},
      {(dir.path() / "sub").string() + "\n", std::nullopt},
      {(dir.path() / "sub").string() + "\x7f", std::nullopt},
      {(dir.path() / "sub").string() + "\xc2\x85", std::nullopt},  // a C1 control
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os::reveal_target(c.text), c.folder) << c.text;

  std::vector<fs::path> opened;
  // The opener records the folder instead of opening a window on the desktop.
  os::set_folder_opener([&](const fs::path& p) { opened.push_back(p); });
  os::reveal_path((dir.path() / "sub" / "notes.srt").string());
  os::reveal_path("https://example.com");
  // The opener refers to the local vector, so it is taken out before anything can leave the test;
  // the size assertion below returns early when it fails.
  os::set_folder_opener({});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], sub);
}

TEST(OsCmdOut, OneTrimmedAnswerOrNothing) {
  using namespace std::chrono_literals;
  // A program is given exactly two arguments. The apostrophe in "Mia's" arrives unchanged, which
  // shows that they are not read by a shell unless the program is one.
  struct Case {
    const char* what;
    std::string program, first, second;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"answer", "/bin/echo", "Mia's", "laptop", std::string("Mia's laptop")},
      {"white space around", "/bin/sh", "-c", "printf '  16 GB \\n\\n'", std::string("16 GB")},
      {"invalid UTF-8", "/bin/sh", "-c", "printf 'a\\377b'", std::string("a\uFFFDb")},
      {"non-zero exit", "/bin/sh", "-c", "echo partial; exit 3", std::nullopt},
      {"only white space", "/bin/sh", "-c", "printf ' \\n\\t'", std::nullopt},
      {"standard error is not the answer", "/bin/sh", "-c", "echo oops >&2", std::nullopt},
      {"killed by a signal", "/bin/sh", "-c", "echo x; kill -9 $$", std::nullopt},
      {"missing tool", "/nonexistent/tool", "a", "b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os::cmd_out(c.program, c.first, c.second), c.want) << c.what;
  // A hung tool is stopped at the limit.
  const auto start = std::chrono::steady_clock::now();
  // The exec turns the shell into the sleep itself, so stopping the process leaves no child
  // holding the output open. What was printed before the limit is dropped.
  EXPECT_EQ(os::cmd_out("/bin/sh", "-c", "echo early; exec sleep 30", 200ms), std::nullopt);
  // Ten seconds leave room for a slow machine, yet lie well below the 30 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(MacWin, FullScreenBitsAndRecordedDockPolicy) {
  // The bits 0x200 and 0x1000 are always set, and 0x80, 0x100 and 0x800 are cleared: 0x1B81 loses
  // 0x980 and becomes 0x1201. Other bits stay, as 0x1 shows.
  EXPECT_EQ(macwin::without_native_fullscreen(0x80), 0x1200u);
  EXPECT_EQ(macwin::without_native_fullscreen(0x1), 0x1201u);
  EXPECT_EQ(macwin::without_native_fullscreen(0x1B81), 0x1201u);
  macwin::disable_native_fullscreen(nullptr);  // no window: nothing happens
  macwin::set_dock_icon_hidden(true);
  EXPECT_EQ(macwin::activation_policy(), macwin::ActivationPolicy::Accessory);
  macwin::set_dock_icon_hidden(false);
  EXPECT_EQ(macwin::activation_policy(), macwin::ActivationPolicy::Regular);
}

// What the X server's visibility states mean, and when a window can be seen:
// a fully covered window is still mapped and exposed, and only the cover
// tells; without a report exposure decides alone.
TEST(Visibility, X11StatesAndTheDecision) {
  using visibility::Cover;
  EXPECT_EQ(visibility::from_x11_state(0), Cover::None);
  EXPECT_EQ(visibility::from_x11_state(1), Cover::Partial);
  EXPECT_EQ(visibility::from_x11_state(2), Cover::Full);
  // A state outside 0 to 2 becomes Unknown, which leaves the decision to exposure.
  EXPECT_EQ(visibility::from_x11_state(7), Cover::Unknown);
  // A window is seen when it is not minimised, is exposed and its cover is not Full. Unknown
  // therefore counts like None.
  struct Case {
    bool minimised, exposed;
    Cover cover;
    bool seen;
  } cases[] = {
      {false, true, Cover::Unknown, true}, {false, true, Cover::None, true},   {false, true, Cover::Partial, true},
      {false, true, Cover::Full, false},   {false, false, Cover::None, false}, {true, true, Cover::None, false},
      {false, false, Cover::Unknown, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(visibility::can_be_seen(c.minimised, c.exposed, c.cover), c.seen)
        << c.minimised << c.exposed << int(c.cover);
}

}  // namespace platform_test
