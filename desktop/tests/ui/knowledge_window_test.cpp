// The knowledge search through the whole window, as a user meets it: a fresh
// profile, the real start-up against the stand-in engine, the sign-in, the
// search page; a fixture folder added through the folder dialog, indexed
// (stopped once while it runs), searched for a word that stands in one of its
// files, and that file's hit card opened. Screenshots of the page while
// indexing and with hits go to <build>/shots, in both themes and languages.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <mutex>

#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/capability.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace knowledge_window_test {

namespace {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::write_file;

using namespace quorvex::testing::window;

template <class W = QWidget>
W* find(QWidget* root, const QString& id) {
  return root->findChild<W*>(id);
}

TEST(KnowledgeWindow, AddIndexSearchAndOpenAHit) {
  quorvex::testing::LookGuard look;
  const QString shots = quorvex::testing::shots_dir();
  quorvex::testing::ScopedEnv fast("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  for (const Look v : kLooks) {
    SCOPED_TRACE(v.name());
    quorvex::testing::TempHome home;
    // A server of the test's own on a free port; the desktop finds its port in
    // the profile as it would find the engine's.
    quorvex::testing::StandinServer server;
    const fs::path notes = fs::canonical(home.path()) / "Documents" / "field-notes";
    write_file(notes / "zettelkasten.md", "# Slip box\nThe Zettelkasten method links atomic notes by their ids.\n");
    write_file(notes / "groceries.txt", "apples, rye bread, coffee beans, quince paste\n");
    write_file(notes / "reading" / "essays.md", std::string(1800, ' ') + "On walking: notes from the river path.\n");

    auto dialogs = std::make_shared<platform::ScriptedDialogs>();
    dialogs->answers.push_back(QString::fromStdString(notes.string()));
    platform::set_dialogs(dialogs);
    std::mutex mu;
    std::vector<fs::path> revealed, opened;
    os::set_folder_opener([&](const fs::path& p) {
      std::lock_guard lock(mu);
      revealed.push_back(p);
    });
    os::set_file_opener([&](const fs::path& p) {
      std::lock_guard lock(mu);
      opened.push_back(p);
    });

    auto w = open_window(v.light, v.lang);
    QWidget* root = w.get();
    app::Desktop& d = w->desktop();
    const QString suffix = v.png_suffix();

    ASSERT_TRUE(sign_in(root, d));
    // To the search page: the capabilities overview, then the search tab.
    ASSERT_TRUE(open_capability(root, d, data::Domain::Embed, "kb-add"));

    // Add the folder.
    click(root, "kb-add");
    ASSERT_TRUE(wait([&] { return visible(root, "kb-row-1"); }));
    ASSERT_EQ(dialogs->asked.size(), 1u);

    // Index it; it asks first (never indexed), and runs until stopped.
    set_scenarios(home, "kb.index.hang=60\n");
    click(root, "kb-index-1");
    ASSERT_TRUE(wait([&] { return visible(root, "kb-confirm"); }));
    click(root, "kb-confirm");
    ASSERT_TRUE(wait([&] { return visible(root, "kb-progress-1") && d.kb.kb_index_done > 0; }));
    settle();
    EXPECT_FALSE(visible(root, "kb-add")) << "no add while indexing";
    EXPECT_TRUE(w->grab().save(shots + "/knowledge-indexing" + suffix));
    click(root, "kb-cancel-1");
    ASSERT_TRUE(wait([&] { return visible(root, "kb-index-1"); }));
    EXPECT_FALSE(d.kb.kb_indexing);

    // Index again, to its end this time.
    set_scenarios(home, "");
    click(root, "kb-index-1");
    ASSERT_TRUE(wait([&] { return visible(root, "kb-confirm"); }));
    click(root, "kb-confirm");
    ASSERT_TRUE(wait([&] { return !d.kb.kb_indexing && text_of(root, "kb-index-1") == ui::say("kb.btn.reindex"); }))
        << (d.kb.kb_error ? d.kb.kb_error->render() : std::string(""));
    EXPECT_FALSE(d.kb.kb_error);

    // Search a word of one file, with Enter in the query box.
    auto* input = find<ui::TextInput>(root, "kb-search-input");
    ASSERT_TRUE(input);
    input->setFocus();
    QTest::keyClicks(input, "Zettelkasten");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return visible(root, "kb-hit-0"); }));
    settle();
    EXPECT_EQ(text_of(root, "kb-hit-name-0"), "zettelkasten.md");
    EXPECT_FALSE(visible(root, "kb-hit-1"));
    EXPECT_TRUE(w->grab().save(shots + "/knowledge-hits" + suffix));

    // The hit card opens its document.
    click(root, "kb-hit-0");
    ASSERT_TRUE(wait([&] {
      std::lock_guard lock(mu);
      return !opened.empty();
    }));
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(opened[0], notes / "zettelkasten.md");
      EXPECT_TRUE(revealed.empty());
    }

    w.reset();
    os::set_folder_opener({});
    os::set_file_opener({});
    platform::set_dialogs(nullptr);
  }
}

