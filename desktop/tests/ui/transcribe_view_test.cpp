// The transcription work area without an engine: what it derives from the
// controller, the keyed row list, and files dropped on it.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/ui/keyed_list.h"
#include "desktop/src/views/media_area.h"
#include "desktop/src/views/transcribe.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace transcribe_view_test {

namespace {

using namespace tavorin_desktop;
namespace vt = views::transcribe;
using quorvex::testing::TempHome;

// A build clock that stands still: how many rows a turn builds is then the
// list's rule alone, not how busy the machine happens to be.
ui::BuildClock held_clock() {
  return [] { return std::chrono::steady_clock::time_point{}; };
}

struct Fixture {
  Fixture() {
    i18n::set_english(true);
    d.models.catalog = {quorvex::testing::catalog_model("asr-a", data::Domain::Asr)};
    d.models.installed_ids = {"asr-a"};
  }
  TempHome home;
  app::Desktop d{app::Prefs{}};
};

TEST(TranscribeView, RowsComeFromSpeakerTurnsWhenThereAreSome) {
  Fixture f;
  auto& t = f.d.transcribe;
  t.asr_segments = {{0, "one", false}, {61, "[第2段 转写失败：x]", true}};
  EXPECT_EQ(vt::body_rows(f.d), (std::vector<vt::BodyRow>{{std::nullopt, "00:00", "one", false},
                                                            {std::nullopt, "01:01", "[第2段 转写失败：x]", true}}));
  t.asr_speakers = {{"SPEAKER_01", "hi", 3725, 3726}};
  EXPECT_EQ(vt::body_rows(f.d), (std::vector<vt::BodyRow>{{"Speaker 2", "1:02:05", "hi", false}}));
}

TEST(TranscribeView, TopRowAndEmptyStates) {
  Fixture f;
  auto& t = f.d.transcribe;
  struct Case {
    const char* what;
    bool busy, diarizing, words, rows, error;
    bool export_btn, copy_btn;
    vt::Empty empty;
  };
  const Case cases[] = {
      {"nothing yet", false, false, false, false, false, false, false, vt::Empty::Pick},
      {"busy, no row yet", true, false, false, false, false, false, false, vt::Empty::Busy},
      {"busy with rows and words", true, false, true, true, false, false, false, vt::Empty::None},
      {"done with words", false, false, true, true, false, true, true, vt::Empty::None},
      {"done, no word timestamps", false, false, false, true, false, false, true, vt::Empty::None},
      {"telling speakers apart", false, true, true, true, false, false, true, vt::Empty::None},
      {"failed at the start", false, false, false, false, true, false, false, vt::Empty::Error},
      {"busy after a failure", true, false, false, false, true, false, false, vt::Empty::Busy},
  };
  for (const Case& c : cases) {
    f.d.engine.asr_busy = c.busy;
    t.asr_diarizing = c.diarizing;
    t.asr_words.clear();
    if (c.words) t.asr_words = {{"w", std::nullopt, 0, 1}};
    t.asr_segments.clear();
    if (c.rows) t.asr_segments = {{0, "w", false}};
    t.asr_error.reset();
    if (c.error) t.asr_error = tavorin_desktop::i18n::Msg::lit("broken");
    EXPECT_EQ(vt::export_shown(f.d), c.export_btn) << c.what;
    EXPECT_EQ(vt::copy_shown(f.d), c.copy_btn) << c.what;
    EXPECT_EQ(vt::empty_state(f.d), c.empty) << c.what;
  }

  f.d.engine.asr_busy = false;
  EXPECT_EQ(vt::status_text(f.d), std::nullopt);
  t.asr_file_name = "talk.m4a";
  EXPECT_EQ(vt::status_text(f.d), "Chosen · talk.m4a");
  f.d.engine.asr_busy = true;
  t.asr_done = 2;
  t.asr_started = f.d.time->now() - std::chrono::seconds(65);
  EXPECT_EQ(vt::status_text(f.d), "Transcribing… (2 done) · 65s");
  t.asr_started.reset();
  t.asr_done = 0;
  EXPECT_EQ(vt::status_text(f.d), "Transcribing…");
}

TEST(TranscribeView, KeyedListKeepsRowsWhileKeysAreAppended) {
  ui::KeyedList list(12, held_clock());
  int made = 0;
  auto make = [&](size_t) {
    ++made;
    return new QWidget;
  };
  list.set({"a", "b"}, make);
  QWidget* first = list.row(0);
  list.set({"a", "b", "c"}, make);
  EXPECT_EQ(list.last_built(), 1u);
  EXPECT_EQ(list.row(0), first);
  EXPECT_EQ(list.size(), 3u);
  list.set({"a", "x"}, make);  // changed, not appended: rebuilt
  EXPECT_EQ(list.last_built(), 2u);
  EXPECT_EQ(list.size(), 2u);
  list.set({}, make);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(made, 5);
}

// A list set whole (the speaker turns replacing the segments) is built a few
// rows per turn of the event loop, in order; keys appended meanwhile join the
// rows still to build, and a list set again drops what the old one had left.
TEST(TranscribeView, KeyedListBuildsALongListAFewRowsAtATime) {
  ui::KeyedList list(12, held_clock());
  auto keys = [](const char* tag, size_t n) {
    std::vector<QString> k;
    for (size_t i = 0; i < n; ++i) k.push_back(QString("%1-%2").arg(tag).arg(i));
    return k;
  };
  std::vector<QString> made;
  const char* tag = "a";
  auto make = [&](size_t i) {
    auto* w = new QWidget;
    w->setObjectName(QString("%1-%2").arg(tag).arg(i));
    made.push_back(w->objectName());
    return w;
  };
  const size_t batch = ui::KeyedList::kBatch;
  list.set(keys("a", 5 * batch), make);
  EXPECT_GE(list.size(), 1u) << "the first rows at once";
  EXPECT_LE(list.size(), batch);
  EXPECT_EQ(list.pending(), 5 * batch - list.size());
  EXPECT_EQ(ui::PendingBuilds::everywhere(), list.pending()) << "what a test that waits for all builds sees";
  list.set(keys("a", 5 * batch + 1), make);  // a segment arrives meanwhile
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return list.pending() == 0; }, 5000));
  ASSERT_EQ(list.size(), 5 * batch + 1);
  EXPECT_EQ(ui::PendingBuilds::everywhere(), 0u);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list.row(i)->objectName(), QString("a-%1").arg(i));
  EXPECT_EQ(made.size(), 5 * batch + 1) << "each row built once";

  tag = "b";
  list.set(keys("b", 3 * batch), make);
  const size_t first_b = list.size();
  EXPECT_GE(first_b, 1u);
  EXPECT_LE(first_b, batch);
  list.set(keys("c", 2), [&](size_t i) {
    tag = "c";
    return make(i);
  });
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return list.pending() == 0; }, 5000));
  QTest::qWait(0);  // a turn of the loop in which a leftover build would run
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.row(1)->objectName(), "c-1");
  EXPECT_EQ(made.size(), 5 * batch + 1 + first_b + 2) << "nothing more of the dropped list";
}

