// Knowledge bases and knowledge search through the controller, against the
// stand-in engine and a fixture folder: adding, the estimate and its
// confirmation, the index job with its progress, its cancel (also while it is
// still starting) and its failures, scoped searches with their history rows,
// stale searches, removal, and the hits shown in the file manager.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include "desktop/src/system/readable.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace knowledge_flow_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace history = tavorin_desktop::history;
namespace jobs = tavorin_desktop::jobs;
namespace os = tavorin_desktop::os;
namespace platform = tavorin_desktop::platform;
using data::Domain;
using quorvex::testing::process_gone;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

constexpr const char* kEmbed = "vecta-embed-0.6b";

class KnowledgeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::set_dialogs(dialogs_);
    os::set_folder_opener([this](const fs::path& p) {
      std::lock_guard lock(mu_);
      revealed_.push_back(p);
    });
    os::set_file_opener([this](const fs::path& p) {
      std::lock_guard lock(mu_);
      opened_.push_back(p);
    });
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);  // the 2 s poll every 100 ms
    d_->models.catalog = {quorvex::testing::catalog_model(kEmbed, Domain::Embed)};
    d_->models.installed_ids = {kEmbed};
    d_->settings.model_overrides[std::string(Domain(Domain::Embed).capability_key())] = kEmbed;
    ASSERT_TRUE(d_->models.capability_ready(Domain::Embed));

    notes_ = fs::canonical(folder_.path()) / "notes";
    write_file(notes_ / "cards.md", "# Cards\nThe Zettelkasten method links atomic notes.\n");
    write_file(notes_ / "shopping.txt", "apples, bread, coffee beans\n");
    write_file(notes_ / "long.md", std::string(2500, 'x') + " marmalade\n");  // three chunks
    recipes_ = fs::canonical(folder_.path()) / "recipes";
    write_file(recipes_ / "jam.md", "Quince paste wants patience.\n");
  }
  void TearDown() override {
    d_.reset();
    os::set_folder_opener({});
    os::set_file_opener({});
    platform::set_dialogs(nullptr);
  }

  bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }
  app::KnowledgeState& kb() { return d_->kb; }

  // Adds a folder through the folder dialog; its id.
  int64_t add(const fs::path& folder) {
    const size_t before = kb().kbs.size();
    dialogs_->answers.push_back(QString::fromStdString(folder.string()));
    kb().kb_add_folder();
    EXPECT_TRUE(wait([&] { return kb().kbs.size() == before + 1 && !kb().kb_listing(); }))
        << (kb().kb_error ? kb().kb_error->render() : std::string(""));
    return kb().kbs.empty() ? -1 : kb().kbs.back().id;
  }
  const data::KbEntry* entry(int64_t id) {
    for (const auto& e : kb().kbs)
      if (e.id == id) return &e;
    return nullptr;
  }
  // Indexes a knowledge base to its end, through the confirmation when asked.
  void index(int64_t id) {
    kb().kb_start_index(id);
    ASSERT_TRUE(wait([&] { return !kb().kb_estimating; }));
    if (kb().kb_confirm) kb().kb_confirm_index();
    ASSERT_TRUE(wait([&] { return !kb().kb_indexing && entry(id) && entry(id)->status == "ready"; }))
        << (kb().kb_error ? kb().kb_error->render() : std::string(""));
    // The listing asked for at the job's end applies the scope rule.
    ASSERT_TRUE(wait([&] { return !kb().kb_listing(); }));
  }
  void search(const std::string& q) {
    kb().kb_search_input.set_text(QString::fromStdString(q));
    kb().do_search();
    ASSERT_TRUE(kb().kb_searching) << q;
    ASSERT_TRUE(wait([&] { return !kb().kb_searching; })) << q;
  }
  std::vector<std::string> hit_names() {
    std::vector<std::string> out;
    for (const auto& h : kb().kb_hits) out.push_back(fs::path(h.file).filename().string());
    return out;
  }
  // The job files left in the private job folder.
  std::vector<fs::path> job_files() {
    std::vector<fs::path> out;
    auto dir = tavorin_desktop::jobfiles::dir();
    std::error_code ec;
    if (!dir) return out;
    for (const auto& e : fs::directory_iterator(*dir, ec))
      if (e.path().filename().string().find("kb-index") != std::string::npos) out.push_back(e.path());
    return out;
  }
  std::vector<fs::path> revealed() {
    std::lock_guard lock(mu_);
    return revealed_;
  }
  std::vector<fs::path> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

  TempHome home_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  TempDir folder_;
  fs::path notes_, recipes_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  std::mutex mu_;
  std::vector<fs::path> revealed_;
  std::vector<fs::path> opened_;
  std::unique_ptr<app::Desktop> d_;
};

