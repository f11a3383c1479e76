#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/ui/keyed_list.h"
#include "desktop/src/ui/shadow_prep.h"
#include "desktop/src/ui/stream_text.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "testsupport/qt_wait.h"

namespace ui_kit_test {

using namespace tavorin_desktop;

namespace {

struct ThemeGuard {
  bool saved = theme::LIGHT;
  explicit ThemeGuard(bool light) {
    theme::LIGHT = light;
    theme::inject();
  }
  ~ThemeGuard() {
    theme::LIGHT = saved;
    theme::inject();
  }
};

// Lays a widget out at a given size without showing a window.
void lay_out(QWidget* w, QSize size) {
  w->resize(size);
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  QApplication::processEvents();
}

QStringList child_ids(QWidget* row) {
  QStringList ids;
  QLayout* l = row->layout();
  for (int i = 0; i < l->count(); ++i) {
    if (QWidget* w = l->itemAt(i)->widget()) ids << w->objectName();
  }
  return ids;
}

// The largest difference of a colour channel between two pictures of one size.
int largest_difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return most;
}

}  // namespace

TEST(KitText, TruncatingTextsEndInEllipsisOnlyWhenCut) {
  const QString long_text = "A rather long model name that cannot possibly fit in forty pixels";
  struct Case {
    const char* name;
    std::function<ui::Text*(const QString&)> make;
  };
  const Case cases[] = {
      {"cell", [](const QString& t) { return ui::trunc_cell(t); }},
      {"block", [](const QString& t) { return ui::trunc_block(t); }},
      {"capped", [](const QString& t) { return ui::trunc_capped(t, 80.f); }},
  };
  for (const Case& c : cases) {
    for (bool fits : {false, true}) {
      QWidget host;
      auto* l = new QHBoxLayout(&host);
      l->setContentsMargins(0, 0, 0, 0);
      ui::Text* t = c.make(fits ? QString("ok") : long_text);
      l->addWidget(t);
      lay_out(&host, QSize(120, 30));
      const QString shown = t->shown_text();
      if (fits) {
        EXPECT_EQ(shown, "ok") << c.name;
      } else {
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.name << ": " << shown.toStdString();
        EXPECT_LT(shown.size(), long_text.size()) << c.name;
        EXPECT_LE(t->width(), 120) << c.name;
      }
    }
  }
}

// A wrapped text remembers its heights per width, and forgets them when what
// it shows changes: its text, its size, its margins.
TEST(KitText, AnElidedTextIsShownWholeExactlyWhenItFits) {
  // Around the width the text needs, the text shown is what elidedText
  // makes of it at that room (the laid-out advance is a rounded width).
  ThemeGuard g(true);
  QWidget host;
  auto* l = new QHBoxLayout(&host);
  l->setContentsMargins(0, 0, 0, 0);
  ui::Text* t = ui::trunc_block(QStringLiteral("A balanced model for everyday work"));
  l->addWidget(t);
  lay_out(&host, QSize(600, 40));
  const int need = t->sizeHint().width();
  for (int room = need - 3; room <= need + 2; ++room) {
    host.resize(room, 40);
    QApplication::processEvents();
    ASSERT_EQ(t->contentsRect().width(), room);
    EXPECT_EQ(t->shown_text(), t->fontMetrics().elidedText(t->text(), Qt::ElideRight, room)) << room;
  }
  // A new text at the same room is measured again.
  t->set_text(QStringLiteral("A balanced model for everyday work and long documents"));
  QApplication::processEvents();
  EXPECT_TRUE(t->shown_text().endsWith(QChar(0x2026)));
}

TEST(KitText, WrappedHeightsFollowTheTextTheFontAndTheMargins) {
  ui::Text t;
  t.fit(ui::Fit::Wrap)->px(14);
  t.set_text("one line");
  const int one = t.heightForWidth(200);
  EXPECT_EQ(t.heightForWidth(200), one);
  QString many;
  for (int i = 0; i < 60; ++i) many += "word ";
  t.set_text(many);
  const int wrapped = t.heightForWidth(200);
  EXPECT_GT(wrapped, 3 * one);
  EXPECT_GT(t.heightForWidth(100), wrapped) << "a narrower width wraps more";
  EXPECT_EQ(t.heightForWidth(200), wrapped);
  t.px(28);
  EXPECT_GT(t.heightForWidth(200), wrapped) << "a larger size is laid out again";
  t.px(14);
  EXPECT_EQ(t.heightForWidth(200), wrapped);
  t.setContentsMargins(0, 10, 0, 10);
  EXPECT_EQ(t.heightForWidth(200), wrapped + 20);
  t.setContentsMargins(50, 0, 50, 0);
  EXPECT_EQ(t.heightForWidth(300), wrapped) << "the text's own width is what counts";
  t.set_text("one line");
  EXPECT_EQ(t.heightForWidth(300), one);
}

// The width a text asks for is kept between layout passes: it must still
// follow every change that moves it, its own font's and its parent's.
TEST(KitText, WidthsFollowTheTextItsFontAndTheFontItInherits) {
  QWidget parent;
  QFont small = parent.font();
  small.setPixelSize(14);
  parent.setFont(small);
  auto* t = new ui::Text(QStringLiteral("a width"), &parent);
  const int base = t->sizeHint().width();
  EXPECT_EQ(t->sizeHint().width(), base);
  t->set_text(QStringLiteral("a much longer width"));
  const int longer = t->sizeHint().width();
  EXPECT_GT(longer, base);
  QFont large = small;
  large.setPixelSize(28);
  parent.setFont(large);
  const int inherited = t->sizeHint().width();
  EXPECT_GT(inherited, longer) << "a larger font inherited from the parent";
  t->px(14);
  EXPECT_EQ(t->sizeHint().width(), longer) << "its own size wins over the parent's";
  t->weight(700);
  EXPECT_GT(t->sizeHint().width(), longer) << "bold is wider";
  t->set_text(QStringLiteral("a width"));
  EXPECT_LT(t->sizeHint().width(), longer);
}

TEST(KitText, CellKeepsSixteenPixelsAndCappedStaysUnderItsMaximum) {
  QWidget host;
  auto* l = new QHBoxLayout(&host);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  ui::Text* cell = ui::trunc_cell("squeezed text");
  auto* greedy = new QWidget;
  greedy->setMinimumWidth(400);
  l->addWidget(cell);
  l->addWidget(greedy);
  lay_out(&host, QSize(300, 30));  // less than the neighbour alone wants
  EXPECT_GE(cell->width(), 16);

  QWidget host2;
  auto* l2 = new QHBoxLayout(&host2);
  ui::Text* capped = ui::trunc_capped("a long text that wants much more than fifty px", 50.f);
  l2->addWidget(capped);
  l2->addStretch();
  lay_out(&host2, QSize(600, 30));
  EXPECT_LE(capped->width(), 50);
  EXPECT_TRUE(capped->shown_text().endsWith(QChar(0x2026)));
}

