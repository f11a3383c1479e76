// Cloud fine-tuning through the controller, against the stand-in engine: the
// flow from a recipe to a tuned model on the machine (data files, the merge at
// its limit, validation, submission, the status poll, the tuned-model
// download), the step moves and what they drop, the job's cancel, the poll's
// give-up and its restart on the page, the validation and submission
// failures, the sample files, and running and deleting tuned models.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/src/app/app.h"
#include "desktop/src/flows/finetune_ops.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace finetune_flow_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace jobs = tavorin_desktop::jobs;
namespace os = tavorin_desktop::os;
namespace platform = tavorin_desktop::platform;
namespace serve = tavorin_desktop::serve;
namespace i18n = tavorin_desktop::i18n;
using app::FinetuneState;
using nlohmann::json;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::TempHome;

bool reaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

const std::string kTooLarge = "数据文件合计过大（上限 16777216 字节）——微调样例无需这么大";
const std::string kKindsDiffer =
    "这些文件格式不一致（有的是每行一条 JSON，有的是两列表格）——请分开提交，一次只用一种格式";
const std::string kGlossary = "卡片盒\tZettelkasten\n永久笔记\tpermanent note\n";
const std::string kChat =
    R"({"messages": [{"role": "user", "content": "怎么写卡片？"}, {"role": "assistant", "content": "一张一个想法。"}]})"
    "\n";

class FinetuneFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_english(true);
    quorvex::testing::use_unused_port();
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::set_dialogs(dialogs_);
    os::set_folder_opener([this](const fs::path& p) { opened_.push_back(p); });
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);
    // Nothing here may start an engine server: it would outlive the test.
    auto ops = std::make_shared<app::EngineOps>(*app::EngineOps::real(d_->time));
    ops->health = [] { return true; };
    ops->try_start_serve = [this] {
      ++serve_starts_;
      return std::optional<std::string>{};
    };
    d_->engine.engine_ops = ops;
  }
  void TearDown() override {
    settle_background();
    d_.reset();
    os::set_folder_opener({});
    platform::set_dialogs(nullptr);
  }

  bool wait(const std::function<bool()>& pred, int ms = 20000) { return quorvex::testing::wait_for(pred, ms); }
  FinetuneState& f() { return d_->finetune; }

  fs::path data_file(const std::string& name, const std::string& text) {
    const fs::path p = home_.path() / "data" / name;
    quorvex::testing::write_file(p, text);
    return p;
  }
  // The flow's data files become exactly `paths`.
  void use_files(const std::vector<fs::path>& paths) {
    while (!f().ft_data_files.empty()) f().ft_remove_terms_file(0);
    for (const auto& p : paths) f().ft_add_data_file(p.filename().string(), p.string());
  }
  // Merged data files still on disk.
  std::vector<fs::path> merged_files() {
    std::vector<fs::path> out;
    auto dir = tavorin_desktop::jobfiles::dir();
    std::error_code ec;
    if (!dir) return out;
    for (const auto& e : fs::directory_iterator(*dir, ec))
      if (e.path().filename().string().starts_with("quorvex-finetune-data-")) out.push_back(e.path());
    return out;
  }
  void load_recipes() {
    f().ft_open();
    ASSERT_TRUE(wait([&] { return !f().ft_recipes.empty(); }));
  }
  // Recipe chosen, one data file validated: ready to confirm.
  void validated(const std::string& recipe, const std::string& name, const std::string& text) {
    if (f().ft_recipes.empty()) load_recipes();
    f().ft_select_recipe(recipe);
    use_files({data_file(name, text)});
    f().ft_validate();
    ASSERT_TRUE(f().ft_validating);
    ASSERT_TRUE(wait([&] { return !f().ft_validating; }));
    ASSERT_TRUE(f().ft_validation && f().ft_validation->ok) << (f().ft_error ? f().ft_error->render() : std::string("no validation"));
    ASSERT_TRUE(f().ft_merged_path);
  }
  void submit() {
    f().ft_confirm_submit();
    ASSERT_TRUE(f().ft_submitting);
    ASSERT_TRUE(wait([&] { return !f().ft_submitting; }));
    ASSERT_TRUE(f().ft_job) << (f().ft_error ? f().ft_error->render() : std::string("no job"));
  }
  json standin_jobs() {
    auto j = json::parse(quorvex::testing::read_file(home_.product() / "profiles" / "default" / "standin" /
                                                     "finetune.json"),
                         nullptr, false);
    return j.is_object() && j.contains("jobs") ? j["jobs"] : json::object();
  }

  TempHome home_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  std::vector<fs::path> opened_;
  std::atomic<int> serve_starts_{0};
  std::unique_ptr<app::Desktop> d_;
};

