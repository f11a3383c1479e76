// Every page and the dialogs over them in the whole window, against the
// stand-in engine, at the window's minimum size (880 × 600) and at 1400 × 900,
// in both themes and languages; the look is switched through Settings as a
// user does. Pictures go to <build>/shots/sizes/<page>-<size>-<look>.png, to be
// looked at for anything clipped, overlapping or in the other language. The
// checks here are only what a picture cannot be trusted to show: no page is
// wider than the window.
#include "desktop/tests/ui/shot_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include <filesystem>

#include "desktop/src/shell/window.h"
#include "desktop/src/app/page.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace sizes_shots_test {

namespace {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::write_file;
using namespace quorvex::testing::window;

// The widest visible descendant's right edge, in window coordinates.
int widest_right(QWidget* root) {
  int right = 0;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || w->isWindow()) continue;
    // A scroll area's content may be wider than its viewport only where it scrolls sideways.
    bool inside_scroll = false;
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
      if (auto* sa = qobject_cast<QScrollArea*>(p); sa && sa->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
        inside_scroll = true;
        break;
      }
    if (inside_scroll) continue;
    right = std::max(right, w->mapTo(root, QPoint(w->width(), 0)).x());
  }
  return right;
}

TEST(SizesShots, EveryPageAndDialogAtTheMinimumAndALargeSize) {
  quorvex::testing::LookGuard look;
  quorvex::testing::ScopedEnv fast("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  quorvex::testing::TempHome home;
  write_file(home.product() / "profiles" / "default" / "standin" / "auth.json",
             R"({"logged_in": true, "email": "mia.chen@example.com", "available": 12.5})");
  write_file(home.product() / "profiles" / "default" / "standin" / "models.json",
             R"({"Parla-MT-4B": {"installed": true}, "echo-asr-small": {"installed": true},
                 "lumo-1.5b": {"installed": true}, "glyph-ocr-2b": {"installed": true}})");
  quorvex::testing::StandinServer server;
  const std::filesystem::path dir = std::filesystem::path(quorvex::testing::shots_dir().toStdString()) / "sizes";
  std::filesystem::create_directories(dir);

  auto w = open_window(true, "en");
  QWidget* root = w.get();
  app::Desktop& d = w->desktop();
  ASSERT_TRUE(wait([&] { return d.account.signed_in && d.models.capability_ready(data::Domain::Chat); }, 30000));

  struct Size {
    QSize size;
    const char* tag;
  };
  const Size sizes[] = {{main::kMinimumSize, "880x600"}, {QSize(1400, 900), "1400x900"}};
  auto shoot = [&](const std::string& name, const char* size_tag, const QString& look_tag) {
    settle();
    quorvex::testing::flush_layouts();
    settle();
    const QString file = QString::fromStdString((dir / name).string()) + "-" + size_tag + "-" + look_tag + ".png";
    EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
    EXPECT_LE(widest_right(root), root->width() + 1) << name << " " << size_tag << " " << look_tag.toStdString();
  };

  for (const bool light : {true, false}) {
    for (const bool en : {true, false}) {
      d.settings.set_theme(light ? "light" : "dark");
      d.settings.set_lang(en ? "en" : "zh");
      const QString look_tag = quorvex::testing::look_tag(light, en);
      for (const Size& s : sizes) {
        w->resize(s.size);
        for (const app::Page p : app::kAllPages) {
          d.navigate(p);
          // The page's refreshes answer first.
          settle();
          ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
          shoot(app::page_name(p), s.tag, look_tag);
        }
        // The Discover tab with a download that holds at 37 %.
        d.navigate(app::Page::Models);
        set_scenarios(home, "download.hang=37\n");
        d.models.download_model_inner("Parla-MT-12B");
        wait([&] { return d.models.download_progress.has_value() || d.models.download_dest.has_value(); }, 10000);
        d.models.open_discover();
        wait([&] { return d.models.discover_loaded; }, 10000);
        shoot("models-discover-downloading", s.tag, look_tag);
        d.models.cancel_download();
        set_scenarios(home, "");
        d.models.set_models_view(false);
        // The dialogs.
        d.bench.start_bench("lumo-1.5b");
        wait([&] { return !d.bench.bench_running; }, 20000);
        shoot("dialog-bench", s.tag, look_tag);
        d.bench.close_bench();
        d.params.open_model_params("lumo-1.5b", "Lumo", "chat");
        wait([&] { return d.params.model_params && !d.params.model_params->busy; }, 10000);
        shoot("dialog-params", s.tag, look_tag);
        d.params.close_model_params();
        // The import panel over the Models page, once its scan has answered.
        d.navigate(app::Page::Models);
        d.models.toggle_import_panel();
        wait([&] { return !d.models.import_busy; }, 10000);
        shoot("dialog-import", s.tag, look_tag);
        d.models.toggle_import_panel();
        // The hardware self-check before a very large model.
        d.models.download_model_inner("lumo-235b-a22b");
        wait([&] { return d.models.frontier_selfcheck.has_value() || !d.models.download_model; }, 15000);
        shoot("dialog-selfcheck", s.tag, look_tag);
        d.models.close_selfcheck();
        d.models.cancel_download();
        // The fine-tune steps.
        d.navigate(app::Page::Finetune);
        wait([&] { return !d.finetune.ft_recipes.empty(); }, 10000);
        d.finetune.ft_goto(1);
        shoot("finetune-recipes", s.tag, look_tag);
        for (const char* recipe : {"chat-style", "glossary-translate"}) {
          d.finetune.ft_select_recipe(recipe);
          shoot(std::string("finetune-recipe-") + recipe, s.tag, look_tag);
        }
        d.finetune.ft_goto(0);
      }
    }
  }
}

}  // namespace

}  // namespace sizes_shots_test
