// Renders the models page's open "⋯" menu and the parameter dialog of a chat
// and of a transcription model offscreen to PNG files in <build>/shots/ for
// people to look at, in both themes and both languages. Nothing here asserts
// on pixels.
#include "desktop/tests/ui/shot_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace model_dialogs_shots_test {

using namespace tavorin_desktop;
using quorvex::testing::catalog_model;

namespace {

// Each scene has its own desktop with the same three models, two of them installed. The helpers
// below settle the window before and after they change something, so a picture shows a finished
// state.
struct Scene : quorvex::testing::ShotScene {
  Scene(bool light, bool english) : ShotScene(light, english, {.unused_port = true, .engine_running = true}) {
    // Preferences are dropped instead of written, so taking pictures leaves no settings behind.
    d->settings.prefs_writer = [](const app::Prefs&) {};
    data::CatalogModel chat = catalog_model("lumo-1.5b", data::Domain::Chat);
    chat.family = "lumo";
    chat.variant = "1.5b";
    chat.tier = "1.5b";
    chat.size_bytes = 1'100'000'000;
    data::CatalogModel asr = catalog_model("echo-asr-small", data::Domain::Asr);
    asr.family = "echo";
    asr.variant = "small";
    asr.tier = "small";
    asr.size_bytes = 480'000'000;
    asr.diarization = asr.punctuation = asr.biasing = true;
    // The aligner is a companion for the family "echo", which is the transcription model's family.
    // It is left out of the installed ids below, so the word timestamps switch can ask for it.
    data::CatalogModel aligner = catalog_model("echo-align-base", data::Domain::Asr);
    aligner.family = "echo-align";
    aligner.variant = "base";
    aligner.companion = aligner.ready = true;
    aligner.enhances = {"echo"};
    aligner.size_bytes = 360'000'000;
    d->models.catalog = {chat, asr, aligner};
    d->models.installed_ids = {"lumo-1.5b", "echo-asr-small"};
    d->models.mine_tab = 0;
    d->nav.page = app::Page::Models;
    show();
    d->notify();
    settle();
  }
  // Runs before the base class is torn down, so background work ends while the desktop it uses
  // still exists.
  ~Scene() { quorvex::testing::settle_background(); }
  // Handling events can queue new layouts and flushing layouts can queue new events, so the two
  // are repeated a few times.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QTest::qWait(0);
      quorvex::testing::flush_layouts();
    }
  }
  // Waits until the dialog exists and its load has ended, for up to 15 seconds. A timeout is
  // recorded as a failure, but the scene goes on and still takes its picture.
  void open_params(const std::string& id, const std::string& label, const std::string& category) {
    d->params.open_model_params(id, label, category);
    EXPECT_TRUE(quorvex::testing::wait_for([&] { return d->params.model_params && !d->params.model_params->busy; }, 15000));
    settle();
  }
  // Hides the base class's save so that pending changes reach the widgets before the picture is
  // taken.
  void save(const QString& name) {
    settle();
    ShotScene::save(name);
  }
};

TEST(ModelDialogShots, OpenMenuAndTheParameterDialogInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false})
    for (bool en : {true, false}) {
      // Theme and language form the file name's tail, for example "light-en", so the four
      // combinations do not overwrite each other.
      const QString tail = QString("%1-%2").arg(light ? "light" : "dark", en ? "en" : "zh");
      {
        // Each picture gets a new scene, so a menu or dialog opened for one does not show in the
        // next.
        Scene s(light, en);
        s.d->models.toggle_model_popup("more-mine-chat-lumo-1.5b");
        // Arming swaps the Remove entry for Confirm and Cancel, so the picture shows the menu in
        // that state.
        s.d->models.arm_remove("lumo-1.5b");
        s.save("model-menu-" + tail);
      }
      {
        Scene s(light, en);
        s.open_params("lumo-1.5b", "Lumo-1.5B", "chat");
        s.save("params-chat-" + tail);
      }
      {
        Scene s(light, en);
        s.open_params("echo-asr-small", "Echo-Small", "asr");
        // The switch is left pending and the hot words are typed but not saved, so the picture
        // shows a dialog with unsaved changes.
        s.d->params.set_pending_switch(app::AsrSwitch::WordTimestamps, "echo-asr-small", true);
        s.d->params.model_params->hotwords_input->set_text("quorvex, GGUF");
        s.save("params-asr-" + tail);
      }
    }
}

TEST(ModelDialogShots, CapabilityEditorAndACatalogCardsMenu) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false}) {
    const QString tail = light ? "light-en" : "dark-zh";
    {
      // One flag serves as both theme and language, so this test covers light with English and
      // dark with Chinese, not all four pairs.
      Scene s(light, light);
      s.d->models.imported_models = {data::ImportedModel{"qwen-local", "qwen-local", "~/Downloads", "translate", true,
                                                         "/home/mia/Downloads/qwen-local.gguf", 4'200'000'000}};
      // Tab 2 lists the imported models; the scene starts on tab 0, where the row would not be
      // found.
      s.d->models.mine_tab = 2;
      s.d->notify();
      s.settle();
      s.d->models.toggle_model_popup("more-imp-translate-qwen-local");
      // The menu is opened by the model's id, but the capability editor inside it by the file's
      // path, so both must belong to the same record.
      s.d->models.toggle_imported_cap_picker("/home/mia/Downloads/qwen-local.gguf");
      s.save("model-menu-capedit-" + tail);
    }
    {
      Scene s(light, light);
      // The rows are supplied and marked as loaded before the view switches, so the card is there
      // when the page redraws.
      s.d->models.discover_rows = s.d->models.catalog;
      s.d->models.discover_loaded = true;
      s.d->models.models_view = app::ModelsState::ModelsView::Discover;
      s.d->notify();
      s.settle();
      // The key has "more" where the installed list has "mine", which keeps the two menus of the
      // same model apart.
      s.d->models.toggle_model_popup("more-more-chat-lumo-1.5b");
      s.save("model-menu-card-" + tail);
    }
  }
}

}  // namespace

}  // namespace model_dialogs_shots_test
