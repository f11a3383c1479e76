// The benchmark and the engine's logs through the controller against the
// stand-in engine: a run's result or its failure, stop and rerun with every
// job file deleted and no job left alive, copy and export of the record, the
// log archive; then the dialog in the window, driven by its buttons.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <regex>

#include "common/src/log.h"
#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/views/bench.h"
#include "desktop/src/views/export_row.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace bench_flow_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace i18n = tavorin_desktop::i18n;
namespace jobs = tavorin_desktop::jobs;
namespace ui = tavorin_desktop::ui;
namespace views = tavorin_desktop::views;
using quorvex::testing::click_in;
using quorvex::testing::run_redraw;
using quorvex::testing::shown_in;
using quorvex::testing::process_gone;
using quorvex::testing::settle_background;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;

constexpr const char* kModel = "lumo-1.5b";

// Without its own limit a caller waits at most 15000 ms. The result has to be asserted, or a
// condition that is not met in time would pass unnoticed.
bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }

// The benchmark's job files left in the private job folder.
std::vector<fs::path> bench_files() {
  std::vector<fs::path> out;
  auto dir = tavorin_desktop::jobfiles::dir();
  std::error_code ec;
  if (!dir) return out;
  // The error code overload turns a folder that cannot be opened into an empty range instead of an
  // exception, so a job folder that does not exist counts as holding no files.
  for (const auto& e : fs::directory_iterator(*dir, ec))
    if (e.path().filename().string().find("-bench-") != std::string::npos) out.push_back(e.path());
  return out;
}

// Builds a fresh controller for each test. The temporary home and the environment variable are
// members, so they are in place before SetUp creates the controller, and TearDown destroys the
// controller while both still exist.
class BenchFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests below compare against English words such as "Copy" and "Copied", so the language
    // is fixed before any text is rendered.
    i18n::set_english(true);
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);  // the 1 s poll every 50 ms
  }
  void TearDown() override { d_.reset(); }

  app::BenchState& b() { return d_->bench; }
  // Runs a benchmark to its end.
  void run() {
    b().start_bench(kModel);
    // A failed ASSERT leaves run() but not the test that called it, so callers check bench_result
    // or bench_error themselves before they dereference it.
    ASSERT_TRUE(b().bench_running);
    ASSERT_TRUE(wait([&] { return !b().bench_running; }));
  }

  TempHome home_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  std::unique_ptr<app::Desktop> d_;
};

