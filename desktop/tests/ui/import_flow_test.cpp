// Imports of local model files through the controller, against the stand-in
// engine: the scan, the selection and dismissal rules, files picked by hand
// (stale picks, paths that are not UTF-8, links and repeats), the run of one
// job per file with its failure, cancel and teardown, copy against move, and
// what the engine keeps when the desktop dies in the middle of a move.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/system/process.h"
#include "desktop/src/system/readable.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace import_flow_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace jobs = tavorin_desktop::jobs;
namespace platform = tavorin_desktop::platform;
namespace process = tavorin_desktop::process;
namespace serve = tavorin_desktop::serve;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::StandinArgLog;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;

// Reads the key in the language set at the moment of the call, so an expected text has to be built
// under the same language as the error it is compared with.
std::string tr(const char* key) { return std::string(tavorin_desktop::i18n::tr(key)); }

// Builds a scan result by hand; no file has to exist at the path. The defaults make an entry that
// can be chosen, and the display name is the file's stem: "/m/plain.gguf" gives "plain".
serve::ImportCandidate candidate(const std::string& path, bool importable = true, bool imported = false,
                                 bool ignored = false, uint64_t size = 0) {
  serve::ImportCandidate c;
  c.source = "ollama";
  c.displayName = fs::path(path).stem().string();
  c.ggufPath = path;
  c.importable = importable;
  c.alreadyImported = imported;
  c.ignored = ignored;
  c.sizeBytes = size;
  return c;
}

// Holds one controller on a temporary home, with a log of the arguments each engine run was
// started with. Tests call the models state directly, wait for import_busy to drop, then compare
// the state with the logged runs and the files on disk.
class ImportFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    quorvex::testing::use_unused_port();
    // The test keeps its own reference to the object it installs, so it can script answers and
    // read the requests while the controller uses it.
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::set_dialogs(dialogs_);
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);
  }
  void TearDown() override {
    // The controller goes first, while the dialogs it may use are still installed. The background
    // work it leaves is then settled before the temporary home is destroyed with the fixture.
    d_.reset();
    settle_background();
    platform::set_dialogs(nullptr);
  }

  bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }
  app::ModelsState& m() { return d_->models; }
  // A model file the stand-in's scan finds (in ~/models), with the GGUF magic.
  fs::path model_file(const std::string& name, size_t size = 4000) {
    // The size counts the four magic bytes, so 4000 writes 4 + 3996 bytes. It must be at least 4,
    // because the subtraction is unsigned.
    fs::path p = home_.path() / "models" / name;
    quorvex::testing::write_file(p, "GGUF" + std::string(size - 4, 'q'));
    return p;
  }
  void scan() {
    m().import_scan();
    // Relies on import_scan() raising import_busy before it returns; otherwise the wait would end
    // at once on the old list.
    ASSERT_TRUE(wait([&] { return !m().import_busy; }));
    ASSERT_FALSE(m().import_error) << m().import_error->render();
  }
  // Waits for the run only. After a clean run a rescan raises import_busy again, so tests that go
  // on to use the candidate list wait a second time.
  void run_to_end() { ASSERT_TRUE(wait([&] { return !m().import_busy; }, 30000)); }
  // The paths the import jobs were started for, in order, and whether each had --move.
  std::vector<std::pair<std::string, bool>> jobs_run() const {
    std::vector<std::pair<std::string, bool>> out;
    // A copy is logged as import, add, path, -y and gives {path, false}; with --move before the -y
    // it gives {path, true}. The log notes that a job was started, not that it succeeded, so a
    // failed file is listed too.
    for (const auto& r : args_.runs_of({"import", "add"})) {
      EXPECT_GE(r.size(), 4u);
      EXPECT_EQ(r.back(), "-y");
      // EXPECT_GE does not stop the loop on a short run, so the index is checked again before the
      // path is read.
      out.emplace_back(r.size() > 2 ? r[2] : "", std::find(r.begin(), r.end(), "--move") != r.end());
    }
    return out;
  }
  std::vector<fs::path> import_logs() {
    std::vector<fs::path> out;
    // With the error code, a tmp directory that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_.product() / "tmp", ec))
      if (e.path().filename().string().find("-import-") != std::string::npos) out.push_back(e.path());
    return out;
  }
  // Answers from the last list the controller holds, by exact path. A path that is not in the list
  // counts as not imported.
  bool imported(const std::string& path) {
    for (const auto& c : m().import_candidates)
      if (c.ggufPath == path) return c.alreadyImported;
    return false;
  }

  // Declared first, so it is set up before the other members and removed after them; the
  // controller in d_ goes before the home it works in.
  TempHome home_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  // Grows over the whole test. Tests call clear() just before the step they look at, so that runs
  // of an earlier scan are not counted.
  StandinArgLog args_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  std::unique_ptr<app::Desktop> d_;
};

