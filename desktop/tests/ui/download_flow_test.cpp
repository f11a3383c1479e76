// The model download through the controller, against the stand-in engine:
// the preflight's three answers, the job's success and failures, its cancel
// (during the preflight and during the job), the busy text and the log
// reading it comes from, and the frontier self-check's gate.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/engine.h"
#include "desktop/src/views/models/models.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace download_flow_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace jobs = tavorin_desktop::jobs;
namespace platform = tavorin_desktop::platform;
using data::Domain;
using quorvex::testing::catalog_model;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;

// A child that has been reaped (or never was ours): waitpid has nothing.
bool reaped(pid_t pid) {
  // WNOHANG keeps the call from blocking: a child that still runs gives 0, so the answer is false.
  // A child that has exited but was not collected gives its pid, also false, and this very call
  // then collects it, so a second call would say true.
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The environment of a running process, one variable a line.
std::string environ_of(pid_t pid) {
  // /proc separates the variables with NUL bytes, hence the binary read. A process that is gone or
  // unreadable gives an empty string here, and the function then returns just a newline.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With the NULs turned into newlines and one more put in front, a search for "\nNAME=value\n"
  // matches a whole variable, the first one included, and cannot match the tail of a longer name.
  for (char& c : s)
    if (c == '\0') c = '\n';
  return "\n" + s;
}

// Gives each test a fresh home, scripted dialogs and a Desktop with a catalog of three models: one
// chat, one embedding and one frontier chat model. The tests call the model state directly and
// then poll it, because a download's outcome arrives after the call that starts it has returned.
class DownloadFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::set_dialogs(dialogs_);
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);
    // The flag is set on the local entry before the catalog is filled, since the initialiser list
    // below copies it.
    auto frontier = catalog_model("lumo-72b", Domain::Chat);
    frontier.frontier = true;
    d_->models.catalog = {catalog_model("lumo-8b", Domain::Chat), catalog_model("vecta-embed-4b", Domain::Embed),
                          frontier};
  }
  void TearDown() override {
    // The Desktop goes first, so the scripted dialogs are still installed for as long as it
    // exists.
    d_.reset();
    platform::set_dialogs(nullptr);
  }

  bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }
  app::ModelsState& m() { return d_->models; }
  std::vector<fs::path> download_logs() {
    std::vector<fs::path> out;
    // No job directory gives an empty list. So does one that cannot be opened: with the error code
    // passed in, the iterator starts at its end instead of throwing. An empty result therefore
    // means "no download log found", not "the directory is there and empty".
    auto dir = tavorin_desktop::jobfiles::dir();
    std::error_code ec;
    if (!dir) return out;
    for (const auto& e : fs::directory_iterator(*dir, ec))
      if (e.path().filename().string().find("-download-") != std::string::npos) out.push_back(e.path());
    return out;
  }
  // Starts a download and waits for its end; the download must have run.
  void download(const std::string& id) {
    m().download_model_inner(id);
    // The model must be set as soon as the start returns; otherwise the wait below would succeed
    // at once on a download that never began. The wait ends the same way for success, failure and
    // a refusal by the preflight, so callers check which it was. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(m().download_model);
    ASSERT_TRUE(wait([&] { return !m().download_model; }));
  }

  // The home and the time scale are members, so they are in place before SetUp builds the Desktop.
  // They are declared ahead of d_ and so are also destroyed after it.
  TempHome home_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  std::unique_ptr<app::Desktop> d_;
};

// The gate asks for the Embed domain, and the catalog has a single model of that domain, so
// confirming must pick vecta-embed-4b. The refused second start must not install anything either:
// the epoch is expected to rise by exactly one.
TEST_F(DownloadFlow, SuccessInstallsAndClearsTheGate) {
  m().needs_model_domain = Domain::Embed;
  const uint64_t epoch = m().installed_epoch;
  m().confirm_model_download();
  EXPECT_EQ(m().download_model, "vecta-embed-4b");
  // A second start while one runs changes nothing.
  m().download_model_inner("lumo-8b");
  EXPECT_EQ(m().download_model, "vecta-embed-4b");
  ASSERT_TRUE(wait([&] { return !m().download_model; }));
  // The text after << is evaluated only when the expectation fails, so the empty error is not
  // dereferenced on the way through a passing test. The same pattern is used throughout these
  // tests.
  EXPECT_FALSE(m().download_error) << m().download_error->render();
  EXPECT_TRUE(m().installed_ids.count("vecta-embed-4b"));
  EXPECT_EQ(m().installed_epoch, epoch + 1);
  // The stored count is compared with a fresh one, which shows that it was updated after the
  // installation.
  EXPECT_EQ(m().ready_count, m().count_ready());
  EXPECT_FALSE(m().needs_model_domain) << "the capability is ready now";
  EXPECT_FALSE(m().download_progress);
  EXPECT_FALSE(m().download_log);
  EXPECT_TRUE(download_logs().empty());
}

