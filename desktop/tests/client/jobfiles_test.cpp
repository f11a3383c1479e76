// The private folder of job files and the link-safe way of opening them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/system/process.h"
#include "testsupport/temp_home.h"

namespace jobfiles_test {

namespace fs = std::filesystem;
namespace jobfiles = tavorin_desktop::jobfiles;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

namespace {

// lstat reports on a link itself rather than its target, and the mask leaves only the permission
// bits. st starts zeroed, so a failed call is recorded by the expectation and does not yield
// random bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(JobFolder, ProductFolderIsCreatedPrivate) {
  TempHome home;
  // With the variable left as it is, a private runtime folder of the machine running the tests
  // could be chosen instead of the product folder.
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
  // The mode is set explicitly because the umask limits what create_directories grants. dir() must
  // then tighten the existing folder, not merely accept it.
  chmod((home.product() / "tmp").c_str(), 0777);
  auto d = jobfiles::dir();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(mode_of(*d), 0700u);
}

// A link is refused even though it leads to a real folder; following it would put job files in a
// place that someone else chose.
TEST(JobFolder, ProductFolderThatIsALinkIsRefused) {
  TempHome home;
  TempDir elsewhere;
  quorvex::testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  fs::create_directories(home.product());
  fs::create_directory_symlink(elsewhere.path(), home.product() / "tmp");
  EXPECT_FALSE(jobfiles::dir().ok());
}

// An unsuitable runtime folder is no error: dir() still succeeds and falls back to the product
// folder. One extra permission bit group is enough to reject it, as 0750 shows.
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
    // The mode is applied to the real runtime folder in every case. It is 0700 in the relative,
    // missing and empty cases, so those are turned down for their value alone.
    chmod(runtime.path().c_str(), c.mode);
    quorvex::testing::ScopedEnv env("XDG_RUNTIME_DIR", c.value);
    auto d = jobfiles::dir();
    ASSERT_TRUE(d.ok()) << c.name;
    EXPECT_EQ(*d, c.used ? runtime.path() : home.product() / "tmp") << c.name;
  }
  chmod(runtime.path().c_str(), 0700);
}

// Other characters are dropped, not replaced, so different inputs can give the same name: "cuda
// 12" and "cuda12" both become "cuda12". Dots survive, but without slashes "../../etc/passwd"
// shrinks to the single component "....etcpasswd". The result may be empty.
TEST(JobFiles, SafeNameKeepsOnlyPortableCharacters) {
  struct Case {
    std::string in, out;
  };
  // The input with a zero byte is built with an explicit length of 8, since a plain literal would
  // end at that byte and the "x" after it would go untested.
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
  // Reading refuses the link as well, although its target is readable and valid UTF-8.
  EXPECT_FALSE(jobfiles::read_utf8(link).has_value());

  // A folder in place of the file fails, and so does a missing parent, which is not created on the
  // way.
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
  // The last two bytes begin a three-byte character that never ends. The whole file is then
  // rejected; the valid "ok" before it is not returned.
  write_file(p, "ok\xE4\xB8");
  EXPECT_FALSE(jobfiles::read_utf8(p).has_value());
}

TEST(JobFiles, OwnerIsReadFromBothNameForms) {
  using jobfiles::Owner;
  // The usual form ends in pid, counter and milliseconds; the finetune-data form has no counter
  // and counts nanoseconds, which are cut to milliseconds: 1765850000123456789 becomes
  // 1765850000123. The hyphen in "kb-index" belongs to the kind, not to the fields. Pid 0 is
  // refused because it does not identify an owning process.
  const std::pair<const char*, std::optional<Owner>> cases[] = {
      {"quorvex-download-4242-3-1765850000123.log", Owner{4242, 1765850000123}},
      {"quorvex-kb-index-7-1-1765850000000.log", Owner{7, 1765850000000}},
      {"quorvex-bench-9-2-1765850000000.json", Owner{9, 1765850000000}},
      {"quorvex-finetune-data-55-1765850000123456789.jsonl", Owner{55, 1765850000123}},
      // Fixed names of older versions and anything else name no owner.
      {"quorvex-migrate.log", std::nullopt},
      {"quorvex-download-lumo-8b.log", std::nullopt},
      {"quorvex-download-a-1-2-3.log", std::nullopt},
      {"quorvex-import-4242-3.log", std::nullopt},
      {"other-download-4242-3-1765850000123.log", std::nullopt},
      {"quorvex-download-x-3-1765850000123.log", std::nullopt},
      {"quorvex-download-0-3-1765850000123.log", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(jobfiles::owner_of(name), want) << name;
}

// A file goes when the process named in it has ended, or when that pid now belongs to a process
// started well after the time in the name.
TEST(JobFiles, FilesOfGoneOwnersAreRemovedAndLiveOnesStay) {
  TempDir dir;
  auto child = tavorin_desktop::process::Command("/bin/true").spawn();
  ASSERT_TRUE(child);
  const std::string dead = std::to_string(child->pid());
  // Until it is waited for, an ended child still occupies its pid, so the pid counts as gone only
  // after this call.
  ASSERT_TRUE(child->wait());
  const std::string self = std::to_string(::getpid());
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string now = std::to_string(now_ms);
  // A live process that started an hour after the name was made did not make
  // it: its pid was reused.
  auto later = tavorin_desktop::process::Command("/bin/sleep").arg("30").spawn();
  ASSERT_TRUE(later);
  const std::string reused = std::to_string(later->pid());
  // Six zeros turn the milliseconds into the nanoseconds of the finetune-data form. The last name
  // is dated 3600000 ms, one hour, before the sleep process began.
  const std::string gone[] = {"quorvex-migrate-" + dead + "-1-" + now + ".log",
                              "quorvex-bench-" + dead + "-2-" + now + ".json",
                              "quorvex-finetune-data-" + dead + "-" + now + "000000.jsonl",
                              "quorvex-download-" + reused + "-4-" + std::to_string(now_ms - 3600000) + ".log"};
  // now_ms was taken just before the sleep process was started, so the name with its pid is
  // slightly older than the process. It must stay, which means that a small gap does not count as
  // reuse. The last two names have no owner and are left alone.
  const std::string kept[] = {"quorvex-migrate-" + self + "-3-" + now + ".log",
                              "quorvex-download-" + reused + "-5-" + now + ".log", "quorvex-migrate.log", "notes.txt"};
  for (const auto& n : gone) write_file(dir.path() / n, "x");
  for (const auto& n : kept) write_file(dir.path() / n, "x");
  // The return value counts the files removed, so it must match the gone list exactly.
  EXPECT_EQ(jobfiles::remove_orphans(dir.path()), std::size(gone));
  for (const auto& n : gone) EXPECT_FALSE(fs::exists(dir.path() / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir.path() / n)) << n;
  // The sleep process has to live through the sweep for its pid to count as reused; it is ended
  // here so that the test leaves no child behind.
  ASSERT_TRUE(later->kill_and_reap());
}

}  // namespace

}  // namespace jobfiles_test
