// Renders the fine-tune states the window flow does not pass through to PNG
// files in <build>/shots/ for people to look at, in both themes and both
// languages: the recipe detail before any file, a validation that found
// problems, a job whose status poll gave up, and a failed job. Nothing here
// asserts on pixels.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/shot_scene.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace finetune_shots_test {

using namespace tavorin_desktop;

TEST(FinetuneShots, StatesInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  quorvex::testing::for_each_look([](bool light, bool english) {
    quorvex::testing::ShotScene s(light, english, {.unused_port = true});
    auto& d = s.d;
    d->settings.prefs_writer = [](const app::Prefs&) {};
    serve::FtRecipe r;
    r.id = "glossary";
    r.title = english ? "Glossary translation" : "术语表翻译";
    r.inputHint = english ? "A two-column table: term ⇥ translation" : "一份「原文术语 ⇥ 译法」两列表格";
    r.capability = "translate";
    r.caveat = english ? "Changes the terms only, not the style" : "只影响术语，不改变整体文风";
    r.etaText = english ? "about 10 min" : "约 10 分钟";
    r.estimatedMc = 1500;
    d->finetune.ft_recipes = {r};
    d->finetune.ft_recipe_id = r.id;
    d->finetune.ft_step = 2;
    d->nav.show(app::Page::Finetune);
    s.show();
    const QString tag = quorvex::testing::look_tag(light, english);
    auto shot = [&](const char* name) {
      d->notify();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      quorvex::testing::flush_layouts();
      EXPECT_TRUE(s.root->grab().save(quorvex::testing::shots_dir() + "/finetune-" + name + "-" + tag + ".png"));
    };
    shot("detail-empty");

    d->finetune.ft_data_files = {{"terms.tsv", "/data/terms.tsv"}};
    serve::FtValidation v;
    v.count = 1;
    v.errors = {english ? "row 3: one column only" : "第 3 行：只有一列"};
    v.warnings = {english ? "few rows (1): the effect may be slight" : "样本较少（1 条），效果可能不明显"};
    d->finetune.ft_validation = v;
    shot("detail-problems");

    d->finetune.ft_validation.reset();
    d->finetune.ft_step = 3;
    d->finetune.ft_job = serve::FtJob{"j1", "queued", std::nullopt, std::nullopt};
    d->finetune.ft_error = i18n::Msg::of("finetune.err.poll_network");
    shot("progress-gave-up");

    d->finetune.ft_job = serve::FtJob{"j1", "failed", "quota exhausted", std::nullopt};
    d->finetune.ft_error = i18n::Msg::lit("quota exhausted");
    shot("failed");
  });
}

}  // namespace finetune_shots_test