// Takes four scenarios through one controller in turn. Since a failure follows a success and a
// success follows a failure, each start also has to clear what the run before it left: the second
// case would fail on the first one's result, the last on the third one's error.
TEST_F(BenchFlow, RunEndsWithItsResultOrTheReasonFromItsLog) {
  struct Case {
    const char* scenario;
    // Holds the exact text expected. An empty value means that no fixed text is compared, not that
    // the run succeeds: "bench.fail-at=50" has none and still has to end in an error.
    std::optional<std::string> error;
  } cases[] = {
      {"", std::nullopt},
      {"bench.fail-at=50:x", "x"},
      {"bench.fail-at=50", std::nullopt},  // a reason of the stand-in's own, checked below
      {"bench.no-summary,bench.task=chat", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    set_scenarios(home_, c.scenario);
    run();
    EXPECT_EQ(b().bench_model, kModel);
    if (c.error) {
      // Both sides are optionals, so a run without an error compares as empty against "x" and
      // fails the check instead of dereferencing nothing.
      EXPECT_EQ(b().bench_error ? std::optional(b().bench_error->render()) : std::nullopt, c.error);
      EXPECT_FALSE(b().bench_result);
    } else if (std::string(c.scenario) == "bench.fail-at=50") {
      ASSERT_TRUE(b().bench_error);
      EXPECT_FALSE(b().bench_error->render().empty());
    } else {
      ASSERT_TRUE(b().bench_result) << (b().bench_error ? b().bench_error->render() : "");
      EXPECT_FALSE(b().bench_error);
      EXPECT_TRUE(b().bench_result->record_id);
      EXPECT_EQ(b().bench_result->task, "chat");
    }
    EXPECT_TRUE(bench_files().empty()) << "the run's files are deleted at its end";
  }
}

// A second start during a run has to be ignored as a whole: the model name stays and so does the
// generation. Closing the dialog then clears the model as well, where stopping would keep it.
TEST_F(BenchFlow, StartWhileRunningChangesNothing) {
  set_scenarios(home_, "bench.hang=10");
  b().start_bench(kModel);
  const uint64_t gen = b().bench_gen;
  b().start_bench("other-model");
  EXPECT_EQ(b().bench_model, kModel);
  EXPECT_EQ(b().bench_gen, gen);
  b().close_bench();
  EXPECT_FALSE(b().bench_model);
  EXPECT_FALSE(b().bench_running);
}

// Makes three starts on one controller. The first is stopped once it has a process, the second
// right after its start, and the third is closed while it runs; afterwards no process, file, error
// or result may remain.
TEST_F(BenchFlow, StopThenRerunLeavesNoFilesAndNoJob) {
  set_scenarios(home_, "bench.hang=10");
  b().start_bench(kModel);
  // start_bench returns before the process exists, so the pid has to be waited for; the next two
  // lines dereference what the runner holds for the job.
  ASSERT_TRUE(wait([&] { return d_->jobs.runner.pid(jobs::Kind::Bench).has_value(); }));
  const pid_t first = *d_->jobs.runner.pid(jobs::Kind::Bench);
  // Copied while the first run is current, because the same job kind is used again by the later
  // runs and the paths are needed after that.
  const auto first_files = *d_->jobs.runner.files(jobs::Kind::Bench);
  b().stop_bench();
  EXPECT_FALSE(b().bench_running);
  EXPECT_TRUE(b().bench_model) << "the dialog stays open";

  // Rerun at once; the second run is stopped while its spawn may still be
  // under way: whatever comes back late is killed and its files go.
  b().start_bench(kModel);
  b().stop_bench();
  b().start_bench(kModel);
  ASSERT_TRUE(wait([&] { return d_->jobs.runner.pid(jobs::Kind::Bench).has_value(); }));
  const pid_t third = *d_->jobs.runner.pid(jobs::Kind::Bench);
  EXPECT_NE(first, third);
  // No wait is needed for the first run: once the third has a pid, the first one's process and
  // files must already be gone.
  EXPECT_TRUE(process_gone(first));
  EXPECT_FALSE(fs::exists(first_files.log));
  // The result path is optional in the runner's record; this dereference relies on a benchmark job
  // having one.
  EXPECT_FALSE(fs::exists(*first_files.result));
  b().close_bench();
  // Background work has to finish before the folder is read. Otherwise the folder could look empty
  // while the second run's late spawn has yet to deliver its files.
  ASSERT_TRUE(settle_background());
  EXPECT_TRUE(wait([&] { return process_gone(third); }));
  EXPECT_TRUE(wait([] { return bench_files().empty(); })) << bench_files().size();
  EXPECT_FALSE(b().bench_error);
  EXPECT_FALSE(b().bench_result);
}

TEST_F(BenchFlow, CopyAndExportTheRecord) {
  run();
  ASSERT_TRUE(b().bench_result);
  b().export_bench();
  // Waits for either outcome, so that a failed export is reported at once with its message instead
  // of running into the time limit.
  ASSERT_TRUE(wait([&] { return b().bench_export_path.has_value() || b().bench_action_error.has_value(); }));
  ASSERT_TRUE(b().bench_export_path) << (b().bench_action_error ? b().bench_action_error->render() : "");
  EXPECT_TRUE(fs::exists(*b().bench_export_path));

  // A known text is put in first, so the check below cannot be met by something already on the
  // clipboard.
  QGuiApplication::clipboard()->setText("before");
  b().copy_bench();
  // The copied mark is kept in the conversation state under a key, not in the bench state, which
  // is why closing the dialog is checked against both at the end.
  ASSERT_TRUE(wait([&] { return d_->convo.copied_key == "bench-copy"; }));
  EXPECT_NE(QGuiApplication::clipboard()->text().indexOf(QString::fromStdString(*b().bench_result->record_id)), -1);
  EXPECT_TRUE(b().bench_export_path) << "a copy leaves the export row";

  // A record the engine does not know: the engine's message, next to the
  // export row.
  b().bench_result->record_id = "missing";
  b().copy_bench();
  ASSERT_TRUE(wait([&] { return b().bench_action_error.has_value(); }));
  EXPECT_NE(b().bench_action_error->render().find("missing"), std::string::npos) << b().bench_action_error->render();
  EXPECT_TRUE(b().bench_export_path);

  // No record at all: the notice, and nothing reaches the clipboard.
  QGuiApplication::clipboard()->setText("before");
  b().bench_result->record_id.reset();
  for (auto action : {&app::BenchState::copy_bench, &app::BenchState::export_bench}) {
    (b().*action)();
    // Checked without a wait: when there is no record id, the notice is set within the call
    // itself.
    EXPECT_EQ(b().bench_action_error, i18n::Msg::of("bench.no_record"));
  }
  // Lets any copy still under way finish first; the clipboard check would otherwise prove nothing
  // about a late write.
  ASSERT_TRUE(settle_background());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_FALSE(b().bench_export_path) << "a new export clears the old path";

  b().close_bench();
  EXPECT_FALSE(b().bench_model || b().bench_result || b().bench_action_error || b().bench_export_path);
  EXPECT_FALSE(d_->convo.copied_key);
}

TEST_F(BenchFlow, LogExportNamesTheArchiveByTimeOnTheDesktopOrHome) {
  const fs::path home = std::getenv("HOME");
  struct Case {
    bool desktop_folder;
    const char* scenario;
  } cases[] = {{false, ""}, {true, ""}, {true, "log.export.disk-full"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.desktop_folder ? " desktop" : " home"));
    // The folder stays for the passes that follow, so the case that expects the archive directly
    // in the home has to come first.
    if (c.desktop_folder) fs::create_directories(home / "Desktop");
    set_scenarios(home_, c.scenario);
    b().export_logs();
    EXPECT_TRUE(b().logs_exporting);
    b().export_logs();  // ignored while one runs
    ASSERT_TRUE(wait([&] { return !b().logs_exporting; }));
    // log_export is an optional around a result: whether it is set tells that an export ended, and
    // the inner value tells whether it worked.
    ASSERT_TRUE(b().log_export);
    if (*c.scenario) {
      ASSERT_FALSE(*b().log_export);
      // The text is expected in Chinese although SetUp chose English: this message is shown as it
      // came, without translation.
      EXPECT_EQ(b().log_export->error().render(), "日志打包失败：磁盘已满");
      continue;
    }
    ASSERT_TRUE(*b().log_export) << b().log_export->error().render();
    const fs::path p = b().log_export->value();
    // regex_match has to cover the whole name, so "quorvex-logs-1.zip" would fail for having one
    // digit instead of thirteen.
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(quorvex-logs-\d{13}\.zip)"))) << p;
    EXPECT_EQ(p.parent_path(), c.desktop_folder ? home / "Desktop" : home);
    EXPECT_TRUE(fs::exists(p));
    // Clears the outcome so that the next pass cannot take this one's archive for its own.
    b().dismiss_log_export();
    EXPECT_FALSE(b().log_export);
  }
}