// A Cancel that lands after its download ended, or one for another model,
// does nothing; the end is marked for the control that takes its place.
TEST_F(DownloadFlow, ALateCancelDoesNothing) {
  download("lumo-8b");
  EXPECT_EQ(m().download_ended_model, "lumo-8b");
  // The generation is the witness here: with no download running, download_model is empty either
  // way and could not show that a late cancel had taken effect.
  const uint64_t gen = m().download_generation;
  m().cancel_download_of("lumo-8b");
  EXPECT_EQ(m().download_generation, gen) << "the late click cancelled something";
  EXPECT_TRUE(m().installed_ids.count("lumo-8b"));

  // The second half has a download running, so the id given to the cancel decides: lumo-8b must
  // leave it alone, vecta-embed-4b must stop it before the call returns.
  m().download_model_inner("vecta-embed-4b");
  ASSERT_EQ(m().download_model, "vecta-embed-4b");
  m().cancel_download_of("lumo-8b");
  EXPECT_EQ(m().download_model, "vecta-embed-4b") << "another model's Cancel stopped this one";
  m().cancel_download_of("vecta-embed-4b");
  EXPECT_FALSE(m().download_model);
}

TEST_F(DownloadFlow, FailuresShowTheLogsReasonOrTheFallback) {
  struct Case {
    const char* scenario;
    const char* error;
  } cases[] = {
      {"download.fail-at=10:disk full\n", "disk full"},
      {"download.reply=x\ndownload.exit=1\n", "Download failed"},  // nothing in the log
  };
  // Both cases run on the same Desktop, so the second starts with "disk full" left from the first.
  // Expecting another text there also shows that the old error was replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    set_scenarios(home_, c.scenario);
    download("lumo-8b");
    ASSERT_TRUE(m().download_error);
    EXPECT_EQ(m().download_error->render(), c.error);
    EXPECT_EQ(m().download_error_model, "lumo-8b") << "the failure names no model the gate can match";
    EXPECT_FALSE(m().installed_ids.count("lumo-8b"));
    EXPECT_TRUE(download_logs().empty());
  }
}

TEST_F(DownloadFlow, NoFitWarnsAndDownloadAnywayRunsWithoutFlags) {
  set_scenarios(home_, "machine.memory-gb=8\n");
  // The spawner may be called on another thread than the test's, so the recorded arguments are
  // shared under this lock.
  std::mutex mu;
  std::vector<std::vector<std::string>> spawned;
  // The wrapper records the arguments and then starts the real job, so the download still runs to
  // its end.
  d_->jobs.runner.set_spawner([&](const jobs::JobSpec& spec) {
    {
      std::lock_guard lock(mu);
      spawned.push_back(spec.args);
    }
    return jobs::spawn(spec);
  });
  download("lumo-8b");
  ASSERT_TRUE(m().download_fit_warning);
  EXPECT_EQ(m().download_fit_warning->first, "lumo-8b");
  EXPECT_NE(m().download_fit_warning->second.find("8 GB"), std::string::npos) << m().download_fit_warning->second;
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(spawned.empty()) << "a refusal starts no job";
  }
  // The second start skips the check that refused the first. The warning must be gone as soon as
  // the call returns, not only when the download ends.
  m().download_model_inner("lumo-8b", /*skip_check=*/true);
  EXPECT_FALSE(m().download_fit_warning);
  ASSERT_TRUE(wait([&] { return !m().download_model; }));
  EXPECT_FALSE(m().download_error) << m().download_error->render();
  // Taken only after the wait: holding it earlier would block the spawner, and the download being
  // waited for could not start.
  std::lock_guard lock(mu);
  ASSERT_EQ(spawned.size(), 1u);
  // Exactly two arguments: choosing to download despite the warning must not be passed on to the
  // engine as an extra flag.
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"download", "lumo-8b"}));
}

