/*
 * Checks how the product folder, the active profile name and the profile's own folder are derived
 * from HOME and a marker file. profile::dir brings the parts together: it takes the name from the
 * marker, refuses symbolic links, moves an old top-level config.toml into the default profile
 * once, and creates the folder. The cases arrange files in temporary folders first and then call
 * it. Failures are compared either by their full message or by the outermost context, with the
 * cause below it counted as a second link in the chain.
 */
#include "common/src/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testsupport/temp_home.h"

namespace profile_test {

namespace fs = std::filesystem;
using namespace quorvex_common;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

TEST(HomeDir, FollowsHomeAndFallsBackToCurrentFolder) {
  TempHome home;
  EXPECT_EQ(home_dir(), home.path());
  EXPECT_EQ(profile::root(), home.path() / ".quorvex");
  // An empty HOME is treated like a missing one: both give ".", so the product folder becomes
  // "./.quorvex".
  setenv("HOME", "", 1);
  EXPECT_EQ(home_dir(), fs::path("."));
  EXPECT_EQ(profile::root(), fs::path(".") / ".quorvex");
  unsetenv("HOME");
  EXPECT_EQ(home_dir(), fs::path("."));
}

TEST(NowMillis, SecondsTimesThousandPlusMillisAndZeroBeforeEpoch) {
  using namespace std::chrono;
  system_clock::time_point epoch{};
  EXPECT_EQ(millis_since_epoch(epoch), 0u);
  EXPECT_EQ(millis_since_epoch(epoch - seconds(5)), 0u);
  // Times before the epoch are clamped to 0; in an unsigned result a negative count would wrap to
  // a huge number.
  EXPECT_EQ(millis_since_epoch(epoch - microseconds(1)), 0u);
  // 1700000000 s gives 1700000000000 ms, and 123999 µs adds 123 because the fraction is cut off,
  // not rounded up to 124.
  EXPECT_EQ(millis_since_epoch(epoch + seconds(1700000000) + microseconds(123999)),
            1700000000123u);
  uint64_t before = now_millis();
  // The bound also catches a wrong unit: a present-day count in seconds is near 1.7 billion, far
  // below it.
  EXPECT_GT(before, 1600000000000u);
  // Equality is allowed because both calls can fall within the same millisecond.
  EXPECT_GE(now_millis(), before);
}

TEST(ProfileName, Validation) {
  struct Case {
    std::string name;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"default", nullptr},
      {"Work_2-b", nullptr},
      {std::string(64, 'a'), nullptr},
      {"", "profile 名须 1-64 字符: \"\""},
      {std::string(65, 'a'), nullptr /* checked below */},
      {"a.b", "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: a.b"},
      {"..", "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: .."},
      {"a/b", "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: a/b"},
      {"a\\b", "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: a\\b"},
      {"a b", "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: a b"},
      {"名字", "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: 名字"},
  };
  for (const auto& c : cases) {
    auto r = profile::validate_name(c.name);
    // The message quotes the rejected name, so the expected text for the 65-byte row is put
    // together here instead of in the table.
    if (c.name.size() == 65) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "profile 名须 1-64 字符: \"" + c.name + "\"");
    } else if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.name;
    }
  }
}

TEST(ProfileName, LengthErrorEscapesTheName) {
  // A 65-byte name with a quote and a line break stays readable on one line.
  std::string name = "\"" + std::string(63, 'x') + "\n";
  auto r = profile::validate_name(name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "profile 名须 1-64 字符: \"\\\"" + std::string(63, 'x') + "\\n\"");
}

TEST(ActiveProfile, MarkerRules) {
  TempDir product;
  auto marker = product.path() / "active_profile";
  // No marker: the default profile.
  EXPECT_EQ(*profile::active_at(product.path()), "default");

  struct Case {
    std::string content;
    std::string want;  // empty: invalid marker
  } cases[] = {
      {"work\n", "work"},
      {"  \t team-1 \r\n", "team-1"},
      {"\u3000work\u00a0", "work"},  // Unicode white space around the name
      {"", ""},
      {" \n ", ""},
      {"a.b", ""},
      {"../etc", ""},
      {"x/y", ""},
      {std::string(65, 'p'), ""},
      {"two words", ""},
  };
  for (const auto& c : cases) {
    write_file(marker, c.content);
    // The same path is read again in each round and the answer has to follow the new content, so
    // an earlier result must not be remembered.
    auto r = profile::active_at(product.path());
    if (!c.want.empty()) {
      ASSERT_TRUE(r.ok()) << c.content;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.content;
      EXPECT_EQ(r.error().outermost(),
                "active_profile 标记内容非法: " + marker.string() + "（请修复或删除）");
      // The validation failure remains underneath the context that names the marker file, hence
      // two links.
      EXPECT_EQ(r.error().chain().size(), 2u);
    }
  }
}

TEST(ActiveProfile, UnreadableMarkerIsAnErrorNotTheDefault) {
  TempDir product;
  auto marker = product.path() / "active_profile";
  fs::create_directories(marker);  // a folder cannot be read as text
  // Only an absent marker means "default". Falling back here as well would silently switch the
  // user to another profile.
  auto r = profile::active_at(product.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(), "读取 active_profile 失败: " + marker.string());
  EXPECT_EQ(r.error().chain().size(), 2u);
}

