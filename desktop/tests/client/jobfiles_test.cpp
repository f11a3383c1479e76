// The private folder of job files and the link-safe way of opening them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/src/serve/jobfiles.h"
#include "testsupport/temp_home.h"

namespace fs = std::filesystem;
namespace jobfiles = tavorin_desktop::jobfiles;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(JobFolder, ProductFolderIsCreatedPrivate) {
  TempHome home;
  quorvex::testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  auto d = jobfiles::dir();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(*d, home.product() / "tmp");
  EXPECT_EQ(mode_of(*d), 0700u);
}

TEST(JobFolder, ProductFolderOpenToOthersIsNarrowed) {
  TempHome home;
  quorvex::testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  fs::create_directories(home.product() / "tmp");
  chmod((home.product() / "tmp").c_str(), 0777);
  auto d = jobfiles::dir();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(mode_of(*d), 0700u);
}

TEST(JobFolder, ProductFolderThatIsALinkIsRefused) {
  TempHome home;
  TempDir elsewhere;
  quorvex::testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  fs::create_directories(home.product());
  fs::create_directory_symlink(elsewhere.path(), home.product() / "tmp");
  EXPECT_FALSE(jobfiles::dir().ok());
}

TEST(JobFolder, RuntimeDirOnlyWhenPrivate) {
  TempHome home;
  TempDir runtime;
  struct Case {
    const char* name;
    std::string value;
    mode_t mode;
    bool used;
  };
  const Case cases[] = {
      {"private runtime folder is used", runtime.path().string(), 0700, true},
      {"group-readable runtime folder is not", runtime.path().string(), 0750, false},
      {"relative path is not", "relative/run", 0700, false},
      {"missing folder is not", (runtime.path() / "nope").string(), 0700, false},
      {"empty value is not", "", 0700, false},
  };
  for (const auto& c : cases) {
    chmod(runtime.path().c_str(), c.mode);
    quorvex::testing::ScopedEnv env("XDG_RUNTIME_DIR", c.value);
    auto d = jobfiles::dir();
    ASSERT_TRUE(d.ok()) << c.name;
    EXPECT_EQ(*d, c.used ? runtime.path() : home.product() / "tmp") << c.name;
  }
  chmod(runtime.path().c_str(), 0700);
}

TEST(JobFiles, SafeNameKeepsOnlyPortableCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"org/model:q4_K-M.v2", "orgmodelq4_K-M.v2"},
      {"cuda 12", "cuda12"},
      {"../../etc/passwd", "....etcpasswd"},
      {"模型-1", "-1"},
      {std::string("ft\njob\0x", 8), "ftjobx"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jobfiles::safe_name(c.in), c.out) << c.in;
}

TEST(JobFiles, CreateEmptyTruncatesAndRefusesLinks) {
  TempDir dir;
  auto log = dir.path() / "quorvex-x.log";
  write_file(log, "old contents");
  ASSERT_TRUE(jobfiles::create_empty(log).ok());
  EXPECT_EQ(read_file(log), "");

  auto fresh = dir.path() / "fresh.log";
  ASSERT_TRUE(jobfiles::create_empty(fresh).ok());
  EXPECT_EQ(mode_of(fresh), 0600u);

  // A planted link must neither be followed nor have its target emptied.
  auto target = dir.path() / "precious";
  write_file(target, "keep me");
  auto link = dir.path() / "quorvex-link.log";
  fs::create_symlink(target, link);
  EXPECT_FALSE(jobfiles::create_empty(link).ok());
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_FALSE(jobfiles::read_utf8(link).has_value());

  EXPECT_FALSE(jobfiles::create_empty(dir.path()).ok());
  EXPECT_FALSE(jobfiles::create_empty(dir.path() / "no" / "such.log").ok());
}

TEST(JobFiles, ReadUtf8) {
  TempDir dir;
  auto p = dir.path() / "a.log";
  write_file(p, "⬇ 落位：/x\n");
  EXPECT_EQ(jobfiles::read_utf8(p), "⬇ 落位：/x\n");
  EXPECT_FALSE(jobfiles::read_utf8(dir.path() / "missing").has_value());
  EXPECT_FALSE(jobfiles::read_utf8(dir.path()).has_value());
  write_file(p, "ok\xE4\xB8");
  EXPECT_FALSE(jobfiles::read_utf8(p).has_value());
}

}  // namespace