// A turn builds as many rows as the budget holds at what a row cost the turn
// before, read on the list's clock: rows that cost a third of the budget are
// built three a turn once that is known (at most a batch before), and rows
// dearer than the budget still one a turn.
TEST(TranscribeView, KeyedListBuildsWhatTheBudgetHoldsOnItsClock) {
  const size_t batch = ui::KeyedList::kBatch;
  struct Case {
    std::chrono::milliseconds cost;
    size_t second_turn;
  };
  for (const Case& c : {Case{ui::KeyedList::kBudget / 3, 3}, Case{ui::KeyedList::kBudget * 2, 1}}) {
    SCOPED_TRACE(c.cost.count());
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    ui::KeyedList list(12, [now] { return *now; });
    std::vector<QString> keys;
    for (size_t i = 0; i < 3 * batch; ++i) keys.push_back(QString::number(i));
    list.set(keys, [&](size_t) {
      *now += c.cost;
      return new QWidget;
    });
    EXPECT_EQ(list.size(), batch) << "no cost known yet: a whole batch";
    QApplication::processEvents();  // one turn of the loop
    EXPECT_EQ(list.size(), batch + c.second_turn);
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return list.pending() == 0; }, 5000));
  }
}

// However many blocks the rows are kept in, they read as one column: in
// order, each the list's gap below the one before, also where a block ends.
TEST(TranscribeView, KeyedListRowsAreOneEvenColumnAcrossItsBlocks) {
  const size_t batch = ui::KeyedList::kBatch;
  constexpr int kGap = 12;
  QWidget host;
  auto* l = new QVBoxLayout(&host);
  auto* list = new ui::KeyedList(kGap, held_clock());
  l->addWidget(list);
  l->addStretch(1);
  host.resize(400, 4000);
  host.show();
  std::vector<QString> keys;
  for (size_t i = 0; i < 2 * batch + 3; ++i) keys.push_back(QString::number(i));
  // Rows of different heights, so a row out of place shows.
  list->set(keys, [](size_t i) {
    auto* w = new QWidget;
    w->setFixedHeight(10 + int(i % 3) * 7);
    return w;
  });
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return list->pending() == 0; }, 5000));
  QApplication::processEvents();
  ASSERT_EQ(list->size(), keys.size());
  auto top = [&](size_t i) { return list->row(i)->mapTo(list, QPoint(0, 0)).y(); };
  EXPECT_EQ(top(0), 0);
  for (size_t i = 1; i < list->size(); ++i)
    EXPECT_EQ(top(i), top(i - 1) + list->row(i - 1)->height() + kGap) << "row " << i;
  EXPECT_EQ(list->height(), top(list->size() - 1) + list->row(list->size() - 1)->height());
}

