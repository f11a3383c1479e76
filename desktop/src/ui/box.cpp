// The kit's box: theme-aware fill, border, radius, hover and click.
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <unordered_set>

#include "desktop/src/ui/bands.h"
#include "desktop/src/ui/shadow_prep.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::ui {

QBrush Fill::brush(const QRectF& box) const {
  if (gradient != nullptr) return QBrush(gradient().brush(box));
  if (color.valid()) return QBrush(color.now());
  return QBrush(Qt::NoBrush);
}

Hover Hover::operator|(const Hover& o) const {
  Hover h = *this;
  if (!o.background.empty()) h.background = o.background;
  if (o.border.valid()) h.border = o.border;
  if (o.text.valid()) h.text = o.text;
  if (o.opacity != 1.0) h.opacity = o.opacity;
  return h;
}

Hover hover_accent_text() {
  Hover h;
  h.border = theme::accent();
  return h;
}
Hover hover_soft_fill() {
  Hover h;
  h.background = theme::soft_fill();
  return h;
}
Hover hover_strong_text() {
  Hover h;
  h.text = theme::strong_text();
  return h;
}
Hover hover_primary_text() {
  Hover h;
  h.text = theme::primary();
  return h;
}
Hover hover_cta_dim() {
  Hover h;
  h.opacity = 0.92;
  return h;
}

QColor inherited_text_color(const QWidget* w) {
  for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* b = qobject_cast<const Box*>(p)) {
      QColor c = b->own_text_color();
      if (c.isValid()) return c;
    }
  }
  return theme::strong_text().now();
}

qreal inherited_opacity(const QWidget* w) {
  qreal o = 1.0;
  for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* b = qobject_cast<const Box*>(p)) o *= b->own_opacity();
  }
  return o;
}

namespace {

// The boxes that hold a picture of their look (UI thread only).
std::unordered_set<Box*>& boxes_keeping_looks() {
  static auto* boxes = new std::unordered_set<Box*>;
  return *boxes;
}

}  // namespace

Box::Box(QWidget* parent) : QWidget(parent) {}

// The boxes above no longer hold this one (QWidget's destructor sends no
// event a box still sees).
Box::~Box() {
  // Unconditionally: a picture let go elsewhere leaves the box in the set.
  boxes_keeping_looks().erase(this);
  guests_changed(parentWidget());
}

namespace {

// The pictures of looks shared between boxes, by what they show (UI thread
// only): cards of one size show the same fill and border, and a card given
// another group's size finds that size's picture made already.
std::unordered_set<QString>& shared_look_keys() {
  static auto* keys = new std::unordered_set<QString>;
  return *keys;
}

void add_pair(QString& key, const theme::Pair& p) {
  key += QString::number(p.light.isValid() ? p.light.rgba() : 0, 16) + ',' +
         QString::number(p.dark.isValid() ? p.dark.rgba() : 0, 16) + ';';
}

void add_fill(QString& key, const Fill& f) {
  add_pair(key, f.color);
  key += QString::number(reinterpret_cast<quintptr>(f.gradient), 16) + ';';
}

}  // namespace

void Box::release_kept_looks() {
  for (Box* b : boxes_keeping_looks()) b->look_picture_ = QPixmap();
  boxes_keeping_looks().clear();
  for (const QString& k : shared_look_keys()) QPixmapCache::remove(k);
  shared_look_keys().clear();
}

Box* Box::set_look(Look look) {
  look_picture_ = QPixmap();
  look_ = std::move(look);
  // Its shadows and its background (which makes it a host) count above.
  guests_changed(parentWidget());
  // (The area its shadows had is kept: the host repaints that too.)
  shadows_moved();
  update();
  return this;
}

Box* Box::background(Fill fill) {
  // Views set their boxes' looks at every sync: the same look again repaints
  // nothing (a pill's repaint at every streamed delta joined a second area to
  // the window's repaint).
  if (fill == look_.background) return this;
  look_picture_ = QPixmap();
  look_.background = std::move(fill);
  guests_changed(parentWidget());
  update();
  return this;
}

Box* Box::border(theme::Pair color, int width) {
  return border_sides(std::move(color), QMargins(width, width, width, width));
}

Box* Box::border_sides(theme::Pair color, QMargins widths) {
  look_picture_ = QPixmap();
  look_.border = std::move(color);
  look_.border_width = widths;
  update();
  return this;
}

