// Controls Qt lacks: a switch, a wrapping flow layout, a growing text input,
// and a keyed holder for parts of retained pages.
#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

#include "desktop/src/ui/bands.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::ui {

// --- Switch -----------------------------------------------------------------

Switch::Switch(QWidget* parent) : QAbstractButton(parent), anim_(new QVariantAnimation(this)) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  anim_->setDuration(140);
  anim_->setEasingCurve(QEasingCurve::OutCubic);
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knob_ = v.toReal();
    update();
  });
  // toggled is emitted for setChecked as well as for clicks and keys, so a state set from code
  // moves the knob through the same path.
  connect(this, &QAbstractButton::toggled, this, [this](bool on) { animate_to(on); });
}

void Switch::animate_to(bool on) {
  const qreal target = on ? 1.0 : 0.0;
  anim_->stop();
  // A switch that is not on screen takes its final look at once, so that showing it later does not
  // start a slide.
  if (!isVisible()) {
    knob_ = target;
    update();
    return;
  }
  // The slide starts where the knob stands, not at an end: toggled back at 0.6, it runs from 0.6
  // to 0 without a jump.
  anim_->setStartValue(knob_);
  anim_->setEndValue(target);
  anim_->start();
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal h = r.height();
  const QColor off = theme::Pair("#0000001F", "#FFFFFF29").now();
  const QColor on = theme::primary().now();
  // Blends each channel, alpha included, so the track's colour and its translucency change in step
  // with the knob.
  auto mix = [](const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
  };
  p.setPen(Qt::NoPen);
  p.setBrush(mix(off, on, knob_));
  p.drawRoundedRect(r, h / 2, h / 2);
  const qreal d = h - 4;
  // The knob keeps 2 pixels from the track at either end. In a widget of 36 by 20, r is 35 by 19
  // and d is 15, so the travel is 35 - 4 - 15 = 16 and x runs from 2.5 to 18.5.
  const qreal x = r.left() + 2 + (r.width() - 4 - d) * knob_;
  // The shadow is the same disc 0.6 pixels lower. It has to come before the white one, which
  // covers all but its lower rim.
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(QRectF(x, r.top() + 2.6, d, d));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, r.top() + 2, d, d));
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme::primary().now(), 1.5));
    p.drawRoundedRect(r.adjusted(-0.5, -0.5, 0.5, 0.5), h / 2, h / 2);
  }
}

// --- FlowLayout -------------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent, int hgap, int vgap) : QLayout(parent), hgap_(hgap), vgap_(vgap) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and QLayout does not delete them for a subclass. The widgets inside
// belong to their parent widget and are not deleted here.
FlowLayout::~FlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

// Qt walks a layout by raising the index until it gets null, so an index past the end is an
// ordinary call and not an error.
QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

// Ownership passes to the caller: the item leaves items_, so the destructor will not delete it a
// second time.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[size_t(index)];
  items_.erase(items_.begin() + index);
  return item;
}

// A dry run of the same placement that setGeometry applies, so the height promised for a width and
// the lines really laid out agree.
int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The largest single item, not the sum: the layout can narrow until each line holds one item.
QSize FlowLayout::minimumSize() const {
  QSize s;
  for (QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One line of everything: the widest the layout would like to be.
  int w = 0, h = 0, n = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    // n counts the items that are not empty, so a gap is added before each but the first: three
    // items 50 wide with a gap of 8 ask for 166.
    w += s.width() + (n++ ? hgap_ : 0);
    h = std::max(h, s.height());
  }
  const QMargins m = contentsMargins();
  return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

// Walks the items left to right and wraps as it goes. Returns the height used, margins included,
// and moves the items only when apply is set.
int FlowLayout::place(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x();
  int y = area.y();
  int line_h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // An item wider than the line is cut to the line's width. The floor of 1 keeps the bound
    // positive when the margins use up the whole width.
    QSize s = item->sizeHint().boundedTo(QSize(std::max(area.width(), 1), QWIDGETSIZE_MAX));
    // An item whose height follows its width (a card of wrapping texts) gets
    // the height for the width it is given, not that of its one-line hint.
    if (item->hasHeightForWidth()) s.setHeight(item->heightForWidth(s.width()));
    // The first item of a line never wraps, or an empty line would come before it. QRect::right()
    // is one less than x plus width, hence the + 1: in an area 100 wide with a gap of 8, items of
    // 46 and 46 end at exactly 100 and share a line, while 46 and 47 do not.
    if (x > area.x() && x + s.width() > area.right() + 1) {
      x = area.x();
      y += line_h + vgap_;
      line_h = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), s));
    x += s.width() + hgap_;
    line_h = std::max(line_h, s.height());
  }
  // y already holds the top margin, and line_h is the last line's height, which no wrap has added
  // yet. With no items the result is the two vertical margins.
  return y + line_h - rect.y() + m.bottom();
}

// --- ScrollBar ------------------------------------------------------------

