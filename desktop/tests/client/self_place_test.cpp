// Our own place: the bundle around an executable and the version it carries.
#include "desktop/src/system/self_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/src/updater/install_journal.h"
#include "desktop/src/updater/updater.h"
#include "testsupport/temp_home.h"

namespace self_place_test {

namespace {

namespace fs = std::filesystem;
namespace place = tavorin_desktop::self_place;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

TEST(SelfPlace, BundleAndStampedVersion) {
  TempDir tmp;
  const fs::path app = tmp.path() / "Apps" / "Quorvex.app";
  const fs::path exe = app / "bin" / "quorvex-desktop";
  write_file(exe, "");
  struct Case {
    const char* name;
    std::optional<std::string> stamp;  // the VERSION file; none: no file
    std::string want;
  };
  const Case cases[] = {
      {"stamped", "1.2.3\n", "1.2.3"},
      {"blanks around", "  1.2.3  \nmore\n", "1.2.3"},
      {"not a version", "next\n", place::kBuiltVersion},
      {"empty", "", place::kBuiltVersion},
      {"no file", std::nullopt, place::kBuiltVersion},
  };
  for (const auto& c : cases) {
    fs::remove(app / "VERSION");
    if (c.stamp) write_file(app / "VERSION", *c.stamp);
    const place::Place p = place::place_of(exe);
    EXPECT_EQ(p.bundle, app) << c.name;
    EXPECT_EQ(p.version, c.want) << c.name;
  }
  // A build folder has no bundle, so its version is the built-in one even
  // beside a VERSION file.
  write_file(tmp.path() / "build" / "bin" / "VERSION", "9.9.9");
  const place::Place loose = place::place_of(tmp.path() / "build" / "bin" / "quorvex-desktop");
  EXPECT_EQ(loose.bundle, std::nullopt);
  EXPECT_EQ(loose.version, place::kBuiltVersion);
}

TEST(SelfPlace, TheCopiesAnInterruptedInstallLeavesBelongToTheBundle) {
  const fs::path app = "/opt/q/Quorvex.app";
  for (const char* copy : {"/opt/q/Quorvex.app", "/opt/q/Quorvex.app.new", "/opt/q/Quorvex.app.bak"})
    EXPECT_EQ(tavorin_desktop::updater::bundle_of_any_copy(fs::path(copy) / "bin" / "quorvex-desktop"), app) << copy;
  EXPECT_EQ(tavorin_desktop::updater::bundle_of_any_copy("/opt/q/build/bin/quorvex-desktop"), std::nullopt);
  EXPECT_EQ(tavorin_desktop::updater::journal_path(app), fs::path("/opt/q/.Quorvex.app.journal"));
}

// The place is read once: the test program itself runs from the build
// folder, outside a bundle.
TEST(SelfPlace, TheRunningProgramsPlaceIsFixed) {
  const place::Place& first = place::get();
  EXPECT_EQ(first.exe.filename(), "quorvex_client_tests");
  EXPECT_EQ(first.version, place::kBuiltVersion);
  EXPECT_EQ(&place::get(), &first);
}

}  // namespace

}  // namespace self_place_test
