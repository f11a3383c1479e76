// The models the capabilities use, through the controller: which model a
// capability takes and whether it is ready, the catalog and its Discover
// query, removals, the tuned and imported lists and the capability switch,
// against the stand-in engine.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

#include "desktop/src/app/app.h"
#include "desktop/src/system/prefs_file.h"
#include "desktop/src/system/process.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace models_store_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace serve = tavorin_desktop::serve;
namespace config = tavorin_desktop::config;
using data::Domain;
using quorvex::testing::catalog_model;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using Map = std::map<std::string, std::string>;

bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }

// The stand-in's state folder of the default profile under `home`.
fs::path standin_state(const TempHome& home) { return home.product() / "profiles" / "default" / "standin"; }

// Marks catalog models as installed in the stand-in, as a finished download would.
void install(const TempHome& home, std::initializer_list<const char*> ids) {
  std::string text = "{";
  for (const char* id : ids) text += std::string(text.size() > 1 ? "," : "") + "\"" + id + "\": {\"installed\": true, \"path\": \"\", \"installedAt\": 1}";
  write_file(standin_state(home) / "models.json", text + "}");
}

std::vector<std::string> categories(const std::vector<data::CatalogModel>& rows) {
  std::vector<std::string> out;
  for (const auto& m : rows) out.push_back(m.category);
  return out;
}

bool all_of_category(const std::vector<data::CatalogModel>& rows, const std::string& c) {
  if (rows.empty()) return false;
  for (const auto& m : rows)
    if (m.category != c) return false;
  return true;
}

// ---- which model, and whether it is ready -------------------------------------------

