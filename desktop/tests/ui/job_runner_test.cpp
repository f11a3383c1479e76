// The job runner against the stand-in engine: readings while a job runs, its
// outcome, cancel, a cancel that comes while the spawn is still running,
// teardown by kind, and file names that are never shared.
//
// The engine client comes first: one of its headers names a member `emit`,
// which Qt's keyword macro would otherwise swallow.
#include "desktop/tests/client/standin_server.h"

#include "desktop/src/app/job_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QTest>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/import.h"
#include "desktop/src/system/process.h"
#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace job_runner_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using jobs::Kind;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using quorvex::testing::ScopedEnv;
using quorvex::testing::write_file;

namespace {

// Past the runner's still minute.
std::chrono::milliseconds kStallAfterPlus() { return app::kStallAfter + std::chrono::seconds(1); }

// Everything one run reported.
struct Seen {
  std::optional<jobs::Files> files;
  std::vector<std::optional<jobs::Progress>> progress;  // none: the log had no reading
  std::optional<jobs::Outcome> outcome;
  int finishes = 0;

  app::JobEvents events() {
    return {
        [this](const jobs::Files& f) { files = f; },
        [this](const std::optional<jobs::Progress>& p) { progress.push_back(p); },
        [this](jobs::Outcome o) {
          outcome = std::move(o);
          ++finishes;
        },
    };
  }
};

bool exists(const std::optional<jobs::Files>& f) {
  return f && (fs::exists(f->log) || (f->result && fs::exists(*f->result)));
}

// Ends a child the runner was told to leave running, so the test leaves none.
void end_left_child(pid_t pid) {
  ASSERT_TRUE(quorvex::testing::kill_pid(pid, SIGKILL));
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
}

class Runner : public ::testing::Test {
 protected:
  bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }
  // Waits until the kind's run has its child.
  pid_t started_pid(Kind k) {
    EXPECT_TRUE(wait([&] { return runner->pid(k).has_value(); })) << jobs::kind_word(k);
    return runner->pid(k).value_or(-1);
  }

  TempHome home;
  ScopedEnv pace{"QUORVEX_STANDIN_TIME_SCALE", "0.1"};
  // Periods of 1 s become 50 ms; the clock moves only by itself and by advance().
  std::shared_ptr<app::TimeSource> clock = std::make_shared<app::TimeSource>(0.05);
  std::unique_ptr<app::JobRunner> runner = std::make_unique<app::JobRunner>(clock);
};

TEST_F(Runner, ADownloadReportsRisingProgressAndFinishesWithItsFolder) {
  ScopedEnv slower{"QUORVEX_STANDIN_TIME_SCALE", "0.3"};
  Seen seen;
  runner->start(jobs::model_download("lumo-8b", true, std::nullopt), seen.events());
  EXPECT_TRUE(runner->running(Kind::ModelDownload));
  ASSERT_TRUE(wait([&] { return seen.outcome.has_value(); }));

  ASSERT_TRUE(seen.outcome->ok()) << seen.outcome->error().message();
  EXPECT_EQ(std::get<std::string>(**seen.outcome), (home.product() / "models" / "lumo-8b").string());
  ASSERT_GE(seen.progress.size(), 2u) << "readings while it ran";
  for (size_t i = 1; i < seen.progress.size(); ++i)
    EXPECT_NE(seen.progress[i], seen.progress[i - 1]) << "only changes are reported";
  // The destination line comes before the first percentage and the verifying
  // line after the last, so some readings carry no percentage; those that do
  // rise and carry a speed.
  std::vector<int> pcts;
  for (const auto& p : seen.progress) {
    ASSERT_TRUE(p) << "the log always had a reading";
    if (p->pct.empty()) continue;
    pcts.push_back(std::stoi(p->pct));
    EXPECT_FALSE(p->speed.empty()) << p->pct;
  }
  ASSERT_GE(pcts.size(), 2u);
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
  for (const auto& p : seen.progress) {
    if (p && p->dest) {
      EXPECT_EQ(*p->dest, (home.product() / "models" / "lumo-8b").string());
    }
  }
  EXPECT_FALSE(runner->running(Kind::ModelDownload));
  EXPECT_FALSE(exists(seen.files)) << "the finished run's log is gone";
}