TEST_F(DownloadFlow, CancelLeavesNoChildAndNoLog) {
  // During the preflight: no job ever starts.
  m().download_model_inner("lumo-8b");
  // The cancel comes straight after the start, with no waiting in between, so the preflight has
  // had no chance to deliver its answer.
  m().cancel_download();
  EXPECT_FALSE(m().download_model);
  // Lets the background work finish first. A preflight answer that arrives late gets its chance to
  // start a job wrongly before the checks below look for one.
  ASSERT_TRUE(settle_background());
  EXPECT_FALSE(d_->jobs.runner.running(jobs::Kind::ModelDownload));
  EXPECT_TRUE(download_logs().empty());
  EXPECT_FALSE(m().download_error);

  // During the job.
  set_scenarios(home_, "download.hang=40\n");
  m().download_model_inner("lumo-8b");
  ASSERT_TRUE(wait([&] { return m().download_progress && m().download_log; }));
  // The pid and the log's path are copied now, because after the cancel there is no job left to
  // ask for them.
  const pid_t pid = *d_->jobs.runner.pid(jobs::Kind::ModelDownload);
  const fs::path log = *m().download_log;
  // The job follows this process: the engine ends it when we die (below).
  EXPECT_NE(environ_of(pid).find("\nQUORVEX_PARENT_PID=" + std::to_string(::getpid()) + "\n"), std::string::npos);
  EXPECT_NE(log.filename().string().find(std::to_string(::getpid())), std::string::npos) << log;
  ASSERT_TRUE(m().download_dest) << "named before the first progress line";
  EXPECT_NE(download_busy_label(m()).find(" → "), std::string::npos) << download_busy_label(m());
  m().cancel_download();
  // Checked without a wait, so the cancel itself has to end and collect the child and remove the
  // log before it returns.
  EXPECT_TRUE(reaped(pid));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(m().download_model);
  EXPECT_FALSE(m().download_progress);
  EXPECT_FALSE(m().download_error) << "a cancel shows no text";
}

// The busy text follows the log's current line: once that line is no
// progress, or the log cannot be read, the card says "Downloading…" again
// (with the destination it was told) rather than a percentage the job left.
TEST_F(DownloadFlow, TheBusyTextFallsBackWhenTheLogHasNoReading) {
  set_scenarios(home_, "download.hang=40\n");
  m().download_model_inner("lumo-8b");
  // Held by the scenario after its 35 % line (the stand-in steps by 5 %):
  // from then on only the test writes to the log.
  ASSERT_TRUE(wait([&] { return m().download_progress && m().download_progress->first == "35" && m().download_log; }));
  ASSERT_TRUE(m().download_dest);
  // The expected text is built from the same translation keys as the label, with the destination
  // as a suffix, so the comparisons below do not depend on the wording.
  const std::string tail = tavorin_desktop::i18n::trf("models.downloading_dest", {{"dest", *m().download_dest}});
  const std::string plain = std::string(tavorin_desktop::i18n::tr("models.downloading")) + tail;
  EXPECT_NE(download_busy_label(m()), plain);
  const fs::path log = *m().download_log;
  {
    // Appends to the log the held job leaves behind. The leading newline closes the job's last
    // progress line, so the notice becomes the current line and the earlier 35 % no longer counts.
    std::ofstream out(log, std::ios::app);
    out << "\n网络抖动，稍后重试\n";
  }
  ASSERT_TRUE(wait([&] { return !m().download_progress; })) << download_busy_label(m());
  EXPECT_EQ(download_busy_label(m()), plain);

  // A reading again, then a log that is gone.
  {
    std::ofstream out(log, std::ios::app);
    // A progress line again, with another percentage. The reading has to return first, or the
    // removal below would be tested with the progress already empty.
    out << "⬇ lumo-8b 41% 12.5 MB/s\n";
  }
  ASSERT_TRUE(wait([&] { return m().download_progress.has_value(); }));
  fs::remove(log);
  ASSERT_TRUE(wait([&] { return !m().download_progress; })) << download_busy_label(m());
  EXPECT_EQ(download_busy_label(m()), plain);
  EXPECT_FALSE(m().download_verifying);
  // The scenario holds the child, so it would not end by itself; the cancel stops it before the
  // fixture goes away.
  m().cancel_download();
}