// ---- the selection and its rules -----------------------------------------------------------

TEST_F(ImportFlow, SelectionTakesOnlySelectableCandidatesAndFollowsEachScan) {
  m().import_candidates = {candidate("/m/plain.gguf"), candidate("/m/done.gguf", true, true),
                           candidate("/m/split.gguf", false), candidate("/m/later.gguf", true, false, true)};
  QSignalSpy redraws(d_.get(), &app::Desktop::changed);
  struct Case {
    const char* path;
    bool selected;
  };
  const Case cases[] = {
      {"/m/plain.gguf", true},   // no importable key in the engine's answer reads as importable
      {"/m/done.gguf", false},   // already imported
      {"/m/split.gguf", false},  // cannot be imported
      {"/m/later.gguf", true},   // dismissed does not stop a toggle
      {"/m/gone.gguf", false},   // no such candidate
  };
  for (const auto& c : cases) {
    // The count is taken before each toggle because the spy adds up over the whole loop. The zero
    // wait below gives the event loop a turn, so a signal that was queued is counted too.
    const int before = redraws.count();
    m().toggle_import_select(c.path);
    QTest::qWait(0);
    EXPECT_EQ(m().import_selected.count(c.path) > 0, c.selected) << c.path;
    EXPECT_GT(redraws.count(), before) << c.path << ": every toggle redraws";
  }
  // The loop left plain and later chosen; this second toggle takes later out again.
  m().toggle_import_select("/m/later.gguf");
  EXPECT_EQ(m().import_selected, (std::set<std::string>{"/m/plain.gguf"}));

  // A rescan in which the chosen file turned unimportable drops it, and the
  // open confirmation with it.
  m().import_move_confirm = true;
  std::vector<serve::ImportCandidate> next = {candidate("/m/plain.gguf", false)};
  // Passes the list in directly, without an engine run. The path is the same as before and only
  // its importable flag differs, so the selection has to be checked against the new entries and
  // not just against their paths.
  m().import_scan_apply(next);
  EXPECT_TRUE(m().import_selected.empty());
  EXPECT_FALSE(m().import_move_confirm);
  EXPECT_EQ(m().import_candidates, next);
  // A failed scan keeps the list and the selection.
  m().import_candidates = {candidate("/m/a.gguf")};
  m().toggle_import_select("/m/a.gguf");
  m().import_scan_apply(quorvex::Error("scan broke"));
  EXPECT_EQ(m().import_error, "scan broke");
  EXPECT_EQ(m().import_selected.size(), 1u);
  EXPECT_EQ(m().import_candidates.size(), 1u);
}

TEST_F(ImportFlow, ScanDismissAndRestoreGoThroughTheEngine) {
  const std::string a = model_file("alpha-Q4_K_M.gguf").string();
  const std::string b = model_file("beta-Q8_0.gguf").string();
  // One part of a two-part model. It counts towards the three candidates but is not chosen below.
  model_file("gamma-00001-of-00002.gguf");
  scan();
  ASSERT_EQ(m().import_candidates.size(), 3u);
  m().toggle_import_select(a);
  m().toggle_import_select(b);
  // With this option on, import_selected_now() only opens the confirmation. No job starts, so both
  // files stay chosen for the dismissals that follow.
  m().import_delete_source = true;
  m().import_selected_now();
  ASSERT_TRUE(m().import_move_confirm);

  // Dismissing a chosen file takes it out of the choice; the confirmation
  // closes once nothing is chosen.
  m().import_set_ignored({a}, true);
  EXPECT_TRUE(m().import_busy);
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  EXPECT_EQ(m().import_selected, (std::set<std::string>{b}));
  EXPECT_TRUE(m().import_move_confirm);
  m().import_set_ignored({b}, true);
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  EXPECT_TRUE(m().import_selected.empty());
  EXPECT_FALSE(m().import_move_confirm);
  // Replaces the list with what the engine reports, so the flag read next comes from the engine
  // and not from the controller's memory.
  scan();
  EXPECT_TRUE(m().import_candidates[0].ignored) << "the engine keeps the dismissal";

  // Restoring does not choose the file again.
  m().import_set_ignored({a, b}, false);
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  EXPECT_TRUE(m().import_selected.empty());
  for (const auto& c : m().import_candidates) EXPECT_FALSE(c.ignored) << c.ggufPath;
  // Both files go into one command, with --undo at the end. The log finds the run by its import
  // and ignore words although --json stands before them.
  EXPECT_EQ(args_.runs_of({"import", "ignore"}).back(), (std::vector<std::string>{"--json", "import", "ignore", a, b, "--undo"}));

  // "Dismiss all" with nothing pending runs no command.
  const size_t ignores = args_.runs_of({"import", "ignore"}).size();
  m().import_set_ignored({}, true);
  EXPECT_FALSE(m().import_busy);
  EXPECT_EQ(args_.runs_of({"import", "ignore"}).size(), ignores);

  // A failing ignore changes no flag and shows the engine's text.
  set_scenarios(home_, "import.ignore.fail=cannot write the list");
  m().import_set_ignored({a}, true);
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  EXPECT_EQ(m().import_error, "cannot write the list");
  EXPECT_FALSE(m().import_candidates[0].ignored);
}

