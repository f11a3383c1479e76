// Renders the OCR page offscreen to PNG files in <build>/shots/ for people to
// look at: a recognised page with a text block and a table (spans included),
// in both themes and both languages, and a run in progress. The results come
// from the stand-in engine through the scripted file prompt. Nothing here
// asserts on pixels.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/shot_scene.h"
#include "desktop/tests/client/png_header.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace ocr_shots_test {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;

namespace {

const char* kTable =
    "<table><tr><td colspan=\"2\">Quarterly revenue (k$)</td><td rowspan=\"2\">Change</td></tr>"
    "<tr><td>Region</td><td>Q1 2024</td></tr>"
    "<tr><td>North</td><td>1,240</td><td>+4.1%</td></tr>"
    "<tr><td>South</td><td>980</td><td>&minus;2.3%</td></tr>"
    "<tr><td>West</td><td>1,515</td><td>+9.8%</td></tr></table>";

using quorvex::testing::png;

struct Scene : quorvex::testing::ShotScene {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();

  Scene(bool light, bool english) : ShotScene(light, english) {
    platform::set_dialogs(dialogs);
    d->retranslate_inputs();
    d->account.auth_status = auth::AuthStatus{"mia.chen@example.com", 12.5};
    d->engine.engine_status.running = true;
    d->models.catalog = {quorvex::testing::catalog_model("paddle-ocr-vl", data::Domain::Ocr, "0.9B")};
    d->models.installed_ids = {"paddle-ocr-vl"};
    d->settings.model_overrides[std::string(data::Domain(data::Domain::Ocr).capability_key())] = "paddle-ocr-vl";
    d->nav.show(app::Page::capability(data::Domain::Ocr));
    show();
  }
  ~Scene() {
    root.reset();
    d.reset();
    platform::set_dialogs(nullptr);
  }

  void pick(const std::string& name) {
    const auto p = home.path() / name;
    quorvex::testing::write_file(p, png(1654, 2339));
    dialogs->answers.push_back(QString::fromStdString(p.string()));
    d->ocr.pick_and_ocr();
  }
  void settle() { quorvex::testing::flush_layouts(); }
  void save(const QString& name) {
    settle();
    EXPECT_TRUE(root->grab().save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString();
  }
};

TEST(OcrShots, ResultWithATableInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false}) {
    for (bool english : {true, false}) {
      Scene s(light, english);
      StandinServer server;
      set_scenarios(s.home, std::string("ocr.table=") + kTable + "\n");
      s.pick("report-page-3.png");
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return !s.d->ocr.busy(); }, 10000));
      ASSERT_EQ(s.d->ocr.ocr_segments.size(), 2u);
      // The scheduler's note goes with the poll's next pass.
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return !s.d->engine.sched_polling; }, 10000));
      s.save(QString("ocr-result-%1-%2").arg(light ? "light" : "dark", english ? "en" : "zh"));
    }
  }
}

TEST(OcrShots, RunInProgress) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false}) {
    Scene s(light, true);
    StandinServer server;
    set_scenarios(s.home, "ocr.slow=20000\n");
    s.pick("scan.png");
    // Once the page shows the elapsed seconds (the tick's first redraw).
    ASSERT_TRUE(quorvex::testing::wait_for(
        [&] {
          auto* line = s.root->findChild<ui::Text*>("ocr-busy");
          return line && line->text().contains(QStringLiteral(" · "));
        },
        10000));
    s.save(QString("ocr-busy-%1").arg(light ? "light" : "dark"));
    s.d->ocr.cancel_ocr();
  }
}

}  // namespace

}  // namespace ocr_shots_test