TEST(ModelChoice, OverridesEngineDefaultsAndUserListsDecideModelAndReadiness) {
  app::Desktop d(app::Prefs{});
  data::CatalogModel align = catalog_model("asr-align", Domain::Asr);
  align.companion = true;
  data::CatalogModel q8 = catalog_model("chat-q8", Domain::Chat);
  q8.derived = true;
  d.models.catalog = {catalog_model("mt-a", Domain::Translate), catalog_model("mt-b", Domain::Translate),
                      align, catalog_model("asr-a", Domain::Asr), catalog_model("asr-b", Domain::Asr),
                      q8, catalog_model("chat-a", Domain::Chat), catalog_model("chat-b", Domain::Chat),
                      catalog_model("code-a", Domain::CodeAgent), catalog_model("code-b", Domain::CodeAgent),
                      catalog_model("emb-a", Domain::Embed)};
  d.models.ft_models = {data::FtModel{"ft1", "Tuned", "", "chat", true, "/ft/chat.gguf", 0},
                        data::FtModel{"ft2", "Gone", "", "chat", false, "/ft/off.gguf", 0}};
  d.models.imported_models = {data::ImportedModel{"imp", "Imp", "", "", true, "/imp/a.gguf", 0},
                              data::ImportedModel{"imp-asr", "ImpAsr", "", "asr", true, "/imp/asr.gguf", 0}};
  struct Case {
    const char* name;
    Map overrides, engine;
    data::InstalledSet installed;
    Domain domain;
    std::string model;
    bool ready;
  };
  const Case cases[] = {
      {"nothing chosen: the first entry", {}, {}, {}, Domain::Translate, "mt-a", false},
      {"a companion is never the default", {}, {}, {"asr-a"}, Domain::Asr, "asr-a", true},
      {"a derived entry is never the default", {}, {}, {"chat-q8"}, Domain::Chat, "chat-a", false},
      {"no entry for the capability", {}, {}, {}, Domain::Ocr, "", false},
      {"an override in other letter case", {{"translate", "MT-B"}}, {}, {"mt-b"}, Domain::Translate, "mt-b", true},
      {"an override not installed falls back", {{"translate", "mt-b"}}, {}, {"mt-a"}, Domain::Translate, "mt-a", true},
      {"... to a default not installed either", {{"translate", "mt-b"}}, {}, {}, Domain::Translate, "mt-a", false},
      {"an override may name a derived entry", {{"chat", "chat-q8"}}, {}, {"chat-q8"}, Domain::Chat, "chat-q8", true},
      {"the engine's chat default serves code", {}, {{"chat", "code-b"}}, {"code-b"}, Domain::CodeAgent, "code-b", true},
      {"... and not chat", {}, {{"chat", "chat-b"}}, {"chat-b"}, Domain::Chat, "chat-a", false},
      {"the engine's asr default beats the map", {{"asr", "asr-a"}}, {{"asr", "asr-b"}}, {"asr-a", "asr-b"},
       Domain::Asr, "asr-b", true},
      {"the search key serves embed", {{"search", "emb-a"}}, {}, {"emb-a"}, Domain::Embed, "emb-a", true},
      {"an installed tuned model", {{"chat", "/ft/chat.gguf"}}, {}, {}, Domain::Chat, "/ft/chat.gguf", true},
      {"a tuned model not installed", {{"chat", "/ft/off.gguf"}}, {}, {}, Domain::Chat, "chat-a", false},
      {"a tuned model of another category", {{"translate", "/ft/chat.gguf"}}, {}, {}, Domain::Translate, "mt-a", false},
      {"an imported model without category serves chat", {{"chat", "/imp/a.gguf"}}, {}, {}, Domain::Chat,
       "/imp/a.gguf", true},
      {"... not translate", {{"translate", "/imp/a.gguf"}}, {}, {}, Domain::Translate, "mt-a", false},
      {"an imported model through the engine default", {}, {{"asr", "/imp/asr.gguf"}}, {}, Domain::Asr,
       "/imp/asr.gguf", true},
  };
  for (const Case& c : cases) {
    d.settings.model_overrides = c.overrides;
    d.models.engine_defaults = c.engine;
    d.models.installed_ids = c.installed;
    EXPECT_EQ(d.models.model_for(c.domain), c.model) << c.name;
    EXPECT_EQ(d.models.capability_ready(c.domain), c.ready) << c.name;
  }

  // The engine's four defaults replace the map's keys; its other keys are unused.
  d.settings.model_overrides = {{"translate", "u"}, {"asr", "old"}};
  d.models.engine_defaults = {{"asr", "x"}, {"ocr", "w"}, {"embed", "y"}, {"chat", "z"}, {"translate", "t"}};
  EXPECT_EQ(d.models.effective_overrides(),
            (Map{{"translate", "u"}, {"asr", "x"}, {"ocr", "w"}, {"search", "y"}, {"code", "z"}}));

  d.settings.model_overrides = {{"chat", "/ft/chat.gguf"}};
  d.models.engine_defaults.clear();
  d.models.installed_ids = {"asr-a", "emb-a"};
  d.models.recount_ready();
  EXPECT_EQ(d.models.ready_count, 3u);
  EXPECT_EQ(d.engine.engine_status.abilities_ready, 3u);
}

// ---- against the stand-in without a server -------------------------------------------

class ModelsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    quorvex::testing::use_unused_port();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->settings.prefs_writer = [this](const app::Prefs& p) { saved_.push_back(p); };
  }
  app::ModelsState& m() { return d_->models; }
  // Reads the catalog and, through the engine refresh it starts, the installed set.
  void load_catalog(size_t installed) {
    m().refresh_catalog();
    ASSERT_TRUE(wait([&] { return !m().catalog.empty() && m().installed_ids.size() == installed; }))
        << m().installed_ids.size();
  }

  TempHome home_;
  std::vector<app::Prefs> saved_;
  std::unique_ptr<app::Desktop> d_;
};

// The installed set comes from the catalog reply itself: the engine refresh
// that follows a catalog refresh lists nothing again.
TEST_F(ModelsStore, ACatalogRefreshListsTheCatalogOnce) {
  quorvex::testing::StandinArgLog args;
  load_catalog(3);
  ASSERT_TRUE(quorvex::testing::settle_background());
  EXPECT_EQ(args.runs_of({"list"}).size(), 1u);
  EXPECT_EQ(m().ready_count, 3u);
}

