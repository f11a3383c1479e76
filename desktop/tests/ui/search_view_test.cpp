// The knowledge-search work area shown from plain states: which parts show
// for which state, the rows' pills and actions, the confirmation, the scope
// chips, the messages, the query notes, the hit cards, that the query box
// survives syncs, and that clicks reach their actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/search.h"
#include "desktop/tests/ui/ui_support.h"

namespace search_view_test {

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::views::search;

// Builds a listed knowledge base; fields not given here keep the defaults of the type. The status
// is a plain string, so a test can also pass an empty one.
data::KbEntry kb(int64_t id, std::string folder, std::string status, int64_t chunks = 0, std::string model = {}) {
  data::KbEntry e;
  e.id = id;
  e.folder = std::move(folder);
  e.status = std::move(status);
  e.chunks = chunks;
  e.embedModel = std::move(model);
  return e;
}

// Builds a search hit without a vectorScore. A test that needs one sets it afterwards, as HitCards
// does.
data::SearchHit hit(int64_t kb_id, std::string file, std::string snippet, float score, bool vec, bool kw) {
  data::SearchHit h;
  h.kb = kb_id;
  h.file = std::move(file);
  h.snippet = std::move(snippet);
  h.score = score;
  h.matchedVector = vec;
  h.matchedKeyword = kw;
  return h;
}

// Holds one search area for each test. A test fills a State, passes it to show(), reads the parts
// by object name and compares the click log. The actions only write to that log and do not change
// the State, so a click has no effect on what the area shows until the test calls show() again.
class SearchView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts below are the English ones, so the language is fixed before the area is
    // built.
    i18n::set_english(true);
    Actions a;
    // The returned action copies the word and the fixture pointer. It must not refer to this
    // lambda or its argument, which are gone when SetUp returns, long before the first click.
    auto note = [this](std::string what) {
      return [this, what] { clicks.push_back(what); };
    };
    // The same for actions that receive an id: a click on row 2 is logged as "index 2", so the log
    // also shows that the button passed its own row.
    auto note_id = [this](std::string what) {
      return [this, what](int64_t id) { clicks.push_back(what + " " + std::to_string(id)); };
    };
    a.add_folder = note("add");
    a.confirm_index = note("confirm");
    a.cancel_confirm = note("cancel-confirm");
    a.dismiss_kb_error = note("dismiss-kb");
    a.cancel_index = note("cancel-index");
    a.open_folder = note_id("open");
    a.start_index = note_id("index");
    a.remove = note_id("remove");
    a.set_scope = [this](std::optional<int64_t> s) { clicks.push_back("scope " + (s ? std::to_string(*s) : "all")); };
    a.clear = note("clear");
    a.search = note("search");
    a.stop_search = note("stop");
    a.dismiss_search_error = note("dismiss-search");
    a.open_hit = [this](size_t pos) { clicks.push_back("hit " + std::to_string(pos)); };
    // The area keeps working on the fixture's query model through this pointer, so the model must
    // outlive it.
    area = std::make_unique<SearchArea>(&query, a);
    area->resize(900, 1400);
    // Gives the area a real layout and visibility without putting a window on the screen.
    area->setAttribute(Qt::WA_DontShowOnScreen);
    area->show();
  }

  void show(const State& s) {
    area->show_state(s);
    // Replaced parts are deleted later; let them go, then lay out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Handling one event can post others, such as a further layout, so a single round might
    // measure parts before they have their final size.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // Returns null when no descendant has this name and type. Tests use find() to show that a part
  // was not built at all, and shown() where a hidden part is just as good.
  template <class W = QWidget>
  W* find(const QString& id) {
    return area->findChild<W*>(id);
  }
  // Visibility is judged relative to the area, so it does not depend on the window itself. A part
  // that is missing and one that is hidden both give false.
  bool shown(const QString& id) {
    QWidget* w = find(id);
    return w && w->isVisibleTo(area.get());
  }
  QString text_of(const QString& id) {
    if (auto* t = find<ui::Text>(id)) return t->text();
    if (auto* b = find<ui::Box>(id)) {
      if (auto* l = ui::button_label(b)) return l->text();
      if (auto* t = b->findChild<ui::Text*>()) return t->text();
    }
    return "<none>";
  }
  // A missing part fails the test, but the assertion only leaves this helper and the test goes on,
  // so the click log is likely to fail as well. Parts replaced because of the click are deleted
  // before the next lookup.
  void click(const QString& id) {
    QWidget* w = find(id);
    ASSERT_TRUE(w) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Members are destroyed in reverse order, so the area goes first, while the model it points to
  // and the log its actions write to still exist. Keep it last.
  quorvex::testing::LookGuard look;
  ui::TextModel query{1, 4};
  std::vector<std::string> clicks;
  std::unique_ptr<SearchArea> area;
};

TEST_F(SearchView, NothingListedYet) {
  show({});
  EXPECT_TRUE(shown("kb-empty"));
  EXPECT_EQ(text_of("kb-empty"), "No knowledge bases yet. Add a local folder to semantically search your files.");
  // With nothing listed, the list is not built at all, whereas the confirmation panel below may
  // exist as long as it is hidden.
  EXPECT_FALSE(find("kb-list"));
  EXPECT_TRUE(shown("kb-add"));
  EXPECT_FALSE(shown("kb-confirm-panel"));
  // The chip for all knowledge bases carries 2^64 - 1 in its name, the largest unsigned 64-bit
  // number; the other chips carry the id of their knowledge base.
  EXPECT_TRUE(shown("scope-18446744073709551615"));
  EXPECT_EQ(text_of("kb-search-empty"), "No searchable knowledge base — add a folder and index it first.");
  EXPECT_TRUE(shown("kb-search"));
  EXPECT_FALSE(find("kb-search-stop"));
  EXPECT_FALSE(find("kb-results"));
}

TEST_F(SearchView, RowsShowTheirStatusAndActions) {
  State s;
  // The four rows cover the three stored statuses and an empty one, which is shown like "pending".
  // Only a ready row offers "Reindex": the failed one has 3 chunks and still says "Index".
  s.kbs = {kb(1, "/home/u/notes", "ready", 42, "vecta-embed-0.6b"), kb(2, "/home/u/inbox", "pending"),
           kb(3, "/srv/docs", "failed", 3), kb(4, "/", "")};
  show(s);
  ASSERT_TRUE(find("kb-list"));
  struct Row {
    int64_t id;
    const char* pill;
    const char* index;
  };
  for (const Row r : {Row{1, "Ready", "Reindex"}, Row{2, "Not indexed", "Index"}, Row{3, "Failed", "Index"},
                      Row{4, "Not indexed", "Index"}}) {
    const QString n = QString::number(r.id);
    EXPECT_EQ(text_of("kb-status-" + n), r.pill) << r.id;
    EXPECT_EQ(text_of("kb-index-" + n), r.index) << r.id;
    EXPECT_TRUE(shown("kb-del-" + n)) << r.id;
    EXPECT_TRUE(shown("kb-open-" + n)) << r.id;
  }
  auto* failed = find<ui::Pill>("kb-status-3");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->label()->current_color(), theme::Pair("#C2410C", "#E8804F").now());
  // Only the row with a model names it; "/" is its own display name.
  auto* row1 = find("kb-row-1");
  auto* row2 = find("kb-row-2");
  // Collects the texts of a row so that a check does not depend on their order or on which part
  // holds them.
  auto texts = [](QWidget* w) {
    QStringList out;
    for (auto* t : w->findChildren<ui::Text*>()) out << t->text();
    return out;
  };
  EXPECT_TRUE(texts(row1).contains("Model: vecta-embed-0.6b"));
  // The display name is the last part of the path, here of /home/u/notes.
  EXPECT_TRUE(texts(row1).contains("notes"));
  EXPECT_TRUE(texts(row1).contains("42 chunks"));
  EXPECT_FALSE(texts(row2).join("|").contains("Model:"));
  EXPECT_TRUE(texts(find("kb-row-4")).contains("/"));

  click("kb-index-2");
  click("kb-del-3");
  click("kb-open-1");
  click("kb-add");
  // The log keeps the order of the clicks and the id each row passed on.
  EXPECT_EQ(clicks, (std::vector<std::string>{"index 2", "remove 3", "open 1", "add"}));

  // Only ready knowledge bases get a scope chip.
  EXPECT_TRUE(shown("scope-1"));
  EXPECT_FALSE(find("scope-2"));
  EXPECT_FALSE(find("scope-3"));
}

