/*
 * Runs real child processes, mostly short /bin/sh scripts, and checks what the process library
 * reports about them: exit status, captured output, redirections, time limits, cancellation and
 * clean-up. A test builds a Command, starts it through output(), status(), spawn() or
 * spawn_detached(), then compares the result with what the kernel or the file system shows. Where
 * timing matters, the script creates a marker file and the test polls for it, so that it acts on a
 * child known to be running. The tests share the process's child table, environment and tied-run
 * state, so a leftover child or refusal would disturb later ones.
 */
#include "desktop/src/system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace process_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop::process;
using quorvex::testing::eventually;
using quorvex::testing::kill_pid;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::try_reap_pid;
using quorvex::testing::write_file;

namespace {

// Test fixtures are small shell scripts; the code under test never uses a shell.
Command sh(const std::string& script) { return Command("/bin/sh").arg("-c").arg(script); }

}  // namespace

TEST(ProcessOutput, DrainsBothPipesWhateverOrderTheChildFillsThem) {
  // Each stream gets far more than a pipe buffer holds, so reading one stream
  // to its end before the other would hang the child.
  for (const char* script :
       {"head -c 1000000 /dev/zero | tr '\\0' o; head -c 900000 /dev/zero | tr '\\0' e >&2",
        "head -c 900000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o"}) {
    auto r = sh(script).output();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->status.success());
    // Comparing whole strings of distinct letters catches lost bytes as well as bytes that landed
    // in the wrong stream.
    EXPECT_EQ(r->out, std::string(1000000, 'o')) << script;
    EXPECT_EQ(r->err, std::string(900000, 'e')) << script;
  }
}

TEST(ProcessOutput, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    bool exited;
    int code;
    // Zero means that no signal ended the child.
    int signal;
  } cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 3", true, 3, 0},
      {"kill -9 $$", false, -1, SIGKILL},
      {"kill -TERM $$", false, -1, SIGTERM},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script).output();
    ASSERT_TRUE(r.ok()) << c.script;
    EXPECT_EQ(r->status.exited, c.exited) << c.script;
    // The -1 in the signal rows is a filler and is not compared, since a killed child has no exit
    // code.
    if (c.exited) {
      EXPECT_EQ(r->status.code, c.code) << c.script;
    }
    EXPECT_EQ(r->status.signal, c.signal) << c.script;
    EXPECT_EQ(r->status.success(), c.exited && c.code == 0) << c.script;
  }
}

TEST(ProcessTimeLimit, AChildThatOutrunsItIsKilledAndReaped) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    // Reduces both ways of running to an ExitStatus, so one loop can check them alike.
    std::function<quorvex::Result<ExitStatus>(const Command&)> run;
  };
  const Case cases[] = {
      {"output", [](const Command& c) -> quorvex::Result<ExitStatus> {
         auto r = c.output();
         if (!r) return std::move(r).error();
         // What the child wrote before it was killed must still be returned.
         EXPECT_EQ(r->out, "started\n");
         return r->status;
       }},
      {"status", [](const Command& c) {
         // The command arrives const, so the redirection is set on a copy.
         Command quiet = c;
         return quiet.set_stdout(Stdio::null()).status();
       }},
  };
  for (const auto& c : cases) {
    // exec makes sleep replace the shell under the same pid. The kill therefore hits the sleep
    // itself and leaves no grandchild holding the pipe open.
    auto st = c.run(sh("echo started; exec sleep 30").time_limit(150ms));
    ASSERT_TRUE(st.ok()) << c.name;
    EXPECT_TRUE(st->timed_out) << c.name;
    EXPECT_FALSE(st->exited) << c.name;
    EXPECT_EQ(st->signal, SIGKILL) << c.name;
    EXPECT_FALSE(st->success()) << c.name;
  }
  // Nothing of ours is left to reap.
  errno = 0;
  // waitpid on -1 fails with ECHILD when this process has no children at all. A zombie would give
  // its pid and a running child would give 0, so this also depends on earlier tests having reaped
  // theirs.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTimeLimit, AChildThatEndsInTimeKeepsItsOwnStatus) {
  using namespace std::chrono_literals;
  // The limit is far longer than the script needs, so a nonzero exit here must come through as the
  // child's own code 4 and not as a timeout.
  auto r = sh("echo done; exit 4").time_limit(30s).output();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "done\n");
  EXPECT_TRUE(r->status.exited);
  EXPECT_EQ(r->status.code, 4);
  EXPECT_FALSE(r->status.timed_out);
  auto st = sh("exit 0").time_limit(30s).status();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
}

