// The engine settings through the controller against the stand-in engine
// (each change and read, refusals, stale reads, the memory guard's flash, a
// hung engine), the settings page's engine section through the whole window
// (the port field's Enter rules), launch at login and the command-line row.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/system/autostart.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/views/settings.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace settings_flow_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::read_file;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using views::settings::CliNote;
using views::settings::CliShown;
using views::settings::GuardStatus;

namespace {

// An upper limit in milliseconds for a wait. Waits return as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int kWait = 15000;

bool wait(const std::function<bool()>& pred, int ms = kWait) { return quorvex::testing::wait_for(pred, ms); }

// A private HOME whose profile points at an unused port (nothing listens),
// with the controller and, on demand, the whole window on the settings page.
struct Fixture {
  // The home must come first: choosing the port writes to the profile inside it, and the
  // controller built later reads that profile. Members are destroyed in reverse order, so the home
  // also outlives the rest.
  TempHome home;
  uint16_t port = quorvex::testing::use_unused_port();
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<app::RootView> root;
  std::vector<app::Prefs> saved;

  size_t sent_from = 0;

  Fixture() {
    sent_from = all_sent().size();  // the fixture's own port setting
    d = std::make_unique<app::Desktop>(app::Prefs{});
    // Records each saved set of preferences, so a test can count the saves and look at the last
    // one.
    d->settings.prefs_writer = [this](const app::Prefs& p) { saved.push_back(p); };
  }
  ~Fixture() {
    // The window refers to the controller, so it goes first. The controller goes next by hand,
    // because its writer appends to the saved list, which is declared after it and would otherwise
    // be destroyed before it.
    root.reset();
    d.reset();
  }

  // Signing in and choosing the page come before the root view is built, so its first render is
  // already the settings page. Tests must call this before find(), which goes through the root
  // pointer unchecked.
  void open_window() {
    app::install_views();
    d->account.signed_in = true;
    d->nav.show(app::Page::Settings);
    root = std::make_unique<app::RootView>(*d);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(1120, 760);
    root->show();
    QApplication::processEvents();
  }
  template <class W = QWidget>
  W* find(const char* id) const {
    return root->findChild<W*>(QString::fromUtf8(id));
  }

  // What the stand-in received through `config set` since the fixture stood,
  // one line each.
  std::string all_sent() const {
    // The log is absent until the first `config set`, and that counts as nothing sent.
    const fs::path log = home.product() / "profiles" / "default" / "standin" / "config-set.log";
    return fs::exists(log) ? read_file(log) : std::string();
  }
  // The offset must not exceed the log's length or substr throws, so this relies on the log
  // growing and not being cut during a test.
  std::string sent() const { return all_sent().substr(sent_from); }
  // The engine's stored value of a `config show --json` key, as JSON text.
  std::string shown(const std::string& key) const {
    // Parsing runs without exceptions, so a malformed answer ends as "(missing)" and not as a
    // throw. Since dump() gives JSON text, a string comes back with its quotes, as in
    // "\"strict\"", while a number is plain, as in 8080.
    auto out = serve::engine_cmd_capture({"config", "show", "--json"});
    if (!out) return "(no answer)";
    auto j = nlohmann::json::parse(*out, nullptr, false);
    return j.is_object() && j.contains(key) ? j[key].dump() : "(missing)";
  }
  void engine_set(const std::string& key, const std::string& value) {
    // A failed assertion in a helper leaves the helper alone, so the calling test goes on. The key
    // is printed to show which setting was refused.
    ASSERT_TRUE(serve::engine_run({"config", "set", key, value})) << key;
  }
};

// Captures what the controller writes to standard error while it lives.
struct Stderr {
  // GoogleTest allows one capture of standard error at a time, and take() ends it. Create this
  // before the action to be observed and call take() once.
  Stderr() { testing::internal::CaptureStderr(); }
  std::string take() { return testing::internal::GetCapturedStderr(); }
};

}  // namespace

// ---- derivations ------------------------------------------------------------------------

