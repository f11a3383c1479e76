// Before Qt, whose emit macro the engine client headers would meet.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>

#include "common/src/log.h"
#include "desktop/src/app/app.h"
#include "desktop/src/app/pool_drop.h"
#include "desktop/src/app/startup.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/system/prefs_file.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/ui/pool_handoff.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace app_shell_test {

using namespace tavorin_desktop;
using app::Desktop;
using app::Page;
using data::Domain;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A controller that records which refreshes and actions were started instead
// of running them.
class Recorder : public Desktop {
 public:
  Recorder() : Desktop(app::Prefs{}) {}
  std::vector<std::string> calls;

  // Every refresh and action that navigation, start-up and the Enter key
  // start passes through this door under its name.
  void trigger(std::string_view name, const std::function<void()>&) override { calls.emplace_back(name); }

  using Desktop::on_enter;
};

// A task written the controller's way: capture the generation, work on the
// pool, then check the handle and the generation before storing.
struct Probe : Desktop {
  Probe() : Desktop(app::Prefs{}) {}
  uint64_t gen = 0;
  std::string result;
  int stored = 0;

  void fetch(std::string value, std::chrono::milliseconds work) {
    app::detach(run_fetch(this, ++gen, std::move(value), work, time));
  }

  static QCoro::Task<> run_fetch(QPointer<Probe> self, uint64_t gen, std::string value,
                                 std::chrono::milliseconds work, std::shared_ptr<const app::TimeSource> time) {
    co_await time->sleep(work);
    std::string got = co_await app::background([](const std::string& v) { return v + "!"; }, value);
    if (!self || self->gen != gen) co_return;
    self->result = got;
    ++self->stored;
  }
};

}  // namespace

TEST(DesktopTasks, StaleResultsAndResultsAfterTheControllerEndsAreDropped) {
  auto probe = std::make_unique<Probe>();
  QPointer<Probe> p = probe.get();
  // First run is slow, second fast: the first one's late result is stale.
  p->fetch("first", 60ms);
  p->fetch("second", 5ms);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return p->stored == 1; }, 3000));
  ASSERT_TRUE(quorvex::testing::settle_background());
  EXPECT_EQ(p->result, "second!");
  EXPECT_EQ(p->stored, 1);

  // A run still out when the controller goes away ends quietly.
  p->fetch("late", 30ms);
  probe.reset();
  ASSERT_TRUE(quorvex::testing::settle_background());
  EXPECT_TRUE(p.isNull());
}

// The thread-checking build runs every pool task through the marked path;
// it must answer exactly as QtConcurrent::run does: results, nothing, and
// exceptions (a QException as it is, anything else wrapped), awaited or read.
namespace {

struct Refused : QException {
  void raise() const override { throw *this; }
  Refused* clone() const override { return new Refused(*this); }
};

QCoro::Task<std::string> await_marked(QThreadPool* pool, std::string v) {
  co_return co_await ui::Handback<std::string>(
      ui::detail::run_marked(pool, [](const std::string& s) { return s + "!"; }, v));
}

// True when the awaited task's exception reaches the awaiting coroutine.
QCoro::Task<bool> await_marked_throwing(QThreadPool* pool) {
  try {
    co_await ui::Handback<void>(ui::detail::run_marked(pool, [] { throw std::runtime_error("no"); }));
  } catch (const QUnhandledException&) {
    co_return true;
  }
  co_return false;
}

}  // namespace

TEST(DesktopTasks, MarkedPoolTasksAnswerAsQtConcurrentDoes) {
  QThreadPool pool;
  auto both = [&](auto work) {
    return std::make_pair(QtConcurrent::run(&pool, work), ui::detail::run_marked(&pool, work));
  };
  auto [plain, marked] = both([] { return std::string(300, 'x'); });
  EXPECT_EQ(ui::handed_result(marked), plain.result());

  std::atomic<int> ran{0};  // both may run at once
  auto [plain_void, marked_void] = both([&ran] { ++ran; });
  plain_void.waitForFinished();
  marked_void.waitForFinished();
  EXPECT_EQ(ran, 2);

  auto [plain_refused, marked_refused] = both([]() -> int { throw Refused(); });
  EXPECT_THROW(plain_refused.waitForFinished(), Refused);
  EXPECT_THROW(marked_refused.waitForFinished(), Refused);

  auto [plain_failed, marked_failed] = both([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(plain_failed.waitForFinished(), QUnhandledException);
  EXPECT_THROW(marked_failed.waitForFinished(), QUnhandledException);

  EXPECT_EQ(QCoro::waitFor(await_marked(&pool, "awaited")), "awaited!");
  EXPECT_TRUE(QCoro::waitFor(await_marked_throwing(&pool)));
}

TEST(DesktopTasks, TimeSourceShrinksWaits) {
  app::TimeSource fast(0.01);
  EXPECT_EQ(fast.scaled(30s), 300ms);
  bool done = false;
  auto wait = [](const app::TimeSource& t, bool& flag) -> QCoro::Task<> {
    co_await t.sleep(30s);
    flag = true;
  };
  app::detach(wait(fast, done));
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return done; }, 2000));
}

// An object with a blocking destructor, held last by a coroutine on the UI
// thread, is deleted on the pool; one whose deletion is still queued when the
// pool is cleared at the end is deleted all the same.
TEST(DesktopTasks, PoolDroppedObjectsAreDeletedOffTheUiThreadAndNeverLeft) {
  struct Probe {
    std::atomic<int>* deleted;
    std::atomic<bool>* on_ui;
    ~Probe() {
      on_ui->store(QThread::currentThread() == qApp->thread());
      ++*deleted;
    }
  };
  std::atomic<int> deleted{0};
  std::atomic<bool> on_ui{true};
  {
    auto held = app::dropped_on_pool(std::make_unique<Probe>(&deleted, &on_ui));
    auto other = held;
    held.reset();
    EXPECT_EQ(deleted.load(), 0);
  }
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return deleted.load() == 1; }, 5000));
  EXPECT_FALSE(on_ui.load());

  // Every pool thread held, so the deletion waits in the queue.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> holding{0};
  for (int i = 0; i < app::background_pool().maxThreadCount(); ++i)
    app::background_pool().start([gate, &holding] {
      ++holding;
      gate.wait();
    });
  ASSERT_TRUE(quorvex::testing::wait_for(
      [&] { return holding.load() == app::background_pool().maxThreadCount(); }, 5000));
  { auto queued = app::dropped_on_pool(std::make_unique<Probe>(&deleted, &on_ui)); }
  EXPECT_EQ(deleted.load(), 1);
  app::background_pool().clear();
  EXPECT_EQ(deleted.load(), 2);
  release.set_value();
  EXPECT_TRUE(app::background_pool().waitForDone(5000));
}