TEST(ProfileDir, CreatesTheActiveProfileFolder) {
  TempHome home;
  auto r = profile::dir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, home.product() / "profiles" / "default");
  EXPECT_TRUE(fs::is_directory(*r));

  // A changed marker takes effect on the next call, without any reset in between.
  write_file(home.product() / "active_profile", "work\n");
  r = profile::dir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, home.product() / "profiles" / "work");
  EXPECT_TRUE(fs::is_directory(*r));
}

TEST(ProfileDir, InvalidMarkerFailsAndCreatesNothingOutside) {
  TempHome home;
  write_file(home.product() / "active_profile", "../../escape");
  auto r = profile::dir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(), "active_profile 标记内容非法: " +
                                       (home.product() / "active_profile").string() +
                                       "（请修复或删除）");
  // Joined to the profiles folder, the marker text would lead from .quorvex/profiles up two levels
  // to "escape" directly under home, which is why that path is checked.
  EXPECT_FALSE(fs::exists(home.path() / "escape"));
}

TEST(ProfileDir, MovesLegacyConfigOnce) {
  TempHome home;
  write_file(home.product() / "config.toml", "serve_port = 8080\n");
  auto r = profile::dir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(fs::exists(home.product() / "config.toml"));
  EXPECT_EQ(read_file(home.product() / "profiles/default/config.toml"), "serve_port = 8080\n");

  // Once profiles exist, a legacy file that shows up again is left alone.
  write_file(home.product() / "config.toml", "serve_port = 9090\n");
  r = profile::dir();
  ASSERT_TRUE(r.ok());
  // The two ports tell the files apart: 9090 stays at the top level and 8080 in the profile, so
  // neither overwrote the other.
  EXPECT_EQ(read_file(home.product() / "config.toml"), "serve_port = 9090\n");
  EXPECT_EQ(read_file(home.product() / "profiles/default/config.toml"), "serve_port = 8080\n");
}

TEST(ProfileDir, LegacyMoveGoesToDefaultEvenWithAnotherActiveProfile) {
  TempHome home;
  write_file(home.product() / "config.toml", "a = 1\n");
  write_file(home.product() / "active_profile", "work");
  auto r = profile::dir();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, home.product() / "profiles/work");
  // The old file goes to "default" whatever the marker says, while the returned folder is still
  // the active one, "work".
  EXPECT_EQ(read_file(home.product() / "profiles/default/config.toml"), "a = 1\n");
}

TEST(ProfileDir, RefusesSymbolicLinks) {
  const std::string tail = " 是符号链接，拒绝（profile 必须是真实目录，防写到隔离区外）";
  {
    TempHome home;
    TempDir elsewhere;
    fs::create_directories(home.product());
    fs::create_directory_symlink(elsewhere.path(), home.product() / "profiles");
    auto r = profile::dir();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), (home.product() / "profiles").string() + tail);
    // The link's target exists and is writable, so an empty target proves that no folder was
    // created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
  {
    // A dangling link in place of the profiles folder: no legacy move through it.
    TempHome home;
    TempDir elsewhere;
    write_file(home.product() / "config.toml", "x = 1\n");
    // A check that follows links would report this path as missing and go on to create it. The
    // link itself has to be examined, and before the move, since config.toml must still be in
    // place afterwards.
    fs::create_directory_symlink(elsewhere.path() / "gone", home.product() / "profiles");
    auto r = profile::dir();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), (home.product() / "profiles").string() + tail);
    EXPECT_TRUE(fs::exists(home.product() / "config.toml"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "gone"));
  }
  {
    TempHome home;
    TempDir elsewhere;
    fs::create_directories(home.product() / "profiles");
    // Here the profiles folder is real and the link sits one level lower, so both levels need the
    // check.
    fs::create_directory_symlink(elsewhere.path(), home.product() / "profiles/default");
    auto r = profile::dir();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), (home.product() / "profiles/default").string() + tail);
  }
}

TEST(ProfileDir, FolderThatCannotBeCreated) {
  TempHome home;
  // A regular file already holds the path, so creating the folder must fail; the outer message
  // names the folder and the cause follows as the second link.
  write_file(home.product() / "profiles/default", "a file where the folder belongs");
  auto r = profile::dir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(),
            "建 profile 目录失败: " + (home.product() / "profiles/default").string());
  EXPECT_EQ(r.error().chain().size(), 2u);
}

TEST(TrimUnicode, BothEnds) {
  EXPECT_EQ(trim_unicode(" \t\n a b \r"), "a b");
  EXPECT_EQ(trim_unicode("\u2003名\u3000"), "名");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode(""), "");
  // A byte that is not valid UTF-8 is not white space, so trimming stops there and the inner
  // spaces survive.
  EXPECT_EQ(trim_unicode("\xff x \xfe"), "\xff x \xfe");  // stray bytes are kept
}

}  // namespace profile_test
