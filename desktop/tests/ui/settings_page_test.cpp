// The settings page's appearance, storage, logs and about sections through
// the whole window against the stand-in engine: the theme and language
// switches (palette, window title, texts, desktop.toml), the menu-bar-only
// switch, the download source with its saving status, error and notes, the
// copy-input switch, the logs' open and export with the outcome row, the
// version and the feedback row; the sections' rules as tables.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/system/prefs_file.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/macwin.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/settings.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace settings_page_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::read_file;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::TempHome;
using views::settings::SettingsPage;

namespace {

// Upper limit in milliseconds, not a fixed delay; every wait below uses it by default.
constexpr int kWait = 15000;

// Returns whether the condition came true in time. Tests wrap it in ASSERT_TRUE where later lines
// depend on the condition, and in EXPECT_TRUE where they can still run.
bool wait(const std::function<bool()>& pred, int ms = kWait) { return quorvex::testing::wait_for(pred, ms); }

// A private HOME with a desktop.toml, the whole window built from it (the
// start-up load learns the file, so changes rewrite it), signed in and on the
// settings page.
struct Window {
  // Members are initialised in this order, and prefs_file is derived from home, so home has to
  // stay declared before it.
  quorvex::testing::LookGuard look;
  TempHome home;
  uint16_t port = quorvex::testing::use_unused_port();
  fs::path prefs_file = home.product() / "profiles" / "default" / "desktop.toml";
  std::unique_ptr<main::MainWindow> w;

  // The default file fixes a light theme and Chinese texts; the palette colours and Chinese
  // strings the tests compare against depend on it.
  explicit Window(const std::string& toml = "theme = \"light\"\nlang = \"zh\"\n") {
    // The file has to be in place before load_prefs reads it, and the remembered path is dropped
    // in between so that one from an earlier test is not reused.
    quorvex::testing::write_file(prefs_file, toml);
    config::testing::forget_path();
    const app::Prefs prefs = app::load_prefs();
    main::apply_prefs_flags(prefs);
    w = main::build_main_window(prefs);
    // With this Qt attribute show() still marks the widgets visible without putting a window on
    // the screen. click() and shown() test isVisible(), so they need the show() call as well.
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    // Links are recorded instead of reaching a browser. The lambda holds this; the unique_ptr
    // member and the declared destructor leave Window neither copyable nor movable, so the pointer
    // stays good.
    d().account.link_opener = [this](const std::string& url) { opened.push_back(url); };
    // The start-up status read answers "not signed in"; the test signs in after it.
    EXPECT_TRUE(wait([&] { return d().account.auth_reads == 0; }));
    // EXPECT rather than ASSERT, because googletest's fatal assertions return from the function
    // and cannot be used in a constructor. A timeout here is reported and the set-up carries on.
    EXPECT_TRUE(settle_background());
    // Set once the start-up work has settled, so that its "not signed in" answer cannot arrive
    // later and overwrite this.
    d().account.signed_in = true;
    d().nav.show(app::Page::Settings);
    d().notify();
    // The start-up reads land before a test looks.
    EXPECT_TRUE(wait([&] { return page() != nullptr && d().settings.download_source_known; }));
    EXPECT_TRUE(settle_background());
  }
  // The order matters: background work is drained while the window still exists, then the window
  // goes while home and opened are still alive. The remembered path and the dock icon are
  // process-wide and would otherwise carry over into the next test.
  ~Window() {
    settle_background();
    w.reset();
    config::testing::forget_path();
    macwin::set_dock_icon_hidden(false);
  }