TEST_F(ModelsStore, AFailedCatalogListingKeepsTheCatalogAndTellsWhy) {
  load_catalog(3);
  const data::Catalog before = m().catalog;
  const auto refreshed_at = m().catalog_refreshed_at;
  ASSERT_TRUE(refreshed_at);
  EXPECT_EQ(m().ready_count, 3u);  // asr, chat and embed have their defaults installed

  for (const char* scenario : {"list.fail=catalog service down", "list.invalid-json"}) {
    set_scenarios(home_, scenario);
    m().catalog_error.reset();
    m().refresh_catalog();
    ASSERT_TRUE(wait([&] { return m().catalog_error.has_value(); })) << scenario;
    EXPECT_EQ(m().catalog, before) << scenario;
    EXPECT_TRUE(m().capability_ready(Domain::Asr)) << scenario;
  }
  EXPECT_EQ(m().catalog_error->render(), "Unexpected response from the engine");
  EXPECT_EQ(m().catalog_refreshed_at, refreshed_at) << "only the first listing of the minute refreshes";

  // A good answer clears the error; once Discover has answered, a catalog
  // listing asks it again.
  set_scenarios(home_, "");
  m().set_models_view(true);
  ASSERT_TRUE(wait([&] { return m().discover_loaded; }));
  const uint64_t gen = m().discover_generation;
  m().refresh_catalog();
  ASSERT_TRUE(wait([&] { return !m().catalog_error && m().discover_generation == gen + 1; }));
}

TEST_F(ModelsStore, DiscoverFacetsQueryOnlyOnChangeAndKeepRowsOnFailure) {
  m().set_models_view(true);
  EXPECT_EQ(m().models_view, app::ModelsState::ModelsView::Discover);
  ASSERT_TRUE(wait([&] { return m().discover_loaded; }));
  ASSERT_GT(m().discover_rows.size(), 10u);
  m().set_models_view(true);  // the same view: nothing
  EXPECT_EQ(m().discover_generation, 1u);

  m().discover_page = 2;
  m().copied_model_ref = "x";
  m().set_discover_task("asr");
  EXPECT_EQ(m().discover_page, 0u);
  EXPECT_FALSE(m().copied_model_ref);
  ASSERT_TRUE(wait([&] { return all_of_category(m().discover_rows, "asr"); })) << categories(m().discover_rows).size();
  m().set_discover_task("asr");  // already selected: no query
  m().set_discover_installed(std::nullopt);
  EXPECT_EQ(m().discover_generation, 2u);

  // The current sort key flips the direction without a query; another key
  // queries and shows the engine's order again.
  m().discover_page = 1;
  m().choose_discover_sort("size");
  EXPECT_TRUE(m().discover_reversed);
  EXPECT_EQ(m().discover_page, 0u);
  EXPECT_EQ(m().discover_generation, 2u);
  m().choose_discover_sort("fit");
  EXPECT_FALSE(m().discover_reversed);
  EXPECT_EQ(m().discover_query.sort, "fit");
  EXPECT_EQ(m().discover_generation, 3u);
  ASSERT_TRUE(wait([&] { return all_of_category(m().discover_rows, "asr") && !m().discover_error; }));

  // A failed query keeps the rows and shows the engine's text; the next
  // answer clears it.
  const auto rows = m().discover_rows;
  set_scenarios(home_, "list.fail=catalog offline");
  m().set_discover_maturity("stable");
  ASSERT_TRUE(wait([&] { return m().discover_error.has_value(); }));
  EXPECT_EQ(m().discover_error->render(), "catalog offline");
  EXPECT_EQ(m().discover_rows, rows);
  set_scenarios(home_, "");
  m().toggle_discover_runnable();
  EXPECT_TRUE(m().discover_query.runnable);
  ASSERT_TRUE(wait([&] { return !m().discover_error; }));
  m().clear_discover_task();
  EXPECT_FALSE(m().discover_query.task);
}