TEST(DesktopTasks, AnExceptionEscapingADetachedTaskIsLoggedAndEndsItsBusyState) {
  // The controller's logger, with a sink of its own for the test.
  auto logger = quorvex_common::log::get("tavorin_desktop::app");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  logger->sinks().push_back(sink);
  struct SinkGuard {
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::sinks::sink> sink;
    ~SinkGuard() { std::erase(logger->sinks(), sink); }
  } guard{logger, sink};

  struct Case {
    const char* name;
    bool suspends;  // throws after a resume, or before the first suspension
    bool with_cleanup;
  };
  const Case cases[] = {{"after a resume", true, true}, {"before suspending", false, true}, {"no clean-up", true, false}};
  for (const Case& c : cases) {
    const size_t before = sink->last_raw().size();
    bool busy = true;
    auto fail = [](bool suspends) -> QCoro::Task<> {
      if (suspends) co_await app::background([] { return 1; });
      throw std::runtime_error("disk on fire");
    };
    app::detach(fail(c.suspends), c.with_cleanup ? std::function<void()>([&busy] { busy = false; }) : nullptr);
    if (c.with_cleanup) {
      EXPECT_TRUE(quorvex::testing::wait_for([&] { return !busy; }, 2000)) << c.name;
    }
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return sink->last_raw().size() > before; }, 2000)) << c.name;
    const std::vector<std::string> lines = sink->last_formatted(1);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("disk on fire"), std::string::npos) << c.name << ": " << lines[0];
    EXPECT_NE(lines[0].find("runtime_error"), std::string::npos) << c.name << ": " << lines[0];
    EXPECT_EQ(busy, !c.with_cleanup) << c.name;
  }

  // A task that ends normally logs nothing and runs no clean-up.
  const size_t before = sink->last_raw().size();
  bool cleaned = false;
  bool done = false;
  auto ok = [](bool& flag) -> QCoro::Task<> {
    co_await app::background([] { return 1; });
    flag = true;
  };
  app::detach(ok(done), [&cleaned] { cleaned = true; });
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return done; }, 2000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(cleaned);
  EXPECT_EQ(sink->last_raw().size(), before);
}

TEST(DesktopTeardown, EndsEachRunningJobByItsKindsRule) {
  quorvex::testing::TempHome home;
  quorvex::testing::TempDir dir;
  auto d = std::make_unique<Desktop>(app::Prefs{});
  // Each run is a sleeping child with a log and a result file of its own, so
  // the test needs no engine and every run is still going when the window ends.
  d->jobs.runner.set_spawner([&dir](const jobs::JobSpec& spec) -> quorvex::Result<jobs::Started> {
    jobs::Files files{dir.path() / spec.log_name, dir.path() / (spec.log_name + ".json")};
    quorvex::testing::write_file(files.log, "10%\n");
    quorvex::testing::write_file(*files.result, "{}");
    auto child = process::Command("sleep").arg("30").spawn();
    if (!child) return std::move(child).error();
    return jobs::Started{std::move(*child), files};
  });
  struct Case {
    jobs::JobSpec spec;
    bool survives;
  };
  const Case cases[] = {
      {jobs::model_download("lumo-8b", true, std::nullopt), false},
      {jobs::bench("lumo-1.5b"), false},
      // An import is left to finish on its own.
      {jobs::import_add("/m/x.gguf", false), true},
      // The engine deletes a model's source only after its copy is whole, so
      // a killed migration loses nothing and simply runs again.
      {jobs::migration("/data/models"), false},
  };
  std::vector<pid_t> pids;
  std::vector<jobs::Files> files;
  for (const Case& c : cases) d->jobs.runner.start(c.spec);
  for (const Case& c : cases) {
    const jobs::Kind k = c.spec.kind;
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return d->jobs.runner.pid(k) && d->jobs.runner.files(k); }, 5000))
        << jobs::kind_word(k);
    pids.push_back(*d->jobs.runner.pid(k));
    files.push_back(*d->jobs.runner.files(k));
  }

  d.reset();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(jobs::kind_word(cases[i].spec.kind));
    // Reaped when killed: the process no longer exists, not even as a zombie.
    EXPECT_EQ(quorvex::testing::pid_alive(pids[i]), cases[i].survives);
    EXPECT_EQ(fs::exists(files[i].log), cases[i].survives);
    EXPECT_EQ(fs::exists(*files[i].result), cases[i].survives);
    if (cases[i].survives) {
      ASSERT_TRUE(quorvex::testing::kill_pid(pids[i], SIGKILL));
      ASSERT_EQ(::waitpid(pids[i], nullptr, 0), pids[i]);
    }
  }
}

TEST(DesktopInputs, EnterActsAndShiftEnterOnlyBreaksTheLine) {
  struct Case {
    ui::TextModel& (*input)(Desktop&);
    const char* action;
  };
  const Case cases[] = {
      {[](Desktop& d) -> ui::TextModel& { return d.convo.chat_input; }, "do_chat"},
      {[](Desktop& d) -> ui::TextModel& { return d.kb.kb_search_input; }, "do_search"},
      {[](Desktop& d) -> ui::TextModel& { return d.settings.port_input; }, "save_port"},
      {[](Desktop& d) -> ui::TextModel& { return d.translate.translate_input; }, "do_translate"},
  };
  for (const Case& c : cases) {
    Recorder d;
    ui::TextModel& model = c.input(d);
    ui::TextInput view(&model);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    view.setFocus();
    QTest::keyClicks(&view, "hi");
    QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(d.calls.empty()) << c.action;
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(d.calls, std::vector<std::string>({c.action, c.action}));
  }
  // The models search submits nothing; typing there asks for a redraw.
  Recorder d;
  QSignalSpy changed(&d, &Desktop::changed);
  emit d.models.models_search_input.entered(false, false);
  EXPECT_TRUE(d.calls.empty());
  d.models.models_search_input.set_text("q4");
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return changed.count() == 1; }, 1000));
}

TEST(DesktopInputs, TranslationDirectionFollowsTheTextUnlessSetByHand) {
  struct Case {
    bool manual;
    const char* text;
    bool to_zh_before;
    bool to_zh_after;
  };
  const Case cases[] = {
      {false, "   ", false, false},       // blank: unchanged
      {false, "hello world", false, true},
      {false, "你好", true, false},
      {false, "日本語のテキスト", true, false},
      {true, "hello", false, false},      // set by hand: typing changes nothing
  };
  for (const Case& c : cases) {
    Recorder d;
    d.translate.translate_manual = c.manual;
    d.translate.translate_to_zh = c.to_zh_before;
    d.translate.translate_input.set_text(QString::fromUtf8(c.text));
    EXPECT_EQ(d.translate.translate_to_zh, c.to_zh_after) << c.text;
  }
  EXPECT_TRUE(app::text_has_cjk("mixed 文字"));
  EXPECT_FALSE(app::text_has_cjk("한국어"));  // Hangul lies outside the ranges
  EXPECT_FALSE(app::text_has_cjk(std::string(4096, 'a') + "字"));  // past the first 4096
}