TEST_F(KnowledgeFlow, AddingAFolderListsItWithoutMakingItTheScope) {
  // No folder chosen: nothing is added and nothing is said.
  dialogs_->answers.push_back(std::nullopt);
  kb().kb_add_folder();
  ASSERT_TRUE(wait([&] { return dialogs_->asked.size() == 1; }));
  EXPECT_TRUE(kb().kbs.empty());
  EXPECT_FALSE(kb().kb_error);

  const int64_t id = add(notes_);
  EXPECT_EQ(kb().kbs[0].folder, notes_.string());
  EXPECT_EQ(kb().kbs[0].status, "pending");
  EXPECT_EQ(kb().kbs[0].embedModel, kEmbed);
  EXPECT_EQ(kb().kb_scope, std::nullopt) << "a base without its index is no scope";
  EXPECT_FALSE(kb().kb_scope_set);

  // The same folder again: the engine's refusal is shown, the list stays.
  dialogs_->answers.push_back(QString::fromStdString(notes_.string()));
  kb().kb_add_folder();
  ASSERT_TRUE(wait([&] { return kb().kb_error.has_value(); }));
  EXPECT_NE(kb().kb_error->render().find(std::to_string(id)), std::string::npos) << kb().kb_error->render();
  EXPECT_EQ(kb().kbs.size(), 1u);

  // A folder this process cannot read is refused by name before the engine
  // hears of it, rather than indexed to nothing. (Root reads any mode, so the
  // check is told which folder to deny.)
  const fs::path locked = notes_.parent_path() / "locked";
  fs::create_directories(locked);
  tavorin_desktop::readable::testing::set_probe([locked](const fs::path& p) { return p != locked; });
  kb().kb_error.reset();
  dialogs_->answers.push_back(QString::fromStdString(locked.string()));
  kb().kb_add_folder();
  ASSERT_TRUE(wait([&] { return kb().kb_error.has_value() && !kb().kb_listing(); }));
  tavorin_desktop::readable::testing::set_probe({});
  EXPECT_EQ(kb().kb_error->render(), tavorin_desktop::i18n::trf("app.unreadable.source", {{"file", locked.string()}}));
  EXPECT_EQ(kb().kbs.size(), 1u);
}

TEST_F(KnowledgeFlow, ReadyBaseWithoutWarningIndexesAtOnceAWarningAsksFirst) {
  const int64_t id = add(notes_);
  // Not indexed yet: the estimate waits for the user's go.
  kb().kb_start_index(id);
  EXPECT_TRUE(kb().kb_estimating);
  ASSERT_TRUE(wait([&] { return !kb().kb_estimating; }));
  ASSERT_TRUE(kb().kb_confirm);
  EXPECT_EQ(kb().kb_confirm->id, id);
  EXPECT_EQ(kb().kb_confirm->estimate.est_chunks, 5);  // 1 + 1 + 3 chunks
  EXPECT_FALSE(kb().kb_confirm->estimate.warn);
  EXPECT_FALSE(kb().kb_indexing);
  // While it is pending, another estimate does not start.
  kb().kb_start_index(id);
  EXPECT_FALSE(kb().kb_estimating);

  kb().kb_confirm_index();
  EXPECT_FALSE(kb().kb_confirm);
  EXPECT_EQ(kb().kb_indexing, id);
  ASSERT_TRUE(wait([&] { return !kb().kb_indexing; }));
  EXPECT_FALSE(kb().kb_error) << kb().kb_error->render();
  EXPECT_FALSE(kb().kb_index_log);
  ASSERT_TRUE(wait([&] { return entry(id)->status == "ready"; })) << "the end refreshes the list";
  EXPECT_EQ(entry(id)->chunks, 5);
  EXPECT_TRUE(job_files().empty());

  // Ready, no warning: the re-index starts without asking.
  kb().kb_start_index(id);
  ASSERT_TRUE(wait([&] { return !kb().kb_estimating; }));
  EXPECT_FALSE(kb().kb_confirm);
  EXPECT_EQ(kb().kb_indexing, id);
  ASSERT_TRUE(wait([&] { return !kb().kb_indexing; }));

  // Ready with a warning: asked first, the warning kept for the panel.
  set_scenarios(home_, "kb.index.warn-chunks=2\n");
  kb().kb_start_index(id);
  ASSERT_TRUE(wait([&] { return !kb().kb_estimating; }));
  ASSERT_TRUE(kb().kb_confirm);
  EXPECT_TRUE(kb().kb_confirm->estimate.warn);
  EXPECT_FALSE(kb().kb_indexing);
  kb().kb_cancel_confirm();
  EXPECT_FALSE(kb().kb_confirm);
  EXPECT_FALSE(kb().kb_indexing);
}