TEST(SettingsRules, PortEntries) {
  struct Case {
    const char* text;
    std::optional<uint16_t> want;
  };
  // Surrounding blanks and a single plus sign are accepted, and the range is 1024 to 65535 with
  // both ends included. 65536 would wrap to 0 in sixteen bits and the last entry does not fit in
  // thirty-two, so both show that the range is checked before narrowing.
  const Case cases[] = {
      {"8080", 8080}, {"  8080  ", 8080}, {"\t8080\n", 8080}, {"+8080", 8080}, {"1024", 1024},
      {"65535", 65535}, {"1023", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {"80a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"   ", std::nullopt}, {"++8080", std::nullopt}, {"80 80", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(app::parse_port_entry(c.text), c.want) << "'" << c.text << "'";
}

TEST(SettingsRules, MemoryGuardStatusSelectionAndNote) {
  // The first argument is the busy flag and the second the flash. A running change wins over a
  // flash left by an earlier one, and with neither there is no status to show.
  EXPECT_EQ(views::settings::guard_status(true, true), GuardStatus::Saving);
  EXPECT_EQ(views::settings::guard_status(false, true), GuardStatus::Saved);
  EXPECT_EQ(views::settings::guard_status(false, false), GuardStatus::Failed);
  EXPECT_EQ(views::settings::guard_status(false, std::nullopt), GuardStatus::None);
  struct Case {
    const char* value;
    bool known;
    const char* selected;  // nullptr: none
    bool note;
  };
  const Case cases[] = {
      {"balanced", false, nullptr, false}, {"balanced", true, "balanced", false}, {"strict", true, "strict", false},
      {"custom", true, nullptr, true},     {"custom", false, nullptr, false},     {"weird", true, nullptr, false},
  };
  // A tier is highlighted only once the engine's value is known, so the "balanced" default alone
  // selects nothing. A value outside the tier list selects nothing either, and of those "custom"
  // gets the note while "weird" does not.
  for (const Case& c : cases) {
    std::optional<std::string> sel;
    for (auto t : views::settings::kTiers)
      if (views::settings::tier_selected(t, c.value, c.known)) sel = std::string(t);
    EXPECT_EQ(sel, c.selected ? std::optional<std::string>(c.selected) : std::nullopt) << c.value << c.known;
    EXPECT_EQ(views::settings::custom_note_shown(c.value, c.known), c.note) << c.value;
  }
}

TEST(SettingsRules, CommandLineRow) {
  using cli_install::CliStatus;
  struct Case {
    CliStatus status;
    bool busy;
    std::optional<std::string> msg;
    CliShown shown;
    CliNote note;
  };
  // An installed command shows its usage even when an old failure text is still stored. A missing
  // bundled command offers no button, and a running install takes the button's place.
  const Case cases[] = {
      {CliStatus::Installed, false, "old failure", CliShown::Installed, CliNote::Usage},
      {CliStatus::NotInstalled, false, std::nullopt, CliShown::InstallButton, CliNote::None},
      {CliStatus::NotInstalled, true, std::nullopt, CliShown::Installing, CliNote::None},
      {CliStatus::NotInstalled, false, "已取消", CliShown::InstallButton, CliNote::Message},
      {CliStatus::Absent, false, std::nullopt, CliShown::Unavailable, CliNote::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(views::settings::cli_shown(c.status, c.busy), c.shown);
    EXPECT_EQ(views::settings::cli_note(c.status, c.msg), c.note);
  }
}

// ---- the port field through the whole window --------------------------------------------

TEST(SettingsWindow, PortSavesOnReturnOnlyAndRejectsBadEntries) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  Fixture f;
  f.open_window();
  auto* input = f.find<ui::TextInput>("input-port");
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->isVisibleTo(f.root.get()));
  EXPECT_EQ(input->value(), QString::number(f.port));
  auto* line = f.find<ui::Text>("port-msg");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QString::fromUtf8(i18n::tr("settings.port.hint")));

  input->setFocus();
  input->selectAll();
  // The blanks are typed on purpose: the engine must receive 8080 without them, as the log check
  // below shows.
  QTest::keyClicks(input, " 8080 ");
  // Shift+Return and leaving the field save nothing.
  QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_FALSE(f.d->settings.port_busy);
  input->clearFocus();
  QApplication::processEvents();
  EXPECT_FALSE(f.d->settings.port_busy);
  EXPECT_FALSE(f.d->settings.port_msg.has_value());

  input->setFocus();
  QTest::keyClick(input, Qt::Key_Return);
  // The busy flag is set within the key event itself, before the engine answers, so it can be
  // checked without waiting. The result needs the wait that follows.
  EXPECT_TRUE(f.d->settings.port_busy);
  ASSERT_TRUE(wait([&] { return !f.d->settings.port_busy; }));
  EXPECT_EQ(f.d->settings.port_msg, i18n::Msg::of("settings.port.saved"));
  EXPECT_FALSE(f.d->settings.port_msg_error);
  EXPECT_EQ(f.sent(), "config set serve-port 8080\n");
  EXPECT_EQ(f.shown("serve_port"), "8080");
  ASSERT_TRUE(wait([&] { return line->text() == QString::fromUtf8(i18n::tr("settings.port.saved")); }));
  // The note on screen follows a switch of language, and back.
  {
    const bool was_english = i18n::english();
    const QString before = line->text();
    // The controller's stored language is first brought in line with the one in use, since the
    // test set that directly through i18n. After that, set_lang makes a real change in both
    // directions.
    f.d->settings.lang = was_english ? "en" : "zh";
    f.d->settings.set_lang(was_english ? "zh" : "en");
    ASSERT_NE(i18n::english(), was_english);
    EXPECT_TRUE(wait([&] { return line->text() == QString::fromUtf8(i18n::tr("settings.port.saved")); }));
    // Comparing with the earlier text shows that the line really changed. The wait above would
    // also pass if both languages had the same wording.
    EXPECT_NE(line->text(), before);
    f.d->settings.set_lang(was_english ? "en" : "zh");
    EXPECT_TRUE(wait([&] { return line->text() == before; }));
  }

  // A bad entry shows the invalid text and sends nothing, also while a save runs.
  for (const char* bad : {"1023", "80a", ""}) {
    input->selectAll();
    QTest::keyClicks(input, bad);
    // Typing an empty string sends no keys, so the selected old text would stay in the field.
    // Clearing it by hand gives the empty entry its turn.
    if (std::string(bad).empty()) input->set_value({});
    // Return with Control submits like plain Return, in contrast to Shift and Return above.
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(f.d->settings.port_msg, i18n::Msg::of("settings.port.invalid")) << bad;
    EXPECT_TRUE(f.d->settings.port_msg_error) << bad;
    EXPECT_FALSE(f.d->settings.port_busy) << bad;
  }
  f.d->settings.port_busy = true;  // a save still under way
  // The entry is valid this time, so the busy flag alone stops it. Had the save run, the message
  // would have changed and 9090 would appear in the log compared below.
  input->set_value(QStringLiteral("9090"));
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(f.d->settings.port_msg, i18n::Msg::of("settings.port.invalid"));  // untouched, no message
  f.d->settings.port_busy = false;
  EXPECT_EQ(f.sent(), "config set serve-port 8080\n");
}

TEST(SettingsWindow, RefusedPortShowsTheEngineText) {
  Fixture f;
  set_scenarios(f.home, "config.set.serve-port.fail=port 8080 is taken\n");
  f.d->settings.port_input.set_text(QStringLiteral("8080"));
  f.d->settings.save_port();
  ASSERT_TRUE(wait([&] { return !f.d->settings.port_busy; }));
  EXPECT_EQ(f.d->settings.port_msg, i18n::Msg::lit("port 8080 is taken"));
  EXPECT_TRUE(f.d->settings.port_msg_error);
  // The engine still holds the port chosen by the fixture, so the refused value was not stored.
  EXPECT_EQ(f.shown("serve_port"), std::to_string(f.port));
}

// ---- changes and reads against the stand-in -----------------------------------------

TEST(SettingsEngine, EachChangeReachesTheEngineAndEachReadComesBack) {
  Fixture f;
  app::SettingsState& s = f.d->settings;

  s.set_memory_guard("strict");
  EXPECT_TRUE(s.memory_guard_busy);
  ASSERT_TRUE(wait([&] { return !s.memory_guard_busy; }));
  // The shown value is checked beside the engine's stored one, since the controller could show a
  // change that did not arrive.
  EXPECT_EQ(s.memory_guard, "strict");
  EXPECT_EQ(f.shown("memory_guard"), "\"strict\"");

  s.set_download_source("huggingface,modelscope");
  ASSERT_TRUE(wait([&] { return !s.download_source_busy; }));
  EXPECT_EQ(s.download_source, "huggingface,modelscope");
  // An accepted change makes the value known without a separate read, and from then on choosing
  // the same source again can be skipped.
  EXPECT_TRUE(s.download_source_known);
  EXPECT_EQ(f.shown("download_source"), "\"huggingface,modelscope\"");

  // This toggle has no busy flag, so the test waits for the value itself to change. Switching on
  // stores 20 minutes and switching off stores 0.
  const bool idle_before = s.idle_sleep;
  s.toggle_idle_sleep();
  ASSERT_TRUE(wait([&] { return s.idle_sleep != idle_before; }));
  EXPECT_EQ(f.shown("idle_unload_minutes"), idle_before ? "0" : "20");
  // Of the changes made so far, the idle switch is the one that is also kept in the desktop's
  // preferences, so there is exactly one save.
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved.back().idle_sleep, !idle_before);

  s.toggle_copy_input();
  ASSERT_TRUE(wait([&] { return !s.copy_input_busy; }));
  EXPECT_TRUE(s.artifacts_copy_input);
  EXPECT_EQ(f.shown("artifacts_copy_input"), "true");

  // Each change was awaited before the next began, so the log has a fixed order and can be
  // compared whole.
  EXPECT_EQ(f.sent(),
            "config set memory-guard strict\n"
            "config set download-source huggingface,modelscope\n"
            "config set idle-unload-minutes " +
                std::string(idle_before ? "0" : "20") +
                "\n"
                "config set artifacts-copy-input true\n");

  // Reads in a fresh controller take what the engine holds.
  app::Desktop fresh{app::Prefs{}};
  std::vector<app::Prefs> saved;
  fresh.settings.prefs_writer = [&](const app::Prefs& p) { saved.push_back(p); };
  // Starts from the value the engine no longer holds, so the read has to disagree, adopt the
  // engine's setting and save it once.
  fresh.settings.idle_sleep = idle_before;
  app::SettingsState& r = fresh.settings;
  r.refresh_idle_toggle();
  r.refresh_copy_input_toggle();
  r.refresh_memory_guard();
  r.refresh_download_source();
  ASSERT_TRUE(wait([&] {
    return r.memory_guard_known && r.download_source_known && r.artifacts_copy_input && r.idle_sleep != idle_before;
  }));
  EXPECT_EQ(r.memory_guard, "strict");
  EXPECT_EQ(r.download_source, "huggingface,modelscope");
  ASSERT_EQ(saved.size(), 1u);  // the idle read that disagreed saved once
}

