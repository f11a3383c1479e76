// Box shadows with offset, blur and spread, painted outside a widget's bounds.
//
// A shadow is a rounded rectangle blurred with a Gaussian (approximated by
// three box blurs). Large shapes are drawn as a nine-patch cut from a small
// blurred image, so resizing a card costs nothing; the blurred images are kept
// in the pixmap cache per size, radius, blur and colour.
#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "desktop/src/ui/pool_handoff.h"
#include "desktop/src/ui/shadow_prep.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::ui {

namespace {

// Widths of three box filters whose succession approximates a Gaussian of
// standard deviation sigma.
std::array<int, 3> boxes_for_gauss(double sigma) {
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double m_ideal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
  const int m = int(std::lround(m_ideal));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) sizes[size_t(i)] = i < m ? wl : wu;
  return sizes;
}

// One box blur of radius r along rows (stride 1) or columns; zero outside.
void box_pass(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int w, int h, int r, bool rows) {
  const int n = rows ? w : h;      // length of a line
  const int lines = rows ? h : w;  // number of lines
  const int step = rows ? 1 : w;
  const int line_step = rows ? w : 1;
  const int div = 2 * r + 1;
  for (int l = 0; l < lines; ++l) {
    const int base = l * line_step;
    int acc = 0;
    for (int i = 0; i <= r && i < n; ++i) acc += in[size_t(base + i * step)];
    for (int i = 0; i < n; ++i) {
      out[size_t(base + i * step)] = uint8_t((acc + div / 2) / div);
      const int add = i + r + 1;
      const int sub = i - r;
      if (add < n) acc += in[size_t(base + add * step)];
      if (sub >= 0) acc -= in[size_t(base + sub * step)];
    }
  }
}

int margin_for(qreal blur) { return blur > 0 ? int(std::ceil(blur * 1.5)) : 0; }

QString mask_key(QSizeF size, qreal radius, qreal blur, QRgb color) {
  return QStringLiteral("qv-shadow:%1x%2:r%3:b%4:%5")
      .arg(size.width())
      .arg(size.height())
      .arg(radius)
      .arg(blur)
      .arg(color, 8, 16);
}

// The blurred shape in `color`. Plain image work: it may run on any thread.
QImage colored_image(QSizeF size, qreal radius, qreal blur, QRgb color) {
  int m = 0;
  QImage mask = shadow_mask(size, radius, blur, &m);
  QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
  const int ca = qAlpha(color);
  for (int y = 0; y < mask.height(); ++y) {
    const uchar* src = mask.constScanLine(y);
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < mask.width(); ++x) {
      const int a = src[x] * ca / 255;
      dst[x] = qPremultiply(qRgba(qRed(color), qGreen(color), qBlue(color), a));
    }
  }
  return out;
}

QThreadPool* g_mask_pool = nullptr;

// Masks being drawn on the pool, by their cache key (UI thread only).
// (Never destroyed: a job may still run while the program ends.)
std::map<QString, QFuture<QImage>>& mask_jobs() {
  static auto* jobs = new std::map<QString, QFuture<QImage>>;
  return *jobs;
}

QPixmap colored_mask(QSizeF size, qreal radius, qreal blur, const QColor& color, int* margin) {
  const QString key = mask_key(size, radius, blur, color.rgba());
  *margin = margin_for(blur);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  QImage img;
  if (auto job = mask_jobs().find(key); job != mask_jobs().end()) {
    img = handed_result(job->second);
    mask_jobs().erase(job);
  }
  if (img.isNull()) img = colored_image(size, radius, blur, color.rgba());
  pm = QPixmap::fromImage(std::move(img));
  QPixmapCache::insert(key, pm);
  return pm;
}

// Which mask `paint_one` paints a shadow of shape `s` (radius `rs`) from.
struct MaskUse {
  bool nine = false;  // cut into nine patches from a small square
  QSizeF size;        // of the blurred shape
};

MaskUse mask_use(const QRectF& s, qreal rs, qreal blur) {
  const int m = margin_for(blur);
  const int core = int(std::ceil(rs)) + m;
  if (s.width() >= 2 * core + 1 && s.height() >= 2 * core + 1) return {true, QSizeF(2 * core + 1, 2 * core + 1)};
  return {false, s.size()};
}