TEST_F(FinetuneFlow, RecipeToTunedModelOnTheMachine) {
  load_recipes();
  f().ft_goto(1);
  f().ft_select_recipe("glossary-translate");
  EXPECT_EQ(f().ft_step, 2);

  // Two data files through the picker; the same path twice adds nothing.
  const fs::path a = data_file("a.tsv", kGlossary), b = data_file("b.tsv", "间隔复习\tspaced review");
  dialogs_->answers = {QString::fromStdString(a.string()), QString::fromStdString(b.string()),
                       QString::fromStdString(a.string())};
  for (size_t n : {1u, 2u, 2u}) {
    const size_t asked = dialogs_->asked.size();
    f().ft_pick_terms();
    ASSERT_TRUE(wait([&] { return dialogs_->asked.size() > asked; }));
    settle_background();
    EXPECT_EQ(f().ft_data_files.size(), n);
  }
  EXPECT_EQ(f().ft_data_files[0], std::make_pair(std::string("a.tsv"), a.string()));

  // The merge at its limit: exactly 16 MiB goes to the engine, one byte more
  // is refused before the engine sees anything; files of two kinds never merge.
  const std::string rows = [] {
    std::string r;
    r.reserve(tavorin_desktop::finetune::kMergeLimit / 2);
    while (r.size() < tavorin_desktop::finetune::kMergeLimit / 2) r += "a\tb\n";
    return r;
  }();
  const fs::path big1 = data_file("big1.tsv", rows), big2 = data_file("big2.tsv", rows),
                 big3 = data_file("big3.tsv", rows.substr(0, rows.size() - 1) + "c\n"),
                 chat = data_file("chat.jsonl", kChat);
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::optional<std::string> error;  // none: the engine validated the merge
  };
  for (const Case& c : {Case{"exactly the limit", {big1, big2}, std::nullopt},
                        Case{"one byte over", {big1, big3}, kTooLarge},
                        Case{"two kinds", {a, chat}, kKindsDiffer}}) {
    use_files(c.files);
    f().ft_validate();
    // Running from the click, unless the pool answered before the task
    // awaited it: then the answer is already there.
    EXPECT_TRUE(f().ft_validating || f().ft_error == c.error) << c.name;
    ASSERT_TRUE(wait([&] { return !f().ft_validating; })) << c.name;
    EXPECT_EQ(f().ft_error, c.error) << c.name;
    if (!c.error) {
      ASSERT_TRUE(f().ft_validation) << c.name;
      EXPECT_EQ(f().ft_validation->count, tavorin_desktop::finetune::kMergeLimit / 4);
      ASSERT_TRUE(f().ft_merged_path);
      EXPECT_EQ(fs::file_size(*f().ft_merged_path), tavorin_desktop::finetune::kMergeLimit);
    } else {
      EXPECT_FALSE(f().ft_validation) << c.name;
      EXPECT_TRUE(merged_files().empty()) << c.name << ": the refused merge left no file";
    }
  }

  // The two small files validate; the merged file is private.
  use_files({a, b});
  f().ft_validate();
  ASSERT_TRUE(wait([&] { return !f().ft_validating; }));
  ASSERT_TRUE(f().ft_validation && f().ft_validation->ok) << (f().ft_error ? f().ft_error->render() : std::string(""));
  EXPECT_EQ(f().ft_validation->count, 3u);
  ASSERT_TRUE(f().ft_merged_path);
  const fs::path merged = *f().ft_merged_path;
  EXPECT_EQ(quorvex::testing::read_file(merged), kGlossary + "间隔复习\tspaced review\n");
  struct stat st {};
  ASSERT_EQ(::stat(merged.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(merged_files(), std::vector<fs::path>{merged}) << "the refused and replaced merges are gone";
  const uint64_t estimate = f().ft_validation->estimatedMc;

  // Submitted with the confirmed cost; a status of "Done" is not final.
  set_scenarios(home_, "finetune.status.reply={\"id\": \"x\", \"status\": \"Done\"}");
  submit();
  EXPECT_EQ(f().ft_step, 3);
  EXPECT_FALSE(fs::exists(merged)) << "the submission deletes the merged file";
  EXPECT_FALSE(f().ft_merged_path);
  ASSERT_EQ(standin_jobs().size(), 1u);
  const std::string job_id = standin_jobs().begin().key();
  json job = standin_jobs()[job_id];
  EXPECT_EQ(job["confirmedMc"], estimate);
  EXPECT_EQ(job["estimatedMc"], estimate);
  EXPECT_TRUE(job["requestId"].get<std::string>().starts_with("desk-" + std::to_string(::getpid()) + "-"));
  ASSERT_TRUE(wait([&] { return f().ft_job && f().ft_job->status == "Done"; }));
  EXPECT_EQ(f().ft_step, 3);
  EXPECT_EQ(f().ft_poll_generation, f().ft_job_generation) << "the poll goes on";
  set_scenarios(home_, "");
  ASSERT_TRUE(wait([&] { return f().ft_step == 4; }));
  EXPECT_EQ(f().ft_job->status, "done");
  EXPECT_EQ(f().ft_job->id, job_id);
  EXPECT_TRUE(wait([&] { return !f().ft_poll_generation; })) << "a final status ends the poll";

  // The download: 37 % on the way, then the hub with the new tuned model.
  set_scenarios(home_, "finetune.download.gate=37");
  f().ft_download(job_id);
  EXPECT_EQ(f().ft_download_pct, 0);
  ASSERT_TRUE(wait([&] { return f().ft_download_pct == 37; }));
  EXPECT_EQ(i18n::trf("finetune.downloading", {{"pct", std::to_string(*f().ft_download_pct)}}),
            "Downloading · 37%");
  ASSERT_TRUE(f().ft_download_log_path);
  const fs::path log = *f().ft_download_log_path;
  EXPECT_TRUE(fs::exists(log));
  f().ft_download("another");
  EXPECT_EQ(f().ft_download_id, job_id) << "one tuned-model download at a time";
  set_scenarios(home_, "");
  ASSERT_TRUE(wait([&] { return !f().ft_download_id; }));
  EXPECT_FALSE(f().ft_error) << f().ft_error->render();
  EXPECT_EQ(f().ft_step, 0);
  EXPECT_FALSE(f().ft_recipe_id);
  EXPECT_TRUE(f().ft_data_files.empty());
  EXPECT_FALSE(f().ft_job);
  EXPECT_FALSE(f().ft_download_pct);
  EXPECT_FALSE(fs::exists(log));
  const std::string model_id = "ft-" + tavorin_desktop::jobfiles::safe_name(job_id);
  ASSERT_TRUE(wait([&] {
    for (const auto& m : d_->models.ft_models)
      if (m.id == model_id) return m.installed;
    return false;
  }));
}

TEST_F(FinetuneFlow, CatalogueFailureKeepsTheList) {
  set_scenarios(home_, "finetune.recipes.fail=service down");
  f().ft_open();
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  EXPECT_EQ(f().ft_error, "service down");
  EXPECT_TRUE(f().ft_recipes.empty());
  set_scenarios(home_, "");
  load_recipes();
  EXPECT_FALSE(f().ft_error);
  const auto recipes = f().ft_recipes;
  set_scenarios(home_, "finetune.recipes.fail=service down");
  f().ft_open();
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  EXPECT_EQ(f().ft_recipes, recipes) << "a failure is no answer";
}

TEST_F(FinetuneFlow, StepMovesAndWhatTheyDrop) {
  validated("glossary-translate", "a.tsv", kGlossary);
  const fs::path merged = *f().ft_merged_path;
  f().ft_error = i18n::Msg::lit("shown");
  f().ft_goto(2);
  EXPECT_TRUE(f().ft_validation);
  EXPECT_EQ(f().ft_merged_path, merged.string());
  EXPECT_TRUE(fs::exists(merged));
  EXPECT_FALSE(f().ft_error);

  // Choosing a recipe keeps the files but drops their validation.
  f().ft_select_recipe("asr-vocabulary");
  EXPECT_EQ(f().ft_step, 2);
  EXPECT_EQ(f().ft_data_files.size(), 1u);
  EXPECT_FALSE(f().ft_validation);
  EXPECT_FALSE(f().ft_merged_path);
  EXPECT_FALSE(fs::exists(merged));

  validated("glossary-translate", "a.tsv", kGlossary);
  const fs::path again = *f().ft_merged_path;
  f().ft_goto(1);
  EXPECT_EQ(f().ft_step, 1);
  EXPECT_FALSE(f().ft_validation);
  EXPECT_FALSE(fs::exists(again));
  EXPECT_EQ(f().ft_recipe_id, "glossary-translate");

  // A removal past the end changes nothing; a real one drops the validation.
  validated("glossary-translate", "a.tsv", kGlossary);
  f().ft_remove_terms_file(5);
  EXPECT_TRUE(f().ft_validation);
  f().ft_remove_terms_file(0);
  EXPECT_TRUE(f().ft_data_files.empty());
  EXPECT_FALSE(f().ft_validation);
  EXPECT_TRUE(merged_files().empty());

  f().ft_job = serve::FtJob{"j", "failed", std::nullopt, std::nullopt};
  f().ft_to_hub();
  EXPECT_EQ(f().ft_step, 0);
  EXPECT_FALSE(f().ft_recipe_id);
  EXPECT_FALSE(f().ft_job);
  EXPECT_FALSE(f().ft_recipes.empty()) << "the catalogue stays";
}

TEST_F(FinetuneFlow, ValidationAndSubmissionFailures) {
  load_recipes();
  // Nothing to validate yet.
  f().ft_validate();
  EXPECT_EQ(f().ft_error, i18n::tr("finetune.err.need_recipe_terms"));
  EXPECT_FALSE(f().ft_validating);

  f().ft_select_recipe("glossary-translate");
  use_files({data_file("a.tsv", kGlossary)});
  struct Case {
    const char* name;
    std::string scenario;
    std::optional<std::string> error;
    bool stored;  // a validation result is kept (not ok)
  };
  for (const Case& c : {
           Case{"the engine fails", "finetune.validate.fail=recipe retired", std::string("recipe retired"), false},
           Case{"rows refused", R"(finetune.validate.reply={"ok": false, "errors": ["row 1"]})", std::nullopt, true},
       }) {
    set_scenarios(home_, c.scenario);
    f().ft_validate();
    ASSERT_TRUE(wait([&] { return !f().ft_validating; })) << c.name;
    EXPECT_EQ(f().ft_error, c.error) << c.name;
    EXPECT_EQ(f().ft_validation.has_value(), c.stored) << c.name;
    EXPECT_FALSE(f().ft_merged_path) << c.name;
    EXPECT_TRUE(merged_files().empty()) << c.name;
    // Nothing to confirm.
    f().ft_confirm_submit();
    EXPECT_FALSE(f().ft_submitting) << c.name;
  }

  // A file added while a validation runs forgets it; its merged file goes too.
  set_scenarios(home_, "finetune.validate.slow=20000");
  f().ft_validate();
  ASSERT_TRUE(wait([&] { return !merged_files().empty(); }));
  f().ft_add_data_file("b.tsv", data_file("b.tsv", "间隔复习\tspaced review\n").string());
  EXPECT_FALSE(f().ft_validating);
  ASSERT_TRUE(wait([&] { return merged_files().empty(); }));
  settle_background();
  EXPECT_FALSE(f().ft_validation);
  EXPECT_FALSE(f().ft_error);

  // No validation while a tuned model downloads.
  set_scenarios(home_, "");
  f().ft_download_id = "busy";
  f().ft_validate();
  EXPECT_FALSE(f().ft_validating);
  f().ft_download_id.reset();

  // A failed create leaves no job and no merged file; confirming again does nothing.
  validated("glossary-translate", "a.tsv", kGlossary);
  const fs::path merged = *f().ft_merged_path;
  set_scenarios(home_, "finetune.create.fail=quota used up");
  f().ft_confirm_submit();
  ASSERT_TRUE(wait([&] { return !f().ft_submitting; }));
  EXPECT_EQ(f().ft_error, "quota used up");
  EXPECT_FALSE(f().ft_job);
  EXPECT_EQ(f().ft_step, 2);
  EXPECT_FALSE(fs::exists(merged));
  f().ft_confirm_submit();
  EXPECT_FALSE(f().ft_submitting);
  EXPECT_EQ(f().ft_data_files.size(), 1u) << "the data files stay";
}

// A passing validation that names no cost is billed by usage: it reads as 0,
// and 0 is the cost the submission confirms.
TEST_F(FinetuneFlow, AValidationWithoutACostSubmitsZero) {
  quorvex::testing::StandinArgLog args;
  set_scenarios(home_, R"(finetune.validate.reply={"ok": true, "count": 2})");
  validated("glossary-translate", "a.tsv", kGlossary);
  EXPECT_EQ(f().ft_validation->estimatedMc, 0u);
  EXPECT_FALSE(f().ft_error);
  set_scenarios(home_, "");
  f().ft_confirm_submit();
  ASSERT_TRUE(f().ft_submitting);
  ASSERT_TRUE(wait([&] { return !f().ft_submitting; }));
  const auto creates = args.runs_of({"finetune", "create"});
  ASSERT_EQ(creates.size(), 1u);
  const auto& a = creates[0];
  const auto flag = std::find(a.begin(), a.end(), "--confirmed-mc");
  ASSERT_NE(flag, a.end());
  ASSERT_NE(flag + 1, a.end());
  EXPECT_EQ(*(flag + 1), "0");
  // The engine's own estimate of this file is higher than what was
  // confirmed: it refuses, and the desktop never raises the cost itself.
  ASSERT_TRUE(f().ft_error);
  EXPECT_NE(f().ft_error->render().find("费用已变化"), std::string::npos) << f().ft_error->render();
}

TEST_F(FinetuneFlow, CancelledJobsDropTheirResults) {
  validated("chat-style", "c.jsonl", kChat);
  // The first status query is still running when the job is cancelled, and
  // the job is held queued, so the cancel finds it unfinished however slow
  // the machine.
  set_scenarios(home_, "finetune.status.slow=20000\nfinetune.hold=queued");
  submit();
  const std::string first = f().ft_job->id;
  f().ft_cancel_job();
  EXPECT_EQ(f().ft_step, 0);
  EXPECT_FALSE(f().ft_job);
  ASSERT_TRUE(wait([&] { return standin_jobs()[first]["status"] == "canceled"; }));
  ASSERT_TRUE(wait([&] { return !f().ft_poll_generation; }));
  settle_background();
  EXPECT_FALSE(f().ft_job) << "the late answer was dropped";
  EXPECT_FALSE(f().ft_error);
  EXPECT_EQ(f().ft_step, 0);
  f().ft_cancel_job();  // no job: nothing
  EXPECT_FALSE(f().ft_error);

  // A failed cancel shows on the hub; one that fails after the flow moved on does not.
  set_scenarios(home_, "");
  validated("chat-style", "c.jsonl", kChat);
  submit();
  set_scenarios(home_, "finetune.cancel.fail=already finishing");
  f().ft_cancel_job();
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  EXPECT_EQ(f().ft_error, "already finishing");

  set_scenarios(home_, "");
  validated("chat-style", "c.jsonl", kChat);
  submit();
  // (The scenarios stay: neither validation nor submission runs a cancel.)
  set_scenarios(home_, "finetune.cancel.fail=late\nfinetune.cancel.slow=10000");
  f().ft_cancel_job();
  validated("chat-style", "c.jsonl", kChat);
  submit();
  settle_background();
  EXPECT_FALSE(f().ft_error) << f().ft_error->render();
}

TEST_F(FinetuneFlow, PollGivesUpAfterSixtyFailuresAndThePageStartsItAgain) {
  d_->time = std::make_shared<app::TimeSource>(0.002);
  validated("glossary-translate", "a.tsv", kGlossary);
  set_scenarios(home_, "finetune.status.fail=offline");
  submit();
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }, 60000));
  EXPECT_EQ(f().ft_error, i18n::tr("finetune.err.poll_network"));
  EXPECT_FALSE(f().ft_poll_generation);
  EXPECT_EQ(f().ft_job->status, "queued") << "the last status stays";
  EXPECT_EQ(f().ft_step, 3);

  // Entering the page again polls the held job again.
  set_scenarios(home_, "");
  f().ft_step = 0;
  d_->navigate(app::Page::Finetune);
  EXPECT_EQ(f().ft_step, 3);
  EXPECT_TRUE(f().ft_poll_generation);
  ASSERT_TRUE(wait([&] { return f().ft_step == 4; }));
  EXPECT_EQ(f().ft_job->status, "done");
}

