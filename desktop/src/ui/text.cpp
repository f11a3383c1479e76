// Kit texts: one line, elided with "…", or wrapped; theme-aware colour.
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/src/ui/ui.h"

#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::ui {

namespace {

int text_flags(Fit fit, Qt::Alignment align) {
  int f = int(align);
  if (fit == Fit::Wrap) {
    f |= Qt::TextWordWrap;
  } else {
    f |= Qt::TextSingleLine;
  }
  return f;
}

}  // namespace

Text::Text(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

Text* Text::set_text(const QString& text) {
  if (text == text_) return this;
  text_ = text;
  refresh_geometry();
  return this;
}

Text* Text::color(theme::Pair c) {
  // A sync sets the colour it shows each time: the same one repaints nothing
  // (the title bar's engine label did at every sync of the window).
  if (c == color_) return this;
  color_ = std::move(c);
  update();
  return this;
}

// Only the attributes set here are marked as the text's own; the rest keeps
// following the surrounding box (a copy of font() would freeze them all).
void Text::apply_font() {
  QFont f;
  if (px_ > 0) f.setPixelSize(px_);
  if (weight_ > 0) f.setWeight(QFont::Weight(weight_));
  setFont(f);
}

Text* Text::px(int size) {
  px_ = size;
  apply_font();
  return this;
}

Text* Text::weight(int w) {
  weight_ = w;
  apply_font();
  return this;
}

Text* Text::fit(Fit f) {
  fit_ = f;
  QSizePolicy sp = sizePolicy();
  if (f == Fit::Wrap) {
    sp.setVerticalPolicy(QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
  } else {
    sp.setVerticalPolicy(QSizePolicy::Fixed);
    sp.setHeightForWidth(false);
  }
  setSizePolicy(sp);
  refresh_geometry();
  return this;
}

Text* Text::align(Qt::Alignment a) {
  align_ = a;
  update();
  return this;
}

Text* Text::id(const QString& element_id) {
  setObjectName(element_id);
  return this;
}

namespace {

bool is_cjk(QChar c) { return c.unicode() >= 0x2E80 && c.unicode() <= 0xFFEF && !c.isSpace(); }
bool is_separator(QChar c) {
  static const QString kSeparators = QStringLiteral(" \u00B7\u2014\u2013\u2192-,:;/|\u3001\uFF0C\uFF1A\uFF1B");
  return c.isSpace() || kSeparators.contains(c);
}

}  // namespace

QString elide_words(const QFontMetrics& fm, const QString& text, int room) {
  if (fm.horizontalAdvance(text) <= room) return text;
  const QString cut = fm.elidedText(text, Qt::ElideRight, room);
  if (!cut.endsWith(QChar(0x2026))) return cut;
  qsizetype keep = cut.size() - 1;  // characters of `text` that fit before the "…"
  // Where the cut falls between two words it stays; otherwise it moves back
  // to the end of the last whole word.
  const bool at_boundary = keep > 0 && keep < text.size() &&
                           (is_separator(text[keep]) || is_cjk(text[keep]) || is_cjk(text[keep - 1]) ||
                            is_separator(text[keep - 1]));
  if (!at_boundary) {
    qsizetype p = keep;
    while (p > 0 && !is_separator(text[p - 1]) && !is_cjk(text[p - 1])) --p;
    if (p == 0) return cut;  // one word wider than the room
    keep = p;
  }
  while (keep > 0 && is_separator(text[keep - 1])) --keep;
  if (keep == 0) return cut;
  return text.left(keep) + QChar(0x2026);
}

int first_word_width(const QFontMetrics& fm, const QString& text) {
  qsizetype end = 0;
  if (!text.isEmpty() && is_cjk(text[0])) end = 1;
  while (end < text.size() && !is_separator(text[end]) && !is_cjk(text[end])) ++end;
  if (end == 0 || end >= text.size()) return 0;
  return int(std::ceil(fm.horizontalAdvance(text.left(end) + QChar(0x2026))));
}

QString Text::shown_text() const {
  if (fit_ != Fit::Elide && fit_ != Fit::ElideWords) return text_;
  const int room = contentsRect().width();
  // The advance the layout measured is the text's width rounded: a text at
  // least a pixel narrower than its room is shown whole, as elidedText
  // would find only after shaping it again (which a repaint of rewritten
  // cards did for every line). (A text with variant separators is left to
  // elidedText, which measures those otherwise.)
  if (advance_ >= 0 && advance_ + 1 <= room && !text_.contains(QChar(0x9c))) return text_;
  if (fit_ == Fit::ElideWords) return elide_words(fontMetrics(), text_, room);
  return fontMetrics().elidedText(text_, Qt::ElideRight, room);
}

QColor Text::current_color() const {
  QColor c = color_.valid() ? color_.now() : inherited_text_color(this);
  return c;
}

QSize Text::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const QMargins m = contentsMargins();
  // Shaping a text is the costly part of a layout pass, and a window's first
  // layout asks every text several times: keep the advance until the text or
  // its font changes.
  if (advance_ < 0) advance_ = int(std::ceil(fm.horizontalAdvance(text_)));
  const int w = advance_ + 1 + m.left() + m.right();
  const int h = fm.height() + m.top() + m.bottom();
  if (fit_ == Fit::Wrap) return {w, heightForWidth(w)};
  return {w, h};
}

QSize Text::minimumSizeHint() const {
  if (fit_ == Fit::Line) return sizeHint();
  const QMargins m = contentsMargins();
  // A text shortened after whole words keeps its first word whole where the
  // layout can give it that much.
  int w = 0;
  if (fit_ == Fit::ElideWords) {
    if (first_word_ < 0) first_word_ = first_word_width(fontMetrics(), text_);
    if (first_word_ > 0) w = first_word_ + 1 + m.left() + m.right();
  }
  return {w, fontMetrics().height() + m.top() + m.bottom()};
}

bool Text::hasHeightForWidth() const { return fit_ == Fit::Wrap; }

int Text::heightForWidth(int w) const {
  const QFontMetrics fm = fontMetrics();
  const QMargins m = contentsMargins();
  if (fit_ != Fit::Wrap) return fm.height() + m.top() + m.bottom();
  const int inner = std::max(1, w - m.left() - m.right());
  for (const auto& [width, height] : heights_)
    if (width == inner) return height + m.top() + m.bottom();
  const QRect r = fm.boundingRect(QRect(0, 0, inner, 1 << 20), text_flags(fit_, align_), text_);
  const int h = std::max(fm.height(), r.height());
  heights_[next_height_] = {inner, h};
  next_height_ = (next_height_ + 1) % heights_.size();
  return h + m.top() + m.bottom();
}

Text* Text::cache_picture(bool on) {
  cache_ = on;
  picture_ = QPixmap();
  update();
  return this;
}

void Text::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  const QRect r = contentsRect();
  Qt::Alignment a = align_;
  if (fit_ == Fit::Wrap) a = (a & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
  const QString shown = shown_text();
  const QColor color = current_color();
  auto draw = [&](QPainter& p) {
    p.setPen(color);
    p.setFont(font());
    p.setClipRect(r);
    p.drawText(r, text_flags(fit_, a), shown);
  };
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  if (!cache_) {
    draw(p);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  const QString key = QStringLiteral("%1|%2x%3|%4|%5|%6|%7")
                          .arg(shown)
                          .arg(width())
                          .arg(height())
                          .arg(ratio)
                          .arg(color.rgba(), 8, 16)
                          .arg(font().key())
                          .arg(int(a));
  if (picture_.isNull() || key != picture_key_) {
    picture_ = QPixmap(size() * ratio);
    picture_.setDevicePixelRatio(ratio);
    picture_.fill(Qt::transparent);
    QPainter q(&picture_);
    draw(q);
    picture_key_ = key;
  }
  p.drawPixmap(0, 0, picture_);
}

void Text::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) refresh_geometry();
  QWidget::changeEvent(e);
}

