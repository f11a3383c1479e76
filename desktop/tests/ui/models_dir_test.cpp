// The models folder through the controller against the stand-in engine: the
// source of the folder, the estimate's direct change and its room rule, the
// migration with the engine stopped and restarted around it, and a migration
// whose owner is killed; the block's derivations as tables.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/src/numtext.h"
#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/views/models_dir_block.h"
#include "desktop/src/views/models_dir_text.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace models_dir_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;

namespace {

// Milliseconds. Waits here run until a condition holds, so this limit matters when a condition
// never comes true, and a passing test doesn't spend it.
constexpr int kWait = 20000;

// Tells whether the condition came true in time. Callers wrap it in ASSERT_TRUE, so a timeout ends
// the test there and the later checks don't read half-finished state.
bool wait(const std::function<bool()>& pred, int ms = kWait) { return quorvex::testing::wait_for(pred, ms); }

// A model folder with a few files of known sizes.
void make_model(const fs::path& dir, const std::string& name, size_t kb) {
  // An ofstream creates no folders, so the whole path, dir and dir/name included, has to exist
  // before the two writes.
  fs::create_directories(dir / name / "blobs");
  // A kb of 64 gives 65536 bytes. The stream is a temporary, so it is flushed and closed at the
  // end of the statement and the file can be read back at once.
  std::ofstream(dir / name / "model.bin", std::ios::binary) << std::string(kb * 1024, 'w');
  // The name is part of the content, so two models of the same size still differ, and the nested
  // folder makes a copy that skips subfolders show up.
  std::ofstream(dir / name / "blobs" / "tok.json") << "{\"name\":\"" << name << "\"}";
}

// Snapshot of a model as relative path to file bytes. Because the keys leave out the model's own
// location, a snapshot taken in the old folder compares equal to one taken in the new folder after
// a move.
std::map<std::string, std::string> contents(const fs::path& model) {
  std::map<std::string, std::string> out;
  // The iterator throws when the model's folder does not exist, so callers that can't be sure test
  // for existence first. Empty subfolders leave no entry in the result.
  for (const auto& e : fs::recursive_directory_iterator(model))
    if (e.is_regular_file()) out[fs::relative(e.path(), model).string()] = quorvex::testing::read_file(e.path());
  return out;
}

// Recorder shared by the engine lambdas and the test body. The lock lets a lambda add an entry
// from another thread while the test is polling.
struct Calls {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the caller can compare it at leisure while further
  // calls arrive.
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// A private HOME pointing at an unused port; the engine's stop and restart and
// every `config set` value are recorded (the real commands still run).
struct Fixture {
  // Declared first so that it is built before the controller and destroyed after every other
  // member; whatever they do happens inside this temporary home.
  TempHome home;
  uint16_t port = quorvex::testing::use_unused_port();
  // Held by pointer so that a test can end the controller in mid-run with reset() and build the
  // next one in the same home with make_desktop().
  std::unique_ptr<app::Desktop> d;
  // Each recording lambda keeps its own reference. Replacing this pointer therefore changes
  // nothing for an existing controller; only one built afterwards records into the new object.
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();

  Fixture() { make_desktop(); }
  // A controller as the program builds it, its engine calls recorded.
  void make_desktop() {
    d = std::make_unique<app::Desktop>(app::Prefs{});
    // Preference writes are dropped, so a test leaves no preferences behind for another controller
    // to pick up.
    d->settings.prefs_writer = [](const app::Prefs&) {};
    // Starts from a copy of the real operations and replaces two of them, so the rest keep their
    // real behaviour.
    auto ops = std::make_shared<app::EngineOps>(*app::EngineOps::real(d->time));
    ops->stop = [c = calls] { c->add("stop"); };
    // An empty optional means there was no error, so the controller sees a restart that succeeded
    // without an engine being started.
    ops->restart = [c = calls]() -> std::optional<std::string> {
      c->add("restart");
      return std::nullopt;
    };
    d->engine.engine_ops = ops;
    // The real function is taken out first and captured by value. A wrapper that looked up the
    // member when called would find itself there and recurse without end.
    auto set = d->settings.ops.config_set;
    d->settings.ops.config_set = [c = calls, set](const std::string& k, const std::string& v) {
      // Recorded before the real command runs, so an attempt that fails is listed too. A reset
      // reads "set models-dir none".
      c->add("set " + k + " " + v);
      return set(k, v);
    };
    platform::set_dialogs(dialogs);
  }
  // The order matters: background work finishes while the controller still exists, then the
  // controller goes, and the scripted dialogs are unhooked last so that the next test does not
  // inherit them.
  ~Fixture() {
    settle_background();
    d.reset();
    platform::set_dialogs(nullptr);
  }

  fs::path default_models() const { return home.product() / "models"; }

