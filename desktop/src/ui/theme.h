#pragma once
// The application's two palettes, its gradients and the palette handed to Qt's
// own controls.
//
// There is no palette object that widgets hold: every widget of the kit picks
// its colour from a light/dark `Pair` while it paints, by reading `LIGHT`. A
// theme switch therefore needs only the flag, one `inject` and a repaint.
#include <QColor>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <string_view>
#include <utility>

class QApplication;

namespace tavorin_desktop::theme {

// Light theme while set, dark otherwise. False (dark) until start-up sets it
// from the preferences. Written and read on the UI thread only.
extern bool LIGHT;

// Parses "#RRGGBB" (opaque) or "#RRGGBBAA" (alpha LAST, as the design's colour
// tables write it; Qt's own eight-digit form puts alpha first). Anything else
// gives an invalid QColor.
QColor hex(std::string_view text);

// A colour for each theme. An invalid pair means "no colour" (nothing painted,
// or inherit from the surroundings, depending on the user).
struct Pair {
  QColor light;
  QColor dark;

  Pair() = default;
  Pair(QColor both) : light(both), dark(both) {}  // NOLINT: one colour for both themes
  Pair(QColor l, QColor d) : light(std::move(l)), dark(std::move(d)) {}
  Pair(const char* both) : Pair(hex(both)) {}  // NOLINT
  Pair(const char* l, const char* d) : Pair(hex(l), hex(d)) {}

  // The colour of the theme in use now.
  QColor now() const { return LIGHT ? light : dark; }
  QColor of(bool light_theme) const { return light_theme ? light : dark; }
  bool valid() const { return light.isValid() || dark.isValid(); }
  bool operator==(const Pair& o) const { return light == o.light && dark == o.dark; }
};

// Recurring colour roles shared by the kit, the pages and Qt's controls.
Pair strong_text();     // #1B1A17 / #ECEBE6
Pair secondary_text();  // #5F5B53 / #A29D94
Pair muted_text();      // #8A857C / #7A746B (group labels, idle dots)
Pair accent();          // #5B7BB0 / #8FA8D0
Pair primary();         // #22417E / #4569B8
Pair primary_text();    // #27538F / #8FA8D0 (primary-tinted labels on light fills)
Pair surface();         // #FFFFFF / #201F25
Pair soft_fill();       // #ECEAE5 / #131217
Pair hairline();        // #0000001A / #FFFFFF1F
Pair primary_tint();    // #22417E16 / #4F6EA826 (selected rows, tinted pills)
Pair ok_green();        // #1A8A56 / #34C07F

// A linear gradient as CSS describes it: the angle in degrees with 0 pointing
// up and angles turning clockwise (90 points right), two colour stops with
// their positions in 0..1 of the gradient line. Past the last stop the last
// colour continues.
struct Gradient {
  double angle = 180;
  QColor from;
  double from_at = 0;
  QColor to;
  double to_at = 1;

  // A Qt brush for a box of this size, with the CSS gradient line: through the
  // box centre, long enough that the corners get the end colours exactly.
  QLinearGradient brush(const QRectF& box) const;
};

// Start and end point of the CSS gradient line for an angle over a box.
std::pair<QPointF, QPointF> css_gradient_line(double angle_deg, const QRectF& box);

// The seven gradients, each computed from LIGHT at the time of the call.
Gradient aqua_grad();         // primary buttons, active entries, user bubbles
Gradient coral_grad();        // the account avatar and badges
Gradient sidebar_grad();      // sidebar background
Gradient bg_grad();           // window background
Gradient glow_aqua_grad();    // glow over the window background
Gradient glow_warm_grad();    // second glow over the window background
Gradient sphere_idle_grad();  // the engine page's sphere while idle

using GradientFn = Gradient (*)();

// The 28 colour roles that Qt's own controls (inputs, menus, tooltips, buttons,
// scroll bars, the title bar) take from the application's palette.
struct ColorRoles {
  QColor background, foreground, border, input_border;
  QColor accent, accent_foreground;
  QColor primary, primary_hover, primary_active, primary_foreground;
  QColor button_primary, button_primary_hover, button_primary_active, button_primary_foreground;
  QColor ring, selection;
  QColor muted, muted_foreground;
  QColor popover, popover_foreground;
  QColor secondary, secondary_hover, secondary_foreground;
  QColor sidebar, sidebar_border, sidebar_foreground;
  QColor title_bar, title_bar_border;
};

ColorRoles color_roles(bool light);

// The application palette and the one application stylesheet built from the
// roles. Pure functions, so they can be checked without a display.
QPalette palette_for(const ColorRoles& roles, bool light);
QString stylesheet_for(const ColorRoles& roles);
// A scroll bar's handle, at rest and under the pointer.
QColor scroll_handle(const ColorRoles& roles, bool hovered);

// The font families every text uses, in fallback order. The Simplified Chinese
// face is named explicitly (under a non-Chinese locale Qt would otherwise pick
// the Japanese glyph variants); its Latin letters serve for English too.
QStringList font_families();

// Puts Qt's controls into the mode given by LIGHT: the application palette and
// the generated stylesheet. Every widget repaints afterwards.
void inject(QApplication& app);
// Same, on the running application.
void inject();
// The two halves of `inject`. The stylesheet goes last at start-up, once the
// window is built: set before, each widget of a subtree is styled again every
// time the subtree is given a parent; set after, every widget once.
void inject_base(QApplication& app);
void inject_stylesheet(QApplication& app);

// "#AARRGGBB" for Qt stylesheets (Qt's eight-digit order) of any colour.
QString qss(const QColor& c);

}  // namespace tavorin_desktop::theme
