#pragma once
// The application's own widget kit. Every page is built from these pieces, so
// they fix the shared look: boxes with theme-aware fills, borders, radii,
// shadows and hover styles; one-line texts that end in "…" when they do not
// fit; cards, pills, the call-to-action look, the page header, stat cards and
// the notice banner; the brand image; and the few controls Qt lacks (a switch,
// a wrapping flow layout, a growing text input).
//
// Colours are light/dark `theme::Pair`s resolved while a widget paints, so a
// theme switch repaints every kit widget without rebuilding anything.
#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QLayout>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/model.h"

class QSvgRenderer;
class QVariantAnimation;
class QTextDocument;

namespace tavorin_desktop::ui {

// One rem at the default root text size.
inline constexpr int REM = 16;
// A radius at least this large rounds a box fully (capsule or circle).
inline constexpr qreal FULL = 9999;

// The text table's entry for `key` in the current language.
QString say(std::string_view key);

// A background: nothing, a colour pair, or one of the theme's gradients
// (resolved at paint time, so it follows the theme).
struct Fill {
  theme::Pair color;
  theme::GradientFn gradient = nullptr;

  Fill() = default;
  Fill(theme::Pair c) : color(std::move(c)) {}  // NOLINT
  Fill(const char* c) : color(c) {}             // NOLINT
  Fill(theme::GradientFn g) : gradient(g) {}    // NOLINT

  bool empty() const { return gradient == nullptr && !color.valid(); }
  QBrush brush(const QRectF& box) const;
  bool operator==(const Fill& o) const { return color == o.color && gradient == o.gradient; }
};

// A box shadow as CSS has it: offset, blur radius (the Gaussian's standard
// deviation is half of it) and spread (grows or shrinks the shape first).
struct Shadow {
  theme::Pair color;
  QPointF offset;
  qreal blur = 0;
  qreal spread = 0;
};

// What changes while the pointer is over a box. Empty members change nothing.
struct Hover {
  Fill background;
  theme::Pair border;
  theme::Pair text;
  qreal opacity = 1.0;

  bool any() const { return !background.empty() || border.valid() || text.valid() || opacity != 1.0; }
  // Both: the second's members win where set.
  Hover operator|(const Hover& o) const;
};

// The shared hover styles.
Hover hover_accent_text();   // border turns accent
Hover hover_soft_fill();     // background turns soft fill
Hover hover_strong_text();   // text turns strong
Hover hover_primary_text();  // text turns primary
Hover hover_cta_dim();       // opacity 0.92

// The look of a box.
struct Look {
  Fill background;
  theme::Pair border;
  QMargins border_width;  // per side, in px
  qreal radius = 0;       // FULL rounds fully
  theme::Pair text;       // colour of the texts and icons inside; invalid inherits
  std::vector<Shadow> shadows;
  Hover hover;
  qreal opacity = 1.0;
};

// Colour of texts and icons inside `w` (its own excluded): the nearest box
// that sets a text colour, with hover applied; strong text when none does.
QColor inherited_text_color(const QWidget* w);
// Product of the opacities of the boxes around `w` (hover included).
qreal inherited_opacity(const QWidget* w);

// Paints the shadows of a rounded rectangle `shape` (logical px) under it.
// `covered`: the shape is painted opaque over them afterwards, so the part of
// a shadow that lies wholly under it is left out.
void paint_shadows(QPainter& p, const QRectF& shape, qreal radius, const std::vector<Shadow>& shadows,
                   bool covered = false);
// The blurred alpha mask of one shadow: a rounded rectangle of `size` with
// `radius`, blurred by `blur`, on a margin wide enough to hold the blur.
// Returned with its margin in px. Exposed for tests.
QImage shadow_mask(QSizeF size, qreal radius, qreal blur, int* margin);

// Shadows reach outside a widget, where Qt clips every child to its parent.
// So a box's shadows are painted by its shadow host: the nearest enclosing
// box that paints a background, or that is marked as a host (a page's root
// inside the scrolling content area, the root view), or the content widget of
// the scroll area it sits in. The host paints them right after its own
// background, under all its children. Other widgets may act as hosts by
// setting the property "qv_shadow_host" and calling `paint_hosted_shadows`
// from their paintEvent.
QWidget* shadow_host_of(const QWidget* w);
bool is_shadow_host(const QWidget* w);
void paint_hosted_shadows(QWidget* host, QPainter& p, const QRect& dirty);
// How far `shadows` fall outside their box on each side (none: all zero).
QMargins shadow_reach(const std::vector<Shadow>& shadows);

class Box;
// The box fills its whole shape with one opaque colour, hovered or not.
bool paints_opaque(const Box* b);

// What the nearest enclosing box paints under a widget (its fill, border and
// the shadows it hosts, none of its children), kept as a picture. A widget
// that repaints often (an animation) paints this first and can then mark
// itself opaque (Qt::WA_OpaquePaintEvent): its frames repaint neither that box
// nor anything around it. The picture is made again when the widget's place
// in the box, the screen's pixel ratio or the theme changes, or on
// `invalidate` (the box paints something else there).
class Backdrop {
 public:
  // The box whose painting lies under `w` when that box fills all of `w`'s
  // rect opaque and nothing between them paints; null otherwise.
  static Box* host_of(const QWidget* w);
  // Paints the backdrop over `w`'s rect; false (nothing painted) without one.
  bool paint(QPainter& p, QWidget* w);
  void invalidate() { picture_ = QPixmap(); }
  // How many times the picture was made (tests check that frames reuse it).
  int renders() const { return renders_; }

