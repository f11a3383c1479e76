// The translation page through the whole window, as a user meets it: a fresh
// profile, the real start-up against the stand-in engine (its own translation
// model installed), the sign-in, the translation page; typing, Translate, the
// streamed result, copy, swap and "Reset to auto", the language list (picked
// from, and closed by a click outside), and Enter. Screenshots of the page
// with a result and with the open list go to <build>/shots, in both themes
// and languages, and at the window's minimum size.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>

#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/capability.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace translate_window_test {

namespace {

using namespace tavorin_desktop;
using quorvex::testing::chat_journal;
using quorvex::testing::set_scenarios;
using quorvex::testing::write_file;

using namespace quorvex::testing::window;

TEST(TranslateWindow, TranslateCopySwapPickAndEnter) {
  quorvex::testing::LookGuard look;
  const QString shots = quorvex::testing::shots_dir();
  quorvex::testing::ScopedEnv fast("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  for (const Look v : kLooks) {
    SCOPED_TRACE(v.name());
    const bool en = std::string(v.lang) == "en";
    // The language names the direction chip shows.
    const QString english = en ? "English" : QString::fromUtf8("英语");
    const QString chinese = en ? "Chinese" : QString::fromUtf8("中文");
    const QString japanese = en ? "Japanese" : QString::fromUtf8("日语");
    const QString arrow = QString::fromUtf8(" → ");

    quorvex::testing::TempHome home;
    // The engine's own translation model is downloaded already.
    write_file(home.product() / "profiles" / "default" / "standin" / "models.json",
               R"({"Parla-MT-4B": {"installed": true}})");
    quorvex::testing::StandinServer server;

    auto w = open_window(v.light, v.lang);
    QWidget* root = w.get();
    app::Desktop& d = w->desktop();
    const QString suffix = v.png_suffix();

    ASSERT_TRUE(sign_in(root, d));
    ASSERT_TRUE(open_capability(root, d, data::Domain::Translate, "translate-input"));
    ASSERT_TRUE(wait([&] { return visible(root, "translate-dir"); })) << "the catalog model's languages";
    EXPECT_TRUE(visible(root, "translate-auto"));
    EXPECT_EQ(text_of(root, "translate-output"), ui::say("cap.translate.output_placeholder"));

    // Latin text goes into Chinese while the direction is automatic.
    auto* input = root->findChild<ui::TextInput*>("translate-input");
    ASSERT_TRUE(input);
    input->setFocus();
    QTest::keyClicks(input, "Good morning, river path.");
    settle();
    EXPECT_EQ(text_of(root, "translate-dir"), english + arrow + chinese);

    click(root, "btn-translate");
    const QString want = QString::fromUtf8("[中文] Good morning, river path.");
    ASSERT_TRUE(wait([&] { return text_of(root, "translate-output") == want && visible(root, "btn-translate"); }))
        << text_of(root, "translate-output").toStdString();
    EXPECT_TRUE(visible(root, "translate-readout"));
    EXPECT_FALSE(visible(root, "translate-truncated"));

    click(root, "copy-translate");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), want);
    EXPECT_EQ(text_of(root, "copy-translate"), ui::say("cap.btn.copied"));
    EXPECT_TRUE(w->grab().save(shots + "/translate-result" + suffix));
    ASSERT_TRUE(wait([&] { return text_of(root, "copy-translate") == ui::say("cap.btn.copy"); }))
        << "the mark clears by itself";

    // Swap fixes the direction by hand; "Reset to auto" hands it back to the text.
    click(root, "translate-swap");
    EXPECT_EQ(text_of(root, "translate-dir"), chinese + arrow + english);
    EXPECT_TRUE(visible(root, "translate-auto-reset"));
    EXPECT_FALSE(visible(root, "translate-auto"));
    click(root, "translate-auto-reset");
    EXPECT_EQ(text_of(root, "translate-dir"), english + arrow + chinese);
    EXPECT_TRUE(visible(root, "translate-auto"));

    // The language list: Chinese is never offered; picking keeps the direction.
    click(root, "translate-dir");
    ASSERT_TRUE(visible(root, "lang-picker"));
    EXPECT_TRUE(visible(root, "lang-ja"));
    EXPECT_FALSE(visible(root, "lang-zh"));
    {
      auto* list = root->findChild<QWidget*>("lang-picker");
      const QRect at(list->mapTo(root, QPoint(0, 0)), list->size());
      EXPECT_TRUE(root->rect().contains(at)) << "the whole list lies inside the window";
      EXPECT_TRUE(visible(root, "lang-ru")) << "the last language is there";
    }
    EXPECT_TRUE(w->grab().save(shots + "/translate-languages" + suffix));
    click(root, "lang-ja");
    EXPECT_FALSE(visible(root, "lang-picker"));
    EXPECT_EQ(text_of(root, "translate-dir"), japanese + arrow + chinese);
    // A click outside the list closes it.
    click(root, "translate-dir");
    ASSERT_TRUE(visible(root, "lang-picker"));
    click(root, "cap-popup-dismiss");
    EXPECT_FALSE(visible(root, "lang-picker"));