// A download whose child is stopped and whose log has not moved for a minute
// shows as stalled on its card and in the capability page's gate, both of
// which keep their cancel; once it goes on again the percentage comes back.
TEST_F(DownloadFlow, AStalledDownloadSaysSoWhereItsProgressShows) {
  // The test keeps its own handle on the clock so that it can move the time forward instead of
  // waiting out the stall limit.
  auto clock = std::make_shared<app::TimeSource>(0.05);
  d_->time = clock;
  set_scenarios(home_, "download.gate=40\n");
  m().download_model_inner("lumo-8b");
  // Waits for the scenario's marker in the log, which shows that the child is running and has
  // reached the point where it is held, before its pid is taken and signalled.
  ASSERT_TRUE(wait([&] {
    return m().download_log && quorvex::testing::read_file(*m().download_log).find("[gate] 40") != std::string::npos;
  }));
  const pid_t pid = *d_->jobs.runner.pid(jobs::Kind::ModelDownload);
  const QString stalled_pill = tavorin_desktop::ui::say("jobs.stalled_short");
  const std::string stalled_line(tavorin_desktop::i18n::tr("jobs.stalled"));
  EXPECT_NE(tavorin_desktop::views::models::busy_pill_text(m()), stalled_pill);

  // SIGSTOP cannot be caught or ignored: the process stays alive under the same pid but writes
  // nothing more. Both conditions for a stall are then met once the clock has moved one second
  // past the limit.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  clock->advance(app::kStallAfter + std::chrono::seconds(1));
  ASSERT_TRUE(wait([&] { return m().download_stalled(); }));
  EXPECT_EQ(tavorin_desktop::views::models::busy_pill_text(m()), stalled_pill);
  EXPECT_EQ(tavorin_desktop::views::capability::gate_progress_line(*d_, "lumo-8b"), stalled_line);

  // Letting the child go on must clear the stall although the clock stays where it was moved to.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(wait([&] { return !m().download_stalled(); }));
  EXPECT_NE(tavorin_desktop::views::models::busy_pill_text(m()), stalled_pill);

  // Stalled again, then cancelled: the stopped child is reaped, its log gone.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(wait([&] { return m().download_stalled(); }));
  const fs::path log = *m().download_log;
  // A stopped process does not act on an ordinary termination signal until it is continued, so
  // this checks that a cancel also ends a child in that state.
  m().cancel_download();
  EXPECT_TRUE(reaped(pid));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(m().download_stalled());
  EXPECT_FALSE(m().download_error) << "a cancel shows no text";
}

// A desktop killed outright (SIGKILL) cannot end its jobs: the job notices
// that the process named in QUORVEX_PARENT_PID is gone and stops by itself.
TEST(DownloadJob, StopsWithinASecondOfItsDesktopsKill) {
  namespace process = tavorin_desktop::process;
  TempHome home;
  set_scenarios(home, "download.hang=40\n");
  // A plain sleep plays the desktop, so it can be killed while the test process lives on to watch
  // the job. Its pid, not the test's own, goes into QUORVEX_PARENT_PID below.
  auto desktop = process::Command("/bin/sleep").args({"600"}).spawn();
  ASSERT_TRUE(desktop);
  const fs::path log = home.path() / "download.log";
  auto job = process::Command(quorvex::testing::standin_path().string())
                 .args({"download", "lumo-8b"})
                 .env("QUORVEX_PARENT_PID", std::to_string(desktop->pid()))
                 .env("QUORVEX_STANDIN_TIME_SCALE", "0.05")
                 .set_stdin(process::Stdio::null())
                 .set_stdout(process::Stdio::null())
                 .set_stderr(process::Stdio::file(log))
                 .spawn();
  ASSERT_TRUE(job);
  // A percentage in the log shows that the job is past its start, so the kill hits a running
  // download and not one that is still setting up.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return quorvex::testing::read_file(log).find('%') != std::string::npos; }, 15000))
      << "the download is under way";
  // Reaping matters as much as killing: a killed child that nobody collects stays a zombie, and
  // its pid would still exist for the job to find.
  ASSERT_TRUE(desktop->kill_and_reap());
  EXPECT_TRUE(quorvex::testing::wait_for(
      [&] {
        // An empty status means the job still runs. A status ends the wait, and so does a failed
        // call, since there is then nothing more to learn by polling.
        auto st = job->try_wait();
        return !st || st->has_value();
      },
      1000))
      << "the download outlived its desktop by a second";
  (void)job->kill_and_reap();
}

// The destination the log names before its first progress line is repeated by
// every later reading: only a new one redraws, so the speed alone still waits
// for every fourth reading.
TEST_F(DownloadFlow, ARepeatedDestinationIsNoChange) {
  // The model is set by hand and no job is started: the readings are fed straight into the apply
  // step under the current generation.
  m().download_model = "lumo-8b";
  const uint64_t gen = m().download_generation;
  m().download_progress_apply(gen, {"37", "9", {}, false, std::string("/d/m")});
  EXPECT_EQ(m().download_dest, "/d/m");
  EXPECT_EQ(m().download_quiet_ticks, 0u);
  std::vector<uint32_t> quiet;
  // The percentage and destination stay the same and only the speed moves. Speeds 10, 11 and 12
  // raise the count to 1, 2 and 3; 13 is the fourth reading in a row, so it is shown and the count
  // returns to 0.
  for (const char* speed : {"10", "11", "12", "13"}) {
    m().download_progress_apply(gen, {"37", speed, {}, false, std::string("/d/m")});
    quiet.push_back(m().download_quiet_ticks);
  }
  EXPECT_EQ(quiet, (std::vector<uint32_t>{1, 2, 3, 0}));
  EXPECT_EQ(m().download_progress->second, "13");
  // The count stands at 0 before this call, and a speed alone would make it 1. That it stays 0
  // shows the new destination was treated as a change.
  m().download_progress_apply(gen, {"37", "14", {}, false, std::string("/e/m")});
  EXPECT_EQ(m().download_quiet_ticks, 0u) << "a new destination is a change";
  // No job will end this download, so the model set by hand is cleared by hand before teardown.
  m().download_model.reset();
}