TEST_F(SearchView, WhileIndexingOnlyTheRowBeingIndexedHasStop) {
  State s;
  s.kbs = {kb(1, "/home/u/notes", "ready", 42), kb(2, "/home/u/inbox", "indexing", 7)};
  s.indexing = 2;
  s.index_done = 7;
  show(s);
  // While one knowledge base is being indexed, no row offers index or delete and no folder can be
  // added. Row 1 keeps its status and its open button; row 2 has progress and stop in their place.
  EXPECT_FALSE(shown("kb-add"));
  EXPECT_EQ(text_of("kb-progress-2"), "Indexing · 7 chunks embedded…");
  EXPECT_TRUE(shown("kb-cancel-2"));
  EXPECT_FALSE(find("kb-status-2"));
  EXPECT_FALSE(find("kb-open-2"));
  EXPECT_TRUE(shown("kb-status-1"));
  EXPECT_TRUE(shown("kb-open-1"));
  for (const char* gone : {"kb-index-1", "kb-del-1", "kb-index-2", "kb-del-2", "kb-cancel-1"})
    EXPECT_FALSE(find(gone)) << gone;

  // Progress moves: the row shows the new count.
  s.index_done = 19;
  show(s);
  EXPECT_EQ(text_of("kb-progress-2"), "Indexing · 19 chunks embedded…");
  // The stop button must still reach its action after the progress update has changed its row.
  click("kb-cancel-2");
  EXPECT_EQ(clicks, std::vector<std::string>{"cancel-index"});

  // Done: the add button is back.
  s.indexing.reset();
  // The status of row 2 is still "indexing" in the list. Only the indexing field was cleared, so
  // that field decides whether the add button shows.
  show(s);
  EXPECT_TRUE(shown("kb-add"));
}