  app::Desktop& d() { return w->desktop(); }
  // Looked up by object name on each call; null until the window has built the page, which is why
  // the constructor's wait tests for null first.
  SettingsPage* page() const { return w->findChild<SettingsPage*>(QStringLiteral("page-settings")); }
  template <class W = QWidget>
  // On the page or in its notice strip, which the window puts below it.
  W* find(const char* id) const {
    // Dereferences the page without a check, so it may be called once the constructor has seen the
    // page. Gives null when neither the page nor the strip holds a W with that name.
    if (W* x = page()->findChild<W*>(QString::fromUtf8(id))) return x;
    QWidget* strip = page()->notice_strip();
    return strip ? strip->findChild<W*>(QString::fromUtf8(id)) : nullptr;
  }
  // Runs the coalesced sync the controller asked for.
  void sync() {
    // Several rounds, since handling one event can post another. This does not wait for background
    // work; results from the engine need wait().
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // The ASSERTs leave this helper alone, not the calling test: a missing or hidden widget is
  // recorded as a failure, no click is sent, and the test goes on.
  void click(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    ASSERT_TRUE(x->isVisible()) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
  }
  // isVisible() is also false when a parent is hidden, so a missing widget, a hidden one and one
  // inside a hidden row all give false.
  bool shown(const char* id) const {
    QWidget* x = find(id);
    return x && x->isVisible();
  }
  // An absent box or label gives an empty string, so a comparison fails with a readable message
  // instead of a crash.
  QString text_of(const char* id) const {
    auto* b = find<ui::Box>(id);
    return b && ui::button_label(b) ? ui::button_label(b)->text() : QString();
  }
  // The file once the background writer is done with every change handed over.
  config::DesktopPrefs stored() const {
    // Reads the file back from disk instead of asking the window's state, so the tests check what
    // was really written.
    EXPECT_TRUE(wait(app::prefs_saved));
    return config::load_from(prefs_file);
  }
  // Empty while the file does not exist yet, which lets a test poll it with find() inside wait().
  std::string reveals() const {
    const fs::path p = home.product() / "profiles" / "default" / "standin" / "reveals.json";
    return fs::exists(p) ? read_file(p) : std::string();
  }

  std::vector<std::string> opened;
};

QString head_title(QWidget* page) {
  auto* head = page->findChild<ui::PageHead*>();
  return head ? head->title()->text() : QString();
}

}  // namespace

// ---- rules ------------------------------------------------------------------------------

TEST(SettingsSectionRules, ThemeAndLanguageSelection) {
  using views::settings::lang_selected;
  using views::settings::theme_selected;
  // The match is exact and case-sensitive, and whatever is not "light" counts as dark: "Light" and
  // the empty string both select "dark".
  const std::pair<const char*, const char*> themes[] = {
      {"light", "light"}, {"dark", "dark"}, {"", "dark"}, {"Light", "dark"}, {"solarized", "dark"}};
  for (const auto& [value, selected] : themes) EXPECT_EQ(theme_selected(value), selected) << value;
  // Here the fallback is Chinese: "EN" differs from "en" in case, so it selects "zh" just as the
  // unknown "fr" does.
  const std::pair<const char*, const char*> langs[] = {
      {"en", "en"}, {"zh", "zh"}, {"", "zh"}, {"EN", "zh"}, {"fr", "zh"}};
  for (const auto& [value, selected] : langs) EXPECT_EQ(lang_selected(value), selected) << value;
}

TEST(SettingsSectionRules, DownloadSourceLineInBothLanguages) {
  // Held for the whole test because the loop below switches the language outside any window.
  quorvex::testing::LookGuard look;
  struct Case {
    const char* value;
    const char* zh;
    const char* en;
  };
  const char* hint_zh = "下载慢就换一个试试；下不到会自动换可用的来源。";
  const char* hint_en = "If downloads are slow, try another; it falls back to whichever source works.";
  // Three kinds of value: "auto" and the two ordered pairs get the plain hint, a single known
  // source gets the locked wording, and anything else is quoted back. The texts are compared as
  // prefixes, so an entry may stop before the end of the sentence.
  const Case cases[] = {
      {"auto", hint_zh, hint_en},
      {"modelscope,huggingface", hint_zh, hint_en},
      {"huggingface,modelscope", hint_zh, hint_en},
      {"modelscope", "当前由命令行锁定为只用魔搭，", "Currently locked to ModelScope only via the command line;"},
      {"huggingface", "当前由命令行锁定为只用HF，", "Currently locked to HuggingFace only via the command line;"},
      {"hf-mirror", "当前设置为「hf-mirror」，由命令行设定",
       "Currently \"hf-mirror\", set via the command line — not one of the three above."},
      // A value that quotes a placeholder is shown as it is.
      {"{platform}", "当前设置为「{platform}」", "Currently \"{platform}\", set"},
  };
  for (const Case& c : cases) {
    i18n::set_english(false);
    EXPECT_TRUE(views::settings::source_note_text(c.value).startsWith(QString::fromUtf8(c.zh)))
        << c.value << ": " << views::settings::source_note_text(c.value).toStdString();
    i18n::set_english(true);
    EXPECT_TRUE(views::settings::source_note_text(c.value).startsWith(QString::fromUtf8(c.en)))
        << c.value << ": " << views::settings::source_note_text(c.value).toStdString();
  }
}

// ---- appearance -------------------------------------------------------------------------

TEST(SettingsAppearance, ThemeSwitchRestylesAndRewritesThePreferences) {
  Window win;
  auto* appear = win.page()->appear();
  EXPECT_EQ(appear->theme_shown(), "light");
  EXPECT_EQ(qApp->palette().color(QPalette::Window), theme::hex("#F6F5F3"));

  win.click("th-dark");
  // The theme flag and the palette change within the click itself, so they are checked before any
  // sync; the selected segment follows after win.sync().
  EXPECT_FALSE(theme::LIGHT);
  EXPECT_EQ(qApp->palette().color(QPalette::Window), theme::hex("#17161A"));
  EXPECT_EQ(win.stored().theme, "dark");
  EXPECT_EQ(win.stored().lang, "zh");
  win.sync();
  EXPECT_EQ(appear->theme_shown(), "dark");

  // The theme in use: nothing is written.
  fs::remove(win.prefs_file);
  win.click("th-dark");
  // Absence proves something once the writer has nothing pending: a write caused by the click
  // would have recreated the removed file by now.
  EXPECT_TRUE(wait(app::prefs_saved));
  EXPECT_FALSE(fs::exists(win.prefs_file));

  // The file is still missing at this point, so the "light" read below has to come from a fresh
  // write.
  win.click("th-light");
  EXPECT_TRUE(theme::LIGHT);
  EXPECT_EQ(qApp->palette().color(QPalette::Window), theme::hex("#F6F5F3"));
  EXPECT_EQ(win.stored().theme, "light");
}

TEST(SettingsAppearance, LanguageSwitchRetitlesTheWindowAndEveryPage) {
  Window win;
  // Another page built before the switch: it shows the new texts when it is
  // shown again.
  win.d().nav.show(app::Page::Account);
  win.d().notify();
  ASSERT_TRUE(wait([&] { return win.w->findChild<QWidget*>(QStringLiteral("page-account")) != nullptr; }));
  // The same pointer is read again after the switch, so the page built with Chinese texts has to
  // survive and change its own title.
  QWidget* account = win.w->findChild<QWidget*>(QStringLiteral("page-account"));
  EXPECT_EQ(head_title(account), ui::qs(i18n::entry("account.title").zh));
  win.d().nav.show(app::Page::Settings);
  win.d().notify();
  win.sync();
  EXPECT_EQ(win.w->windowTitle(), QString::fromUtf8("tavorin模型"));
  EXPECT_EQ(head_title(win.page()), QString::fromUtf8("设置"));

  win.click("lang-en");
  // The window title changes with the click, while the page's texts wait for the sync below.
  EXPECT_EQ(win.w->windowTitle(), QStringLiteral("quorvex"));
  EXPECT_EQ(win.stored().lang, "en");
  win.sync();
  EXPECT_EQ(head_title(win.page()), QStringLiteral("Settings"));
  EXPECT_EQ(win.text_of("export-logs"), QString::fromUtf8("Export logs →"));
  EXPECT_EQ(win.page()->appear()->lang_shown(), "en");
  win.d().nav.show(app::Page::Account);
  win.d().notify();
  win.sync();
  EXPECT_EQ(head_title(account), ui::qs(i18n::entry("account.title").en));
  win.d().nav.show(app::Page::Settings);
  win.d().notify();
  win.sync();

  // The language in use: the title is not set again and nothing is written.
  win.w->setWindowTitle(QStringLiteral("kept"));
  fs::remove(win.prefs_file);
  win.click("lang-en");
  // "kept" is a marker no language produces; setting the title again, even to the same language,
  // would replace it.
  EXPECT_EQ(win.w->windowTitle(), QStringLiteral("kept"));
  EXPECT_TRUE(wait(app::prefs_saved));
  EXPECT_FALSE(fs::exists(win.prefs_file));

  win.click("lang-zh");
  EXPECT_EQ(win.w->windowTitle(), QString::fromUtf8("tavorin模型"));
  EXPECT_EQ(win.stored().lang, "zh");
}

TEST(SettingsAppearance, MenuBarOnlyRowNeedsATrayAndHidesTheDockIcon) {
  Window win;
  // The window starts without a tray here. Hiding the dock icon leaves the tray as the way back to
  // the app, so the row depends on one.
  EXPECT_FALSE(win.page()->appear()->hide_dock_visible());
  EXPECT_FALSE(win.shown("sw-hide-dock"));

  win.w->set_tray_available(true);
  win.d().notify();
  win.sync();
  ASSERT_TRUE(win.page()->appear()->hide_dock_visible());
  auto* sw = win.find<ui::Switch>("sw-hide-dock");
  EXPECT_FALSE(sw->isChecked());

  win.click("sw-hide-dock");
  EXPECT_TRUE(win.d().settings.hide_dock_icon);
  // Accessory is the macOS policy for an app without a dock icon, and Regular the one with it. The
  // policy follows the click directly; the switch is compared after a sync.
  EXPECT_EQ(macwin::activation_policy(), macwin::ActivationPolicy::Accessory);
  EXPECT_TRUE(win.stored().hide_dock_icon);
  win.sync();
  EXPECT_TRUE(sw->isChecked());

  win.click("sw-hide-dock");
  EXPECT_FALSE(win.d().settings.hide_dock_icon);
  EXPECT_EQ(macwin::activation_policy(), macwin::ActivationPolicy::Regular);
  EXPECT_FALSE(win.stored().hide_dock_icon);
}

// ---- storage ----------------------------------------------------------------------------

TEST(SettingsStorage, DownloadSourceShowsSavingRefusalAndCommandLineValues) {
  Window win;
  auto* storage = win.page()->storage();
  // Read after the Window is built, because its preferences set the language that say() answers
  // in.
  const QString hint = ui::say("settings.dl_source.hint");
  EXPECT_EQ(storage->source_shown(), std::string("auto"));
  EXPECT_EQ(storage->source_note_shown(), hint);
  EXPECT_EQ(storage->source_status_shown(), QString());

  // The engine's change waits at the stand-in's gate: the status shows while
  // it runs.
  set_scenarios(win.home, "config.set.download-source.hold\n");
  // The segments' object names are the stored values themselves, comma included.
  win.click("huggingface,modelscope");
  ASSERT_TRUE(wait([&] { return storage->source_status_shown() == QString::fromUtf8("保存中…"); }));
  EXPECT_EQ(storage->source_shown(), std::string("auto"));  // until the engine has accepted it
  // Clearing the scenarios opens the gate, so the held change can finish and the status goes away.
  set_scenarios(win.home, "");
  ASSERT_TRUE(wait([&] { return storage->source_status_shown().isEmpty(); }));
  EXPECT_EQ(storage->source_shown(), std::string("huggingface,modelscope"));

  // A refusal leaves the engine's text in warning text; the segment stays.
  set_scenarios(win.home, "config.set.download-source.fail=source refused\n");
  win.click("modelscope,huggingface");
  ASSERT_TRUE(wait([&] { return storage->source_error_shown() == QStringLiteral("source refused"); }));
  EXPECT_EQ(storage->source_shown(), std::string("huggingface,modelscope"));
  EXPECT_EQ(storage->source_note_shown(), hint);

  // The next change clears it.
  set_scenarios(win.home, "");
  win.click("auto");
  // One sync is enough for the old error to go, as it is cleared when the change starts; the new
  // segment has to wait for the engine's answer.
  win.sync();
  EXPECT_EQ(storage->source_error_shown(), QString());
  ASSERT_TRUE(wait([&] { return storage->source_shown() == std::string("auto"); }));

  // Locked from the command line: no segment, the locked note instead of the hint.
  ASSERT_TRUE(serve::engine_run({"config", "set", "download-source", "modelscope"}));
  // The value was changed through the engine's command line, behind the window's back, so the
  // controller has to read it again.
  win.d().settings.refresh_download_source();
  ASSERT_TRUE(wait([&] { return win.d().settings.download_source == "modelscope"; }));
  win.sync();
  // "modelscope" alone matches none of the three offered values, hence nullopt rather than a
  // fallback to "auto".
  EXPECT_EQ(storage->source_shown(), std::nullopt);
  EXPECT_TRUE(storage->source_note_shown().contains(QString::fromUtf8("魔搭"))) << storage->source_note_shown().toStdString();
}

TEST(SettingsStorage, CopyInputSwitchMovesOnlyWhenTheEngineAccepts) {
  Window win;
  auto* sw = win.find<ui::Switch>("sw-copy-input");
  ASSERT_NE(sw, nullptr);
  ASSERT_FALSE(win.d().settings.artifacts_copy_input);
  EXPECT_TRUE(win.shown("copy-input-hint"));

  set_scenarios(win.home, "config.set.artifacts-copy-input.fail=read-only profile\n");
  win.click("sw-copy-input");
  EXPECT_FALSE(sw->isChecked());  // put back at once
  // Checked a second time after the refusal has arrived, since the late answer must not move the
  // switch either.
  ASSERT_TRUE(wait([&] { return !win.d().settings.copy_input_busy; }));
  win.sync();
  EXPECT_FALSE(sw->isChecked());

  set_scenarios(win.home, "");
  win.click("sw-copy-input");
  EXPECT_FALSE(sw->isChecked());
  ASSERT_TRUE(wait([&] { return sw->isChecked(); }));
  EXPECT_TRUE(win.d().settings.artifacts_copy_input);
  // Asks the engine itself, so the test does not rest on the window's own copy of the setting. A
  // missing key reads as false and fails the comparison.
  auto out = serve::engine_cmd_capture({"config", "show", "--json"});
  ASSERT_TRUE(out);
  EXPECT_EQ(nlohmann::json::parse(*out).value("artifacts_copy_input", false), true);
}

TEST(SettingsStorage, SectionOrder) {
  Window win;
  // Resized and laid out explicitly so that the positions read below are final ones.
  win.page()->resize(1000, 3000);
  quorvex::testing::flush_layouts();
  auto y = [&](const char* id) {
    // mapTo() needs the page to be an ancestor of the widget, so the names listed below must
    // belong to the page and not to its notice strip.
    QWidget* x = win.find(id);
    return x ? x->mapTo(win.page(), QPoint(0, 0)).y() : -1;
  };
  const char* order[] = {"settings-engine", "settings-appear", "dl-source-track", "models-dir",
                         "sw-copy-input",   "settings-logs",   "settings-about"};
  // Compares neighbours, strictly: seven names give six checks, the first being "settings-engine"
  // above "settings-appear".
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(y(order[i - 1]), y(order[i])) << order[i];
}

// ---- logs and about ---------------------------------------------------------------------

TEST(SettingsLogs, ExportShowsItsOutcomeAndTheFolderOpens) {
  Window win;
  EXPECT_FALSE(win.shown("log-export-outcome"));
  win.click("open-logs-dir");
  // The quotes are part of the search, so it matches the whole JSON string "open" and not a longer
  // word containing it.
  ASSERT_TRUE(wait([&] { return win.reveals().find("\"open\"") != std::string::npos; }));

  win.click("export-logs");
  ASSERT_TRUE(wait([&] { return win.shown("export-path-log"); }));
  // A copy, because dismissing the outcome further down clears log_export while the path is still
  // being compared.
  const std::string path = win.d().bench.log_export->value();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(win.find<ui::Text>("export-path-log")->text().contains(QString::fromStdString(path)));
  EXPECT_EQ(win.text_of("export-logs"), QString::fromUtf8("导出日志 →"));
  win.click("reveal-export-log");
  ASSERT_TRUE(wait([&] { return win.reveals().find(path) != std::string::npos; }));
  win.click("dismiss-export-log");
  win.sync();
  EXPECT_FALSE(win.shown("log-export-outcome"));
  // Dismissing drops the stored outcome as well as hiding the row, so a later sync has nothing to
  // show again.
  EXPECT_FALSE(win.d().bench.log_export.has_value());

  // A failed export: the error after "⚠ ", and only the dismiss link.
  set_scenarios(win.home, "log.export.disk-full\n");
  win.click("export-logs");
  ASSERT_TRUE(wait([&] { return win.shown("export-error-log"); }));
  EXPECT_EQ(win.find<ui::Text>("export-error-log")->text(), QString::fromUtf8("⚠ 日志打包失败：磁盘已满"));
  EXPECT_FALSE(win.shown("reveal-export-log"));
  EXPECT_TRUE(win.shown("dismiss-export-log"));
}

// Messages already on the page are worded again after a language switch.
TEST(SettingsLogs, MessagesShownFollowALanguageSwitch) {
  Window win;
  // Assigning a Msg stores the error side, whereas a string stores the path of a finished export.
  // A Msg is made from a text key, which is what allows it to be worded again in another language.
  win.d().bench.log_export = i18n::Msg::of("serve.err.unreachable_plain");
  win.d().settings.models_dir_notice = i18n::Msg::of("settings.models_dir.saved");
  win.d().notify();
  auto text = [&](const char* id) {
    auto* t = win.find<ui::Text>(id);
    return t ? t->text() : QString();
  };
  ASSERT_TRUE(wait([&] { return win.shown("export-error-log"); }));
  EXPECT_EQ(text("export-error-log"), QString::fromUtf8("⚠ 连不上本机引擎"));
  EXPECT_EQ(text("md-line"), QString::fromUtf8("已保存，重启引擎后生效。"));
  win.d().settings.set_lang("en");
  ASSERT_TRUE(wait([&] { return text("export-error-log") == "⚠ Can't reach the on-device engine"; }))
      << text("export-error-log").toStdString();
  // No wait of its own: both messages are expected to change in the same pass as the one awaited
  // above.
  EXPECT_EQ(text("md-line"), "Saved — restart the engine to apply.");
}

TEST(SettingsLogs, ExportingReadsMutedAndASecondClickStartsNothing) {
  Window win;
  app::BenchState& b = win.d().bench;
  // Set by hand, so the page looks busy without a real export running. The earlier path is a
  // marker that a newly started export would disturb.
  b.logs_exporting = true;
  b.log_export = std::string("/earlier/quorvex-logs-1.zip");
  win.d().notify();
  win.sync();
  EXPECT_EQ(win.text_of("export-logs"), QString::fromUtf8("导出中…"));
  EXPECT_EQ(win.find<ui::Box>("export-logs")->own_text_color(), views::settings::muted().now());
  win.click("export-logs");
  // Gives an export wrongly started by the click time to finish, so the checks below would see its
  // result.
  EXPECT_TRUE(settle_background());
  EXPECT_TRUE(b.logs_exporting);
  ASSERT_TRUE(b.log_export.has_value());
  EXPECT_EQ(b.log_export->value(), "/earlier/quorvex-logs-1.zip");
  b.logs_exporting = false;
}

TEST(SettingsAbout, VersionAndFeedback) {
  Window win;
  EXPECT_EQ(win.find<ui::Text>("settings-version")->text(), QStringLiteral("v") + QString::fromLatin1(app::kVersion));
  EXPECT_TRUE(win.shown("update-check"));  // the update row, idle: it offers a check
  {
    // nullopt removes the variable, so a value from the environment of whoever runs the tests does
    // not count.
    quorvex::testing::ScopedEnv unset("QUORVEX_FEEDBACK_URL", std::nullopt);
    win.click("feedback");
  }
  // An organisation's own page replaces it; only an https:// address does.
  {
    quorvex::testing::ScopedEnv own("QUORVEX_FEEDBACK_URL", "https://tracker.example/new");
    win.click("feedback");
    // The same window is clicked after each change, so the variable has to be read at the click
    // and not at start-up.
    own.set("file:///etc/passwd");
    win.click("feedback");
  }
  // Three clicks in order: unset gives the built-in address, the https one is used as it is, and
  // the file: one falls back to the built-in address.
  EXPECT_EQ(win.opened, (std::vector<std::string>{app::kFeedbackUrl, "https://tracker.example/new", app::kFeedbackUrl}));
}

}  // namespace settings_page_test