TEST_F(DownloadFlow, FrontierOpensTheSelfCheckAndDownloadsOntoTheDrive) {
  // A frontier entry without a frontier answer is refused, never downloaded
  // onto the system disk.
  set_scenarios(home_, "download.invalid-json\n");
  // The helper works here too, since the preflight sets the model and clears it again even when it
  // refuses to go on.
  download("lumo-72b");
  EXPECT_TRUE(m().download_error);
  EXPECT_FALSE(m().frontier_selfcheck);
  EXPECT_FALSE(d_->jobs.runner.running(jobs::Kind::ModelDownload));
  // Skipping the check does not get a frontier model past the refusal: without a drive it still
  // ends in an error and no job is left running.
  m().download_model_inner("lumo-72b", /*skip_check=*/true);
  ASSERT_TRUE(wait([&] { return !m().download_model; }));
  EXPECT_TRUE(m().download_error) << "no drive named";
  EXPECT_FALSE(d_->jobs.runner.running(jobs::Kind::ModelDownload));

  set_scenarios(home_,
                "machine.memory-gb=128\ndownload.check.external\ndownload.check.free-gb=500\ndownload.check.speed=400\n");
  download("lumo-72b");
  ASSERT_TRUE(m().frontier_selfcheck);
  EXPECT_FALSE(m().download_error);
  EXPECT_FALSE(d_->jobs.runner.running(jobs::Kind::ModelDownload)) << "the self-check starts no job";
  EXPECT_FALSE(m().frontier_selfcheck->selected_volume) << "no drive registered yet";

  TempDir drive;
  // The answer is queued before the pick, because the scripted dialog has to have it when the pick
  // asks for a folder.
  dialogs_->answers.push_back(QString::fromStdString(drive.path().string()));
  m().pick_frontier_volume();
  // Picking registers the drive and then checks it, so both a selection and the end of the busy
  // state are needed; a selection alone may come while the check still runs.
  ASSERT_TRUE(wait([&] {
    return m().frontier_selfcheck && m().frontier_selfcheck->selected_volume && !m().frontier_selfcheck->volume_busy;
  }));
  auto& c = *m().frontier_selfcheck;
  EXPECT_FALSE(c.notice) << c.notice->render();
  EXPECT_TRUE(c.volume_checks_ok);
  // Copied out of the self-check, because confirming closes it and the id is still needed to
  // compare the job's arguments.
  const std::string nonce = *c.selected_volume;

  // The gate: the risk first.
  m().confirm_selfcheck_download();
  EXPECT_TRUE(m().frontier_selfcheck) << "not acknowledged yet";
  m().probe_disk_speed();
  ASSERT_TRUE(wait([&] { return m().frontier_selfcheck && !m().frontier_selfcheck->probing; }));
  // With the drive checks passed and the speed probed, the risk is the last condition, so the same
  // confirm call that was refused above now goes through.
  m().toggle_selfcheck_risk();

  std::mutex mu;
  std::vector<std::string> args;
  d_->jobs.runner.set_spawner([&](const jobs::JobSpec& spec) {
    {
      std::lock_guard lock(mu);
      args = spec.args;
    }
    return jobs::spawn(spec);
  });
  m().confirm_selfcheck_download();
  EXPECT_FALSE(m().frontier_selfcheck);
  EXPECT_EQ(m().download_model, "lumo-72b");
  ASSERT_TRUE(wait([&] { return !m().download_model; }));
  EXPECT_FALSE(m().download_error) << m().download_error->render();
  std::lock_guard lock(mu);
  // The id of the chosen drive must reach the job as its target; this is what keeps a frontier
  // model off the system disk.
  EXPECT_EQ(args, (std::vector<std::string>{"download", "lumo-72b", "--to", nonce, "-y"}));
}