TEST_F(SearchView, ConfirmationPanel) {
  State s;
  s.kbs = {kb(1, "/home/u/notes", "pending", 0, "vecta-embed-0.6b"), kb(2, "/big", "pending")};
  struct Case {
    const char* name;
    Confirm c;
    bool bind_note, body;
    const char* time;
  };
  // The second number of the estimate is in seconds: 5400 / 3600 gives the "1.5 h" looked for in
  // the body. The body depends on the warning and the note on a model being known. An id that is
  // no longer listed still gets a panel with both buttons, so the question can be answered.
  const Case cases[] = {
      {"no warning: note and buttons only", {1, {12, 3, false}}, true, false, nullptr},
      {"warning without a model: no note", {2, {90000, 5400, true}}, false, true, "1.5 h"},
      {"a knowledge base no longer listed", {9, {1, 0, false}}, false, false, nullptr},
  };
  for (const auto& c : cases) {
    s.confirm = c.c;
    show(s);
    ASSERT_TRUE(shown("kb-confirm-panel")) << c.name;
    auto* panel = find<ui::Box>("kb-confirm-panel");
    // The warning also changes the border, from the usual hairline to the colour used for a failed
    // row.
    EXPECT_EQ(panel->look().border, c.c.estimate.warn ? theme::Pair("#C2410C", "#E8804F") : theme::hairline())
        << c.name;
    EXPECT_EQ(shown("kb-bind-note"), c.bind_note) << c.name;
    EXPECT_EQ(shown("kb-confirm-body"), c.body) << c.name;
    if (c.time) {
      EXPECT_TRUE(text_of("kb-confirm-body").contains(c.time)) << text_of("kb-confirm-body").toStdString();
    }
    EXPECT_TRUE(shown("kb-confirm")) << c.name;
    EXPECT_TRUE(shown("kb-confirm-cancel-0")) << c.name;
  }
  // The last case named an id that is not listed, so there is no note text left over from the
  // first case.
  EXPECT_EQ(text_of("kb-bind-note"), "<none>");
  s.confirm = Confirm{1, {12, 3, false}};
  show(s);
  EXPECT_EQ(text_of("kb-bind-note"),
            "Indexing binds this knowledge base to embedding model vecta-embed-0.6b; switching models later requires "
            "reindexing.");
  // Confirming only logs the click. The panel follows the State, so it is still there for the
  // cancel click and goes when confirm is reset below.
  click("kb-confirm");
  click("kb-confirm-cancel-0");
  EXPECT_EQ(clicks, (std::vector<std::string>{"confirm", "cancel-confirm"}));
  s.confirm.reset();
  show(s);
  EXPECT_FALSE(shown("kb-confirm-panel"));
}

