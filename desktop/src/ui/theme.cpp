/*
 * Turns a fixed set of light and dark colours into what the application paints with: colour pairs,
 * gradients, a table of roles, and the palette and style sheet built from those roles. The roles
 * flow from color_roles into palette_for and stylesheet_for, and inject puts both results on the
 * QApplication. LIGHT selects the side for the gradients and for inject. It is read when a
 * function runs, so a theme switch means setting LIGHT first and then calling inject again.
 */
#include "desktop/src/ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavorin_desktop::theme {

// Setting this changes nothing on screen by itself: the palette and the style sheet already on the
// application were built from the old value and stay until they are injected again.
bool LIGHT = false;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two characters without a bounds check, so the caller must have checked the length. "7E"
// gives 7 * 16 + 14 = 126, and one bad digit makes the whole byte -1.
int hex_byte(std::string_view s, size_t at) {
  int hi = hex_digit(s[at]);
  int lo = hex_digit(s[at + 1]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

// The choice is made at the moment of the call; the returned colour does not follow a later change
// of LIGHT.
QColor pick(const char* light, const char* dark) { return LIGHT ? hex(light) : hex(dark); }

}  // namespace

// Takes #RRGGBB or #RRGGBBAA, with alpha last as in CSS, while QColor's own eight-digit names put
// alpha first. "#22417E16" gives red 34, green 65, blue 126, alpha 22; without the last pair alpha
// is 255. Text of another length, without the '#' or with a bad digit gives an invalid QColor.
QColor hex(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return {};
  if (text[0] != '#') return {};
  int r = hex_byte(text, 1), g = hex_byte(text, 3), b = hex_byte(text, 5);
  int a = text.size() == 9 ? hex_byte(text, 7) : 255;
  if (r < 0 || g < 0 || b < 0 || a < 0) return {};
  return QColor(r, g, b, a);
}

// Style sheets read eight digits as #AARRGGBB, so alpha moves to the front: the colour hex() makes
// from "#22417E16" is written "#1622417e".
QString qss(const QColor& c) { return c.name(QColor::HexArgb); }

// In these pairs the light colour comes first and the dark one second. Several repeat values in
// color_roles (this one is `foreground` there, hairline is `border`), so a change to one side has
// to be made on the other as well.
Pair strong_text() { return {"#1B1A17", "#ECEBE6"}; }
Pair secondary_text() { return {"#5F5B53", "#A29D94"}; }
Pair muted_text() { return {"#8A857C", "#7A746B"}; }
Pair accent() { return {"#5B7BB0", "#8FA8D0"}; }
Pair primary() { return {"#22417E", "#4569B8"}; }
Pair primary_text() { return {"#27538F", "#8FA8D0"}; }
Pair surface() { return {"#FFFFFF", "#201F25"}; }
Pair soft_fill() { return {"#ECEAE5", "#131217"}; }
Pair hairline() { return {"#0000001A", "#FFFFFF1F"}; }
Pair primary_tint() { return {"#22417E16", "#4F6EA826"}; }
Pair ok_green() { return {"#1A8A56", "#34C07F"}; }

// Returns the start and end points of a CSS linear gradient, centred on the box. For 180 degrees
// on a box 100 wide and 50 high, the direction is (0, 1) and half the length is 25, so the line
// runs from the top edge to the bottom; 90 degrees gives a half length of 50 and runs left to
// right.
std::pair<QPointF, QPointF> css_gradient_line(double angle_deg, const QRectF& box) {
  const double rad = angle_deg * std::numbers::pi / 180.0;
  // 0 deg points up (towards -y on screen), angles turn clockwise.
  const double dx = std::sin(rad);
  const double dy = -std::cos(rad);
  // Half the box's extent along the gradient direction. At a slant the line reaches past the edges
  // just far enough for the two opposite corners to get the pure end colours: 45 degrees on a 100
  // by 100 box gives about 70.7, the distance from centre to corner.
  const double half =
      (std::abs(box.width() * dx) + std::abs(box.height() * dy)) / 2.0;
  const QPointF c = box.center();
  return {QPointF(c.x() - dx * half, c.y() - dy * half), QPointF(c.x() + dx * half, c.y() + dy * half)};
}

// The line is laid in the coordinates of `box`, so a box that moves or changes size needs a new
// brush. PadSpread carries the end colours on beyond the stops: with to_at at 0.72, the last 28%
// of the line is plain `to`. If both stops fall on the same position, the second replaces the
// first.
QLinearGradient Gradient::brush(const QRectF& box) const {
  auto [a, b] = css_gradient_line(angle, box);
  QLinearGradient g(a, b);
  g.setSpread(QGradient::PadSpread);
  g.setColorAt(std::clamp(from_at, 0.0, 1.0), from);
  g.setColorAt(std::clamp(to_at, 0.0, 1.0), to);
  return g;
}

Gradient aqua_grad() { return {160, hex("#3A5C9C"), 0, hex("#1A3466"), 1}; }
Gradient coral_grad() { return {160, hex("#ECC98A"), 0, hex("#D9A441"), 1}; }
// Made with pick, so the gradient holds the colours of the theme in use now; one kept across a
// theme switch has to be fetched again. aqua_grad and coral_grad are the same in both themes.
Gradient sidebar_grad() {
  return {180, pick("#F6F5F3", "#161519"), 0, pick("#EEECE6", "#0D0C0F"), 1};
}
Gradient bg_grad() { return {165, pick("#F6F5F3", "#17161A"), 0, pick("#EFEEE9", "#0E0D10"), 1}; }
// The end colour is the start colour with alpha 0, so the glow thins out without changing hue and
// is gone at 72% of the line.
Gradient glow_aqua_grad() {
  return {140, pick("#22417E10", "#4F6EA83A"), 0, pick("#22417E00", "#4F6EA800"), 0.72};
}
Gradient glow_warm_grad() {
  return {315, pick("#E6B87816", "#D9A4413A"), 0, pick("#E6B87800", "#D9A44100"), 0.82};
}
Gradient sphere_idle_grad() {
  return {160, pick("#9FBCDC", "#22447A"), 0, pick("#35619A", "#101F40"), 1};
}

// Takes the mode as an argument instead of reading LIGHT, so the roles of either theme can be
// built at any time. The role `accent` is the faint fill that primary_tint() also gives, not the
// colour of accent().
ColorRoles color_roles(bool light) {
  auto c = [light](const char* l, const char* d) { return hex(light ? l : d); };
  ColorRoles r;
  r.background = c("#F6F5F3", "#17161A");
  r.foreground = c("#1B1A17", "#ECEBE6");
  r.border = c("#0000001A", "#FFFFFF1F");
  r.input_border = c("#0000001A", "#FFFFFF1F");
  r.accent = c("#22417E16", "#4F6EA826");
  r.accent_foreground = c("#1B1A17", "#ECEBE6");
  r.primary = c("#22417E", "#4569B8");
  r.primary_hover = c("#1A3466", "#5B7BB0");
  r.primary_active = c("#27538F", "#8FA8D0");
  r.primary_foreground = c("#FFFFFF", "#FFFFFF");
  r.button_primary = c("#22417E", "#4569B8");
  r.button_primary_hover = c("#1A3466", "#5B7BB0");
  r.button_primary_active = c("#27538F", "#8FA8D0");
  r.button_primary_foreground = c("#FFFFFF", "#FFFFFF");
  r.ring = c("#22417E", "#4569B8");
  // Derived from `primary`, so it has to come after that assignment; at 30% opacity the selected
  // text's background still shows through.
  r.selection = r.primary;
  r.selection.setAlphaF(0.3f);
  r.muted = c("#ECEAE5", "#131217");
  r.muted_foreground = c("#5F5B53", "#A29D94");
  r.popover = c("#FFFFFF", "#201F25");
  r.popover_foreground = c("#1B1A17", "#ECEBE6");
  r.secondary = c("#FFFFFF", "#201F25");
  r.secondary_hover = c("#ECEAE5", "#131217");
  r.secondary_foreground = c("#1B1A17", "#ECEBE6");
  r.sidebar = c("#F6F5F3", "#17161A");
  r.sidebar_border = c("#0000001A", "#FFFFFF1F");
  r.sidebar_foreground = c("#5F5B53", "#A29D94");
  r.title_bar = c("#F6F5F3", "#17161A");
  r.title_bar_border = c("#0000001A", "#FFFFFF1F");
  return r;
}

QPalette palette_for(const ColorRoles& r, bool light) {
  QPalette p;
  // Writes all three colour groups, Disabled included. The disabled text colours set at the end of
  // the function must therefore stay after these calls, or they would be overwritten.
  auto both = [&p](QPalette::ColorRole role, const QColor& c) {
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
    p.setColor(QPalette::Disabled, role, c);
  };
  both(QPalette::Window, r.background);
  both(QPalette::WindowText, r.foreground);
  both(QPalette::Base, r.secondary);
  both(QPalette::AlternateBase, r.muted);
  both(QPalette::Text, r.foreground);
  both(QPalette::Button, r.secondary);
  both(QPalette::ButtonText, r.secondary_foreground);
  both(QPalette::BrightText, r.primary_foreground);
  both(QPalette::Highlight, r.selection);
  both(QPalette::HighlightedText, r.foreground);
  both(QPalette::ToolTipBase, r.popover);
  both(QPalette::ToolTipText, r.popover_foreground);
  both(QPalette::PlaceholderText, r.muted_foreground);
  both(QPalette::Link, r.primary);
  both(QPalette::LinkVisited, r.primary_active);
  // Bevel shades for the few controls that still draw them.
  QColor base = r.background;
  // The factors are percentages: darker(150) divides the brightness by 1.5, so a 246 becomes 164.
  // Midlight and Mid are darker than the background in the light theme but lighter than it in the
  // dark one.
  both(QPalette::Light, light ? base.lighter(104) : base.lighter(140));
  both(QPalette::Midlight, light ? base.darker(104) : base.lighter(120));
  both(QPalette::Mid, light ? base.darker(120) : base.lighter(160));
  both(QPalette::Dark, light ? base.darker(150) : base.darker(130));
  both(QPalette::Shadow, QColor(0, 0, 0, light ? 60 : 140));
  // Disabled texts fade to the secondary colour.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, r.muted_foreground);
  }
  return p;
}