TEST(KitBanner, ChildStructureFollowsDetailActionsAndDismiss) {
  struct Case {
    QString detail;
    int actions;
    bool dismiss;
    QStringList expected;
    int text_lines;
  };
  const Case cases[] = {
      {"", 0, false, {"banner-dot", "banner-text"}, 1},
      {"second line", 0, false, {"banner-dot", "banner-text"}, 2},
      {"", 2, false, {"banner-dot", "banner-text", "banner-actions"}, 1},
      {"why", 1, true, {"banner-dot", "banner-text", "banner-actions", "kb-err-dismiss"}, 2},
      {"", 0, true, {"banner-dot", "banner-text", "kb-err-dismiss"}, 1},
  };
  for (const Case& c : cases) {
    ui::Banner b = ui::Banner::error("知识库操作失败").detail(c.detail);
    for (int i = 0; i < c.actions; ++i) {
      b = std::move(b).action(ui::button(QString("act-%1").arg(i), "Retry"));
    }
    if (c.dismiss) b = std::move(b).dismiss("kb-err-dismiss", [] {});
    std::unique_ptr<QWidget> w(std::move(b).build());
    EXPECT_EQ(child_ids(w.get()), c.expected);
    auto* column = w->findChild<QWidget*>("banner-text");
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->layout()->count(), c.text_lines);
    if (c.actions) {
      auto* acts = w->findChild<QWidget*>("banner-actions");
      ASSERT_NE(acts, nullptr);
      ASSERT_EQ(acts->layout()->count(), c.actions);
      EXPECT_EQ(acts->layout()->itemAt(0)->widget()->objectName(), "act-0");  // order kept
    }
  }
}

TEST(KitBanner, DetailKeepsEarlierTextAndDismissReplacesAndRuns) {
  int first = 0, second = 0;
  ui::Banner b = ui::Banner::notice("msg")
                     .detail("kept")
                     .detail("")
                     .dismiss("x-1", [&] { ++first; })
                     .dismiss("x-2", [&] { ++second; });
  EXPECT_EQ(b.detail_line.value_or(""), "kept");
  std::unique_ptr<QWidget> w(std::move(b).build());
  EXPECT_EQ(w->findChild<QWidget*>("x-1"), nullptr);
  auto* x = w->findChild<ui::Box*>("x-2");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ui::button_label(x)->text(), QString::fromUtf8("✕"));
  lay_out(w.get(), QSize(400, 60));
  QTest::mouseClick(x, Qt::LeftButton);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(KitBanner, ToneFollowsErrorFlagAndTheme) {
  struct Case {
    bool light, error;
    const char* color;
  };
  const Case cases[] = {
      {true, false, "#A9710A"}, {false, false, "#D9A441"}, {true, true, "#C2410C"}, {false, true, "#E8804F"}};
  for (const Case& c : cases) {
    ThemeGuard g(c.light);
    ui::Banner b = c.error ? ui::Banner::error("m") : ui::Banner::notice("m");
    std::unique_ptr<QWidget> w(std::move(b).build());
    auto* msg = w->findChild<ui::Text*>("banner-message");
    auto* dot = w->findChild<ui::Dot*>("banner-dot");
    ASSERT_TRUE(msg && dot);
    EXPECT_EQ(msg->current_color(), theme::hex(c.color)) << c.color;
    EXPECT_EQ(dot->color().now(), theme::hex(c.color)) << c.color;
  }
}

TEST(KitWidgets, StatCardShowsExtraNoteOnlyWhenGiven) {
  std::unique_ptr<ui::StatCard> three(ui::stat_card_noted("Port", "11520", "local", ""));
  std::unique_ptr<ui::StatCard> four(ui::stat_card_noted("Port", "11520", "local", "more"));
  EXPECT_EQ(three->lines(), 3);
  EXPECT_EQ(four->lines(), 4);
  four->set("Port", "11521", "local", "");
  EXPECT_EQ(four->lines(), 3);
}

TEST(KitWidgets, ThemeSwitchRepaintsKitColoursWithoutRebuilding) {
  QWidget host;
  auto* l = new QHBoxLayout(&host);
  l->setContentsMargins(40, 40, 40, 60);
  ui::Box* c = ui::card();
  auto* cl = new QHBoxLayout(c);
  ui::Text* t = new ui::Text("hello");
  cl->addWidget(t);
  l->addWidget(c);
  host.setAutoFillBackground(true);

  ThemeGuard g(true);
  lay_out(&host, QSize(300, 200));
  QImage light = host.grab().toImage();
  const QColor light_text = t->current_color();
  theme::LIGHT = false;
  theme::inject();
  QImage dark = host.grab().toImage();
  const QPoint centre = c->geometry().center() + QPoint(60, 0);
  EXPECT_EQ(QColor(light.pixel(centre)), theme::hex("#FFFFFF"));
  EXPECT_EQ(QColor(dark.pixel(centre)), theme::hex("#201F25"));
  EXPECT_EQ(light_text, theme::hex("#1B1A17"));
  EXPECT_EQ(t->current_color(), theme::hex("#ECEBE6"));
}

TEST(KitWidgets, CardShadowIsPaintedByItsHostOutsideTheCardAndItsRow) {
  ThemeGuard g(true);
  // The card sits in a row that is exactly as tall as the card; its shadow
  // still shows below the row, painted by the box with the background.
  ui::Box host;
  host.background(theme::Pair("#FFFFFF"));
  ui::Box* row = ui::hbox(0, &host);
  row->setGeometry(60, 40, 200, 100);
  ui::Box* c = row->add(ui::card());
  lay_out(&host, QSize(320, 240));
  ASSERT_EQ(c->geometry(), QRect(0, 0, 200, 100));
  QImage img = host.grab().toImage();
  const QColor below(img.pixel(160, 40 + 100 + 12));
  const QColor above(img.pixel(160, 40 - 12));
  EXPECT_LT(below.lightness(), 250);
  EXPECT_LT(below.lightness(), above.lightness());
  EXPECT_EQ(QColor(img.pixel(2, 2)), QColor(Qt::white));

  // Hidden, the card takes its shadow along.
  c->hide();
  QApplication::processEvents();
  img = host.grab().toImage();
  EXPECT_EQ(QColor(img.pixel(160, 40 + 100 + 12)), QColor(Qt::white));
}

// A box's shadow moves with any box around it that moves (an input row that
// grows moves its button up without the button itself moving in the row):
// the host repaints the shadow's old place too, or the glow stays behind
// where the button was. Seen only in the window's own backing store, so the
// host is a real (offscreen) window here, not a grab.
TEST(KitShadow, MovingARowRepaintsTheShadowsOfTheBoxesInIt) {
  ThemeGuard g(true);
  ui::Box host;
  host.background(theme::Pair("#FFFFFF"));
  host.resize(320, 320);
  ui::Box* row = ui::hbox(0, &host);
  row->setGeometry(60, 200, 100, 40);
  ui::Box* button = ui::cta(ui::button("b", "Send", QMargins(20, 8, 20, 8), 11));
  row->add(button, 0, Qt::AlignTop);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  struct FirstPaint : QObject {
    bool done = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) done = true;
      return false;
    }
  } first;
  host.installEventFilter(&first);
  host.update();
  QTRY_VERIFY_WITH_TIMEOUT(first.done, 2000);
  host.removeEventFilter(&first);
  const QRect old_glow = QRect(button->mapTo(&host, QPoint(0, 0)), button->size()).adjusted(-30, -30, 30, 40);

  struct Painted : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } painted;
  host.installEventFilter(&painted);
  row->move(60, 80);
  QTRY_VERIFY_WITH_TIMEOUT(!painted.region.isEmpty(), 2000);
  QApplication::processEvents();
  // (QRegion::contains(QRect) only asks for an overlap.)
  EXPECT_TRUE((QRegion(old_glow & host.rect()) - painted.region).isEmpty())
      << "repainted " << painted.region.boundingRect().x() << "," << painted.region.boundingRect().y() << " "
      << painted.region.boundingRect().width() << "x" << painted.region.boundingRect().height();
}