 private:
  QPixmap picture_;
  QPointer<QWidget> host_;
  QRect at_;
  qreal ratio_ = 0;
  bool light_ = false;
  int renders_ = 0;
};

// Whether a control that appeared under the pointer may take a press yet: a
// click meant for the control it replaced (ended a moment earlier) must not
// land on it. It may once the pointer has moved, or `wait` after `since`.
struct ClickGuard {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Clock now;
  std::chrono::steady_clock::time_point since;
  std::chrono::milliseconds wait{0};
  std::optional<QPoint> pointer;  // where the pointer stood when the guard began
  bool moved = false;

  // The pointer seen at `global` (screen coordinates).
  void pointer_at(QPoint global) {
    if (!pointer)
      pointer = global;
    else if (global != *pointer)
      moved = true;
  }
  bool open() const { return moved || !now || now() - since >= wait; }
};
inline constexpr std::chrono::milliseconds kClickGuard{600};

// The kit's element: a container widget with a `Look`, optional padding and
// font, optionally clickable. Children are laid out by its layout (see hbox and
// vbox).
class Box : public QWidget {
  Q_OBJECT
 public:
  explicit Box(QWidget* parent = nullptr);
  ~Box() override;

  const Look& look() const { return look_; }
  Box* set_look(Look look);
  Box* background(Fill fill);
  Box* border(theme::Pair color, int width = 1);
  Box* border_sides(theme::Pair color, QMargins widths);
  Box* radius(qreal r);
  Box* text_color(theme::Pair color);
  Box* shadow(Shadow s);  // adds one
  Box* hover(Hover h);
  Box* opacity(qreal o);
  // Inner spacing between the border and the children.
  Box* padding(int vertical, int horizontal);
  Box* padding(QMargins m);
  // Text size (px) and weight (400, 500, 700) inherited by the texts inside.
  Box* font(int px, int weight = -1);
  using QWidget::font;
  // Pointing-hand cursor and `clicked` on a left click released inside.
  Box* clickable(bool on = true);
  // Takes a press only once `guard` is open (see ClickGuard); the pointer's
  // place is read now unless the guard holds it, and its moves over the box
  // are followed.
  Box* guard_clicks(ClickGuard guard);
  void clear_click_guard() { guard_.reset(); }
  Box* id(const QString& element_id);
  // Paints the shadows of the boxes inside it (see shadow_host_of).
  Box* shadow_host(bool on = true);
  // Keeps the painted fill and border as a picture, made again only when the
  // size, the theme, the hover state or the look changes: for a box that an
  // animation repaints under its texts at every frame (a gradient costs far
  // more to fill than a picture to copy). A small box (a chip, a pill, a
  // button) always does. A box hosting shadows of boxes inside it paints as
  // usual.
  Box* cache_look(bool on = true);
  // Every box lets the picture it keeps of its look go (it is made again at
  // its next paint): for a window that has come to rest.
  static void release_kept_looks();
  bool keeps_look_picture() const { return !look_picture_.isNull(); }