TEST_F(ImportFlow, BusyRefusesEveryOperationButTheToggles) {
  const std::string a = model_file("alpha.gguf").string();
  scan();
  // Set by hand with no operation behind it, so nothing will lower it; the test does so itself at
  // the end.
  m().import_busy = true;
  args_.clear();
  m().import_scan();
  m().import_set_ignored({a}, true);
  m().import_do({a}, false);
  // Makes a selection first, so that import_selected_now() is refused for being busy and not for
  // having nothing to import.
  m().toggle_import_select(a);
  m().import_selected_now();
  m().import_pick_files();
  // Gives a command that was started by mistake time to show up in the argument log before the log
  // is checked for being empty.
  settle_background();
  EXPECT_TRUE(args_.runs().empty()) << ::testing::PrintToString(args_.runs());
  EXPECT_TRUE(dialogs_->asked.empty());
  EXPECT_TRUE(m().import_selected.count(a)) << "a selection box still toggles";
  EXPECT_FALSE(m().import_file_step);
  m().toggle_import_panel();
  EXPECT_TRUE(m().import_panel_open) << "the panel opens, and starts no scan";
  m().import_busy = false;
}

// ---- the run ------------------------------------------------------------------------------------

TEST_F(ImportFlow, TheRunStopsAtTheFirstFailureAndKeepsWhatCameBefore) {
  const std::string a = model_file("a.gguf").string(), b = model_file("b.gguf").string(),
                    c = model_file("c.gguf").string();
  scan();
  for (const auto& p : {a, b, c}) m().toggle_import_select(p);
  // The part before the colon names the file whose job fails, and the part after it is the text
  // that comes back as import_error.
  set_scenarios(home_, "import.add.fail-name=b.gguf:disk full");
  args_.clear();
  m().import_selected_now();
  EXPECT_TRUE(m().import_busy);
  // File number and total, counted from one: the first of three, set as soon as the run starts.
  EXPECT_EQ(m().import_file_step, std::make_pair(size_t(1), size_t(3)));
  run_to_end();
  // The reads of the imported list and the catalog may still be out when import_busy drops, and
  // their runs are checked below.
  settle_background();

  EXPECT_EQ(m().import_error, "disk full");
  EXPECT_FALSE(m().import_done_count);
  EXPECT_EQ(jobs_run(), (std::vector<std::pair<std::string, bool>>{{a, false}, {b, false}}))
      << "the third file is never started";
  EXPECT_TRUE(imported(a));
  EXPECT_FALSE(imported(b));
  // Only the imported file leaves the selection. The failed one and the one not started stay
  // chosen, so another press would take up just those two.
  EXPECT_EQ(m().import_selected, (std::set<std::string>{b, c}));
  EXPECT_TRUE(args_.runs_of({"import", "scan"}).empty()) << "no rescan after an error";
  EXPECT_FALSE(args_.runs_of({"import", "list"}).empty()) << "the imported list is read again";
  EXPECT_FALSE(args_.runs_of({"list"}).empty()) << "and the catalog";
  EXPECT_TRUE(wait([&] { return m().imported_models.size() == 1; })) << "the imported list holds the first file";
  EXPECT_FALSE(m().import_file_step);
  EXPECT_FALSE(m().import_log_path);
  EXPECT_TRUE(import_logs().empty());
  EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c)) << "copies leave the sources";
}

