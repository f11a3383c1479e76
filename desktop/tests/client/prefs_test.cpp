// The desktop preferences file: tolerant reading, whole-file replacement, and
// its path, found by the profile rules once (the folder the engine names,
// without asking it).
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/system/prefs_file.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace prefs_test {

namespace fs = std::filesystem;
using tavorin_desktop::config::DesktopPrefs;
using quorvex::testing::read_file;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
namespace config = tavorin_desktop::config;

namespace {

class Prefs : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::forget_path(); }
  void TearDown() override { config::testing::forget_path(); }

  fs::path profile() const { return home.product() / "profiles" / "default"; }
  fs::path file() const { return profile() / "desktop.toml"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(profile(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempHome home;
};

DesktopPrefs awkward() {
  DesktopPrefs p;
  p.idle_sleep = false;
  p.auto_update = false;
  p.hide_dock_icon = true;
  p.theme = "dark";
  p.lang = "en";
  p.model_overrides = {{"asr", "echo \"large\"\nv2"}, {"chat", "lumo-8b"}, {"code", ""}};
  p.word_timestamps = {{"m\"1", true}, {"line\nbreak", false}, {"spaced id", true}, {"", false}};
  p.diarization = {{"echo-asr-small", true}};
  p.punctuation = {{"echo-asr-small", false}, {"x.y", true}};
  p.biasing = {{"中文模型", true}};
  p.hotwords = "quorvex, GGUF\n\n\"卡片盒\"\t\\ end\x01\x7f\r\n";
  return p;
}

}  // namespace

TEST_F(Prefs, SaveThenLoadGivesTheSameRecordAndLeavesNoTemporaryFile) {
  EXPECT_EQ(config::load(), DesktopPrefs{});  // no file yet
  ASSERT_EQ(config::resolved_path(), file());
  config::save(awkward());
  EXPECT_EQ(config::load(), awkward());
  EXPECT_EQ(config::load_from(file()), awkward());
  auto n = names();
  EXPECT_TRUE(std::find(n.begin(), n.end(), "desktop.toml") != n.end());
  for (const auto& name : n) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(Prefs, KeysTheRecordDoesNotHaveAreDroppedBySave) {
  write_file(file(), "theme = \"dark\"\nfuture_key = 3\n[extra]\na = 1\n[word_timestamps]\nm = true\n");
  auto p = config::load();
  EXPECT_EQ(p.theme, "dark");
  config::save(p);
  std::string text = read_file(file());
  EXPECT_EQ(text.find("future_key"), std::string::npos) << text;
  EXPECT_EQ(text.find("extra"), std::string::npos) << text;
  EXPECT_EQ(config::load_from(file()), p);
}

TEST_F(Prefs, SavesReuseThePathOfTheFirstLoad) {
  (void)config::load();
  // Another profile becomes active while the window is open: the file stays.
  write_file(home.product() / "active_profile", "work\n");
  DesktopPrefs p;
  p.lang = "en";
  config::save(p);
  EXPECT_EQ(config::load_from(file()).lang, "en");
  EXPECT_EQ(config::load().lang, "en");
  EXPECT_FALSE(fs::exists(home.product() / "profiles" / "work" / "desktop.toml"));
}

TEST_F(Prefs, TheFileSitsInTheFolderTheEngineNames) {
  // The default profile, then a named one: the engine's configuration file and
  // the preferences share a folder.
  for (const char* active : {"", "work"}) {
    config::testing::forget_path();
    if (*active) write_file(home.product() / "active_profile", std::string(" ") + active + "\n");
    auto shown = tavorin_desktop::serve::engine_cmd_capture({"config", "show", "--json"});
    ASSERT_TRUE(shown) << active;
    auto engine_file = fs::path(nlohmann::json::parse(*shown)["path"].get<std::string>());
    EXPECT_EQ(config::resolved_path(), engine_file.parent_path() / "desktop.toml") << active;
  }
  EXPECT_EQ(config::resolved_path(), home.product() / "profiles" / "work" / "desktop.toml");
}

TEST_F(Prefs, LoadsWithoutAskingTheEngine) {
  write_file(file(), "theme = \"dark\"\n");
  // An engine command asked here would hang the load as long as the engine
  // hangs: none may run.
  quorvex::testing::StandinArgLog args;
  EXPECT_EQ(config::load().theme, "dark");
  EXPECT_EQ(config::resolved_path(), file());
  EXPECT_TRUE(args.runs().empty()) << args.runs().size();
}

TEST_F(Prefs, WhenTheProfileRulesRefuseNothingIsReadOrWritten) {
  quorvex::testing::TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"an active-profile marker naming another folder",
       [&] { write_file(home.product() / "active_profile", "../elsewhere\n"); }},
      {"a profiles folder that is a link", [&] {
         fs::create_directories(home.product());
         fs::create_directory_symlink(elsewhere.path(), home.product() / "profiles");
       }},
  };
  for (const auto& c : cases) {
    config::testing::forget_path();
    c.arrange();
    write_file(elsewhere.path() / "default" / "desktop.toml", "theme = \"dark\"\n");
    EXPECT_EQ(config::load(), DesktopPrefs{}) << c.name;
    EXPECT_EQ(config::resolved_path(), std::nullopt) << c.name;
    config::save(awkward());
    EXPECT_EQ(read_file(elsewhere.path() / "default" / "desktop.toml"), "theme = \"dark\"\n") << c.name;
    fs::remove_all(home.product());
  }
}

TEST_F(Prefs, SaveBeforeAnyLoadWritesNothing) {
  config::save(awkward());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Prefs, AFailedWriteKeepsThePreviousFile) {
  DesktopPrefs old;
  old.theme = "dark";
  ASSERT_TRUE(config::save_to(file(), old));
  // The temporary name is taken by a folder, so it cannot be opened for writing.
  fs::path tmp = file();
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  fs::create_directories(tmp);
  EXPECT_FALSE(config::save_to(file(), awkward()));
  EXPECT_EQ(config::load_from(file()), old);
  EXPECT_TRUE(fs::is_directory(tmp));
}

// A save killed mid-write leaves its temporary file behind. The next save and
// the start-up load remove those of processes that no longer run; a running
// process's file may be a save in progress and stays, and so does anything
// that is not a temporary file of the preferences.
TEST_F(Prefs, StaleTemporaryFilesGoAtTheNextSaveAndAtTheStartUpLoad) {
  const std::string dead = "desktop.toml.99999999.tmp";  // above any pid the kernel hands out
  const std::string running = "desktop.toml." + std::to_string(::getppid()) + ".tmp";
  const std::vector<std::string> unrelated = {"desktop.toml.12ab.tmp", "desktop.toml..tmp", "other.toml.99999999.tmp",
                                              "desktop.toml.99999999.tmp.bak"};
  auto plant = [&] {
    for (const auto& n : unrelated) write_file(profile() / n, "x");
    write_file(profile() / dead, "half a fi");
    write_file(profile() / running, "being written");
  };
  auto want = [&](bool with_prefs) {
    std::vector<std::string> n = unrelated;
    n.push_back(running);
    if (with_prefs) n.push_back("desktop.toml");
    std::sort(n.begin(), n.end());
    return n;
  };

  // The profile folder holds the engine's own files too.
  auto toml_names = [&] {
    std::vector<std::string> n;
    for (const auto& name : names())
      if (name.starts_with("desktop.toml") || name.starts_with("other.toml")) n.push_back(name);
    return n;
  };

  plant();
  ASSERT_TRUE(config::save_to(file(), awkward()));
  EXPECT_EQ(toml_names(), want(true));
  EXPECT_EQ(read_file(profile() / running), "being written");

  fs::remove(file());
  plant();
  EXPECT_EQ(config::load(), DesktopPrefs{});
  EXPECT_EQ(toml_names(), want(false));
}

TEST_F(Prefs, SaveCreatesMissingFolders) {
  fs::path deep = home.path() / "a" / "b" / "desktop.toml";
  ASSERT_TRUE(config::save_to(deep, awkward()));
  EXPECT_EQ(config::load_from(deep), awkward());
}

TEST(PrefsParse, EachKeyFallsBackToItsDefaultAlone) {
  struct Case {
    const char* text;
    DesktopPrefs expected;
  };
  auto with = [](auto change) {
    DesktopPrefs p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"theme = \"Dark\"\nlang = \"en\"", with([](DesktopPrefs& p) { p.lang = "en"; })},
      {"theme = \"dark\"\nlang = \"fr\"", with([](DesktopPrefs& p) { p.theme = "dark"; })},
      {"theme = 1\nlang = \"EN\"", DesktopPrefs{}},
      {"idle_sleep = \"false\"\nauto_update = false\nhide_dock_icon = true",
       with([](DesktopPrefs& p) {
         p.auto_update = false;
         p.hide_dock_icon = true;
       })},
      {"idle_sleep = 0\nhotwords = 5", DesktopPrefs{}},
      {"[word_timestamps]\na = true\nb = \"yes\"\nc = 1", with([](DesktopPrefs& p) { p.word_timestamps = {{"a", true}}; })},
      {"model_overrides = \"chat\"\nhotwords = \"x\"", with([](DesktopPrefs& p) { p.hotwords = "x"; })},
      {"[model_overrides]\nchat = \"m\"\nasr = false\n[model_overrides.nested]\nx = \"y\"",
       with([](DesktopPrefs& p) { p.model_overrides = {{"chat", "m"}}; })},
      {"diarization = [true]\n[punctuation]\n\"m 1\" = false\n[biasing]\nm = true",
       with([](DesktopPrefs& p) {
         p.punctuation = {{"m 1", false}};
         p.biasing = {{"m", true}};
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(config::parse(c.text), c.expected) << c.text;
}

// A line that is not TOML is left out and the rest is read; a broken table
// header would move the keys below it, so it gives the defaults, as does a
// file with more broken lines than a damaged one has.
TEST(PrefsParse, ABrokenLineIsLeftOutAndABrokenTableHeaderGivesTheDefaults) {
  DesktopPrefs dark;
  dark.theme = "dark";
  std::string many = "theme = \"dark\"\n";
  for (int i = 0; i < 40; ++i) many += "= broken\n";
  const struct {
    std::string text;
    DesktopPrefs expected;
  } cases[] = {
      {"theme = \"dark\"\nlang = ", dark},                                  // syntax error after a good key
      {"theme = \"dark\"\ntheme = \"light\"", dark},                        // repeated key: the first stays
      {std::string("theme = \"dark\"\nhotwords = \"\xff\xfe\"\n"), dark},  // not UTF-8
      {"[word_timestamps\na = true", DesktopPrefs{}},
      {"theme = \"dark\"\n[diarization\nm = true\n", DesktopPrefs{}},
      {many, DesktopPrefs{}},
  };
  for (const auto& c : cases) {
    bool whole = true;
    EXPECT_EQ(config::parse_checked(c.text, whole), c.expected) << c.text;
    EXPECT_FALSE(whole) << c.text;
  }
}

// What a save would not write back as it was read makes the file not whole:
// broken lines, and known keys whose values are refused. Unknown keys are
// another version's, not damage.
TEST(PrefsParse, WholeSaysWhetherASaveWouldKeepWhatTheFileSays) {
  const struct {
    const char* text;
    bool whole;
  } cases[] = {
      {"theme = \"dark\"\nfuture_key = 3\n[extra]\na = 1\n", true},
      {"", true},
      {"theme = \"blue\"\n", false},
      {"auto_update = \"no\"\n", false},
      {"hotwords = 5\n", false},
      {"model_overrides = 3\n", false},
      {"[diarization]\nm = \"yes\"\n", false},
      {"theme = \n", false},
  };
  for (const auto& c : cases) {
    bool whole = !c.whole;
    (void)config::parse_checked(c.text, whole);
    EXPECT_EQ(whole, c.whole) << c.text;
  }
}

// Started with good values and one broken line, the file's bytes are kept
// beside it before anything could write over it, the good values are used,
// and the next save leaves the copy as it was.
TEST_F(Prefs, AFileThatCannotBeReadWholeIsKeptByteForByteBeforeAnySave) {
  const std::string text = std::string("auto_update = false\ntheme = \"dark\"\nhotwords = \"卡片盒, GGUF\"\n") +
                           "lang = \"en\n" + "idle_sleep = false\r\n\x01\n";
  write_file(file(), text);
  const DesktopPrefs p = config::load();
  EXPECT_FALSE(p.auto_update);
  EXPECT_EQ(p.theme, "dark");
  EXPECT_EQ(p.hotwords, "卡片盒, GGUF");
  EXPECT_EQ(p.lang, "zh");  // the broken line's key keeps its default
  const auto aside = config::set_aside();
  ASSERT_TRUE(aside && aside->copy);
  EXPECT_EQ(aside->file, file());
  EXPECT_EQ(aside->copy->parent_path(), profile());
  EXPECT_TRUE(aside->copy->filename().string().starts_with("desktop.toml.unreadable-")) << *aside->copy;
  EXPECT_EQ(read_file(*aside->copy), text);

  DesktopPrefs changed = p;
  changed.lang = "en";
  config::save(changed);
  EXPECT_EQ(config::load_from(file()), changed);
  EXPECT_EQ(read_file(*aside->copy), text);
}

TEST_F(Prefs, AWholeOrMissingFileIsNotSetAside) {
  EXPECT_EQ(config::load(), DesktopPrefs{});
  EXPECT_FALSE(config::set_aside());
  config::save(awkward());
  config::testing::forget_path();
  EXPECT_EQ(config::load(), awkward());
  EXPECT_FALSE(config::set_aside());
  EXPECT_EQ(names(), std::vector<std::string>{"desktop.toml"});
}

// A copy never replaces another: a second one of the same second gets a name
// of its own.
TEST_F(Prefs, CopiesOfTheSameSecondKeepNamesOfTheirOwn) {
  fs::create_directories(profile());
  write_file(file(), "theme = \"dark\"\n= x\n");
  const auto first = config::load_keeping(file(), "20261217-043000");
  write_file(file(), "theme = \"light\"\n= y\n");
  const auto second = config::load_keeping(file(), "20261217-043000");
  ASSERT_TRUE(first.set_aside && first.set_aside->copy && second.set_aside && second.set_aside->copy);
  EXPECT_EQ(first.set_aside->copy->filename(), "desktop.toml.unreadable-20261217-043000");
  EXPECT_EQ(second.set_aside->copy->filename(), "desktop.toml.unreadable-20261217-043000-1");
  EXPECT_EQ(read_file(*first.set_aside->copy), "theme = \"dark\"\n= x\n");
  EXPECT_EQ(read_file(*second.set_aside->copy), "theme = \"light\"\n= y\n");
}

// What cannot be opened at all (here a folder in the file's place) is moved
// aside whole, which needs no reading; a save then writes a new file.
TEST_F(Prefs, WhatCannotBeOpenedIsMovedAsideWhole) {
  fs::create_directories(file());
  write_file(file() / "inside", "kept");
  EXPECT_EQ(config::load(), DesktopPrefs{});
  const auto aside = config::set_aside();
  ASSERT_TRUE(aside && aside->copy);
  EXPECT_EQ(read_file(*aside->copy / "inside"), "kept");
  config::save(awkward());
  EXPECT_EQ(config::load_from(file()), awkward());
}

// When the file can be neither read whole nor kept, it is not to be written
// over.
TEST_F(Prefs, AFileThatCouldNotBeKeptIsNotToBeSaved) {
  fs::create_directories(profile());
  const std::string text = "theme = \"dark\"\n= x\n";
  write_file(file(), text);
  // A stamp naming a folder that is not there: the copy cannot be made.
  const auto l = config::load_keeping(file(), "missing/x");
  ASSERT_TRUE(l.set_aside);
  EXPECT_FALSE(l.set_aside->copy);
  EXPECT_FALSE(l.may_save);
  EXPECT_EQ(read_file(file()), text);
}

TEST(PrefsParse, AMissingOrUnreadableFileGivesTheDefaults) {
  quorvex::testing::TempDir dir;
  EXPECT_EQ(config::load_from(dir.path() / "missing.toml"), DesktopPrefs{});
  EXPECT_EQ(config::load_from(dir.path()), DesktopPrefs{});  // a folder
}

}  // namespace prefs_test