TEST_F(DownloadFlow, GpuBackendCardRunsFailsRetriesAndDismisses) {
  auto& e = d_->engine;
  set_scenarios(home_, "backends.download.fail-at=20:mirror unreachable\n");
  // The recommendation is set by hand here. It has to survive a failure, since the retry below
  // takes its backend from it.
  e.cuda_recommendation = "cuda12";
  e.download_cuda_backend("cuda12");
  EXPECT_TRUE(e.cuda_download_running);
  ASSERT_TRUE(wait([&] { return !e.cuda_download_running; }));
  ASSERT_TRUE(e.cuda_error);
  EXPECT_EQ(e.cuda_error->render(), "mirror unreachable");
  EXPECT_EQ(e.cuda_recommendation, "cuda12") << "Retry starts the same backend";

  set_scenarios(home_, "backends.download.hang=30\n");
  e.download_cuda_backend(*e.cuda_recommendation);
  EXPECT_FALSE(e.cuda_error);
  ASSERT_TRUE(wait([&] { return e.cuda_progress && e.cuda_progress->first == "25"; }));
  // The job is cancelled through the runner and not through the engine state, so the test resets
  // the running flag itself before it starts the next download.
  d_->jobs.runner.cancel(jobs::Kind::GpuBackend);
  e.cuda_download_running = false;

  set_scenarios(home_, "");
  e.download_cuda_backend("cuda12");
  ASSERT_TRUE(wait([&] { return !e.cuda_download_running; }));
  EXPECT_FALSE(e.cuda_error) << e.cuda_error->render();
  EXPECT_FALSE(e.cuda_recommendation) << "installed: the card goes away";

  e.cuda_recommendation = "cuda12";
  e.dismiss_cuda_card();
  EXPECT_FALSE(e.cuda_recommendation);
  const fs::path state = home_.product() / "profiles" / "default" / "standin" / "backends.json";
  // The recommendation is gone when the dismissal returns, but the engine's record of it is
  // written later, hence the wait on the file.
  ASSERT_TRUE(wait([&] {
    return quorvex::testing::read_file(state).find("prompt_dismissed") != std::string::npos;
  }));
}