TEST_F(FinetuneFlow, PollAnswersOneByOne) {
  f().ft_job = serve::FtJob{"j", "queued", std::nullopt, std::nullopt};
  const uint64_t gen = f().ft_job_generation;
  using Step = FinetuneState::PollStep;
  auto job = [](std::string status, std::optional<std::string> error = std::nullopt) {
    return quorvex::Result<serve::FtJob>(serve::FtJob{"j", std::move(status), std::move(error), std::nullopt});
  };
  auto offline = [] { return quorvex::Result<serve::FtJob>(quorvex::Error("offline")); };

  // 59 failures and an answer start the count again: 60 more are needed.
  uint32_t failures = 0;
  for (int i = 0; i < 59; ++i) ASSERT_EQ(f().ft_poll_apply(gen, failures, offline()), Step::Continue);
  EXPECT_EQ(f().ft_poll_apply(gen, failures, job("training")), Step::Continue);
  EXPECT_EQ(failures, 0u);
  for (int i = 0; i < 59; ++i) ASSERT_EQ(f().ft_poll_apply(gen, failures, offline()), Step::Continue);
  EXPECT_FALSE(f().ft_error);
  EXPECT_EQ(f().ft_poll_apply(gen, failures, offline()), Step::GiveUp);
  EXPECT_EQ(f().ft_error, i18n::tr("finetune.err.poll_network"));
  EXPECT_EQ(f().ft_job->status, "training");

  struct Case {
    std::string status;
    std::optional<std::string> error;
    Step want;
    uint8_t step;
    std::optional<std::string> banner;
  };
  for (const Case& c : {Case{"queued", std::nullopt, Step::Continue, 3, std::nullopt},
                        Case{"Done", std::nullopt, Step::Continue, 3, std::nullopt},
                        Case{"done ", std::nullopt, Step::Continue, 3, std::nullopt},
                        Case{"uploading", std::nullopt, Step::Continue, 3, std::nullopt},
                        Case{"failed", std::string("bad data"), Step::Stop, 3, std::string("bad data")},
                        Case{"failed", std::nullopt, Step::Stop, 3, std::nullopt},
                        Case{"canceled", std::nullopt, Step::Stop, 3, std::nullopt},
                        Case{"done", std::nullopt, Step::Stop, 4, std::nullopt}}) {
    f().ft_step = 3;
    f().ft_error.reset();
    failures = 0;
    EXPECT_EQ(f().ft_poll_apply(gen, failures, job(c.status, c.error)), c.want) << c.status;
    EXPECT_EQ(f().ft_step, c.step) << c.status;
    EXPECT_EQ(f().ft_error, c.banner) << c.status;
    EXPECT_EQ(f().ft_job->status, c.status);
  }

  // A job cancelled meanwhile: the answer is dropped and the poll stops.
  f().ft_job_generation++;
  f().ft_job.reset();
  EXPECT_EQ(f().ft_poll_apply(gen, failures, job("done")), Step::Stop);
  EXPECT_FALSE(f().ft_job);
  EXPECT_EQ(f().ft_poll_apply(gen, failures, offline()), Step::Stop);
}

