// The engine page.
#include "desktop/src/views/engine.h"

#include <QBoxLayout>
#include <QEvent>
#include <QWindow>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/visibility.h"

namespace tavorin_desktop::views::engine {
namespace {

using ui::qs;

using ui::say;

theme::Pair alert() { return {"#C2410C", "#E8804F"}; }

// Room on each side of the 176 px container for the rings that grow past it.
constexpr int kRingRoom = (kRingMin + kRingGrowth - kSphereBox + 1) / 2;
constexpr int kSphereFootprint = kSphereBox + 2 * kRingRoom;

QString id_of(const char* prefix, int k) { return QString::fromLatin1(prefix) + QString::number(k); }

// A row that wraps its items onto further lines when the width runs out, each
// line's items centred vertically, the free width of a line going to the items
// that grow. An item takes its base width (clamped to its minimum and maximum)
// when the lines are made.
class WrapRow : public QLayout {
 public:
  struct Flex {
    int basis = 0;  // -1: the item's own preferred width
    int min = 0;
    int max = QWIDGETSIZE_MAX;
    int grow = 0;
  };

  explicit WrapRow(QWidget* parent, int gap) : QLayout(parent), gap_(gap) { setContentsMargins(0, 0, 0, 0); }
  ~WrapRow() override {
    for (Entry& e : items_) delete e.item;
  }

  void add(QWidget* w, Flex f) {
    addChildWidget(w);
    items_.push_back({new QWidgetItem(w), f});
    invalidate();
  }

  void addItem(QLayoutItem* item) override { items_.push_back({item, {}}); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[size_t(i)].item : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(i)].item;
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override {
    int w = 0;
    for (const Entry& e : items_)
      if (!e.item->isEmpty()) w = std::max(w, base(e));
    return {w, heightForWidth(w)};
  }
  QSize sizeHint() const override {
    int w = 0, n = 0;
    for (const Entry& e : items_)
      if (!e.item->isEmpty()) w += base(e) + (n++ ? gap_ : 0);
    return {w, heightForWidth(w)};
  }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    place(r, true);
  }

 private:
  struct Entry {
    QLayoutItem* item;
    Flex flex;
  };

  int base(const Entry& e) const {
    const int b = e.flex.basis < 0 ? e.item->sizeHint().width() : e.flex.basis;
    return std::clamp(b, e.flex.min, std::max(e.flex.min, e.flex.max));
  }
  int height_at(const Entry& e, int w) const {
    return e.item->hasHeightForWidth() ? e.item->heightForWidth(w) : e.item->sizeHint().height();
  }

  // Lays the items out in `r` (when `apply`); returns the height used.
  int place(const QRect& r, bool apply) const {
    const int width = std::max(r.width(), 1);
    int y = r.y();
    size_t i = 0;
    bool first_line = true;
    while (i < items_.size()) {
      // Take items while they fit, at least one.
      std::vector<std::pair<const Entry*, int>> line;
      int used = 0;
      for (; i < items_.size(); ++i) {
        const Entry& e = items_[i];
        if (e.item->isEmpty()) continue;
        const int w = base(e);
        if (!line.empty() && used + gap_ + w > width) break;
        used += (line.empty() ? 0 : gap_) + w;
        line.push_back({&e, w});
      }
      if (line.empty()) break;
      // Share the free width among the growing items, within their maximums.
      int free = width - used, grow = 0;
      for (auto& [e, w] : line) grow += e->flex.grow;
      for (auto& [e, w] : line) {
        if (free <= 0 || grow <= 0 || e->flex.grow == 0) continue;
        const int add = std::min(free * e->flex.grow / grow, e->flex.max - w);
        w += std::max(add, 0);
      }
      int line_h = 0;
      for (auto& [e, w] : line) line_h = std::max(line_h, height_at(*e, w));
      if (!first_line) y += gap_;
      int x = r.x();
      for (auto& [e, w] : line) {
        const int h = std::min(height_at(*e, w), line_h);
        if (apply) e->item->setGeometry(QRect(x, y + (line_h - h) / 2, w, h));
        x += w + gap_;
      }
      y += line_h;
      first_line = false;
    }
    return y - r.y();
  }

  std::vector<Entry> items_;
  int gap_;
};

}  // namespace