  // Reads the folder again and returns once the answer is in. The "?" is a value no read gives;
  // waiting for a change from the old value would time out whenever the folder turned out to be
  // the same.
  void refresh_dir() {
    // Kept for the failure message alone, since the next line overwrites the effective folder.
    const std::string before = d->settings.models_dir_effective + "|" + d->settings.models_dir_source;
    d->settings.models_dir_effective = "?";
    d->settings.refresh_models_dir();
    ASSERT_TRUE(wait([&] { return d->settings.models_dir_effective != "?"; })) << before;
  }

  // Takes a migration through picker, estimate, confirmation and move, and returns when it has
  // ended, whether it succeeded or not. The current folder must hold at least one model: with none
  // to move there is no confirmation and the ASSERT on the prompt fails.
  void migrate_to(const fs::path& to, bool engine_running) {
    dialogs->answers.push_back(QString::fromStdString(to.string()));
    d->settings.pick_and_migrate_models_dir();
    // The busy flag drops when the estimate is over, with either a prompt or a notice as the
    // result, so the next check prints the notice if the prompt is absent.
    ASSERT_TRUE(wait([&] { return !d->settings.models_dir_busy; }));
    ASSERT_TRUE(d->settings.migrate_prompt.has_value()) << (d->settings.models_dir_notice ? d->settings.models_dir_notice->render() : "");
    // Set by hand just before the start, as this decides whether the engine is stopped and
    // restarted around the move: true records "stop" and "restart", false records neither.
    d->engine.engine_status.running = engine_running;
    d->settings.start_migrate();
    // The flag is already set when start_migrate returns. Without that, the wait below could pass
    // before the migration had begun.
    ASSERT_TRUE(d->settings.migrating);
    ASSERT_TRUE(wait([&] { return !d->settings.migrating; }));
  }

  // Starts a migration to `to` with the engine running and holds it with the
  // first model's copy half made.
  void start_migration_held_half_copied(const fs::path& to) {
    // The gate has to be in place before the migration's child starts. Tests that later want a run
    // to finish clear the scenarios first.
    set_scenarios(home, "config.set.models-dir.gate=partial\n");
    dialogs->answers.push_back(QString::fromStdString(to.string()));
    d->settings.pick_and_migrate_models_dir();
    ASSERT_TRUE(wait([&] { return d->settings.migrate_prompt.has_value(); }));
    d->engine.engine_status.running = true;
    d->settings.start_migrate();
    // The log path is optional and may not be set yet, so it is tested before the file is read.
    // The gate's line in the log is the sign that the child has reached the half-made copy.
    ASSERT_TRUE(wait([&] {
      const auto& log = d->settings.migrate_log_path;
      return log && quorvex::testing::read_file(*log).find("[gate] partial") != std::string::npos;
    }));
  }
};

TEST(ModelsDir, SourceFollowsConfigDefaultAndEnvironment) {
  Fixture f;
  const fs::path custom = f.home.path() / "custom-models";
  const fs::path env = f.home.path() / "env-models";
  // The rows share one fixture and run in order, so a configured folder lasts into the next row.
  // The first row needs a home with nothing configured, and the last one proves that "none" clears
  // what the rows before it set.
  struct Case {
    const char* name;
    std::optional<std::string> configured;  // `config set models-dir` first
    std::optional<fs::path> env;
    std::string effective;
    std::string source;
  };
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, f.default_models().string(), "default"},
      {"config", custom.string(), std::nullopt, custom.string(), "config"},
      {"env over config", custom.string(), env, env.string(), "env"},
      {"reset", "none", std::nullopt, f.default_models().string(), "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.configured) {
      ASSERT_EQ(f.d->settings.ops.config_set("models-dir", *c.configured), std::nullopt);
    }
    // The variable exists only while the folder is read. It is removed before the next row, whose
    // config_set then runs without it.
    if (c.env) ::setenv("QUORVEX_MODELS_DIR", c.env->c_str(), 1);
    f.refresh_dir();
    ::unsetenv("QUORVEX_MODELS_DIR");
    EXPECT_EQ(f.d->settings.models_dir_effective, c.effective);
    EXPECT_EQ(f.d->settings.models_dir_source, c.source);
  }
}

TEST(ModelsDir, NothingToMoveSetsTheFolderDirectly) {
  Fixture f;
  const fs::path to = f.home.path() / "elsewhere";
  f.dialogs->answers.push_back(QString::fromStdString(to.string()));
  f.d->settings.pick_and_migrate_models_dir();
  // Busy as soon as the call returns: the estimate runs in the background and its outcome has to
  // be waited for.
  EXPECT_TRUE(f.d->settings.models_dir_busy);
  ASSERT_TRUE(wait([&] { return f.d->settings.models_dir_source == "config"; }));
  EXPECT_FALSE(f.d->settings.migrate_prompt);
  EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr("settings.models_dir.saved")));
  EXPECT_EQ(f.d->settings.models_dir_effective, to.string());

  // The reset sends "none", not "default".
  f.d->settings.reset_and_migrate_models_dir();
  ASSERT_TRUE(wait([&] { return f.d->settings.models_dir_source == "default"; }));
  // Exactly two entries also shows that the engine was neither stopped nor restarted, since both
  // would have been recorded here.
  const auto seen = f.calls->all();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "set models-dir " + to.string());
  EXPECT_EQ(seen[1], "set models-dir none");
}