// A card that grows or moves has its host repaint where its shadow was and
// where it is now, not all the host shows: a sort that writes taller cards
// into a page repainted the whole window otherwise. A row that only grows
// around its card moves no shadow and repaints none.
TEST(KitShadow, AShadowRepaintsOnlyWhereItWasAndWhereItIs) {
  ThemeGuard g(true);
  struct Painted : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  };
  const struct {
    const char* name;
    QRect to;  // the card's new geometry in its row
  } cases[] = {
      {"grown", QRect(0, 0, 200, 160)},
      {"shrunk", QRect(0, 0, 200, 60)},
      {"moved", QRect(0, 40, 200, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Box host;
    host.background(theme::Pair("#FFFFFF"));
    host.resize(320, 700);
    ui::Box* row = ui::vbox(0, &host);
    row->setGeometry(60, 40, 200, 300);
    ui::Box* card = ui::card(row);
    card->setGeometry(0, 0, 200, 100);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QApplication::processEvents();
    const QMargins reach = ui::shadow_reach(card->look().shadows);
    const QRect was = QRect(60, 40, 200, 100).marginsAdded(reach);
    Painted painted;
    host.installEventFilter(&painted);
    card->setGeometry(c.to);
    QTRY_VERIFY_WITH_TIMEOUT(!painted.region.isEmpty(), 2000);
    QApplication::processEvents();
    const QRect now = c.to.translated(60, 40).marginsAdded(reach);
    EXPECT_TRUE((QRegion((was | now) & host.rect()) - painted.region).isEmpty());
    EXPECT_FALSE(painted.region.intersects(QRect(0, 600, 320, 100)));
    // The row grows around the card: nothing of the card's moves.
    painted.region = QRegion();
    row->setGeometry(60, 40, 200, 400);
    QApplication::processEvents();
    EXPECT_FALSE(painted.region.intersects(QRect(0, 0, 320, 30))) << "the row's growth repainted its card's shadow";
  }
}

// Each box keeps whether it carries the shadows of boxes inside it (a layout
// pass asks every box it moves). A kept answer gone stale after a change below
// leaves a shadow behind where a row was: every shown box must answer as a
// walk of all it holds does, after each step, every box having answered
// before it. Hidden boxes may answer stale: their moves repaint nothing, and
// they find it again when shown.
TEST(KitShadow, KeptShadowCarryingFollowsEveryChangeBelow) {
  const std::function<bool(const QWidget*)> walk = [&walk](const QWidget* w) {
    for (QObject* o : w->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (!c || c->isHidden()) continue;
      if (auto* b = qobject_cast<ui::Box*>(c); b && !b->look().shadows.empty()) return true;
      if (ui::is_shadow_host(c)) continue;
      if (walk(c)) return true;
    }
    return false;
  };
  static const ui::Shadow kShadow{theme::Pair("#00000060"), QPointF(0, 4), 12, 0};
  // root (a host) > outer > plain (no box) > row > leaf; side, a second branch.
  struct Scene {
    ui::Box root;
    ui::Box* outer = ui::vbox(0, &root);
    QWidget* plain = new QWidget(outer);
    ui::Box* row = ui::hbox(0, plain);
    ui::Box* leaf = row->add(ui::hbox(0));
    ui::Box* side = ui::vbox(0, &root);
    Scene() {
      root.background(theme::Pair("#FFFFFF"));
      outer->setObjectName("outer");
      row->setObjectName("row");
      leaf->setObjectName("leaf");
      side->setObjectName("side");
    }
  };
  using Step = std::function<void(Scene&)>;
  const auto shadowed_in = [](QWidget* parent) {
    auto* b = new ui::Box(parent);
    b->shadow(kShadow);
    b->show();
    return b;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool outer_at_end;
  };
  const std::vector<Case> cases = {
      {"a shadow set deep inside", {[](Scene& s) { s.leaf->shadow(kShadow); }}, true},
      {"a look set without shadows",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.leaf->set_look(ui::Look{}); }},
       false},
      {"the shadowed box hidden and shown",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.leaf->hide(); },
        [](Scene& s) { s.leaf->show(); }},
       true},
      {"the plain widget between hidden and shown",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.plain->hide(); },
        [](Scene& s) { s.plain->show(); }},
       true},
      {"a box between painting a background, then none",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.row->background(theme::Pair("#FFFFFF")); },
        [](Scene& s) { s.row->set_look(ui::Look{}); }},
       true},
      {"a box between marked a host, then not",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.row->shadow_host(true); },
        [](Scene& s) { s.row->shadow_host(false); }},
       true},
      {"a shadowed box added under the plain widget", {[&](Scene& s) { shadowed_in(s.plain); }}, true},
      {"a shadowed box added by a layout",
       {[](Scene& s) {
         ui::Box* b = ui::hbox(0);
         b->shadow(kShadow);
         s.row->add(b);
       }},
       true},
      {"the shadowed box moved to the other branch",
       {[](Scene& s) { s.leaf->shadow(kShadow); },
        [](Scene& s) {
          s.leaf->setParent(s.side);
          s.leaf->show();
        }},
       false},
      {"a shadowed box moved in from the other branch",
       {[&](Scene& s) { shadowed_in(s.side)->setObjectName("moved"); },
        [](Scene& s) {
          auto* b = s.side->findChild<QWidget*>("moved");
          b->setParent(s.plain);
          b->show();
        }},
       true},
      {"a plain widget holding a shadowed box moved in",
       {[&](Scene& s) {
          auto* w = new QWidget(s.side);
          w->setObjectName("holder");
          shadowed_in(w);
          w->show();
        },
        [](Scene& s) {
          auto* w = s.side->findChild<QWidget*>("holder");
          w->setParent(s.row);
          w->show();
        }},
       true},
      {"the plain widget holding it moved out",
       {[](Scene& s) { s.leaf->shadow(kShadow); },
        [](Scene& s) {
          s.plain->setParent(s.side);
          s.plain->show();
        }},
       false},
      {"the shadowed box deleted", {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { delete s.leaf; }}, false},
      {"the plain widget holding it deleted",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { delete s.plain; }},
       false},
      {"shown while the plain widget above is hidden, then that shown",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.leaf->hide(); }, [](Scene& s) { s.plain->hide(); },
        [](Scene& s) { s.leaf->show(); }, [](Scene& s) { s.plain->show(); }},
       true},
      {"the plain widget hidden while the window is, which is shown again",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.root.hide(); }, [](Scene& s) { s.plain->hide(); },
        [](Scene& s) { s.root.show(); }},
       false},
      {"the plain widget shown while the window is hidden",
       {[](Scene& s) { s.leaf->shadow(kShadow); }, [](Scene& s) { s.plain->hide(); }, [](Scene& s) { s.root.hide(); },
        [](Scene& s) { s.plain->show(); }, [](Scene& s) { s.root.show(); }},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    lay_out(&s.root, QSize(200, 200));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      for (ui::Box* b : s.root.findChildren<ui::Box*>()) b->carries_guest_shadows();
      s.root.carries_guest_shadows();
      c.steps[i](s);
      QApplication::processEvents();  // a layout shows what it was given in the next turn
      QList<ui::Box*> boxes = s.root.findChildren<ui::Box*>();
      boxes.prepend(&s.root);
      for (ui::Box* b : boxes) {
        if (b->isVisible()) {
          EXPECT_EQ(b->carries_guest_shadows(), walk(b)) << "after step " << i << ", box '"
                                                         << b->objectName().toStdString() << "'";
        }
      }
    }
    EXPECT_EQ(walk(s.outer), c.outer_at_end);
  }
}