namespace {

// The handle as the style sheet lays it out: inset from the bar's length-wise
// sides by its margin, its ends rounded.
constexpr int kHandleInset = 1;
constexpr qreal kHandleRadius = 3;

}  // namespace

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

bool ScrollBar::event(QEvent* e) {
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverMove) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    // Keeps the part of the bar under the pointer for paintEvent. It is set before the base class
    // sees the event, so a repaint that follows reads the new value.
    hovered_ = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt,
                                              static_cast<QHoverEvent*>(e)->position().toPoint(), this);
  } else if (e->type() == QEvent::HoverLeave) {
    hovered_ = QStyle::SC_None;
  }
  return QScrollBar::event(e);
}

void ScrollBar::paintEvent(QPaintEvent* e) {
  // The bar and its pages are transparent, and a disabled bar's handle too.
  if (!isEnabled()) return;
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
  handle = orientation() == Qt::Vertical ? handle.adjusted(kHandleInset, 0, -kHandleInset, 0)
                                         : handle.adjusted(0, kHandleInset, 0, -kHandleInset);
  // Nothing is drawn when the repainted area misses the handle.
  if (handle.isEmpty() || !handle.intersects(e->rect())) return;
  // As the style sheet's hover rule: the handle is dragged or under the
  // pointer, and the pointer is over the bar.
  const bool active = isSliderDown() || hovered_ == QStyle::SC_ScrollBarSlider;
  const bool hovered = active && (opt.state & QStyle::State_MouseOver) != 0;
  const QColor color = theme::scroll_handle(theme::color_roles(theme::LIGHT), hovered);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(handle);
  QPainterPath path;
  path.addRoundedRect(r, kHandleRadius, kHandleRadius);
  if (orientation() == Qt::Vertical) {
    fill_in_bands(p, path, color, r, kHandleRadius, e->rect(), {{r.left(), r.right()}});
  } else {
    // A horizontal handle is a few rows high: its rows stay off the pool.
    p.fillPath(path, color);
  }
}

// The area takes ownership of the new bars and deletes the ones it had, so pointers to the earlier
// bars must not be kept across this call.
void use_kit_scroll_bars(QAbstractScrollArea* area) {
  area->setVerticalScrollBar(new ScrollBar(Qt::Vertical));
  area->setHorizontalScrollBar(new ScrollBar(Qt::Horizontal));
}

// --- TextInput -------------------------------------------------