TEST(ModelsDir, CancelledPickerAndFailedEstimateChangeNothing) {
  Fixture f;
  // A leftover notice is planted to show that a new attempt clears the old message even when the
  // picker is cancelled.
  f.d->settings.models_dir_notice = i18n::Msg::lit("old");
  f.d->settings.pick_and_migrate_models_dir();  // the picker answers nothing
  ASSERT_TRUE(wait([&] { return !f.d->settings.models_dir_busy; }));
  EXPECT_FALSE(f.d->settings.models_dir_notice);

  ::setenv("QUORVEX_MODELS_DIR", (f.home.path() / "env").c_str(), 1);  // the engine refuses to estimate
  // A reset needs no picker because its target is known, so it goes straight to the estimate,
  // which fails here.
  f.d->settings.reset_and_migrate_models_dir();
  ASSERT_TRUE(wait([&] { return !f.d->settings.models_dir_busy; }));
  ::unsetenv("QUORVEX_MODELS_DIR");
  EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr("settings.models_dir.migrate_estimate_failed")));
  EXPECT_TRUE(f.calls->all().empty());
}

// Opening the models folder where it cannot happen says why: the folder is
// gone, or no file manager is set up for folders (here: none of the tools on
// the search path).
TEST(ModelsDir, AnOpenThatCannotHappenSaysWhy) {
  Fixture f;
  TempDir empty_path;
  quorvex::testing::ScopedEnv path("PATH", empty_path.path().string());
  struct Case {
    fs::path dir;
    const char* key;
  };
  fs::create_directories(f.home.path() / "models");
  const Case cases[] = {
      {f.home.path() / "gone", "settings.models_dir.open_missing"},
      {f.home.path() / "models", "settings.models_dir.open_no_manager"},
  };
  for (const Case& c : cases) {
    // Cleared for each row; otherwise the second wait would be met at once by the first row's
    // notice.
    f.d->settings.models_dir_notice.reset();
    // Written directly, without a refresh, so that the open acts on exactly this folder.
    f.d->settings.models_dir_effective = c.dir.string();
    f.d->settings.open_models_dir();
    ASSERT_TRUE(wait([&] { return f.d->settings.models_dir_notice.has_value(); })) << c.key;
    EXPECT_EQ(f.d->settings.models_dir_notice->render(), i18n::trf(c.key, {{"dir", c.dir.string()}}));
  }
  // With an opener the folder opens and nothing is said.
  std::vector<fs::path> opened;
  // The opener holds a reference to a local vector, so it has to be unhooked before the test
  // returns.
  os::set_folder_opener([&](const fs::path& p) { opened.push_back(p); });
  f.d->settings.models_dir_notice.reset();
  f.d->settings.open_models_dir();
  // The check that nothing was said means little until the work is done: first the background part
  // ends, then the events it posted are handled.
  ASSERT_TRUE(settle_background());
  QCoreApplication::processEvents();
  os::set_folder_opener({});
  // The opener receives the resolved path, so the expected one is resolved too; a temporary folder
  // reached through a symlink would otherwise compare unequal.
  EXPECT_EQ(opened, std::vector<fs::path>{fs::canonical(f.home.path() / "models")});
  EXPECT_FALSE(f.d->settings.models_dir_notice);
}

TEST(ModelsDir, RoomRuleAtTheEdge) {
  Fixture f;
  make_model(f.default_models(), "m1", 1);
  const fs::path to = f.home.path() / "big";
  struct Case {
    const char* avail;
    bool space_ok;
  };
  // Room is enough when free space is at least what is needed: 5000 of 5000 passes, 4999 of 5000
  // does not. The second row's estimate replaces the prompt left by the first.
  for (const Case& c : {Case{"5000", true}, Case{"4999", false}}) {
    SCOPED_TRACE(c.avail);
    set_scenarios(f.home, std::string("models-dir.dry-run.needed=5000\nmodels-dir.dry-run.avail=") + c.avail + "\n");
    f.dialogs->answers.push_back(QString::fromStdString(to.string()));
    f.d->settings.pick_and_migrate_models_dir();
    ASSERT_TRUE(wait([&] { return !f.d->settings.models_dir_busy; }));
    ASSERT_TRUE(f.d->settings.migrate_prompt);
    EXPECT_EQ(f.d->settings.migrate_prompt->space_ok, c.space_ok);
    // The scenario sets only the two sizes; the count comes from the one model really in the
    // folder.
    EXPECT_EQ(f.d->settings.migrate_prompt->models, 1u);
    EXPECT_FALSE(f.d->settings.migrate_prompt->to_default);
  }
  f.d->settings.dismiss_migrate_prompt();
  EXPECT_FALSE(f.d->settings.migrate_prompt);
}

