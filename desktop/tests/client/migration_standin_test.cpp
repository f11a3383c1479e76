// The engine's models-folder migration interrupted at each of its steps, the
// targets it refuses before anything moves, a full disk, and the stand-in's
// answers to paths and scenario values it cannot use. Each step is held by a
// gate of the stand-in, so the kill lands exactly there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/system/process.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace migration_standin_test {

namespace fs = std::filesystem;
namespace process = tavorin_desktop::process;
using quorvex::testing::eventually;
using quorvex::testing::read_file;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using namespace std::chrono_literals;

namespace {

using Tree = std::map<std::string, std::string>;

// Maps each file's relative path to its bytes, so two trees are equal only if names and contents
// both match. A folder that is missing gives an empty tree, and so does one that holds nothing but
// empty folders.
Tree contents(const fs::path& dir) {
  Tree out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = read_file(it->path());
  return out;
}

// Hidden partial copies anywhere under `dir`.
std::vector<std::string> partials(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Only the name is checked, so a partial folder counts as well as a partial file.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".partial")) out.push_back(it->path().string());
  return out;
}

class Migration : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the kill test, so it has to rebuild the sources after
  // an earlier case has moved them away.
  void SetUp() override {
    // Two files in m1, so a copy can be held half way; m2 comes after it.
    write_file(from() / "m1" / "model.bin", std::string(64 * 1024, 'a'));
    write_file(from() / "m1" / "blobs" / "tok.json", R"({"name":"m1"})");
    write_file(from() / "m2" / "model.bin", std::string(8 * 1024, 'b'));
    for (const char* m : {"m1", "m2"}) before_[m] = contents(from() / m);
  }

  fs::path from() const { return home_.product() / "models"; }
  fs::path to() const { return home_.path() / "target"; }
  // The target's path showing up in this file is the sign that the engine has switched to the new
  // folder.
  fs::path config() const { return home_.product() / "profiles" / "default" / "config.toml"; }

  // Removes the parent pid and, unless one is given, the scenario, so values from the surrounding
  // environment cannot change a test. The kill test sets the parent pid again on the command it
  // gets back.
  process::Command engine(const std::vector<std::string>& args, const std::string& scenario = "") const {
    process::Command c(quorvex::testing::standin_path().string());
    c.args(args).env("QUORVEX_STANDIN_TIME_SCALE", "0.01").env_remove("QUORVEX_PARENT_PID");
    if (scenario.empty())
      c.env_remove("QUORVEX_STANDIN_SCENARIO");
    else
      c.env("QUORVEX_STANDIN_SCENARIO", scenario);
    return c;
  }
  // If the process cannot be run, the failure is recorded and an empty Output returned, so callers
  // can go on reading it without dereferencing nothing.
  process::Output run(const std::vector<std::string>& args, const std::string& scenario = "") const {
    auto out = engine(args, scenario).time_limit(30s).output();
    EXPECT_TRUE(out.ok());
    return out ? *out : process::Output{};
  }
  std::vector<std::string> migrate_args() const { return {"config", "set", "models-dir", to().string(), "--migrate", "-y"}; }

  // Every model whole in exactly one of the two folders, or (once the move is
  // complete) whole at the target with a remnant of its source.
  void expect_nothing_lost() const {
    // Checked model by model, as an interrupted run may have moved m1 and not yet m2. Trees are
    // compared whole: a copy that lacks one file, or has one too many, does not count.
    for (const auto& [name, files] : before_) {
      SCOPED_TRACE(name);
      const Tree there = contents(to() / name), here = contents(from() / name);
      EXPECT_TRUE(there == files || here == files) << "no whole copy of " << name;
    }
  }
  void expect_finished() const {
    for (const auto& [name, files] : before_) EXPECT_EQ(contents(to() / name), files) << name;
    // Looks at files only, so an emptied models folder, or empty folders in it, may remain.
    EXPECT_TRUE(contents(from()).empty());
    EXPECT_TRUE(partials(to()).empty());
    EXPECT_NE(read_file(config()).find(to().string()), std::string::npos);
  }

  TempHome home_;
  std::map<std::string, Tree> before_;
};