TEST(DesktopStartup, RefreshesRunInTheirFixedOrder) {
  Recorder d;
  app::run_first_refreshes(d);
  EXPECT_EQ(d.calls, std::vector<std::string>({"refresh_auth", "refresh_engine"}));
  d.calls.clear();
  app::run_startup_refreshes(d);
  const std::vector<std::string> expected = {
      "resume_unfinished_migration", "clean_job_files",  "check_engine_config",
      "refresh_catalog",
      "refresh_kbs",           "ft_refresh_models",     "imported_refresh_models",
      "refresh_idle_toggle",   "refresh_copy_input_toggle", "refresh_memory_guard",
      "refresh_download_source", "refresh_models_dir",  "refresh_api_key",
      "refresh_engine_defaults", "refresh_hardware",    "preload_convo_sessions", "auto_update_check",
      "start_status_poll"};
  EXPECT_EQ(d.calls, expected);
}

TEST(DesktopNavigate, EachPageStartsItsRefreshes) {
  struct Case {
    Page page;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {Page::Engine, {"refresh_engine"}},
      {Page::Capabilities, {}},
      {Page::capability(Domain::Asr), {}},
      {Page::capability(Domain::Chat), {"refresh_convo_sessions"}},
      {Page::capability(Domain::CodeAgent), {"refresh_convo_sessions"}},
      {Page::Models, {"refresh_hardware", "refresh_installed", "import_scan", "refresh_mem_stats"}},
      {Page::Finetune, {"refresh_auth", "ft_open", "ft_refresh_models"}},
      {Page::Account, {"refresh_auth"}},
      {Page::Integrations, {}},
      {Page::Settings, {}},
  };
  for (const Case& c : cases) {
    Recorder d;
    QSignalSpy bottom(&d.convo.convo_scroll, &ui::ScrollHandle::to_bottom);
    QSignalSpy changed(&d, &Desktop::changed);
    d.navigate(c.page);
    EXPECT_EQ(d.nav.page, c.page);
    EXPECT_EQ(d.calls, c.calls) << app::page_name(c.page);
    EXPECT_EQ(bottom.count(), c.page.is_capability() && !c.calls.empty() ? 1 : 0);
    EXPECT_TRUE(quorvex::testing::wait_for([&] { return changed.count() == 1; }, 1000));
  }
}

TEST(DesktopNavigate, ModelsScanRunsOnceAndWaitsForABusyImport) {
  Recorder d;
  d.models.import_busy = true;
  d.navigate(Page::Models);
  d.models.import_busy = false;
  d.navigate(Page::Models);
  d.navigate(Page::Models);
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "import_scan"), 1);
  // The scan came on the second visit, the first one was deferred.
  EXPECT_EQ(d.calls[2], "refresh_mem_stats");
  EXPECT_EQ(d.calls[5], "import_scan");

  // Fine-tune: recipes load while none are held; the step follows a held job,
  // and a job that is not final and not polled is polled again.
  Recorder f;
  f.finetune.ft_recipes.emplace_back().id = "r";
  f.finetune.ft_step = 0;
  f.finetune.ft_job = serve::FtJob{"j", "training", std::nullopt, std::nullopt};
  f.navigate(Page::Finetune);
  EXPECT_EQ(f.calls, std::vector<std::string>({"refresh_auth", "ft_resume_poll", "ft_refresh_models"}));
  EXPECT_EQ(f.finetune.ft_step, 3);
  // A poll running for the job, or a final status: no second poll.
  f.calls.clear();
  f.finetune.ft_poll_generation = f.finetune.ft_job_generation;
  f.navigate(Page::Finetune);
  f.finetune.ft_poll_generation.reset();
  f.finetune.ft_job->status = "failed";
  f.navigate(Page::Finetune);
  EXPECT_EQ(f.calls, std::vector<std::string>({"refresh_auth", "ft_refresh_models", "refresh_auth", "ft_refresh_models"}));
  // No recipe held (a failed or empty first load): the next entry loads them.
  f.calls.clear();
  f.finetune.ft_recipes.clear();
  f.navigate(Page::Finetune);
  EXPECT_EQ(f.calls, std::vector<std::string>({"refresh_auth", "ft_open", "ft_refresh_models"}));
  struct Step {
    uint8_t current;
    bool downloading;
    std::optional<std::string> status;
    uint8_t expected;
  };
  for (const Step& s : {Step{1, true, "training", 4}, Step{0, false, "done", 4}, Step{2, false, "queued", 3},
                        Step{2, false, "failed", 2}, Step{1, false, std::nullopt, 1}}) {
    EXPECT_EQ(app::FinetuneState::ft_step_on_arrival(s.current, s.downloading, s.status), s.expected);
  }
}

TEST(DesktopModels, LabelPrecedenceAndModelChoice) {
  Desktop d(app::Prefs{});
  data::CatalogModel cat;
  cat.id = "qwen3-8b-q4";
  cat.family = "qwen3";
  cat.tier = "8B";
  cat.category = "chat";
  d.models.catalog = {cat};
  d.models.ft_models = {data::FtModel{"qwen3-8b-q4", "My tuned", "", "chat", true, "/m/ft.gguf", 0}};
  d.models.imported_models = {data::ImportedModel{"imp-1", "Imported one", "", "", true, "/m/imp.gguf", 0},
                       data::ImportedModel{"qwen3-8b-q4", "Shadowed import", "", "", true, "/m/other.gguf", 0}};
  struct Case {
    std::string key, label;
  };
  const Case cases[] = {
      {"qwen3-8b-q4", "My tuned"},  // tuned beats imported and catalog on the same id
      {"/m/ft.gguf", "My tuned"},
      {"/m/imp.gguf", "Imported one"},
      {"imp-1", "Imported one"},
      {"unknown/model", "unknown/model"},
      {"QWEN3-8B-Q4", "QWEN3-8B-Q4"},  // exact comparison only
  };
  for (const Case& c : cases) EXPECT_EQ(d.models.model_label(c.key), c.label) << c.key;
  d.models.ft_models.clear();
  d.models.imported_models.clear();
  EXPECT_EQ(d.models.model_label("qwen3-8b-q4"), data::family_display_name(d.models.catalog, cat));

  // model_for: a selected tuned model, else an imported one, else the catalog.
  d.models.ft_models = {data::FtModel{"t", "T", "", "chat", true, "/m/ft.gguf", 0}};
  d.models.imported_models = {data::ImportedModel{"i", "I", "", "", true, "/m/imp.gguf", 0}};
  d.settings.model_overrides["chat"] = "/m/ft.gguf";
  EXPECT_EQ(d.models.model_for(Domain::Chat), "/m/ft.gguf");
  EXPECT_TRUE(d.models.capability_ready(Domain::Chat));
  d.settings.model_overrides["chat"] = "/m/imp.gguf";  // empty category serves chat
  EXPECT_EQ(d.models.model_for(Domain::Chat), "/m/imp.gguf");
  d.settings.model_overrides.clear();
  EXPECT_EQ(d.models.model_for(Domain::Chat), "qwen3-8b-q4");  // the catalog default, not installed
  EXPECT_FALSE(d.models.capability_ready(Domain::Chat));
  EXPECT_EQ(d.models.model_for(Domain::Ocr), "");
  // The engine's chat default serves the code capability.
  d.models.engine_defaults["chat"] = "/m/imp.gguf";
  EXPECT_EQ(d.models.effective_overrides().at("code"), "/m/imp.gguf");
  EXPECT_EQ(d.models.effective_overrides().count("chat"), 0u);
}