TEST(KitShadow, NinePatchMatchesTheFullBlur) {
  // A large shape is drawn as a nine-patch; it must look like the full blur.
  const QSizeF shape(320, 240);  // large enough for the nine-patch path
  const qreal radius = 16, blur = 38;
  int margin = 0;
  const QImage full = ui::shadow_mask(shape, radius, blur, &margin);
  QImage drawn(full.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter p(&drawn);
    ui::paint_shadows(p, QRectF(QPointF(margin, margin), shape), radius,
                      {ui::Shadow{theme::Pair(QColor(0, 0, 0, 255)), {}, blur, 0}});
  }
  int worst = 0;
  for (int y = 0; y < full.height(); y += 3) {
    for (int x = 0; x < full.width(); x += 3) {
      const int a = full.constScanLine(y)[x];
      const int b = qAlpha(drawn.pixel(x, y));
      worst = std::max(worst, std::abs(a - b));
    }
  }
  EXPECT_LE(worst, 3);
  // Blurred edge: opaque inside, about half on the edge, nothing at the margin.
  const int mid_y = full.height() / 2;
  EXPECT_GT(full.constScanLine(mid_y)[full.width() / 2], 250);
  EXPECT_NEAR(full.constScanLine(mid_y)[margin], 128, 20);
  EXPECT_LT(full.constScanLine(mid_y)[0], 3);
}

TEST(KitShadow, ATallShadowDrawnInBandsMatchesItsMask) {
  // Tall parts of a shadow are drawn in bands of a few rows: drawn whole (a
  // shape too low for the nine patches) the bands must give the mask's own
  // pixels; as nine patches, what the full blur gives.
  struct Case {
    const char* what;
    QSizeF shape;
    int tolerance;
  } cases[] = {
      {"too low for nine patches, taller than a band", {600, 30}, 0},
      {"nine patches, stretched middle", {200, 500}, 3},
  };
  const qreal radius = 16, blur = 38;
  for (const Case& c : cases) {
    int margin = 0;
    const QImage full = ui::shadow_mask(c.shape, radius, blur, &margin);
    QImage drawn(full.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
      QPainter p(&drawn);
      ui::paint_shadows(p, QRectF(QPointF(margin, margin), c.shape), radius,
                        {ui::Shadow{theme::Pair(QColor(0, 0, 0, 255)), {}, blur, 0}});
    }
    int worst = 0;
    for (int y = 0; y < full.height(); ++y)
      for (int x = 0; x < full.width(); ++x)
        worst = std::max(worst, std::abs(int(full.constScanLine(y)[x]) - qAlpha(drawn.pixel(x, y))));
    EXPECT_LE(worst, c.tolerance) << c.what;
  }
}

// Under a shape painted opaque over it, what the shadow's patches put inside
// the shape (away from its rounded corners) is left out, the middle and the
// edges and corners that reach in; everything outside the shape must stay as
// the full shadow has it.
TEST(KitShadow, ACoveredShapeLeavesOutOnlyWhatItHides) {
  const QRectF shape(100, 100, 320, 240);
  const qreal radius = 16;
  struct Case {
    const char* name;
    ui::Shadow shadow;
  } cases[] = {
      {"card shadow", ui::Shadow{theme::Pair(QColor(0, 0, 0, 255)), QPointF(0, 16), 38, -12}},
      // Offset further than the blur reaches: the middle patch pokes out below.
      {"far offset", ui::Shadow{theme::Pair(QColor(0, 0, 0, 255)), QPointF(0, 90), 10, 0}},
      // A blur wider than the shape's rounded corners: the corner patches
      // reach far inside.
      {"wide blur", ui::Shadow{theme::Pair(QColor(0, 0, 0, 255)), QPointF(3, 5), 60, 4}},
  };
  for (const Case& c : cases) {
    QImage plain(520, 520, QImage::Format_ARGB32_Premultiplied), covered(plain.size(), plain.format());
    for (auto [img, cover] : {std::pair{&plain, false}, std::pair{&covered, true}}) {
      img->fill(Qt::transparent);
      QPainter p(img);
      ui::paint_shadows(p, shape, radius, {c.shadow}, cover);
    }
    int outside_diff = 0, painted_inside = 0;
    const QRectF hidden = shape.adjusted(radius, radius, -radius, -radius);
    for (int y = 0; y < plain.height(); ++y) {
      for (int x = 0; x < plain.width(); ++x) {
        if (hidden.contains(QPointF(x + 0.5, y + 0.5)) && qAlpha(covered.pixel(x, y)) > 0) ++painted_inside;
        if (shape.adjusted(-1, -1, 1, 1).contains(QPointF(x, y))) continue;
        outside_diff = std::max(outside_diff, std::abs(qAlpha(plain.pixel(x, y)) - qAlpha(covered.pixel(x, y))));
      }
    }
    EXPECT_EQ(outside_diff, 0) << c.name;
    const QPoint centre = shape.center().toPoint();
    EXPECT_GT(qAlpha(plain.pixel(centre)), 0) << c.name;
    EXPECT_EQ(painted_inside, 0) << c.name;
  }
}

// Masks drawn ahead on a pool when a box is shown must paint exactly what
// masks drawn at paint do: a card large enough for the nine-patch, a small
// fully rounded pill drawn whole, and a shadow whose spread shrinks it.
TEST(KitShadow, MasksDrawnAheadPaintAsThoseDrawnAtPaint) {
  ThemeGuard g(true);
  auto scene = [] {
    auto host = std::make_unique<ui::Box>();
    host->background(theme::Pair("#FFFFFF"));
    auto* l = new QHBoxLayout(host.get());
    l->setContentsMargins(60, 60, 60, 60);
    l->setSpacing(40);
    ui::Box* card = ui::card();
    card->setFixedSize(260, 180);
    ui::Box* pill = ui::hbox(0);
    pill->radius(ui::FULL)->background(theme::Pair("#3366CC"))->shadow(ui::Shadow{theme::Pair("#3366CC80"), QPointF(0, 4), 12, 0});
    pill->setFixedSize(60, 24);
    ui::Box* spread = ui::hbox(0);
    spread->radius(14)->background(theme::Pair("#EEEEEE"))->shadow(ui::Shadow{theme::Pair("#00000060"), QPointF(0, 16), 38, -12});
    spread->setFixedSize(200, 140);
    for (QWidget* w : {static_cast<QWidget*>(card), static_cast<QWidget*>(pill), static_cast<QWidget*>(spread)}) l->addWidget(w);
    return host;
  };
  QPixmapCache::clear();
  auto at_paint = scene();
  lay_out(at_paint.get(), QSize(760, 320));
  const QImage drawn_at_paint = at_paint->grab().toImage();

  QPixmapCache::clear();
  QThreadPool pool;
  ui::set_mask_pool(&pool);
  auto ahead = scene();
  lay_out(ahead.get(), QSize(760, 320));
  const QImage drawn_ahead = ahead->grab().toImage();
  ui::set_mask_pool(nullptr);
  pool.waitForDone();
  EXPECT_EQ(drawn_ahead, drawn_at_paint);
}