  // The box's layout as a box layout (hbox/vbox), or null.
  QBoxLayout* box_layout() const;
  // Adds a child to the layout; returns it.
  template <class W>
  W* add(W* w, int stretch = 0, Qt::Alignment align = {}) {
    if (auto* l = box_layout()) l->addWidget(w, stretch, align);
    return w;
  }
  void add_stretch(int stretch = 1);
  void add_spacing(int px);

  bool hovered() const { return hovered_; }
  bool is_clickable() const { return clickable_; }
  // Text colour for what is inside, hover applied; invalid when unset.
  QColor own_text_color() const;
  qreal own_opacity() const;
  // The visual shape: rect minus nothing, with the radius clamped.
  qreal effective_radius() const;
  // A visible box inside this one, not behind a shadow host of its own, casts
  // a shadow: moving this box moves that shadow, which a host above paints.
  // Kept until something below changes (a child added or removed, shown or
  // hidden, a look or host mark set), so a layout pass that moves every row
  // asks each box in O(1) rather than walking all it holds. A widget that is
  // not a box and gains or drops the "qv_shadow_host" property by hand while
  // shown is not seen; the kit's boxes set it through shadow_host().
  bool carries_guest_shadows() const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void shadows_moved();
  void refresh_host();
  // How far the shadows this box casts, or those of the boxes inside it that
  // its host paints, fall outside it at most (a box inside taken as lying
  // within this one).
  QMargins shadow_extent() const;
  // What carries_guest_shadows kept for `w` and every box above it is stale.
  static void guests_changed(const QWidget* w);
  void set_hovered(bool on);
  void paint_fill_and_border(QPainter& p, bool host, const QRect& dirty);
  friend class Backdrop;

  Look look_;
  bool cache_look_ = false;
  QPixmap look_picture_;
  struct PictureKey {
    QSize size;
    qreal ratio = 0;
    bool light = false;
    bool hovered = false;
    bool operator==(const PictureKey&) const = default;
  } look_picture_key_;
  int px_ = -1;
  int weight_ = -1;
  bool hovered_ = false;
  bool pressed_ = false;
  bool clickable_ = false;
  std::optional<ClickGuard> guard_;
  // carries_guest_shadows: -1 to be found again, else 0 or 1.
  mutable signed char guests_ = -1;
  // The guests' part of shadow_extent, kept as guests_ is.
  mutable std::optional<QMargins> guest_extent_;
  // Where the shadows were when the host last repainted for them: this box's
  // geometry in its parent then, and their extent around it. The host
  // repaints that area and the present one, not all it shows.
  QRect shadow_geometry_;
  QMargins shadow_margins_;
};

// A box with a horizontal or vertical layout, no margins, `gap` between
// children.
Box* hbox(int gap = 0, QWidget* parent = nullptr);
Box* vbox(int gap = 0, QWidget* parent = nullptr);
// A plain flexible gap for rows and columns.
QWidget* spacer();

// After a widget's size hint changed (it called updateGeometry): the layouts
// of `from` and of every widget above it run again together on the next
// turn, innermost first and ahead of the repaint, instead of one level a
// turn with a repaint between each.
void relayout_above(QWidget* from);

// Takes the element ids off `w` and everything in it, so a search by id finds
// only what is shown.
void clear_ids(QWidget* w);

// Drops a widget that may be the sender of the click that led here: hidden in
// place without its element ids until the event loop deletes it. (Taking it
// out of the tree at once would cost more than building it: under the
// window's style sheet every widget of a subtree that changes parent is styled
// again, and leaving its window walks the window's whole focus chain.)
void drop_later(QWidget* w);

// How a text treats a box that is too small.
enum class Fit {
  Line,   // one line, never cut (the widget asks for its full width)
  Elide,  // one line, cut with "…"
  Wrap,   // wraps onto further lines
  ElideWords,  // one line, cut after a whole word with "…" (see elide_words)
};

// `text` as it fits in `room` pixels: whole, or cut after its last whole word
// (a space or a CJK character ends one) with "…", separators before the cut
// dropped; a text whose first word does not fit is cut inside it.
QString elide_words(const QFontMetrics& fm, const QString& text, int room);
// The width `text` takes at least when shortened after whole words: its first
// word and "…"; none for a text of one word (cut inside where it must be).
int first_word_width(const QFontMetrics& fm, const QString& text);

// A text label painted by the kit: theme-aware colour (inherited from the
// surrounding box unless set), size and weight, one line, elided or wrapped.
class Text : public QWidget {
  Q_OBJECT
 public:
  explicit Text(const QString& text = {}, QWidget* parent = nullptr);