TEST_F(FinetuneFlow, SampleFilesGoToDownloadsWithoutReplacingAnything) {
  const fs::path downloads = home_.path() / "Downloads";
  fs::create_directories(downloads);
  // The names are in the UI language.
  const fs::path glossary = downloads / std::string(tavorin_desktop::finetune::sample_for(std::nullopt).name);
  const std::string chat_name(tavorin_desktop::finetune::sample_for("chat_samples").name);
  quorvex::testing::write_file(glossary, "the user's own file");

  f().ft_error = i18n::Msg::lit("old");
  f().ft_download_sample();
  ASSERT_TRUE(wait([&] { return !f().ft_error; }));
  const fs::path numbered = downloads / (glossary.stem().string() + " (1).tsv");
  EXPECT_EQ(quorvex::testing::read_file(glossary), "the user's own file");
  EXPECT_EQ(quorvex::testing::read_file(numbered), tavorin_desktop::finetune::sample_for(std::nullopt).bytes);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], downloads) << "the folder is shown, the file is not opened";
  EXPECT_EQ(f().ft_sample_path, numbered.string()) << "the page says where it went";

  load_recipes();
  f().ft_select_recipe("chat-style");
  f().ft_download_sample();
  const fs::path chat = downloads / chat_name;
  // The page names the file once it is written whole: the file itself is
  // there, empty, from the moment it is made.
  ASSERT_TRUE(wait([&] { return f().ft_sample_path == chat.string(); }));
  EXPECT_EQ(quorvex::testing::read_file(chat), tavorin_desktop::finetune::sample_for("chat_samples").bytes);

  // Without a Downloads folder: the home folder itself.
  fs::remove_all(downloads);
  f().ft_download_sample();
  ASSERT_TRUE(wait([&] { return fs::exists(home_.path() / chat_name); }));

  // A home that cannot be written: the sample text, nothing shown.
  settle_background();
  const size_t shown = opened_.size();
  {
    quorvex::testing::ScopedEnv home("HOME", (home_.path() / "missing").c_str());
    f().ft_download_sample();
    ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  }
  EXPECT_EQ(f().ft_error, i18n::tr("finetune.err.sample"));
  EXPECT_EQ(opened_.size(), shown);
}