TEST(KitBox, ATallBoxPaintsAsItsShapeFilledAtOnce) {
  // Tall fills are painted in bands of a few rows (each short enough to stay
  // off the raster engine's thread pool): no band may leave a seam, paint a
  // row twice or reach outside what is repainted.
  ThemeGuard g(true);
  struct Case {
    const char* what;
    QSize size;
    qreal radius;
    ui::Fill fill;
    int border;
    QRegion region;  // repainted; empty: all of it
  };
  const Case cases[] = {
      {"plain colour", {180, 400}, 12, theme::Pair("#3366CC"), 0, {}},
      {"gradient with a border", {180, 400}, 20, ui::Fill(&theme::aqua_grad), 1, {}},
      {"wide border, radius past a band", {160, 300}, 60, theme::Pair("#20A040"), 3, {}},
      {"a few rows", {180, 7}, 3, theme::Pair("#3366CC"), 1, {}},
      {"border wider than the radius", {160, 300}, 2, theme::Pair("#20A040"), 5, {}},
      {"two rectangles side by side repainted", {240, 400}, 16, ui::Fill(&theme::aqua_grad), 1,
       QRegion(10, 5, 60, 380) + QRegion(150, 40, 70, 300)},
  };
  for (const Case& c : cases) {
    ui::Box box;
    ui::Look look;
    look.background = c.fill;
    look.radius = c.radius;
    if (c.border > 0) {
      look.border = theme::Pair("#AA2222");
      look.border_width = QMargins(c.border, c.border, c.border, c.border);
    }
    box.set_look(look);
    box.resize(c.size);
    const QRegion region = c.region.isEmpty() ? QRegion(QRect(QPoint(0, 0), c.size)) : c.region;
    QImage got(c.size, QImage::Format_ARGB32_Premultiplied);
    got.fill(Qt::transparent);
    // (Qt puts the region's corner at the target's offset.)
    box.render(&got, region.boundingRect().topLeft(), region, QWidget::DrawChildren);

    QImage want(c.size, QImage::Format_ARGB32_Premultiplied);
    want.fill(Qt::transparent);
    {
      QPainter p(&want);
      p.setClipRegion(region);
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF r(QPointF(0, 0), QSizeF(c.size));
      QPainterPath outer;
      outer.addRoundedRect(r, c.radius, c.radius);
      p.fillPath(outer, c.fill.brush(r));
      if (c.border > 0) {
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRoundedRect(r, c.radius, c.radius);
        const qreal inner = std::max<qreal>(0, c.radius - c.border);
        ring.addRoundedRect(r.adjusted(c.border, c.border, -c.border, -c.border), inner, inner);
        p.fillPath(ring, QColor("#AA2222"));
      }
    }
    EXPECT_EQ(largest_difference(got, want), 0) << c.what;
  }
}

TEST(KitScrollBar, PaintsAsTheStyleSheetDrawsQtsBar) {
  // The kit's bar paints its handle itself (in bands when tall): in every
  // state it must look as Qt's bar under the same style sheet.
  struct Case {
    const char* what;
    bool light;
    Qt::Orientation orientation;
    QSize size;
    int maximum;  // the page step is the bar's length
    int value;
    bool enabled;
    bool hovered;
  };
  const Case cases[] = {
      {"tall handle at the top", true, Qt::Vertical, {14, 600}, 300, 0, true, false},
      {"tall handle in the middle", true, Qt::Vertical, {14, 600}, 900, 450, true, false},
      {"tall handle at the end, dark", false, Qt::Vertical, {14, 600}, 300, 300, true, false},
      {"least handle of a long page", true, Qt::Vertical, {14, 600}, 200000, 70000, true, false},
      {"hovered", true, Qt::Vertical, {14, 600}, 900, 0, true, true},
      {"hovered, dark", false, Qt::Vertical, {14, 600}, 900, 0, true, true},
      {"nothing to scroll, disabled", true, Qt::Vertical, {14, 600}, 0, 0, false, false},
      {"horizontal", true, Qt::Horizontal, {500, 14}, 700, 200, true, false},
  };
  for (const Case& c : cases) {
    ThemeGuard g(c.light);
    auto draw = [&c](QScrollBar& bar) {
      bar.setRange(0, c.maximum);
      bar.setPageStep(c.orientation == Qt::Vertical ? c.size.height() : c.size.width());
      bar.setValue(c.value);
      bar.setEnabled(c.enabled);
      lay_out(&bar, c.size);
      if (c.hovered) {
        bar.setAttribute(Qt::WA_UnderMouse);
        const QPointF at(c.size.width() / 2.0, 10);
        QHoverEvent move(QEvent::HoverMove, at, at, at);
        QApplication::sendEvent(&bar, &move);
      }
      QImage out(c.size, QImage::Format_ARGB32_Premultiplied);
      out.fill(QColor("#6080A0"));
      bar.render(&out);
      return out;
    };
    QScrollBar qt_bar(c.orientation);
    ui::ScrollBar kit_bar(c.orientation);
    const QImage want = draw(qt_bar);
    const QImage got = draw(kit_bar);
    EXPECT_EQ(largest_difference(got, want), 0) << c.what;
    // Only a disabled bar draws nothing at all.
    QImage bare(c.size, QImage::Format_ARGB32_Premultiplied);
    bare.fill(QColor("#6080A0"));
    EXPECT_EQ(want != bare, c.enabled) << c.what;
  }
}

TEST(KitBox, AKeptLookPaintsAsTheBoxDrawnEachTime) {
  // Twin cards, one keeping its fill and border as a picture: after each
  // change, applied to both, they look the same.
  ThemeGuard g(true);
  struct Twin {
    ui::Box host;
    ui::Box* card;
    explicit Twin(bool keep) {
      host.background(theme::Pair("#FFFFFF", "#000000"));
      card = ui::card(&host);
      card->setGeometry(40, 30, 220, 90);
      if (keep) card->cache_look();
      lay_out(&host, QSize(320, 200));
    }
  };
  Twin kept(true), drawn(false);
  struct Change {
    const char* what;
    std::function<void(ui::Box*)> apply;
  };
  const Change changes[] = {
      {"as built", [](ui::Box*) {}},
      {"theme", [](ui::Box*) {
         theme::LIGHT = false;
         theme::inject();
       }},
      {"size", [](ui::Box* c) { c->resize(180, 120); }},
      {"a shadowed box inside", [](ui::Box* c) {
         ui::Box* inner = ui::card(c);
         inner->setGeometry(20, 20, 100, 40);
         inner->show();
       }},
      {"the box inside hidden", [](ui::Box* c) { c->findChild<ui::Box*>()->hide(); }},
      {"a rest", [](ui::Box*) { ui::Box::release_kept_looks(); }},
      {"the theme after a rest", [](ui::Box*) {
         theme::LIGHT = true;
         theme::inject();
       }},
  };
  for (const Change& ch : changes) {
    ch.apply(kept.card);
    ch.apply(drawn.card);
    QApplication::processEvents();
    // (Blended once as a picture, an antialiased edge may round a step
    // apart from the one blended in place.)
    EXPECT_LE(largest_difference(kept.host.grab().toImage(), drawn.host.grab().toImage()), 1) << ch.what;
  }
}