// What a program prints on standard output (with its standard error), and
// its exit status.
std::pair<std::string, int> run_tool(const std::string& cmd) {
  std::string out;
  // The command goes through the shell, so callers quote paths themselves. The redirection is
  // appended at the end and applies to the last command in the string.
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return {out, -1};
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  // pclose gives the wait status, not the plain exit code: a tool that exits with 1 yields 256 on
  // Linux. Callers therefore compare it with 0 and nothing else.
  return {out, ::pclose(f)};
}

// The archive holds the day's log files of the desktop and of the engine,
// whole, and a zip tool accepts it; an earlier day's file stays out.
TEST_F(BenchFlow, TheLogArchiveHoldsTheDaysLogsWithTheirContent) {
  if (run_tool("unzip -v").second != 0) GTEST_SKIP() << "unzip is not installed (scripts/setup.sh installs it)";
  namespace qlog = quorvex_common::log;
  const fs::path logs = qlog::logs_dir();
  // One instant names every file below, so the names written and the names looked up agree.
  const auto now = std::chrono::system_clock::now();
  const std::string desktop_line = "2026-01-01T00:00:00Z  INFO quorvex_desktop: desktop started (pid 7)\n";
  quorvex::testing::write_file(logs / qlog::daily_file_name("desktop", now), desktop_line);
  // Going back 48 hours lands on an earlier date whatever the time of day, so this file's name
  // differs from today's.
  quorvex::testing::write_file(logs / qlog::daily_file_name("desktop", now - std::chrono::hours(48)), "old\n");
  b().export_logs();
  ASSERT_TRUE(wait([&] { return !b().logs_exporting; }));
  ASSERT_TRUE(b().log_export && *b().log_export) << b().log_export->error().render();
  const std::string zip = b().log_export->value();

  auto [tested, ok] = run_tool("unzip -t '" + zip + "'");
  EXPECT_EQ(ok, 0) << tested;
  auto [listing, listed] = run_tool("unzip -Z1 '" + zip + "'");
  ASSERT_EQ(listed, 0) << listing;
  // The listing has one name per line, so this exact comparison checks the order of the entries
  // and also that the older file was left out.
  EXPECT_EQ(listing, qlog::daily_file_name("desktop", now) + "\n" + qlog::daily_file_name("engine", now) + "\n");
  auto [desktop, d_ok] = run_tool("unzip -p '" + zip + "' '" + qlog::daily_file_name("desktop", now) + "'");
  // unzip -p writes the entry's bytes without headers, which allows comparing the content exactly.
  EXPECT_EQ(desktop, desktop_line);
  // The engine's own log names the commands the desktop ran, the export too.
  auto [engine, e_ok] = run_tool("unzip -p '" + zip + "' '" + qlog::daily_file_name("engine", now) + "'");
  EXPECT_NE(engine.find("quorvex::cli: log.export"), std::string::npos) << engine;
}