TEST(ProcessTimeLimit, AStreamHeldOpenByAGrandchildEndsTheWaitAtTheLimit) {
  using namespace std::chrono_literals;
  // The child exits at once, but the background process it leaves keeps
  // standard output open: without a limit the read would never end.
  auto r = sh("sleep 30 & echo $!").time_limit(300ms).output();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.exited) << "the child itself ended on its own";
  EXPECT_EQ(r->status.code, 0);
  // The limit ended the wait for the stream, not the child, so the status must not claim a
  // timeout.
  EXPECT_FALSE(r->status.timed_out);
  ASSERT_FALSE(r->out.empty());
  // The script printed the pid of its background job; stoi stops at the trailing newline.
  pid_t grandchild = std::stoi(r->out);
  // The grandchild must still be alive, as the limit does not reach it; killing it here keeps the
  // sleep from outliving the test.
  EXPECT_TRUE(kill_pid(grandchild, SIGKILL));
}

TEST(ProcessOutput, PassesArgumentsVerbatimWithoutAShell) {
  std::vector<std::string> args = {"a b", "$(echo hacked)", "'quoted'", "x;y", "", "中文"};
  // printf repeats its format for each remaining argument, so six arguments give six bracketed
  // lines. The brackets show where an argument starts and ends, and the empty one still appears as
  // [].
  auto r = Command("printf").arg("[%s]\\n").args(args).output();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "[a b]\n[$(echo hacked)]\n['quoted']\n[x;y]\n[]\n[中文]\n");
}

TEST(ProcessOutput, StandardInputIsTheNullDevice) {
  // cat would block forever on an inherited terminal or pipe.
  auto r = Command("cat").output();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success());
  // Reading the null device gives end of file at once, so cat exits with nothing to print.
  EXPECT_EQ(r->out, "");
}

