// The fine-tune page's derivations (the step drawn, the step cards' flags, the
// recipe sections, the hours, the card lines, the status line, the action
// area) and the page drawn from set-up controller state: which controls each
// step offers, the hub's delete that asks first, the banner of a job step
// whose poll gave up, and the done step without a job.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/finetune.h"
#include "desktop/src/views/finetune_text.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace finetune_view_test {

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::views::finetune;
using serve::FtJob;
using serve::FtRecipe;

// The fixed id "j1" matters to the download test, which sets ft_download_id to the same value. The
// third member stays empty even for a failed job, so a test that wants a failure reason on the
// page has to supply it through ft_error.
std::optional<FtJob> job(const std::string& status, std::optional<std::string> phase = std::nullopt) {
  return FtJob{"j1", status, std::nullopt, std::move(phase)};
}

// The hints, time text, example, outcome and estimate keep their defaults. The text tests count on
// that: they fill in one field at a time and watch the line grow.
FtRecipe recipe(const std::string& id, const std::string& capability) {
  FtRecipe r;
  r.id = id;
  r.title = "T-" + id;
  r.capability = capability;
  return r;
}

// Each row gives the job and download state, then the three flags expected of each card. A
// finished job and a download without a job must give the same row, and so must no job, a failed,
// a canceled and an unrecognised status.
TEST(FinetuneText, StepCardFlags) {
  struct Case {
    const char* name;
    std::optional<FtJob> job;
    bool downloading;
    // reached, current, clickable of cards 1, 2, 3
    std::array<std::array<bool, 3>, 3> want;
  };
  // Reading one row: "training" gives {1, 0, 1} for card 1, so it is reached and clickable but no
  // longer current, {1, 1, 1} for card 2 and all zeros for card 3, which cannot be clicked yet.
  const Case cases[] = {
      {"no job", std::nullopt, false, {{{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}}},
      {"queued", job("queued"), false, {{{1, 0, 1}, {1, 1, 1}, {0, 0, 0}}}},
      {"training", job("training"), false, {{{1, 0, 1}, {1, 1, 1}, {0, 0, 0}}}},
      {"done", job("done"), false, {{{1, 0, 1}, {1, 0, 1}, {1, 1, 1}}}},
      {"failed", job("failed"), false, {{{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}}},
      {"canceled", job("canceled"), false, {{{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}}},
      {"download only", std::nullopt, true, {{{1, 0, 1}, {1, 0, 1}, {1, 1, 1}}}},
      {"an unknown status", job("paused"), false, {{{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cards = step_cards(c.job, c.downloading);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(cards[i].number, i + 1);
      EXPECT_EQ(cards[i].reached, c.want[i][0]) << "card " << i + 1;
      EXPECT_EQ(cards[i].current, c.want[i][1]) << "card " << i + 1;
      EXPECT_EQ(cards[i].clickable, c.want[i][2]) << "card " << i + 1;
    }
    // Card numbers and page steps differ. Step 2 is the recipe detail and has no card of its own,
    // so card 2 leads to step 3 and card 3 to step 4.
    EXPECT_EQ(cards[0].target_step, 1);
    EXPECT_EQ(cards[1].target_step, 3);
    EXPECT_EQ(cards[2].target_step, 4);
  }
}

// The input is deliberately out of order, with "embed" first and translate before chat, so the
// expected result can't come from input order alone. "Chat" and "chat " are there to show that
// neither case nor trailing space is forgiven.
TEST(FinetuneText, RecipeGroupsKeepTheFixedOrderAndMatchExactly) {
  const std::vector<FtRecipe> list = {recipe("e1", "embed"), recipe("t1", "translate"), recipe("c1", "chat"),
                                      recipe("x1", ""),      recipe("C1", "Chat"),      recipe("c2", "chat"),
                                      recipe("s1", "chat ")};
  const RecipeGroups g = group_recipes(list);
  // This has to be an ASSERT, because the lines below index sections 0 to 2 and would read past
  // the end of a shorter list.
  ASSERT_EQ(g.sections.size(), 3u);
  auto ids = [](const RecipeSection& s) {
    std::vector<std::string> out;
    for (const auto& r : s.recipes) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(g.sections[0].capability, "chat");
  EXPECT_EQ(ids(g.sections[0]), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(g.sections[1].capability, "translate");
  EXPECT_EQ(ids(g.sections[1]), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(g.sections[2].capability, "") << "the other recipes come last";
  // Within a section the recipes keep their input order. Everything without an exact match for a
  // listed capability lands here, including the empty one.
  EXPECT_EQ(ids(g.sections[2]), (std::vector<std::string>{"e1", "x1", "C1", "s1"}));
  // These are the fixed capabilities that got no recipe: six in all, less chat and translate,
  // still in their fixed order.
  EXPECT_EQ(g.coming_soon, (std::vector<std::string>{"transcribe", "ocr", "search", "code"}));

  // With no recipes there is no section at all, not even an empty one for the others, and all six
  // capabilities move to coming_soon. That makes this list a handy source for checking every label
  // in order.
  const RecipeGroups none = group_recipes({});
  EXPECT_TRUE(none.sections.empty());
  quorvex::testing::LangGuard zh(false);
  std::vector<std::string> labels;
  for (const auto& id : none.coming_soon) labels.emplace_back(capability_label(id));
  EXPECT_EQ(labels, (std::vector<std::string>{"对话", "翻译", "转录", "OCR", "检索", "编程"}));
  // An id outside the fixed six gets the general fine-tune label, and the lookup is as exact as
  // the grouping, so "Chat" counts as unknown.
  EXPECT_EQ(capability_label("embed"), "微调");
  EXPECT_EQ(capability_label("Chat"), "微调");
  // In English the heading is English through and through.
  quorvex::testing::LangGuard en(true);
  EXPECT_EQ(capability_label("chat"), "Chat");
  EXPECT_EQ(capability_label("embed"), "Fine-tune");
  EXPECT_EQ(i18n::trf("finetune.cap_section", {{"cap", capability_label("chat")}}), "Make Chat understand you better");
}

TEST(FinetuneText, HoursAndCostLines) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  // A thousand units make one hour, shown with two decimals. 0.125 and 0.375 are exact in binary,
  // so they are true ties and go to the even digit, 0.12 and 0.38; rounding halves up would give
  // 0.13. 12.345 has no exact binary form and comes out as 12.35. Integer or decimal arithmetic
  // could change these results.
  const std::pair<uint64_t, const char*> hours[] = {{1, "0.00"},       {125, "0.12"},  {375, "0.38"},
                                                    {1234, "1.23"},    {12345, "12.35"}, {1500, "1.50"},
                                                    {2000000, "2000.00"}};
  for (const auto& [mc, want] : hours) EXPECT_EQ(hours_text(mc), want) << mc;
  // Zero means there is no estimate, so the text speaks of billing by usage instead of showing
  // 0.00h.
  EXPECT_EQ(cost_text(0), i18n::tr("finetune.cost_by_usage"));
  EXPECT_EQ(cost_text(1500), "On confirm: ~1.50h compute estimated (settled by actual usage, capped here)");

  FtRecipe r = recipe("r", "chat");
  EXPECT_EQ(card_meta(r), "") << "no parts, no spaces";
  // The cost part is present even when the recipe has no estimate, so this line is not empty where
  // card_meta is.
  EXPECT_EQ(about_meta(r), "⚡ " + std::string(i18n::tr("finetune.cost_by_usage")));
  r.dataHint = "one per line";
  EXPECT_EQ(card_meta(r), "📊 one per line");
  r.etaText = "10 min";
  r.estimatedMc = 1500;
  // The estimate of 1500 is set by now and still does not appear: card_meta leaves cost out, while
  // about_meta puts it between the time and the data hint. Parts are joined by three spaces.
  EXPECT_EQ(card_meta(r), "⏱ 10 min   📊 one per line");
  EXPECT_EQ(about_meta(r), "⏱ 10 min   ⚡ " + cost_text(1500) + "   📊 one per line");

  // The validation's own estimate, the one the submission confirms: without
  // one it is billed by usage, whatever the recipe's general estimate.
  serve::FtValidation v;
  v.ok = true;
  v.estimatedMc = 375;
  EXPECT_EQ(validation_cost(v), cost_text(375));
  v.estimatedMc = 0;
  EXPECT_EQ(validation_cost(v), i18n::tr("finetune.cost_by_usage"));
}

TEST(FinetuneText, CardTitleAndDescription) {
  FtRecipe r = recipe("r", "chat");
  r.inputHint = "a table";
  EXPECT_EQ(card_title(r), "T-r");
  EXPECT_EQ(card_desc(r), "a table") << "the input hint stands in for a missing outcome";
  r.example = "卡片盒 → Zettelkasten";
  r.outcome = "fixed terms";
  // The example is appended in full-width parentheses, and only when there is one; the earlier
  // title has no empty pair.
  EXPECT_EQ(card_title(r), "T-r（卡片盒 → Zettelkasten）");
  EXPECT_EQ(card_desc(r), "fixed terms");
}

TEST(FinetuneText, StepDrawnAndStatusLine) {
  const std::vector<FtRecipe> list = {recipe("a", "chat")};
  struct Case {
    uint8_t step;
    std::optional<std::string> recipe_id;
    std::optional<FtJob> job;
    uint8_t want;
  };
  // Step 2 needs a chosen recipe that is still in the list, otherwise step 1 is drawn. A done job
  // turns step 3 into 4 but leaves step 0 alone, so a finished job does not pull the user off the
  // hub. Step 4 stands without a job.
  for (const Case& c : {Case{2, "a", std::nullopt, 2}, Case{2, "gone", std::nullopt, 1},
                        Case{2, std::nullopt, std::nullopt, 1}, Case{3, "a", job("training"), 3},
                        Case{3, "a", job("done"), 4}, Case{3, "a", job("failed"), 3}, Case{4, "a", std::nullopt, 4},
                        Case{0, "a", job("done"), 0}})
    EXPECT_EQ(shown_step(c.step, list, c.recipe_id, c.job), c.want) << int(c.step);
  EXPECT_EQ(shown_step(2, {}, "a", std::nullopt), 1);

  // A known phase wins over the status. An unknown one such as "resting" falls back to the
  // training line, and any other state, "done" included, reads as queued.
  const std::pair<std::optional<FtJob>, std::string_view> lines[] = {
      {std::nullopt, "finetune.status.queued"},
      {job("queued"), "finetune.status.queued"},
      {job("training"), "finetune.status.training"},
      {job("training", "converting"), "finetune.phase.converting"},
      {job("training", "uploading"), "finetune.phase.uploading"},
      {job("training", "training"), "finetune.phase.training"},
      {job("training", "resting"), "finetune.status.training"},
      {job("done"), "finetune.status.queued"},
  };
  for (const auto& [j, key] : lines) EXPECT_EQ(status_key(j), key) << (j ? j->status : "no job");
  EXPECT_TRUE(job_ended(job("failed")));
  EXPECT_TRUE(job_ended(job("canceled")));
  // Ended here means stopped without a result. A done job doesn't count, since it has the done
  // step to go to.
  EXPECT_FALSE(job_ended(job("done")));
  EXPECT_FALSE(job_ended(std::nullopt));
}

TEST(FinetuneText, ActionAreas) {
  struct Case {
    bool validation, files, submitting, validating;
    ActionArea want;
  };
  // The order of precedence is what counts. A validation result wins even with no files or during
  // a submission; without one, files offer validation only while nothing is in flight; everything
  // else is inert.
  for (const Case& c : {Case{false, false, false, false, ActionArea::Inert},
                        Case{false, true, false, false, ActionArea::Validate},
                        Case{false, true, false, true, ActionArea::Inert},
                        Case{false, true, true, false, ActionArea::Inert},
                        Case{true, true, false, false, ActionArea::Result},
                        Case{true, false, false, false, ActionArea::Result},
                        Case{true, true, true, false, ActionArea::Result}})
    EXPECT_EQ(action_area(c.validation, c.files, c.submitting, c.validating), c.want)
        << c.validation << c.files << c.submitting << c.validating;
}

// ---- the page drawn from set-up state ----------------------------------------------------------

class FinetunePageTest : public ::testing::Test {
 protected:
  // The unused port is chosen before the Desktop is built. The page is really shown, since
  // visibility and clicks are tested, but WA_DontShowOnScreen keeps it off the display and must be
  // set before show().
  void SetUp() override {
    i18n::set_english(true);
    quorvex::testing::use_unused_port();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    page_ = std::make_unique<FinetunePage>(*d_);
    page_->setAttribute(Qt::WA_DontShowOnScreen);
    page_->resize(1000, 900);
    page_->show();
  }
  // Background work is settled while both objects still exist, then the page goes before the
  // Desktop it was built on.
  void TearDown() override {
    quorvex::testing::settle_background();
    page_.reset();
    d_.reset();
  }
  // Tests change the state directly, so nothing reaches the widgets until this runs. Widgets
  // released with deleteLater remain until their DeferredDelete event is delivered; sending those
  // events here keeps leftovers of the previous drawing out of the next lookup.
  void redraw() {
    page_->sync(*d_);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    quorvex::testing::flush_layouts();
  }
  bool shown(const QString& id) { return quorvex::testing::shown_in(page_.get(), id); }
  QString text_of(const QString& id) { return quorvex::testing::text_in(page_.get(), id); }
  // The redraw depends on click_in returning true, and a false result is not reported here. A test
  // therefore has to check the effect of its click.
  void click(const QString& id) {
    if (quorvex::testing::click_in(page_.get(), id, QPoint(4, 4))) redraw();
  }
  app::FinetuneState& f() { return d_->finetune; }

  // Declaration order matters: the guard and the temporary home are built before the Desktop and
  // destroyed after it.
  quorvex::testing::LookGuard look_;
  quorvex::testing::TempHome home_;
  std::unique_ptr<app::Desktop> d_;
  std::unique_ptr<FinetunePage> page_;
};

TEST_F(FinetunePageTest, HubDeleteAsksFirstAndCancelKeepsTheModel) {
  d_->models.ft_models = {data::FtModel{"ft-a", "Mine", "lumo-8b", "chat", true, "/m/a", 0},
                          data::FtModel{"ft-b", "Other", "", "chat", false, "", 0}};
  redraw();
  EXPECT_TRUE(shown("ft-run-ft-a"));
  EXPECT_FALSE(shown("ft-run-ft-b")) << "a model not on the machine cannot run";
  EXPECT_TRUE(shown("ft-step-1"));
  EXPECT_FALSE(shown("ft-step-2"));
  EXPECT_FALSE(shown("ft-no-models"));

  click("ft-del-ft-a");
  EXPECT_EQ(d_->models.model_remove_confirm, "ft-a");
  EXPECT_TRUE(shown("ft-del-confirm-ft-a"));
  EXPECT_FALSE(shown("ft-del-ft-a"));
  EXPECT_TRUE(shown("ft-del-ft-b")) << "only the model asked about confirms";
  click("ft-del-cancel-ft-a");
  // Cancel clears the pending confirmation, which is kept in the models state and not in the page.
  EXPECT_FALSE(d_->models.model_remove_confirm);
  EXPECT_TRUE(shown("ft-del-ft-a"));
  // A stale confirm (another model's confirmation now stands) deletes nothing.
  f().ft_ask_delete("ft-b");
  // Called on the state directly, because the page offers no confirm button for ft-a at this
  // point. The ids differ, so ft-b's confirmation must still stand afterwards.
  f().ft_confirm_delete("ft-a");
  EXPECT_EQ(d_->models.model_remove_confirm, "ft-b");

  d_->models.ft_models.clear();
  redraw();
  EXPECT_TRUE(shown("ft-no-models"));
}

TEST_F(FinetunePageTest, JobStepSaysWhatHappened) {
  f().ft_recipes = {recipe("a", "chat")};
  f().ft_recipe_id = "a";
  f().ft_step = 3;
  f().ft_job = job("training", "converting");
  redraw();
  EXPECT_EQ(page_->step_drawn(), 3);
  EXPECT_EQ(text_of("ft-status-line"), ui::say("finetune.phase.converting"));
  EXPECT_TRUE(shown("ft-cancel-job"));
  EXPECT_FALSE(shown("ft-err-dismiss"));

  // A poll that gave up is said on the step, and can be dismissed.
  f().ft_error = i18n::Msg::of("finetune.err.poll_network");
  redraw();
  EXPECT_TRUE(shown("ft-err-dismiss"));
  click("ft-err-dismiss");
  EXPECT_FALSE(f().ft_error);
  // Dismissing removes the message only; the user stays on the job step with the job still there.
  EXPECT_EQ(f().ft_step, 3);

  f().ft_job = job("failed");
  f().ft_error = i18n::Msg::lit("out of quota");
  redraw();
  // The job made by the helper carries no reason, so this text can only come from ft_error.
  EXPECT_EQ(text_of("ft-failed-reason"), "out of quota");
  EXPECT_TRUE(shown("ft-back-hub"));
  EXPECT_FALSE(shown("ft-cancel-job"));

  // A job that is done draws the done step, whichever way the page got here.
  f().ft_job = job("done");
  f().ft_error.reset();
  redraw();
  // ft_step is still 3 here; only the drawn step moves to 4.
  EXPECT_EQ(page_->step_drawn(), 4);
  EXPECT_TRUE(shown("ft-download"));
}

TEST_F(FinetunePageTest, DoneStepControls) {
  f().ft_step = 4;
  redraw();
  EXPECT_FALSE(shown("ft-download")) << "no job, nothing to download";
  EXPECT_TRUE(shown("ft-done-back"));

  f().ft_job = job("done");
  // The id matches the job's. While a download is set, its progress and cancel button replace both
  // the download and the back button.
  f().ft_download_id = "j1";
  redraw();
  EXPECT_EQ(text_of("ft-dl-pct"), "Downloading · 0%");
  EXPECT_TRUE(shown("ft-cancel-dl"));
  EXPECT_FALSE(shown("ft-download"));
  EXPECT_FALSE(shown("ft-done-back"));
  f().ft_download_pct = 37;
  redraw();
  EXPECT_EQ(text_of("ft-dl-pct"), "Downloading · 37%");
}

TEST_F(FinetunePageTest, DetailActionAreaAndFiles) {
  FtRecipe r = recipe("a", "translate");
  r.estimatedMc = 300;
  f().ft_recipes = {r};
  f().ft_select_recipe("a");
  redraw();
  EXPECT_TRUE(shown("ft-dropzone"));
  EXPECT_FALSE(shown("ft-validate"));
  EXPECT_FALSE(shown("ft-add-more"));

  f().ft_data_files = {{"a.tsv", "/d/a.tsv"}, {"b.tsv", "/d/b.tsv"}, {"c.tsv", "/d/c.tsv"}};
  redraw();
  EXPECT_FALSE(shown("ft-dropzone"));
  EXPECT_TRUE(shown("ft-rm-file-2"));
  EXPECT_TRUE(shown("ft-validate"));
  click("ft-rm-file-1");
  // Removing index 1 drops b.tsv and moves c.tsv up into its place. The row ids are positions, so
  // ft-rm-file-2 disappears although c.tsv is still listed.
  ASSERT_EQ(f().ft_data_files.size(), 2u);
  EXPECT_EQ(f().ft_data_files[1].first, "c.tsv");
  EXPECT_FALSE(shown("ft-rm-file-2"));

  serve::FtValidation v;
  v.ok = false;
  v.count = 3;
  v.errors = {"row 2: one column"};
  f().ft_validation = v;
  redraw();
  EXPECT_EQ(text_of("ft-validation-head"), "Validation: 3 valid rows");
  // Three valid rows are not enough: with ok false the confirm button is withheld and only another
  // validation is offered.
  EXPECT_FALSE(shown("ft-confirm"));
  EXPECT_TRUE(shown("ft-revalidate"));

  v.ok = true;
  v.errors.clear();
  // The recipe estimates 300, which would read as 0.30h. Setting zero here makes the two sources
  // give different texts, so the cost line shows which one was used.
  v.estimatedMc = 0;
  f().ft_validation = v;
  redraw();
  EXPECT_TRUE(shown("ft-confirm"));
  EXPECT_EQ(text_of("ft-cost-line"), ui::say("finetune.cost_by_usage")) << "the cost sent, not the recipe's estimate";

  // The chosen recipe gone: the list instead.
  f().ft_recipes = {recipe("b", "chat")};
  redraw();
  EXPECT_EQ(page_->step_drawn(), 1);
  EXPECT_TRUE(shown("ft-recipe-b"));
}

}  // namespace

}  // namespace finetune_view_test