TEST(ModelsDir, PromptFromEstimate) {
  // The estimate's values are, in order, the models, their bytes, the bytes needed at the target
  // and the bytes free there. No models gives no prompt, and an unknown free space counts as
  // enough. Ten bytes needed with nine free gives space_ok false, and the size reads 10 / 1e9 =
  // 1e-8 GB.
  struct Case {
    serve::MigrateEstimate e;
    std::optional<app::MigratePrompt> want;
  };
  const Case cases[] = {
      {{0, 0, 0, std::nullopt}, std::nullopt},
      {{2, 12'345'678'901, 12'345'678'901, std::nullopt}, app::MigratePrompt{"/t", 2, 12.345678901, false, true}},
      {{1, 10, 10, 10}, app::MigratePrompt{"/t", 1, 1e-8, false, true}},
      {{1, 10, 10, 9}, app::MigratePrompt{"/t", 1, 1e-8, false, false}},
      {{1, 10, 0, 0}, app::MigratePrompt{"/t", 1, 1e-8, false, true}},  // a rename needs no room
  };
  for (const auto& c : cases) {
    auto got = app::migrate_prompt_of("/t", false, c.e);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // A row that expects no prompt is finished here; the lines below would read an empty optional.
    if (!got) continue;
    EXPECT_EQ(got->models, c.want->models);
    EXPECT_DOUBLE_EQ(got->size_gb, c.want->size_gb);
    EXPECT_EQ(got->space_ok, c.want->space_ok);
  }
}

TEST(ModelsDir, MigrationMovesModelsAroundAStoppedEngine) {
  Fixture f;
  make_model(f.default_models(), "alpha", 64);
  make_model(f.default_models(), "beta", 8);
  // Taken before the move, because a successful migration removes the source.
  const auto alpha = contents(f.default_models() / "alpha");
  const fs::path to = f.home.path() / "moved";
  f.migrate_to(to, true);
  EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr("settings.models_dir.migrated")));
  // Compared as a whole list, so the order and the absence of further calls count: one stop before
  // one restart, and no separate "set", as the migration itself changes the setting.
  EXPECT_EQ(f.calls->all(), (std::vector<std::string>{"stop", "restart"}));
  EXPECT_EQ(contents(to / "alpha"), alpha);
  EXPECT_TRUE(fs::exists(to / "beta" / "model.bin"));
  EXPECT_FALSE(fs::exists(f.default_models() / "alpha"));
  // The progress and log path belong to a running migration and are cleared when it ends.
  EXPECT_FALSE(f.d->settings.migrate_progress);
  EXPECT_FALSE(f.d->settings.migrate_log_path);
  // The folder is read again after the move.
  ASSERT_TRUE(wait([&] { return f.d->settings.models_dir_effective == to.string(); }));
  EXPECT_EQ(f.d->settings.models_dir_source, "config");
  EXPECT_FALSE(fs::exists(app::migrate_marker_path()));
}

