// Renders the kit and the main window offscreen to PNG files in <build>/shots/
// for people to look at. Nothing here asserts on pixels.
// Before Qt, whose emit macro the engine client headers would meet.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>

#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace shots_test {

using namespace tavorin_desktop;

namespace {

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
  quorvex::testing::LookGuard guard;
  const QString dir = quorvex::testing::shots_dir();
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
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  quorvex::testing::LookGuard guard;
  const QString dir = quorvex::testing::shots_dir();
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
      auto w = quorvex::testing::window::open_window(light, lang);
      app::Desktop& d = w->desktop();
      const QString suffix = QString("-%1-%2.png").arg(light ? "light" : "dark", lang);

      // Let the start-up refreshes answer first (no engine runs here), so the
      // state set below stays as it is.
      ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
      settle();
      EXPECT_TRUE(w->grab().save(dir + "/window-signed-out" + suffix));

      d.account.signed_in = true;
      d.account.auth_status = auth::AuthStatus{"mia.chen@example.com", 12.5};
      d.engine.engine_status.running = true;
      d.update.update_installed = "0.5.0";
      for (const Shot& s : pages) {
        d.nav.page = s.page;  // without the page's refreshes, which would find no engine
        d.notify();
        settle();
        EXPECT_TRUE(w->grab().save(dir + "/window-" + s.name + suffix));
      }
      // Engine off, no update, account details unavailable.
      d.engine.engine_status.running = false;
      d.update.update_installed.reset();
      d.account.auth_status = auth::AuthStatus{"mia.chen@example.com", std::nullopt};
      d.nav.page = app::Page::Models;
      d.notify();
      settle();
      EXPECT_TRUE(w->grab().save(dir + "/window-models-offline" + suffix));
    }
  }
}

namespace {

data::CatalogModel shot_model(std::string id, std::string family, std::string tier, std::string category,
                              std::string params) {
  data::CatalogModel m;
  m.id = std::move(id);
  m.family = std::move(family);
  m.tier = std::move(tier);
  m.category = std::move(category);
  m.params = std::move(params);
  return m;
}

}  // namespace

// The engine page (running with the GPU backend offer, stopped after a failed
// backend download), the capability frame with its notices and with the
// model gate, and the capabilities overview.
TEST(Shots, EngineCapabilityAndOverviewPages) {
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  quorvex::testing::LookGuard guard;
  const QString dir = quorvex::testing::shots_dir();
  for (const quorvex::testing::window::Look v : quorvex::testing::window::kLooks) {
    auto w = quorvex::testing::window::open_window(v.light, v.lang);
    app::Desktop& d = w->desktop();
    // The start-up refreshes find no engine; let them end first.
    ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
    settle();
    const QString suffix = v.png_suffix();
    auto shoot = [&](app::Page page, const char* name) {
      d.nav.page = page;  // without the page's refreshes
      d.notify();
      settle();
      quorvex::testing::flush_layouts();
      EXPECT_TRUE(w->grab().save(dir + "/" + name + suffix)) << name;
    };

    d.account.signed_in = true;
    d.account.auth_status = auth::AuthStatus{"mia.chen@example.com", 12.5};
    d.models.catalog = {shot_model("qwen3-mt-7b-q4", "Qwen3-MT", "7B", "translate", "7B"),
                 shot_model("sense-asr-small", "SenseASR", "Small", "asr", "0.6B"),
                 shot_model("paddle-ocr-vl", "PaddleOCR", "VL", "ocr", "0.9B"),
                 shot_model("qwen3-8b-q4", "Qwen3", "8B", "chat", "8B")};
    d.models.installed_ids = {"qwen3-mt-7b-q4", "sense-asr-small", "qwen3-8b-q4"};

    // Engine running, a chat model loaded, the backend offer.
    d.engine.engine_status.running = true;
    d.engine.engine_status.loaded = data::LoadedModel{"qwen3-8b-q4", "qwen3-8b-q4", data::Domain::Chat};
    d.engine.engine_status.abilities_ready = 3;
    d.engine.avg_speed = 23.6;
    d.engine.cuda_recommendation = "cuda-12.4";
    shoot(app::Page::Engine, "engine-running");

    // Stopped after a failed backend download.
    d.engine.engine_status.running = false;
    d.engine.engine_status.loaded.reset();
    d.engine.avg_speed.reset();
    d.engine.cuda_error = i18n::Msg::lit("checksum mismatch for backend-cuda-12.4.tar.zst");
    shoot(app::Page::Engine, "engine-stopped");
    d.engine.cuda_error.reset();
    d.engine.cuda_recommendation.reset();

    // Translation page: degraded with a failed restart, on the CPU, a failed switch.
    d.engine.engine_status.running = true;
    d.engine.engine_status.degraded = true;
    d.engine.engine_status.on_cpu = true;
    d.engine.engine_status.loaded = data::LoadedModel{"qwen3-mt-7b-q4", "qwen3-mt-7b-q4", data::Domain::Translate};
    d.engine.restart_error = i18n::Msg::lit("Error: the engine did not come up on port 11520");
    d.models.switch_error_domain = data::Domain::Translate;
    d.models.switch_error = i18n::Msg::lit("model file is damaged: qwen3-mt-7b-q4.gguf");
    shoot(app::Page::capability(data::Domain::Translate), "capability-notices");
    d.engine.engine_status.degraded = false;
    d.engine.restart_error.reset();
    d.models.switch_error_domain.reset();
    d.models.switch_error.reset();

    // OCR page: the model gate offers the missing model.
    d.models.needs_model_domain = data::Domain::Ocr;
    shoot(app::Page::capability(data::Domain::Ocr), "capability-gate");
    d.models.needs_model_domain.reset();

    shoot(app::Page::Capabilities, "capabilities");
  }
}

// The engine page, the overview and a capability page at the window's
// minimum size.
TEST(Shots, EnginePageAtTheMinimumWindowSize) {
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  quorvex::testing::LookGuard guard;
  auto w = quorvex::testing::window::open_window(true, "en", main::kMinimumSize);
  app::Desktop& d = w->desktop();
  ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
  d.account.signed_in = true;
  d.engine.engine_status.running = true;
  d.nav.page = app::Page::Engine;
  d.notify();
  settle();
  quorvex::testing::flush_layouts();
  EXPECT_TRUE(w->grab().save(quorvex::testing::shots_dir() + "/engine-running-minimum-light-en.png"));
  for (auto [page, name] : {std::pair{app::Page(app::Page::Capabilities), "capabilities-minimum-light-en.png"},
                            std::pair{app::Page::capability(data::Domain::Asr), "capability-minimum-light-en.png"}}) {
    d.nav.page = page;
    d.notify();
    settle();
    EXPECT_TRUE(w->grab().save(quorvex::testing::shots_dir() + "/" + name));
  }
}

}  // namespace shots_test