TEST_F(ImportFlow, APathThatReadsAsAnOptionNeverReachesTheEngine) {
  const std::string a = model_file("a.gguf").string();
  args_.clear();
  // A path is checked when its turn comes, so the good file before it still runs. A bad path among
  // files picked in the dialog is handled differently: there the whole pick is refused before any
  // job.
  m().import_do({a, "--help"}, false);
  run_to_end();
  EXPECT_EQ(m().import_error, tr("serve.err.bad_model_ref"));
  EXPECT_EQ(jobs_run(), (std::vector<std::pair<std::string, bool>>{{a, false}})) << "the file before it is imported";
}

TEST_F(ImportFlow, ACleanRunCountsItsFilesAndRescans) {
  const std::string a = model_file("a.gguf", 200000).string(), b = model_file("b.gguf").string();
  scan();
  m().toggle_import_select(a);
  m().toggle_import_select(b);
  args_.clear();
  m().import_selected_now();
  run_to_end();
  // The rescan and the imported list's reload run side by side.
  ASSERT_TRUE(wait([&] {
    // import_busy may already be down before the rescan has begun, so the wait also asks for a
    // logged scan and for both files in the imported list.
    return !args_.runs_of({"import", "scan"}).empty() && !m().import_busy && m().imported_models.size() == 2;
  }));
  EXPECT_FALSE(m().import_error) << m().import_error->render();
  // The count outlasts the rescan. A run that fails or is cancelled leaves no count at all.
  EXPECT_EQ(m().import_done_count, 2u);
  EXPECT_TRUE(m().import_selected.empty());
  EXPECT_TRUE(imported(a) && imported(b)) << "the rescan reads both as imported";
  EXPECT_TRUE(import_logs().empty());
}

TEST_F(ImportFlow, CancelInTheSecondFileStopsItAtOnce) {
  const std::string a = model_file("a.gguf").string(), b = model_file("b.gguf").string(),
                    c = model_file("c.gguf").string();
  scan();
  // Holds the second job in its copy, so the cancel is sure to meet a running process and not a
  // finished one.
  set_scenarios(home_, "import.add.hang-name=b.gguf");
  args_.clear();
  m().import_do({a, b, c}, false);
  // The second job runs: it has written its first progress line.
  ASSERT_TRUE(wait([&] {
    // The order matters: the log path is tested before it is dereferenced on the last line. A step
    // of 2 of 3 alone would not do, as the process and its first output may come later.
    return m().import_file_step == std::make_pair(size_t(2), size_t(3)) && m().import_log_path &&
           d_->jobs.runner.pid(jobs::Kind::Import) &&
           quorvex::testing::read_file(*m().import_log_path).find("复制中 b.gguf") != std::string::npos;
  }));
  // Log path and process id are copied now because the cancel clears the state they are read from.
  const fs::path log = *m().import_log_path;
  const pid_t child = *d_->jobs.runner.pid(jobs::Kind::Import);
  ASSERT_TRUE(fs::exists(log));

  m().cancel_import();
  // No wait stands between the cancel and these checks, so the step, the progress and the log file
  // must be gone by the time cancel_import() returns.
  EXPECT_FALSE(m().import_file_step);
  EXPECT_FALSE(m().import_progress);
  EXPECT_FALSE(m().import_log_path);
  EXPECT_FALSE(fs::exists(log)) << "the job's log goes with it";
  EXPECT_TRUE(quorvex::testing::process_gone(child));
  EXPECT_TRUE(m().import_busy) << "the rescan that follows the cancel";
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  settle_background();

  EXPECT_TRUE(imported(a)) << "the first file stays imported";
  EXPECT_FALSE(imported(b));
  EXPECT_EQ(jobs_run().size(), 2u) << "the third file is never started";
  EXPECT_FALSE(m().import_done_count);
  EXPECT_FALSE(m().import_error);
  EXPECT_TRUE(import_logs().empty());
}

