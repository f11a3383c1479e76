// Renders the kit and the main window offscreen to PNG files in <build>/shots/
// for people to look at. Nothing here asserts on pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>

#include "desktop/src/app_main.h"
#include "desktop/src/i18n.h"
#include "desktop/src/theme.h"
#include "desktop/src/ui.h"
#include "testsupport/temp_home.h"

using namespace tavorin_desktop;

namespace {

QString shots_dir() {
  const std::filesystem::path dir = quorvex::testing::bin_dir().parent_path() / "shots";
  std::filesystem::create_directories(dir);
  return QString::fromStdString(dir.string());
}

struct ThemeGuard {
  bool saved = theme::LIGHT;
  bool saved_en = i18n::english();
  ~ThemeGuard() {
    theme::LIGHT = saved;
    i18n::set_english(saved_en);
    theme::inject();
  }
};

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

QWidget* gallery() {
  auto* root = new ui::Box;
  root->background(&theme::bg_grad);
  auto* l = new QVBoxLayout(root);
  l->setContentsMargins(32, 28, 32, 40);
  l->setSpacing(18);
  l->addWidget(ui::page_head("Kit gallery 组件", "Cards, pills, banners and buttons — 卡片与按钮"));

  ui::Box* stats = ui::hbox(16);
  stats->add(ui::stat_card_noted("PORT", "11520", "127.0.0.1", ""), 1);
  stats->add(ui::stat_card_noted("LOADED NOW", "a-very-long-model-name-that-does-not-fit-q4", "chat", "since 10:02"), 1);
  stats->add(ui::stat_card_noted("ABILITIES", "4 / 6", "ready", ""), 1);
  l->addWidget(stats);

  ui::Box* row = ui::hbox(10);
  row->add(ui::pill("Running", theme::primary_tint(), theme::primary_text()));
  row->add(ui::pill("On device 本机", theme::Pair("#1A8A561A", "#34C07F26"), theme::ok_green()));
  row->add(ui::cta(ui::button("btn-a", "Start engine", QMargins(18, 9, 18, 9), 10)));
  ui::Box* outline = ui::button("btn-b", "Copy", QMargins(12, 6, 12, 6), 8);
  outline->border(theme::hairline())->text_color(theme::secondary_text())->hover(ui::hover_accent_text());
  row->add(outline);
  row->add(new ui::Switch);
  auto* sw = new ui::Switch;
  sw->setChecked(true);
  row->add(sw);
  row->add_stretch();
  l->addWidget(row);

  l->addWidget(std::move(ui::Banner::error("知识库操作失败 Knowledge base operation failed")
                             .detail("The engine did not answer within 3 s")
                             .action(ui::button("retry", "Retry", QMargins(10, 4, 10, 4), 6))
                             .dismiss("kb-err-dismiss", [] {}))
                   .build());
  l->addWidget(std::move(ui::Banner::notice("A gentle warning that wraps onto a second line when the window is "
                                            "narrow enough; 这是一条提示。"))
                   .build());

  ui::Box* c = ui::card();
  c->padding(18, 20);
  auto* cl = new QVBoxLayout(c);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(10);
  auto* t = new ui::Text("A card with an input 输入框");
  t->px(15)->weight(700);
  cl->addWidget(t);
  auto* in = new ui::TextInput(2, 6);
  in->set_placeholder("说点什么… Say something…");
  cl->addWidget(in);
  auto* le = new QLineEdit;
  le->setPlaceholderText("Search (name / quant)…");
  cl->addWidget(le);
  l->addWidget(c);
  l->addStretch();
  return root;
}

}  // namespace

TEST(Shots, KitGalleryInBothThemes) {
  ui::init_assets();
  ThemeGuard guard;
  const QString dir = shots_dir();
  for (bool light : {true, false}) {
    theme::LIGHT = light;
    theme::inject();
    std::unique_ptr<QWidget> w(gallery());
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->resize(900, 640);
    w->show();
    QApplication::processEvents();
    const QString file = dir + (light ? "/kit-light.png" : "/kit-dark.png");
    EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
  }
}

TEST(Shots, MainWindowInBothThemesAndLanguages) {
  quorvex::testing::TempHome home;
  ThemeGuard guard;
  const QString dir = shots_dir();
  struct Shot {
    app::Page page;
    const char* name;
  };
  const Shot pages[] = {
      {app::Page::Engine, "engine"},
      {app::Page::capability(data::Domain::Asr), "capability-asr"},
      {app::Page::Settings, "settings"},
  };
  for (bool light : {true, false}) {
    for (const char* lang : {"zh", "en"}) {
      app::Prefs prefs;
      prefs.theme = light ? "light" : "dark";
      prefs.lang = lang;
      main::apply_prefs_flags(prefs);
      auto w = main::build_main_window(prefs);
      w->setAttribute(Qt::WA_DontShowOnScreen);
      w->show();
      app::Desktop& d = w->desktop();
      const QString suffix = QString("-%1-%2.png").arg(light ? "light" : "dark", lang);

      // Let the start-up refreshes answer first (no engine runs here), so the
      // state set below stays as it is.
      QTest::qWait(1500);
      settle();
      EXPECT_TRUE(w->grab().save(dir + "/window-signed-out" + suffix));

      d.signed_in = true;
      d.auth_status = auth::AuthStatus{"mia.chen@example.com", 12.5};
      d.engine_status.running = true;
      d.pending_update_version = "0.5.0";
      for (const Shot& s : pages) {
        d.page = s.page;  // without the page's refreshes, which would find no engine
        d.notify();
        settle();
        EXPECT_TRUE(w->grab().save(dir + "/window-" + s.name + suffix));
      }
      // Engine off, no update, account details unavailable.
      d.engine_status.running = false;
      d.pending_update_version.reset();
      d.auth_status = auth::AuthStatus{"mia.chen@example.com", std::nullopt};
      d.page = app::Page::Models;
      d.notify();
      settle();
      EXPECT_TRUE(w->grab().save(dir + "/window-models-offline" + suffix));
    }
  }
}