TEST(SettingsEngine, IdleReadThatAgreesSavesNothing) {
  Fixture f;
  // Five minutes differs from the 20 that the switch itself writes, yet any time above zero should
  // read as on. It therefore agrees with the true set below.
  f.engine_set("idle-unload-minutes", "5");
  app::SettingsState& s = f.d->settings;
  s.idle_sleep = true;
  s.refresh_idle_toggle();
  // The read of another setting, started after it, ends after it.
  s.refresh_copy_input_toggle();
  // The copy setting now differs from its starting value, so the arrival of the second read can be
  // seen. It marks the point at which the idle read should have landed too.
  f.engine_set("artifacts-copy-input", "true");
  s.refresh_copy_input_toggle();
  ASSERT_TRUE(wait([&] { return s.artifacts_copy_input; }));
  EXPECT_TRUE(s.idle_sleep);
  EXPECT_TRUE(f.saved.empty());
}

TEST(SettingsEngine, RefusedChangesKeepTheValueAndPrintTheirLine) {
  Fixture f;
  set_scenarios(f.home,
                "config.set.memory-guard.fail=guard refused\n"
                "config.set.idle-unload-minutes.fail=idle refused\n"
                "config.set.artifacts-copy-input.fail=copy refused\n"
                "config.set.download-source.fail=source refused\n"
                "config.set.api-key.fail=key refused\n");
  app::SettingsState& s = f.d->settings;
  const bool idle = s.idle_sleep;
  // Counts the finished commands (the idle switch has no busy flag to wait on).
  auto done = std::make_shared<std::atomic<int>>(0);
  // The real command still runs inside the wrapper, and the count goes up after it returns. The
  // counter is atomic and shared because commands may finish on another thread and the stored
  // function may outlive this scope.
  auto real = s.ops.config_set;
  s.ops.config_set = [done, real](const std::string& k, const std::string& v) {
    auto r = real(k, v);
    ++*done;
    return r;
  };
  Stderr err;
  s.set_memory_guard("strict");
  s.toggle_idle_sleep();
  s.toggle_copy_input();
  s.set_download_source("modelscope,huggingface");
  s.api_key = "qv-old";
  s.set_api_key("generate");
  ASSERT_TRUE(wait([&] {
    // The count shows that the commands have returned, not that their results were applied. The
    // busy flags cover four of the five settings, and the event rounds after the wait give the
    // idle result time to be handled.
    return *done == 5 && !s.memory_guard_busy && !s.copy_input_busy && !s.download_source_busy && !s.api_key_busy;
  }));
  QApplication::processEvents();
  QApplication::processEvents();
  const std::string lines = err.take();
  // The lines are searched one by one, since five commands run together and may finish in any
  // order. The refused download source has no line here: its text goes to the page through
  // download_source_msg.
  EXPECT_NE(lines.find("[memguard] 设置内存护栏档位失败：guard refused\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[idle] 设置空闲自动歇失败：idle refused\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[artifacts] 设置复制输入失败：copy refused\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[api-key] 设置失败：key refused\n"), std::string::npos) << lines;
  EXPECT_EQ(s.memory_guard, "balanced");
  // False means a failed change and differs from an empty flash, which means there is nothing to
  // show.
  EXPECT_EQ(s.memory_guard_flash, false);
  EXPECT_EQ(s.idle_sleep, idle);
  EXPECT_FALSE(s.artifacts_copy_input);
  EXPECT_EQ(s.download_source, "auto");
  EXPECT_EQ(s.download_source_msg, std::string("source refused"));
  // The refusal must not mark the shown "auto" as known, or choosing it later would be skipped
  // although the engine never confirmed it.
  EXPECT_FALSE(s.download_source_known);
  EXPECT_EQ(s.api_key, std::string("qv-old"));
  EXPECT_FALSE(s.api_key_msg.has_value());
  EXPECT_TRUE(f.saved.empty());
}