// ------------------------------------------------------------------ formulas

double frac(double x) { return x - std::floor(x); }

RingFrame ring_frame(double t, float phase) {
  const double f = frac(t / kRingPeriod + double(phase));
  const double size = kRingMin + kRingGrowth * f;
  return {size, (kSphereBox - size) / 2, 0.6 * (1 - f)};
}

double glow_opacity(double t) {
  const double u = frac(t / kGlowPeriod);
  return 0.12 + 0.34 * (1 - std::abs(2 * u - 1));
}

double dot_opacity(double t, float phase) {
  const double f = frac(t / kDotPeriod + double(phase));
  const double tri = 1 - std::abs(2 * f - 1);
  return 0.12 + 0.85 * std::pow(tri, 2.2);
}

// ------------------------------------------------------------------ ring pixels

namespace {

// Calls `pixel(row, x, dy)` for each pixel of `into` that a ring `diameter` px
// across with a line `stroke` px wide may cover, row by row; dy is the row's
// distance from the centre. Pixels well inside the line's inner edge are
// skipped, so each row is two short runs.
template <class Pixel>
void ring_pixels(QImage& into, int diameter, double stroke, Pixel&& pixel) {
  const int n = std::min({diameter, into.width(), into.height()});
  if (n <= 0 || into.format() != QImage::Format_ARGB32_Premultiplied) return;
  const double c = diameter / 2.0;
  const double outer = c + 0.5;           // beyond it nothing is covered
  const double inner = c - stroke - 0.5;  // within it nothing is covered
  for (int y = 0; y < n; ++y) {
    const double dy = y + 0.5 - c;
    const double dy2 = dy * dy;
    if (dy2 >= outer * outer) continue;
    const double xo = std::sqrt(outer * outer - dy2);
    const int x0 = std::max(0, int(std::floor(c - xo)));
    const int x1 = std::min(n, int(std::ceil(c + xo)));
    // [in0, in1): pixels whose centre lies inside the inner edge.
    int in0 = x1, in1 = x1;
    if (inner > 0 && dy2 < inner * inner) {
      const double xi = std::sqrt(inner * inner - dy2);
      in0 = std::clamp(int(std::floor(c - xi - 0.5)) + 1, x0, x1);
      in1 = std::clamp(int(std::ceil(c + xi - 0.5)), in0, x1);
    }
    auto* row = reinterpret_cast<QRgb*>(into.scanLine(y));
    for (int x = x0; x < in0; ++x) pixel(row, x, dy);
    for (int x = in1; x < x1; ++x) pixel(row, x, dy);
  }
}

}  // namespace