TEST(KitBox, ARestLetsEveryKeptLookGoAndNeverReachesABoxThatIsGone) {
  ThemeGuard g(true);
  ui::Box host;
  host.background(theme::Pair("#FFFFFF", "#000000"));
  ui::Box* kept = ui::card(&host);
  kept->setGeometry(10, 10, 120, 60);
  kept->cache_look();
  // A second box whose picture is let go by a new look, then the box itself:
  // the rest after it must not touch it.
  ui::Box* gone = ui::card(&host);
  gone->setGeometry(10, 90, 120, 60);
  gone->cache_look();
  lay_out(&host, QSize(200, 200));
  const QImage before = host.grab().toImage();
  ASSERT_TRUE(kept->keeps_look_picture());
  ASSERT_TRUE(gone->keeps_look_picture());
  gone->background(theme::Pair("#EEEEEE", "#111111"));
  delete gone;
  ui::Box::release_kept_looks();
  EXPECT_FALSE(kept->keeps_look_picture());
  QImage after = host.grab().toImage();
  EXPECT_TRUE(kept->keeps_look_picture()) << "made again at its next paint";
  // The deleted box's place is now the host's fill in both pictures' upper half.
  EXPECT_EQ(before.copy(0, 0, 200, 80), after.copy(0, 0, 200, 80));
}

TEST(KitHover, HoverChangesInheritedTextAndBorder) {
  ThemeGuard g(true);
  ui::Box* b = ui::hbox();
  std::unique_ptr<QWidget> owner(b);
  b->text_color(theme::secondary_text())->hover(ui::hover_strong_text() | ui::hover_accent_text());
  auto* t = b->add(new ui::Text("entry"));
  auto* i = b->add(new ui::Text("own"));
  i->color(theme::primary());
  EXPECT_EQ(t->current_color(), theme::hex("#5F5B53"));
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(b, &enter);
  EXPECT_TRUE(b->hovered());
  EXPECT_EQ(t->current_color(), theme::hex("#1B1A17"));
  EXPECT_EQ(i->current_color(), theme::hex("#22417E"));  // its own colour wins
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  EXPECT_EQ(t->current_color(), theme::hex("#5F5B53"));
}

TEST(KitWidgets, CtaGivesWhiteTextGradientAndDimHover) {
  std::unique_ptr<ui::Box> b(ui::cta(ui::button("btn-send", "Send")));
  EXPECT_EQ(b->look().background.gradient, &theme::aqua_grad);
  EXPECT_EQ(ui::button_label(b.get())->current_color(), QColor(Qt::white));
  EXPECT_DOUBLE_EQ(b->look().hover.opacity, 0.92);
  ASSERT_EQ(b->look().shadows.size(), 1u);
  EXPECT_EQ(b->look().shadows[0].blur, 24);
  EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
  QSignalSpy clicked(b.get(), &ui::Box::clicked);
  lay_out(b.get(), b->sizeHint());
  QTest::mouseClick(b.get(), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
}

TEST(KitAssets, LogoAndIconsRender) {
  ui::init_assets();
  const QImage logo = ui::LOGO.pixmap(36, 1.0).toImage();
  ASSERT_EQ(logo.size(), QSize(36, 36));
  EXPECT_GT(qAlpha(logo.pixel(18, 18)), 200);
  for (const char* name : {"cpu", "frame", "inbox", "bot", "globe", "settings"}) {
    const QImage icon = ui::Icon::tinted(name, 18, QColor(255, 0, 0), 1.0).toImage();
    int painted = 0;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x) {
        const QRgb px = icon.pixel(x, y);
        if (qAlpha(px) > 128) {
          ++painted;
          EXPECT_EQ(qRed(qUnpremultiply(px)), 255) << name;
        }
      }
    EXPECT_GT(painted, 10) << name;
  }
}

TEST(KitControls, SwitchFlowLayoutAndSlot) {
  ui::Switch sw;
  lay_out(&sw, sw.sizeHint());
  QSignalSpy toggled(&sw, &QAbstractButton::toggled);
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_TRUE(sw.isChecked());
  EXPECT_EQ(toggled.count(), 1);

  QWidget host;
  auto* flow = new ui::FlowLayout(&host, 10, 6);
  std::vector<QWidget*> items;
  for (int i = 0; i < 5; ++i) {
    auto* w = new QWidget;
    w->setFixedSize(50, 20);
    flow->addWidget(w);
    items.push_back(w);
  }
  EXPECT_EQ(flow->heightForWidth(1000), 20);
  EXPECT_EQ(flow->heightForWidth(120), 20 * 3 + 6 * 2);  // two per line
  lay_out(&host, QSize(120, 100));
  EXPECT_EQ(items[1]->geometry().topLeft(), QPoint(60, 0));
  EXPECT_EQ(items[2]->geometry().topLeft(), QPoint(0, 26));

  ui::Slot slot;
  int built = 0;
  auto make = [&] {
    ++built;
    return new QWidget;
  };
  slot.show_keyed("a", make);
  slot.show_keyed("a", make);
  EXPECT_EQ(built, 1);
  slot.show_keyed("b", make);
  EXPECT_EQ(built, 2);
  // What a slot drops leaves the search by element id at once, and the tree
  // when the event loop next turns (it may be the sender of the click).
  slot.show_keyed("c", [] {
    auto* w = new QWidget;
    w->setObjectName("dropped");
    (new QWidget(w))->setObjectName("dropped-child");
    return w;
  });
  QPointer<QWidget> dropped = slot.content();
  slot.show_keyed("d", make);
  EXPECT_EQ(slot.findChild<QWidget*>("dropped"), nullptr);
  EXPECT_EQ(slot.findChild<QWidget*>("dropped-child"), nullptr);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->isHidden());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dropped.isNull());
  slot.clear();
  EXPECT_EQ(slot.content(), nullptr);
  EXPECT_TRUE(slot.isHidden());
}

TEST(KitInput, EnterFlagsAndShiftEnterInsertsALine) {
  struct Case {
    Qt::KeyboardModifiers mods;
    bool secondary, shift;
    QString text_after;
  };
  const Case cases[] = {
      {Qt::NoModifier, false, false, "hi"},
      {Qt::ControlModifier, true, false, "hi"},
      {Qt::ShiftModifier, false, true, "hi\n"},
  };
  for (const Case& c : cases) {
    ui::TextInput in(1, 6);
    lay_out(&in, QSize(300, 40));
    in.setFocus();
    QTest::keyClicks(&in, "hi");
    QSignalSpy entered(&in, &ui::TextInput::entered);
    QTest::keyClick(&in, Qt::Key_Return, c.mods);
    ASSERT_EQ(entered.count(), 1);
    EXPECT_EQ(entered[0][0].toBool(), c.secondary);
    EXPECT_EQ(entered[0][1].toBool(), c.shift);
    EXPECT_EQ(in.value(), c.text_after);
  }
}