TEST_F(SearchView, ScopeChips) {
  State s;
  // The second name is 80 characters long so that it cannot fit its chip; the third is not ready
  // and therefore has no chip.
  s.kbs = {kb(1, "/a/notes", "ready"), kb(2, "/a/" + std::string(80, 'w'), "ready"), kb(3, "/a/new", "pending")};
  // A chip that does not exist counts as not selected.
  auto selected = [this](const QString& id) {
    auto* b = find<ui::Box>(id);
    return b && b->property("selected").toBool();
  };
  const QString all = "scope-18446744073709551615";
  s.scope = std::nullopt;
  show(s);
  EXPECT_TRUE(selected(all));
  EXPECT_FALSE(selected("scope-1"));
  s.scope = 1;
  show(s);
  EXPECT_FALSE(selected(all));
  EXPECT_TRUE(selected("scope-1"));
  // A scope that names a knowledge base without a chip selects nothing.
  s.scope = 3;
  show(s);
  EXPECT_FALSE(selected(all));
  EXPECT_FALSE(selected("scope-1"));
  EXPECT_FALSE(selected("scope-2"));
  // A long name is cut at 180 px.
  auto* chip = find<ui::Box>("scope-2");
  ASSERT_TRUE(chip);
  EXPECT_LE(chip->width(), 180);
  // shown_text() is what is drawn after cutting, and it must end with the ellipsis character.
  EXPECT_TRUE(chip->findChild<ui::Text*>()->shown_text().endsWith(QChar(0x2026)));

  click("scope-2");
  click(all);
  // The chip for all reports an empty scope, which the fixture logs as "all", and not the large
  // number in its name.
  EXPECT_EQ(clicks, (std::vector<std::string>{"scope 2", "scope all"}));
}