TEST_F(FinetuneFlow, TunedModelDownloadEdges) {
  // No job id: nothing starts.
  f().ft_download("");
  EXPECT_FALSE(f().ft_download_id);

  quorvex::testing::write_file(home_.product() / "profiles" / "default" / "standin" / "finetune.json",
                               R"({"jobs": {"j1": {"id": "j1", "status": "done", "baseId": "lumo-8b"}}})");
  // Held at 25 % and stopped, its log still for a minute: stalled. A cancel
  // kills and reaps even a stopped child, deletes the log and leaves the banner.
  auto clock = std::make_shared<app::TimeSource>(0.05);
  d_->time = clock;
  set_scenarios(home_, "finetune.download.gate=25");
  f().ft_step = 4;
  f().ft_download("j1");
  ASSERT_TRUE(wait([&] { return f().ft_download_pct == 25; }));
  f().ft_error = i18n::Msg::lit("kept");
  const pid_t pid = *d_->jobs.runner.pid(jobs::Kind::FtDownload);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  clock->advance(app::kStallAfter + std::chrono::seconds(1));
  ASSERT_TRUE(wait([&] { return f().ft_download_stalled(); }));
  const fs::path log = *f().ft_download_log_path;
  f().ft_cancel_download();
  EXPECT_FALSE(f().ft_download_id);
  EXPECT_FALSE(f().ft_download_pct);
  EXPECT_FALSE(f().ft_download_log_path);
  EXPECT_TRUE(reaped(pid));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(f().ft_error, "kept");
  EXPECT_EQ(f().ft_step, 4);

  // A failing job: its reason in the banner, the page stays and offers it again.
  set_scenarios(home_, "finetune.download.fail-at=50:disk full");
  f().ft_download("j1");
  EXPECT_FALSE(f().ft_error) << "a start clears the banner";
  ASSERT_TRUE(wait([&] { return !f().ft_download_id; }));
  EXPECT_EQ(f().ft_error, "disk full");
  EXPECT_EQ(f().ft_step, 4);

  // A read above 100 shows as 100; one that is no percentage keeps the last.
  f().ft_download_id = "j1";
  const uint64_t gen = f().ft_download_generation;
  for (auto [read, shown] : {std::pair<std::string, int>{"37", 37}, {"180", 100}, {"300", 100}, {"", 100}}) {
    f().ft_download_progress_apply(gen, jobs::Progress{read, "", "", false, std::nullopt});
    EXPECT_EQ(f().ft_download_pct, shown) << read;
  }
  f().ft_download_progress_apply(gen + 1, jobs::Progress{"5", "", "", false, std::nullopt});
  EXPECT_EQ(f().ft_download_pct, 100) << "an older download changes nothing";
  f().ft_download_id.reset();

  // A job that cannot be started: the engine is unreachable.
  d_->jobs.runner.set_spawner(
      [](const jobs::JobSpec&) -> quorvex::Result<jobs::Started> { return quorvex::Error("exec failed"); });
  f().ft_download("j1");
  ASSERT_TRUE(wait([&] { return !f().ft_download_id; }));
  EXPECT_EQ(f().ft_error, i18n::tr("serve.err.unreachable_plain"));
}