TEST(ModelsDir, FailedMigrationStillRestartsAndQuietEngineIsLeftAlone) {
  // The expected calls depend only on whether the engine was running, not on how the migration
  // ended: a failure must not leave a stopped engine down, and an engine that was not running must
  // not be started.
  struct Case {
    const char* name;
    bool running;
    const char* scenario;
    std::vector<std::string> calls;
    std::string notice_has;
  };
  const Case cases[] = {
      {"fails while running", true, "config.set.models-dir.fail-at=0:目标盘只读\n", {"stop", "restart"}, "目标盘只读"},
      {"succeeds while stopped", false, "", {}, std::string(i18n::tr("settings.models_dir.migrated"))},
      {"fails while stopped", false, "config.set.models-dir.fail-at=0:目标盘只读\n", {}, "目标盘只读"},
      // A full disk reads in the UI language, not as the system's error.
      {"the disk fills up", true, "config.set.models-dir.enospc-at=1\n", {"stop", "restart"},
       std::string(i18n::tr("settings.models_dir.disk_full"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row, since a model moved by one row would be missing from the next one's
    // source.
    Fixture f;
    make_model(f.default_models(), "alpha", 4);
    set_scenarios(f.home, c.scenario);
    f.migrate_to(f.home.path() / "moved", c.running);
    EXPECT_EQ(f.calls->all(), c.calls);
    ASSERT_TRUE(f.d->settings.models_dir_notice);
    // Searched for as a part, because the notice may put words of its own around the engine's
    // message. The non-ASCII text also has to arrive unchanged.
    EXPECT_NE(f.d->settings.models_dir_notice->render().find(c.notice_has), std::string::npos)
        << f.d->settings.models_dir_notice->render();
    // Whatever the outcome, the model's folder must still be in one of the two places.
    EXPECT_TRUE(fs::exists(f.default_models() / "alpha") || fs::exists(f.home.path() / "moved" / "alpha"));
  }
}

TEST(ModelsDir, StartAfterAnUnfinishedMigrationRestartsTheEngine) {
  Fixture f;
  f.d->settings.resume_after_unfinished_migration();  // no marker: nothing
  settle_background();
  EXPECT_TRUE(f.calls->all().empty());

  const fs::path marker = app::migrate_marker_path();
  ASSERT_FALSE(marker.empty());
  // In a new home the marker's folder need not exist yet, and the write below would then fail
  // silently.
  fs::create_directories(marker.parent_path());
  // This marker names no process, so there is nothing to wait for and the restart comes straight
  // away.
  std::ofstream(marker) << "migrating\n";
  f.d->settings.resume_after_unfinished_migration();
  ASSERT_TRUE(wait([&] { return !f.calls->all().empty(); }));
  EXPECT_EQ(f.calls->all(), std::vector<std::string>{"restart"});
  // Waited for separately, as the restart can be seen in the record before the marker has been
  // removed.
  ASSERT_TRUE(wait([&] { return !fs::exists(marker); }));
}

TEST(ModelsDir, AwkwardTargetsAreRefusedBeforeTheConfirmation) {
  Fixture f;
  make_model(f.default_models(), "alpha", 4);
  const auto alpha = contents(f.default_models() / "alpha");
  // The current folder is read once up front so that the last check compares a real value and not
  // the initial one.
  f.refresh_dir();
  const fs::path locked = f.home.path() / "locked";
  fs::create_directories(locked);
  // Readable and enterable but not writable, so the "models" folder inside it could not be
  // created.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path target;
    const char* key;
  };
  const Case cases[] = {
      {"the current folder", f.default_models(), "settings.models_dir.target_same"},
      {"inside the current folder", f.default_models() / "sub", "settings.models_dir.target_inside"},
      {"holding the current folder", f.home.product(), "settings.models_dir.target_contains"},
      {"not writable", locked / "models", "settings.models_dir.target_not_writable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() == 0 && std::string(c.key).ends_with("not_writable")) continue;  // root writes anywhere
    f.dialogs->answers.push_back(QString::fromStdString(c.target.string()));
    f.d->settings.pick_and_migrate_models_dir();
    ASSERT_TRUE(wait([&] { return !f.d->settings.models_dir_busy; }));
    EXPECT_FALSE(f.d->settings.migrate_prompt) << "the confirmation was offered";
    EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr(c.key)));
  }
  EXPECT_TRUE(f.calls->all().empty()) << "a setting was changed";
  EXPECT_EQ(contents(f.default_models() / "alpha"), alpha);
  // A refused target must leave no trace, not even an empty folder created while it was being
  // examined.
  EXPECT_FALSE(fs::exists(f.default_models() / "sub"));
  EXPECT_EQ(f.d->settings.models_dir_effective, f.default_models().string());
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(ModelsDir, ControllerEndKillsTheMigrationAndARunAgainFinishesIt) {
  Fixture f;
  make_model(f.default_models(), "alpha", 64);
  make_model(f.default_models(), "beta", 8);
  // Both models are recorded while whole, to compare first with the sources after the kill and
  // later with the finished copies.
  const auto alpha = contents(f.default_models() / "alpha"), beta = contents(f.default_models() / "beta");
  const fs::path to = f.home.path() / "moved";
  // A failed ASSERT inside a helper returns from the helper alone. This wrapper carries the
  // failure on and ends the test as well.
  ASSERT_NO_FATAL_FAILURE(f.start_migration_held_half_copied(to));
  // Taken while the child is held at the gate, as the runner that knows it goes away with the
  // controller.
  const auto pid = f.d->jobs.runner.pid(jobs::Kind::Migration);
  ASSERT_TRUE(pid);
  // The marker names the running child, so a later start waits for it.
  EXPECT_NE(quorvex::testing::read_file(app::migrate_marker_path()).find(std::to_string(*pid)), std::string::npos);

  settle_background();
  f.d.reset();  // the window closes mid-migration
  EXPECT_FALSE(process::pid_alive(*pid)) << "the migration outlived its desktop";
  // The first model's copy was only half made, so the sources must still be complete.
  EXPECT_EQ(contents(f.default_models() / "alpha"), alpha);
  EXPECT_EQ(contents(f.default_models() / "beta"), beta);

  // The next start restarts the engine the migration stopped, finds the
  // migration unfinished and says where the models are; finishing it runs the
  // same migration again.
  set_scenarios(f.home, "");
  // A new recorder, because the old one already holds the first run's "stop". It must be replaced
  // before make_desktop, which hands the current one to its lambdas.
  f.calls = std::make_shared<Calls>();
  f.make_desktop();
  f.d->settings.resume_after_unfinished_migration();
  // The restart and the unfinished notice may arrive in either order, so both are awaited
  // together.
  ASSERT_TRUE(wait([&] { return !f.calls->all().empty() && f.d->settings.migrate_unfinished; }));
  EXPECT_EQ(f.calls->all(), std::vector<std::string>{"restart"});
  // A copy, since finishing the migration empties the optional.
  const app::UnfinishedMigration left = *f.d->settings.migrate_unfinished;
  // The target is kept as it was picked, while the other two paths are compared in resolved form.
  // weakly_canonical is used because it also accepts a path whose last parts do not exist.
  EXPECT_EQ(left.target, to.string());
  EXPECT_EQ(fs::weakly_canonical(left.from), fs::weakly_canonical(f.default_models()));
  EXPECT_EQ(fs::path(left.to), fs::weakly_canonical(to));
  f.refresh_dir();
  {
    // The block lives only in this scope and is synced by hand, so it plays no part in the
    // migration that follows.
    views::models_dir::Block block(*f.d);
    block.sync(*f.d);
    EXPECT_TRUE(quorvex::testing::shown_in(&block, "md-migrate-finish"));
    const QString line = quorvex::testing::text_in(&block, "md-line");
    EXPECT_TRUE(line.contains(QString::fromStdString(left.from)) && line.contains(QString::fromStdString(left.to)))
        << line.toStdString();
  }
  // Finishing takes the same way as a fresh pick: an estimate, then a confirmation that still has
  // to be accepted with start_migrate.
  f.d->settings.finish_unfinished_migration();
  ASSERT_TRUE(wait([&] { return !f.d->settings.models_dir_busy; }));
  ASSERT_TRUE(f.d->settings.migrate_prompt.has_value()) << (f.d->settings.models_dir_notice ? f.d->settings.models_dir_notice->render() : "");
  f.d->engine.engine_status.running = false;
  f.d->settings.start_migrate();
  ASSERT_TRUE(wait([&] { return !f.d->settings.migrating; }));
  EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr("settings.models_dir.migrated")));
  EXPECT_FALSE(f.d->settings.migrate_unfinished);
  EXPECT_FALSE(fs::exists(app::migrate_target_marker_path()));
  EXPECT_EQ(contents(to / "alpha"), alpha);
  EXPECT_EQ(contents(to / "beta"), beta);
  EXPECT_FALSE(fs::exists(f.default_models() / "alpha"));
  // The half-made copy from the killed run sat under this name and must not outlast the finished
  // move.
  EXPECT_FALSE(fs::exists(to / ".alpha.partial"));
}

