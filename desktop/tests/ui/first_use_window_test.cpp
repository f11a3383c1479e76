// What a new user meets in the whole window on a fresh profile, against the
// stand-in engine: a language switch in Settings reaches every input's
// placeholder at once; Translate with nothing typed starts nothing; the model
// gate's download can be cancelled from the page, keeps what was typed, and
// once the model is there one press sends it.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <optional>

#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/capability.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace first_use_window_test {

namespace {

using namespace tavorin_desktop;
using quorvex::testing::chat_journal;
using quorvex::testing::set_scenarios;
using quorvex::testing::write_file;
using namespace quorvex::testing::window;

QString placeholder_of(QWidget* root, const char* id) {
  for (auto* in : root->findChildren<ui::TextInput*>(QString::fromLatin1(id)))
    if (in->isVisibleTo(root)) return in->placeholderText();
  return QStringLiteral("<none>");
}

// A fresh profile with the stand-in at a fast pace, and once open() has run,
// the whole window signed in on it.
struct FreshWindow {
  quorvex::testing::LookGuard look;
  quorvex::testing::ScopedEnv fast{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  quorvex::testing::TempHome home;
  std::optional<quorvex::testing::StandinServer> server;
  std::unique_ptr<main::MainWindow> w;
  QWidget* root = nullptr;

  app::Desktop& d() { return w->desktop(); }
  ::testing::AssertionResult open(bool light, const char* lang) {
    server.emplace();
    w = open_window(light, lang);
    root = w.get();
    return sign_in(root, w->desktop());
  }
};

TEST(FirstUseWindow, ALanguageSwitchReachesEveryPlaceholderAtOnce) {
  FreshWindow f;
  write_file(f.home.product() / "profiles" / "default" / "standin" / "models.json",
             R"({"Parla-MT-4B": {"installed": true}})");
  ASSERT_TRUE(f.open(true, "zh"));
  QWidget* root = f.root;
  app::Desktop& d = f.d();
  ASSERT_TRUE(open_capability(root, d, data::Domain::Translate, "translate-input"));
  EXPECT_EQ(placeholder_of(root, "translate-input"), QString::fromUtf8("输入要翻译的文字…"));

  click(root, "nav.settings");
  ASSERT_TRUE(wait([&] { return visible(root, "lang-en"); }));
  click(root, "lang-en");
  ASSERT_TRUE(i18n::english());
  EXPECT_EQ(d.translate.translate_input.placeholder(), "Enter text to translate…");
  EXPECT_EQ(d.convo.chat_input.placeholder(), "Say something…");
  EXPECT_EQ(d.kb.kb_search_input.placeholder(), "Type a keyword for semantic search…");
  EXPECT_EQ(f.w->windowTitle(), ui::say("brand.name"));
  // Qt's own texts too: its file dialog where no desktop chooser runs.
  const auto qt_look_in = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
  EXPECT_EQ(qt_look_in(), "Look in:");

  // The inputs on their pages show it.
  ASSERT_TRUE(open_capability(root, d, data::Domain::Translate, "translate-input"));
  EXPECT_EQ(placeholder_of(root, "translate-input"), "Enter text to translate…");
  ASSERT_TRUE(open_capability(root, d, data::Domain::Chat, "chat-input"));
  EXPECT_EQ(placeholder_of(root, "chat-input"), "Say something…");

  // And back.
  click(root, "nav.settings");
  ASSERT_TRUE(wait([&] { return visible(root, "lang-zh"); }));
  click(root, "lang-zh");
  EXPECT_NE(qt_look_in(), "Look in:") << "Qt's texts stay in English";
  ASSERT_TRUE(open_capability(root, d, data::Domain::Chat, "chat-input"));
  EXPECT_EQ(placeholder_of(root, "chat-input"), QString::fromUtf8("说点什么…"));
}

// The translation page of a machine with no translation model, once the
// start-up has read the catalog.
::testing::AssertionResult open_translate_without_model(QWidget* root, const app::Desktop& d) {
  click(root, "nav.capabilities");
  const QString card = ui::qs(views::capability::name(data::Domain::Translate));
  if (!wait([&] { return visible(root, card); })) return ::testing::AssertionFailure() << "no translation card";
  click(root, card);
  if (!wait([&] { return visible(root, "btn-translate") && !d.models.catalog.empty(); }))
    return ::testing::AssertionFailure() << "no translation page with the catalog read";
  return ::testing::AssertionSuccess();
}

TEST(FirstUseWindow, TranslateWithNothingTypedStartsNothing) {
  FreshWindow f;  // no translation model downloaded
  ASSERT_TRUE(f.open(true, "en"));
  QWidget* root = f.root;
  app::Desktop& d = f.d();
  const auto& home = f.home;
  ASSERT_TRUE(open_translate_without_model(root, d));
  auto* input = root->findChild<ui::TextInput*>("translate-input");
  ASSERT_TRUE(input);
  const QPoint before = input->mapTo(root, QPoint(0, 0));

  for (const char* blank : {"", "   ", "\n\t"}) {
    d.translate.translate_input.set_text(QString::fromUtf8(blank));
    click(root, "btn-translate");
    EXPECT_FALSE(d.models.needs_model_domain) << "no gate for " << blank;
    EXPECT_FALSE(visible(root, "model-gate"));
    EXPECT_FALSE(d.translate.translate_busy);
    EXPECT_EQ(input->mapTo(root, QPoint(0, 0)), before) << "the input stays where it was";
  }
  EXPECT_TRUE(chat_journal(home).empty());
}

TEST(FirstUseWindow, TheGatesDownloadCancelsKeepsTheTextAndOnePressSendsIt) {
  FreshWindow f;  // no translation model downloaded
  ASSERT_TRUE(f.open(false, "en"));
  QWidget* root = f.root;
  app::Desktop& d = f.d();
  const auto& home = f.home;
  ASSERT_TRUE(open_translate_without_model(root, d));

  auto* input = root->findChild<ui::TextInput*>("translate-input");
  ASSERT_TRUE(input);
  input->setFocus();
  QTest::keyClicks(input, "Good morning, river path.");
  settle();
  click(root, "btn-translate");
  ASSERT_TRUE(wait([&] { return visible(root, "model-gate-dl"); }));

  // The download holds at 37 % until it is killed: the banner shows it and
  // offers Cancel.
  set_scenarios(home, "download.hang=37\n");
  click(root, "model-gate-dl");
  ASSERT_TRUE(wait([&] { return visible(root, "model-gate-dl-cancel") && d.models.download_model; }));
  EXPECT_TRUE(f.w->grab().save(quorvex::testing::shots_dir() + "/gate-downloading-dark-en.png"));
  click(root, "model-gate-dl-cancel");
  ASSERT_TRUE(wait([&] { return !d.models.download_model && !visible(root, "model-gate"); }));
  EXPECT_EQ(input->toPlainText(), "Good morning, river path.") << "what was typed stays";
  EXPECT_FALSE(d.models.capability_ready(data::Domain::Translate));

  // Downloaded this time; then one press sends the kept text.
  set_scenarios(home, "");
  click(root, "btn-translate");
  ASSERT_TRUE(wait([&] { return visible(root, "model-gate-dl"); }));
  click(root, "model-gate-dl");
  ASSERT_TRUE(wait([&] { return d.models.capability_ready(data::Domain::Translate) && !visible(root, "model-gate"); },
                   30000));
  EXPECT_EQ(input->toPlainText(), "Good morning, river path.");
  click(root, "btn-translate");
  const QString want = QString::fromUtf8("[中文] Good morning, river path.");
  ASSERT_TRUE(wait([&] { return text_of(root, "translate-output") == want && visible(root, "btn-translate"); }))
      << text_of(root, "translate-output").toStdString();
  EXPECT_EQ(chat_journal(home).size(), 1u);
}

}  // namespace

}  // namespace first_use_window_test