TEST(DesktopModels, ModelPopupToggles) {
  Desktop d(app::Prefs{});
  d.models.model_remove_confirm = "a";
  d.models.cap_picker_open = "/m/x.gguf";
  d.models.toggle_model_popup("a");
  EXPECT_EQ(d.models.model_menu_open, "a");
  EXPECT_FALSE(d.models.cap_picker_open);
  d.models.toggle_model_popup("b");  // a second key replaces the first
  EXPECT_EQ(d.models.model_menu_open, "b");
  d.models.toggle_model_popup("b");
  EXPECT_FALSE(d.models.model_menu_open);
  EXPECT_FALSE(d.models.model_remove_confirm);
}

TEST(DesktopTheme, SwitchRestylesSavesAndTheCurrentChoiceDoesNothing) {
  quorvex::testing::LookGuard flags;
  app::Prefs prefs;
  prefs.theme = "light";
  main::apply_prefs_flags(prefs);
  Desktop d(prefs);
  std::vector<app::Prefs> saved;
  d.settings.prefs_writer = [&](const app::Prefs& p) { saved.push_back(p); };
  QSignalSpy changed(&d, &Desktop::changed);
  const QColor card_light = ui::card_look().background.color.now();

  d.settings.set_theme("light");
  QApplication::processEvents();
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(changed.count(), 0);

  d.settings.set_theme("dark");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].theme, "dark");
  EXPECT_FALSE(theme::LIGHT);
  EXPECT_EQ(d.settings.theme, "dark");
  EXPECT_NE(ui::card_look().background.color.now(), card_light);
  EXPECT_EQ(qApp->palette().color(QPalette::Window), theme::hex("#17161A"));
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return changed.count() == 1; }, 1000));
}

// The real writer: the start-up load learns where desktop.toml lives (from
// the engine), a change then rewrites the whole file from the controller's
// values, and a key written by hand that the record does not know is gone.
TEST(DesktopPrefsFile, StartupLoadThenChangesRewriteTheWholeFile) {
  quorvex::testing::LookGuard flags;
  quorvex::testing::TempHome home;
  config::testing::forget_path();
  const fs::path file = home.product() / "profiles" / "default" / "desktop.toml";
  quorvex::testing::write_file(file,
                               "lang = \"en\"\nhand_written = 1\n[model_overrides]\nchat = \"lumo-8b\"\n");

  const app::Prefs loaded = app::load_prefs();
  ASSERT_EQ(config::resolved_path(), file);
  EXPECT_EQ(loaded.lang, "en");
  main::apply_prefs_flags(loaded);
  Desktop d(loaded);
  d.settings.set_theme("dark");

  // The write runs on the background pool, never on the UI thread.
  ASSERT_TRUE(quorvex::testing::wait_for(app::prefs_saved, 10000));
  const config::DesktopPrefs stored = config::load_from(file);
  EXPECT_EQ(stored, d.settings.prefs_snapshot());
  EXPECT_EQ(stored.theme, "dark");
  EXPECT_EQ(stored.lang, "en");
  EXPECT_EQ(stored.model_overrides.at("chat"), "lumo-8b");
  EXPECT_EQ(quorvex::testing::read_file(file).find("hand_written"), std::string::npos);
  config::testing::forget_path();
}

// Started with good values and one broken line in the preferences, the
// window keeps the file's bytes beside it before any save, uses the good
// values, and says once what was kept; a change then saves without touching
// the copy. An engine configuration that cannot be read is named with the
// port in use.
TEST(DesktopPrefsFile, AFileThatCannotBeReadWholeIsKeptAndTheWindowSaysSo) {
  quorvex::testing::LookGuard flags;
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();
  config::testing::forget_path();
  const fs::path dir = home.product() / "profiles" / "default";
  const std::string text = "auto_update = false\ntheme = \"dark\"\nlang = \"en\"\nhotwords = \"卡片盒\"\nbroken line\n";
  quorvex::testing::write_file(dir / "desktop.toml", text);
  quorvex::testing::write_file(dir / "config.toml", "serve_port = \"not a number\n");

  const app::Prefs loaded = app::load_prefs();
  EXPECT_FALSE(loaded.auto_update);
  EXPECT_EQ(loaded.hotwords, "卡片盒");
  main::apply_prefs_flags(loaded);
  auto w = main::build_main_window(loaded);
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  Desktop& d = w->desktop();
  ASSERT_TRUE(d.files.prefs && d.files.prefs->copy);
  const fs::path copy = *d.files.prefs->copy;
  EXPECT_EQ(copy.parent_path(), dir);
  EXPECT_EQ(quorvex::testing::read_file(copy), text);

  d.files.check_engine_config();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.files.engine_config.has_value(); }, 10000));
  EXPECT_EQ(d.files.engine_config->file, dir / "config.toml");
  EXPECT_EQ(d.files.engine_config->port, 11520);
  quorvex::testing::flush_layouts();
  const QString said = quorvex::testing::label_in(w->root(), "files-notice");
  EXPECT_TRUE(said.contains(QString::fromStdString(copy.string()))) << said.toStdString();
  EXPECT_TRUE(said.contains("could not be read in full")) << said.toStdString();
  EXPECT_TRUE(said.contains("The engine settings") && said.contains("port 11520")) << said.toStdString();

  d.settings.set_theme("light");
  ASSERT_TRUE(quorvex::testing::wait_for(app::prefs_saved, 10000));
  const config::DesktopPrefs stored = config::load_from(dir / "desktop.toml");
  EXPECT_EQ(stored.theme, "light");
  EXPECT_FALSE(stored.auto_update);
  EXPECT_EQ(stored.hotwords, "卡片盒");
  EXPECT_EQ(quorvex::testing::read_file(copy), text);

  ASSERT_TRUE(quorvex::testing::click_in(w->root(), "files-notice-dismiss"));
  quorvex::testing::flush_layouts();
  EXPECT_FALSE(quorvex::testing::shown_in(w->root(), "files-notice"));
  w.reset();
  config::testing::forget_path();
  tavorin_desktop::serve::testing::reset_engine_port();  // it read the fallback port
}