TEST_F(KnowledgeFlow, ProgressFollowsTheListAndCancelKillsTheChild) {
  const int64_t id = add(notes_);
  set_scenarios(home_, "kb.index.hang=50\n");
  kb().kb_do_index(id);
  ASSERT_TRUE(wait([&] { return kb().kb_index_log && d_->jobs.runner.pid(jobs::Kind::KbIndex); }));
  const pid_t pid = *d_->jobs.runner.pid(jobs::Kind::KbIndex);
  const fs::path log = *kb().kb_index_log;
  EXPECT_TRUE(fs::exists(log));
  ASSERT_TRUE(wait([&] { return kb().kb_index_done == 3; })) << "the chunks so far, read from the list";
  EXPECT_EQ(entry(id)->status, "indexing");

  kb().kb_cancel_index();
  EXPECT_FALSE(kb().kb_indexing);
  EXPECT_FALSE(kb().kb_index_log);
  EXPECT_TRUE(process_gone(pid)) << "killed and reaped at once";
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(job_files().empty());
  EXPECT_FALSE(kb().kb_error);
  // The engine no longer counts the half-built index.
  kb().refresh_kbs();
  ASSERT_TRUE(wait([&] { return entry(id)->status == "pending"; }));
  EXPECT_FALSE(kb().kb_error);
}

TEST_F(KnowledgeFlow, StopWhileTheJobIsStillStartingKillsItsLateChild) {
  const int64_t id = add(notes_);
  set_scenarios(home_, "kb.index.hang=0\n");
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<pid_t> late{0};
  std::atomic<bool> log_made{false};
  std::mutex files_mu;
  fs::path late_log;
  d_->jobs.runner.set_spawner([&, gate](const jobs::JobSpec& spec) {
    gate.wait();
    auto started = jobs::spawn(spec);
    if (started) {
      std::lock_guard lock(files_mu);
      late_log = started->files.log;
      log_made = true;
      late = started->child.pid();
    }
    return started;
  });
  kb().kb_do_index(id);
  kb().kb_cancel_index();
  EXPECT_FALSE(kb().kb_indexing);
  go.set_value();
  ASSERT_TRUE(wait([&] { return late.load() != 0; }));
  ASSERT_TRUE(wait([&] { return process_gone(late.load()); })) << "the late child is ended when its spawn returns";
  {
    std::lock_guard lock(files_mu);
    ASSERT_TRUE(log_made);
    EXPECT_TRUE(wait([&] { return !fs::exists(late_log); }));
  }
  EXPECT_FALSE(kb().kb_indexing);
  EXPECT_FALSE(kb().kb_error);
  EXPECT_FALSE(d_->jobs.runner.running(jobs::Kind::KbIndex));
}

TEST_F(KnowledgeFlow, FailuresOfTheIndexJob) {
  const int64_t id = add(notes_);
  struct Case {
    const char* name;
    std::string scenario;
    std::string want;
  };
  const Case cases[] = {
      {"the log's reason", "kb.index.fail-at=50:embedding model not loaded\n", "embedding model not loaded"},
      {"a panic's message", "kb.index.panic-at=10:index writer crashed\n", "index writer crashed"},
  };
  for (const auto& c : cases) {
    set_scenarios(home_, c.scenario);
    kb().kb_do_index(id);
    ASSERT_TRUE(wait([&] { return !kb().kb_indexing; })) << c.name;
    EXPECT_EQ(kb().kb_error, c.want) << c.name;
    EXPECT_TRUE(job_files().empty()) << c.name;
    ASSERT_TRUE(wait([&] { return entry(id)->status == "failed"; })) << c.name;
  }

  // The job cannot start at all: whatever the system said, the engine is
  // out of reach.
  set_scenarios(home_, "");
  d_->jobs.runner.set_spawner(
      [](const jobs::JobSpec&) -> quorvex::Result<jobs::Started> { return quorvex::Error("exec failed: ENOENT"); });
  kb().kb_do_index(id);
  ASSERT_TRUE(wait([&] { return !kb().kb_indexing; }));
  EXPECT_EQ(kb().kb_error, "Can't reach the on-device engine");
}