// Qt's raster engine hands a blend of more than 95 rows (under a clip of
// several rectangles, or stretched) to the thread pool every painter shares
// and waits for it; waking the pool costs more than the blend, and on a busy
// machine the wait is longer still. A tall part is drawn in bands short
// enough to stay on this thread, each from the rows of the mask it shows, so
// the pixels are the same. A painter that scales, or a pixel ratio that puts
// band edges between pixels, draws at once.
constexpr int kBlendBandRows = 24;

void draw_in_bands(QPainter& p, const QRectF& target, const QPixmap& pm, const QRectF& source) {
  const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
  const int rows = int(kBlendBandRows / dpr);
  if (dpr != std::floor(dpr) || rows < 1 || p.worldTransform().type() > QTransform::TxTranslate ||
      target.height() <= rows || target.top() != std::floor(target.top())) {
    p.drawPixmap(target, pm, source);
    return;
  }
  const qreal fy = source.height() / target.height();
  for (qreal y = 0; y < target.height(); y += rows) {
    const qreal h = std::min<qreal>(rows, target.height() - y);
    p.drawPixmap(QRectF(target.left(), target.top() + y, target.width(), h), pm,
                 QRectF(source.left(), source.top() + y * fy, source.width(), h * fy));
  }
}

// Draws the `source` part of `pm` onto `target`, leaving out what lies in
// `skip` (whole pixels; empty leaves out nothing). A patch's pixels map to its
// target alone, each row and column of a stretched patch from one pixel of
// the mask, so a part drawn on its own shows what the whole draw shows there.
void draw_patch(QPainter& p, const QRectF& target, const QPixmap& pm, const QRectF& source, const QRectF& skip) {
  const QRectF cut = skip & target;
  if (cut.isEmpty()) {
    draw_in_bands(p, target, pm, source);
    return;
  }
  const qreal fx = source.width() / target.width(), fy = source.height() / target.height();
  const auto part = [&](const QRectF& t) {
    if (t.width() <= 0 || t.height() <= 0) return;
    draw_in_bands(p, t, pm,
                  QRectF(source.left() + (t.left() - target.left()) * fx, source.top() + (t.top() - target.top()) * fy,
                         t.width() * fx, t.height() * fy));
  };
  part(QRectF(target.left(), target.top(), target.width(), cut.top() - target.top()));
  part(QRectF(target.left(), cut.bottom(), target.width(), target.bottom() - cut.bottom()));
  part(QRectF(target.left(), cut.top(), cut.left() - target.left(), cut.height()));
  part(QRectF(cut.right(), cut.top(), target.right() - cut.right(), cut.height()));
}

// `inside`: where the shape will be painted opaque over the shadow (empty
// when it will not). What of the patches lies in there is never seen and is
// left out: the middle patch spans nearly the whole shape, the edges and
// corners reach into it by the blur's width, and a repaint inside a large
// card (a streamed answer growing in it) would blend them there, each tall
// blend on Qt's painting threads while the UI thread waits for them.
void paint_one(QPainter& p, QRectF s, qreal rs, const Shadow& sh, const QRectF& inside) {
  const QColor c = sh.color.now();
  if (!c.isValid() || c.alpha() == 0 || s.width() <= 0 || s.height() <= 0) return;
  if (sh.blur <= 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(s, rs, rs);
    return;
  }
  // Whole pixels keep the nine-patch seams invisible.
  s = QRectF(QPointF(std::round(s.left()), std::round(s.top())),
             QSizeF(std::round(s.width()), std::round(s.height())));
  const int m = margin_for(sh.blur);
  const int core = int(std::ceil(rs)) + m;  // shape px per corner whose blur varies
  const int k = core + m;                    // corner patch in the blurred image
  const MaskUse use = mask_use(s, rs, sh.blur);
  int mm = 0;
  QPixmap pm = colored_mask(use.size, rs, sh.blur, c, &mm);
  if (!use.nine) {
    const QSizeF shown = QSizeF(pm.size()) / pm.devicePixelRatio();
    draw_in_bands(p, QRectF(QPointF(s.left() - mm, s.top() - mm), shown), pm, QRectF(QPointF(0, 0), shown));
    return;
  }
  const QRectF t = s.adjusted(-m, -m, m, m);
  const qreal mid_w = t.width() - 2 * k;
  const qreal mid_h = t.height() - 2 * k;
  const qreal xs[3] = {t.left(), t.left() + k, t.right() - k};
  const qreal ys[3] = {t.top(), t.top() + k, t.bottom() - k};
  const qreal ws[3] = {qreal(k), mid_w, qreal(k)};
  const qreal hs[3] = {qreal(k), mid_h, qreal(k)};
  const qreal sx[3] = {0, qreal(k), qreal(k + 1)};
  const qreal sw[3] = {qreal(k), 1, qreal(k)};
  // Whole pixels, so each part starts where a pixel of the patch does.
  QRectF skip;
  if (!inside.isEmpty()) {
    skip = QRectF(QPointF(std::ceil(inside.left()), std::ceil(inside.top())),
                  QPointF(std::floor(inside.right()), std::floor(inside.bottom())));
    if (skip.width() <= 0 || skip.height() <= 0) skip = QRectF();
  }
  for (int yi = 0; yi < 3; ++yi) {
    for (int xi = 0; xi < 3; ++xi) {
      if (ws[xi] <= 0 || hs[yi] <= 0) continue;
      const QRectF target(xs[xi], ys[yi], ws[xi], hs[yi]);
      if (skip.contains(target)) continue;
      draw_patch(p, target, pm, QRectF(sx[xi], sx[yi], sw[xi], sw[yi]), skip);
    }
  }
}

}  // namespace