  Text* set_text(const QString& text);
  const QString& text() const { return text_; }
  Text* color(theme::Pair c);
  Text* px(int size);
  Text* weight(int w);
  Text* fit(Fit f);
  Text* align(Qt::Alignment a);
  Text* id(const QString& element_id);
  // Keeps the painted text as a picture until the text, its colour, font or
  // size changes: for a text an animation repaints at every frame (laying out
  // and drawing glyphs costs more than copying a picture).
  Text* cache_picture(bool on = true);

  // The text as it is painted at the current width ("…" at the end when cut).
  QString shown_text() const;
  QColor current_color() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* e) override;

 private:
  void refresh_geometry();
  void apply_font();

  QString text_;
  int px_ = -1;
  int weight_ = -1;
  theme::Pair color_;
  Fit fit_ = Fit::Line;
  Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool cache_ = false;
  QPixmap picture_;
  QString picture_key_;
  // Heights of the wrapped text at the last few inner widths: layouts ask a
  // text for its height at several widths per pass, nested boxes many times
  // over, and each answer would lay the text out again.
  mutable std::array<std::pair<int, int>, 4> heights_{};
  mutable size_t next_height_ = 0;
  mutable int advance_ = -1;  // of the whole text in one line; -1: not measured
  mutable int first_word_ = -1;  // of the first word and "…" (ElideWords); -1: not measured
};

// A text of `px` pixels; `weight` <= 0 and an invalid colour keep the defaults.
Text* label(int px, int weight, theme::Pair color, Fit fit = Fit::Elide);

// One-line texts that end in "…" when they do not fit.
// A cell taking the free room of a row (grows and shrinks from 0), at least 16 px.
Text* trunc_cell(const QString& text);
// A block as wide as its parent, at least 16 px.
Text* trunc_block(const QString& text);
// At most `max_width` px wide, as narrow as needed (minimum 0).
Text* trunc_capped(const QString& text, float max_width);

// Registers the embedded images and icons (the kit lives in a static library,
// so the resources need an explicit start). Call once at start-up; repeated
// calls do nothing.
void init_assets();

// A square image of our own artwork, shared by every use.
class SharedImage {
 public:
  explicit SharedImage(const char* resource);
  // Rendered at `size` logical px for a device pixel ratio; cached.
  QPixmap pixmap(int size, qreal dpr) const;
  const char* resource() const { return resource_; }

 private:
  QSvgRenderer* renderer() const;
  const char* resource_;
  mutable std::once_flag once_;
  mutable QSvgRenderer* renderer_ = nullptr;
};

// The brand image.
extern const SharedImage LOGO;