    // Chinese text turns the direction round; Enter translates it into the
    // picked language.
    input->selectAll();
    input->insertPlainText(QString::fromUtf8("早上好"));
    settle();
    EXPECT_EQ(text_of(root, "translate-dir"), chinese + arrow + japanese);
    QTest::keyClick(input, Qt::Key_Return);
    const QString want_ja = QString::fromUtf8("[日语] 早上好");
    ASSERT_TRUE(wait([&] { return text_of(root, "translate-output") == want_ja && visible(root, "btn-translate"); }))
        << text_of(root, "translate-output").toStdString();
    EXPECT_EQ(chat_journal(home).size(), 2u);

    w->resize(main::kMinimumSize);
    settle();
    EXPECT_TRUE(w->grab().save(shots + "/translate-minimum" + suffix));
    w.reset();
  }
}


// The whole widget lies inside the window, cut by neither the window's edge
// nor a scroll area.
void expect_whole_in_window(QWidget* root, const char* id) {
  auto* w = root->findChild<QWidget*>(id);
  ASSERT_NE(w, nullptr) << id;
  ASSERT_TRUE(w->isVisibleTo(root)) << id;
  const QRect in_root(w->mapTo(root, QPoint(0, 0)), w->size());
  EXPECT_TRUE(root->rect().contains(in_root)) << id << " lies outside the window";
  EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect()) << id << " is cut by the window or a scroll area";
}

// However long the translation, it scrolls in its own area: the action row
// with Stop stays whole in the window while a long answer is held half-way
// (the stand-in stops after a few hundred words until the test lets it go),
// and with Translate once it is done; at the smallest window and a large
// one, in both languages.
TEST(TranslateWindow, StopAndTheActionRowStayInViewWhileALongTranslationScrolls) {
  quorvex::testing::LookGuard look;
  quorvex::testing::ScopedEnv fast("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  std::string text;
  for (int i = 0; i < 150; ++i) text += "Line " + std::to_string(i) + " of a long letter about the river path.\n";
  const struct {
    const char* lang;
    QSize size;
  } cases[] = {{"en", main::kMinimumSize}, {"zh", main::kMinimumSize}, {"en", QSize(1400, 900)}, {"zh", QSize(1400, 900)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
    quorvex::testing::TempHome home;
    write_file(home.product() / "profiles" / "default" / "standin" / "models.json",
               R"({"Parla-MT-4B": {"installed": true}})");
    set_scenarios(home, "chat.hold-at=600\n");
    quorvex::testing::StandinServer server;

    auto w = open_window(true, c.lang, c.size);
    QWidget* root = w.get();
    app::Desktop& d = w->desktop();
    ASSERT_EQ(root->size(), c.size);
    ASSERT_TRUE(sign_in(root, d));
    ASSERT_TRUE(open_capability(root, d, data::Domain::Translate, "translate-input"));
    ASSERT_TRUE(wait([&] { return visible(root, "translate-dir"); }));
    auto* input = root->findChild<ui::TextInput*>("translate-input");
    ASSERT_TRUE(input);
    input->setFocus();
    input->insertPlainText(QString::fromStdString(text));
    settle();
    click(root, "btn-translate");

    auto* output = root->findChild<QPlainTextEdit*>("translate-output");
    ASSERT_TRUE(output);
    // Held after 600 words: the answer is running and longer than its area.
    ASSERT_TRUE(wait([&] {
      return visible(root, "btn-translate-stop") && output->toPlainText().count(QChar('\n')) >= 90;
    })) << output->toPlainText().size();
    settle();
    EXPECT_GT(output->verticalScrollBar()->maximum(), 0) << "the answer scrolls in its own area";
    for (const char* id : {"btn-translate-stop", "translate-dir", "translate-output"}) expect_whole_in_window(root, id);

    set_scenarios(home, "");
    ASSERT_TRUE(wait([&] { return visible(root, "btn-translate") && !d.translate.translate_busy; }));
    settle();
    for (const char* id : {"btn-translate", "copy-translate", "translate-dir", "translate-output"})
      expect_whole_in_window(root, id);
    w.reset();
  }
}

}  // namespace

}  // namespace translate_window_test