TEST(SettingsEngine, ApiKeyWrittenThoughTheRestartFailed) {
  Fixture f;
  // Writing the key succeeds and the restart after it fails, so this tests a half-finished change:
  // the new key must be kept and the user told that the restart did not happen.
  set_scenarios(f.home, "serve.restart.fail=cannot restart\n");
  app::SettingsState& s = f.d->settings;
  s.api_key_reveal = true;
  Stderr err;
  s.set_api_key("generate");
  // The key is hidden again as soon as a change begins, before any answer, so a newly generated
  // key does not appear in the open.
  EXPECT_FALSE(s.api_key_reveal);
  s.set_api_key("none");  // ignored while the first runs
  ASSERT_TRUE(wait([&] { return !s.api_key_busy; }));
  const std::string lines = err.take();
  ASSERT_TRUE(s.api_key.has_value());
  EXPECT_EQ(s.api_key->rfind("qv-", 0), 0u);
  EXPECT_EQ(s.api_key_msg, i18n::tr("connect.apikey.restart_failed"));
  EXPECT_NE(lines.find("[api-key] 已写入密钥但重启引擎失败（请手动重启引擎生效）：cannot restart\n"), std::string::npos);
  // The first three characters are the common "qv-" prefix, so the search is for the part that
  // differs from key to key.
  EXPECT_EQ(lines.find(s.api_key->substr(3)), std::string::npos) << "the key went to standard error";
  // One line in the log confirms that the second request was dropped and not queued behind the
  // first.
  EXPECT_EQ(f.sent(), "config set api-key generate\n");
  // The failed restart still refreshes the engine; let that work land before
  // the controller and its profile go away.
  EXPECT_TRUE(quorvex::testing::settle_background());
}