TEST_F(ModelsStore, OnlyTheLatestDiscoverQueryIsApplied) {
  // Directly: an answer carrying an older generation changes nothing.
  m().refresh_discover();
  const uint64_t old = m().discover_generation;
  m().set_discover_task("ocr");
  m().refresh_discover_apply(old, std::vector<data::CatalogModel>{catalog_model("stale", Domain::Chat)});
  m().refresh_discover_apply(old, quorvex::Error("stale failure"));
  EXPECT_TRUE(m().discover_rows.empty());
  EXPECT_FALSE(m().discover_error);

  // Through the engine: two slow queries in a row, whichever lands first,
  // never show the first one's rows.
  ASSERT_TRUE(wait([&] { return all_of_category(m().discover_rows, "ocr"); }));
  set_scenarios(home_, "list.slow=400");
  bool showed_asr = false;
  QObject watcher;
  QObject::connect(d_.get(), &app::Desktop::changed, &watcher, [&] { showed_asr |= all_of_category(m().discover_rows, "asr"); });
  m().set_discover_task("asr");
  m().set_discover_task("embed");
  ASSERT_TRUE(wait([&] { return all_of_category(m().discover_rows, "embed"); }));
  ASSERT_TRUE(app::background_pool().waitForDone(15000));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(all_of_category(m().discover_rows, "embed"));
  EXPECT_FALSE(showed_asr);
}

TEST_F(ModelsStore, RemovalRemovesRecountsAndRunsOneAtATime) {
  load_catalog(3);
  set_scenarios(home_, "rm.hold");  // the removal runs until the gate opens
  m().model_remove_confirm = "lumo-1.5b";
  m().model_menu_open = "more-mine-chat-lumo-1.5b";
  m().confirm_remove_model("lumo-1.5b");
  EXPECT_EQ(m().removing_model_id, "lumo-1.5b");
  EXPECT_FALSE(m().model_menu_open);
  EXPECT_FALSE(m().model_remove_confirm);
  // Refused while that one runs: a second confirmation leaves its menu and
  // confirmation open, and a bare call does nothing either.
  m().model_menu_open = "more-mine-asr-echo-asr-small";
  m().model_remove_confirm = "echo-asr-small";
  m().confirm_remove_model("echo-asr-small");
  EXPECT_EQ(m().model_menu_open, "more-mine-asr-echo-asr-small");
  EXPECT_EQ(m().model_remove_confirm, "echo-asr-small");
  m().remove_model("echo-asr-small");
  EXPECT_EQ(m().removing_model_id, "lumo-1.5b");
  m().model_menu_open.reset();
  m().model_remove_confirm.reset();
  set_scenarios(home_, "");
  ASSERT_TRUE(wait([&] { return !m().removing_model_id; }));
  EXPECT_FALSE(m().remove_error);
  EXPECT_EQ(m().installed_ids, (data::InstalledSet{"echo-asr-small", "vecta-embed-0.6b"}));
  EXPECT_EQ(m().ready_count, 2u);
  EXPECT_FALSE(m().capability_ready(Domain::Chat));
  EXPECT_EQ(m().installed_epoch, 1u);
  EXPECT_EQ(serve::installed_models(), (std::vector<std::string>{"echo-asr-small", "vecta-embed-0.6b"}));

  struct Failure {
    std::string id;
    std::string contains;
  };
  for (const Failure& f : {Failure{"lumo-1.5b", "lumo-1.5b"}, Failure{"-rf", "Invalid model name"}}) {
    m().remove_model(f.id);
    ASSERT_TRUE(wait([&] { return !m().removing_model_id; })) << f.id;
    ASSERT_TRUE(m().remove_error) << f.id;
    EXPECT_NE(m().remove_error->render().find(f.contains), std::string::npos) << m().remove_error->render();
    EXPECT_EQ(m().installed_ids.size(), 2u) << f.id;
    EXPECT_EQ(m().installed_epoch, 1u) << f.id;
  }
  m().dismiss_remove_error();
  EXPECT_FALSE(m().remove_error);
}

