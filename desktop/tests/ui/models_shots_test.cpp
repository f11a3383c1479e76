// Renders the models page offscreen to PNG files in <build>/shots/ for people
// to look at: the Mine list with installed, tuned and imported models and its
// empty state, in both themes and languages, at the window's default and
// minimum sizes; and the Discover cards with a download under way. Nothing
// here asserts on pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace models_shots_test {

using namespace tavorin_desktop;
using quorvex::testing::TempHome;

namespace {

// Builds one catalog row. The variant doubles as the quantisation, and an install time also gives
// the row a storage root; with nullopt the time and the root both stay unset.
data::CatalogModel entry(const char* id, const char* family, const char* tier, const char* variant,
                         const char* category, uint64_t size, std::optional<uint64_t> installed_at) {
  data::CatalogModel m;
  m.id = id;
  m.family = family;
  m.tier = tier;
  m.variant = variant;
  m.category = category;
  m.quant = variant;
  m.size_bytes = size;
  m.installedAt = installed_at;
  m.ready = true;
  m.min_mac_gb = 8;
  if (installed_at) m.storageRoot = "builtin";
  return m;
}

// One window with its own controller and temporary home. The home is declared first, so it exists
// before the controller is built and is destroyed after it.
struct Scene {
  TempHome home;
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<app::RootView> root;