TEST_F(ImportFlow, MoveGoesToEveryJobOnlyWhenSourcesAreToBeDeleted) {
  const std::string a = model_file("a.gguf").string(), b = model_file("b.gguf").string();
  scan();
  m().toggle_import_select(a);
  m().toggle_import_select(b);
  // Delete-source off: the button imports at once, by copy.
  args_.clear();
  m().import_selected_now();
  run_to_end();
  EXPECT_EQ(jobs_run(), (std::vector<std::pair<std::string, bool>>{{a, false}, {b, false}}));
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));

  // Delete-source on: the button asks first; the confirmation moves.
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  // The rescan after the copy run marks both files as imported, and such files cannot be chosen.
  // Fresh entries make them selectable again; the wait before this keeps a late rescan from
  // overwriting them.
  m().import_candidates = {candidate(a), candidate(b)};
  m().toggle_import_select(a);
  m().toggle_import_select(b);
  m().toggle_import_delete_source();
  args_.clear();
  m().import_selected_now();
  EXPECT_TRUE(m().import_move_confirm);
  EXPECT_FALSE(m().import_busy);
  m().toggle_import_delete_source();
  EXPECT_FALSE(m().import_move_confirm) << "turning the option off closes the confirmation";
  m().toggle_import_delete_source();
  // Turning the option off closed the confirmation, and turning it on does not reopen it, so the
  // button is pressed again before confirming.
  m().import_selected_now();
  m().confirm_import_move();
  EXPECT_FALSE(m().import_move_confirm);
  run_to_end();
  EXPECT_FALSE(m().import_error) << m().import_error->render();
  EXPECT_EQ(jobs_run(), (std::vector<std::pair<std::string, bool>>{{a, true}, {b, true}}));
  EXPECT_FALSE(fs::exists(a) || fs::exists(b)) << "moved";

  // Files picked by hand are copied whatever the option says.
  const std::string c = model_file("c.gguf").string();
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  args_.clear();
  dialogs_->file_answers = {{c}};
  // Delete-source has been toggled on, off and on again, so it is still on here, and the expected
  // false below shows that a pick does not follow it.
  m().import_pick_files();
  ASSERT_TRUE(wait([&] { return !jobs_run().empty() && !m().import_busy; }, 30000));
  EXPECT_EQ(jobs_run(), (std::vector<std::pair<std::string, bool>>{{fs::canonical(c).string(), false}}));
  EXPECT_TRUE(fs::exists(c));
}

TEST_F(ImportFlow, TheControllersEndLeavesTheImportRunning) {
  const std::string a = model_file("a.gguf").string();
  // Keeps the move in the middle of its copy, so the process is still alive when the controller is
  // destroyed.
  set_scenarios(home_, "import.add.hang-name=a.gguf");
  m().import_do({a}, true);
  ASSERT_TRUE(wait([&] {
    return m().import_log_path && d_->jobs.runner.pid(jobs::Kind::Import) &&
           quorvex::testing::read_file(*m().import_log_path).find("复制中") != std::string::npos;
  }));
  const fs::path log = *m().import_log_path;
  const pid_t child = *d_->jobs.runner.pid(jobs::Kind::Import);
  d_.reset();
  EXPECT_FALSE(quorvex::testing::process_gone(child)) << "the import goes on after the controller";
  EXPECT_TRUE(fs::exists(log));
  EXPECT_TRUE(fs::exists(a)) << "the source of a move still copying stays";
  ASSERT_TRUE(quorvex::testing::kill_pid(child, SIGKILL));
  // The job is a child of this test process and the controller that started it is gone, so it is
  // reaped here; a killed child would otherwise stay as a zombie.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

TEST_F(ImportFlow, ProgressRedrawsOnAChangeOrEveryFourthQuietReading) {
  // Readings carry the number of the run they belong to. Setting it by hand lets them be applied
  // without a job.
  m().import_generation = 7;  // the run being read
  const uint64_t gen = 7;
  QSignalSpy redraws(d_.get(), &app::Desktop::changed);
  // Applies one reading and tells whether it caused a redraw, after a turn of the event loop for a
  // queued signal.
  auto reading = [&](const char* pct, const char* speed, bool copying) {
    jobs::Progress p;
    p.pct = pct;
    p.speed = speed;
    p.copying = copying;
    const int before = redraws.count();
    m().import_progress_apply(gen, p);
    QTest::qWait(0);
    return redraws.count() > before;
  };
  EXPECT_TRUE(reading("5", "80.1", true));
  EXPECT_TRUE(m().import_copying);
  // The percentage stays at 5, so 81.0, 82.0 and 83.0 are quiet readings one to three. The fourth,
  // 84.0, redraws, which keeps the shown speed from going stale during a long copy.
  EXPECT_FALSE(reading("5", "81.0", true)) << "a new speed alone";
  EXPECT_FALSE(reading("5", "82.0", true));
  EXPECT_FALSE(reading("5", "83.0", true));
  EXPECT_TRUE(reading("5", "84.0", true)) << "the fourth quiet reading";
  EXPECT_EQ(m().import_progress, std::make_pair(std::string("5"), std::string("84.0")));
  EXPECT_TRUE(reading("5", "84.0", false)) << "the phase changed";
  EXPECT_TRUE(reading("6", "84.0", false));
  // An empty percentage means there is no reading: the stored progress is cleared, and since that
  // is a change it redraws at once.
  EXPECT_TRUE(reading("", "", false)) << "the reading went";
  EXPECT_FALSE(m().import_progress);
  // The cancel ends run 7, so a reading that still carries that number no longer matches.
  m().cancel_import();
  jobs::Progress late;
  late.pct = "50";
  m().import_progress_apply(gen, late);
  EXPECT_FALSE(m().import_progress) << "an old run's reading is dropped";
  settle_background();
}

// ---- files picked by hand ------------------------------------------------------------------------

TEST_F(ImportFlow, APickOvertakenByACancelIsDropped) {
  const std::string a = model_file("a.gguf").string();
  dialogs_->file_answers = {{a}};
  // Runs while the dialog is open, so the cancel comes between the request and its answer. The
  // answer then belongs to an overtaken pick and ends in an error instead of an import.
  dialogs_->while_open = [&] { m().cancel_import(); };
  args_.clear();
  m().import_pick_files();
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  settle_background();
  EXPECT_EQ(m().import_error, tr("models.import.pick_stale"));
  EXPECT_TRUE(jobs_run().empty());
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].kind, platform::DialogRequest::Kind::OpenFiles);
}