FitScroll::FitScroll(int content_width, int cap, bool follow, QWidget* parent)
    : QScrollArea(parent), content_width_(content_width), cap_(cap), follow_(follow) {
  use_kit_scroll_bars(this);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FitScroll::set_cap(int cap) {
  cap_ = cap;
  refit();
}

// Fixes the height to what the content needs at content_width_, up to cap_: content of 300 under a
// cap of 400 gives 300, content of 900 gives 400 and scrolls. With no content the height is 0.
void FitScroll::refit() {
  QWidget* w = widget();
  int h = 0;
  if (w) {
    // Changes still waiting in the content's layout are applied first, or the height below would
    // be that of the old content.
    if (auto* l = w->layout()) l->activate();
    // Both a widget without height-for-width and a negative answer fall back to the size hint.
    h = w->hasHeightForWidth() ? w->heightForWidth(content_width_) : -1;
    if (h < 0) h = w->sizeHint().height();
  }
  setFixedHeight(std::min(h, cap_));
}

bool FitScroll::event(QEvent* e) {
  if (follow_ && e->type() == QEvent::LayoutRequest) refit();
  return QScrollArea::event(e);
}

// QScrollArea filters the events of its widget, so a layout request sent to the content arrives
// here, while one sent to the area itself arrives in event(). Without follow_, only refit and
// set_cap change the height.
bool FitScroll::eventFilter(QObject* o, QEvent* e) {
  if (follow_ && o == widget() && e->type() == QEvent::LayoutRequest) refit();
  return QScrollArea::eventFilter(o, e);
}

TextInput::TextInput(TextModel* model, QWidget* parent) : QPlainTextEdit(parent), model_(model) {
  attach();
  // A feature's state can drop its models while their view is still on screen
  // (a dialog closed by the controller is hidden a moment later): the view
  // then takes an empty model of its own, so a focus change or a repaint never
  // reads a freed document.
  connect(model_, &QObject::destroyed, this, [this, min = model_->min_lines(), max = model_->max_lines()] {
    // The line limits were copied when the connection was made, because at destroyed the model can
    // no longer be asked. The view is the new model's parent, so the two go together.
    model_ = new TextModel(min, max, this);
    attach();
  });
}

TextInput::TextInput(int min_lines, int max_lines, QWidget* parent)
    : QPlainTextEdit(parent), model_(new TextModel(min_lines, max_lines, this)) {
  attach();
}

// Runs once for each model the view takes. The connections to an earlier model ended with it, so
// edits are not reported twice.
void TextInput::attach() {
  use_kit_scroll_bars(this);
  setDocument(model_->document());
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (!multi_line()) {
    setWordWrapMode(QTextOption::NoWrap);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setPlaceholderText(model_->placeholder());
  connect(model_, &TextModel::placeholder_changed, this, [this] { setPlaceholderText(model_->placeholder()); });
  connect(model_, &TextModel::edited, this, [this] {
    // The height is settled before edited goes out, so its listeners measure the view at its new
    // size.
    fit_height();
    emit edited();
  });
  connect(model_, &TextModel::entered, this, &TextInput::entered);
  fit_height();
}

// Three lines at a spacing of 18 with a document margin of 4 need 3 * 18 + 2 * 4 = 62, before
// frame and contents margins. Rounding up keeps a fractional spacing from cutting the last line.
int TextInput::height_for_lines(int lines) const {
  const QMargins cm = contentsMargins();
  const qreal doc_margin = document()->documentMargin();
  return int(std::ceil(lines * fontMetrics().lineSpacing() + 2 * doc_margin)) + cm.top() + cm.bottom() +
         2 * frameWidth();
}

void TextInput::fit_height() {
  if (!model_) return;
  int lines = 1;
  if (multi_line()) {
    qreal h = 0;
    auto* layout = document()->documentLayout();
    // Past the line limit the height no longer changes: the blocks after it
    // are not laid out here (a pasted book would otherwise be, at every edit).
    const qreal cap = qreal(model_->max_lines() + 1) * std::max(1, fontMetrics().lineSpacing());
    for (QTextBlock b = document()->begin(); b.isValid() && h <= cap; b = b.next()) {
      h += layout->blockBoundingRect(b).height();
    }
    // Lines are counted from the laid out height, so wrapped lines count too: blocks of 36 and 18
    // at a spacing of 18 make 3 lines.
    lines = int(std::lround(h / std::max(1, fontMetrics().lineSpacing())));
  }
  lines = std::clamp(lines, model_->min_lines(), model_->max_lines());
  const int h = height_for_lines(lines);
  // setFixedHeight leads to resizeEvent, which calls this method again. The check ends that round
  // once the height fits.
  if (height() != h || minimumHeight() != h) setFixedHeight(h);
}

QSize TextInput::sizeHint() const { return {240, height_for_lines(model_ ? model_->min_lines() : 1)}; }
QSize TextInput::minimumSizeHint() const { return {60, height_for_lines(model_ ? model_->min_lines() : 1)}; }

void TextInput::resizeEvent(QResizeEvent* e) {
  QPlainTextEdit::resizeEvent(e);
  // A shared document is laid out for the width of the view that shows it.
  fit_height();
}

void TextInput::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // Qt reports macOS's Cmd as the control modifier.
    const bool secondary = e->modifiers() & Qt::ControlModifier;
    // The line break goes in before entered is emitted, so a listener reads the text with it.
    // Enter without Shift changes no text here.
    if (shift && multi_line()) textCursor().insertText(QStringLiteral("\n"));
    e->accept();
    // Sent through the model, so whoever listens to the model hears it. The view's own entered
    // signal follows from the connection made in attach.
    if (model_) emit model_->entered(secondary, shift);
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void TextInput::insertFromMimeData(const QMimeData* source) {
  if (multi_line() || !source->hasText()) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  QString t = source->text();
  // The pair is replaced first so that it becomes one space: "a\r\nb\nc" gives "a b c". The other
  // order would leave the carriage return in the text.
  t.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
  textCursor().insertText(t);
}

// --- Slot -------------------------------------------------------------------

void clear_ids(QWidget* w) {
  // The widget lives on until the event loop deletes it. Without names, neither it nor its
  // children are found by a lookup meant for their replacement.
  w->setObjectName(QString());
  for (QObject* o : w->findChildren<QObject*>()) o->setObjectName(QString());
}

void drop_later(QWidget* w) {
  w->hide();
  clear_ids(w);
  // Deletion waits for the event loop, so a widget can be dropped from within its own signal
  // handler.
  w->deleteLater();
}

Slot::Slot(QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  // Hidden while empty, so a parent layout gives it neither room nor spacing.
  setVisible(false);
}

void Slot::show_keyed(const QString& key, const std::function<QWidget*()>& make) {
  // The same key keeps the widget, and make is not called. has_ tells an empty key that was shown
  // from no key at all, since clear() leaves key_ empty too.
  if (has_ && key == key_ && content_) return;
  // The old content goes first, so its object names are already cleared when make builds the new
  // one.
  clear();
  QWidget* w = make();
  // When make gives nothing, the slot stays empty and hidden and the key is not recorded, so the
  // next call with it tries again.
  if (!w) return;
  content_ = w;
  key_ = key;
  has_ = true;
  layout()->addWidget(w);
  setVisible(true);
}

void Slot::clear() {
  if (content_) {
    // Taken out of the layout now, because the dropped widget remains a child of the slot until it
    // is deleted.
    layout()->removeWidget(content_);
    drop_later(content_);
  }
  content_ = nullptr;
  key_.clear();
  has_ = false;
  setVisible(false);
}

}  // namespace tavorin_desktop::ui