namespace {

// The layouts around the texts that changed since the last turn, laid out
// again together on the next turn, the innermost first.
//
// Qt passes a new size hint up only through layouts that have been activated
// since their last change, so a text that changes inside boxes shown along
// with their parent would keep its old room: every enclosing layout has to
// run again. Asked one by one (a posted request to each), they run outermost
// first, and each inner one that then changes its size hint asks its parent
// again on the following turn: a search that rewrites a page of cards laid
// the page out a dozen times over as many turns. Run innermost first, each
// layout reads its children's final hints, and the outermost sets every
// geometry once.
class Relayout : public QObject {
 public:
  static Relayout& get() {
    static QPointer<Relayout> one;
    if (!one) one = new Relayout(QCoreApplication::instance());
    return *one;
  }

  // The layouts of `from` and of every widget above it up to its window,
  // and the scroll areas on the way, which size their content and set their
  // bars on a request to their viewport: a list that grows scrolls before the
  // repaint, not after it with a second one.
  void ask(QWidget* from) {
    for (QWidget* p = from; p; p = p->parentWidget()) {
      QLayout* l = p->layout();
      if (l || is_viewport(p)) {
        // Every widget above one already asked for is asked for too.
        if (!asked_.insert(p).second) break;
        if (l) l->invalidate();
        widgets_.emplace_back(p);
      }
      if (p->isWindow()) break;
    }
    if (!widgets_.empty() && !posted_) {
      posted_ = true;
      // Ahead of the other events of the next turn: the posted requests Qt
      // made on its own find their layouts done.
      QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest), Qt::HighEventPriority);
    }
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::LayoutRequest) return QObject::event(e);
    posted_ = false;
    std::vector<std::pair<int, QPointer<QWidget>>> order;
    order.reserve(widgets_.size());
    for (QPointer<QWidget>& w : widgets_) {
      if (!w) continue;
      int depth = 0;
      for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) ++depth;
      order.emplace_back(depth, std::move(w));
    }
    widgets_.clear();
    asked_.clear();
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // A layout activated since it was asked for (a widget shown beside a
    // changed text activates its parent's) may hold a hint older than the
    // change.
    for (auto& [depth, w] : order)
      if (w)
        if (QLayout* l = w->layout()) l->invalidate();
    // Sent, not activated directly: a widget that watches its layout's
    // requests (a scroll area fitting its content) still hears of them.
    for (auto& [depth, w] : order) {
      if (!w || !(w->layout() || is_viewport(w))) continue;
      QEvent request(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(w, &request);
    }
    return true;
  }

 private:
  using QObject::QObject;
  static bool is_viewport(const QWidget* w) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
  }
  std::vector<QPointer<QWidget>> widgets_;
  std::unordered_set<const QWidget*> asked_;
  bool posted_ = false;
};

}  // namespace