TEST(SettingsEngine, ReadsThatStartedBeforeAChangeAreDropped) {
  Fixture f;
  // Every read answers late, with the engine's old values: the reads wait at
  // the stand-in's gate until the changes are done.
  const std::string old_values =
      "config.show.reply={\"download_source\":\"modelscope,huggingface\",\"memory_guard\":\"off\","
      "\"artifacts_copy_input\":false,\"api_key\":\"qv-stale\"}\n";
  set_scenarios(f.home, "config.show.hold\n" + old_values);
  app::SettingsState& s = f.d->settings;
  // Counts the finished reads.
  auto reads = std::make_shared<std::atomic<int>>(0);
  // Wraps a read so that the count rises after its value has been fetched. The value itself passes
  // through unchanged.
  auto count = [reads](auto fn) {
    return [reads, fn] {
      auto v = fn();
      ++*reads;
      return v;
    };
  };
  s.ops.read_download_source = count(s.ops.read_download_source);
  s.ops.read_memory_guard = count(s.ops.read_memory_guard);
  s.ops.read_copy_input = count(s.ops.read_copy_input);
  s.ops.read_api_key = count(s.ops.read_api_key);
  s.api_key = "qv-a";
  s.refresh_download_source();
  s.refresh_memory_guard();
  s.refresh_copy_input_toggle();
  s.refresh_api_key();
  // Changes applied while the reads wait (the commands themselves are not slow).
  s.set_download_source("auto");  // runs although "auto" is shown: nothing is known yet
  EXPECT_TRUE(s.download_source_busy);
  s.set_memory_guard("strict");
  s.toggle_copy_input();
  ASSERT_TRUE(wait([&] { return !s.download_source_busy && !s.memory_guard_busy && !s.copy_input_busy; }));
  // Without this check the test could pass for the wrong reason, with the reads finished before
  // the changes and nothing late left to drop.
  ASSERT_EQ(reads->load(), 0) << "the reads were held while the changes ran";
  // The key is replaced directly here and not through set_api_key. The waiting read began while
  // "qv-a" was shown, so its "qv-stale" must not overwrite the newer value.
  s.api_key = "qv-b";  // a key change landed meanwhile
  // Writing the scenarios again without the hold line lets the waiting reads go on. The reply
  // stays the outdated one, so taking any of them would show up in the values below.
  set_scenarios(f.home, old_values);
  // The late reads change nothing.
  ASSERT_TRUE(wait([&] { return *reads == 4; }));
  // The count rises before a result reaches the controller, so the events are processed to give a
  // wrongly accepted read the chance to show itself.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(s.download_source, "auto");
  EXPECT_EQ(s.memory_guard, "strict");
  EXPECT_TRUE(s.artifacts_copy_input);
  EXPECT_EQ(s.api_key, std::string("qv-b"));

  // Without a change the same late read is taken.
  f.d->settings.download_source_known = false;
  // The generation is what tells a late read that a change came in between. A read on its own must
  // leave it as it was, or two reads would cancel each other.
  const uint64_t gen = s.download_source_gen;
  s.refresh_download_source();
  s.refresh_memory_guard();
  ASSERT_TRUE(wait([&] { return s.download_source == "modelscope,huggingface" && s.memory_guard == "off"; }));
  EXPECT_EQ(s.download_source_gen, gen);
  EXPECT_TRUE(s.download_source_known);
}