TEST_F(ImportFlow, APathThatIsNotUtf8ImportsNothingAndIsNamed) {
  TempDir dir;
  const std::string good1 = (dir.path() / "one.gguf").string(), good2 = (dir.path() / "two.gguf").string();
  // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name is not
  // valid UTF-8.
  const std::string bad = (dir.path() / "caf\xE9.gguf").string();  // Latin-1, as an old tool may write it
  for (const auto& p : {good1, bad, good2}) quorvex::testing::write_file(p, "GGUF....");
  ASSERT_TRUE(fs::exists(bad));
  // The bad name stands between two good ones, so the empty job list shows that neither the file
  // before it nor the one after it was started.
  dialogs_->file_answers = {{good1, bad, good2}};
  args_.clear();
  m().import_pick_files();
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  settle_background();
  ASSERT_TRUE(m().import_error);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which stands in for the
  // invalid byte in the message.
  const std::string shown = (dir.path() / "caf\xEF\xBF\xBD.gguf").string();
  EXPECT_EQ(m().import_error->render(),
            tavorin_desktop::i18n::trf("models.import.bad_path", {{"files", shown}}));
  EXPECT_EQ(m().import_error->render().find("one.gguf"), std::string::npos);
  EXPECT_TRUE(jobs_run().empty());
  EXPECT_FALSE(m().import_done_count);
}

// A picked file this process cannot read is refused, by name and in the UI
// language, before the engine starts: no job runs and nothing appears under
// models/imported. (Root reads any mode, so the check is told which file to
// deny; the check itself is tried as an unprivileged user elsewhere.)
TEST_F(ImportFlow, AFileThatCannotBeReadIsRefusedBeforeAnyWork) {
  TempDir dir;
  const fs::path good = dir.path() / "good.gguf", locked = dir.path() / "locked.gguf";
  for (const auto& p : {good, locked}) quorvex::testing::write_file(p, "GGUF....");
  // Picked paths are resolved before they are checked, so the probe has to compare with the
  // resolved path; the temporary directory may itself be reached through a link.
  const fs::path denied = fs::canonical(locked);
  tavorin_desktop::readable::testing::set_probe([denied](const fs::path& p) { return p != denied; });
  // The probe is global to the process. A destructor puts the default back even when a failed
  // ASSERT leaves the test early.
  struct ProbeReset {
    ~ProbeReset() { tavorin_desktop::readable::testing::set_probe({}); }
  } reset;
  for (bool english : {true, false}) {
    tavorin_desktop::i18n::set_english(english);
    dialogs_->file_answers = {{good.string(), locked.string()}};
    args_.clear();
    m().import_pick_files();
    ASSERT_TRUE(wait([&] { return !m().import_busy; }));
    settle_background();
    ASSERT_TRUE(m().import_error);
    // The error is rendered and the expected text built under the same language, so each pass of
    // the loop checks one translation.
    EXPECT_EQ(m().import_error->render(), tavorin_desktop::i18n::trf("app.unreadable.source", {{"file", denied.string()}}));
    EXPECT_TRUE(jobs_run().empty());
    EXPECT_FALSE(m().import_done_count);
  }
  tavorin_desktop::i18n::set_english(true);
  EXPECT_FALSE(fs::exists(home_.product() / "models" / "imported"));
}