bool paints_opaque(const Box* b) {
  const Look& l = b->look();
  auto opaque = [](const Fill& f) { return !f.gradient && f.color.valid() && f.color.now().alpha() == 255; };
  if (!opaque(l.background) || (!l.hover.background.empty() && !opaque(l.hover.background))) return false;
  return l.opacity >= 1.0 && l.hover.opacity >= 1.0 && inherited_opacity(b) >= 1.0;
}

QImage shadow_mask(QSizeF size, qreal radius, qreal blur, int* margin) {
  const int m = margin_for(blur);
  if (margin) *margin = m;
  const int w = int(std::ceil(size.width())) + 2 * m;
  const int h = int(std::ceil(size.height())) + 2 * m;
  QImage shape(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    QPainter q(&shape);
    q.setRenderHint(QPainter::Antialiasing);
    q.setPen(Qt::NoPen);
    q.setBrush(Qt::black);
    const qreal r = std::clamp<qreal>(radius, 0, std::min(size.width(), size.height()) / 2);
    q.drawRoundedRect(QRectF(QPointF(m, m), size), r, r);
  }
  std::vector<uint8_t> a(size_t(shape.width()) * size_t(shape.height()));
  for (int y = 0; y < shape.height(); ++y) {
    auto* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
    for (int x = 0; x < shape.width(); ++x) a[size_t(y * shape.width() + x)] = uint8_t(qAlpha(row[x]));
  }
  if (blur > 0) {
    std::vector<uint8_t> tmp(a.size());
    for (int b : boxes_for_gauss(blur / 2.0)) {
      const int r = (b - 1) / 2;
      if (r <= 0) continue;
      box_pass(a, tmp, shape.width(), shape.height(), r, true);
      box_pass(tmp, a, shape.width(), shape.height(), r, false);
    }
  }
  QImage out(shape.width(), shape.height(), QImage::Format_Alpha8);
  for (int y = 0; y < out.height(); ++y) {
    std::copy_n(a.data() + size_t(y * out.width()), size_t(out.width()), out.scanLine(y));
  }
  return out;
}

void set_mask_pool(QThreadPool* pool) { g_mask_pool = pool; }

void prepare_shadow_masks(const Box* b) {
  if (!g_mask_pool) return;
  const auto& shadows = b->look().shadows;
  if (shadows.empty() || b->width() <= 0 || b->height() <= 0) return;
  const QRectF shape(QPointF(0, 0), QSizeF(b->size()));
  const qreal r = std::clamp<qreal>(b->effective_radius(), 0, std::min(shape.width(), shape.height()) / 2);
  for (const Shadow& sh : shadows) {
    // The same shape, radius and colour as painting it will use.
    const QColor c = sh.color.now();
    if (!c.isValid() || c.alpha() == 0 || sh.blur <= 0) continue;
    QRectF s = shape.adjusted(-sh.spread, -sh.spread, sh.spread, sh.spread);
    if (s.width() <= 0 || s.height() <= 0) continue;
    s = QRectF(QPointF(0, 0), QSizeF(std::round(s.width()), std::round(s.height())));
    const qreal rs = std::max<qreal>(0, r + sh.spread);
    const MaskUse use = mask_use(s, rs, sh.blur);
    const QString key = mask_key(use.size, rs, sh.blur, c.rgba());
    QPixmap cached;
    if (mask_jobs().count(key) || QPixmapCache::find(key, &cached)) continue;
    mask_jobs()[key] = run_on(g_mask_pool, &colored_image, use.size, rs, sh.blur, c.rgba());
  }
}