// A migration whose child is stopped mid-copy and whose log has not moved for
// a minute says it is stalled and offers its cancel; the cancel ends it,
// restarts the engine it stopped, keeps the configured folder and loses no
// model, and running it again finishes the move.
TEST(ModelsDir, AStalledMigrationCanBeCancelledAndRunAgain) {
  Fixture f;
  auto clock = std::make_shared<app::TimeSource>();
  // Put in place before the migration starts, so that the stall is measured on a clock the test
  // can move.
  f.d->time = clock;
  make_model(f.default_models(), "alpha", 64);
  make_model(f.default_models(), "beta", 8);
  const auto alpha = contents(f.default_models() / "alpha"), beta = contents(f.default_models() / "beta");
  const fs::path to = f.home.path() / "moved";
  f.refresh_dir();
  const std::string configured = f.d->settings.models_dir_effective;
  ASSERT_NO_FATAL_FAILURE(f.start_migration_held_half_copied(to));
  views::models_dir::Block block(*f.d);
  // The block is the connection's context, so the connection ends with it and the lambda never
  // touches a destroyed block.
  QObject::connect(f.d.get(), &app::Desktop::changed, &block, [&] { block.sync(*f.d); });
  // The block has to be shown for its buttons to count as visible and take clicks; this attribute
  // keeps it off the screen.
  block.setAttribute(Qt::WA_DontShowOnScreen);
  block.resize(640, 200);
  block.show();
  quorvex::testing::run_redraw();
  EXPECT_FALSE(quorvex::testing::shown_in(&block, "md-migrate-cancel")) << "no cancel while it moves";

  const auto pid = f.d->jobs.runner.pid(jobs::Kind::Migration);
  ASSERT_TRUE(pid);
  // SIGSTOP can't be caught or ignored: the child stays alive but writes nothing more to its log,
  // which is what a stall looks like from outside.
  ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
  // One second past the limit, reached by moving the clock instead of waiting it out.
  clock->advance(app::kStallAfter + std::chrono::seconds(1));
  ASSERT_TRUE(wait([&] { return f.d->settings.migrate_stalled(); }));
  quorvex::testing::run_redraw();
  EXPECT_EQ(quorvex::testing::text_in(&block, "md-line"), ui::say("jobs.stalled"));
  auto* cancel = quorvex::testing::shown_in(&block, "md-migrate-cancel");
  ASSERT_TRUE(cancel);
  // A click inside the button, so the button's own wiring to the cancel is tested too.
  QTest::mouseClick(cancel, Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_TRUE(wait([&] { return !f.d->settings.migrating; }));
  EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr("settings.models_dir.migrate_cancelled")));
  EXPECT_EQ(f.calls->all(), (std::vector<std::string>{"stop", "restart"})) << "the engine it stopped runs again";
  // A stopped process keeps a SIGTERM pending until it is continued, whereas SIGKILL takes effect
  // at once.
  EXPECT_FALSE(process::pid_alive(*pid)) << "a stopped child is killed and reaped all the same";
  EXPECT_EQ(contents(f.default_models() / "alpha"), alpha);
  EXPECT_EQ(contents(f.default_models() / "beta"), beta);
  f.refresh_dir();
  EXPECT_EQ(f.d->settings.models_dir_effective, configured);

  // Without the gate the second run can go through to the end.
  set_scenarios(f.home, "");
  f.migrate_to(to, false);
  EXPECT_EQ(f.d->settings.models_dir_notice, std::string(i18n::tr("settings.models_dir.migrated")));
  EXPECT_EQ(contents(to / "alpha"), alpha);
  EXPECT_EQ(contents(to / "beta"), beta);
  EXPECT_FALSE(fs::exists(to / ".alpha.partial"));
}