Box* Box::radius(qreal r) {
  look_picture_ = QPixmap();
  look_.radius = r;
  shadows_moved();
  update();
  return this;
}

Box* Box::text_color(theme::Pair color) {
  if (color == look_.text) return this;
  look_.text = std::move(color);
  update();
  return this;
}

Box* Box::shadow(Shadow s) {
  look_.shadows.push_back(std::move(s));
  guests_changed(parentWidget());
  shadows_moved();
  return this;
}

Box* Box::hover(Hover h) {
  look_picture_ = QPixmap();
  look_.hover = std::move(h);
  update();
  return this;
}

Box* Box::opacity(qreal o) {
  look_.opacity = o;
  update();
  return this;
}

Box* Box::padding(int vertical, int horizontal) {
  return padding(QMargins(horizontal, vertical, horizontal, vertical));
}

Box* Box::padding(QMargins m) {
  setContentsMargins(m);
  return this;
}

Box* Box::font(int px, int weight) {
  // A fresh font marks only these attributes as the box's own, so everything
  // else keeps following the application font.
  if (px > 0) px_ = px;
  if (weight > 0) weight_ = weight;
  QFont f;
  if (px_ > 0) f.setPixelSize(px_);
  if (weight_ > 0) f.setWeight(QFont::Weight(weight_));
  setFont(f);
  return this;
}

Box* Box::clickable(bool on) {
  clickable_ = on;
  if (on) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  return this;
}

Box* Box::id(const QString& element_id) {
  setObjectName(element_id);
  return this;
}

QBoxLayout* Box::box_layout() const { return qobject_cast<QBoxLayout*>(layout()); }

void Box::add_stretch(int stretch) {
  if (auto* l = box_layout()) l->addStretch(stretch);
}

void Box::add_spacing(int px) {
  if (auto* l = box_layout()) l->addSpacing(px);
}

QColor Box::own_text_color() const {
  if (hovered_ && look_.hover.text.valid()) return look_.hover.text.now();
  if (look_.text.valid()) return look_.text.now();
  return {};
}

qreal Box::own_opacity() const { return look_.opacity * (hovered_ ? look_.hover.opacity : 1.0); }

qreal Box::effective_radius() const {
  return std::clamp<qreal>(look_.radius, 0, std::min(width(), height()) / 2.0);
}

Box* Box::shadow_host(bool on) {
  setProperty("qv_shadow_host", on);  // (DynamicPropertyChange marks the boxes above)
  update();
  return this;
}

namespace {

// A box inside `w` casts a shadow that a host above `w` paints. The boxes
// inside answer from what they keep.
bool scan_guest_shadows(const QWidget* w) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isHidden()) continue;
    auto* b = qobject_cast<Box*>(c);
    if (b && !b->look().shadows.empty()) return true;
    if (is_shadow_host(c)) continue;  // it paints the shadows inside it itself
    if (b ? b->carries_guest_shadows() : scan_guest_shadows(c)) return true;
  }
  return false;
}

}  // namespace

bool Box::carries_guest_shadows() const {
  if (guests_ < 0) guests_ = scan_guest_shadows(this) ? 1 : 0;
  return guests_ == 1;
}

namespace {

// The most the guest shadows inside `w` (as scan_guest_shadows finds them)
// fall outside the boxes that cast them.
QMargins guest_reach(const QWidget* w) {
  QMargins m;
  auto grow = [&m](const QMargins& o) {
    m = QMargins(std::max(m.left(), o.left()), std::max(m.top(), o.top()), std::max(m.right(), o.right()),
                 std::max(m.bottom(), o.bottom()));
  };
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isHidden() || c->isWindow()) continue;
    auto* b = qobject_cast<Box*>(c);
    if (b && !b->look().shadows.empty()) grow(shadow_reach(b->look().shadows));
    if (is_shadow_host(c) || (b && !b->carries_guest_shadows())) continue;
    grow(guest_reach(c));
  }
  return m;
}

}  // namespace

QMargins Box::shadow_extent() const {
  if (!look_.shadows.empty()) return shadow_reach(look_.shadows);
  if (is_shadow_host(this) || !carries_guest_shadows()) return {};
  if (!guest_extent_) guest_extent_ = guest_reach(this);
  return *guest_extent_;
}