TEST(ProcessOutput, CancelKillsTheChildAtOnce) {
  TempDir dir;
  const fs::path started = dir.path() / "started";
  {
    // Cancelled while the child runs: it is killed and reaped, not waited for.
    quorvex_common::CancelToken stop;
    std::thread canceller([&] {
      // Waiting for the marker makes sure the cancel meets a running child rather than one not yet
      // started.
      if (eventually([&] { return fs::exists(started); })) stop.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // With sh -c, the first argument after the script becomes $0, which passes the path without
    // quoting it into the script.
    auto r = sh("touch \"$0\"; exec sleep 30").arg(started.string()).output(stop);
    // Join before the assertions: a failed ASSERT returns from the test, and destroying a joinable
    // thread terminates the program.
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().cause(), kCancelled);
    // The bound lies well under the 30 second sleep, so waiting for the child to finish would fail
    // it, while a slow machine still passes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  {
    // Cancelled before the start: it never gets far.
    quorvex_common::CancelToken stop;
    stop.cancel();
    auto r = sh("exec sleep 30").output(stop);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().cause(), kCancelled);
  }
  // A token nobody cancels changes nothing.
  quorvex_common::CancelToken idle;
  auto r = sh("echo out; echo err >&2").output(idle);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(ProcessEnvironment, SetsAndRemovesVariablesOnlyForTheChild) {
  setenv("QV_PROC_TEST_KEEP", "kept", 1);
  setenv("QV_PROC_TEST_DROP", "dropped", 1);
  setenv("QV_PROC_TEST_OVER", "old", 1);
  // Removing a name that was never set must be harmless, and a value may itself hold an equals
  // sign and a space.
  auto r = Command("env")
               .env_remove("QV_PROC_TEST_DROP")
               .env("QV_PROC_TEST_OVER", "new")
               .env("QV_PROC_TEST_NEW", "a=b c")
               .env_remove("QV_PROC_TEST_NEVER_SET")
               .output();
  ASSERT_TRUE(r.ok());
  const std::string& e = r->out;
  EXPECT_NE(e.find("QV_PROC_TEST_KEEP=kept\n"), std::string::npos);
  // Searches for the bare name, so a variable left in place with an empty value would fail too.
  EXPECT_EQ(e.find("QV_PROC_TEST_DROP"), std::string::npos);
  EXPECT_NE(e.find("QV_PROC_TEST_OVER=new\n"), std::string::npos);
  EXPECT_EQ(e.find("QV_PROC_TEST_OVER=old"), std::string::npos);
  EXPECT_NE(e.find("QV_PROC_TEST_NEW=a=b c\n"), std::string::npos);
  // The parent's own environment must be unchanged after the run.
  EXPECT_STREQ(std::getenv("QV_PROC_TEST_DROP"), "dropped");
  EXPECT_STREQ(std::getenv("QV_PROC_TEST_OVER"), "old");
}

TEST(ProcessStart, MissingProgramsAreErrorsNotCrashes) {
  TempDir dir;
  write_file(dir.path() / "not-executable", "#!/bin/sh\necho hi\n");
  // Three ways to fail: an absolute path that does not exist, a bare name that no search finds,
  // and a file that exists but may not be executed.
  for (const std::string& prog : {std::string("/nonexistent/quorvex"), std::string("qv-no-such-program-xyz"),
                                 (dir.path() / "not-executable").string()}) {
    // All four ways to start must report the failure to the caller, not as a child that ran and
    // exited with some code.
    EXPECT_FALSE(Command(prog).output().ok()) << prog;
    EXPECT_FALSE(Command(prog).spawn().ok()) << prog;
    EXPECT_FALSE(Command(prog).status().ok()) << prog;
    EXPECT_FALSE(Command(prog).spawn_detached().ok()) << prog;
  }
}

TEST(ProcessStart, ChildrenInheritNoStrayDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the standard streams, which a child does have, so the test needs a
  // higher one.
  ASSERT_GE(fd, 3);
  auto r = sh("ls /proc/$$/fd").output();
  ::close(fd);
  ASSERT_TRUE(r.ok());
  // The leading newline gives the first entry a newline on both sides like the rest. A search for
  // "\n3\n" then finds descriptor 3 but does not match 13.
  std::string fds = "\n" + r->out;
  EXPECT_EQ(fds.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << r->out;
}

TEST(ProcessRedirect, LogFileIsTruncatedPrivateAndNotASymlink) {
  TempDir dir;
  fs::path log = dir.path() / "job.log";
  // The old text is longer than the new, so a file that was not truncated would keep a visible
  // tail.
  write_file(log, "old content that must disappear\n");
  ::chmod(log.c_str(), 0644);
  auto st = sh("echo out; echo err >&2")
                .set_stdin(Stdio::null())
                .set_stdout(Stdio::null())
                .set_stderr(Stdio::file(log))
                .status();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
  EXPECT_EQ(read_file(log), "err\n");
  // The file was 0644 before the run, so reuse must tighten its permissions to 0600 and not just
  // set them on creation.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  fs::path fresh = dir.path() / "fresh.log";
  ASSERT_TRUE(sh("echo x >&2").set_stderr(Stdio::file(fresh)).status().ok());
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  fs::path target = dir.path() / "victim";
  write_file(target, "keep me");
  fs::create_symlink(target, dir.path() / "link.log");
  // The link must be refused when the file is opened, before the target is truncated; the next
  // check would find it empty otherwise.
  EXPECT_FALSE(sh("echo x >&2").set_stderr(Stdio::file(dir.path() / "link.log")).spawn().ok());
  EXPECT_EQ(read_file(target), "keep me");

  // A missing parent directory is an error at the start; it is not created.
  EXPECT_FALSE(sh("true").set_stderr(Stdio::file(dir.path() / "missing-dir" / "x.log")).spawn().ok());
}

TEST(ProcessRedirect, StdoutToResultFile) {
  TempDir dir;
  fs::path out = dir.path() / "result.json";
  ASSERT_TRUE(sh("echo '{}'; echo noise >&2").set_stdout(Stdio::file(out)).set_stderr(Stdio::null()).status().ok());
  EXPECT_EQ(read_file(out), "{}\n");
}

TEST(ProcessChild, PollKillAndReap) {
  auto c = Command("sleep").arg("30").spawn();
  ASSERT_TRUE(c.ok());
  pid_t pid = c->pid();
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(c->running());
  auto q = c->try_wait();
  ASSERT_TRUE(q.ok());
  // An ok result holding an empty optional means still running, which differs from a failed call.
  EXPECT_FALSE(q->has_value());

  auto st = c->kill_and_reap();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->exited);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_FALSE(c->running());
  // Reaped: the pid is gone, and later calls answer from the stored status
  // instead of signalling a pid that may now belong to someone else.
  EXPECT_FALSE(try_reap_pid(pid).has_value());
  EXPECT_TRUE(c->kill().ok());
  auto again = c->try_wait();
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ((*again)->signal, SIGKILL);
}

TEST(ProcessChild, TryWaitSeesANaturalExit) {
  auto c = sh("exit 7").spawn();
  ASSERT_TRUE(c.ok());
  std::optional<ExitStatus> st;
  ASSERT_TRUE(eventually([&] {
    auto q = c->try_wait();
    // The first star unwraps the result and the second the optional. The status is copied out
    // because q ends with this poll.
    if (q.ok() && q->has_value()) st = **q;
    return st.has_value();
  }));
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 7);
  // The kernel hands out an exit status once, and try_wait has already taken it, so wait must
  // answer from the stored one.
  auto w = c->wait();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->code, 7);
}