// A widget showing a shared image at `size` px square.
class Image : public QWidget {
  Q_OBJECT
 public:
  Image(const SharedImage& image, int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const SharedImage& image_;
  int size_;
};

// A monochrome icon from the assets (":/assets/icons/<name>.svg"), tinted with
// the surrounding text colour unless a colour is set.
class Icon : public QWidget {
  Q_OBJECT
 public:
  Icon(const QString& name, int size, QWidget* parent = nullptr);
  Icon* color(theme::Pair c);
  const QString& name() const { return name_; }
  QSize sizeHint() const override { return {size_, size_}; }
  // The tinted pixmap (exposed for tests and for painting elsewhere).
  static QPixmap tinted(const QString& name, int size, const QColor& color, qreal dpr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  int size_;
  theme::Pair color_;
};

// A small round dot of a theme colour, `top` px below the widget's top edge
// (so that it can sit on the first line of a text beside it).
class Dot : public QWidget {
  Q_OBJECT
 public:
  Dot(int size, theme::Pair color, int top = 0, QWidget* parent = nullptr);
  void set_color(theme::Pair c);
  const theme::Pair& color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int size_;
  int top_;
  theme::Pair color_;
};

// --- Shared widgets -------------------------------------------------------

// An empty container with the card look; callers add layout, padding, children.
Box* card(QWidget* parent = nullptr);
// The card look alone (for a box that already exists).
Look card_look();

// A dialog over the whole window: `scrim` gets the dimmed backdrop and a
// layout with `margin` around it, and holds the card this returns, centred,
// `width` wide, with `padding` around a column of `spacing`. A click on the
// backdrop (or one that a widget of the dialog leaves unhandled) neither
// closes the dialog nor reaches the page below.
Box* modal_card(Box* scrim, const QString& id, int width, int padding, int spacing, int margin = 0);

// A small capsule label.
class Pill : public Box {
  Q_OBJECT
 public:
  Pill(const QString& text, Fill bg, theme::Pair fg, QWidget* parent = nullptr);
  void set(const QString& text, Fill bg, theme::Pair fg);
  Text* label() const { return label_; }

 private:
  Text* label_;
};
Pill* pill(const QString& text, Fill bg, theme::Pair fg);

// A clickable box holding one text: the usual button. `id` becomes its
// objectName.
Box* button(const QString& id, const QString& label, QMargins padding = {6, 14, 6, 14}, qreal radius = 8);
// The label text of a box made by `button` (null for other boxes).
Text* button_label(const Box* b);

// Gives a clickable box the primary call-to-action look and returns it.
Box* cta(Box* element);
// The call-to-action glow shadow added to a look.
Look cta_glow(Look look);
Shadow cta_shadow();

// The header block at the top of a page: title and subtitle, both truncating.
class PageHead : public Box {
  Q_OBJECT
 public:
  PageHead(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  void set(const QString& title, const QString& subtitle);
  Text* title() const { return title_; }
  Text* subtitle() const { return subtitle_; }

 private:
  Text* title_;
  Text* subtitle_;
};
PageHead* page_head(const QString& title, const QString& subtitle);

// The column every page lays itself out in: the page margins and the spacing
// between its blocks.
QVBoxLayout* page_column(QWidget* page);

// The statistic card of the engine page: label, value, note and an optional
// extra note (shown only when non-empty).
class StatCard : public Box {
  Q_OBJECT
 public:
  StatCard(QWidget* parent = nullptr);
  void set(const QString& label, const QString& value, const QString& note, const QString& extra);
  Text* label() const { return label_; }
  Text* value() const { return value_; }
  Text* note() const { return note_; }
  Text* extra() const { return extra_; }
  // Texts shown, top to bottom (3 or 4).
  int lines() const;

 private:
  Text* label_;
  Text* value_;
  Text* note_;
  Text* extra_;
};
StatCard* stat_card_noted(const QString& label, const QString& value, const QString& note,
                          const QString& extra);

// A notice or error banner. Built as a literal, refined with the builder
// operations, turned into a widget with `build`.
struct Banner {
  QString message;
  std::optional<QString> detail_line;
  // The "✕" button: its element id and what a click does.
  std::optional<std::pair<QString, std::function<void()>>> dismiss_button;
  // Buttons built by the caller, shown right of the text. The banner owns
  // them until it is built.
  std::vector<std::unique_ptr<QWidget>> actions;
  bool is_error = false;