TEST_F(FinetuneFlow, RunAndDeleteTunedModels) {
  // A model of a capability goes to that capability; another one is loaded.
  f().ft_run_model("/models/ft-a", "chat");
  EXPECT_EQ(d_->nav.page, app::Page::capability(tavorin_desktop::data::Domain::Chat));
  EXPECT_EQ(d_->models.switching_model, "/models/ft-a");
  EXPECT_FALSE(f().ft_error);
  ASSERT_TRUE(wait([&] { return !d_->models.switching_model; }));
  EXPECT_EQ(serve_starts_, 0);
  set_scenarios(home_, "serve.load.fail=no room for it");
  f().ft_run_model("/models/ft-b", "vision");
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  EXPECT_EQ(f().ft_error, "no room for it");

  quorvex::testing::write_file(
      home_.product() / "profiles" / "default" / "standin" / "finetune.json",
      R"({"models": [{"id": "ft-a", "name": "a", "category": "chat", "installed": true, "path": ""},
                     {"id": "ft-b", "name": "b", "category": "chat", "installed": true, "path": ""}]})");
  d_->models.ft_refresh_models();
  ASSERT_TRUE(wait([&] { return d_->models.ft_models.size() == 2; }));
  set_scenarios(home_, "");
  f().ft_error.reset();
  f().ft_delete_model("ft-a");
  ASSERT_TRUE(wait([&] { return d_->models.ft_models.size() == 1; }));
  EXPECT_EQ(d_->models.ft_models[0].id, "ft-b");
  EXPECT_FALSE(f().ft_error);

  set_scenarios(home_, "finetune.rm.fail=model in use");
  f().ft_delete_model("ft-b");
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  EXPECT_EQ(f().ft_error, "model in use");
  f().ft_error.reset();
  f().ft_delete_model("-rf");
  ASSERT_TRUE(wait([&] { return f().ft_error.has_value(); }));
  EXPECT_EQ(f().ft_error, i18n::tr("serve.err.bad_model_ref"));
  settle_background();
  EXPECT_EQ(d_->models.ft_models.size(), 1u);
}

TEST_F(FinetuneFlow, ControllerEndDeletesTheMergedFile) {
  validated("glossary-translate", "a.tsv", kGlossary);
  const fs::path merged = *f().ft_merged_path;
  settle_background();
  d_.reset();
  EXPECT_FALSE(fs::exists(merged));
}

}  // namespace

}  // namespace finetune_flow_test