// The desktop's own events pass the default filter, so its day's log is not
// left empty.
TEST(DesktopLog, TheDefaultFilterKeepsTheDesktopsInfoEvents) {
  auto filter = quorvex_common::log::Filter::parse(quorvex_common::log::kDefaultFilter);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->level_for("quorvex_desktop"), spdlog::level::info);
  // A target below quorvex_desktop has to get the same level as its parent, so the events of the
  // desktop's modules are kept too.
  EXPECT_EQ(filter->level_for("quorvex_desktop::jobs"), spdlog::level::info);
}

// ---- the export row ------------------------------------------------------------------

TEST(ExportRow, PathAndErrorVariantsCarryTheirIds) {
  i18n::set_english(true);
  struct Case {
    // Becomes the end of each widget id: "bench-path" gives "reveal-export-bench-path" and
    // "dismiss-export-bench-path".
    std::string name;
    quorvex::Result<std::string, i18n::Msg> outcome;
    bool reveal;
  } cases[] = {
      {"bench-path", std::string("/tmp/run.md"), true},
      {"bench-err", i18n::Msg::lit("disk full"), false},
      {"log", std::string("/home/u/quorvex-logs-1.zip"), true},
      {"log", i18n::Msg::of("serve.err.unreachable_plain"), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int dismissed = 0;
    std::vector<std::string> revealed;
    // The row is declared after the counter and the list that its callbacks capture by reference,
    // so it is destroyed before them.
    std::unique_ptr<ui::Box> row(views::export_row::export_result_row(
        c.name, c.outcome, [&] { ++dismissed; }, [&](const std::string& p) { revealed.push_back(p); }));
    row->resize(600, 40);
    row->show();
    auto* reveal = row->findChild<ui::Box*>(QString::fromStdString("reveal-export-" + c.name));
    auto* dismiss = row->findChild<ui::Box*>(QString::fromStdString("dismiss-export-" + c.name));
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(reveal != nullptr, c.reveal);
    if (reveal) {
      QTest::mouseClick(reveal, Qt::LeftButton, {}, QPoint(3, 3));
      EXPECT_EQ(revealed, std::vector<std::string>{c.outcome.value()});
      auto* path = row->findChild<ui::Text*>(QString::fromStdString("export-path-" + c.name));
      ASSERT_TRUE(path);
      EXPECT_EQ(path->text().toStdString(), "Exported to " + c.outcome.value());
    } else {
      auto* err = row->findChild<ui::Text*>(QString::fromStdString("export-error-" + c.name));
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text().toStdString(), "⚠ " + c.outcome.error().render());
    }
    QTest::mouseClick(dismiss, Qt::LeftButton, {}, QPoint(3, 3));
    // Exactly one: the click on the reveal button before it must not have dismissed the row as
    // well.
    EXPECT_EQ(dismissed, 1);
  }
}

// ---- the dialog in the window ----------------------------------------------------------

class BenchDialog : public BenchFlow {
 protected:
  void SetUp() override {
    // The base class comes first, because the root view is built on the controller it creates.
    BenchFlow::SetUp();
    app::install_views();
    root_ = std::make_unique<app::RootView>(*d_);
    root_->resize(1120, 760);
    root_->show();
  }
  void TearDown() override {
    // The root view was given a reference to the controller, so it has to go before the base class
    // destroys that.
    root_.reset();
    BenchFlow::TearDown();
  }
  void redraw() { run_redraw(); }
  QWidget* shown(const QString& id) { return shown_in(root_.get(), id); }
  void click(const QString& id) {
    // If click_in reports no click, nothing is redrawn and the test does not fail here; callers
    // have to check the effect of the click.
    if (click_in(root_.get(), id, QPoint(4, 4))) redraw();
  }
  std::vector<std::string> button_ids() {
    std::vector<std::string> out;
    // Gives the ids of the visible direct children in child order, so tests can compare the whole
    // row at once. A row that is not shown gives an empty list.
    if (QWidget* row = shown("bench-buttons"))
      for (auto* b : row->findChildren<ui::Box*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->isVisibleTo(root_.get())) out.push_back(b->objectName().toStdString());
    return out;
  }
  QString label_of(const QString& id) {
    auto* b = qobject_cast<ui::Box*>(shown(id));
    // A button that is absent or has no label gives an empty string, which lets this be polled
    // while the dialog changes.
    return b && ui::button_label(b) ? ui::button_label(b)->text() : QString();
  }