// A reading that the log no longer bears is withdrawn: a line that is no
// progress after the last progress line, or a log that cannot be read, is
// passed on as what it is, never covered by the reading before it.
TEST_F(Runner, ALogThatStopsBearingAReadingIsPassedOnAsSuch) {
  set_scenarios(home, "download.hang=40\nimport.add.hang=30");
  quorvex::testing::TempDir src;
  write_file(src.path() / "mine.gguf", std::string(4000, 'g'));
  struct Case {
    jobs::JobSpec spec;
    // The last percentage the job writes before its scenario holds it (the
    // stand-in steps by 5 %): from then on the log is the test's to change.
    const char* held_at;
    // What the reading keeps once the log's current line is no progress.
    std::optional<jobs::Progress> after_other_line;
  };
  const Case cases[] = {
      // The destination was named before the first progress line and stays.
      {jobs::model_download("lumo-8b", true, std::nullopt), "35",
       jobs::Progress{{}, {}, {}, false, (home.product() / "models" / "lumo-8b").string(), false}},
      {jobs::import_add((src.path() / "mine.gguf").string(), false), "25", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(jobs::kind_word(c.spec.kind));
    const Kind kind = c.spec.kind;
    Seen seen;
    runner->start(c.spec, seen.events());
    ASSERT_TRUE(wait([&] { return !seen.progress.empty() && seen.progress.back() && seen.progress.back()->pct == c.held_at; }))
        << "held at its last percentage";
    ASSERT_TRUE(seen.files);
    EXPECT_EQ(runner->progress(kind), seen.progress.back());

    {
      std::ofstream log(seen.files->log, std::ios::app);
      log << "\n网络抖动，稍后重试\n";
    }
    ASSERT_TRUE(wait([&] { return seen.progress.back() == c.after_other_line; }));
    EXPECT_EQ(runner->progress(kind), c.after_other_line);

    fs::remove(seen.files->log);
    ASSERT_TRUE(wait([&] { return !seen.progress.back(); })) << "an unreadable log has no reading";
    EXPECT_FALSE(runner->progress(kind));
    EXPECT_TRUE(runner->running(kind));
    runner->cancel(kind);
  }
}

TEST_F(Runner, ABenchmarkEndsWithItsResultOrTheReasonItFailed) {
  struct Case {
    const char* scenario;
    const char* model;
    std::string error;  // empty: a result
  };
  const Case cases[] = {
      {"", "lumo-1.5b", ""},
      {"bench.fail-at=50:显存不足", "lumo-1.5b", "显存不足"},
      {"bench.panic-at=30:计时器溢出", "lumo-1.5b", "计时器溢出"},
      {"bench.no-summary", "lumo-1.5b", std::string(i18n::tr("bench.unmeasured"))},
      {"", "lumo-8b", "模型未安装：lumo-8b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.model);
    set_scenarios(home, c.scenario);
    Seen seen;
    runner->start(jobs::bench(c.model), seen.events());
    ASSERT_TRUE(wait([&] { return seen.outcome.has_value(); }));
    EXPECT_EQ(seen.finishes, 1);
    if (c.error.empty()) {
      ASSERT_TRUE(seen.outcome->ok()) << seen.outcome->error().message();
      const auto& view = std::get<serve::BenchView>(**seen.outcome);
      EXPECT_EQ(view.model_id, "lumo-1.5b");
      EXPECT_EQ(view.ttft_ms, 180.5);
      EXPECT_TRUE(view.record_id);
    } else {
      ASSERT_FALSE(seen.outcome->ok());
      EXPECT_EQ(seen.outcome->error().message(), c.error);
    }
    ASSERT_TRUE(seen.files);
    EXPECT_TRUE(seen.files->result);
    EXPECT_FALSE(exists(seen.files)) << "the result and the log are deleted at the end";
  }
}

TEST_F(Runner, CancelKillsAndReapsTheChildAndDeletesItsFiles) {
  set_scenarios(home, "bench.hang");
  Seen seen;
  runner->start(jobs::bench("lumo-1.5b"), seen.events());
  pid_t pid = started_pid(Kind::Bench);
  ASSERT_TRUE(wait([&] { return seen.files.has_value(); }));
  EXPECT_TRUE(quorvex::testing::pid_alive(pid));
  EXPECT_TRUE(exists(seen.files));
  EXPECT_EQ(runner->files(Kind::Bench), seen.files);

  runner->cancel(Kind::Bench);
  EXPECT_FALSE(runner->running(Kind::Bench));
  // Killed and reaped at once: not even a zombie is left.
  EXPECT_FALSE(quorvex::testing::pid_alive(pid));
  EXPECT_FALSE(exists(seen.files));

  // A later run of the kind goes to its end; the cancelled one never reports.
  set_scenarios(home, "");
  Seen next;
  runner->start(jobs::bench("lumo-1.5b"), next.events());
  ASSERT_TRUE(wait([&] { return next.outcome.has_value(); }));
  EXPECT_TRUE(next.outcome->ok());
  EXPECT_EQ(seen.finishes, 0);
}

TEST_F(Runner, AStartReplacesTheKindsRunningJob) {
  set_scenarios(home, "bench.hang");
  Seen first, second;
  const uint64_t a = runner->start(jobs::bench("lumo-1.5b"), first.events());
  pid_t old_pid = started_pid(Kind::Bench);
  const uint64_t b = runner->start(jobs::bench("lumo-1.5b"), second.events());
  EXPECT_NE(a, b);
  EXPECT_EQ(runner->run_id(Kind::Bench), b);
  EXPECT_FALSE(quorvex::testing::pid_alive(old_pid)) << "the replaced run's child was ended first";
  pid_t new_pid = started_pid(Kind::Bench);
  EXPECT_NE(new_pid, old_pid);
  runner->cancel(Kind::Bench);
  EXPECT_FALSE(quorvex::testing::pid_alive(new_pid));
  EXPECT_EQ(first.finishes + second.finishes, 0);
}

// A spawn held on the pool until the test lets it go, the way a slow disk or
// a loaded machine holds a real one.
struct HeldSpawn {
  std::atomic<bool> entered{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<pid_t> child{-1};
  std::optional<jobs::Files> files;  // written before `child`, read after it

  app::JobRunner::Spawner spawner() {
    return [this](const jobs::JobSpec& spec) {
      entered = true;
      released.wait();
      auto started = jobs::spawn(spec);
      if (started) {
        files = started->files;
        child = started->child.pid();
      }
      return started;
    };
  }
};

TEST_F(Runner, ACancelDuringASlowSpawnEndsTheLateChildTheMomentItArrives) {
  set_scenarios(home, "bench.hang");
  struct Case {
    const char* name;
    void (*end)(std::unique_ptr<app::JobRunner>&);
  };
  const Case cases[] = {
      {"cancel", [](std::unique_ptr<app::JobRunner>& r) { r->cancel(Kind::Bench); }},
      {"the runner's end", [](std::unique_ptr<app::JobRunner>& r) { r.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner = std::make_unique<app::JobRunner>(std::make_shared<app::TimeSource>(0.05));
    HeldSpawn held;
    runner->set_spawner(held.spawner());
    Seen seen;
    runner->start(jobs::bench("lumo-1.5b"), seen.events());
    ASSERT_TRUE(wait([&] { return held.entered.load(); }));
    c.end(runner);
    held.release.set_value();
    // The child starts after the cancel and is ended on the pool right away,
    // with no help from the UI thread.
    ASSERT_TRUE(wait([&] { return held.child.load() > 0 && !quorvex::testing::pid_alive(held.child.load()); }));
    EXPECT_FALSE(exists(held.files));
    EXPECT_EQ(seen.finishes, 0);
    EXPECT_FALSE(seen.files);
  }
}

// The child exists on the pool a moment before the spawn's answer reaches the
// UI thread. Held in that moment (the pool waited for without running the UI
// thread's events), the run shows neither its child nor its files: whoever
// sees its pid can read its files.
TEST_F(Runner, ARunShowsItsChildOnlyWithItsFiles) {
  set_scenarios(home, "bench.hang");
  HeldSpawn held;
  runner->set_spawner(held.spawner());
  Seen seen;
  runner->start(jobs::bench("lumo-1.5b"), seen.events());
  ASSERT_TRUE(wait([&] { return held.entered.load(); }));
  held.release.set_value();
  ASSERT_TRUE(app::background_pool().waitForDone(
      static_cast<int>(quorvex::testing::scaled_limit(std::chrono::seconds(15)).count())));
  ASSERT_GT(held.child.load(), 0);
  ASSERT_FALSE(seen.files) << "the spawn's answer is still queued for the UI thread";
  EXPECT_TRUE(quorvex::testing::pid_alive(held.child.load()));
  EXPECT_FALSE(runner->pid(Kind::Bench));
  EXPECT_FALSE(runner->files(Kind::Bench));

  // Once the answer is in, both show, together with the started event.
  EXPECT_EQ(started_pid(Kind::Bench), held.child.load());
  EXPECT_EQ(runner->files(Kind::Bench), held.files);
  EXPECT_EQ(seen.files, held.files);
  runner->cancel(Kind::Bench);
  EXPECT_FALSE(quorvex::testing::pid_alive(held.child.load()));
  EXPECT_FALSE(exists(held.files));
}

TEST_F(Runner, TeardownEndsEachKindByItsRule) {
  set_scenarios(home,
                "bench.hang\ndownload.hang=10\nimport.add.hang\nbackends.download.hang\nconfig.set.models-dir.gate=start");
  quorvex::testing::TempDir src;
  write_file(src.path() / "mine.gguf", std::string(1000, 'g'));
  write_file(home.product() / "models" / "m1" / "model.bin", "weights");
  struct Case {
    jobs::JobSpec spec;
    bool survives;
  };
  const Case cases[] = {
      {jobs::bench("lumo-1.5b"), false},
      {jobs::model_download("lumo-8b", true, std::nullopt), false},
      // Imports and GPU backend downloads are left to finish on their own.
      {jobs::import_add((src.path() / "mine.gguf").string(), false), true},
      {jobs::gpu_backend("cuda 12"), true},
      // The migration too: an interrupted one loses nothing and is run again.
      {jobs::migration((src.path() / "moved").string()), false},
  };
  std::vector<Seen> seen(std::size(cases));
  std::vector<pid_t> pids;
  for (size_t i = 0; i < std::size(cases); ++i) runner->start(cases[i].spec, seen[i].events());
  for (size_t i = 0; i < std::size(cases); ++i) {
    pids.push_back(started_pid(cases[i].spec.kind));
    ASSERT_TRUE(wait([&] { return seen[i].files.has_value(); }));
  }

  runner.reset();  // the controller goes away
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(jobs::kind_word(cases[i].spec.kind));
    EXPECT_EQ(quorvex::testing::pid_alive(pids[i]), cases[i].survives);
    EXPECT_EQ(exists(seen[i].files), cases[i].survives);
    EXPECT_EQ(seen[i].finishes, 0);
    if (cases[i].survives) end_left_child(pids[i]);
  }
}

// Quitting while an import runs: the import goes on to its end, and the
// engine then lists the model for whoever asks next.
TEST_F(Runner, AnImportLeftAtTeardownRunsToItsEnd) {
  set_scenarios(home, "import.add.hold");
  quorvex::testing::TempDir src;
  write_file(src.path() / "mine.gguf", std::string(1000, 'g'));
  Seen seen;
  runner->start(jobs::import_add((src.path() / "mine.gguf").string(), false), seen.events());
  const pid_t pid = started_pid(Kind::Import);
  ASSERT_TRUE(wait([&] { return seen.files.has_value(); }));

  runner.reset();  // the controller goes away with the import held at its gate
  EXPECT_EQ(process::run_state(pid), process::RunState::Running);
  set_scenarios(home, "");
  ASSERT_TRUE(wait([&] { return process::run_state(pid) == process::RunState::Gone; }));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(seen.finishes, 0);
  const auto listed = serve::imported_models();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const data::ImportedModel& m) {
    return m.installed && m.ggufPath.find("mine") != std::string::npos;
  })) << listed.size();
}

// A run is stalled while its log has not moved for a minute and its child is
// stopped: a child that only waits with a quiet log, or a stopped one whose log
// moved within the minute, is not. The job holds still at a stand-in gate for
// as long as the test wants; the minute passes on the runner's clock.
TEST_F(Runner, AStoppedChildWhoseLogHasNotMovedForAMinuteIsStalled) {
  set_scenarios(home, "download.gate=40");
  const fs::path release = home.product() / "profiles" / "default" / "standin-gate-40.release";
  std::vector<std::pair<Kind, bool>> told;
  runner->set_stall_listener([&](Kind k, bool stalled) { told.emplace_back(k, stalled); });
  // Several looks at the run (a period is 50 ms): only where nothing may change.
  auto several_looks = [] { QTest::qWait(600); };

  Seen seen;
  runner->start(jobs::model_download("lumo-8b", true, std::nullopt), seen.events());
  const pid_t pid = started_pid(Kind::ModelDownload);
  ASSERT_TRUE(wait([&] {
    return seen.files && quorvex::testing::read_file(seen.files->log).find("[gate] 40") != std::string::npos;
  }));

  // Stopped, but its log moved a moment ago.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  several_looks();
  EXPECT_FALSE(runner->stalled(Kind::ModelDownload)) << "the log moved within the minute";
  // Waiting at the gate, quiet for over a minute, but not stopped.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  clock->advance(kStallAfterPlus());
  several_looks();
  EXPECT_FALSE(runner->stalled(Kind::ModelDownload)) << "a child that only waits is not stalled";
  EXPECT_TRUE(told.empty());

  // Quiet for over a minute and stopped.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(wait([&] { return runner->stalled(Kind::ModelDownload); }));
  EXPECT_EQ(told, (std::vector<std::pair<Kind, bool>>{{Kind::ModelDownload, true}}));
  EXPECT_TRUE(runner->running(Kind::ModelDownload)) << "stalled, not ended";
  // Going on again ends the stall; released from the gate, it finishes.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(wait([&] { return !runner->stalled(Kind::ModelDownload); }));
  write_file(release, "");
  ASSERT_TRUE(wait([&] { return seen.outcome.has_value(); }));
  EXPECT_TRUE(seen.outcome->ok()) << seen.outcome->error().message();
  EXPECT_EQ(told, (std::vector<std::pair<Kind, bool>>{{Kind::ModelDownload, true}, {Kind::ModelDownload, false}}));
}

TEST_F(Runner, CancelEndsAStalledRunWhoseChildIsStopped) {
  set_scenarios(home, "config.set.models-dir.gate=start");
  quorvex::testing::TempDir target;
  Seen seen;
  runner->start(jobs::migration((target.path() / "models").string()), seen.events());
  const pid_t pid = started_pid(Kind::Migration);
  ASSERT_TRUE(wait([&] {
    return seen.files && quorvex::testing::read_file(seen.files->log).find("[gate] start") != std::string::npos;
  }));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  clock->advance(kStallAfterPlus());
  ASSERT_TRUE(wait([&] { return runner->stalled(Kind::Migration); }));

  runner->cancel(Kind::Migration);
  EXPECT_FALSE(runner->running(Kind::Migration));
  EXPECT_FALSE(runner->stalled(Kind::Migration));
  // A stopped child is killed and reaped all the same.
  EXPECT_FALSE(quorvex::testing::pid_alive(pid));
  EXPECT_FALSE(exists(seen.files));
  EXPECT_EQ(seen.finishes, 0);
}

TEST_F(Runner, EveryRunHasFileNamesOfItsOwn) {
  std::set<fs::path> names;
  for (int i = 0; i < 3; ++i) {
    Seen seen;
    runner->start(jobs::bench("vecta-embed-0.6b"), seen.events());
    ASSERT_TRUE(wait([&] { return seen.outcome.has_value(); }));
    ASSERT_TRUE(seen.files);
    EXPECT_TRUE(names.insert(seen.files->log).second) << seen.files->log;
    EXPECT_TRUE(names.insert(*seen.files->result).second) << *seen.files->result;
    EXPECT_EQ(seen.files->log.parent_path(), home.product() / "tmp");
  }
}

}  // namespace

}  // namespace job_runner_test