TEST(SettingsEngine, MemoryGuardSkipsNothingUntilTheEngineValueIsKnown) {
  Fixture f;
  app::SettingsState& s = f.d->settings;
  ASSERT_EQ(s.memory_guard, "balanced");
  ASSERT_FALSE(s.memory_guard_known);
  s.set_memory_guard("balanced");  // shown before the read, not known
  // The value is the same as the one shown, but it is only a default until the engine has
  // confirmed it, so the command must still go out.
  EXPECT_TRUE(s.memory_guard_busy);
  ASSERT_TRUE(wait([&] { return !s.memory_guard_busy; }));
  EXPECT_TRUE(s.memory_guard_known);
  EXPECT_EQ(f.sent(), "config set memory-guard balanced\n");
  s.set_memory_guard("balanced");  // now a no-op
  EXPECT_FALSE(s.memory_guard_busy);
  s.set_download_source("auto");
  ASSERT_TRUE(wait([&] { return !s.download_source_busy; }));
  s.set_download_source("auto");
  EXPECT_FALSE(s.download_source_busy);
  // Four calls led to two commands: for each setting the first went out and the repeat was
  // skipped.
  EXPECT_EQ(f.sent(), "config set memory-guard balanced\nconfig set download-source auto\n");
}

TEST(SettingsEngine, FlashOfTheSecondOfTwoChangesOneSecondApartLastsItsFullTime) {
  Fixture f;
  // 1.8 s becomes 900 ms, 1 s becomes 500 ms.
  f.d->time = std::make_shared<app::TimeSource>(0.5);
  app::SettingsState& s = f.d->settings;
  using clock = std::chrono::steady_clock;
  s.set_memory_guard("strict");
  ASSERT_TRUE(wait([&] { return s.memory_guard_flash.has_value(); }));
  const auto first = clock::now();
  EXPECT_EQ(s.memory_guard_flash, true);
  // The first flash is due to clear at about 900 ms and the second change comes at about 500 ms,
  // so the second flash should last until about 1400 ms. Looking at 1100 ms falls between the two
  // clear steps.
  ASSERT_TRUE(wait([&] { return clock::now() - first >= std::chrono::milliseconds(500); }));
  s.set_memory_guard("relaxed");
  // Each applied change takes the next ticket, so 2 marks the second one. The flash alone could
  // not tell them apart, because it is still true from the first.
  ASSERT_TRUE(wait([&] { return s.memory_guard_flash_ticket == 2; }));
  const auto second = clock::now();
  // Past the first change's clear step: the second's flash stays.
  ASSERT_TRUE(wait([&] { return clock::now() - first >= std::chrono::milliseconds(1100); }));
  EXPECT_EQ(s.memory_guard_flash, true);
  ASSERT_TRUE(wait([&] { return !s.memory_guard_flash.has_value(); }));
  // The full time is 900 ms. The limit is a little lower because the clock is read after the wait
  // has noticed the ticket, slightly later than the flash began.
  EXPECT_GE(clock::now() - second, std::chrono::milliseconds(850));
  EXPECT_EQ(s.memory_guard, "relaxed");

  // The clear step of an older ticket does nothing.
  const uint64_t t1 = s.set_memory_guard_apply("off", std::nullopt);
  // A refusal text makes this a failed change, so the flash becomes false. Clearing with the older
  // ticket must leave that in place, and the newer ticket then removes it.
  const uint64_t t2 = s.set_memory_guard_apply("strict", std::string("refused"));
  s.memory_guard_flash_clear(t1);
  EXPECT_EQ(s.memory_guard_flash, false);
  s.memory_guard_flash_clear(t2);
  EXPECT_FALSE(s.memory_guard_flash.has_value());
}