// The handle is the text colour made translucent, so it contrasts with the background in either
// theme; hovering only raises the opacity.
QColor scroll_handle(const ColorRoles& r, bool hovered) {
  QColor c = r.foreground;
  c.setAlphaF(hovered ? 0.38f : 0.22f);
  return c;
}

// Fills a template whose %name% marks stand for role colours. A new mark needs a row in `vars`,
// otherwise it stays in the sheet as text that is no valid colour.
QString stylesheet_for(const ColorRoles& r) {
  QString s = QStringLiteral(R"(
QToolTip {
  background-color: %popover%; color: %popover_fg%;
  border: 1px solid %border%; border-radius: 6px; padding: 4px 8px;
}
QMenu {
  background-color: %popover%; color: %popover_fg%;
  border: 1px solid %border%; padding: 4px;
}
QMenu::item { padding: 6px 18px 6px 12px; border-radius: 6px; background: transparent; }
QMenu::item:selected { background-color: %accent%; color: %accent_fg%; }
QMenu::item:disabled { color: %muted_fg%; }
QMenu::separator { height: 1px; background: %border%; margin: 4px 6px; }
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
  background-color: %secondary%; color: %fg%;
  border: 1px solid %input_border%; border-radius: 8px;
  selection-background-color: %selection%; selection-color: %fg%;
}
QLineEdit, QAbstractSpinBox, QComboBox { padding: 5px 10px; min-height: 20px; }
QPlainTextEdit, QTextEdit { padding: 4px 6px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
  border: 1px solid %ring%;
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %muted_fg%; background-color: %muted%; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView {
  background-color: %popover%; color: %popover_fg%; border: 1px solid %border%;
  selection-background-color: %accent%; selection-color: %accent_fg%; outline: 0;
}
QPushButton {
  background-color: %btn%; color: %btn_fg%; border: none; border-radius: 8px;
  padding: 6px 14px; font-weight: 600;
}
QPushButton:hover { background-color: %btn_hover%; }
QPushButton:pressed { background-color: %btn_active%; }
QPushButton:disabled { background-color: %muted%; color: %muted_fg%; }
QPushButton:focus { outline: none; }
QToolButton { background: transparent; color: %fg%; border: none; border-radius: 6px; padding: 4px; }
QToolButton:hover { background-color: %secondary_hover%; }
QCheckBox, QRadioButton { color: %fg%; spacing: 8px; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %scroll%; border-radius: 3px; min-height: 32px; margin: 0 1px; }
QScrollBar::handle:horizontal { background: %scroll%; border-radius: 3px; min-width: 32px; margin: 1px 0; }
QScrollBar::handle:hover { background: %scroll_hover%; }
QScrollBar::handle:disabled { background: transparent; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QDialog, QMessageBox, QFileDialog { background-color: %bg%; color: %fg%; }
QHeaderView::section { background-color: %muted%; color: %muted_fg%; border: none; padding: 4px 8px; }
QTableView, QListView, QTreeView {
  background-color: %secondary%; color: %fg%; border: 1px solid %border%; border-radius: 8px;
  selection-background-color: %accent%; selection-color: %accent_fg%; gridline-color: %border%;
}
)");
  const QColor scroll = scroll_handle(r, false);
  const QColor scroll_hover = scroll_handle(r, true);
  // The order of the rows does not matter: the closing % is part of each name, so "%popover%"
  // cannot match inside "%popover_fg%".
  const std::pair<const char*, QColor> vars[] = {
      {"%popover_fg%", r.popover_foreground},
      {"%popover%", r.popover},
      {"%border%", r.border},
      {"%input_border%", r.input_border},
      {"%accent_fg%", r.accent_foreground},
      {"%accent%", r.accent},
      {"%muted_fg%", r.muted_foreground},
      {"%muted%", r.muted},
      {"%secondary_hover%", r.secondary_hover},
      {"%secondary%", r.secondary},
      {"%selection%", r.selection},
      {"%ring%", r.ring},
      {"%btn_hover%", r.button_primary_hover},
      {"%btn_active%", r.button_primary_active},
      {"%btn_fg%", r.button_primary_foreground},
      {"%btn%", r.button_primary},
      {"%scroll_hover%", scroll_hover},
      {"%scroll%", scroll},
      {"%fg%", r.foreground},
      {"%bg%", r.background},
  };
  // Each pass replaces every occurrence of one mark. The inserted colours contain no %, so a later
  // pass cannot match inside them.
  for (const auto& [name, color] : vars) s.replace(QLatin1String(name), qss(color));
  return s;
}

// In order of preference: Qt turns to the later families for characters the earlier ones lack.
QStringList font_families() {
  return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"),
          QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")};
}

void inject_base(QApplication& app) {
  // Fusion draws every control from the palette alone, the same on every
  // platform; it is the mode's default that the roles then overwrite.
  if (app.style() == nullptr || app.style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
    // The application takes ownership of the new style.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  // Starts from the current application font, so only the families and the size change. The size
  // is in pixels and does not follow the screen's point scaling.
  QFont font = app.font();
  font.setFamilies(font_families());
  font.setPixelSize(14);
  app.setFont(font);
  const ColorRoles roles = color_roles(LIGHT);
  app.setPalette(palette_for(roles, LIGHT));
  // Without this, re-applying the style sheet (a theme switch) freezes the
  // font every existing widget had inherited: a button label set in its box's
  // size and weight falls back to the application font.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
}

void inject_stylesheet(QApplication& app) { app.setStyleSheet(stylesheet_for(color_roles(LIGHT))); }

// The base goes first, so that the propagation attribute is already set when the sheet is applied
// to existing widgets.
void inject(QApplication& app) {
  inject_base(app);
  inject_stylesheet(app);
}

// Does nothing when there is no application object yet, or when it is not a QApplication: the cast
// gives null in both cases.
void inject() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) inject(*app);
}

}  // namespace tavorin_desktop::theme