TEST_F(ModelsStore, AnInstalledListAskedForBeforeALocalChangeIsDropped) {
  load_catalog(3);
  const uint64_t epoch = m().installed_epoch;
  const uint64_t seq = ++m().installed_request_seq;
  EXPECT_TRUE(m().installed_ticket_current(epoch, seq));
  ++m().installed_epoch;  // a removal or a switch ended meanwhile
  EXPECT_FALSE(m().installed_ticket_current(epoch, seq));
  EXPECT_FALSE(m().installed_ticket_current(m().installed_epoch, seq - 1));

  // Through the engine: the list asked for before the removal's end would
  // bring the removed model back (its answer cannot land before the event
  // loop runs again).
  d_->engine.refresh_installed();
  m().installed_ids.erase("lumo-1.5b");
  ++m().installed_epoch;
  ASSERT_TRUE(app::background_pool().waitForDone(15000));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(m().installed_ids.count("lumo-1.5b"), 0u);
}

TEST_F(ModelsStore, TunedAndImportedListsKeepTheirLastAnswerWhenTheEngineFails) {
  write_file(standin_state(home_) / "imports.json",
             R"({"models": [{"id": "imp-1", "name": "Mine", "ggufPath": "/m/mine.gguf", "installed": true}]})");
  write_file(standin_state(home_) / "finetune.json",
             R"({"models": [{"id": "ft-1", "name": "Tuned", "category": "translate", "installed": true,
                             "path": "/m/tuned"}]})");
  d_->settings.model_overrides = {{"chat", "/m/mine.gguf"}, {"translate", "/m/tuned"}};
  m().ft_refresh_models();
  m().imported_refresh_models();
  ASSERT_TRUE(wait([&] { return m().ft_models.size() == 1 && m().imported_models.size() == 1; }));
  EXPECT_TRUE(m().capability_ready(Domain::Chat));  // no category serves chat
  EXPECT_TRUE(m().capability_ready(Domain::Translate));
  EXPECT_EQ(m().ready_count, 2u);

  set_scenarios(home_, "import.list.fail=store locked\nfinetune.models.fail=store locked");
  m().ft_refresh_models();
  m().imported_refresh_models();
  ASSERT_TRUE(wait([&] { return m().ft_models_error && m().imported_models_error; }));
  EXPECT_EQ(m().imported_models_error->render(), "store locked");
  EXPECT_EQ(m().imported_models.size(), 1u);
  EXPECT_EQ(m().ft_models.size(), 1u);
  EXPECT_EQ(m().ready_count, 2u);

  // The imported model's capability: the picker and menu close, the list
  // comes back with the new category.
  set_scenarios(home_, "");
  m().toggle_imported_cap_picker("/m/mine.gguf");
  EXPECT_EQ(m().cap_picker_open, "/m/mine.gguf");
  m().toggle_imported_cap_picker("/m/other.gguf");
  EXPECT_EQ(m().cap_picker_open, "/m/other.gguf");
  m().toggle_imported_cap_picker("/m/other.gguf");
  EXPECT_FALSE(m().cap_picker_open);
  m().cap_picker_open = "/m/mine.gguf";
  m().set_imported_capability(Domain::Asr, "/m/mine.gguf", "asr");
  EXPECT_FALSE(m().cap_picker_open);
  ASSERT_TRUE(wait([&] { return !m().imported_models.empty() && m().imported_models[0].category == "asr"; }));
  EXPECT_FALSE(m().imported_models_error);
  EXPECT_FALSE(m().capability_ready(Domain::Chat));

  set_scenarios(home_, "import.set-capability.fail=read-only store");
  m().set_imported_capability(Domain::Ocr, "/m/mine.gguf", "ocr");
  ASSERT_TRUE(wait([&] { return m().switch_error.has_value(); }));
  EXPECT_EQ(m().switch_error->render(), "read-only store");
  EXPECT_EQ(m().switch_error_domain, Domain::Ocr);
}