TEST(ProcessChild, DroppingAHandleLeavesTheProcessAlone) {
  pid_t pid;
  {
    // The handle is destroyed at the end of this block without a wait or a kill; only the pid is
    // kept.
    auto c = Command("sleep").arg("30").spawn();
    ASSERT_TRUE(c.ok());
    pid = c->pid();
  }
  EXPECT_TRUE(pid_alive(pid));
  // Nothing to reap yet, as the child is still running. Once it is killed below, the reaping falls
  // to this test.
  EXPECT_FALSE(try_reap_pid(pid).has_value());
  ASSERT_TRUE(kill_pid(pid, SIGKILL));
  std::optional<int> st;
  // A signal takes effect some time after kill returns, hence the polling.
  ASSERT_TRUE(eventually([&] { return (st = try_reap_pid(pid)).has_value(); }));
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL);
  // Signal 0 delivers nothing and only tests whether the pid exists; after reaping it must not.
  EXPECT_FALSE(kill_pid(pid, 0));
}

TEST(ProcessChild, PipedStdoutReadLineByLine) {
  auto c = sh("printf 'one\\ntwo\\r\\n\\nlast'").set_stdout(Stdio::pipe()).set_stdin(Stdio::null()).spawn();
  ASSERT_TRUE(c.ok());
  // The reader takes over the pipe's read end, and the loop drains it to end of file before wait,
  // so the child cannot block on a full pipe.
  LineReader lines(c->take_stdout());
  std::vector<std::string> got;
  while (auto l = lines.next()) got.push_back(*l);
  // Lines split at the newline alone: a carriage return stays in the text, an empty line is kept,
  // and a last line without a newline is still returned.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two\r", "", "last"}));
  auto st = c->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
}

