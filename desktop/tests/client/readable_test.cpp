// The check that refuses a source the user cannot read before any work on
// it starts. Root reads and lists whatever the modes say, so the denials are
// tried in a child that has given up root for an unprivileged user.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "desktop/src/system/readable.h"
#include "testsupport/temp_home.h"
#include "testsupport/unprivileged.h"

namespace readable_test {

namespace {

namespace fs = std::filesystem;
namespace readable = tavorin_desktop::readable;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

TEST(Readable, WhatTheUserCannotReadIsToldApartFromWhatTheyCan) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const auto open_to_all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
  write_file(root / "open.wav", "RIFF");
  write_file(root / "locked.wav", "RIFF");
  fs::create_directories(root / "open-folder");
  fs::create_directories(root / "locked-folder");
  fs::create_directories(root / "list-only");
  fs::create_directories(root / "sealed" / "inner");
  write_file(root / "sealed" / "inner.gguf", "GGUF");
  fs::permissions(root / "open.wav", open_to_all);
  fs::permissions(root / "open-folder", open_to_all);
  fs::permissions(root / "locked.wav", fs::perms::none);
  fs::permissions(root / "locked-folder", fs::perms::none);
  // Listed but not entered: its files cannot be read.
  fs::permissions(root / "list-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root / "sealed", fs::perms::none);

  const struct {
    const char* name;
    bool readable;
  } cases[] = {
      {"open.wav", true},         {"open-folder", true},        {"locked.wav", false},
      {"locked-folder", false},   {"list-only", false},         {"sealed/inner.gguf", false},
      {"sealed/inner", false},    {"missing.wav", true},  // the work's own check says it is missing
  };
  for (const auto& c : cases) {
    const fs::path p = root / c.name;
    const int code = quorvex::testing::run_unprivileged([&] { return readable::can_read(p) == c.readable ? 0 : 1; });
    EXPECT_EQ(code, 0) << c.name;
  }
  fs::permissions(root / "sealed", fs::perms::owner_all);
  fs::permissions(root / "locked-folder", fs::perms::owner_all);
  fs::permissions(root / "list-only", fs::perms::owner_all);
}

}  // namespace

}  // namespace readable_test