// The wait for the engine before a load: each probe is its own short pool
// task and the pauses are timers, so even a one-thread pool keeps serving.
TEST_F(ModelsStore, TheSwitchWaitsForTheEngineWithoutHoldingAPoolThread) {
  // Each part counts in its own pair: the first part's task may still be
  // finishing its last probe when the second starts.
  struct Counts {
    std::atomic<int> probes{0}, starts{0};
  };
  Counts first, second;
  auto fake = [](std::shared_ptr<const app::TimeSource> time, Counts& c) {
    auto ops = std::make_shared<app::EngineOps>(*app::EngineOps::real(std::move(time)));
    ops->health = [&c] {
      ++c.probes;
      return false;
    };
    ops->try_start_serve = [&c] { ++c.starts; return std::optional<std::string>{}; };
    return ops;
  };
  QThreadPool& pool = app::background_pool();
  const int threads = pool.maxThreadCount();
  pool.setMaxThreadCount(1);
  d_->engine.engine_ops = fake(d_->time, first);
  m().set_capability_model(Domain::Chat, "lumo-8b");
  ASSERT_TRUE(wait([&] { return first.probes >= 2; }));
  QFuture<int> other = QtConcurrent::run(&pool, [] { return 7; });
  EXPECT_TRUE(wait([&] { return other.isFinished(); }, 3000));
  EXPECT_TRUE(m().switching_model) << "the wait is still on";
  pool.setMaxThreadCount(threads);
  d_.reset();  // the wait ends at its next pause

  // When the engine never comes up, the load is tried anyway and says why.
  d_ = std::make_unique<app::Desktop>(app::Prefs{});
  d_->time = std::make_shared<app::TimeSource>(0.01);
  d_->engine.engine_ops = fake(d_->time, second);
  m().set_capability_model(Domain::Chat, "lumo-8b");
  ASSERT_TRUE(wait([&] { return !m().switching_model; }));
  EXPECT_EQ(second.starts, 1);
  // One probe, then 40 after the start; the engine refresh after the switch
  // may add its own.
  EXPECT_GE(second.probes, 41);
  ASSERT_TRUE(app::background_pool().waitForDone(15000));  // no probe outlives the counters
  ASSERT_TRUE(m().switch_error);
  EXPECT_EQ(m().switch_error_domain, Domain::Chat);
  EXPECT_FALSE(d_->settings.model_overrides.count("chat"));
}

// ---- the switch against a running engine -------------------------------------------------

class ModelSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    config::testing::forget_path();
    install(home_, {"echo-asr-large", "lumo-8b"});
    write_file(prefs_file(), "[model_overrides]\nasr = \"sono-asr-2b\"\n");
    server_ = std::make_unique<quorvex::testing::StandinServer>();
    d_ = std::make_unique<app::Desktop>(app::load_prefs());
    d_->models.refresh_catalog();
    d_->engine.refresh_engine_defaults();
    ASSERT_TRUE(wait([&] { return !m().catalog.empty() && m().installed_ids.size() == 5; }));
  }
  void TearDown() override {
    d_.reset();
    server_.reset();
    config::testing::forget_path();
  }
  fs::path prefs_file() const { return home_.product() / "profiles" / "default" / "desktop.toml"; }
  // The file once the background writer is done with every change handed over.
  config::DesktopPrefs stored_prefs() const {
    EXPECT_TRUE(wait(app::prefs_saved));
    return config::load_from(prefs_file());
  }
  app::ModelsState& m() { return d_->models; }
  // Each step of a switch runs on the pool; on a loaded machine one may be
  // done before the window's thread awaits it, and a switch refused without
  // an engine command (an option-like id) can then end within the call: what
  // it leaves is what the callers check, never the switch caught running.
  void switch_to(Domain d, const std::string& model) {
    m().set_capability_model(d, model);
    ASSERT_TRUE(wait([&] { return !m().switching_model; })) << model;
  }
  Map engine_config() { return serve::engine_default_models(); }

  TempHome home_;
  std::unique_ptr<quorvex::testing::StandinServer> server_;
  std::unique_ptr<app::Desktop> d_;
};