// Saves handed over in a burst end with the file holding the last one; a
// record still waiting at the application's end is written by the flush.
TEST(DesktopPrefsFile, BackgroundSavesKeepTheLastChangeAndFlushWritesWhatWaits) {
  quorvex::testing::TempHome home;
  config::testing::forget_path();
  const fs::path file = home.product() / "profiles" / "default" / "desktop.toml";
  quorvex::testing::write_file(file, "lang = \"zh\"\n");
  ASSERT_EQ(app::load_prefs().lang, "zh");
  ASSERT_EQ(config::resolved_path(), file);

  app::Prefs p;
  for (const char* theme : {"light", "dark", "light", "dark"}) {
    p.theme = theme;
    app::save_prefs_later(p);
  }
  ASSERT_TRUE(quorvex::testing::wait_for(app::prefs_saved, 10000));
  EXPECT_EQ(config::load_from(file).theme, "dark");

  p.theme = "light";
  p.lang = "en";
  app::save_prefs_later(p);
  app::flush_prefs_saves();
  EXPECT_TRUE(app::prefs_saved());
  EXPECT_EQ(config::load_from(file).theme, "light");
  EXPECT_EQ(config::load_from(file).lang, "en");
  config::testing::forget_path();
}

TEST(DesktopWindow, SizeMinimumAndTitleInBothLanguages) {
  quorvex::testing::LookGuard flags;
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  for (const char* lang : {"en", "zh"}) {
    app::Prefs prefs;
    prefs.lang = lang;
    main::apply_prefs_flags(prefs);
    auto w = main::build_main_window(prefs);
    EXPECT_EQ(w->size(), QSize(1120, 760));
    EXPECT_EQ(w->minimumSize(), QSize(880, 600));
    EXPECT_EQ(w->windowTitle(), std::string(lang) == "en" ? QString("quorvex") : QString::fromUtf8("tavorin模型"));
    EXPECT_TRUE(w->quit_action()->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
    EXPECT_EQ(main::desktop_ref(), &w->desktop());
  }
  EXPECT_EQ(main::desktop_ref(), nullptr);
}

// The window's start-up refreshes wait for its first frame, so the engine
// commands they spawn never compete with it; a window that is never painted
// (hidden at start) refreshes all the same.
TEST(DesktopWindow, StartupRefreshesWaitForTheFirstFrame) {
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();
  // Whether the refreshes were still waiting when the window's first paint came.
  struct FirstPaint : QObject {
    main::MainWindow* w = nullptr;
    std::optional<bool> waiting_then;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (!waiting_then && e->type() == QEvent::Paint && o->isWidgetType() &&
          static_cast<QWidget*>(o)->window() == w)
        waiting_then = w->refreshes_waiting();
      return false;
    }
  };
  for (bool shown : {true, false}) {
    auto w = main::build_main_window(app::Prefs{}, main::Refreshes::AfterFirstFrame);
    EXPECT_TRUE(w->refreshes_waiting()) << shown;
    EXPECT_FALSE(w->desktop().engine.status_polling) << shown;
    FirstPaint paint;
    paint.w = w.get();
    qApp->installEventFilter(&paint);
    if (shown) {
      // Only the first frame may start them here, however long it takes.
      auto* at_latest = w->findChild<QTimer*>("refreshes-at-latest");
      ASSERT_TRUE(at_latest);
      at_latest->stop();
      w->show();
    }
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return !w->refreshes_waiting(); }, 10000)) << shown;
    qApp->removeEventFilter(&paint);
    if (shown) {
      ASSERT_TRUE(paint.waiting_then.has_value());
      EXPECT_TRUE(*paint.waiting_then) << "the refreshes started before the first frame";
    }
    EXPECT_TRUE(w->desktop().engine.status_polling) << shown;
    EXPECT_TRUE(quorvex::testing::settle_background());
  }
}

// Stretches the window's waits far beyond the test. The refreshes' bound was
// started with the window's first time source and is stopped: only the first
// frame starts them (restarting the bound with the stretched time), however
// long a loaded machine takes to paint it.
void stretch_waits(main::MainWindow& w) {
  w.desktop().time = std::make_shared<app::TimeSource>(1000.0);
  if (auto* at_latest = w.findChild<QTimer*>("refreshes-at-latest")) at_latest->stop();
}

// A signed-in start, as every start after the first day: nothing runs before
// the first frame, the pages come once the account's state is read, and no
// engine command runs twice with the same arguments (the settings the
// start-up reads separately share one `config show`).
TEST(DesktopWindow, SignedInStartRunsNoEngineCommandTwice) {
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();
  quorvex::testing::write_file(home.product() / "profiles" / "default" / "standin" / "auth.json",
                               R"({"logged_in": true, "email": "ada@example.com", "available": 100})");
  quorvex::testing::StandinArgLog log;
  struct FirstPaint : QObject {
    const quorvex::testing::StandinArgLog* log = nullptr;
    std::optional<size_t> runs_then;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (!runs_then && e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
        runs_then = log->runs().size();
      return false;
    }
  } paint;
  paint.log = &log;
  auto w = main::build_main_window(app::Prefs{}, main::Refreshes::AfterFirstFrame);
  // Waits stretched far beyond the test: the status poll's next round and the
  // refreshes' time bound never come within it, so every run seen is one of
  // the start's own, started in its own order.
  stretch_waits(*w);
  qApp->installEventFilter(&paint);
  w->show();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !w->refreshes_waiting(); }, 20000));
  qApp->removeEventFilter(&paint);
  EXPECT_TRUE(quorvex::testing::settle_background());
  ASSERT_TRUE(paint.runs_then.has_value());
  EXPECT_EQ(*paint.runs_then, 0u) << "an engine command started before the first frame";
  EXPECT_TRUE(w->root()->body_shown());
  const auto runs = log.runs();
  ASSERT_FALSE(runs.empty());
  std::map<std::vector<std::string>, int> count;
  for (const auto& r : runs) ++count[r];
  for (const auto& [args, n] : count) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(n, 1) << line;
  }
  EXPECT_EQ(log.runs_of({"config", "show"}).size(), 1u);
  w.reset();
  EXPECT_TRUE(quorvex::testing::settle_background());
}