void paint_shadows(QPainter& p, const QRectF& shape, qreal radius, const std::vector<Shadow>& shadows,
                   bool covered) {
  const qreal r = std::clamp<qreal>(radius, 0, std::min(shape.width(), shape.height()) / 2);
  // Away from the corners by the radius, every point of the rectangle belongs
  // to the rounded shape.
  const QRectF inside = covered ? shape.adjusted(r, r, -r, -r) : QRectF();
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The first shadow is on top, as CSS stacks them.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const QRectF s = shape.adjusted(-it->spread, -it->spread, it->spread, it->spread).translated(it->offset);
    const qreal rs = std::max<qreal>(0, r + it->spread);
    paint_one(p, s, rs, *it, inside);
  }
  p.restore();
}

bool is_shadow_host(const QWidget* w) {
  // The mark is a dynamic property: looking among the widget's own few
  // names first is far cheaper than property(), which searches every
  // declared property of the class chain before them (this runs for each
  // ancestor at every move, resize and show of every box).
  if (w->dynamicPropertyNames().contains(QByteArrayLiteral("qv_shadow_host")) &&
      w->property("qv_shadow_host").toBool())
    return true;
  if (auto* b = qobject_cast<const Box*>(w); b && !b->look().background.empty()) return true;
  // The content widget of a scroll area: what scrolls out of sight must take
  // its shadow along.
  const QWidget* viewport = w->parentWidget();
  auto* area = viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
  return area && area->viewport() == viewport && qobject_cast<const Box*>(w);
}

QWidget* shadow_host_of(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (is_shadow_host(p)) return p;
    if (p->isWindow()) break;
  }
  return nullptr;
}

QMargins shadow_reach(const std::vector<Shadow>& shadows) {
  QMargins m;
  for (const Shadow& s : shadows) {
    const int e = int(std::ceil(s.spread + margin_for(s.blur))) + 1;
    const QPoint o = s.offset.toPoint();
    m.setLeft(std::max(m.left(), e - o.x()));
    m.setTop(std::max(m.top(), e - o.y()));
    m.setRight(std::max(m.right(), e + o.x()));
    m.setBottom(std::max(m.bottom(), e + o.y()));
  }
  return m;
}

void paint_hosted_shadows(QWidget* host, QPainter& p, const QRect& dirty) {
  // A box keeps whether any shadow inside falls to it: most hosts (every
  // box with a fill) have none, and a search of all they hold at each
  // paint cost more than the shadows the few others paint.
  if (auto* b = qobject_cast<const Box*>(host); b && !b->carries_guest_shadows()) return;
  // The boxes whose shadows fall to this host, in the order a search of all
  // it holds finds them; the walk leaves out what is hidden, what another
  // host paints, what lies in another window and the boxes that keep that
  // they carry no shadow (a page's host holds every box of the page).
  std::vector<Box*> boxes;
  const auto walk = [&](const auto& self, const QWidget* w) -> void {
    for (QObject* o : w->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (!c || c->isHidden()) continue;
      auto* b = qobject_cast<Box*>(c);
      if (b && !b->look().shadows.empty()) boxes.push_back(b);
      if (c->isWindow() || is_shadow_host(c) || (b && !b->carries_guest_shadows())) continue;
      self(self, c);
    }
  };
  walk(walk, host);
  for (Box* b : boxes) {
    const auto& shadows = b->look().shadows;
    const QRect r(b->mapTo(host, QPoint(0, 0)), b->size());
    if (!r.marginsAdded(shadow_reach(shadows)).intersects(dirty)) continue;
    paint_shadows(p, r, b->effective_radius(), shadows, paints_opaque(b));
  }
}

}  // namespace tavorin_desktop::ui