void write_ring(QImage& into, int diameter, double stroke, QRgb colour) {
  const double c = diameter / 2.0;
  const double outer = c, inner = c - stroke;
  const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
  ring_pixels(into, diameter, stroke, [&](QRgb* row, int x, double dy) {
    const double dx = x + 0.5 - c;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The share of the pixel inside the outer circle less the share inside
    // the inner one, each linear across the pixel's width.
    const double cover = std::clamp(outer + 0.5 - d, 0.0, 1.0) - std::clamp(inner + 0.5 - d, 0.0, 1.0);
    const int a = int(cover * 255 + 0.5);
    row[x] = qRgba((r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255, a);
  });
}

void clear_ring(QImage& into, int diameter, double stroke) {
  ring_pixels(into, diameter, stroke, [](QRgb* row, int x, double) { row[x] = 0; });
}

int64_t rounded_speed(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

std::pair<std::string, std::string> loaded_labels(const app::Desktop& d) {
  const data::EngineStatus& s = d.engine.engine_status;
  if (s.loaded) {
    const std::string label = d.models.model_label(s.loaded->id);
    if (!s.loaded->domain) return {label, {}};
    const std::string key = "cap.name." + std::string(s.loaded->domain->capability_key());
    return {std::string(i18n::tr(key)), label};
  }
  if (s.load_error && s.running) return {std::string(i18n::tr("engine.load_failed")), d.models.model_label(*s.load_error)};
  return {std::string(i18n::tr("engine.loaded_none")), {}};
}

std::optional<std::string> start_error_detail(const app::Desktop& d) {
  const std::optional<i18n::Msg>& err = d.engine.start_error;
  if (!err || d.engine.engine_status.running) return std::nullopt;
  if (!err->empty()) return err->render();
  return i18n::trf("engine.start_no_answer", {{"port", std::to_string(d.engine.engine_status.port)}});
}

CudaCard cuda_card_state(const app::Desktop& d) {
  if (!d.engine.cuda_recommendation && !d.engine.cuda_error) return CudaCard::Hidden;
  if (d.engine.cuda_download_running) return CudaCard::Downloading;
  return d.engine.cuda_error ? CudaCard::Failed : CudaCard::Offer;
}

// ------------------------------------------------------------------ animated pieces
//
// Painting with a translucent colour goes through Qt's slow general blending
// (split over threads for anything tall), while copying a picture with an
// opacity is a plain blit. So every translucent layer is drawn opaque into a
// picture once and blitted at its opacity each frame.

namespace {

// The alpha a colour painted at `opacity` ends up with: frames that do not
// change it need no repaint.
int painted_alpha(const QColor& c, double opacity) { return int(std::lround(c.alphaF() * opacity * 255)); }

QColor opaque(QColor c) {
  c.setAlpha(255);
  return c;
}

// An animated widget over a card's picture is opaque while that picture lies
// under it, so its frames repaint it alone, never the card or the page around
// it. Its place can change on a show, a move or a new parent.
void follow_backdrop(QWidget* w, const QEvent* e) {
  switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::ParentChange:
      w->setAttribute(Qt::WA_OpaquePaintEvent, ui::Backdrop::host_of(w) != nullptr);
      break;
    default:
      break;
  }
}

// Paints the card's picture under `w`. Where there is none to paint any more,
// `w` stops claiming to be opaque and its parent paints that place again.
void paint_backdrop(ui::Backdrop& backdrop, QPainter& p, QWidget* w) {
  if (!backdrop.paint(p, w) && w->testAttribute(Qt::WA_OpaquePaintEvent)) {
    w->setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (w->parentWidget()) w->parentWidget()->update(w->geometry());
  }
}

}  // namespace

Ring::Ring(const QString& id, float phase, QWidget* parent) : QWidget(parent), phase_(phase) {
  setObjectName(id);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool Ring::set_time(double t) {
  const RingFrame f = ring_frame(t, phase_);
  const int size = int(std::lround(f.size));
  const int off = int(std::lround(f.offset)) + kRingRoom;
  const QRect box(off, off, size, size);
  const int alpha = painted_alpha(theme::accent().now(), f.opacity);
  opacity_ = f.opacity;
  if (box == box_ && alpha == alpha_) return false;
  box_ = box;
  alpha_ = alpha;
  return true;
}

void Ring::paint(QPainter& p, qreal opacity) {
  if (box_.isEmpty() || opacity_ <= 0) return;
  const qreal ratio = p.device()->devicePixelRatioF();
  const QColor color = opaque(theme::accent().now());
  if (layer_.size() != size() * ratio || layer_.devicePixelRatio() != ratio) {
    // One buffer as large as the ring can grow, written again for each size:
    // a new image per frame would cost more in fresh memory than the line.
    layer_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(ratio);
    layer_.fill(Qt::transparent);
    layer_diameter_ = 0;
  }
  const int diameter = int(std::lround(box_.width() * ratio));
  if (layer_diameter_ != diameter || layer_color_ != color) {
    // The line in full colour; its opacity comes with the blit.
    clear_ring(layer_, layer_diameter_, kRingStroke * ratio);
    write_ring(layer_, diameter, kRingStroke * ratio, color.rgb());
    layer_diameter_ = diameter;
    layer_color_ = color;
  }
  p.setOpacity(opacity_ * opacity * theme::accent().now().alphaF());
  p.drawImage(QRectF(box_), layer_, QRectF(0, 0, diameter, diameter));
}

Glow::Glow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("spring-glow"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool Glow::set_time(double t) {
  opacity_ = glow_opacity(t);
  // The tint is faint: most frames leave its alpha where it was.
  const int alpha = painted_alpha(theme::primary_tint().now(), opacity_);
  if (alpha == alpha_) return false;
  alpha_ = alpha;
  return true;
}

void Glow::paint(QPainter& p, qreal opacity) {
  const qreal ratio = p.device()->devicePixelRatioF();
  const QColor tint = theme::primary_tint().now();
  if (layer_.size() != size() * ratio || layer_.devicePixelRatio() != ratio || layer_color_ != tint) {
    layer_ = QPixmap(size() * ratio);
    layer_.setDevicePixelRatio(ratio);
    layer_.fill(Qt::transparent);
    QPainter q(&layer_);
    q.setRenderHint(QPainter::Antialiasing);
    q.setPen(Qt::NoPen);
    q.setBrush(opaque(tint));
    q.drawEllipse(QRectF(QPointF(), QSizeF(size())));
    layer_color_ = tint;
  }
  p.setOpacity(opacity_ * opacity * tint.alphaF());
  p.drawPixmap(pos(), layer_);
}

FlowDot::FlowDot(const QString& id, float phase, QWidget* parent) : QWidget(parent), phase_(phase) {
  setObjectName(id);
  setFixedSize(8, 8);
}

void FlowDot::set_time(double t) {
  const double o = dot_opacity(t, phase_);
  if (o == opacity_) return;
  opacity_ = o;
  const int alpha = painted_alpha(theme::accent().now(), o);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  update();
}

bool FlowDot::event(QEvent* e) {
  follow_backdrop(this, e);
  return QWidget::event(e);
}

void FlowDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_backdrop(backdrop_, p, this);
  const qreal ratio = devicePixelRatioF();
  const QColor accent = theme::accent().now();
  const QColor color = opaque(accent);
  if (layer_.isNull() || layer_.devicePixelRatio() != ratio || layer_color_ != color) {
    layer_ = QPixmap(size() * ratio);
    layer_.setDevicePixelRatio(ratio);
    layer_.fill(Qt::transparent);
    QPainter q(&layer_);
    q.setRenderHint(QPainter::Antialiasing);
    q.setPen(Qt::NoPen);
    q.setBrush(color);
    q.drawEllipse(QRectF(rect()));
    layer_color_ = color;
  }
  p.setOpacity(opacity_ * ui::inherited_opacity(this) * accent.alphaF());
  p.drawPixmap(0, 0, layer_);
}

Ring* ripple_ring(const QString& id, float phase) { return new Ring(id, phase); }
FlowDot* flow_dot(const QString& id, float phase) { return new FlowDot(id, phase); }

ui::Box* cuda_dl_btn(std::optional<std::string> backend, const QString& label,
                     std::function<void(const std::string&)> on_download) {
  ui::Box* b = ui::cta(ui::button(QStringLiteral("cuda-dl"), label, QMargins(16, 8, 16, 8), 11));
  QObject::connect(b, &ui::Box::clicked, b, [backend = std::move(backend), on_download = std::move(on_download)] {
    if (backend && on_download) on_download(*backend);
  });
  return b;
}

// ------------------------------------------------------------------ sphere

Sphere::Sphere(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("engine-sphere"));
  setFixedSize(kSphereFootprint, kSphereFootprint);
  rings_[0] = ripple_ring(QStringLiteral("ripple0"), 0.0f);
  rings_[1] = ripple_ring(QStringLiteral("ripple1"), 0.5f);
  for (Ring* r : rings_) r->setParent(this);
  glow_ = new Glow(this);

  core_ = ui::vbox(4, this);
  core_->setObjectName(QStringLiteral("engine-core"));
  core_->radius(ui::FULL)->text_color(theme::Pair("#FFFFFF"))->cache_look();
  core_->box_layout()->setAlignment(Qt::AlignCenter);
  state_ = ui::label(24, 700, {}, ui::Fit::Line);
  state_->align(Qt::AlignCenter);
  first_ = ui::label(12, -1, theme::Pair("#FFFFFFCC"), ui::Fit::Line);
  first_->align(Qt::AlignCenter);
  second_ = ui::trunc_capped({}, 112);
  second_->px(12)->color(theme::Pair("#FFFFFFCC"));
  second_->align(Qt::AlignCenter);
  // The core is repainted under the rings at every frame: its texts are
  // kept as pictures, as its fill is.
  for (ui::Text* t : {state_, first_, second_}) t->cache_picture();
  core_->add(state_, 0, Qt::AlignHCenter);
  core_->add(first_, 0, Qt::AlignHCenter);
  core_->add(second_, 0, Qt::AlignHCenter);
  set_running(false);
  place();
}

QSize Sphere::sizeHint() const { return {kSphereFootprint, kSphereFootprint}; }

void Sphere::resizeEvent(QResizeEvent*) { place(); }

bool Sphere::event(QEvent* e) {
  // The rings' frames repaint the sphere and what lies on it.
  follow_backdrop(this, e);
  return QWidget::event(e);
}

void Sphere::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_backdrop(backdrop_, p, this);
  if (!running_) return;
  // Rings under the glow, both under the core (a child, painted after).
  const qreal opacity = ui::inherited_opacity(this);
  for (Ring* r : rings_) r->paint(p, opacity);
  glow_->paint(p, opacity);
}