// What a registration hands back never leaves the self-check busy: a failure
// shows its text and gives back the earlier drive verdict; a fresh list that
// lacks the new drive (or is empty) still offers it, selected and checked.
TEST_F(DownloadFlow, RegistrationResultsNeverLeaveTheSelfCheckBusy) {
  namespace serve = tavorin_desktop::serve;
  TempDir drive;
  const serve::VolumeChoice old{"vol-old", "old", "online", "/nowhere", true};
  const serve::VolumeChoice fresh{"vol-new", "new", "online", drive.path().string(), false};
  struct Case {
    const char* name;
    std::vector<serve::VolumeChoice> listed;  // the engine's fresh list
    std::vector<std::string> offered;         // ids offered afterwards
  } cases[] = {
      {"the list lacks the new drive", {old}, {"vol-old", "vol-new"}},
      {"the list is empty", {}, {"vol-new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::FrontierSelfCheck open;
    open.model_id = "lumo-72b";
    open.volumes = {old};
    open.selected_volume = "vol-old";
    open.volume_busy = true;  // as the pick leaves it while it registers
    m().frontier_selfcheck = open;
    // Calls the step that takes a registration's result, with no dialog and no registration before
    // it. The new drive goes after the listed ones: a list of vol-old gives vol-old, vol-new, and
    // an empty list gives vol-new alone.
    m().pick_frontier_volume_apply("lumo-72b", fresh, c.listed, false);
    auto& sc = *m().frontier_selfcheck;
    std::vector<std::string> ids;
    for (const auto& v : sc.volumes) ids.push_back(v.id);
    EXPECT_EQ(ids, c.offered);
    EXPECT_EQ(sc.selected_volume, "vol-new");
    EXPECT_TRUE(sc.volume_busy) << "its check runs";
    // The check has to finish before the next case puts another self-check in its place, or its
    // result could land there.
    ASSERT_TRUE(wait([&] { return !m().frontier_selfcheck->volume_busy; }));
  }

  app::FrontierSelfCheck open;
  open.model_id = "lumo-72b";
  open.volume_busy = true;
  m().frontier_selfcheck = open;
  // An error in place of the drive. No check follows it, so the busy state must already be over
  // when the call returns, and the verdict passed in as saved_ok must be restored.
  m().pick_frontier_volume_apply("lumo-72b", quorvex::Error("无法写入盘标记"), {}, /*saved_ok=*/true);
  EXPECT_FALSE(m().frontier_selfcheck->volume_busy);
  EXPECT_EQ(m().frontier_selfcheck->notice, "无法写入盘标记");
  EXPECT_TRUE(m().frontier_selfcheck->volume_checks_ok) << "the verdict before the pick is back";
}

// The engine page's GPU card against the stand-in, through its own buttons:
// the engine's recommendation, a failure with the log's text, Retry of the
// same backend with its percentage up to the end, and the dismissal that the
// engine records.
TEST_F(DownloadFlow, GpuBackendCardFromItsButtons) {
  namespace ui = tavorin_desktop::ui;
  ui::init_assets();
  tavorin_desktop::views::engine::EnginePage page(*d_);
  page.resize(1000, 800);
  // Qt treats the page as shown, so visibility checks and clicks work, but no window appears on
  // the screen.
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.show();
  // Each poll first brings the page in line with the state, then delivers the pending deleteLater
  // events. Without the second step widgets that were already replaced could linger and be found
  // by the lookups below.
  auto see = [&](const std::function<bool()>& pred) {
    return wait([&] {
      page.sync(*d_);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return pred();
    });
  };
  // Only texts visible within the page count, so a message kept in a hidden label does not pass
  // for one the user can read.
  auto card_says = [&](const QString& text) {
    for (auto* t : page.findChild<QWidget*>("cuda-card")->findChildren<ui::Text*>())
      if (t->isVisibleTo(&page) && t->text().contains(text)) return true;
    return false;
  };
  // Looked up anew on every use, because a sync may have replaced the widget. A hidden button
  // counts as none.
  auto button = [&]() -> ui::Box* {
    auto* b = page.findChild<ui::Box*>("cuda-dl");
    return b && b->isVisibleTo(&page) ? b : nullptr;
  };
  auto& e = d_->engine;

  set_scenarios(home_, "backends.list.recommend=cuda12\nbackends.download.fail-at=20:mirror unreachable\n");
  e.refresh_engine();
  ASSERT_TRUE(see([&] { return button() && e.cuda_recommendation == "cuda12"; }));
  EXPECT_EQ(ui::button_label(button())->text(), "Download backend");
  QTest::mouseClick(button(), Qt::LeftButton);
  EXPECT_TRUE(e.cuda_download_running);
  ASSERT_TRUE(see([&] { return card_says("Download failed: mirror unreachable") && button(); }));
  EXPECT_EQ(ui::button_label(button())->text(), "Retry");

  // Retry starts the same backend, slowly enough to watch its percentage.
  quorvex::testing::ScopedEnv slower("QUORVEX_STANDIN_TIME_SCALE", "1");
  // This scenario has no failure in it, so the retry can succeed. The time scale of 1 just above
  // replaces the fixture's 0.05 until the test ends.
  set_scenarios(home_, "backends.list.recommend=cuda12\n");
  QTest::mouseClick(button(), Qt::LeftButton);
  ASSERT_TRUE(e.cuda_download_running) << "Retry did nothing";
  ASSERT_TRUE(see([&] { return card_says("%"); })) << "no percentage while it ran";
  EXPECT_FALSE(page.findChild<QWidget*>("cuda-close")->isVisibleTo(&page)) << "no close while it runs";
  ASSERT_TRUE(see([&] { return !e.cuda_download_running; }));
  EXPECT_FALSE(e.cuda_error) << e.cuda_error->render();
  ASSERT_TRUE(see([&] { return !page.findChild<QWidget*>("cuda-card")->isVisibleTo(&page); }))
      << "installed: nothing is recommended any more";

  // Another recommendation, dismissed: the engine is told.
  set_scenarios(home_, "backends.list.recommend=cuda13\n");
  e.refresh_engine();
  ASSERT_TRUE(see([&] { return e.cuda_recommendation == "cuda13" && button(); }));
  QTest::mouseClick(page.findChild<ui::Box*>("cuda-close"), Qt::LeftButton);
  EXPECT_FALSE(e.cuda_recommendation);
  const fs::path state = home_.product() / "profiles" / "default" / "standin" / "backends.json";
  ASSERT_TRUE(wait([&] { return quorvex::testing::read_file(state).find("prompt_dismissed") != std::string::npos; }));
  // Lets the remaining background work finish while the page and the Desktop it refers to still
  // exist.
  ASSERT_TRUE(settle_background());
}

// ---- derivations ------------------------------------------------------------------

TEST(DownloadText, LogReadingAndBusyLabel) {
  // The label follows the last line that says something. In the fourth case the carriage return
  // starts a new line, so 37% wins over 5%, and the destination ends before the bracket. In the
  // last case the blank end is skipped and the verifying line decides, although 100% came before
  // it.
  struct Case {
    const char* log;
    const char* label;
  } cases[] = {
      {"", "Downloading…"},
      {"准备下载 m\n", "Downloading…"},
      {"⬇ m 37% 12.5 MB/s", "Downloading 37% · 12.5 MB/s"},
      {"⬇ 落位：/d/m（/ 分区剩余 9 GB）\n⬇ m 5% 3.1 MB/s\r⬇ m 37% 12.5 MB/s", "Downloading 37% · 12.5 MB/s → /d/m"},
      // Named only after the first progress line: never shown.
      {"⬇ m 5% 3.1 MB/s\n⬇ 落位：/d/m（/ 分区剩余 9 GB）\n⬇ m 6% 3.1 MB/s", "Downloading 6% · 3.1 MB/s"},
      {"⬇ 落位：/d/m\n⬇ m 100% 9 MB/s\n\n⬇ 校验中 m (sha256)\n  ", "Verifying… → /d/m"},
  };
  tavorin_desktop::i18n::set_english(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    auto p = jobs::model_download_progress(c.log);
    std::optional<std::pair<std::string, std::string>> pair;
    // A reading can exist without a percentage, for instance while verifying or when only the
    // destination is known. The label then gets no pair and falls back to a text without numbers.
    if (p && !p->pct.empty()) pair = std::make_pair(p->pct, p->speed);
    EXPECT_EQ(app::download_busy_label(p && p->verifying, pair, p ? p->dest : std::nullopt), c.label);
  }
}

TEST(DownloadText, RedrawOnChangeOrEveryFourthReading) {
  using P = std::optional<std::pair<std::string, std::string>>;
  const P at37 = std::make_pair(std::string("37"), std::string("9"));
  // The fields are the percentage, the speed, one left empty here, the verifying flag and the
  // destination.
  jobs::Progress same{"37", "11", {}, false, std::nullopt};
  jobs::Progress next{"38", "11", {}, false, std::nullopt};
  jobs::Progress verifying{"37", "9", {}, true, std::nullopt};
  jobs::Progress dest{"37", "9", {}, false, std::string("/d")};
  // The last argument counts the readings since the last redraw. With 0 or 2 a new speed waits;
  // with 3 this is the fourth reading and it is drawn.
  EXPECT_FALSE(app::download_redraw_due(at37, false, same, 0)) << "a speed alone is no change";
  EXPECT_FALSE(app::download_redraw_due(at37, false, same, 2));
  EXPECT_TRUE(app::download_redraw_due(at37, false, same, 3));
  EXPECT_TRUE(app::download_redraw_due(at37, false, next, 0));
  EXPECT_TRUE(app::download_redraw_due(at37, false, verifying, 0));
  // The call is given no earlier destination to compare with, so a reading that carries one is
  // due. Leaving out a repeated one is up to download_progress_apply, as
  // ARepeatedDestinationIsNoChange checks.
  EXPECT_TRUE(app::download_redraw_due(at37, false, dest, 0));
  EXPECT_TRUE(app::download_redraw_due(std::nullopt, false, same, 0));
}

TEST(SelfCheckGate, DownloadNeedsEveryCondition) {
  using I = app::SelfCheckItem;
  // In each item the first flag says whether the check passed and the second whether it is still
  // pending. A pending item does not count, even with its passed flag set.
  const std::vector<I> good = {{"memory", "", true, false}, {"volume_space", "", true, false},
                               {"download_eligible", "", true, false}};
  const std::vector<I> pending = {{"volume_space", "", true, true}};
  // Nothing failed here, but no row is about the drive either, and a drive that was not checked
  // must not pass.
  const std::vector<I> no_volume_row = {{"memory", "", true, false}};
  const std::vector<I> slow = {{"volume_space", "", true, false}, {"download_eligible", "", false, false}};
  EXPECT_TRUE(app::volume_checks_pass(good));
  EXPECT_FALSE(app::volume_checks_pass(pending));
  EXPECT_FALSE(app::volume_checks_pass(no_volume_row));
  EXPECT_FALSE(app::volume_checks_pass({{"volume_", "", true, false}})) << "the bare prefix is no drive check";

  // Starts with everything granted except what the items themselves decide, so each case below
  // turns on the one thing it changes.
  auto open = [](std::vector<I> items) {
    app::FrontierSelfCheck c;
    c.items = std::move(items);
    c.checks_passed = c.risk_acknowledged = true;
    c.volume_checks_ok = app::volume_checks_pass(c.items);
    return c;
  };
  EXPECT_TRUE(app::self_check_allows_download(open(good)));
  EXPECT_FALSE(app::self_check_allows_download(open(pending)));
  EXPECT_FALSE(app::self_check_allows_download(open(no_volume_row)));
  auto unacked = open(good);
  unacked.risk_acknowledged = false;
  EXPECT_FALSE(app::self_check_allows_download(unacked));
  auto s = open(slow);
  EXPECT_FALSE(app::self_check_allows_download(s)) << "a slow drive needs its acknowledgement";
  s.slow_speed_acknowledged = true;
  EXPECT_TRUE(app::self_check_allows_download(s));
  // Every acknowledgement is in place and the same state was allowed a moment ago; a running speed
  // probe alone is enough to hold the download back.
  s.probing = true;
  EXPECT_FALSE(app::self_check_allows_download(s));
}

}  // namespace

}  // namespace download_flow_test