TEST(KitInput, MultiLineGrowsToItsMaximumAndOneLineFlattensPastes) {
  ui::TextInput in(1, 4);
  lay_out(&in, QSize(300, 40));
  const int one = in.height();
  in.set_value("a\nb");
  const int two = in.height();
  in.set_value("1\n2\n3\n4\n5\n6\n7\n8");
  const int many = in.height();
  EXPECT_GT(two, one);
  EXPECT_GT(many, two);
  in.set_value("1\n2\n3\n4");
  EXPECT_EQ(in.height(), many);  // four lines is the cap

  ui::TextInput line(1, 1);
  line.set_value("a\nb");
  EXPECT_EQ(line.value(), "a b");
  QSignalSpy entered(&line, &ui::TextInput::entered);
  lay_out(&line, QSize(200, 30));
  QTest::keyClick(&line, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(line.value(), "a b");  // no line break in a one-line input
}

TEST(KitInput, ALongPasteStaysAtTheLineCapAndItsHeadReadsWholeLines) {
  ui::TextInput in(1, 4);
  lay_out(&in, QSize(300, 40));
  QString text;
  for (int i = 0; i < 5000; ++i) text += QString("line %1 of a long pasted text\n").arg(i);
  in.set_value(text);
  const int capped = in.height();
  in.set_value("1\n2\n3\n4");
  EXPECT_EQ(in.height(), capped);
  in.set_value(text);
  EXPECT_EQ(in.height(), capped);
  // The direction rule reads the beginning without copying the rest.
  EXPECT_EQ(in.model()->head(20), "line 0 of a long pasted text");
  EXPECT_EQ(in.model()->head(40), "line 0 of a long pasted text\nline 1 of a long pasted text");
}

TEST(KitStreamText, AppendsWhatContinuesTheShownTextAndSetsTheRestWhole) {
  struct Case {
    const char* what;
    std::string shown, now;
    std::optional<size_t> from;
  };
  const Case cases[] = {
      {"continues", "abc", "abcdef", 3},
      {"unchanged", "abc", "abc", 3},
      {"nothing shown yet", "", "abc", std::nullopt},
      {"shorter", "abcdef", "abc", std::nullopt},
      {"other start", "abc", "abXdef", std::nullopt},
      {"cuts a character", "a\xe4\xb8", "a\xe4\xb8\xad", std::nullopt},
      {"after a whole character", "a\xe4\xb8\xad", "a\xe4\xb8\xad\xe6\x96\x87", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::append_from(c.shown, c.now), c.from) << c.what;

  ui::StreamText t(14);
  lay_out(&t, QSize(300, 120));
  t.set_placeholder("waiting");
  t.show_text("");
  EXPECT_EQ(t.toPlainText(), "");
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "piece " + std::to_string(i) + (i % 10 == 9 ? "\n\n" : " ");
    t.show_text(text);
  }
  EXPECT_EQ(t.toPlainText().toStdString(), text);
  EXPECT_EQ(t.resets(), 1) << "only the first piece set the text whole";
  // Following the end while it grows.
  EXPECT_EQ(t.verticalScrollBar()->value(), t.verticalScrollBar()->maximum());
  t.show_text("an error line");
  EXPECT_EQ(t.toPlainText(), "an error line");
  EXPECT_EQ(t.resets(), 2);
  t.show_text("");
  EXPECT_EQ(t.toPlainText(), "");
}

TEST(KitInput, TwoViewsOfOneModelShareTextAndReportToTheModel) {
  ui::TextModel model(1, 6);
  model.set_placeholder("Say something…");
  ui::TextInput a(&model), b(&model);
  lay_out(&a, QSize(300, 40));
  lay_out(&b, QSize(200, 40));
  EXPECT_EQ(b.placeholderText(), "Say something…");
  a.setFocus();
  QTest::keyClicks(&a, "shared");
  EXPECT_EQ(b.value(), "shared");
  EXPECT_EQ(model.text(), "shared");
  QSignalSpy entered(&model, &ui::TextModel::entered);
  QTest::keyClick(&b, Qt::Key_Enter);
  EXPECT_EQ(entered.count(), 1);
  // Destroying a view leaves the model and its text intact.
  { ui::TextInput c(&model); }
  EXPECT_EQ(model.text(), "shared");
}

TEST(KitInput, AFocusedViewOutlivesItsModel) {
  // The shape of a closed dialog: its state (and the model) goes first, the
  // focused input is hidden afterwards and hands focus on.
  QWidget window;
  auto* model = new ui::TextModel(1, 1);
  model->set_text(QStringLiteral("0.9"));
  auto* in = new ui::TextInput(model, &window);
  auto* other = new ui::TextInput(1, 1, &window);
  auto* lay = new QHBoxLayout(&window);
  lay->addWidget(in);
  lay->addWidget(other);
  window.show();
  QApplication::setActiveWindow(&window);
  in->setFocus();
  in->moveCursor(QTextCursor::End);
  QApplication::processEvents();
  delete model;
  in->hide();
  QApplication::processEvents();
  ASSERT_NE(in->model(), nullptr);
  EXPECT_EQ(in->value(), QString());
  in->show();
  in->set_value(QStringLiteral("1"));
  EXPECT_EQ(in->value(), QStringLiteral("1"));
}

TEST(KitText, ATextThatGrowsInsideNestedBoxesGetsItsRoom) {
  // A label set after its boxes were laid out (shown with their parent, or
  // shown later) must widen every box around it.
  for (bool shown_later : {false, true}) {
    std::unique_ptr<ui::Box> outer(ui::hbox(8));
    ui::Box* pill = ui::hbox(4);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui::Box* b = ui::button("update-restart", {}, QMargins(), 0);
    pill->add(b);
    outer->add(pill);
    outer->add_stretch();
    if (shown_later) pill->hide();
    lay_out(outer.get(), QSize(1000, 40));
    pill->show();
    ui::button_label(b)->set_text(QString::fromUtf8("↻ Restart to update"));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(b->width(), b->sizeHint().width()) << shown_later;
    EXPECT_GT(b->width(), 60) << shown_later;
  }
}

namespace {

// A page that counts the presses reaching it.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    e->accept();
  }
};

}  // namespace

// A modal card's backdrop keeps every click from the page under it: one on
// the backdrop itself and one that a widget of the card leaves unhandled; a
// control of the card still gets its own.
TEST(KitModalCard, ClicksOnTheBackdropOrTheCardNeverReachThePage) {
  PressCounter page;
  page.resize(400, 300);
  auto* scrim = new ui::Box(&page);
  scrim->setGeometry(page.rect());
  ui::Box* card = ui::modal_card(scrim, QStringLiteral("kit-card"), 200, 10, 8);
  auto* label = new QWidget;
  label->setFixedSize(50, 20);
  card->box_layout()->addWidget(label);
  ui::Box* button = ui::button(QStringLiteral("kit-card-ok"), QStringLiteral("OK"));
  card->box_layout()->addWidget(button);
  QSignalSpy clicked(button, &ui::Box::clicked);
  page.show();
  QApplication::processEvents();
  EXPECT_EQ(card->objectName(), "kit-card");
  EXPECT_EQ(card->width(), 200);

  QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(page.presses, 0);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(page.presses, 0);
}