TEST_F(Migration, KilledAtEachStepFinishesWhenRunAgain) {
  struct Case {
    const char* step;
    bool kill_owner;  // the desktop goes (the job follows it) rather than the engine
  };
  // Each gate is tried twice, once with the engine killed and once with its owner.
  const Case cases[] = {
      {"start", false}, {"partial", false}, {"target", false}, {"delete", false},
      {"start", true},  {"partial", true},  {"target", true},  {"delete", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.kill_owner ? ", desktop killed" : ", engine killed"));
    // All cases share one home and the case before has finished its migration. The sources are
    // written again and the target and config removed, or this run would find its work already
    // done.
    SetUp();
    std::error_code ec;
    fs::remove_all(to(), ec);
    fs::remove(config(), ec);

    // A process that does nothing but have a pid for the job to follow. Its 600 s are far longer
    // than the waits below, so it ends only when the test kills it.
    auto owner = process::Command("/bin/sleep").arg("600").spawn();
    ASSERT_TRUE(owner);
    const fs::path log = home_.path() / "migrate.log";
    // The scenario makes the engine stop at the named step. Its stderr goes to a file, which can
    // be read while the job is still running.
    auto job = engine(migrate_args(), std::string("config.set.models-dir.gate=") + c.step)
                   .env("QUORVEX_PARENT_PID", std::to_string(owner->pid()))
                   .set_stdin(process::Stdio::null())
                   .set_stdout(process::Stdio::null())
                   .set_stderr(process::Stdio::file(log))
                   .spawn();
    ASSERT_TRUE(job);
    // The gate's line in the log shows that the step has been reached. Killing the job before that
    // would test some other moment.
    ASSERT_TRUE(eventually([&] { return read_file(log).find(std::string("[gate] ") + c.step) != std::string::npos; },
                           20s))
        << read_file(log);
    if (c.kill_owner) {
      // Reaping matters as well as killing: a dead child that has not been waited for keeps its
      // pid, and a check by pid would still find it.
      ASSERT_TRUE(owner->kill_and_reap());
      ASSERT_TRUE(eventually([&] {
        // The wait ends when the job has exited or when asking about it fails.
        auto st = job->try_wait();
        return !st || st->has_value();
      }, 10s));
      // The job went with its desktop and took its partial copy along.
      EXPECT_TRUE(partials(to()).empty());
    } else {
      // A killed engine may leave a partial copy behind, so none is looked for here.
      // expect_finished checks that the second run has cleared it away.
      ASSERT_TRUE(job->kill_and_reap());
      ASSERT_TRUE(owner->kill_and_reap());
    }
    expect_nothing_lost();
    // Holds at the "delete" step too: the setting changes only after the sources are gone, so up
    // to then the old folder stays the configured one.
    EXPECT_EQ(read_file(config()).find(to().string()), std::string::npos) << "switched before the move ended";

    // The same command without a gate must pick up whatever state the kill left and carry it to
    // the end.
    auto again = run(migrate_args());
    EXPECT_TRUE(again.status.success()) << again.err;
    expect_finished();
  }
}

TEST_F(Migration, CompleteTargetWithAHalfDeletedSourceIsFinished) {
  // An earlier run copied m1 whole and was stopped while deleting its source.
  fs::create_directories(to());
  fs::copy(from() / "m1", to() / "m1", fs::copy_options::recursive);
  // The source is now the incomplete side. Copying m1 again from here would replace the only whole
  // copy with one that lacks model.bin, so the engine has to accept the target as it is and just
  // finish the deletion.
  fs::remove(from() / "m1" / "model.bin");
  auto r = run(migrate_args());
  EXPECT_TRUE(r.status.success()) << r.err;
  expect_finished();
}