  static Banner notice(QString message) { return Banner{std::move(message), {}, {}, {}, false}; }
  static Banner error(QString message) { return Banner{std::move(message), {}, {}, {}, true}; }

  Banner action(QWidget* element) &&;
  // Sets the second line when `text` is non-empty; an empty text changes nothing.
  Banner detail(const QString& text) &&;
  // A second call replaces the first.
  Banner dismiss(const QString& id, std::function<void()> on_click) &&;
  QWidget* build() &&;

  // The tone colour of the dot and the message.
  static theme::Pair tone(bool is_error);
};

// --- Controls Qt lacks ----------------------------------------------------

// An on/off switch: a capsule track with a sliding knob.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {36, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  void animate_to(bool on);
  qreal knob_ = 0;  // 0 off .. 1 on
  QVariantAnimation* anim_;
};

// A layout that places items left to right and wraps onto the next line.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int hgap = 8, int vgap = 8);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int hgap_;
  int vgap_;
};

// A scroll bar that paints its own handle, the style sheet's rounded bar of
// the handle's colour, in bands: the style sheet draws a handle taller than
// about 95 rows through the raster engine's thread pool and waits for it, on
// every repaint of a page a little taller than the window. The style sheet
// still sets the bar's size and the handle's least length.
class ScrollBar : public QScrollBar {
 public:
  explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // The part under the pointer at its last move, as Qt's bar keeps it.
  QStyle::SubControl hovered_ = QStyle::SC_None;
};

// Gives `area` kit scroll bars in place of Qt's, keeping their policies; call
// it before taking either bar.
void use_kit_scroll_bars(QAbstractScrollArea* area);

// A vertical scroll area as tall as its content laid out at `content_width`,
// up to `cap`: a dialog's card fits a short window and scrolls inside. With
// `follow` it fits again whenever it, or a content widget that has it as an
// event filter, asks for a new layout; otherwise its owner calls `refit`.
class FitScroll : public QScrollArea {
 public:
  FitScroll(int content_width, int cap, bool follow = false, QWidget* parent = nullptr);
  void set_cap(int cap);
  void refit();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  int content_width_;
  int cap_;
  bool follow_;
};

// A view of a TextModel. Multi-line inputs grow with their text up to the
// model's maximum and then scroll; a one-line input never wraps. Enter and
// Ctrl+Enter (Cmd on macOS) report `entered`; Shift+Enter inserts a line break
// (multi-line) or nothing (one line) and is reported with the shift flag.
class TextInput : public QPlainTextEdit {
  Q_OBJECT
 public:
  // Shows `model` (not owned).
  explicit TextInput(TextModel* model, QWidget* parent = nullptr);
  // A view with a model of its own.
  TextInput(int min_lines, int max_lines, QWidget* parent = nullptr);

  TextModel* model() const { return model_; }
  QString value() const { return toPlainText(); }
  void set_value(const QString& text) { model_->set_text(text); }
  void set_placeholder(const QString& text) { model_->set_placeholder(text); }
  bool multi_line() const { return model_->multi_line(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // Mirrors of the model's signals, for views that keep their own model.
  void entered(bool secondary, bool shift);
  void edited();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void attach();
  int height_for_lines(int lines) const;
  void fit_height();
  QPointer<TextModel> model_;
};

// A holder whose content is rebuilt only when its key changes: retained pages
// use it for parts that appear, disappear or change shape (banners, rows).
class Slot : public QWidget {
  Q_OBJECT
 public:
  explicit Slot(QWidget* parent = nullptr);
  // Shows `make()`'s widget unless the same key is already shown.
  void show_keyed(const QString& key, const std::function<QWidget*()>& make);
  void clear();
  QWidget* content() const { return content_; }
  const QString& key() const { return key_; }

 private:
  QPointer<QWidget> content_;
  QString key_;
  bool has_ = false;
};

}  // namespace tavorin_desktop::ui