TEST_F(ImportFlow, AFileAndALinkToItImportOnce) {
  TempDir dir;
  const fs::path file = dir.path() / "real.gguf";
  quorvex::testing::write_file(file, "GGUF....");
  fs::create_symlink(file, dir.path() / "link.gguf");
  // All three paths resolve to the same file, so one job runs, under the resolved path, and the
  // count is 1 and not 3.
  dialogs_->file_answers = {{file.string(), (dir.path() / "link.gguf").string(), file.string()}};
  m().import_pick_files();
  ASSERT_TRUE(wait([&] { return !jobs_run().empty() && !m().import_busy; }, 30000));
  EXPECT_EQ(jobs_run(), (std::vector<std::pair<std::string, bool>>{{fs::canonical(file).string(), false}}));
  EXPECT_EQ(m().import_done_count, 1u);

  // A cancelled dialog changes nothing and frees the panel.
  args_.clear();
  // No answer is scripted for this second dialog, which stands for the user closing it without a
  // choice.
  m().import_pick_files();
  ASSERT_TRUE(wait([&] { return !m().import_busy; }));
  EXPECT_TRUE(jobs_run().empty());
  EXPECT_FALSE(m().import_error);
}

// ---- the engine's side of a move ---------------------------------------------------------------------

// The desktop is killed (-9) while it moves a file: the job notices its parent
// is gone and stops, and the source is still there, whole.
TEST(ImportMove, KillingTheDesktopMidMoveLeavesTheSource) {
  TempHome home;
  quorvex::testing::ScopedEnv scale("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  set_scenarios(home, "import.add.hang-name=big.gguf");
  const fs::path src = home.path() / "models" / "big.gguf";
  const std::string bytes = "GGUF" + std::string(100000, 'b');
  quorvex::testing::write_file(src, bytes);
  // The shell script below fills both files: the job's error output goes to the log, and the
  // process id of the background job to the pid file. The script's $0 to $3 are the engine, the
  // source, the log and the pid file, in that order.
  const fs::path pid_file = home.path() / "job.pid", log = home.path() / "job.log";
  // A stand-in desktop: a shell that starts the move as its job, the way the
  // desktop does (with its own pid as the job's parent), and waits.
  auto desktop = process::Command("/bin/sh")
                     .args({"-c",
                            "QUORVEX_PARENT_PID=$$ \"$0\" import add \"$1\" --move -y 2>\"$2\" & echo $! >\"$3\"; wait",
                            quorvex::testing::standin_path().string(), src.string(), log.string(), pid_file.string()})
                     .set_stdin(process::Stdio::null())
                     .spawn();
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(quorvex::testing::wait_for([&] {
    return quorvex::testing::read_file(log).find("⬇ 复制中") != std::string::npos &&
           !quorvex::testing::read_file(pid_file).empty();
  }, 15000));
  const int job = std::stoi(quorvex::testing::read_file(pid_file));
  // Kills the shell alone. The job gets no signal from the test and has to find out by itself that
  // the parent it was given is gone.
  ASSERT_TRUE(desktop->kill_and_reap());  // SIGKILL
  // The job was the shell's child and not the test's, so it cannot be reaped with waitpid here;
  // its end is polled for.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return quorvex::testing::process_gone(job); }, 15000));
  EXPECT_EQ(quorvex::testing::read_file(src), bytes);
  // The job writes this line as it stops, which shows that it ended by its own check and did not
  // just vanish.
  EXPECT_NE(quorvex::testing::read_file(log).find("已退出"), std::string::npos) << quorvex::testing::read_file(log);
}

}  // namespace

}  // namespace import_flow_test