  Scene(bool light, bool english, QSize size) {
    // Theme and language are process-wide, not part of the controller, so each scene sets both
    // before building its view; otherwise the previous scene's look would carry over.
    theme::LIGHT = light;
    i18n::set_english(english);
    theme::inject();
    ui::init_assets();
    app::install_views();
    d = std::make_unique<app::Desktop>(app::Prefs{});
    d->account.signed_in = true;
    d->engine.engine_status.running = true;
    d->settings.computer_name = "mia-workstation";
    d->settings.machine = "AMD Ryzen 9 7950X · 64G · 2T";
    root = std::make_unique<app::RootView>(*d);
    // Has to be set before show(): the widget then goes through showing and layout without a
    // window appearing on the screen.
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(size);
    root->show();
  }
  ~Scene() {
    // The view holds on to the controller it was built from, so it has to go first.
    root.reset();
    d.reset();
  }
  // Callers rely on the order of these rows: index 3 gets another storage root below, the Discover
  // scene reuses 0 and 4, and the facet scene drops the last.
  void fill() {
    app::ModelsState& m = d->models;
    m.catalog = {entry("lumo-8b", "lumo", "8b", "Q4_K_M", "chat", 5000000000, 1735689600000),
                 entry("echo-asr-small", "echo", "small", "F16", "asr", 480000000, 1733011200000),
                 entry("glyph-ocr-2b", "glyph", "2b", "Q8_0", "ocr", 1900000000, 1740787200000),
                 entry("vecta-embed-0.6b", "vecta", "0.6b", "F16", "embed", 640000000, std::nullopt),
                 entry("parla-mt-4b", "parla", "4b", "Q4_K_M", "translate", 2600000000, 1743465600000),
                 entry("old-folder", "old-folder", "", "", "", 120000000, std::nullopt)};
    m.installed_ids = {"lumo-8b", "echo-asr-small", "glyph-ocr-2b", "vecta-embed-0.6b", "parla-mt-4b",
                       "old-folder"};
    m.catalog[3].storageRoot = "T7 Shield";
    m.ft_models = {{"ft-7f3a", "Support replies", "lumo-8b", "chat", true, "/home/mia/.quorvex/ft/ft-7f3a", 5100000000}};
    m.imported_models = {{"imp-91c2", "mistral-nemo-q5", "other-tool", "", true, "/home/mia/models/nemo.gguf",
                          8700000000}};
    // The keys combine family and tier in another letter case rather than repeat the catalog id:
    // echo-asr-small appears as "echo-Small".
    d->engine.memory_medians = {{"lumo-8B", 7200}, {"echo-Small", 850}};
  }
  // Fields written directly into the controller announce nothing themselves, so call this after
  // they are set.
  void show_models() {
    d->nav.page = app::Page::Models;
    d->notify();
  }
  void save(const QString& name) {
    // Queued events run first and layouts are flushed next, so that the grab shows the state just
    // set.
    QTest::qWait(0);
    quorvex::testing::flush_layouts();
    EXPECT_TRUE(root->grab().save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString();
  }
};

TEST(ModelsShots, MineListTabsEmptyStateAndDiscoverCards) {
  quorvex::testing::LookGuard look;
  const QSize sizes[] = {{1120, 760}, {880, 600}};
  // Eight combinations with three tabs each give 24 pictures.
  for (bool light : {true, false})
    for (bool en : {true, false})
      for (QSize size : sizes) {
        // The tag keeps file names apart, since an equal name would overwrite the earlier picture.
        // Light, English and 880x600 give "light-en-min"; the width test must follow any change to
        // the sizes above.
        const QString tag = QString("%1-%2-%3").arg(light ? "light" : "dark", en ? "en" : "zh",
                                                    size.width() == 880 ? "min" : "default");
        Scene s(light, en, size);
        s.fill();
        s.show_models();
        s.save("models-mine-inuse-" + tag);
        s.d->models.select_tab(1);
        s.save("models-mine-downloaded-" + tag);
        s.d->models.select_tab(2);
        s.save("models-mine-custom-" + tag);
      }
  for (bool light : {true, false}) {
    // Without fill() the model lists stay empty, which is the state wanted here.
    Scene s(light, true, {880, 600});
    s.show_models();
    s.save(QString("models-mine-empty-%1-en-min").arg(light ? "light" : "dark"));
  }
  for (bool light : {true, false}) {
    Scene s(light, true, {1120, 760});
    s.fill();
    app::ModelsState& m = s.d->models;
    auto big = entry("lumo-32b", "lumo", "32b", "Q4_K_M", "chat", 19800000000, std::nullopt);
    big.memoryTier = data::MemoryTier::High;
    big.fit.level = data::FitLevel::Strained;
    big.note = "Stronger reasoning and long-form writing";
    auto q8 = entry("lumo-8b-q8", "lumo", "8b", "Q8_0", "chat", 8500000000, std::nullopt);
    q8.derived = true;
    auto frontier = entry("lumo-72b", "lumo", "72b", "Q4_K_M", "chat", 44000000000, std::nullopt);
    frontier.frontier = true;
    frontier.fit.level = data::FitLevel::CantRun;
    m.discover_rows = {m.catalog[0], q8, big, frontier, m.catalog[4]};
    m.discover_loaded = true;
    // Assigned directly because set_models_view() would start a Discover query, whose answer could
    // replace the rows set above.
    m.models_view = app::ModelsState::ModelsView::Discover;
    // Family and variant joined by a colon, matching lumo-8b, lumo-32b and lumo-72b but not the
    // Q8_0 row.
    m.expanded_group = "lumo:Q4_K_M";
    m.download_model = "lumo-32b";
    m.download_progress = std::make_pair(std::string("42"), std::string("38.5"));
    s.show_models();
    s.save(QString("models-discover-downloading-%1-en").arg(light ? "light" : "dark"));
  }
  // The facet bar with its chips, a typed search and each dropdown open.
  for (bool light : {true, false})
    for (bool en : {true, false}) {
      const QString tag = QString("%1-%2").arg(light ? "light" : "dark", en ? "en" : "zh");
      Scene s(light, en, {1120, 760});
      s.fill();
      app::ModelsState& m = s.d->models;
      // Done by reference and before the copy below, so that the Discover rows carry the tasks
      // too.
      for (data::CatalogModel& c : m.catalog) c.tasks = {c.category, "vision"};
      m.discover_rows = m.catalog;
      m.discover_rows.pop_back();
      m.discover_loaded = true;
      m.models_view = app::ModelsState::ModelsView::Discover;
      // Writing the query fields directly runs no query, so the rows stay unfiltered: the task is
      // "chat", yet all five rows remain.
      m.discover_query.task = m.catalog[0].category;
      m.discover_query.maturity = "stable";
      m.discover_query.runnable = true;
      s.show_models();
      s.save("models-discover-facets-" + tag);
      m.model_menu_open = "discover-sort";
      s.d->notify();
      s.save("models-discover-facets-sort-open-" + tag);
      // One field holds the open menu, so this replaces the sort menu. The earlier facets stay set
      // and add up in the last picture.
      m.model_menu_open = "discover-installed";
      m.discover_query.installed = "no";
      m.models_search_input.set_text("Lumo");
      s.d->notify();
      s.save("models-discover-facets-installed-open-" + tag);
    }
}

}  // namespace

}  // namespace models_shots_test
