// Cloud fine-tuning through the whole window, as a user meets it: a fresh
// profile, the real start-up against the stand-in engine, the sign-in, the
// fine-tune page; a recipe picked, two data files added through the file
// picker, validated and confirmed; the job watched from queued through
// training to done; the tuned model downloaded and listed on the hub; its
// delete asking first. Screenshots of each step go to <build>/shots, in both
// themes and languages.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>

#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/finetune.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace finetune_window_test {

namespace {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::write_file;

using namespace quorvex::testing::window;

// The stand-in's job takes several seconds from queued to done.
bool wait(const std::function<bool()>& pred) { return quorvex::testing::window::wait(pred, 30000); }

TEST(FinetuneWindow, RecipeToTunedModelAndItsDelete) {
  quorvex::testing::LookGuard look;
  const QString shots = quorvex::testing::shots_dir();
  // The stand-in's job runs its stages fast; the test holds it at each one it
  // looks at.
  quorvex::testing::ScopedEnv pace("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  for (const Look v : kLooks) {
    SCOPED_TRACE(v.name());
    quorvex::testing::TempHome home;
    quorvex::testing::StandinServer server;
    const fs::path data = fs::canonical(home.path()) / "Documents";
    write_file(data / "terms.tsv", "卡片盒\tZettelkasten\n永久笔记\tpermanent note\n");
    write_file(data / "more-terms.tsv", "间隔复习\tspaced review\n");
    auto dialogs = std::make_shared<platform::ScriptedDialogs>();
    dialogs->answers = {QString::fromStdString((data / "terms.tsv").string()),
                        QString::fromStdString((data / "more-terms.tsv").string())};
    platform::set_dialogs(dialogs);

    auto w = open_window(v.light, v.lang);
    QWidget* root = w.get();
    app::Desktop& d = w->desktop();
    d.time = std::make_shared<app::TimeSource>(0.05);  // the 5 s status poll every 250 ms
    const QString suffix = v.png_suffix();
    auto shot = [&](const char* name) {
      settle();
      quorvex::testing::flush_layouts();
      EXPECT_TRUE(w->grab().save(shots + "/finetune-" + name + suffix));
    };

    ASSERT_TRUE(sign_in(root, d, 30000));

    // The hub: nothing tuned yet.
    click(root, "nav.finetune");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-start") && !d.finetune.ft_recipes.empty(); }));
    ASSERT_TRUE(wait([&] { return visible(root, "ft-no-models"); }));
    EXPECT_FALSE(visible(root, "ft-step-2")) << "no job: the later steps cannot be clicked";
    shot("hub");

    click(root, "ft-start");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-recipe-glossary-translate"); }));
    shot("recipes");

    // The recipe, two files through the picker, validation.
    click(root, "ft-recipe-glossary-translate");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-dropzone"); }));
    EXPECT_FALSE(visible(root, "ft-validate"));
    click(root, "ft-dropzone");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-rm-file-0"); }));
    click(root, "ft-add-more");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-rm-file-1"); }));
    EXPECT_EQ(dialogs->asked.size(), 2u);
    click(root, "ft-validate");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-confirm"); })) << (d.finetune.ft_error ? d.finetune.ft_error->render() : std::string(""));
    EXPECT_FALSE(text_of(root, "ft-cost-line").isEmpty());
    shot("detail");

    // Confirmed: queued, training, done, each as the page says it. The job
    // is held at each stage until the page has shown it.
    set_scenarios(home, "finetune.hold=queued\n");
    click(root, "ft-confirm");
    ASSERT_TRUE(wait([&] { return text_of(root, "ft-status-line") == ui::say("finetune.status.queued"); }))
        << (d.finetune.ft_error ? d.finetune.ft_error->render() : std::string("")) << " / " << text_of(root, "ft-status-line").toStdString();
    set_scenarios(home, "finetune.hold=training\n");
    ASSERT_TRUE(wait([&] { return text_of(root, "ft-status-line") == ui::say("finetune.phase.training"); }))
        << (d.finetune.ft_error ? d.finetune.ft_error->render() : std::string("")) << " / " << text_of(root, "ft-status-line").toStdString();
    shot("progress");
    set_scenarios(home, "");
    ASSERT_TRUE(wait([&] { return visible(root, "ft-download"); })) << (d.finetune.ft_error ? d.finetune.ft_error->render() : std::string(""));
    shot("done");

    // The download, held halfway for its picture, then to its end.
    ASSERT_TRUE(d.finetune.ft_job);
    const std::string model_id = "ft-" + d.finetune.ft_job->id;
    set_scenarios(home, "finetune.download.gate=50\n");
    click(root, "ft-download");
    ASSERT_TRUE(wait([&] { return d.finetune.ft_download_pct.value_or(0) >= 50 && visible(root, "ft-dl-pct"); }));
    EXPECT_FALSE(visible(root, "ft-done-back"));
    shot("downloading");
    set_scenarios(home, "");
    ASSERT_TRUE(wait([&] { return visible(root, ui::qs("ft-run-" + model_id)); }))
        << (d.finetune.ft_error ? d.finetune.ft_error->render() : std::string(""));
    EXPECT_TRUE(visible(root, "ft-start"));
    shot("hub-model");

    // Delete asks first; only the confirmation deletes.
    click(root, ui::qs("ft-del-" + model_id));
    ASSERT_TRUE(wait([&] { return visible(root, ui::qs("ft-del-confirm-" + model_id)); }));
    quorvex::testing::settle_background();
    EXPECT_EQ(d.models.ft_models.size(), 1u);
    shot("hub-delete");
    click(root, ui::qs("ft-del-confirm-" + model_id));
    ASSERT_TRUE(wait([&] { return visible(root, "ft-no-models"); })) << (d.finetune.ft_error ? d.finetune.ft_error->render() : std::string(""));

    quorvex::testing::settle_background();
    w.reset();
    platform::set_dialogs(nullptr);
  }
}

}  // namespace

}  // namespace finetune_window_test