TEST(ModelsDir, StartWaitsForAMigrationTheRunBeforeLeftRunning) {
  Fixture f;
  auto left = process::Command("/bin/sleep").arg("600").spawn();
  ASSERT_TRUE(left);
  // Recorded together with the pid because the system reuses pids; the start time tells this
  // process from a later one with the same number.
  const auto start = process::start_time_ms(left->pid());
  ASSERT_TRUE(start);
  const fs::path marker = app::migrate_marker_path();
  fs::create_directories(marker.parent_path());
  // The full form of the marker: the word, the pid and the start time in milliseconds.
  std::ofstream(marker) << "migrating " << left->pid() << " " << *start << "\n";
  f.d->settings.resume_after_unfinished_migration();
  settle_background();  // the first look found it running: no restart under it
  EXPECT_TRUE(f.calls->all().empty());
  EXPECT_TRUE(fs::exists(marker));
  // It has to be reaped as well as killed. It is this test's own child, and as a zombie its pid
  // would still exist.
  ASSERT_TRUE(left->kill_and_reap());
  // Nothing is called again here: the resume started above keeps looking and restarts the engine
  // once the process is gone.
  ASSERT_TRUE(wait([&] { return !f.calls->all().empty(); }));
  EXPECT_EQ(f.calls->all(), std::vector<std::string>{"restart"});
  ASSERT_TRUE(wait([&] { return !fs::exists(marker); }));
}

TEST(ModelsDir, OwnerKilledMidMigrationLosesNoModel) {
  // No controller in this test: the command runs directly as a child process, with only the home
  // and port set up for it.
  TempHome home;
  (void)quorvex::testing::use_unused_port();
  const fs::path from = home.product() / "models";
  std::map<std::string, std::map<std::string, std::string>> before;
  // Six models of 256 KB give the kill a move that is still going on, with models on both sides.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "m" + std::to_string(i);
    make_model(from, name, 256);
    before[name] = contents(from / name);
  }
  const fs::path to = home.path() / "target";
  // The job follows its owner (QUORVEX_PARENT_PID): the owner's SIGKILL ends it
  // wherever it is.
  auto owner = process::Command("/bin/sleep").args({"600"}).spawn();
  ASSERT_TRUE(owner);
  const fs::path log = home.path() / "migrate.log";
  auto job = process::Command(quorvex::testing::standin_path().string())
                 .args({"config", "set", "models-dir", to.string(), "--migrate", "-y"})
                 .env("QUORVEX_PARENT_PID", std::to_string(owner->pid()))
                 .env("QUORVEX_STANDIN_TIME_SCALE", "0.5")
                 .set_stdin(process::Stdio::null())
                 .set_stdout(process::Stdio::null())
                 .set_stderr(process::Stdio::file(log))
                 .spawn();
  ASSERT_TRUE(job);
  // Kill the owner once the move is under way (a model is through).
  ASSERT_TRUE(wait([&] { return fs::exists(to / "m0") || fs::exists(to / ".m1.partial"); }));
  ASSERT_TRUE(owner->kill_and_reap());
  // The outer value is empty if asking failed, the inner one while the job still runs. The wait
  // ends on an exit or an error, so the folders are no longer changing when they are inspected.
  ASSERT_TRUE(wait([&] {
    auto st = job->try_wait();
    return !st || st->has_value();
  }));
  // Counts the models present at the target, including any whose source is not yet fully deleted.
  size_t moved = 0;
  for (const auto& [name, files] : before) {
    SCOPED_TRACE(name);
    const bool here = fs::exists(from / name), there = fs::exists(to / name);
    ASSERT_TRUE(here || there);
    // Killed while it deleted a moved model's source, the job leaves that
    // source part gone: the checked copy at the target is the whole model.
    const bool whole_here = here && contents(from / name) == files;
    const bool whole_there = there && contents(to / name) == files;
    EXPECT_TRUE(whole_here || whole_there) << "no whole copy of the model is left";
    moved += there;
  }
  // If all six were at the target, the kill would have come too late and the checks above would
  // prove nothing about an interrupted move.
  EXPECT_LT(moved, before.size()) << "the job ended before the owner was killed";

  // A second run finishes the move, a partial copy left behind included.
  auto again = process::Command(quorvex::testing::standin_path().string())
                   .args({"config", "set", "models-dir", to.string(), "--migrate", "-y"})
                   .env_remove("QUORVEX_PARENT_PID")
                   .env("QUORVEX_STANDIN_TIME_SCALE", "0.01")
                   .set_stdin(process::Stdio::null())
                   .set_stdout(process::Stdio::null())
                   .set_stderr(process::Stdio::null())
                   .status();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success());
  for (const auto& [name, files] : before) EXPECT_EQ(contents(to / name), files) << name;
}