// What the window showed at its first paint: the pages or not, and whether
// the sign-in screen was built.
struct FirstPaintSeen : QObject {
  explicit FirstPaintSeen(main::MainWindow* window) : w(window) { qApp->installEventFilter(this); }
  ~FirstPaintSeen() override { qApp->removeEventFilter(this); }
  main::MainWindow* w;
  std::optional<bool> body_then;
  bool login_then = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!body_then && e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget*>(o)->window() == w) {
      body_then = w->root()->body_shown();
      login_then = w->findChild<QWidget*>("login") != nullptr;
    }
    return false;
  }
};

// The account's state read at start-up, begun before the window: answered
// before the window is shown (before it is built, or while it is), the first
// frame shows what it decides (the pages or the sign-in screen), and a
// signed-in start never builds the sign-in screen; still running, the first
// refresh waits for it. Either way the status is read once and the other
// refreshes run.
TEST(DesktopWindow, TheStartupStatusReadServesTheFirstFrameOrTheFirstRefresh) {
  enum class Answered { BeforeWindow, BeforeShow, Later };
  struct Case {
    bool signed_in;
    Answered answered;
  };
  for (const Case c : {Case{true, Answered::BeforeWindow}, Case{false, Answered::BeforeWindow},
                       Case{true, Answered::BeforeShow}, Case{false, Answered::BeforeShow},
                       Case{true, Answered::Later}}) {
    SCOPED_TRACE(testing::Message() << "signed in " << c.signed_in << ", answered " << int(c.answered));
    quorvex::testing::TempHome home;
    quorvex::testing::use_unused_port();
    if (c.signed_in)
      quorvex::testing::write_file(home.product() / "profiles" / "default" / "standin" / "auth.json",
                                   R"({"logged_in": true, "email": "ada@example.com", "available": 100})");
    quorvex::testing::StandinArgLog log;
    app::begin_startup_status_read();
    if (c.answered == Answered::BeforeWindow) {
      ASSERT_TRUE(quorvex::testing::wait_for([] { return app::startup_status_answered(); }, 20000));
    }
    auto w = main::build_main_window(app::Prefs{}, main::Refreshes::AfterFirstFrame);
    stretch_waits(*w);
    if (c.answered == Answered::BeforeShow) {
      // Only the answer may come in meanwhile, not the refreshes' bound.
      auto* at_latest = w->findChild<QTimer*>("refreshes-at-latest");
      ASSERT_TRUE(at_latest);
      at_latest->stop();
      ASSERT_TRUE(quorvex::testing::wait_for([] { return app::startup_status_answered(); }, 20000));
    }
    FirstPaintSeen paint(w.get());
    w->show();
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return !w->refreshes_waiting(); }, 20000));
    qApp->removeEventFilter(&paint);
    EXPECT_TRUE(quorvex::testing::settle_background());
    EXPECT_EQ(w->root()->body_shown(), c.signed_in);
    if (c.answered != Answered::Later) {
      ASSERT_TRUE(paint.body_then.has_value());
      EXPECT_EQ(*paint.body_then, c.signed_in) << "the first frame did not show the answer";
      EXPECT_EQ(w->findChild<QWidget*>("login") != nullptr, !c.signed_in) << "the sign-in screen";
    }
    EXPECT_EQ(log.runs_of({"auth", "status"}).size(), 1u);
    EXPECT_TRUE(w->desktop().engine.status_polling) << "the other refreshes did not run";
    EXPECT_FALSE(app::startup_status_answered());
    w.reset();
    EXPECT_TRUE(quorvex::testing::settle_background());
  }
}

// A profile signed in at its last answer: while the account's state read is
// held, the first frame shows the window without the sign-in screen (never
// built for a signed-in answer); the answer brings the pages or the sign-in
// screen, and so does the hold's bound, the read still running. A profile
// with no such answer shows the sign-in screen at once, as a first launch.
// What each answer said is kept for the next start.
TEST(DesktopWindow, ASignedInProfileHoldsTheSignInScreenForTheAnswer) {
  enum class Ends { Answer, Bound };
  struct Case {
    bool hinted;
    bool signed_in;
    Ends ends;
  };
  for (const Case c : {Case{true, true, Ends::Answer}, Case{true, false, Ends::Answer}, Case{true, true, Ends::Bound},
                       Case{false, true, Ends::Answer}}) {
    SCOPED_TRACE(testing::Message() << "hinted " << c.hinted << ", signed in " << c.signed_in << ", ends "
                                    << int(c.ends));
    quorvex::testing::TempHome home;
    quorvex::testing::use_unused_port();
    const fs::path profile = home.product() / "profiles" / "default";
    if (c.hinted) quorvex::testing::write_file(profile / "desktop-signed-in", "");
    if (c.signed_in)
      quorvex::testing::write_file(profile / "standin" / "auth.json",
                                   R"({"logged_in": true, "email": "ada@example.com", "available": 100})");
    quorvex::testing::set_scenarios(home, "auth.status.hold\n");
    app::begin_startup_status_read();
    auto w = main::build_main_window(app::Prefs{}, main::Refreshes::AfterFirstFrame);
    stretch_waits(*w);
    FirstPaintSeen paint(w.get());
    w->show();
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return paint.body_then.has_value(); }, 20000));
    qApp->removeEventFilter(&paint);
    EXPECT_FALSE(*paint.body_then);
    EXPECT_EQ(paint.login_then, !c.hinted) << "the sign-in screen in the first frame";
    EXPECT_EQ(w->sign_in_held(), c.hinted);
    if (c.ends == Ends::Bound) {
      auto* bound = w->findChild<QTimer*>("sign-in-held-at-most");
      ASSERT_TRUE(bound);
      bound->start(0);
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return w->findChild<QWidget*>("login") != nullptr; }, 20000));
      EXPECT_FALSE(w->sign_in_held());
      EXPECT_FALSE(w->root()->body_shown());
    }
    quorvex::testing::set_scenarios(home, "");
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return !w->refreshes_waiting(); }, 20000));
    EXPECT_TRUE(quorvex::testing::settle_background());
    EXPECT_FALSE(w->sign_in_held());
    EXPECT_EQ(w->root()->body_shown(), c.signed_in);
    if (c.hinted && c.ends == Ends::Answer) {
      EXPECT_EQ(w->findChild<QWidget*>("login") != nullptr, !c.signed_in) << "the sign-in screen";
    }
    EXPECT_EQ(fs::exists(profile / "desktop-signed-in"), c.signed_in) << "kept for the next start";
    w.reset();
    EXPECT_TRUE(quorvex::testing::settle_background());
  }
}