// A fresh profile whose first listed base still waits for its index: the
// ready one after it is the scope, its chip is the one highlighted, and the
// search goes to it.
TEST(KnowledgeWindow, APendingFirstBaseLeavesTheScopeToTheReadyOne) {
  quorvex::testing::LookGuard look;
  quorvex::testing::ScopedEnv fast("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  quorvex::testing::TempHome home;
  quorvex::testing::StandinServer server;
  const fs::path drafts = fs::canonical(home.path()) / "Documents" / "drafts";
  const fs::path notes = fs::canonical(home.path()) / "Documents" / "notes";
  write_file(drafts / "draft.md", "An unfinished letter about quince.\n");
  write_file(notes / "jam.md", "Quince paste wants patience.\n");
  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  dialogs->answers.push_back(QString::fromStdString(drafts.string()));
  dialogs->answers.push_back(QString::fromStdString(notes.string()));
  platform::set_dialogs(dialogs);

  auto w = open_window(true, "en");
  QWidget* root = w.get();
  app::Desktop& d = w->desktop();
  ASSERT_TRUE(sign_in(root, d));
  ASSERT_TRUE(open_capability(root, d, data::Domain::Embed, "kb-add"));
  click(root, "kb-add");
  ASSERT_TRUE(wait([&] { return visible(root, "kb-row-1"); }));
  click(root, "kb-add");
  ASSERT_TRUE(wait([&] { return visible(root, "kb-row-2"); }));
  EXPECT_FALSE(d.kb.kb_scope_set);

  // Only the second is indexed.
  click(root, "kb-index-2");
  ASSERT_TRUE(wait([&] { return visible(root, "kb-confirm"); }));
  click(root, "kb-confirm");
  ASSERT_TRUE(wait([&] { return !d.kb.kb_indexing && visible(root, "scope-2"); })) << (d.kb.kb_error ? d.kb.kb_error->render() : std::string(""));
  auto selected = [&](const QString& id) {
    auto* chip = find(root, id);
    return chip && chip->property("selected").toBool();
  };
  ASSERT_TRUE(wait([&] { return selected("scope-2"); }));
  EXPECT_FALSE(selected("scope-18446744073709551615"));
  EXPECT_FALSE(find(root, "scope-1")) << "a base without its index has no chip";

  auto* input = find<ui::TextInput>(root, "kb-search-input");
  ASSERT_TRUE(input);
  input->setFocus();
  QTest::keyClicks(input, "quince");
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_TRUE(wait([&] { return visible(root, "kb-hit-0"); }));
  EXPECT_EQ(text_of(root, "kb-hit-name-0"), "jam.md");
  EXPECT_FALSE(visible(root, "kb-hit-1")) << "the unindexed base is not searched";

  w.reset();
  platform::set_dialogs(nullptr);
}

}  // namespace

}  // namespace knowledge_window_test
