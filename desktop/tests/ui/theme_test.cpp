#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>

#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"

namespace theme_test {

using namespace tavorin_desktop;

namespace {

// Restores the process-wide flag after each test.
struct ThemeGuard {
  bool saved = theme::LIGHT;
  ~ThemeGuard() {
    theme::LIGHT = saved;
    theme::inject();
  }
};

}  // namespace

TEST(ThemeHex, ReadsAlphaLastAndRejectsOtherForms) {
  struct Case {
    const char* text;
    bool valid;
    int r, g, b, a;
  };
  const Case cases[] = {
      {"#00000010", true, 0, 0, 0, 0x10},     // black at alpha 0x10, not blue
      {"#4F79ACD0", true, 0x4F, 0x79, 0xAC, 0xD0},
      {"#FFFFFF", true, 255, 255, 255, 255},  // six digits: opaque
      {"#1b1a17", true, 0x1B, 0x1A, 0x17, 255},
      {"FFFFFF", false, 0, 0, 0, 0},
      {"#FFF", false, 0, 0, 0, 0},
      {"#GG0000", false, 0, 0, 0, 0},
      {"#FFFFFFF", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    QColor col = theme::hex(c.text);
    ASSERT_EQ(col.isValid(), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(col.red(), c.r) << c.text;
    EXPECT_EQ(col.green(), c.g) << c.text;
    EXPECT_EQ(col.blue(), c.b) << c.text;
    EXPECT_EQ(col.alpha(), c.a) << c.text;
  }
  // Qt's stylesheet form puts the alpha first.
  EXPECT_EQ(theme::qss(theme::hex("#0000001A")), "#1a000000");
}

TEST(ThemeGradient, CssAnglesPointUpAndTurnClockwise) {
  struct Case {
    double angle;
    QPointF start, end;
  };
  const QRectF box(0, 0, 200, 100);
  const Case cases[] = {
      {180, {100, 0}, {100, 100}},  // top to bottom
      {0, {100, 100}, {100, 0}},    // bottom to top
      {90, {0, 50}, {200, 50}},     // left to right
      {270, {200, 50}, {0, 50}},    // right to left
  };
  for (const Case& c : cases) {
    auto [a, b] = theme::css_gradient_line(c.angle, box);
    EXPECT_NEAR(a.x(), c.start.x(), 1e-9) << c.angle;
    EXPECT_NEAR(a.y(), c.start.y(), 1e-9) << c.angle;
    EXPECT_NEAR(b.x(), c.end.x(), 1e-9) << c.angle;
    EXPECT_NEAR(b.y(), c.end.y(), 1e-9) << c.angle;
  }
  // On a square at 135 deg the line runs from the top-left corner to the
  // bottom-right one, so the corners get the end colours exactly.
  auto [a, b] = theme::css_gradient_line(135, QRectF(0, 0, 100, 100));
  EXPECT_NEAR(a.x(), 0, 1e-9);
  EXPECT_NEAR(a.y(), 0, 1e-9);
  EXPECT_NEAR(b.x(), 100, 1e-9);
  EXPECT_NEAR(b.y(), 100, 1e-9);
}

TEST(ThemeGradient, GlowsFadeOutAtTheirLastStopAndFollowTheFlag) {
  ThemeGuard guard;
  for (bool light : {true, false}) {
    theme::LIGHT = light;
    struct Case {
      theme::Gradient g;
      double end;
    };
    for (const Case& c : {Case{theme::glow_aqua_grad(), 0.72}, Case{theme::glow_warm_grad(), 0.82}}) {
      const QGradientStops stops = c.g.brush(QRectF(0, 0, 600, 600)).stops();
      ASSERT_EQ(stops.size(), 2);
      EXPECT_DOUBLE_EQ(stops[1].first, c.end);
      EXPECT_EQ(stops[1].second.alpha(), 0);
      // Same hue at both ends: only the alpha fades.
      EXPECT_EQ(stops[0].second.rgb(), stops[1].second.rgb());
      EXPECT_GT(stops[0].second.alpha(), 0);
    }
  }
  theme::LIGHT = true;
  const QColor light_top = theme::sidebar_grad().from;
  const QColor aqua_light = theme::aqua_grad().from;
  theme::LIGHT = false;
  EXPECT_NE(theme::sidebar_grad().from, light_top);
  EXPECT_EQ(theme::sidebar_grad().from, theme::hex("#161519"));
  EXPECT_EQ(theme::aqua_grad().from, aqua_light);  // one pair for both themes
}

TEST(ThemeRoles, SelectionIsPrimaryAtThirtyPercentInBothThemes) {
  for (bool light : {true, false}) {
    const theme::ColorRoles r = theme::color_roles(light);
    EXPECT_EQ(r.selection.rgb(), r.primary.rgb());
    EXPECT_NEAR(r.selection.alphaF(), 0.3, 0.005);
    EXPECT_EQ(theme::palette_for(r, light).color(QPalette::Highlight), r.selection);
  }
  EXPECT_EQ(theme::color_roles(true).primary, theme::hex("#22417E"));
  EXPECT_EQ(theme::color_roles(false).primary, theme::hex("#4569B8"));
}

TEST(ThemeInject, PaletteAndStylesheetFollowTheFlag) {
  ThemeGuard guard;
  theme::LIGHT = true;
  theme::inject();
  EXPECT_EQ(qApp->palette().color(QPalette::Window), theme::hex("#F6F5F3"));
  const QString light_qss = qApp->styleSheet();
  // The hairline border arrives in Qt's alpha-first order.
  EXPECT_TRUE(light_qss.contains("#1a000000")) << light_qss.toStdString();
  EXPECT_FALSE(light_qss.contains("%")) << "unfilled placeholder";

  theme::LIGHT = false;
  theme::inject();
  EXPECT_EQ(qApp->palette().color(QPalette::Window), theme::hex("#17161A"));
  EXPECT_EQ(qApp->palette().color(QPalette::Text), theme::hex("#ECEBE6"));
  EXPECT_NE(qApp->styleSheet(), light_qss);
  EXPECT_TRUE(qApp->font().families().contains("Noto Sans CJK SC"));
}

// A theme switch re-applies the style sheet to widgets that already exist; a
// button's label must keep the size and weight its box gives it.
TEST(ThemeInject, ASwitchKeepsTheFontsWidgetsInherit) {
  ThemeGuard guard;
  theme::LIGHT = true;
  theme::inject();
  QWidget root;
  root.setAttribute(Qt::WA_DontShowOnScreen);
  auto* layout = new QVBoxLayout(&root);
  ui::Box* before = ui::button("a", "Restart", QMargins(12, 5, 12, 5), 9);
  before->font(12, 700);
  layout->addWidget(before);
  root.show();
  QApplication::processEvents();
  for (bool light : {false, true, false}) {
    theme::LIGHT = light;
    theme::inject();
    QApplication::processEvents();
    const QFont f = ui::button_label(before)->font();
    EXPECT_EQ(f.pixelSize(), 12) << light;
    EXPECT_EQ(f.weight(), QFont::Bold) << light;
    EXPECT_TRUE(f.families().contains("Noto Sans CJK SC")) << light;
  }
}

}  // namespace theme_test