TEST_F(SearchView, MessagesAndButtonsFollowTheSearch) {
  State s;
  s.kbs = {kb(1, "/a/notes", "ready")};
  struct Case {
    const char* name;
    bool searching;
    std::optional<std::string> error;
    bool hits;
    std::vector<const char*> shown_ids;
    std::vector<const char*> absent_ids;
  };
  // An error does not block a new search: its banner stays while the next one runs, together with
  // the stop button and the busy line. The line for an empty result shows only when there is no
  // search running, no error and no hit.
  const Case cases[] = {
      {"idle, no hits", false, {}, false, {"kb-search", "kb-search-empty"}, {"kb-search-stop", "kb-search-busy"}},
      {"searching", true, {}, false, {"kb-search-stop", "kb-search-busy"}, {"kb-search", "kb-search-empty", "kb-search-readout"}},
      {"failed", false, "index is corrupt", false, {"kb-search", "search-err-dismiss"}, {"kb-search-busy", "kb-search-empty"}},
      {"failed, searching again", true, "index is corrupt", false, {"kb-search-stop", "search-err-dismiss", "kb-search-busy"}, {"kb-search-empty"}},
      {"hits", false, {}, true, {"kb-search", "kb-hit-0", "kb-search-readout"}, {"kb-search-empty", "kb-search-busy"}},
  };
  // The timings are set in every case, so a missing readout during a search is due to the search
  // and not to missing numbers.
  timings::Timings t;
  t.tok_per_s = 120.5;
  t.elapsed_ms = 40;
  s.query = "river";
  for (const auto& c : cases) {
    s.searching = c.searching;
    s.search_error = c.error;
    s.hits = c.hits ? std::vector<data::SearchHit>{hit(1, "/a/notes/x.md", "x", 0.5f, true, false)}
                    : std::vector<data::SearchHit>{};
    s.timings = t;
    show(s);
    for (const char* id : c.shown_ids) EXPECT_TRUE(shown(id)) << c.name << ": " << id;
    for (const char* id : c.absent_ids) EXPECT_FALSE(shown(id)) << c.name << ": " << id;
  }
  // The last case had hits, so the line for an empty result is gone.
  EXPECT_EQ(text_of("kb-search-empty"), "<none>");
  // The same area gets a fresh State, so whatever the earlier cases showed must go away again.
  // Without a query in it, an empty hit list is not reported as "No matches."
  s = State{};
  s.kbs = {kb(1, "/a/notes", "ready")};
  show(s);
  EXPECT_FALSE(shown("kb-search-empty")) << "no search has run yet";
  s.query = "notes";
  show(s);
  EXPECT_EQ(text_of("kb-search-empty"), "No matches.");
  // The clear button is off while a search runs.
  auto* clear = find<ui::Box>("transform-clear-search");
  ASSERT_TRUE(clear);
  EXPECT_TRUE(clear->is_clickable());
  click("transform-clear-search");
  click("kb-search");
  s.searching = true;
  show(s);
  // Looked up again because show() may have replaced the button and deleted the old one; the
  // earlier pointer must not be used here.
  EXPECT_FALSE(find<ui::Box>("transform-clear-search")->is_clickable());
  click("kb-search-stop");
  EXPECT_EQ(clicks, (std::vector<std::string>{"clear", "search", "stop"}));
}

TEST_F(SearchView, QueryNotes) {
  State s;
  s.kbs = {kb(1, "/a/notes", "ready"), kb(2, "/a/docs", "ready"), kb(3, "/a/new", "pending")};
  struct Case {
    std::string query;
    std::optional<int64_t> scope;
    bool in_all, short_note;
  };
  // The short note shows below three characters, counted after trimming: "  a  " counts as 1.
  // Characters are counted, not bytes, since "检索" takes six bytes in UTF-8 and still gets the
  // note.
  const Case cases[] = {
      {"ab", std::nullopt, true, true},
      {"abc", std::nullopt, true, false},
      {"  a  ", 1, false, true},
      {"检索", 1, false, true},
  };
  for (const auto& c : cases) {
    s.query = c.query;
    s.scope = c.scope;
    show(s);
    // The label repeats the query as it was given, with the spaces around it.
    EXPECT_EQ(text_of("kb-query-label"), QString::fromStdString("Search: " + c.query)) << c.query;
    EXPECT_EQ(shown("kb-in-all"), c.in_all) << c.query;
    EXPECT_EQ(shown("kb-short-note"), c.short_note) << c.query;
  }
  EXPECT_EQ(text_of("kb-in-all"), "<none>");
  s.scope.reset();
  show(s);
  // Only ready knowledge bases are counted: three are listed, but the pending one cannot be
  // searched.
  EXPECT_EQ(text_of("kb-in-all"), "Searching across all 2 knowledge bases");
  // One ready knowledge base: no "across all" line.
  s.kbs = {kb(1, "/a/notes", "ready")};
  show(s);
  EXPECT_FALSE(shown("kb-in-all"));
}