void Sphere::place() {
  for (Ring* r : rings_) r->setGeometry(rect());
  glow_->setGeometry(kRingRoom, kRingRoom, kSphereBox, kSphereBox);
  const int core_off = kRingRoom + (kSphereBox - kCoreSize) / 2;
  core_->setGeometry(core_off, core_off, kCoreSize, kCoreSize);
  core_->raise();
}

void Sphere::set_running(bool running) {
  running_ = running;
  // The core's shadow on the card changes with the state.
  backdrop_.invalidate();
  update();
  for (Ring* r : rings_) r->setVisible(running);
  glow_->setVisible(running);
  ui::Look look = core_->look();
  look.shadows.clear();
  if (running) {
    look.background = ui::Fill(&theme::aqua_grad);
    look.shadows.push_back(ui::Shadow{theme::Pair("#4F79AC70", "#4F79ACD0"), {}, 64, 8});
  } else {
    look.background = ui::Fill(&theme::sphere_idle_grad);
    look.shadows.push_back(ui::Shadow{theme::Pair("#4F79AC5C"), {}, 44, 2});
  }
  core_->set_look(std::move(look));
}

void Sphere::set_lines(const QString& state, const QString& first, const QString& second) {
  state_->set_text(state);
  first_->set_text(first);
  second_->set_text(second);
  second_->setVisible(!second.isEmpty());
}