// Ctrl+Q pressed in the shown window quits: one shortcut per distinct key
// (the platform's Quit is Ctrl+Q here too, and the same key twice on one
// action is ambiguous and fires nothing).
TEST(DesktopWindow, CtrlQPressedInTheWindowQuits) {
  quorvex::testing::TempHome home;
  auto w = main::build_main_window(app::Prefs{});
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  EXPECT_EQ(w->quit_action()->shortcuts(), main::quit_shortcuts(QKeySequence::keyBindings(QKeySequence::Quit)));
  QSignalSpy quit(w->quit_action(), &QAction::triggered);
  QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quit.count(), 1);
}

// The platform's Quit keys join Ctrl+Q only where they differ from it (the
// offscreen platform has none, a Linux desktop has Ctrl+Q itself).
TEST(DesktopWindow, QuitKeysAreEachBoundOnce) {
  const QKeySequence ctrl_q(Qt::CTRL | Qt::Key_Q);
  const QKeySequence cmd_q(Qt::META | Qt::Key_Q);
  struct Case {
    QList<QKeySequence> platform, keys;
  };
  const Case cases[] = {
      {{}, {ctrl_q}},
      {{ctrl_q}, {ctrl_q}},
      {{ctrl_q, ctrl_q}, {ctrl_q}},
      {{cmd_q}, {ctrl_q, cmd_q}},
      {{QKeySequence(), cmd_q, ctrl_q}, {ctrl_q, cmd_q}},
  };
  for (const Case& c : cases) EXPECT_EQ(main::quit_shortcuts(c.platform), c.keys) << c.platform.size();
}

TEST(DesktopWindow, ClosingHidesOnlyWhenATrayCanBringItBack) {
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  auto w = main::build_main_window(app::Prefs{});
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  QCloseEvent with_tray;
  w->set_tray_available(true);
  QApplication::sendEvent(w.get(), &with_tray);
  EXPECT_FALSE(with_tray.isAccepted());
  EXPECT_TRUE(w->isHidden());
  QCloseEvent without_tray;
  w->set_tray_available(false);
  QApplication::sendEvent(w.get(), &without_tray);
  EXPECT_TRUE(without_tray.isAccepted());
}

TEST(RootView, GateTitleBarPillsAndDismissLayers) {
  quorvex::testing::LookGuard flags;
  i18n::set_english(true);
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  auto w = main::build_main_window(app::Prefs{});
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  app::RootView* root = w->root();
  Desktop& d = w->desktop();
  auto settle = [] {
    QApplication::processEvents();
    QApplication::processEvents();
  };
  settle();
  // Signed out: a bare title bar and the sign-in area, no sidebar.
  EXPECT_FALSE(root->body_shown());
  EXPECT_TRUE(root->title_bar()->brand()->isHidden());
  EXPECT_TRUE(root->sidebar() == nullptr || !root->sidebar()->isVisible());

  // The start-up status read answers "not signed in": the test signs in after
  // it has landed, or the answer would sign it out again midway.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.account.auth_reads == 0; }, 10000));
  ASSERT_TRUE(quorvex::testing::settle_background());
  d.account.signed_in = true;
  // As an engine start would: the start-up probe still in flight is stale.
  ++d.engine.engine_gen;
  d.engine.engine_status.running = true;
  d.engine.engine_status.port = 11520;
  d.nav.page = Page::capability(Domain::Asr);
  d.notify();
  settle();
  EXPECT_TRUE(root->body_shown());
  EXPECT_EQ(root->title_bar()->engine_label()->text(), "Running · 11520");
  EXPECT_TRUE(root->title_bar()->update_pill()->isHidden());
  EXPECT_TRUE(root->sidebar()->entry("nav.capabilities")->active());
  EXPECT_FALSE(root->sidebar()->entry("nav.engine")->active());
  // A page is built on its first show, which may take more than the two
  // rounds of events above on a slow machine: wait for it.
  auto page_shown = [&](const QString& id) {
    return quorvex::testing::wait_for([&] { return root->current_page() && root->current_page()->objectName() == id; }, 10000);
  };
  EXPECT_TRUE(page_shown("page-capability-asr"));

  d.engine.engine_status.running = false;
  d.update.update_installed = "0.5.0";
  d.update.update_installer = "/tmp/x.dmg";
  d.models.model_menu_open = "m";
  d.models.model_remove_confirm = "m";
  d.convo.convo_history_open = true;
  d.translate.lang_picker_open = true;
  d.notify();
  settle();
  EXPECT_EQ(root->title_bar()->engine_label()->text(), "Engine off");
  EXPECT_FALSE(root->title_bar()->update_pill()->isHidden());
  EXPECT_TRUE(root->models_dismiss()->isVisible());
  EXPECT_TRUE(root->cap_dismiss()->isVisible());

  // Clicks outside the popups close them; the pill's ✕ hides the pill.
  QTest::mouseClick(root->models_dismiss(), Qt::LeftButton, {}, QPoint(300, 300));
  QTest::mouseClick(root->cap_dismiss(), Qt::LeftButton, {}, QPoint(300, 300));
  QTest::mouseClick(root->title_bar()->findChild<ui::Box*>("update-restart-dismiss"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(d.models.model_menu_open);
  EXPECT_FALSE(d.models.model_remove_confirm);
  EXPECT_FALSE(d.convo.convo_history_open);
  EXPECT_FALSE(d.translate.lang_picker_open);
  EXPECT_FALSE(d.update.update_installed);
  EXPECT_TRUE(d.update.update_installer);  // a manual download stays offered
  EXPECT_FALSE(root->models_dismiss()->isVisible());
  EXPECT_TRUE(root->title_bar()->update_pill()->isHidden());

  // The sidebar navigates; signing out brings the gate back.
  QTest::mouseClick(root->sidebar()->entry("nav.settings"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(page_shown("page-settings"));
  EXPECT_EQ(d.nav.page, Page(Page::Settings));
  d.account.signed_in = false;
  d.notify();
  settle();
  EXPECT_FALSE(root->body_shown());
}

TEST(Pickers, AnswersComeFromTheDialogsAndNamesFallBack) {
  quorvex::testing::LookGuard flags;
  i18n::set_english(true);
  auto scripted = std::make_shared<platform::ScriptedDialogs>();
  scripted->answers = {QString("/data/talk.m4a"), std::nullopt, QString("/data/folder"),
                       QString::fromUtf8("/data/bad\xEF\xBF\xBDname.wav")};
  platform::set_dialogs(scripted);
  auto d = std::make_unique<Desktop>(app::Prefs{});
  std::vector<std::optional<app::PickedFile>> files;
  std::optional<QString> dir;
  auto run = [](QPointer<Desktop> d, std::vector<std::optional<app::PickedFile>>& files,
                std::optional<QString>& dir) -> QCoro::Task<> {
    files.push_back(co_await app::pick_one_file(d));
    files.push_back(co_await app::pick_one_file(d));
    dir = co_await app::pick_one_dir(d);
    files.push_back(co_await app::pick_one_file(d));
  };
  app::detach(run(d.get(), files, dir));
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return files.size() == 3; }, 2000));
  ASSERT_TRUE(files[0]);
  EXPECT_EQ(files[0]->name, "talk.m4a");
  EXPECT_EQ(files[0]->path, "/data/talk.m4a");
  EXPECT_FALSE(files[1]);  // cancelled
  EXPECT_EQ(dir, QString("/data/folder"));
  ASSERT_TRUE(files[2]);
  EXPECT_EQ(files[2]->name, "file");  // a name that was not UTF-8
  ASSERT_EQ(scripted->asked.size(), 4u);
  EXPECT_EQ(scripted->asked[2].kind, platform::DialogRequest::Kind::OpenDir);
  EXPECT_EQ(scripted->asked[0].kind, platform::DialogRequest::Kind::OpenFile);

  // The controller gone: no dialog at all.
  std::optional<QString> none = QString("x");
  auto gone = [](QPointer<Desktop> d, std::optional<QString>& out) -> QCoro::Task<> {
    out = co_await app::pick_one_dir(d);
  };
  d.reset();
  app::detach(gone(nullptr, none));
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return !none.has_value(); }, 1000));
  EXPECT_EQ(scripted->asked.size(), 4u);
  platform::set_dialogs(nullptr);
}

