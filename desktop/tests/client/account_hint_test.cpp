// The marker a signed-in start reads before the engine answers: it is only a
// hint, so whatever stands at its name that is not the marker reads as no and
// is left alone, and a folder it cannot write to fails without throwing.
#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/src/system/account_hint.h"
#include "testsupport/temp_home.h"
#include "testsupport/unprivileged.h"

namespace account_hint_test {

namespace {

namespace fs = std::filesystem;
namespace hint = tavorin_desktop::account_hint;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

TEST(AccountHint, WhatStandsAtTheMarkersNameDecidesAndStays) {
  enum class At { Nothing, Marker, Folder, Link, LinkToNothing };
  struct Case {
    At at;
    bool reads;       // was_signed_in_at before any write
    bool set_ok;      // remember_at(true)
    bool cleared_ok;  // remember_at(false) afterwards
    bool stays;       // a folder or a link's target is still there at the end
  };
  for (const Case c : {Case{At::Nothing, false, true, true, false}, Case{At::Marker, true, true, true, false},
                       Case{At::Folder, false, false, false, true}, Case{At::Link, false, false, true, true},
                       Case{At::LinkToNothing, false, false, true, false}}) {
    SCOPED_TRACE(int(c.at));
    TempDir dir;
    const fs::path profile = dir.path() / "profile";
    const fs::path marker = profile / "desktop-signed-in";
    const fs::path target = dir.path() / "target";
    if (c.at != At::Nothing) fs::create_directories(profile);
    if (c.at == At::Marker) write_file(marker, "");
    if (c.at == At::Folder) fs::create_directories(marker / "inside");
    if (c.at == At::Link) write_file(target, "someone else's");
    if (c.at == At::Link || c.at == At::LinkToNothing) fs::create_symlink(target, marker);

    EXPECT_EQ(hint::was_signed_in_at(marker), c.reads);
    EXPECT_EQ(hint::remember_at(marker, true), c.set_ok);
    EXPECT_EQ(hint::was_signed_in_at(marker), c.set_ok);
    if (c.at == At::Link) {
      EXPECT_EQ(quorvex::testing::read_file(target), "someone else's") << "nothing written through a link";
    } else {
      EXPECT_FALSE(fs::exists(target)) << "nothing made through a link";
    }
    EXPECT_EQ(hint::remember_at(marker, false), c.cleared_ok);
    EXPECT_FALSE(hint::was_signed_in_at(marker));
    EXPECT_EQ(fs::exists(c.at == At::Folder ? marker / "inside" : target), c.stays);
  }
}

TEST(AccountHint, AProfileFolderThatCannotBeWrittenFailsAndKeepsTheHint) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    TempDir dir;
    const fs::path profile = dir.path() / "profile";
    fs::create_directories(profile);
    if (present) write_file(profile / "desktop-signed-in", "");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(profile, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    const int code = quorvex::testing::run_unprivileged([&] {
      const fs::path marker = profile / "desktop-signed-in";
      if (hint::remember_at(marker, !present)) return 1;
      return hint::was_signed_in_at(marker) == present ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    fs::permissions(profile, fs::perms::owner_all);
  }
}

}  // namespace

}  // namespace account_hint_test
