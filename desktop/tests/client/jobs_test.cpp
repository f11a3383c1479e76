// The plain half of the job runner: what each kind runs, unique file names,
// the log tail the parsers see, and the run slot's answer to a cancel that
// comes before, during or after the spawn.
#include "desktop/src/engine/jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/system/process.h"
#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace jobs_test {

namespace fs = std::filesystem;
namespace jobs = tavorin_desktop::jobs;
namespace process = tavorin_desktop::process;
using jobs::Kind;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using namespace std::chrono_literals;

namespace {

// Checks the specs alone, without starting anything. Imports and backend downloads are left
// running at teardown, while the other kinds are killed and their files deleted.
TEST(JobKinds, EachRunsItsCommandAtItsPaceAndEndsByItsRule) {
  struct Case {
    jobs::JobSpec spec;
    Kind kind;
    std::vector<std::string> args;
    std::chrono::milliseconds period;
    jobs::Teardown teardown;
    bool has_result_file;
  };
  using jobs::Teardown;
  // The position of the arguments counts: "--json" stands before the benchmark's subcommand, and
  // "-y" comes last where it is used. The benchmark is the one kind with a result file.
  const Case cases[] = {
      {jobs::model_download("org/m", true, "/big"), Kind::ModelDownload, {"download", "org/m", "--to", "/big", "-y"}, 1s,
       Teardown::KillAndDelete, false},
      {jobs::migration("/data"), Kind::Migration, {"config", "set", "models-dir", "/data", "--migrate", "-y"}, 1s,
       Teardown::KillAndDelete, false},
      {jobs::kb_index(4), Kind::KbIndex, {"kb", "index", "4", "-y"}, 2s, Teardown::KillAndDelete, false},
      {jobs::import_add("/m/x.gguf", true), Kind::Import, {"import", "add", "/m/x.gguf", "--move", "-y"}, 500ms,
       Teardown::LeaveRunning, false},
      {jobs::import_add("/m/x.gguf", false), Kind::Import, {"import", "add", "/m/x.gguf", "-y"}, 500ms,
       Teardown::LeaveRunning, false},
      {jobs::gpu_backend("cuda 12"), Kind::GpuBackend, {"backends", "download", "cuda 12", "-y"}, 1s,
       Teardown::LeaveRunning, false},
      {jobs::ft_download("j/1"), Kind::FtDownload, {"finetune", "download", "j/1"}, 1s, Teardown::KillAndDelete, false},
      {jobs::bench("lumo"), Kind::Bench, {"--json", "bench", "lumo"}, 1s, Teardown::KillAndDelete, true},
  };
  // Collects the log names of all rows, so the two import rows also show that one kind does not
  // repeat a name.
  std::set<std::string> names;
  const std::string pid = std::to_string(process::self_pid());
  for (const auto& c : cases) {
    SCOPED_TRACE(jobs::kind_word(c.kind));
    EXPECT_EQ(c.spec.kind, c.kind);
    EXPECT_EQ(c.spec.args, c.args);
    EXPECT_EQ(c.spec.period, c.period);
    EXPECT_EQ(c.spec.teardown, c.teardown);
    EXPECT_EQ(c.spec.result_name.has_value(), c.has_result_file);
    EXPECT_TRUE(c.spec.finish);
    // The process id in the name keeps the files of two desktop processes apart that share one job
    // folder.
    const std::string prefix = "quorvex-" + std::string(jobs::kind_word(c.kind)) + "-" + pid + "-";
    EXPECT_TRUE(c.spec.log_name.starts_with(prefix)) << c.spec.log_name;
    EXPECT_TRUE(c.spec.log_name.ends_with(".log")) << c.spec.log_name;
    EXPECT_EQ(tavorin_desktop::jobfiles::safe_name(c.spec.log_name), c.spec.log_name) << "a plain file name";
    // insert() reports false in `second` when the name was already there.
    EXPECT_TRUE(names.insert(c.spec.log_name).second);
  }
  // The same kind twice in a row still gets two names.
  EXPECT_NE(jobs::bench("a").log_name, jobs::bench("a").log_name);
  EXPECT_NE(jobs::unique_stem(Kind::Import), jobs::unique_stem(Kind::Import));
}

// The parsers are fed text directly, so each case pins how one state of a log is read.
TEST(JobKinds, ProgressParsersReadEachKindsLines) {
  struct Case {
    jobs::JobSpec spec;
    std::string log;
    // Nullopt means there is nothing to show, which differs from a Progress with empty fields,
    // such as a copying phase that has no percentage yet.
    std::optional<jobs::Progress> want;
  };
  // In the first row a carriage return starts a new line, so 41 replaces 37, while the destination
  // still comes from the earlier line. An import whose last line is the completion message gives
  // nothing, despite the 5% before it; a fine-tune download looks back past its closing line and
  // keeps 55.
  const Case cases[] = {
      {jobs::model_download("m", true, std::nullopt), "⬇ 落位：/m\n⬇ 下载中 37% 12.5 MB/s\r⬇ 下载中 41% 13.0 MB/s",
       jobs::Progress{"41", "13.0", "", false, std::string("/m")}},
      {jobs::import_add("/x", false), "⬇ 复制中 5% 80.1 MB/s\n",
       jobs::Progress{"5", "80.1", "", false, std::nullopt, true}},
      // The copying phase is read from the current line alone, trailing
      // carriage returns and blank lines aside.
      {jobs::import_add("/x", false), "⬇ 复制中 a.gguf 100% 80.1 MB/s\n⬇ 校验 a.gguf 40% 95.0 MB/s\r\n\n",
       jobs::Progress{"40", "95.0", "", false, std::nullopt, false}},
      {jobs::import_add("/x", false), "导入 /m/a.gguf\n⬇ 复制中 a.gguf\r  \n",
       jobs::Progress{"", "", "", false, std::nullopt, true}},
      {jobs::import_add("/x", false), "⬇ 复制中 a.gguf 5% 80.1 MB/s\r✓ 已导入 local/a\n", std::nullopt},
      {jobs::import_add("/x", false), "  ⬇ 复制中 a.gguf\n", jobs::Progress{"", "", "", false, std::nullopt, true}},
      {jobs::migration("/d"), "迁移模型 37.5% · alpha (1/2)\n", jobs::Progress{"37.5", "", "alpha (1/2)", false, std::nullopt}},
      {jobs::ft_download("j"), "下载 55%\n完成\n", jobs::Progress{"55", "", "", false, std::nullopt}},
      {jobs::model_download("m", true, std::nullopt), "校验中…\n", jobs::Progress{"", "", "", true, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Stops the test before a missing parser would be called.
    ASSERT_TRUE(c.spec.progress) << c.log;
    EXPECT_EQ(c.spec.progress(c.log), c.want) << c.log;
  }
  EXPECT_FALSE(jobs::kb_index(1).progress) << "index progress comes from the list, not the log";
  EXPECT_FALSE(jobs::bench("m").progress);
}

// A tail may begin or end inside a character, and such a partial character is dropped. Bytes that
// are wrong in themselves make the whole log unreadable, as does a path that is not a regular
// file.
TEST(JobLogTail, IsCutToWholeCharactersAndRefusesWhatIsNotALog) {
  TempDir dir;
  const fs::path log = dir.path() / "job.log";
  // 3-byte characters, so a cut 4 bytes from the end lands inside one.
  write_file(log, "一二三四");
  // The file has 12 bytes. The last 4 are the final byte of the third character and the whole
  // fourth, so one character remains; 5 bytes give the same, and 6 fall exactly on a boundary and
  // keep two.
  EXPECT_EQ(jobs::read_log_tail(log, 4), "四");
  EXPECT_EQ(jobs::read_log_tail(log, 5), "四");
  EXPECT_EQ(jobs::read_log_tail(log, 6), "三四");
  EXPECT_EQ(jobs::read_log_tail(log), "一二三四");
  // A character the engine is still writing is left for the next look.
  write_file(log, "进度 5%\n进");
  std::string half = read_file(log);
  // Takes one byte off the last three-byte character, leaving the two that a reader could meet in
  // the middle of a write.
  half.pop_back();
  write_file(log, half);
  EXPECT_EQ(jobs::read_log_tail(log), "进度 5%\n");

  // The byte 0xff cannot occur in UTF-8, and here it stands in the middle, so it cannot be taken
  // for a character cut off at an end.
  write_file(log, "bad \xff byte");
  EXPECT_EQ(jobs::read_log_tail(log), std::nullopt);
  write_file(log, "\xc0\x80 40%\n");  // an overlong encoding
  EXPECT_EQ(jobs::read_log_tail(log), std::nullopt);
  EXPECT_EQ(jobs::read_log_tail(dir.path() / "missing.log"), std::nullopt);
  EXPECT_EQ(jobs::read_log_tail(dir.path()), std::nullopt);
  write_file(dir.path() / "secret", "not yours");
  // The target is readable plain text, so the refusal is due to the link itself.
  fs::create_symlink(dir.path() / "secret", dir.path() / "link.log");
  EXPECT_EQ(jobs::read_log_tail(dir.path() / "link.log"), std::nullopt);
}

// A run slot's child: a real process, with files of its own.
jobs::Started sleeper(const TempDir& dir, const std::string& name) {
  // The sleep lasts far longer than the checks, so a child found dead was ended by the slot.
  // EXPECT is used because ASSERT cannot be used in a function that returns a value.
  auto c = process::Command("sleep").arg("30").spawn();
  EXPECT_TRUE(c.ok());
  jobs::Files files{dir.path() / (name + ".log"), dir.path() / (name + ".json")};
  write_file(files.log, "log");
  write_file(*files.result, "{}");
  return {std::move(*c), files};
}

// Covers the time between asking for a job and having its child: the slot has already been told
// how to end, and adopt() must apply that to the late arrival.
TEST(JobRunSlot, ACancelBeforeTheSpawnReturnsEndsTheChildWhenItArrives) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*before)(jobs::RunSlot&);
    bool survives;
  };
  // A cancel ends the child and deletes its files; a release leaves both alone. When both were
  // called, the earlier cancel holds and the later release does not spare the child.
  const Case cases[] = {
      {"cancelled", [](jobs::RunSlot& s) { s.cancel(); }, false},
      {"released", [](jobs::RunSlot& s) { s.release(); }, true},
      {"cancelled, then released", [](jobs::RunSlot& s) {
         s.cancel();
         s.release();
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs::RunSlot slot;
    // A slot that has neither a child nor an order to end reports that it is starting.
    EXPECT_EQ(slot.poll().kind, jobs::RunSlot::Poll::Kind::Starting);
    c.before(slot);
    auto late = sleeper(dir, c.name);
    // Both are copied first, because the object is moved from in the adopt() call.
    const pid_t pid = late.child.pid();
    const jobs::Files files = late.files;
    // False tells the caller that the slot did not keep the child, whether it was killed or let
    // go.
    EXPECT_FALSE(slot.adopt(std::move(late)));
    EXPECT_EQ(quorvex::testing::pid_alive(pid), c.survives);
    EXPECT_EQ(fs::exists(files.log), c.survives);
    EXPECT_EQ(fs::exists(*files.result), c.survives);
    EXPECT_EQ(slot.poll().kind, jobs::RunSlot::Poll::Kind::Gone);
    EXPECT_FALSE(slot.pid());
    // A released child still belongs to this process, so the test has to kill it and wait for it.
    // That waitpid() returns its id also shows that the slot had not reaped it.
    if (c.survives) {
      ASSERT_TRUE(quorvex::testing::kill_pid(pid, SIGKILL));
      ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    }
  }
}

// Follows one child through the slot: after adoption its id and files can be asked for, and after
// the cancel the process and both files are gone.
TEST(JobRunSlot, AnAdoptedChildIsPolledThenCancelledOnce) {
  TempDir dir;
  jobs::RunSlot slot;
  auto s = sleeper(dir, "run");
  const pid_t pid = s.child.pid();
  const jobs::Files files = s.files;
  ASSERT_TRUE(slot.adopt(std::move(s)));
  EXPECT_EQ(slot.pid(), pid);
  EXPECT_EQ(slot.files(), files);
  EXPECT_EQ(slot.poll().kind, jobs::RunSlot::Poll::Kind::Running);
  slot.cancel();
  EXPECT_TRUE(slot.cancelled());
  EXPECT_FALSE(quorvex::testing::pid_alive(pid)) << "killed and reaped";
  EXPECT_FALSE(fs::exists(files.log));
  EXPECT_FALSE(fs::exists(*files.result));
  slot.cancel();  // a second cancel finds nothing to do
  EXPECT_EQ(slot.poll().kind, jobs::RunSlot::Poll::Kind::Gone);
}

TEST(JobRunSlot, AChildThatEndsIsSeenWithItsStatus) {
  jobs::RunSlot slot;
  auto c = process::Command("/bin/sh").args({"-c", "exit 3"}).spawn();
  ASSERT_TRUE(c.ok());
  // The files are left empty, as following a child to its end does not depend on them.
  ASSERT_TRUE(slot.adopt({std::move(*c), {}}));
  jobs::RunSlot::Poll p;
  // `p` lives outside the lambda so that the poll which ended the wait is the one examined below.
  quorvex::testing::eventually([&] { return (p = slot.poll()).kind != jobs::RunSlot::Poll::Kind::Running; }, 10s, 2ms);
  ASSERT_EQ(p.kind, jobs::RunSlot::Poll::Kind::Ended);
  EXPECT_TRUE(p.status.exited);
  EXPECT_EQ(p.status.code, 3);
  // The system hands out a child's exit status once, so the slot has to remember it to answer a
  // second time.
  EXPECT_EQ(slot.poll().kind, jobs::RunSlot::Poll::Kind::Ended) << "asking again gives the same end";
}

TEST(JobSpawn, NothingIsLeftWhenAFileCannotBeMade) {
  TempHome home;
  auto dir = tavorin_desktop::jobfiles::dir();
  ASSERT_TRUE(dir.ok());
  // A benchmark is used because it needs both a result file and a log, which allows a failure
  // after the first of them was made.
  jobs::JobSpec spec = jobs::bench("lumo-1.5b");
  // The log's name is taken by a planted link: the result file made first
  // must go again, and nothing may be written through the link.
  TempDir elsewhere;
  write_file(elsewhere.path() / "victim", "keep");
  // The name is known before the spawn because the spec fixes it when it is built.
  fs::create_symlink(elsewhere.path() / "victim", *dir / spec.log_name);
  auto started = jobs::spawn(spec);
  EXPECT_FALSE(started.ok());
  EXPECT_FALSE(fs::exists(*dir / *spec.result_name));
  EXPECT_EQ(read_file(elsewhere.path() / "victim"), "keep");
}

}  // namespace

}  // namespace jobs_test