// A control that appeared under a still pointer lets a press through only
// once the pointer has moved or the wait has passed on the given clock.
TEST(KitBox, AGuardedControlTakesAPressOnlyOnceThePointerMovedOrTheWaitPassed) {
  using Clock = std::chrono::steady_clock;
  const QPoint still(500, 300);  // where the pointer stood, on the screen
  struct Case {
    const char* name;
    std::chrono::milliseconds later;
    std::optional<QPoint> moved_to;
    bool fires;
  };
  const Case cases[] = {
      {"at once, pointer still", std::chrono::milliseconds(0), std::nullopt, false},
      {"just before the wait, pointer still", ui::kClickGuard - std::chrono::milliseconds(1), std::nullopt, false},
      {"after the wait", ui::kClickGuard, std::nullopt, true},
      {"at once, pointer moved", std::chrono::milliseconds(0), still + QPoint(3, 0), true},
  };
  for (const Case& c : cases) {
    auto now = std::make_shared<Clock::time_point>(Clock::time_point{} + std::chrono::hours(1));
    std::unique_ptr<ui::Box> b(ui::button("guarded", "Go"));
    b->resize(100, 30);
    ui::ClickGuard g;
    g.now = [now] { return *now; };
    g.since = *now;
    g.wait = ui::kClickGuard;
    g.pointer = still;
    b->guard_clicks(std::move(g));
    QSignalSpy spy(b.get(), &ui::Box::clicked);
    const QPointF local(50, 15);
    auto click = [&](QPoint global) {
      QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(global), Qt::LeftButton, Qt::LeftButton, {});
      QApplication::sendEvent(b.get(), &press);
      QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(global), Qt::LeftButton, Qt::NoButton, {});
      QApplication::sendEvent(b.get(), &release);
    };
    *now += c.later;
    QPoint at = still;
    if (c.moved_to) {
      at = *c.moved_to;
      QMouseEvent move(QEvent::MouseMove, local, QPointF(at), Qt::NoButton, Qt::NoButton, {});
      QApplication::sendEvent(b.get(), &move);
    }
    click(at);
    EXPECT_EQ(spy.count(), c.fires ? 1 : 0) << c.name;
    // Once the wait has passed, a click at the same still place goes through.
    *now += ui::kClickGuard;
    click(at);
    EXPECT_EQ(spy.count(), c.fires ? 2 : 1) << c.name;
  }
}

// Laid out at its least width, a text shortened after whole words still shows
// its first word; a text of one word asks for no width of its own.
TEST(KitText, WordElisionKeepsTheFirstWordAtItsLeastWidth) {
  struct Case {
    QString text, shown;
  };
  const Case cases[] = {
      {QStringLiteral("Downloading 35% · 48.2 MB/s"), QStringLiteral("Downloading…")},
      {QStringLiteral("下载中 35% · 48.2 MB/s"), QStringLiteral("下…")},
      {QStringLiteral("Default key — use this when connecting"), QStringLiteral("Default…")},
  };
  for (const Case& c : cases) {
    ui::Text t(c.text);
    t.px(14)->fit(ui::Fit::ElideWords);
    t.resize(t.minimumSizeHint().width(), t.sizeHint().height());
    EXPECT_EQ(t.shown_text(), c.shown) << c.text.toStdString();
  }
  ui::Text word(QStringLiteral("identifier"));
  word.fit(ui::Fit::ElideWords);
  EXPECT_EQ(word.minimumSizeHint().width(), 0);
}

// Shortened after a whole word at every room: the part shown is the text's
// beginning up to the end of a word, without a separator before the "…", and
// fits; only a first word wider than the room is cut inside.
TEST(KitText, WordElisionCutsOnlyBetweenWordsAtEveryWidth) {
  ui::Text probe;
  probe.px(12);
  const QFontMetrics fm = probe.fontMetrics();
  const QChar dots(0x2026);
  const auto ends_word = [](const QString& text, qsizetype at) {
    if (at >= text.size()) return true;
    const QChar next = text[at], last = text[at - 1];
    return next.isSpace() || next.unicode() >= 0x2E80 || last.unicode() >= 0x2E80 || QStringLiteral("·—-,:;/|").contains(next);
  };
  for (const QString& text : {QStringLiteral("Default key — use this when connecting"),
                             QStringLiteral("默认密钥 · 接入填这个即可"), QStringLiteral("Downloading 45% · 12.5 MB/s"),
                             QStringLiteral("Downloading 35% · 48.2 MB/s → ~/Downloads/parla-12b.gguf"),
                             QStringLiteral("下载中 35% · 48.2 MB/s → ~/Downloads/parla-12b.gguf"),
                             QStringLiteral("a-single-long-identifier")}) {
    const int full = fm.horizontalAdvance(text);
    for (int room = 4; room <= full + 4; ++room) {
      const QString shown = ui::elide_words(fm, text, room);
      if (room >= full) {
        EXPECT_EQ(shown, text) << room;
        continue;
      }
      if (shown.isEmpty() && fm.horizontalAdvance(dots) > room) continue;  // not even "…" fits
      ASSERT_TRUE(shown.endsWith(dots)) << text.toStdString() << " @" << room << ": " << shown.toStdString();
      const QString body = shown.chopped(1);
      if (body.isEmpty() || !text.startsWith(body)) continue;  // the first word cut inside (elidedText's own)
      const bool one_word = !text.contains(QChar(' ')) && text.front().unicode() < 0x2E80;
      if (one_word) continue;
      // Cut inside a word only where the first word itself does not fit, as
      // elidedText measures it (its measure can differ from an advance by a
      // pixel of rounding).
      const QString first = text.section(' ', 0, 0);
      const bool first_fits = fm.elidedText(text, Qt::ElideRight, room).chopped(1).size() >= first.size();
      EXPECT_TRUE(ends_word(text, body.size()) || !first_fits)
          << text.toStdString() << " @" << room << ": " << shown.toStdString();
      EXPECT_FALSE(body.back().isSpace() || body.endsWith(QChar(0x00B7)) || body.endsWith(QChar(0x2014)) ||
                   body.endsWith(QChar(0x2192)))
          << shown.toStdString();
      EXPECT_LE(fm.horizontalAdvance(shown), room + 1) << shown.toStdString();
    }
  }
}

// A turn builds the first item whatever it cost, then more while the budget
// lasts on the list's clock: builds dearer than the budget still go one a
// turn, and a budget of nothing allows exactly one.
TEST(KitBuildBudget, TheFirstBuildAlwaysThenAsManyAsTheBudgetHolds) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds budget, cost;
    size_t taken;
  };
  for (const Case& c : {Case{milliseconds(6), milliseconds(2), 3}, Case{milliseconds(6), milliseconds(20), 1},
                        Case{milliseconds(0), milliseconds(0), 1}, Case{milliseconds(6), milliseconds(0), 50}}) {
    SCOPED_TRACE(testing::Message() << c.budget.count() << "/" << c.cost.count());
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    const ui::BuildClock clock = [now] { return *now; };
    ui::BuildBudget budget(clock, c.budget);
    size_t taken = 0;
    while (taken < 50 && budget.take()) {
      ++taken;
      *now += c.cost;
    }
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace ui_kit_test