// Rows that go leave the screen at once but are deleted a batch per turn:
// the speaker turns replacing hundreds of segment rows must not pay for all
// the deletions in one frame, nor a new run for the old run's turns.
TEST(TranscribeView, KeyedListHidesDroppedRowsAtOnceAndDeletesThemOverTurns) {
  const size_t batch = ui::KeyedList::kBatch;
  auto keys = [](const char* tag, size_t n) {
    std::vector<QString> k;
    for (size_t i = 0; i < n; ++i) k.push_back(QString("%1-%2").arg(tag).arg(i));
    return k;
  };
  struct Case {
    const char* what;
    std::vector<QString> next;  // replacing a-0 … a-(3 batches - 1)
  };
  std::vector<QString> changed = keys("a", 3 * batch);
  changed[1] = "x";
  for (const Case& c : std::vector<Case>{{"replaced", keys("b", 2)}, {"one changed", changed}, {"cleared", {}}}) {
    SCOPED_TRACE(c.what);
    QWidget host;
    auto* list = new ui::KeyedList(12, held_clock(), &host);
    host.resize(400, 300);
    host.show();
    auto make = [](size_t) { return new QWidget; };
    list->set(keys("a", 3 * batch), make);
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return list->pending() == 0; }, 5000));
    std::vector<QPointer<QWidget>> old;
    for (size_t i = 0; i < list->size(); ++i) old.emplace_back(list->row(i));

    list->set(c.next, make);
    EXPECT_EQ(list->dropping(), old.size()) << "nothing deleted within the set";
    for (size_t i = 0; i < old.size(); ++i) {
      ASSERT_TRUE(old[i]) << i;
      EXPECT_FALSE(old[i]->isVisible()) << i;
    }
    QApplication::processEvents();  // one turn of the loop
    EXPECT_GT(list->dropping(), 0u) << "all deleted in one turn";
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return list->dropping() == 0 && list->pending() == 0; }, 5000));
    for (size_t i = 0; i < old.size(); ++i) EXPECT_FALSE(old[i]) << "row " << i << " never deleted";
    ASSERT_EQ(list->size(), c.next.size());
    for (size_t i = 0; i < list->size(); ++i) EXPECT_TRUE(list->row(i)->isVisible()) << i;
  }
}

QMimeData* urls(const QList<QUrl>& u) {
  auto* m = new QMimeData;
  m->setUrls(u);
  return m;
}