TEST(ModelsDirText, Derivations) {
  // The source is matched exactly, case included, so "Config" and an empty string both fall back
  // to the default's text.
  EXPECT_EQ(views::models_dir::source_key("config"), "settings.models_dir.src.config");
  EXPECT_EQ(views::models_dir::source_key("env"), "settings.models_dir.src.env");
  EXPECT_EQ(views::models_dir::source_key("Config"), "settings.models_dir.src.default");
  EXPECT_EQ(views::models_dir::source_key(""), "settings.models_dir.src.default");

  // One decimal, rounded: 12.345678901 reads "12.3" and 0.05 reads "0.1". Zero keeps its decimal.
  EXPECT_EQ(views::models_dir::gb_text(12'345'678'901 / 1e9), "12.3");
  EXPECT_EQ(views::models_dir::gb_text(0.05), "0.1");
  EXPECT_EQ(views::models_dir::gb_text(0), "0.0");

  // The pair holds the percentage as text and a label; only the first part counts for the bar. The
  // whole text must be a number, so "12abc" gives 0 and not 12, and the result is held between 0
  // and 100.
  struct Pct {
    std::optional<std::pair<std::string, std::string>> p;
    double want;
  };
  const Pct pcts[] = {{std::nullopt, 0},        {{{"37.5", "x"}}, 37.5}, {{{"150", ""}}, 100},
                      {{{"-3", ""}}, 0},        {{{"abc", ""}}, 0},      {{{"", ""}}, 0},
                      {{{"12abc", ""}}, 0},     {{{"100", ""}}, 100}};
  for (const auto& c : pcts)
    EXPECT_DOUBLE_EQ(views::models_dir::bar_percent(c.p), c.want) << (c.p ? c.p->first : "none");

  using views::models_dir::Panel;
  // The arguments are checked in order of precedence: a closed panel hides everything, a running
  // migration comes before a waiting confirmation, and idle is what remains.
  EXPECT_EQ(views::models_dir::panel_of(false, true, true), Panel::Closed);
  EXPECT_EQ(views::models_dir::panel_of(true, true, true), Panel::Migrating);
  EXPECT_EQ(views::models_dir::panel_of(true, false, true), Panel::Confirm);
  EXPECT_EQ(views::models_dir::panel_of(true, false, false), Panel::Idle);

  // The language is a global shared with the other tests, so it is saved here and put back at the
  // end. The checks in between are EXPECTs, which carry on after a failure, so the last line is
  // reached.
  const bool en = i18n::EN;
  i18n::EN = true;
  EXPECT_EQ(views::models_dir::progress_line(std::nullopt), "Migrating…");
  // An empty label leaves the separator out as well, and the percentage never appears in the text.
  EXPECT_EQ(views::models_dir::progress_line(std::make_pair("5", "")), "Migrating…");
  EXPECT_EQ(views::models_dir::progress_line(std::make_pair("5", "m1 (1/2)")), "Migrating… · m1 (1/2)");
  EXPECT_EQ(views::models_dir::confirm_text({"/t", 3, 12.345678901, false, true}),
            "Move 3 downloaded models (~12.3 GB) to the new location; old copies are removed afterwards to free "
            "space. The engine pauses briefly during the move.");
  EXPECT_NE(views::models_dir::confirm_text({"default", 1, 0.5, true, true}).find("back to the default"),
            std::string::npos);
  // Below a gigabyte the size reads in megabytes, never "0.0 GB".
  EXPECT_NE(views::models_dir::confirm_text({"/t", 1, 0.0123, false, true}).find("(~12.3 MB)"), std::string::npos);
  // The unit is chosen by the rounded value: 999,949,999 bytes is 999.9 MB, but 999,960,000 would
  // round to 1000.0 MB and so reads 1.0 GB. Negative and NaN sizes read as zero.
  const struct {
    double bytes;
    const char* text;
  } sizes[] = {{0, "0.0 MB"},          {49'999, "0.0 MB"},     {12'345'678, "12.3 MB"},
               {999'949'999, "999.9 MB"}, {999'960'000, "1.0 GB"}, {12'345'678'901, "12.3 GB"},
               {-5, "0.0 MB"},         {std::nan(""), "0.0 MB"}};
  for (const auto& c : sizes) EXPECT_EQ(quorvex_common::numtext::size_text(c.bytes), c.text) << c.bytes;
  i18n::EN = en;
}

}  // namespace

}  // namespace models_dir_test