void Box::guests_changed(const QWidget* w) {
  // Every box above, none skipped: one that kept its answer may stand above
  // one that has none (the scan stops at the first shadow it finds).
  for (; w; w = w->parentWidget()) {
    if (auto* b = qobject_cast<const Box*>(w)) {
      b->guests_ = -1;
      b->guest_extent_.reset();
    }
  }
}

void Box::shadows_moved() {
  if (!look_.shadows.empty() || (carries_guest_shadows() && !is_shadow_host(this)) || !shadow_geometry_.isNull())
    refresh_host();
}

void Box::refresh_host() {
  // The shadow lies partly outside this box: its host repaints where it was
  // and where it is now, not all the host shows (a card that grows would
  // otherwise repaint the whole page under it).
  QWidget* host = shadow_host_of(this);
  QWidget* parent = parentWidget();
  if (!host || !parent) {
    shadow_geometry_ = QRect();
    return;
  }
  const QPoint to_host = parent->mapTo(host, QPoint(0, 0));
  const QMargins now = shadow_extent();
  QRect area;
  if (!shadow_geometry_.isNull()) area = shadow_geometry_.marginsAdded(shadow_margins_).translated(to_host);
  if (!now.isNull()) area |= geometry().marginsAdded(now).translated(to_host);
  if (now.isNull()) {
    shadow_geometry_ = QRect();
  } else {
    shadow_geometry_ = geometry();
    shadow_margins_ = now;
  }
  if (!area.isEmpty()) host->update(area);
}

void Box::set_hovered(bool on) {
  if (hovered_ == on) return;
  hovered_ = on;
  if (look_.hover.any()) update();
}

bool Box::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Enter:
      set_hovered(true);
      break;
    case QEvent::Leave:
      set_hovered(false);
      pressed_ = false;
      break;
    case QEvent::Hide:
      guests_changed(parentWidget());
      set_hovered(false);
      shadows_moved();
      break;
    case QEvent::Show:
      // What changed inside while it was not shown went unseen: found again.
      guests_changed(this);
      // Shown boxes are painted in the next turn: their shadows' masks are
      // drawn on the pool meanwhile.
      prepare_shadow_masks(this);
      shadows_moved();
      break;
    case QEvent::Move:
      // (A layout that sets a new size sends a move to the same place too.)
      if (static_cast<QMoveEvent*>(e)->oldPos() != pos()) shadows_moved();
      break;
    case QEvent::Resize:
      // A box's own shadow takes its new size. The shadows inside one that
      // casts none stay where they are: each box inside that moves or grows
      // repaints for its own (a list that grows by a card would otherwise
      // repaint all it holds); only the place is noted for a later move.
      if (look_.shadows.empty() && !shadow_geometry_.isNull() && carries_guest_shadows() && !is_shadow_host(this))
        shadow_geometry_ = geometry();
      else
        shadows_moved();
      break;
    case QEvent::ParentChange:
      guests_changed(parentWidget());
      shadows_moved();
      break;
    // What the boxes above keep about the shadows inside them: a box shown
    // or hidden while its parent is not (no Show or Hide then), going to
    // another parent, marked a host by hand; a child added or removed.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::ParentAboutToChange:
    case QEvent::DynamicPropertyChange:
      guests_changed(parentWidget());
      break;
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
      guests_changed(this);
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

Box* Box::guard_clicks(ClickGuard guard) {
  if (!guard.pointer) guard.pointer = QCursor::pos();
  guard_ = std::move(guard);
  setMouseTracking(true);
  return this;
}

void Box::mouseMoveEvent(QMouseEvent* e) {
  if (guard_) guard_->pointer_at(e->globalPosition().toPoint());
  QWidget::mouseMoveEvent(e);
}