TEST(ProcessDetached, RunsInItsOwnSessionAndLeavesNoChildOfOurs) {
  TempDir dir;
  fs::path pidfile = dir.path() / "pid";
  // The pid is written to a temporary name and then renamed, so the file the test waits for is
  // complete once it appears. exec keeps the pid, so the number also names the sleep.
  auto r = sh("echo $$ > '" + pidfile.string() + "'.tmp; mv '" + pidfile.string() + "'.tmp '" +
              pidfile.string() + "'; exec sleep 30")
               .set_stdin(Stdio::null())
               .set_stdout(Stdio::null())
               .set_stderr(Stdio::null())
               .spawn_detached();
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The intermediate process has been reaped before spawn_detached returned,
  // and the program itself is not our child.
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(eventually([&] { return fs::exists(pidfile); }));
  pid_t pid = std::stoi(read_file(pidfile));
  EXPECT_TRUE(pid_alive(pid));
  // A session of its own keeps the program out of the signals that a terminal sends to ours.
  EXPECT_NE(::getsid(pid), ::getsid(0));
  ASSERT_TRUE(kill_pid(pid, SIGKILL));
}

TEST(ProcessSelf, CurrentExeIsThisTestBinary) {
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->parent_path(), quorvex::testing::bin_dir());
  EXPECT_TRUE(fs::is_regular_file(*exe));
  EXPECT_EQ(self_pid(), ::getpid());
}

namespace {

// Runs `run` on a thread of its own, as the background pool does.
struct RunAside {
  // Set last, after error, so whoever sees true also sees the finished error.
  std::atomic<bool> done{false};
  std::optional<quorvex::Error> error;
  // Declared after done and error because members are built in this order, and the thread uses
  // both as soon as it starts.
  std::thread thread;
  explicit RunAside(std::function<quorvex::Result<void>()> run)
      : thread([this, run = std::move(run)] {
          auto r = run();
          if (!r) error = r.error();
          done = true;
        }) {}
  // Covers a test that leaves early on a failed ASSERT; tests that have already joined make this a
  // no-op.
  ~RunAside() {
    if (thread.joinable()) thread.join();
  }
};

// The closure holds its own copy of the command, so it can outlive the caller's. It drops the
// output and passes on the error alone.
std::function<quorvex::Result<void>()> as_output(Command cmd) {
  return [cmd]() -> quorvex::Result<void> {
    auto r = cmd.output();
    if (!r) return r.error();
    return quorvex::ok();
  };
}

std::function<quorvex::Result<void>()> as_status(Command cmd) {
  cmd.set_stdout(Stdio::null()).set_stderr(Stdio::null());
  return [cmd]() -> quorvex::Result<void> {
    auto r = cmd.status();
    if (!r) return r.error();
    return quorvex::ok();
  };
}

// Empty for none as well as for several, so a poll on it waits until exactly one tied child is
// registered.
std::optional<pid_t> only_tied_child() {
  auto pids = tied_children();
  if (pids.size() != 1) return std::nullopt;
  return pids[0];
}

}  // namespace