TEST_F(KnowledgeFlow, TeardownEndsARunningIndexJob) {
  const int64_t id = add(notes_);
  set_scenarios(home_, "kb.index.hang=0\n");
  kb().kb_do_index(id);
  ASSERT_TRUE(wait([&] { return kb().kb_index_log && d_->jobs.runner.pid(jobs::Kind::KbIndex); }));
  const pid_t pid = *d_->jobs.runner.pid(jobs::Kind::KbIndex);
  const fs::path log = *kb().kb_index_log;
  d_.reset();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(KnowledgeFlow, ScopedSearchesAndTheirHistory) {
  const int64_t notes = add(notes_);
  const int64_t recipes = add(recipes_);
  index(notes);
  index(recipes);
  ASSERT_EQ(kb().kb_scope, notes);

  // Limited to the notes: the recipes' word finds nothing there.
  search("quince");
  EXPECT_FALSE(kb().kb_search_error) << kb().kb_search_error->render();
  EXPECT_TRUE(kb().kb_hits.empty());
  EXPECT_EQ(kb().kb_query, "quince");
  search("Zettelkasten");
  EXPECT_EQ(hit_names(), std::vector<std::string>{"cards.md"});
  EXPECT_EQ(kb().kb_hits[0].kb, notes);
  EXPECT_TRUE(kb().kb_timings);

  // All of them.
  kb().set_scope(std::nullopt);
  search("quince");
  EXPECT_EQ(hit_names(), std::vector<std::string>{"jam.md"});
  EXPECT_EQ(kb().kb_hits[0].kb, recipes);

  // A query that looks like options is searched for as typed.
  search("-k 0 bread");
  EXPECT_EQ(hit_names(), std::vector<std::string>{"shopping.txt"});

  // Every search with hits left one "search" row, titled with its query.
  ASSERT_TRUE(wait([&] { return history::list("search", 50).size() == 3; }));
  // (Recorded in the background: rows of searches close together may land in
  // either order.)
  std::optional<int64_t> row;
  for (const auto& r : history::list("search", 50))
    if (r.title == std::optional<std::string>("-k 0 bread")) row = r.id;
  ASSERT_TRUE(row) << "titled with the query as typed";
  auto detail = history::load(*row);
  ASSERT_TRUE(detail);
  ASSERT_EQ(detail->messages.size(), 2u);
  EXPECT_EQ(detail->messages[0].artifacts.at(0).content, std::optional<std::string>("-k 0 bread"));
  EXPECT_EQ(detail->messages[1].artifacts.at(0).content, std::optional<std::string>("命中 1 个片段：shopping.txt"));
  EXPECT_EQ(detail->messages[1].model_id, std::optional<std::string>(kEmbed));

  // Blank queries are not searched.
  kb().kb_search_input.set_text(" \t ");
  kb().do_search();
  EXPECT_FALSE(kb().kb_searching);
  EXPECT_EQ(kb().kb_query, "-k 0 bread");

  // A failed search shows the engine's reason and leaves no row.
  set_scenarios(home_, "kb.search.fail=index is corrupt\n");
  search("Zettelkasten");
  EXPECT_EQ(kb().kb_search_error, "index is corrupt");
  EXPECT_TRUE(kb().kb_hits.empty());
  EXPECT_FALSE(kb().kb_timings);
  EXPECT_EQ(history::list("search", 50).size(), 3u);
}

TEST_F(KnowledgeFlow, StoppedSearchIsDroppedAndItsCommandKilled) {
  const int64_t id = add(notes_);
  index(id);
  set_scenarios(home_, "kb.search.slow=20000\n");
  kb().kb_search_input.set_text("Zettelkasten");
  kb().do_search();
  ASSERT_TRUE(kb().kb_searching);
  kb().stop_search();
  EXPECT_FALSE(kb().kb_searching);

  // The next search runs at once (the stopped one's command is gone) and
  // only its own result is shown and recorded.
  set_scenarios(home_, "");
  search("marmalade");
  EXPECT_EQ(hit_names(), std::vector<std::string>{"long.md"});
  EXPECT_EQ(kb().kb_query, "marmalade");
  ASSERT_TRUE(wait([&] { return history::list("search", 50).size() == 1; }));
  EXPECT_EQ(history::list("search", 50)[0].title, std::optional<std::string>("marmalade"));
  app::background_pool().waitForDone(10000);
  QApplication::processEvents();
  EXPECT_EQ(hit_names(), std::vector<std::string>{"long.md"});
  EXPECT_EQ(history::list("search", 50).size(), 1u);
}

TEST_F(KnowledgeFlow, RemovingForgetsTheBaseTheScopeAndTheShownSearch) {
  const int64_t id = add(notes_);
  index(id);
  search("Zettelkasten");
  ASSERT_EQ(kb().kb_hits.size(), 1u);

  set_scenarios(home_, "kb.search.slow=20000\n");
  kb().kb_search_input.set_text("bread");
  kb().do_search();
  ASSERT_TRUE(kb().kb_searching);
  kb().kb_remove(id);
  ASSERT_TRUE(wait([&] { return kb().kbs.empty(); }));
  EXPECT_FALSE(kb().kb_error);
  EXPECT_FALSE(kb().kb_searching) << "the running search is dropped";
  EXPECT_TRUE(kb().kb_hits.empty());
  EXPECT_TRUE(kb().kb_query.empty());
  EXPECT_EQ(kb().kb_scope, std::nullopt) << "the scope falls back to all";
  EXPECT_TRUE(kb().kb_scope_set);
  EXPECT_TRUE(fs::exists(notes_ / "cards.md")) << "the user's files stay";

  // Removing one that is gone already says why.
  kb().kb_remove(id);
  ASSERT_TRUE(wait([&] { return kb().kb_error.has_value(); }));
}

TEST_F(KnowledgeFlow, WithoutAnEmbeddingModelTheTasksAskForOne) {
  const int64_t id = add(notes_);
  d_->models.installed_ids = {};
  ASSERT_FALSE(d_->models.capability_ready(Domain::Embed));
  kb().kb_start_index(id);
  EXPECT_FALSE(kb().kb_estimating);
  EXPECT_EQ(d_->models.needs_model_domain, Domain::Embed);

  d_->models.needs_model_domain.reset();
  kb().kb_search_input.set_text("notes");
  kb().do_search();
  EXPECT_FALSE(kb().kb_searching);
  EXPECT_EQ(d_->models.needs_model_domain, Domain::Embed);
}

TEST_F(KnowledgeFlow, HitsOpenOnlyInsideAKnowledgeBaseAndNeverRun) {
  write_file(notes_ / "setup.sh", "#!/bin/sh\necho hello\n");
  const int64_t id = add(notes_);
  index(id);
  search("Zettelkasten");
  ASSERT_EQ(kb().kb_hits.size(), 1u);
  kb().open_hit(0);
  ASSERT_TRUE(wait([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], notes_ / "cards.md") << "a document opens in its application";
  EXPECT_TRUE(revealed().empty());

  // A script the desktop would run is only shown in its folder.
  kb().kb_hits[0].file = (notes_ / "setup.sh").string();
  kb().open_hit(0);
  ASSERT_TRUE(wait([&] { return revealed().size() == 1; }));
  EXPECT_EQ(revealed()[0], notes_);

  kb().open_kb_folder(id);
  ASSERT_TRUE(wait([&] { return revealed().size() == 2; }));
  EXPECT_EQ(revealed()[1], notes_);

  // A hit naming something outside every knowledge base opens nothing.
  write_file(folder_.path() / "outside.sh", "#!/bin/sh\n");
  kb().kb_hits[0].file = (folder_.path() / "outside.sh").string();
  kb().open_hit(0);
  kb().open_hit(7);  // no such hit
  app::background_pool().waitForDone(10000);
  QApplication::processEvents();
  EXPECT_EQ(revealed().size(), 2u);
  EXPECT_EQ(opened().size(), 1u);
}

// The scope is the first base with a finished index, never one still waiting
// for it; a base indexed again (so not ready now) is not searched on its own.
TEST_F(KnowledgeFlow, APendingFirstBaseLeavesTheScopeToTheReadyOne) {
  const int64_t notes = add(notes_);
  const int64_t recipes = add(recipes_);
  EXPECT_FALSE(kb().kb_scope_set);
  index(recipes);
  ASSERT_EQ(entry(notes)->status, "pending");
  EXPECT_EQ(kb().kb_scope, recipes);
  EXPECT_TRUE(kb().kb_scope_set);
  search("quince");
  EXPECT_FALSE(kb().kb_search_error) << kb().kb_search_error->render();
  EXPECT_EQ(hit_names(), std::vector<std::string>{"jam.md"});

  // Later listings keep the choice while it stays ready.
  index(notes);
  EXPECT_EQ(kb().kb_scope, recipes);

  // The chosen base shows as not ready (an index job's own listing does so
  // without the scope rule): the search covers all of them instead.
  for (auto& e : kb().kbs)
    if (e.id == recipes) e.status = "indexing";
  search("Zettelkasten");
  EXPECT_EQ(kb().kb_scope, std::nullopt);
  EXPECT_EQ(hit_names(), std::vector<std::string>{"cards.md"});
}

}  // namespace

}  // namespace knowledge_flow_test