void Box::mousePressEvent(QMouseEvent* e) {
  if (guard_) {
    guard_->pointer_at(e->globalPosition().toPoint());
    if (!guard_->open()) {
      // Swallowed whole: the release that follows finds no press.
      pressed_ = false;
      e->accept();
      return;
    }
    guard_.reset();
  }
  if (clickable_ && isEnabled() && e->button() == Qt::LeftButton) {
    pressed_ = true;
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void Box::mouseReleaseEvent(QMouseEvent* e) {
  if (clickable_ && e->button() == Qt::LeftButton) {
    const bool fire = pressed_ && isEnabled() && rect().contains(e->position().toPoint());
    pressed_ = false;
    e->accept();
    // The handler may delete this box: nothing may touch members afterwards.
    if (fire) emit clicked();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

Box* Box::cache_look(bool on) {
  cache_look_ = on;
  look_picture_ = QPixmap();
  update();
  return this;
}

namespace {

// The largest area (in widget pixels) of a box that keeps its look without
// being asked: a wide button's, not a card's or a bubble's.
constexpr int kSmallLook = 320 * 48;

}  // namespace

void Box::paintEvent(QPaintEvent* e) {
  const bool hov = hovered_;
  const Fill& bg = (hov && !look_.hover.background.empty()) ? look_.hover.background : look_.background;
  const theme::Pair& border = (hov && look_.hover.border.valid()) ? look_.hover.border : look_.border;
  const bool has_border = border.valid() && !look_.border_width.isNull();
  const bool host = is_shadow_host(this);
  if (bg.empty() && !has_border && !host) return;

  QPainter p(this);
  p.setOpacity(own_opacity() * inherited_opacity(this));
  // Small boxes (chips, pills, tags) keep their look as a picture without
  // being asked: a few kilobytes, shared by every box of the same look and
  // size, copied in a fraction of what filling the rounded shape costs.
  // Shadows of boxes inside move with them: only a box that paints none is
  // kept as one picture.
  const bool keep = cache_look_ || width() * height() <= kSmallLook;
  if (!keep || (host && carries_guest_shadows())) {
    paint_fill_and_border(p, host, e->rect());
    return;
  }
  const qreal ratio = devicePixelRatioF();
  const PictureKey key{size(), ratio, theme::LIGHT, hov};
  if (look_picture_.isNull() || !(key == look_picture_key_)) {
    // Everything the picture shows: the fill and border (hovered or not), the
    // radius, the size, the pixel ratio and the theme.
    QString shared = QStringLiteral("qv-look:");
    add_fill(shared, bg);
    add_pair(shared, border);
    const QMargins bw = look_.border_width;
    shared += QStringLiteral("%1,%2,%3,%4;%5;%6x%7;%8;%9")
                  .arg(bw.left())
                  .arg(bw.top())
                  .arg(bw.right())
                  .arg(bw.bottom())
                  .arg(effective_radius())
                  .arg(width())
                  .arg(height())
                  .arg(ratio)
                  .arg(theme::LIGHT ? 'l' : 'd');
    if (!QPixmapCache::find(shared, &look_picture_)) {
      look_picture_ = QPixmap(size() * ratio);
      look_picture_.setDevicePixelRatio(ratio);
      look_picture_.fill(Qt::transparent);
      QPainter q(&look_picture_);
      paint_fill_and_border(q, false, rect());
      q.end();
      QPixmapCache::insert(shared, look_picture_);
      shared_look_keys().insert(shared);
    }
    look_picture_key_ = key;
    boxes_keeping_looks().insert(this);
  }
  p.drawPixmap(0, 0, look_picture_);
}

void Box::paint_fill_and_border(QPainter& p, bool host, const QRect& dirty) {
  const bool hov = hovered_;
  const Fill& bg = (hov && !look_.hover.background.empty()) ? look_.hover.background : look_.background;
  const theme::Pair& border = (hov && look_.hover.border.valid()) ? look_.hover.border : look_.border;
  const QMargins bw = look_.border_width;
  const bool has_border = border.valid() && !bw.isNull();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  const qreal rad = effective_radius();
  if (!bg.empty()) {
    QPainterPath outer;
    outer.addRoundedRect(r, rad, rad);
    fill_in_bands(p, outer, bg.brush(r), r, rad, dirty, {{r.left(), r.right()}});
  }
  if (host) {
    p.save();
    paint_hosted_shadows(this, p, dirty);
    p.restore();
  }
  if (!has_border) return;
  const QColor bc = border.now();
  const bool uniform = bw.left() == bw.top() && bw.top() == bw.right() && bw.right() == bw.bottom();
  if (uniform) {
    // The band a pen of this width draws along the line halfway in, filled
    // as the ring between the outer shape and the one a width inside: a fill
    // skips the stroker, which was most of what a bordered card cost to paint.
    const qreal w = bw.left();
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(r, rad, rad);
    const qreal ir = std::max<qreal>(0, rad - w);
    ring.addRoundedRect(r.adjusted(w, w, -w, -w), ir, ir);
    // The ring is whole rows down to its inner shape's straight sides: a
    // border wider than the radius reaches below the outer corners.
    fill_in_bands(p, ring, bc, r, std::max(rad, w), dirty, {{r.left(), r.left() + w}, {r.right() - w, r.right()}});
    return;
  }
  // Sides of different widths: the ring between the outer shape and the inner one.
  QPainterPath outer;
  outer.addRoundedRect(r, rad, rad);
  const QRectF inner_r = r.adjusted(bw.left(), bw.top(), -bw.right(), -bw.bottom());
  const qreal ir = std::max<qreal>(0, rad - std::max({bw.left(), bw.top(), bw.right(), bw.bottom()}));
  QPainterPath inner;
  inner.addRoundedRect(inner_r, ir, ir);
  fill_in_bands(p, outer.subtracted(inner), bc, r, rad, dirty, {});
}

namespace {

Box* make_box(QBoxLayout* l, int gap, QWidget* parent) {
  auto* b = new Box(parent);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  b->setLayout(l);
  return b;
}

}  // namespace

Box* hbox(int gap, QWidget* parent) { return make_box(new QHBoxLayout, gap, parent); }
Box* vbox(int gap, QWidget* parent) { return make_box(new QVBoxLayout, gap, parent); }

QWidget* spacer() {
  auto* w = new QWidget;
  w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  return w;
}

Dot::Dot(int size, theme::Pair color, int top, QWidget* parent)
    : QWidget(parent), size_(size), top_(top), color_(std::move(color)) {
  setFixedSize(size, size + top);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::set_color(theme::Pair c) {
  if (c == color_) return;
  color_ = std::move(c);
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(inherited_opacity(this));
  p.setPen(Qt::NoPen);
  p.setBrush(color_.now());
  p.drawEllipse(QRectF(0, top_, size_, size_));
}

// ------------------------------------------------------------------ backdrop

namespace {

// A box that paints nothing of its own: what lies under it shows through.
bool paints_nothing(const Box* b) {
  const Look& l = b->look();
  const bool border = l.border.valid() && !l.border_width.isNull();
  const bool hover_paints = !l.hover.background.empty() || l.hover.border.valid();
  return l.background.empty() && !border && !hover_paints && !is_shadow_host(b);
}

}  // namespace

Box* Backdrop::host_of(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* b = qobject_cast<Box*>(p)) {
      if (paints_nothing(b)) continue;
      if (!paints_opaque(b)) return nullptr;
      // The widget must lie where the fill is: inside the rounded shape.
      const qreal r = b->effective_radius();
      QPainterPath shape;
      shape.addRoundedRect(QRectF(b->rect()), r, r);
      const QRectF at(QPointF(w->mapTo(b, QPoint(0, 0))), QSizeF(w->size()));
      return shape.contains(at) ? b : nullptr;
    }
    // A plain container paints nothing unless it fills its background.
    if (p->metaObject() != &QWidget::staticMetaObject || p->autoFillBackground() || p->isWindow()) return nullptr;
  }
  return nullptr;
}

bool Backdrop::paint(QPainter& p, QWidget* w) {
  const qreal ratio = w->devicePixelRatioF();
  // A picture made for this place in its host stands as long as the widget
  // stays there: finding the host again (a walk up the parents and a test
  // against its rounded shape) would cost each frame more than the blit.
  if (!picture_.isNull() && host_ && host_->isAncestorOf(w) && ratio == ratio_ && light_ == theme::LIGHT &&
      w->size() == at_.size() && w->mapTo(host_, QPoint(0, 0)) == at_.topLeft()) {
    p.drawPixmap(0, 0, picture_);
    return true;
  }
  Box* host = host_of(w);
  if (!host) {
    picture_ = QPixmap();
    return false;
  }
  const QRect at(w->mapTo(host, QPoint(0, 0)), w->size());
  if (picture_.isNull() || host_ != host || at != at_ || ratio != ratio_ || light_ != theme::LIGHT) {
    picture_ = QPixmap(w->size() * ratio);
    picture_.setDevicePixelRatio(ratio);
    picture_.fill(Qt::transparent);
    QPainter q(&picture_);
    q.translate(-at.topLeft());
    q.setClipRect(at);
    host->paint_fill_and_border(q, is_shadow_host(host), at);
    host_ = host;
    at_ = at;
    ratio_ = ratio;
    light_ = theme::LIGHT;
    ++renders_;
  }
  p.drawPixmap(0, 0, picture_);
  return true;
}

}  // namespace tavorin_desktop::ui