TEST(ProcessTied, TheApplicationsEndStopsItsRunningChildrenAndLeavesOthersAlone) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string started = (dir.path() / "started").string();
  // The untied one is started by the same script and must keep running.
  const std::string other = (dir.path() / "other").string();
  auto untied = sh("touch \"$0\"; exec sleep 30").arg(other).set_stdout(Stdio::null()).spawn();
  ASSERT_TRUE(untied.ok());
  struct Case {
    const char* name;
    // An ignored signal stays ignored across exec, so in the trap cases the sleep ignores SIGTERM
    // too and has to be killed outright.
    const char* script;
    bool by_output;
  } cases[] = {
      {"output(), stops when asked", "touch \"$0\"; exec sleep 30", true},
      {"status(), stops when asked", "touch \"$0\"; exec sleep 30", false},
      {"output(), ignores SIGTERM", "trap '' TERM; touch \"$0\"; exec sleep 30", true},
      {"status(), ignores SIGTERM", "trap '' TERM; touch \"$0\"; exec sleep 30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the marker from the previous case would satisfy the wait before the new script
    // had set its trap.
    fs::remove(started);
    Command cmd = sh(c.script).arg(started).tied_to_app();
    RunAside run(c.by_output ? as_output(cmd) : as_status(cmd));
    ASSERT_TRUE(eventually([&] { return fs::exists(started) && only_tied_child(); }));
    const pid_t child = *only_tied_child();
    // The argument is the time allowed for stopping when asked; the result counts the children
    // ended, here the tied one and not the untied one.
    EXPECT_EQ(end_tied_children(100ms), 1u);
    // The run has reaped its child and says why it ended.
    ASSERT_TRUE(eventually([&] { return run.done.load(); }));
    run.thread.join();
    ASSERT_TRUE(run.error.has_value());
    EXPECT_EQ(run.error->cause(), kCancelled);
    // A zombie still holds its pid, so this must follow the run's own reaping.
    EXPECT_FALSE(quorvex::testing::pid_alive(child));
    EXPECT_TRUE(tied_children().empty());
  }
  auto still = untied->try_wait();
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->has_value()) << "a run that is not tied is left alone";
  (void)untied->kill_and_reap();

  // Nothing running: nothing to end, and no wait.
  EXPECT_EQ(end_tied_children(30s), 0u);
  // An end is not a refusal: a tied run started afterwards runs as usual.
  auto after = sh("echo hi").tied_to_app().output();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->out, "hi\n");
}

TEST(ProcessTied, AGrandchildHoldingTheOutputDoesNotKeepTheRunWaiting) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string started = (dir.path() / "started").string();
  // The background sleep keeps standard output open after its parent is gone.
  RunAside run(as_output(
      sh("sleep 30 & echo $! > \"$0.pid\"; touch \"$0\"; exec sleep 30").arg(started).tied_to_app()));
  ASSERT_TRUE(eventually([&] { return fs::exists(started) && only_tied_child(); }));
  EXPECT_EQ(end_tied_children(100ms), 1u);
  ASSERT_TRUE(eventually([&] { return run.done.load(); }));
  run.thread.join();
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->cause(), kCancelled);
  // The script wrote this file before the marker, so it is complete by now. The background sleep
  // must have survived the end of its parent, and is killed here.
  EXPECT_TRUE(kill_pid(std::stoi(read_file(started + ".pid")), SIGKILL));
}

TEST(ProcessTied, OnceRefusedATiedRunStartsNothing) {
  TempDir dir;
  const fs::path marker = dir.path() / "ran";
  // Refusal applies to the whole process, so the guard lifts it even when a failed ASSERT returns
  // early; otherwise later tied runs would be refused.
  struct Allow {
    ~Allow() { tavorin_desktop::process::testing::allow_tied_children(); }
  } allow_again;
  refuse_tied_children();
  for (bool by_output : {true, false}) {
    Command cmd = sh("touch \"$0\"").arg(marker.string()).tied_to_app();
    // Called directly on this thread, since a refused run returns without waiting for a child.
    auto r = by_output ? as_output(cmd)() : as_status(cmd)();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().cause(), kCancelled);
  }
  EXPECT_FALSE(fs::exists(marker));
  // Commands that are not tied still run.
  auto untied = sh("echo fine").output();
  ASSERT_TRUE(untied.ok());
  EXPECT_EQ(untied->out, "fine\n");
  // Lifted by hand so the next line can show that tied runs work again; the guard repeats the call
  // at the end of the test.
  tavorin_desktop::process::testing::allow_tied_children();
  EXPECT_TRUE(sh("true").tied_to_app().output().ok());
}

}  // namespace process_test