  std::unique_ptr<app::RootView> root_;
};

TEST_F(BenchDialog, RunFromItsButtonStopShowsThenTheRowsCopyAndTheScrim) {
  set_scenarios(home_, "bench.hang=10");
  b().start_bench(kModel);
  // The run was started on the state and not through click(), so the redraw has to be asked for
  // here.
  redraw();
  ASSERT_TRUE(shown("bench-scrim"));
  EXPECT_TRUE(shown("bench-running"));
  EXPECT_EQ(button_ids(), (std::vector<std::string>{"bench-stop", "bench-close"}));
  click("bench-stop");
  EXPECT_FALSE(b().bench_running);
  EXPECT_TRUE(shown("bench-no-result"));
  EXPECT_EQ(button_ids(), (std::vector<std::string>{"bench-rerun", "bench-close"}));

  // Run again from the dialog's button, held at the stand-in's gate while the
  // running dialog is read, then released to run to its end.
  set_scenarios(home_, "bench.hold\n");
  click("bench-rerun");
  ASSERT_TRUE(b().bench_running);
  EXPECT_TRUE(shown("bench-stop"));
  EXPECT_TRUE(shown("bench-running"));
  // Emptying the scenarios is what releases the held run, so the checks of the running dialog have
  // to come before it.
  set_scenarios(home_, "");
  // The redraw is part of the condition, because the metrics become visible in the widgets only
  // once the view has been redrawn from the new state.
  ASSERT_TRUE(wait([&] { redraw(); return shown("bench-metrics") != nullptr; }));
  EXPECT_EQ(button_ids(), (std::vector<std::string>{"bench-copy", "bench-export", "bench-rerun", "bench-close"}));
  for (const char* row : {"bench-row-load", "bench-row-ttft", "bench-row-decode", "bench-row-peak"})
    EXPECT_TRUE(shown(row)) << row;

  // A click on the backdrop outside the card changes nothing.
  QWidget* scrim = shown("bench-scrim");
  const uint64_t gen = b().bench_gen;
  QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  redraw();
  EXPECT_TRUE(b().bench_model);
  EXPECT_EQ(b().bench_gen, gen);
  EXPECT_TRUE(shown("bench-metrics"));

  // The copied mark clears on the controller's clock: slowed down here so the
  // mark lasts until it is read, however loaded the machine.
  d_->time = std::make_shared<app::TimeSource>(1000.0);
  QGuiApplication::clipboard()->setText("before");
  click("bench-copy");
  ASSERT_TRUE(wait([&] { redraw(); return label_of("bench-copy") == "Copied"; }));
  EXPECT_NE(QGuiApplication::clipboard()->text().indexOf(QString::fromStdString(*b().bench_result->record_id)), -1);

  click("bench-export");
  ASSERT_TRUE(wait([&] { redraw(); return shown("reveal-export-bench-path") != nullptr; }));

  click("bench-close");
  EXPECT_FALSE(b().bench_model);
  EXPECT_FALSE(shown("bench-scrim"));
}

TEST_F(BenchDialog, FailureAndMissingRecordShowTheirTexts) {
  set_scenarios(home_, "bench.fail-at=50:x");
  b().start_bench(kModel);
  ASSERT_TRUE(wait([&] { redraw(); return shown("bench-error") != nullptr; }));
  EXPECT_EQ(qobject_cast<ui::Text*>(shown("bench-error"))->text(), "x");
  // After a failure there is no result to act on, so the copy and export buttons are absent.
  EXPECT_EQ(button_ids(), (std::vector<std::string>{"bench-rerun", "bench-close"}));

  // A result without a record: Copy shows the notice in the error row and
  // leaves the button as it was.
  b().bench_error.reset();
  b().bench_result = tavorin_desktop::serve::BenchView{};
  b().bench_result->task = "chat";
  // The fields above were written directly, so the view has to be told that the state changed
  // before it is redrawn.
  d_->notify();
  redraw();
  click("bench-copy");
  EXPECT_EQ(label_of("bench-copy"), "Copy");
  ASSERT_TRUE(shown("dismiss-export-bench-err"));
  EXPECT_FALSE(shown("reveal-export-bench-err"));
  click("dismiss-export-bench-err");
  EXPECT_FALSE(b().bench_action_error);
  EXPECT_FALSE(shown("dismiss-export-bench-err"));
}

}  // namespace

}  // namespace bench_flow_test