TEST(SettingsEngine, AStoppedEngineEndsEveryBusyFlagWithTheUnresponsiveText) {
  Fixture f;
  quorvex::testing::StandinServer server;
  // Declared after the server, so it is destroyed first and wakes the process before the server's
  // own cleanup runs. That also holds when an assertion ends the test early.
  struct Wake {
    pid_t pid;
    ~Wake() { ::kill(pid, SIGCONT); }
  } wake{server.pid()};
  // Each setting waits on the engine, which never answers: its process is stopped.
  set_scenarios(f.home, "config.set.hold\n");
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  app::SettingsState& s = f.d->settings;
  s.port_input.set_text(QStringLiteral("8080"));
  s.save_port();
  s.set_memory_guard("strict");
  // The source shown is already "auto", but it is not known yet, so this still goes to the engine
  // and has to wait like the others.
  s.set_download_source("auto");
  s.toggle_copy_input();
  const std::string unresponsive(i18n::tr("serve.err.unresponsive"));
  ASSERT_TRUE(wait([&] {
    // No answer will come, so the flags can clear only through the controller's own time limit. A
    // setting without one would keep its control locked and run this wait to its end.
    return !s.port_busy && !s.memory_guard_busy && !s.download_source_busy && !s.copy_input_busy;
  }));
  ASSERT_TRUE(s.port_msg.has_value());
  EXPECT_EQ(s.port_msg->render(), unresponsive);
  EXPECT_EQ(s.download_source_msg, unresponsive);
  EXPECT_EQ(s.memory_guard, "balanced");
}

// ---- launch at login and the command-line row through the page ------------------------