TEST_F(Migration, PartialTargetIsReplacedAndSomeoneElsesModelStopsTheRun) {
  // Part of m1 at the target (one of its files): copied again whole.
  write_file(to() / "m1" / "blobs" / "tok.json", R"({"name":"m1"})");
  // Here the target is the incomplete side: what it holds is also in the source with the same
  // bytes, so replacing it loses nothing.
  auto r = run(migrate_args());
  EXPECT_TRUE(r.status.success()) << r.err;
  expect_finished();

  // A folder of the same name that holds other files is not ours to replace.
  TempHome other;
  // A second home, because the models of the first have already moved.
  write_file(other.product() / "models" / "m1" / "model.bin", "mine");
  // weights.bin does not exist in the source's m1. That tells this folder from a partial copy of
  // our own, and replacing it would destroy a file found nowhere else.
  write_file(other.path() / "target" / "m1" / "weights.bin", "theirs");
  auto refused = process::Command(quorvex::testing::standin_path().string())
                     .args({"config", "set", "models-dir", (other.path() / "target").string(), "--migrate", "-y"})
                     .env_remove("QUORVEX_STANDIN_SCENARIO")
                     .env_remove("QUORVEX_PARENT_PID")
                     .output();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status.code, 1);
  EXPECT_NE(refused->err.find("目标目录已有同名模型：m1"), std::string::npos) << refused->err;
  // The refusal must leave the source where it was.
  EXPECT_EQ(read_file(other.product() / "models" / "m1" / "model.bin"), "mine");
}

TEST_F(Migration, AwkwardTargetsAreRefusedBeforeAnythingMoves) {
  const fs::path locked = home_.path() / "locked";
  fs::create_directories(locked);
  // Without write permission no "models" folder can be made inside it, while it can still be
  // listed and entered.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path target;
    std::string scenario;
    const char* says;
  };
  // The folder checks cover both directions, a target inside the current folder and a target
  // around it. In the last case 1000 bytes are reported as free, while the two model.bin files
  // alone need 65536 + 8192 = 73728.
  const Case cases[] = {
      {"the same folder", from(), "", "相同"},
      {"inside the current folder", from() / "sub", "", "里面"},
      {"the current folder inside it", home_.product(), "", "当前模型目录在新目录里面"},
      {"not writable", locked / "models", "", "不可写"},
      {"too little room", to(), "models-dir.dry-run.avail=1000", "空间不足"},
  };
  const bool root = ::geteuid() == 0;  // root writes anywhere
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (root && std::string(c.name) == "not writable") continue;
    // The dry run and the real job must refuse the same targets, so a target that passes the
    // preview is not turned down later for one of these reasons.
    for (bool dry : {true, false}) {
      std::vector<std::string> args = {"config", "set", "models-dir", c.target.string(), "--migrate"};
      args.push_back(dry ? "--dry-run" : "-y");
      if (dry) args.push_back("--json");
      auto r = run(args, c.scenario);
      // The one case where the two differ: the preview succeeds and gives the figures, while the
      // job with -y still fails with the message.
      if (dry && std::string(c.name) == "too little room") {
        // The dry run reports the figures; the desktop's room rule refuses.
        ASSERT_TRUE(r.status.success()) << r.err;
        auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["avail"], 1000);
        EXPECT_EQ(j["needed"], j["bytes"]) << "every model is copied, so all of it needs room";
        continue;
      }
      EXPECT_EQ(r.status.code, 1) << (dry ? "dry run" : "job");
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    for (const auto& [name, files] : before_) EXPECT_EQ(contents(from() / name), files) << name;
    // A refused target must not be left behind as a new, empty folder among the models.
    EXPECT_FALSE(fs::exists(from() / "sub"));
    // The config may not exist at all. The first half keeps read_file from being called on a
    // missing file.
    EXPECT_FALSE(fs::exists(config()) && read_file(config()).find("models_dir") != std::string::npos);
  }
  // Gives write permission back, which is needed to remove anything inside the folder when the
  // home is cleaned up.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(Migration, FullDiskSaysSoAndLeavesNoPartial) {
  // The disk fills up while m1's second file is copied.
  auto r = run(migrate_args(), "config.set.models-dir.enospc-at=2");
  // The system's own error text has to reach the user, so that a full disk can be told from other
  // failures.
  EXPECT_EQ(r.status.code, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(partials(to()).empty());
  // All sources are still whole, m1 included: a model's source may be deleted only once its copy
  // is complete.
  for (const auto& [name, files] : before_) EXPECT_EQ(contents(from() / name), files) << name;
}

// ------------------------------------------------------------------ odd input