void relayout_above(QWidget* from) { Relayout::get().ask(from); }

void Text::refresh_geometry() {
  heights_ = {};
  advance_ = -1;
  first_word_ = -1;
  updateGeometry();
  update();
  Relayout::get().ask(parentWidget());
}

namespace {

Text* one_line(const QString& text) {
  auto* t = new Text(text);
  t->fit(Fit::Elide);
  return t;
}

}  // namespace

QString say(std::string_view key) { return qs(i18n::tr(key)); }

Text* label(int px, int weight, theme::Pair color, Fit fit) {
  auto* t = new Text;
  t->px(px)->fit(fit);
  if (weight > 0) t->weight(weight);
  if (color.valid()) t->color(std::move(color));
  return t;
}

Text* trunc_cell(const QString& text) {
  Text* t = one_line(text);
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Fixed);
  sp.setHorizontalStretch(1);
  t->setSizePolicy(sp);
  t->setMinimumWidth(16);
  return t;
}

Text* trunc_block(const QString& text) {
  Text* t = one_line(text);
  t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  t->setMinimumWidth(16);
  return t;
}

Text* trunc_capped(const QString& text, float max_width) {
  Text* t = one_line(text);
  t->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  t->setMinimumWidth(0);
  t->setMaximumWidth(int(std::floor(max_width)));
  return t;
}

}  // namespace tavorin_desktop::ui