// Root views over one controller, shown offscreen at a size: the tests of
// the window's painted background.
class RootViewBackground : public ::testing::Test {
 protected:
  RootViewBackground() {
    ui::init_assets();
    app::install_views();
    d_ = std::make_unique<Desktop>(app::Prefs{});
  }
  std::unique_ptr<app::RootView> shown(QSize size) {
    auto r = std::make_unique<app::RootView>(*d_);
    r->setAttribute(Qt::WA_DontShowOnScreen);
    r->resize(size);
    r->show();
    QApplication::processEvents();
    return r;
  }

  quorvex::testing::LookGuard flags_;
  quorvex::testing::TempHome home_;
  std::unique_ptr<Desktop> d_;
};

TEST_F(RootViewBackground, ADrawnAheadOneServesOnlyTheWindowItWasDrawnForAndLooksAsOneDrawnThere) {
  auto painted = [this](bool light, QSize size) {
    theme::LIGHT = light;
    theme::inject();
    return shown(size)->grab().toImage();
  };
  struct Case {
    bool ahead_light;
    QSize ahead_size;
    bool light;
    QSize size;
  };
  // Sizes above the signed-out window's least.
  const Case cases[] = {{true, {1120, 760}, true, {1120, 760}},
                        {false, {1120, 760}, false, {1120, 760}},
                        {true, {1120, 760}, false, {1120, 760}},  // the theme changed before the first frame
                        {true, {1120, 760}, true, {1000, 800}}};  // so did the size
  for (const Case& c : cases) {
    theme::LIGHT = c.ahead_light;
    app::prepare_background(c.ahead_size, 1.0);
    ASSERT_TRUE(quorvex::testing::settle_background());  // drawn ahead before the first frame
    const QImage with = painted(c.light, c.size);
    const QImage drawn_there = painted(c.light, c.size);  // nothing drawn ahead any more
    EXPECT_TRUE(with == drawn_there) << c.ahead_light << " " << c.light << " " << c.size.width();
  }
}

// On a busy machine the background drawn ahead may not be ready for the first
// frame: that frame does not wait for it (here every pool thread is held, so
// a wait would never end), and the window repaints itself with it once drawn,
// looking as one drawn there.
TEST_F(RootViewBackground, TheFirstFrameDoesNotWaitForTheBackgroundDrawnAhead) {
  const QSize size(800, 600);
  // A shown window's picture and an unshown one's differ in format only.
  auto picture = [](QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const QImage drawn_there = picture(*shown(size));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The pool is let go however the test ends.
  struct LetGo {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~LetGo() { now(); }
  } let_go{release};
  std::atomic<int> holding{0};
  for (int i = 0; i < app::kBackgroundThreads; ++i)
    app::background_pool().start([released, &holding] {
      ++holding;
      released.wait();
    });
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return holding.load() == app::kBackgroundThreads; }, 10000));
  app::prepare_background(size, 1.0);
  auto r = std::make_unique<app::RootView>(*d_);
  r->resize(size);
  struct Paints : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++n;
      return false;
    }
  } paints;
  r->installEventFilter(&paints);
  r->show();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return paints.n > 0; }, 10000));
  EXPECT_FALSE(picture(*r) == drawn_there) << "the glows were there without being drawn";
  let_go.now();
  ASSERT_TRUE(app::background_pool().waitForDone(10000));  // drawn; the window has not heard yet
  const int before = paints.n;
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return paints.n > before; }, 10000)) << "no repaint once drawn";
  EXPECT_TRUE(picture(*r) == drawn_there);
  EXPECT_TRUE(quorvex::testing::settle_background());
}

TEST_F(RootViewBackground, AKeptOnePaintsAsAFreshWindowAfterAThemeSwitchAResizeAndARest) {
  // The window keeps its painted background; each step changes what it
  // must show, and the kept window must look as one built for the new state.
  struct Step {
    bool light;
    QSize size;
    bool rest_first;  // the window comes to rest (and lets its glows go) before the change
  };
  const Step steps[] = {{true, {640, 480}, false},
                        {false, {640, 480}, false},
                        {false, {900, 620}, true},
                        {true, {700, 500}, false},
                        {false, {700, 500}, true},
                        {true, {640, 480}, true}};
  // What each state looked like when first painted: the glows drawn again
  // after a rest must look as the first ones did.
  std::map<std::pair<bool, int>, QImage> first;
  theme::LIGHT = true;
  theme::inject();
  auto kept = shown({640, 480});
  kept->grab();
  for (const Step& s : steps) {
    if (s.rest_first) emit d_->rested();
    theme::LIGHT = s.light;
    theme::inject();
    kept->resize(s.size);
    kept->update();
    QApplication::processEvents();
    const QImage was = kept->grab().toImage();
    const QImage fresh = shown(s.size)->grab().toImage();
    ASSERT_EQ(was.size(), fresh.size());
    EXPECT_TRUE(was == fresh) << s.light << " " << s.size.width() << "x" << s.size.height();
    const auto [at, is_new] = first.try_emplace({s.light, s.size.width() * 10000 + s.size.height()}, was);
    if (!is_new) {
      EXPECT_TRUE(was == at->second) << "again " << s.light << " " << s.size.width();
    }
  }
}

}  // namespace app_shell_test
