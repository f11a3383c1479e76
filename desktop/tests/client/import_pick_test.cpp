// The checks on files picked by hand for import.
#include "desktop/src/system/import_pick.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/temp_home.h"

namespace import_pick_test {

namespace {

namespace fs = std::filesystem;
namespace pick = tavorin_desktop::import_pick;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

// A picked file comes back under its canonical path, and a repeat of that path is dropped at its
// later position, so the user's order holds. Resolution failure is not an error: gone.gguf is
// never created and is returned as picked.
TEST(ImportPick, EachFileOnceByItsCanonicalPath) {
  TempDir dir;
  // The expected strings are built from root, so it must be canonical itself; a temp folder
  // reached through a link would make every comparison fail.
  const fs::path root = fs::canonical(dir.path());
  write_file(root / "a.gguf", "GGUF");
  write_file(root / "sub" / "b.gguf", "GGUF");
  fs::create_symlink(root / "a.gguf", root / "link-to-a.gguf");
  fs::create_directory_symlink(root / "sub", root / "sublink");
  // A link whose target is named in bytes that are not UTF-8.
  write_file(root / "caf\xE9.gguf", "GGUF");
  // The link's own name is ASCII while its target's is not UTF-8, so the picked spelling is the
  // only one of the two that can be returned as text.
  fs::create_symlink(root / "caf\xE9.gguf", root / "plain-link.gguf");
  const std::string a = (root / "a.gguf").string(), b = (root / "sub" / "b.gguf").string();
  struct Case {
    const char* name;
    std::vector<std::string> picked, want;
  };
  const Case cases[] = {
      {"plain files keep the dialog's order", {b, a}, {b, a}},
      {"the same file twice", {a, a}, {a}},
      {"a file and a link to it", {(root / "link-to-a.gguf").string(), a}, {a}},
      {"through a linked folder and a dot", {(root / "sublink" / "b.gguf").string(), (root / "sub" / "." / "b.gguf").string()}, {b}},
      {"a path that cannot be resolved stays as picked", {(root / "gone.gguf").string(), a},
       {(root / "gone.gguf").string(), a}},
      {"a link resolving to a name that is not UTF-8 stays as picked", {(root / "plain-link.gguf").string()},
       {(root / "plain-link.gguf").string()}},
      {"nothing picked", {}, {}},
  };
  for (const auto& c : cases) {
    pick::Checked got = pick::check(c.picked);
    EXPECT_TRUE(got.not_utf8.empty()) << c.name;
    EXPECT_EQ(got.paths, c.want) << c.name;
  }
}

TEST(ImportPick, PathsThatAreNotUtf8StopTheWholePickAndAreShownLossily) {
  TempDir dir;
  const std::string good = (dir.path() / "good.gguf").string();
  write_file(good, "GGUF");
  // \xE9 opens a three-byte sequence but a dot follows, and \xF0\x9F\x98 lacks its fourth byte.
  // The last name is valid UTF-8, so being non-ASCII alone does not put a path among the bad ones.
  pick::Checked got = pick::check({good, "/m/caf\xE9.gguf", good, "/m/\xF0\x9F\x98.gguf", "/m/ok-模型.gguf"});
  EXPECT_TRUE(got.paths.empty()) << "the valid ones are not imported either";
  const std::string cut = "/m/\xEF\xBF\xBD.gguf";  // a cut-off sequence shows as one U+FFFD
  EXPECT_EQ(got.not_utf8, (std::vector<std::string>{"/m/caf\xEF\xBF\xBD.gguf", cut}));
  EXPECT_EQ(pick::joined(got.not_utf8), "/m/caf\xEF\xBF\xBD.gguf、" + cut);
  EXPECT_EQ(pick::joined({}), "");
}

}  // namespace

}  // namespace import_pick_test