TEST(StandinInput, PathsThatAreNotUtf8AndBadScenarioNumbersGiveClearErrors) {
  TempHome home;
  // In UTF-8 the byte E9 announces two more bytes, and none follow here. Linux accepts it in a
  // file name all the same, so such a folder can really exist.
  const std::string bad = (home.path() / "caf\xE9").string();  // Latin-1, not UTF-8
  fs::create_directories(bad);
  write_file(home.path() / "Downloads" / "good.gguf", "GGUF");
  write_file(fs::path(home.path() / "Downloads") / "bad-\xFF.gguf", "GGUF");
  auto run = [](const std::vector<std::string>& args, const std::string& scenario = "") {
    process::Command c(quorvex::testing::standin_path().string());
    c.args(args).env_remove("QUORVEX_PARENT_PID");
    if (scenario.empty())
      c.env_remove("QUORVEX_STANDIN_SCENARIO");
    else
      c.env("QUORVEX_STANDIN_SCENARIO", scenario);
    auto out = c.output();
    EXPECT_TRUE(out.ok());
    return out ? *out : process::Output{};
  };

  // The scan skips the file it cannot name and says so.
  auto scan = run({"--json", "import", "scan"});
  ASSERT_TRUE(scan.status.success()) << scan.err;
  auto j = nlohmann::json::parse(scan.out);
  // JSON text has to be UTF-8, so the file with the broken name cannot be listed. The scan still
  // succeeds with the other file, and the notice goes to stderr, which leaves stdout parseable.
  ASSERT_EQ(j["candidates"].size(), 1u) << scan.out;
  EXPECT_EQ(j["candidates"][0]["displayName"], "good");
  EXPECT_NE(scan.err.find("UTF-8"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string scenario;
    const char* says;
  };
  // The paths must be turned down before they are stored. The figures fail in two ways: "12x" has
  // text after its digits, and the long one has 23 digits where the largest unsigned 64-bit value
  // has 20. Both must be called not a number rather than be cut short or wrapped.
  const Case cases[] = {
      {{"kb", "add", bad}, "", "UTF-8"},
      {{"import", "ignore", bad}, "", "UTF-8"},
      {{"volume", "register", bad, "--frontier"}, "", "UTF-8"},
      {{"config", "set", "models-dir", (home.path() / "t").string(), "--migrate", "--dry-run"},
       "models-dir.dry-run.needed=12x", "不是数字"},
      {{"config", "set", "models-dir", (home.path() / "t").string(), "--migrate", "--dry-run"},
       "models-dir.dry-run.avail=99999999999999999999999", "不是数字"},
  };
  for (const auto& c : cases) {
    // Names only the first two arguments, so a case needs at least two, and the broken path stays
    // out of the trace.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.scenario);
    auto r = run(c.args, c.scenario);
    // An exception that nobody catches ends the process by a signal. A normal exit with code 1
    // shows that the input was handled.
    EXPECT_TRUE(r.status.exited) << "ended by signal " << r.status.signal;
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(StandinInput, PartFileOfAnImportWhoseEngineDiedGoesOnTheNextScan) {
  TempHome home;
  // A pid that is surely free: a child of ours, reaped.
  auto gone = process::Command("/bin/true").spawn();
  ASSERT_TRUE(gone);
  const pid_t dead = gone->pid();
  // Waiting reaps the child. Until then its pid would still exist and the part file below would
  // seem to have a living writer.
  ASSERT_TRUE(gone->wait());
  const fs::path folder = home.product() / "models" / "imported" / "x";
  // The name of a part file carries the pid of the process writing it, and the scan goes by that.
  // This one names the dead child, the next the test itself, which is alive throughout the scan.
  const fs::path stale = folder / (".x.gguf." + std::to_string(dead) + ".part");
  const fs::path live = folder / (".y.gguf." + std::to_string(::getpid()) + ".part");
  write_file(stale, "half");
  write_file(live, "half");
  write_file(folder / "x.gguf", "GGUF");
  auto scan = process::Command(quorvex::testing::standin_path().string())
                  .args({"--json", "import", "scan"})
                  .env_remove("QUORVEX_STANDIN_SCENARIO")
                  .output();
  ASSERT_TRUE(scan && scan->status.success());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live)) << "a part still being written stays";
  // The finished file next to the parts has no pid in its name and must not be swept up with them.
  EXPECT_TRUE(fs::exists(folder / "x.gguf"));
}

}  // namespace

}  // namespace migration_standin_test