// A switch waits as long as the engine's load takes: here the load is held at
// its gate while more than a minute passes on the controller's clock, and the
// switch still completes and is saved once the load ends.
TEST_F(ModelSwitch, ALoadLongerThanAMinuteCompletesAndIsSaved) {
  auto clock = std::make_shared<app::TimeSource>(0.001);
  d_->time = clock;
  set_scenarios(home_, "serve.load.hold\n");
  m().set_capability_model(Domain::Chat, "lumo-8b");
  auto held_load = [] {
    for (pid_t p : tavorin_desktop::process::tied_children()) {
      std::string line = quorvex::testing::read_file("/proc/" + std::to_string(p) + "/cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (line.find("serve load lumo-8b") != std::string::npos) return p;
    }
    return pid_t(0);
  };
  pid_t load = 0;
  ASSERT_TRUE(wait([&] { return (load = held_load()) != 0; }));
  clock->advance(std::chrono::seconds(61));
  // The load still runs, however long the clock says it has taken.
  QCoreApplication::processEvents();
  EXPECT_EQ(held_load(), load);
  EXPECT_TRUE(m().switching_model);
  set_scenarios(home_, "");
  ASSERT_TRUE(wait([&] { return !m().switching_model; }));
  EXPECT_FALSE(m().switch_error) << m().switch_error->render();
  EXPECT_EQ(serve::engine_status().loaded, "lumo-8b");
  EXPECT_EQ(stored_prefs().model_overrides, (Map{{"asr", "sono-asr-2b"}, {"chat", "lumo-8b"}}));
}

TEST_F(ModelSwitch, EngineDefaultCapabilitiesFollowTheEngineAndTheOthersThePreferences) {
  // asr to another model: loaded, the engine's default and its mirror set, the
  // preference's stale "asr" entry dropped and the file rewritten.
  // The load is held until the switch has been seen running.
  set_scenarios(home_, "serve.load.hold\n");
  m().model_menu_open = "more-mine-asr-echo-asr-large";
  m().set_capability_model(Domain::Asr, "echo-asr-large");
  EXPECT_FALSE(m().model_menu_open);
  EXPECT_EQ(m().switching_domain, Domain::Asr);
  m().set_capability_model(Domain::Chat, "lumo-8b");  // dropped: a switch runs
  EXPECT_EQ(m().switching_domain, Domain::Asr);
  set_scenarios(home_, "");
  ASSERT_TRUE(wait([&] { return !m().switching_model; }));
  EXPECT_FALSE(m().switch_error) << m().switch_error->render();
  EXPECT_EQ(m().engine_defaults, (Map{{"asr", "echo-asr-large"}}));
  EXPECT_EQ(engine_config(), (Map{{"asr", "echo-asr-large"}}));
  EXPECT_EQ(serve::engine_status().loaded, "echo-asr-large");
  EXPECT_EQ(m().model_for(Domain::Asr), "echo-asr-large");
  EXPECT_EQ(m().installed_epoch, 1u);
  EXPECT_TRUE(stored_prefs().model_overrides.empty());
  EXPECT_EQ(d_->settings.model_overrides.count("chat"), 0u) << "the dropped chat switch left no trace";

  // Back to the catalog default: the engine's default is cleared ("none").
  switch_to(Domain::Asr, "echo-asr-small");
  EXPECT_TRUE(m().engine_defaults.empty());
  EXPECT_TRUE(engine_config().empty());

  // Chat lives in the preferences only; they are saved and read back.
  switch_to(Domain::Chat, "lumo-8b");
  EXPECT_EQ(d_->settings.model_overrides, (Map{{"chat", "lumo-8b"}}));
  EXPECT_TRUE(engine_config().empty());
  EXPECT_EQ(stored_prefs().model_overrides, (Map{{"chat", "lumo-8b"}}));
  app::Desktop reread(app::load_prefs());
  EXPECT_EQ(reread.settings.model_overrides, (Map{{"chat", "lumo-8b"}}));
  switch_to(Domain::Chat, "lumo-1.5b");
  EXPECT_TRUE(stored_prefs().model_overrides.empty());

  // Code takes the engine's chat default.
  install(home_, {"echo-asr-large", "lumo-8b", "forge-coder-30b-a3b"});
  d_->engine.refresh_installed();
  ASSERT_TRUE(wait([&] { return m().installed_ids.count("forge-coder-30b-a3b") == 1; }));
  switch_to(Domain::CodeAgent, "forge-coder-30b-a3b");
  EXPECT_EQ(engine_config(), (Map{{"chat", "forge-coder-30b-a3b"}}));
  EXPECT_EQ(m().model_for(Domain::CodeAgent), "forge-coder-30b-a3b");
  EXPECT_EQ(m().model_for(Domain::Chat), "lumo-1.5b");

  // The model already in use: nothing runs; start_using only opens the page.
  m().start_using(Domain::Chat, "lumo-1.5b");
  EXPECT_FALSE(m().switching_model);
  EXPECT_EQ(d_->nav.page, app::Page::capability(Domain::Chat));
  m().start_using(Domain::Translate, "Parla-MT-4B");  // the default already: opens the page
  EXPECT_EQ(d_->nav.page, app::Page::capability(Domain::Translate));
}

TEST_F(ModelSwitch, FailuresAndRefusalsLeaveTheChoiceAsItWas) {
  struct Case {
    const char* name;
    Domain domain;
    std::string model;
    std::string scenario;
    std::string contains;
    std::optional<std::string> loaded;  // what the engine holds afterwards
  };
  const Case cases[] = {
      {"the load fails", Domain::Chat, "lumo-32b", "", "lumo-32b", std::nullopt},
      {"an option-like id", Domain::Chat, "--help", "", "Invalid model name", std::nullopt},
      {"the default cannot be written", Domain::Asr, "echo-asr-large", "config.set.fail=disk full", "disk full",
       "echo-asr-large"},
  };
  for (const Case& c : cases) {
    set_scenarios(home_, c.scenario);
    const Map overrides = d_->settings.model_overrides;
    switch_to(c.domain, c.model);
    ASSERT_TRUE(m().switch_error) << c.name;
    EXPECT_NE(m().switch_error->render().find(c.contains), std::string::npos) << c.name << ": " << m().switch_error->render();
    EXPECT_EQ(m().switch_error_domain, c.domain) << c.name;
    EXPECT_EQ(d_->settings.model_overrides, overrides) << c.name;
    EXPECT_TRUE(m().engine_defaults.empty()) << c.name;
    if (c.loaded) {
      EXPECT_EQ(serve::engine_status().loaded, c.loaded) << c.name;
    }
  }
  set_scenarios(home_, "");
  m().dismiss_switch_error();

  // A tuned or imported model is refused for the capabilities that follow the
  // engine's default, before anything runs; chat may take one.
  m().ft_models = {data::FtModel{"ft", "Tuned", "", "asr", true, "/m/tuned", 0}};
  m().imported_models = {data::ImportedModel{"imp", "Imp", "", "code_agent", true, "/m/imp.gguf", 0}};
  struct Refusal {
    Domain domain;
    std::string model;
  };
  for (const Refusal& r : {Refusal{Domain::Asr, "/m/tuned"}, Refusal{Domain::CodeAgent, "/m/imp.gguf"},
                           Refusal{Domain::Embed, "/m/tuned"}, Refusal{Domain::Ocr, "/m/imp.gguf"}}) {
    m().set_capability_model(r.domain, r.model);
    EXPECT_FALSE(m().switching_model) << r.model;
    EXPECT_EQ(m().switch_error, app::kLocalModelRefused) << r.model;
    EXPECT_EQ(m().switch_error_domain, r.domain) << r.model;
  }
  m().set_capability_model(Domain::Chat, "/m/imp.gguf");
  EXPECT_EQ(m().switching_model, "/m/imp.gguf");
  EXPECT_FALSE(m().switch_error);
  ASSERT_TRUE(wait([&] { return !m().switching_model; }));
}

}  // namespace

}  // namespace models_store_test