TEST(TranscribeView, OnlyOneLocalFileCountsAsDropped) {
  TempHome home;
  const auto file = home.path() / "a.wav";
  quorvex::testing::write_file(file, "x");
  const QUrl local = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  struct Case {
    const char* what;
    QMimeData* mime;
    bool accepted;
  };
  auto* text = new QMimeData;
  text->setText("/etc/passwd");
  const Case cases[] = {
      {"one local file", urls({local}), true},
      {"two files", urls({local, local}), false},
      {"a folder", urls({QUrl::fromLocalFile(QString::fromStdString(home.path().string()))}), false},
      {"a remote address", urls({QUrl("http://127.0.0.1/a.wav")}), false},
      {"a missing file", urls({QUrl::fromLocalFile("/no/such/file.wav")}), false},
      {"plain text", text, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(views::media::dropped_file(c.mime).has_value(), c.accepted) << c.what;
    delete c.mime;
  }
}

TEST(TranscribeView, AFileDroppedOnTheAreaIsTranscribedUnlessARunGoes) {
  Fixture f;
  const auto file = f.home.path() / "meeting.wav";
  quorvex::testing::write_file(file, "not really audio");
  vt::TranscribeArea area(f.d);
  area.sync(f.d);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});

  // As the system delivers a drag: it enters, then drops.
  auto drop_on = [&](QWidget* target) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
  };
  f.d.engine.asr_busy = true;  // a run goes: the drag is refused
  EXPECT_FALSE(drop_on(&area));
  EXPECT_TRUE(f.d.transcribe.asr_file_name.empty());

  f.d.engine.asr_busy = false;
  EXPECT_TRUE(drop_on(&area));
  // No dialog: the dropped file is the run's file (and fails to open as audio).
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !f.d.engine.asr_busy && f.d.transcribe.asr_error.has_value(); }, 10000));
  EXPECT_EQ(f.d.transcribe.asr_file_name, "meeting.wav");
  area.sync(f.d);
  EXPECT_TRUE(area.findChild<QWidget*>("asr-err-dismiss") != nullptr);
  EXPECT_FALSE(area.pick_zone()->isVisibleTo(&area));
}

// A segment row of a minute of one speaker's words.
transcribe::Row minute_row(int i) {
  std::string text;
  for (int w = 0; w < 240; ++w) text += "w450 ";
  return {float(60 * i), text, false};
}

// A transcript of many hours scrolls in its own area below the top row: at
// the window's smallest size the page does not scroll and Stop stays whole in
// the window; each segment appends its row, the rows shown are kept; the area
// follows the end while the reader is there, and keeps the reader's place
// once they scrolled up.
TEST(TranscribeView, ALongTranscriptScrollsInItsOwnAreaWithStopInView) {
  Fixture f;
  app::install_views();
  f.d.account.signed_in = true;
  f.d.nav.page = app::Page::capability(data::Domain::Asr);
  app::RootView root(f.d);
  root.setAttribute(Qt::WA_DontShowOnScreen);
  root.resize(880, 600);
  root.show();
  quorvex::testing::flush_layouts();
  auto* area = root.findChild<vt::TranscribeArea*>();
  ASSERT_NE(area, nullptr);
  f.d.engine.asr_busy = true;
  auto& rows = f.d.transcribe.asr_segments;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) {
      rows.push_back(minute_row(int(rows.size())));
      f.d.notify();
      quorvex::testing::flush_layouts();
      ASSERT_EQ(area->rows()->last_built(), 1u) << "one row built per segment, the others kept";
    }
  };
  add(40);
  QWidget* stop = root.findChild<QWidget*>("btn-asr-cancel");
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(stop->isVisibleTo(&root));
  EXPECT_EQ(stop->visibleRegion().boundingRect(), stop->rect()) << "Stop is cut by the window or a scroll area";
  EXPECT_TRUE(root.rect().contains(QRect(stop->mapTo(&root, QPoint(0, 0)), stop->size())));

  QScrollBar* bar = area->transcript_area()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "following the end";
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int reading_at = bar->value();
  EXPECT_FALSE(area->following());
  add(5);
  EXPECT_EQ(bar->value(), reading_at) << "the reader's place is kept";
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  add(2);
  EXPECT_EQ(bar->value(), bar->maximum()) << "back at the end: following again";

  // Once the run is done the speaker turns replace the segments, built over
  // a few frames: a reader at the end stays at the end.
  f.d.engine.asr_busy = false;
  for (int i = 0; i < 120; ++i)
    f.d.transcribe.asr_speakers.push_back(
        {i % 2 ? "SPEAKER_01" : "SPEAKER_00", minute_row(i).text.substr(0, 400), 30.0f * float(i), 30.0f * float(i) + 29});
  f.d.notify();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return area->rows()->size() == 120 && area->rows()->pending() == 0; }, 10000));
  quorvex::testing::flush_layouts();
  EXPECT_EQ(bar->value(), bar->maximum());

  // Each paragraph of a row ends between two words.
  for (ui::Text* t : area->rows()->row(0)->findChildren<ui::Text*>()) {
    const QString text = t->text();
    if (text.startsWith("w")) {
      EXPECT_TRUE(text.endsWith("w450 ") || text.endsWith("w450")) << text.toStdString();
    }
  }
}

}  // namespace

}  // namespace transcribe_view_test