void Sphere::set_time(double t) {
  if (!running_) return;
  // One rectangle for everything that moved: a plain rectangular clip keeps
  // every blit of the frame on Qt's fast path (a clip of many rectangles
  // sends each blit through the span functions, which Qt splits over
  // threads: several times the cost of the pixels it would save).
  QRect dirty;
  for (Ring* r : rings_) {
    const QRect before = r->ring_box();
    if (r->set_time(t)) dirty |= before | r->ring_box();
  }
  if (glow_->set_time(t)) dirty |= glow_->geometry();
  if (!dirty.isEmpty()) update(dirty.adjusted(-1, -1, 1, 1) & rect());
}

// ------------------------------------------------------------------ page

EnginePage::EnginePage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(d) {
  setObjectName(QStringLiteral("page-engine"));
  shadow_host(true);
  auto* root = ui::page_column(this);

  // Header: title block and the one button.
  ui::Box* header = ui::hbox(0);
  head_ = ui::page_head({}, {});
  header->add(head_, 1, Qt::AlignTop);
  ui::Box* buttons = ui::hbox(12);
  start_ = ui::cta(ui::button(QStringLiteral("engine-start"), {}, QMargins(16, 8, 16, 8), 11));
  stop_ = ui::button(QStringLiteral("engine-stop"), {}, QMargins(16, 8, 16, 8), 11);
  stop_->border(theme::hairline())->background(theme::surface())->text_color(alert())->font(14, 700);
  stop_->hover(ui::Hover{{}, alert(), {}, 1.0});
  buttons->add(start_, 0, Qt::AlignVCenter);
  buttons->add(stop_, 0, Qt::AlignVCenter);
  header->add(buttons, 0, Qt::AlignTop);
  root->addWidget(header);
  connect(start_, &ui::Box::clicked, this, [this] { d_.engine.start_engine(); });
  connect(stop_, &ui::Box::clicked, this, [this] { d_.engine.stop_engine(); });

  // Why the last start failed.
  start_err_ = new ui::Slot;
  start_err_->setObjectName(QStringLiteral("engine-start-err"));
  root->addWidget(start_err_);
  // While a server of another program is replaced by ours.
  replacing_ = ui::label(13, -1, theme::secondary_text(), ui::Fit::Wrap);
  replacing_->setObjectName(QStringLiteral("engine-replacing"));
  root->addWidget(replacing_);

  // A stopped server process, and the restart that ends it.
  stopped_ = new ui::Slot;
  stopped_->setObjectName(QStringLiteral("engine-stopped"));
  root->addWidget(stopped_);

  // GPU backend notice card.
  cuda_card_ = ui::vbox(8);
  cuda_card_->setObjectName(QStringLiteral("cuda-card"));
  cuda_card_->padding(QMargins(16, 16, 16, 16))->radius(12)->border(theme::primary())->background(theme::soft_fill());
  ui::Box* title_row = ui::hbox(8);
  cuda_title_ = ui::label(14, -1, theme::strong_text());
  title_row->add(cuda_title_, 1, Qt::AlignVCenter);
  cuda_close_ = ui::button(QStringLiteral("cuda-close"), QString::fromUtf8("✕"), QMargins(8, 0, 8, 0), 6);
  cuda_close_->text_color(theme::secondary_text())->hover(ui::hover_strong_text());
  title_row->add(cuda_close_, 0, Qt::AlignVCenter);
  cuda_card_->add(title_row);
  cuda_desc_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  cuda_card_->add(cuda_desc_);
  cuda_progress_ = ui::label(12, -1, theme::secondary_text());
  cuda_card_->add(cuda_progress_);
  cuda_error_ = ui::label(12, -1, alert(), ui::Fit::Wrap);
  cuda_card_->add(cuda_error_);
  cuda_btn_ = new ui::Slot;
  cuda_card_->add(cuda_btn_, 0, Qt::AlignLeft);
  root->addWidget(cuda_card_);
  connect(cuda_close_, &ui::Box::clicked, this, [this] { d_.engine.dismiss_cuda_card(); });

  // Sphere card.
  ui::Box* card = ui::card();
  card->setObjectName(QStringLiteral("engine-sphere-card"));
  card->padding(QMargins(16, 16, 16, 16));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(20);
  auto* sphere_row = new QWidget;
  sphere_row->setObjectName(QStringLiteral("engine-sphere-row"));
  auto* wrap = new WrapRow(sphere_row, 16);
  sphere_ = new Sphere;
  wrap->add(sphere_, {kSphereFootprint, kSphereFootprint, kSphereFootprint, 0});
  ui::Box* middle = ui::hbox(0);
  middle->box_layout()->setAlignment(Qt::AlignCenter);
  dots_ = ui::hbox(8);
  for (int k = 0; k < kDots; ++k) {
    dot_[size_t(k)] = flow_dot(id_of("fd", k), kDotPhaseStep * float(k));
    dots_->add(dot_[size_t(k)], 0, Qt::AlignVCenter);
  }
  middle->add(dots_, 0, Qt::AlignCenter);
  idle_hint_ = ui::label(12, -1, theme::muted_text(), ui::Fit::Wrap);
  idle_hint_->align(Qt::AlignCenter);
  middle->add(idle_hint_, 1, Qt::AlignCenter);
  wrap->add(middle, {0, 120, QWIDGETSIZE_MAX, 1});
  ui::Box* caption_col = ui::vbox(8);
  caption_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  caption_col->add(caption_);
  wrap->add(caption_col, {-1, 200, 300, 0});
  col->addWidget(sphere_row);
  ui::Box* footer = ui::hbox(12);
  pill_ = ui::pill({}, theme::primary_tint(), theme::primary_text());
  footer->add(pill_, 0, Qt::AlignVCenter);
  privacy_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  footer->add(privacy_, 1, Qt::AlignVCenter);
  col->addWidget(footer);
  root->addWidget(card);

  // Stat row.
  ui::Box* stat_row = ui::hbox(16);
  for (size_t i = 0; i < stats_.size(); ++i) {
    stats_[i] = ui::stat_card_noted({}, {}, {}, {});
    stats_[i]->setObjectName(id_of("engine-stat-", int(i)));
    stat_row->add(stats_[i], 1);
  }
  root->addWidget(stat_row);
  root->addStretch(1);

  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, [this] { frame(); });
  connect(&visibility::Watch::instance(), &visibility::Watch::changed, this, [this](QWindow* w) {
    if (w == watched_handle_) update_timer();
  });
}