TEST_F(SearchView, HitCards) {
  State s;
  s.kbs = {kb(1, "/a/notes", "ready"), kb(2, "/a/docs", "ready")};
  s.query = "notes";
  // The score and vectorScore set below differ on purpose. The card must show 87% from 0.874, not
  // 20% from 0.2. The snippet has line breaks, a tab and runs of spaces, all of which become
  // single spaces.
  data::SearchHit with_vector = hit(1, "/a/notes/deep/cards.md", "  line one\n\tline   two ", 0.2f, true, true);
  with_vector.vectorScore = 0.874f;
  // One character over the limit: 141 letters become 140 and an ellipsis. The third hit names a
  // knowledge base that is not listed, has no snippet and has a negative score.
  s.hits = {with_vector, hit(2, "/a/docs/plain.txt", std::string(141, 's'), 0.5f, false, true),
            hit(7, "/gone/x.md", "", -0.4f, true, false)};
  show(s);
  EXPECT_EQ(text_of("kb-hit-name-0"), "cards.md");
  EXPECT_EQ(text_of("kb-hit-kb-0"), "notes");
  EXPECT_EQ(text_of("kb-hit-snippet-0"), "line one line two");
  EXPECT_EQ(text_of("kb-hit-pct-0"), "87%");
  EXPECT_TRUE(shown("kb-hit-kw-0"));
  EXPECT_EQ(text_of("kb-hit-kb-1"), "docs");
  EXPECT_EQ(text_of("kb-hit-snippet-1"), QString(140, 's') + QChar(0x2026));
  EXPECT_FALSE(find("kb-hit-pct-1")) << "a keyword match has no percentage";
  EXPECT_FALSE(find("kb-hit-kb-2")) << "unknown knowledge base: no line";
  EXPECT_FALSE(find("kb-hit-snippet-2"));
  // The percentage does not go below zero, even for the score of -0.4.
  EXPECT_EQ(text_of("kb-hit-pct-2"), "0%");
  EXPECT_FALSE(find("kb-hit-kw-2"));

  // Scoped to one knowledge base, the cards leave out the knowledge base line.
  s.scope = 1;
  show(s);
  EXPECT_FALSE(find("kb-hit-kb-0"));

  click("kb-hit-1");
  // The action gets the position in the hit list, counted from 0, and not the id, which is 2 for
  // this hit. The card is there although the scope is 1, so the area shows the hits it is given
  // without filtering them.
  EXPECT_EQ(clicks, std::vector<std::string>{"hit 1"});
}

TEST_F(SearchView, TheQueryBoxKeepsItsTextAndFocusAcrossSyncs) {
  State s;
  show(s);
  // Kept to compare after the syncs: a rebuilt box would be another object and would lose the
  // focus and whatever the user was typing.
  ui::TextInput* input = area->input();
  ASSERT_EQ(input->objectName(), "kb-search-input");
  input->setFocus();
  QTest::keyClicks(input, "zettel");
  // Typing reaches the fixture's model directly, without a call to show().
  EXPECT_EQ(query.text(), "zettel");
  ASSERT_TRUE(shown("kb-search-input-clear"));
  s.kbs = {kb(1, "/a/notes", "ready")};
  s.searching = true;
  show(s);
  s.searching = false;
  s.hits = {hit(1, "/a/notes/x.md", "x", 0.5f, true, false)};
  show(s);
  EXPECT_EQ(area->input(), input);
  EXPECT_EQ(input->toPlainText(), "zettel");
  // A window that is not on the screen may never become active, and then no widget has the focus.
  // Only focus that moved to another widget is a failure.
  EXPECT_TRUE(input->hasFocus() || !QApplication::focusWidget());

  click("kb-search-input-clear");
  EXPECT_TRUE(query.text().isEmpty());
  // The button hides as soon as the text is empty, without a new State.
  EXPECT_FALSE(shown("kb-search-input-clear"));
}

TEST_F(SearchView, ErrorBannersDismiss) {
  State s;
  s.kb_error = "folder does not exist: /x";
  s.search_error = "index is corrupt";
  show(s);
  // Both banners use the same name for their detail text, so all of them are collected and no
  // order is assumed.
  auto details = area->findChildren<ui::Text*>("banner-detail");
  QStringList texts;
  for (auto* t : details) texts << t->text();
  EXPECT_TRUE(texts.contains("folder does not exist: /x"));
  EXPECT_TRUE(texts.contains("index is corrupt"));
  click("kb-err-dismiss");
  click("search-err-dismiss");
  // Each banner has its own button and action, so dismissing one error does not report the other.
  EXPECT_EQ(clicks, (std::vector<std::string>{"dismiss-kb", "dismiss-search"}));
}

}  // namespace

}  // namespace search_view_test