TEST(SettingsWindow, LaunchAtLoginSwitchWritesAndRemovesTheEntry) {
  Fixture f;
  // Without this variable the entry path is derived from HOME, which the fixture has made private.
  // A value from the developer's session would lead outside it.
  unsetenv("XDG_CONFIG_HOME");
  f.open_window();
  const fs::path entry = *autostart::imp::entry_path();
  // The entry lies three levels below the home directory. Checking this before the click keeps the
  // test from writing to the real autostart folder.
  ASSERT_EQ(entry.parent_path().parent_path().parent_path(), f.home.path());
  auto* sw = f.find<ui::Switch>("sw-autostart");
  ASSERT_NE(sw, nullptr);
  EXPECT_FALSE(sw->isChecked());
  QTest::mouseClick(sw, Qt::LeftButton);
  EXPECT_FALSE(sw->isChecked()) << "the switch moves only with the controller";
  EXPECT_TRUE(f.d->settings.autostart_busy);
  ASSERT_TRUE(wait([&] { return !f.d->settings.autostart_busy; }));
  EXPECT_TRUE(f.d->settings.autostart);
  EXPECT_TRUE(fs::exists(entry));
  // The controller's flag changes first and the switch follows at a later render, so the widget
  // needs a wait of its own.
  ASSERT_TRUE(wait([&] { return sw->isChecked(); }));
  QTest::mouseClick(sw, Qt::LeftButton);
  ASSERT_TRUE(wait([&] { return !f.d->settings.autostart_busy && !sw->isChecked(); }));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(f.d->settings.autostart);
}

TEST(SettingsWindow, CommandLineRowInstallsThroughTheInjectedRunner) {
  Fixture f;
  quorvex::testing::TempDir bin;
  // Points the install at a temporary directory, so the real link location is left alone. The
  // setting is global to the process and is put back at the end of the test.
  cli_install::testing::set_link_dir(bin.path());
  const auto cli = *cli_install::bundled_cli();  // the stand-in next to the test
  int runs = 0;
  std::string answer(i18n::tr(cli_install::kCancelled));
  f.d->settings.ops.install_cli = [&, cli] {
    ++runs;
    return cli_install::install_with(cli, bin.path(), [&](const std::vector<std::string>& argv) {
      // The first run answers with exit code 126, which must end as the cancelled message. Later
      // runs drop the first word of the command and execute the rest, so the link is really made
      // without asking for more rights.
      if (runs == 1) return cli_install::RunResult{true, {}, 126, {}};
      return cli_install::run_process({argv.begin() + 1, argv.end()});
    });
  };
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  f.open_window();
  auto* section = f.root->findChild<views::settings::EngineSection*>();
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->cli_text_shown(), QString::fromUtf8(i18n::tr("settings.cli.install")));
  auto* install = f.find("install-cli");
  ASSERT_NE(install, nullptr);
  QTest::mouseClick(install, Qt::LeftButton);
  ASSERT_TRUE(wait([&] { return !f.d->settings.cli_busy; }));
  EXPECT_EQ(f.d->settings.cli_msg, std::string(i18n::tr(cli_install::kCancelled)));
  ASSERT_TRUE(wait([&] { return section->message_visible(); }));
  QTest::mouseClick(f.find("cli-msg-dismiss"), Qt::LeftButton);
  // Dismissing clears the stored message at once, while the row on the page disappears with the
  // next render.
  EXPECT_FALSE(f.d->settings.cli_msg.has_value());
  ASSERT_TRUE(wait([&] { return !section->message_visible(); }));

  // The button is looked up afresh, since the row may have been rebuilt while the message came and
  // went.
  QTest::mouseClick(f.find("install-cli"), Qt::LeftButton);
  ASSERT_TRUE(wait([&] { return !f.d->settings.cli_busy; }));
  EXPECT_FALSE(f.d->settings.cli_msg.has_value());
  // The status is read independently of the controller, so it confirms that the second run really
  // installed the link and did not merely report success.
  EXPECT_EQ(cli_install::status(), cli_install::CliStatus::Installed);
  ASSERT_TRUE(wait([&] { return section->usage_visible(); }));
  EXPECT_EQ(section->cli_text_shown(), QString::fromUtf8(i18n::tr("settings.cli.installed")));
  EXPECT_EQ(runs, 2);
  cli_install::testing::set_link_dir({});
}

}  // namespace settings_flow_test