void EnginePage::sync(const app::Desktop& d) {
  const data::EngineStatus& s = d.engine.engine_status;
  const bool was_running = running_;
  running_ = s.running;
  head_->set(say("engine.title"), say("engine.subtitle"));
  ui::button_label(start_)->set_text(say("engine.start"));
  ui::button_label(stop_)->set_text(say("engine.stop"));
  // A stopped process is ended by the restart its notice offers, not started.
  start_->setVisible(!s.running && !s.stopped);
  stop_->setVisible(s.running);

  if (s.stopped) {
    const bool busy = d.engine.restarting;
    const QString message = qs(i18n::trf("engine.process_stopped", {{"port", std::to_string(s.port)}}));
    const QString detail = qs(d.engine.restart_error ? d.engine.restart_error->render() : std::string());
    stopped_->show_keyed(message + QChar(busy ? '1' : '0') + QChar(0x1f) + detail, [this, busy, message, detail] {
      ui::Box* btn = ui::button(QStringLiteral("engine-stopped-restart"),
                                say(busy ? "cap.degraded.restarting" : "cap.degraded.restart"), QMargins(12, 5, 12, 5), 9);
      btn->border(alert())->background(theme::surface())->text_color(alert())->font(12, 700);
      if (busy) {
        btn->opacity(0.5);
        btn->clickable(false);
        btn->unsetCursor();
      } else {
        connect(btn, &ui::Box::clicked, this, [this] { d_.engine.restart_engine(); });
      }
      return ui::Banner::error(message)
          .action(btn)
          .detail(detail.isEmpty() ? QString() : say("cap.degraded.restart_err") + QStringLiteral(": ") + detail)
          .build();
    });
    stopped_->setVisible(true);
  } else {
    stopped_->clear();
    stopped_->setVisible(false);
  }

  if (std::optional<std::string> why = start_error_detail(d)) {
    const QString message = say("engine.start_failed");
    const QString detail = qs(*why);
    start_err_->show_keyed(message + QChar(0x1f) + detail, [this, message, detail] {
      return ui::Banner::error(message)
          .detail(detail)
          .dismiss(QStringLiteral("engine-start-err-dismiss"), [this] { d_.engine.dismiss_start_error(); })
          .build();
    });
    start_err_->setVisible(true);
  } else {
    start_err_->clear();
    start_err_->setVisible(false);
  }

  replacing_->set_text(say("engine.replacing"));
  replacing_->setVisible(d.engine.replacing);

  // Notice card.
  const CudaCard state = cuda_card_state(d);
  cuda_card_->setVisible(state != CudaCard::Hidden);
  if (state != CudaCard::Hidden) {
    cuda_title_->set_text(say("engine.cuda_card_title"));
    cuda_desc_->set_text(say("engine.cuda_card_desc"));
    const bool downloading = state == CudaCard::Downloading;
    cuda_close_->setVisible(!downloading);
    cuda_progress_->setVisible(downloading);
    if (downloading) {
      cuda_progress_->set_text(d.engine.cuda_progress ? qs(i18n::trf("engine.cuda_dl_pct", {{"pct", d.engine.cuda_progress->first},
                                                                                     {"speed", d.engine.cuda_progress->second}}))
                                               : say("engine.cuda_downloading"));
    }
    cuda_error_->setVisible(!downloading && d.engine.cuda_error.has_value());
    if (!downloading && d.engine.cuda_error) cuda_error_->set_text(qs(i18n::trf("engine.cuda_card_err", {{"e", d.engine.cuda_error->render()}})));
    if (downloading) {
      cuda_btn_->clear();
      cuda_btn_->setVisible(false);
    } else {
      const QString label = say(d.engine.cuda_error ? "engine.cuda_retry" : "engine.cuda_action");
      const QString key = label + QChar(0x1f) + qs(d.engine.cuda_recommendation.value_or(std::string("\x1f")));
      std::optional<std::string> name = d.engine.cuda_recommendation;
      cuda_btn_->show_keyed(key, [this, name, label] {
        return cuda_dl_btn(name, label, [this](const std::string& n) { d_.engine.download_cuda_backend(n); });
      });
    }
  }

  // Sphere and the middle area.
  auto [first, second] = loaded_labels(d);
  if (s.running != sphere_->running()) sphere_->set_running(s.running);
  sphere_->set_lines(say(s.running ? "engine.sphere.flowing" : "engine.sphere.idle"), qs(first), qs(second));
  dots_->setVisible(s.running);
  idle_hint_->setVisible(!s.running);
  idle_hint_->set_text(say("engine.idle_hint"));
  caption_->set_text(say("engine.flow_caption"));
  pill_->set(say("engine.on_device"), theme::primary_tint(), theme::primary_text());
  privacy_->set_text(say("engine.privacy_note"));

  // Stat cards.
  QString note;
  if (d.engine.avg_speed) note = qs(i18n::trf("engine.stat.avg_speed", {{"v", std::to_string(rounded_speed(*d.engine.avg_speed))}}));
  stats_[0]->set(say("engine.stat.loaded_now"), qs(first), qs(second), note);
  stats_[1]->set(say("engine.stat.abilities_ready"),
                 QString::number(s.abilities_ready) + QStringLiteral(" / ") + QString::number(s.abilities_total),
                 say("engine.stat.default_downloaded"), {});
  stats_[2]->set(say("engine.stat.port"), QString::number(s.port), say("engine.stat.local_endpoint"), {});

  if (s.running && !was_running) clock_.restart();
  update_timer();
}

void EnginePage::set_time(double t) {
  sphere_->set_time(t);
  for (FlowDot* dot : dot_) dot->set_time(t);
}

void EnginePage::frame() {
  if (!clock_.isValid()) clock_.start();
  set_time(double(clock_.nsecsElapsed()) / 1e9);
}

bool EnginePage::window_on_screen() const {
  const QWidget* top = window();
  // A window drawn only into pictures never reaches a screen to be covered.
  if (top->testAttribute(Qt::WA_DontShowOnScreen)) return !top->isMinimized();
  // A native window that is unmapped is not exposed; one not created yet
  // (never shown) has nothing to paint either. One covered by others is
  // still exposed: the window system says so where it can.
  const QWindow* handle = top->windowHandle();
  return handle && visibility::can_be_seen(top->isMinimized(), handle->isExposed(),
                                           visibility::Watch::instance().cover(handle));
}

void EnginePage::watch_window() {
  QWidget* top = window();
  if (top != watched_top_) {
    if (watched_top_) watched_top_->removeEventFilter(this);
    watched_top_ = top;
    if (top != this) top->installEventFilter(this);
  }
  QWindow* handle = top->windowHandle();
  if (handle != watched_handle_) {
    if (watched_handle_) watched_handle_->removeEventFilter(this);
    watched_handle_ = handle;
    if (handle) handle->installEventFilter(this);
  }
  // Also after the native window was made anew.
  visibility::Watch::instance().watch(handle);
}

bool EnginePage::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowStateChange:
    case QEvent::Expose:
      // The window's exposure is already updated when its event arrives.
      if (watched == watched_top_ || watched == watched_handle_) update_timer();
      break;
    case QEvent::WinIdChange:
    case QEvent::ParentChange:
      if (watched == watched_top_) {
        watch_window();
        update_timer();
      }
      break;
    default:
      break;
  }
  return app::PageView::eventFilter(watched, e);
}

void EnginePage::update_timer() {
  const bool want = running_ && isVisible() && window_on_screen();
  if (want && !timer_.isActive()) {
    if (!clock_.isValid()) clock_.start();
    frame();
    timer_.start();
  } else if (!want && timer_.isActive()) {
    timer_.stop();
  }
}

void EnginePage::showEvent(QShowEvent* e) {
  app::PageView::showEvent(e);
  watch_window();
  update_timer();
}

void EnginePage::hideEvent(QHideEvent* e) {
  app::PageView::hideEvent(e);
  update_timer();
}

}  // namespace tavorin_desktop::views::engine
