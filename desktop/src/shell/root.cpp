#include "desktop/src/shell/root.h"

#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>
#include <optional>
#include <utility>

#include "desktop/src/app/task.h"
#include "desktop/src/ui/pool_handoff.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::app {

using ui::qs;

// ---- placeholder pages ---------------------------------------------------------

std::pair<std::string, std::string> page_head_keys(Page p) {
  switch (p.kind) {
    case Page::Engine: return {"engine.title", "engine.subtitle"};
    case Page::Capabilities: return {"caps.title", "caps.subtitle"};
    case Page::Capability: {
      const std::string suffix(p.domain.capability_key());
      return {"cap.name." + suffix, "cap.subtitle." + suffix};
    }
    case Page::Models: return {"models.title", ""};
    case Page::Finetune: return {"finetune.title", "finetune.subtitle"};
    case Page::Integrations: return {"connect.title", "connect.subtitle"};
    case Page::Account: return {"account.title", "account.subtitle"};
    case Page::Settings: return {"settings.title", "settings.subtitle"};
  }
  return {"", ""};
}

PlaceholderPage::PlaceholderPage(Page page, QWidget* parent) : PageView(parent), page_(page) {
  setObjectName(QString::fromStdString("page-" + page_name(page)));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(40, 34, 40, 40);
  l->setSpacing(24);
  head_ = ui::page_head({}, {});
  l->addWidget(head_);
  l->addStretch(1);
}

void PlaceholderPage::sync(const Desktop&) {
  const auto [title, subtitle] = page_head_keys(page_);
  head_->set(qs(i18n::tr(title)), subtitle.empty() ? QString() : qs(i18n::tr(subtitle)));
  head_->subtitle()->setVisible(!subtitle.empty());
}

// ---- title bar -------------------------------------------------------------------

TitleBar::TitleBar(QWidget* parent) : ui::Box(parent) {
  setObjectName(QStringLiteral("title-bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  setFixedHeight(40);
  padding(QMargins(16, 0, 12, 1));
  background(theme::Pair("#F6F5F3", "#17161A"));
  border_sides(theme::hairline(), QMargins(0, 0, 0, 1));

  brand_ = ui::hbox(8);
  brand_->add(new ui::Image(ui::LOGO, 16), 0, Qt::AlignVCenter);
  name_ = new ui::Text;
  name_->weight(700)->color(theme::strong_text());
  brand_->add(name_, 0, Qt::AlignVCenter);
  subtitle_ = new ui::Text;
  subtitle_->px(14)->color(theme::secondary_text());
  brand_->add(subtitle_, 0, Qt::AlignVCenter);

  ui::Box* pill = ui::hbox(6);
  pill->setObjectName(QStringLiteral("engine-pill"));
  pill->setContentsMargins(8, 0, 0, 0);
  engine_dot_ = new ui::Dot(7, theme::muted_text());
  pill->add(engine_dot_, 0, Qt::AlignVCenter);
  engine_label_ = new ui::Text;
  engine_label_->px(12)->weight(500);
  pill->add(engine_label_, 0, Qt::AlignVCenter);
  brand_->add(pill, 0, Qt::AlignVCenter);
  row->addWidget(brand_, 0, Qt::AlignVCenter);
  row->addStretch(1);

  update_pill_ = ui::hbox(4);
  update_pill_->setObjectName(QStringLiteral("update-pill"));
  update_pill_->padding(QMargins(12, 4, 8, 4))->radius(ui::FULL)->background(theme::primary_tint());
  restart_ = ui::button(QStringLiteral("update-restart"), {}, QMargins(), 0);
  restart_->font(12, 500)->text_color(theme::primary_text());
  dismiss_ = ui::button(QStringLiteral("update-restart-dismiss"), QString::fromUtf8("✕"), QMargins(4, 0, 4, 0), 0);
  dismiss_->font(12)->text_color(theme::secondary_text())->hover(ui::hover_strong_text());
  update_pill_->add(restart_, 0, Qt::AlignVCenter);
  update_pill_->add(dismiss_, 0, Qt::AlignVCenter);
  update_pill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(update_pill_, 0, Qt::AlignVCenter);
  connect(restart_, &ui::Box::clicked, this, &TitleBar::restart_clicked);
  connect(dismiss_, &ui::Box::clicked, this, &TitleBar::dismiss_update_clicked);
}

void TitleBar::sync(const Desktop& d) {
  // Signed out, the bar holds nothing.
  brand_->setVisible(d.account.signed_in);
  update_pill_->setVisible(d.account.signed_in && d.update.update_installed.has_value());
  if (!d.account.signed_in) return;
  name_->set_text(qs(i18n::tr("brand.name")));
  subtitle_->set_text(qs(i18n::tr("brand.subtitle")));
  if (d.engine.engine_status.running) {
    engine_dot_->set_color(theme::ok_green());
    engine_label_->color(theme::primary_text());
    engine_label_->set_text(qs(i18n::tr("engine.running")) + QStringLiteral(" · ") +
                            QString::number(d.engine.engine_status.port));
  } else {
    engine_dot_->set_color(theme::muted_text());
    engine_label_->color(theme::secondary_text());
    // A stopped process is not an engine that is off.
    engine_label_->set_text(qs(i18n::tr(d.engine.engine_status.stopped ? "engine.process_stopped_short" : "engine.stopped")));
  }
  ui::button_label(restart_)->set_text(qs(i18n::tr("update.restart_pill")));
}

// ---- dismiss layers ----------------------------------------------------------------

DismissLayer::DismissLayer(const QString& id, QWidget* parent) : QWidget(parent) {
  setObjectName(id);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

void DismissLayer::mousePressEvent(QMouseEvent* e) {
  e->accept();
  emit clicked();
}

// ---- root view ----------------------------------------------------------------------

namespace {
void release_glows();
}  // namespace

RootView::RootView(Desktop& d, QWidget* parent, bool hold_sign_in)
    : PopupHost(parent), d_(d), hold_sign_in_(hold_sign_in) {
  setObjectName(QStringLiteral("root"));
  shadow_host();
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  title_bar_ = new TitleBar;
  col->addWidget(title_bar_);

  gate_ = new QStackedWidget;
  login_area_ = new QWidget;
  login_area_->setObjectName(QStringLiteral("login-area"));
  auto* login_layout = new QVBoxLayout(login_area_);
  login_layout->setContentsMargins(0, 0, 0, 0);
  gate_->addWidget(login_area_);
  col->addWidget(gate_, 1);

  models_dismiss_ = new DismissLayer(QStringLiteral("models-popup-dismiss"), this);
  cap_dismiss_ = new DismissLayer(QStringLiteral("cap-popup-dismiss"), this);

  connect(title_bar_, &TitleBar::restart_clicked, this, [this] { d_.update.restart_for_update(); });
  connect(title_bar_, &TitleBar::dismiss_update_clicked, this, [this] { d_.update.dismiss_update_pill(); });
  connect(models_dismiss_, &DismissLayer::clicked, this, [this] { d_.models.close_model_menu(); });
  connect(cap_dismiss_, &DismissLayer::clicked, this, [this] { d_.close_capability_popups(); });
  connect(&d_, &Desktop::changed, this, &RootView::sync);
  // At rest the glows live on only in the kept background: drawn again for
  // the next size or theme, they need not be held while nothing changes.
  connect(&d_, &Desktop::rested, this, [this] {
    if (!background_.isNull()) release_glows();
  });
  sync();
}

RootView* RootView::of(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget()) {
    if (auto* r = qobject_cast<RootView*>(p)) return r;
  }
  return nullptr;
}

bool RootView::body_shown() const { return gate_->currentIndex() == 1; }

void RootView::ensure_body() {
  if (content_) return;
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("body"));
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new sidebar::Sidebar;
  row->addWidget(sidebar_);
  content_ = new QStackedWidget;
  content_->setObjectName(QStringLiteral("content"));
  content_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  content_->setMinimumWidth(0);
  row->addWidget(content_, 1);
  gate_->addWidget(body);
  connect(sidebar_, &sidebar::Sidebar::navigate, this, [this](Page p) { d_.navigate(p); });
}

void RootView::release_sign_in() {
  if (!hold_sign_in_) return;
  hold_sign_in_ = false;
  sync();
}

void RootView::ensure_login() {
  // Built when first shown: a start whose account is known to be signed in
  // never builds it.
  if (login_ || hold_sign_in_) return;
  if (const auto& make = ViewRegistry::instance().login()) {
    login_ = make(d_);
    login_area_->layout()->addWidget(login_);
  }
}

PageView* RootView::ensure_page(Page p) {
  const std::string key = page_name(p);
  if (auto it = pages_.find(key); it != pages_.end()) return it->second.second;
  PageView* view = nullptr;
  if (const ViewFactory* f = ViewRegistry::instance().page(p.kind)) view = (*f)(d_, p);
  if (!view) view = new PlaceholderPage(p);
  // Each page scrolls on its own, so it keeps its scroll position.
  auto* area = new QScrollArea;
  ui::use_kit_scroll_bars(area);
  area->setObjectName(QString::fromStdString("scroll-" + key));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar keeps its room while there is nothing to scroll (drawn empty
  // then): a page that grows past the window, or a notice below it taking
  // height, moves none of the page's controls sideways.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QScrollBar* bar = area->verticalScrollBar();
  bar->setEnabled(false);
  connect(bar, &QScrollBar::rangeChanged, bar, [bar](int low, int high) { bar->setEnabled(high > low); });
  area->viewport()->setAutoFillBackground(false);
  area->setWidget(view);
  view->setAutoFillBackground(false);
  QWidget* shown = area;
  if (QWidget* strip = view->notice_strip()) {
    shown = new QWidget;
    shown->setObjectName(QString::fromStdString("holder-" + key));
    auto* col = new QVBoxLayout(shown);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(area, 1);
    col->addWidget(strip, 0);
  }
  content_->addWidget(shown);
  pages_[key] = {shown, view};
  return view;
}

PageView* RootView::page_view(Page p) const {
  auto it = pages_.find(page_name(p));
  return it == pages_.end() ? nullptr : it->second.second;
}

PageView* RootView::current_page() const { return page_view(d_.nav.page); }

void RootView::sync() {
  if (QWidget* w = window(); w && w != this) w->setWindowTitle(qs(i18n::tr("brand.name")));
  title_bar_->sync(d_);
  sync_files_banner();
  if (d_.account.signed_in) {
    ensure_body();
    gate_->setCurrentIndex(1);
    std::optional<sidebar::Account> account;
    if (const auto& status = d_.account.auth_status) account = sidebar::Account{status->email, status->available.has_value()};
    sidebar_->sync(d_.nav.page, account);
    PageView* view = ensure_page(d_.nav.page);
    content_->setCurrentWidget(pages_[page_name(d_.nav.page)].first);
    view->sync(d_);
  } else {
    gate_->setCurrentIndex(0);
    ensure_login();
    if (login_) login_->sync(d_);
  }
  sync_layers();
}

void RootView::sync_files_banner() {
  std::string text;
  if (!d_.files.dismissed) text = app::file_notice_text(d_.files.prefs, d_.files.engine_config);
  if (text == files_banner_text_ && (text.empty() || files_banner_)) return;
  files_banner_text_ = text;
  delete files_banner_.data();
  if (text.empty()) return;
  QWidget* b = ui::Banner::error(qs(text))
                   .dismiss(QStringLiteral("files-notice-dismiss"), [this] { d_.files.dismiss(); })
                   .build();
  b->setObjectName(QStringLiteral("files-notice"));
  auto* wrap = new QWidget;
  auto* lay = new QVBoxLayout(wrap);
  lay->setContentsMargins(16, 8, 16, 0);
  lay->addWidget(b);
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, wrap);
  files_banner_ = wrap;
}

void RootView::sync_layers() {
  // Popups of the main form exist only while signed in.
  models_dismiss_->setVisible(d_.account.signed_in && d_.models.model_menu_open.has_value());
  cap_dismiss_->setVisible(d_.account.signed_in && (d_.translate.lang_picker_open || d_.convo.convo_history_open));
  for (const Layer& l : ViewRegistry::instance().layers()) {
    const bool on = l.visible && l.visible(d_);
    auto it = layers_.find(l.name);
    if (on && it == layers_.end() && l.make) {
      PageView* v = l.make(d_);
      v->setParent(this);
      v->setObjectName(QString::fromStdString(l.name));
      it = layers_.emplace(l.name, v).first;
    }
    if (it == layers_.end()) continue;
    if (on) {
      it->second->sync(d_);
      it->second->show();
    } else {
      it->second->hide();
    }
  }
  fit_overlays();
}

void RootView::show_popup(QWidget* popup) {
  popup->setParent(this);
  popups_.emplace_back(popup);
  popup->show();
  fit_overlays();
}

void RootView::fit_overlays() {
  // Stacking, bottom to top: the column, the dismiss layers, the popups, the
  // dialog layers.
  for (DismissLayer* l : {models_dismiss_, cap_dismiss_}) {
    l->setGeometry(rect());
    l->raise();
  }
  std::erase_if(popups_, [](const QPointer<QWidget>& p) { return p.isNull(); });
  for (auto& p : popups_) p->raise();
  // Dialog layers stack in the order they were registered.
  for (const Layer& l : ViewRegistry::instance().layers()) {
    auto it = layers_.find(l.name);
    if (it == layers_.end()) continue;
    it->second->setGeometry(rect());
    it->second->raise();
  }
}

void RootView::resizeEvent(QResizeEvent* e) {
  ui::Box::resizeEvent(e);
  fit_overlays();
}

namespace {

// The two soft glows over the background: where each sits relative to the
// window's top left (first) and bottom right (second) corner, and its size.
// Part of each always lies outside the window (above the first; right of
// and below the second): only `shown`, the part of the glow's own rectangle
// that can be inside the window, is drawn and kept (about 1.6 MB less).
struct GlowSpec {
  QSize size;
  QRect shown;
  theme::GradientFn grad;
};
const GlowSpec kGlows[2] = {{QSize(620, 620), QRect(0, 180, 620, 440), &theme::glow_aqua_grad},
                            {QSize(900, 820), QRect(0, 0, 780, 560), &theme::glow_warm_grad}};

QString glow_key(const GlowSpec& g, qreal dpr) {
  return QStringLiteral("qv-glow:%1x%2:%3:%4:%5")
      .arg(g.size.width())
      .arg(g.size.height())
      .arg(reinterpret_cast<quintptr>(g.grad))
      .arg(theme::LIGHT)
      .arg(dpr);
}

// One glow: its gradient (`grad`, the theme's colours for `g`) inside a
// fully rounded shape whose rim fades out, so the glow has no hard edge where
// it crosses the window; the picture holds the glow's `shown` part. Plain
// image work: it may run on any thread.
QImage glow_image(GlowSpec g, theme::Gradient grad, qreal dpr) {
  QImage img(g.shown.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(-QPointF(g.shown.topLeft()));
  const QRectF r(QPointF(0, 0), QSizeF(g.size));
  const qreal rad = std::min(r.width(), r.height()) / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(grad.brush(r));
  p.drawRoundedRect(r, rad, rad);
  // Fade the rim: full strength to 70 % of the way out, nothing at the edge.
  QRadialGradient rim(QPointF(0, 0), 1.0);
  rim.setColorAt(0.0, QColor(0, 0, 0, 255));
  rim.setColorAt(0.7, QColor(0, 0, 0, 255));
  rim.setColorAt(1.0, QColor(0, 0, 0, 0));
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.translate(r.center());
  p.scale(r.width() / 2, r.height() / 2);
  p.fillRect(QRectF(-1, -1, 2, 2), rim);
  return img;
}

// Each glow keeps its last pixmap here rather than in QPixmapCache: at 2x a
// window-sized glow is larger than that cache's whole limit, would never be
// kept, and would be drawn anew at every new size of the window.
// (Never destroyed: pixmaps must not outlive the application object.)
std::map<theme::GradientFn, std::pair<QString, QPixmap>>& last_glows() {
  static auto* last = new std::map<theme::GradientFn, std::pair<QString, QPixmap>>;
  return *last;
}

QPixmap glow_pixmap(const GlowSpec& g, qreal dpr) {
  const theme::GradientFn grad = g.grad;
  const QString key = glow_key(g, dpr);
  auto& slot = last_glows()[grad];
  if (slot.first == key && !slot.second.isNull()) return slot.second;
  slot = {key, QPixmap::fromImage(glow_image(g, grad(), dpr))};
  return slot.second;
}

void release_glows() { last_glows().clear(); }

void draw_picture(QPainter& p, QPointF at, const QPixmap& picture) { p.drawPixmap(at, picture); }
void draw_picture(QPainter& p, QPointF at, const QImage& picture) { p.drawImage(at, picture); }

// The window's background at `size`: its gradient (`bg`, the theme's
// colours) and the two soft glows over it, partly outside the window (one
// from the top left, one from the bottom right). Opaque, so a copy of it is a
// plain copy of its pixels. With the glows as images it is plain image work
// and may run on any thread.
template <class Picture>
QImage background_image(QSize size, qreal dpr, const theme::Gradient& bg, const Picture& first,
                        const Picture& second) {
  QImage out(size * dpr, QImage::Format_RGB32);
  out.setDevicePixelRatio(dpr);
  QPainter q(&out);
  const QRectF r(QPointF(0, 0), QSizeF(size));
  q.fillRect(r, bg.brush(r));
  draw_picture(q, QPointF(20, -180) + QPointF(kGlows[0].shown.topLeft()), first);
  draw_picture(q,
               QPointF(r.width() + 120 - kGlows[1].size.width(), r.height() + 260 - kGlows[1].size.height()) +
                   QPointF(kGlows[1].shown.topLeft()),
               second);
  return out;
}

QString background_key(QSize size, qreal dpr) {
  return QStringLiteral("%1x%2:%3:%4").arg(size.width()).arg(size.height()).arg(theme::LIGHT).arg(dpr);
}

struct PreparedBackground {
  QImage picture;
  QImage glows[2];
};

// The theme's colours come in read where the theme is known: the theme may
// change while this runs.
PreparedBackground prepared_background(QSize size, qreal dpr, theme::Gradient bg, theme::Gradient first,
                                       theme::Gradient second) {
  PreparedBackground b;
  b.glows[0] = glow_image(kGlows[0], first, dpr);
  b.glows[1] = glow_image(kGlows[1], second, dpr);
  b.picture = background_image(size, dpr, bg, b.glows[0], b.glows[1]);
  return b;
}

// The background drawn ahead on the pool for the window's first size, by the
// key it was drawn for. (Never destroyed, as the pixmaps above.)
std::optional<std::pair<QString, QFuture<PreparedBackground>>>& background_job() {
  static auto* job = new std::optional<std::pair<QString, QFuture<PreparedBackground>>>;
  return *job;
}

// The background prepared for this size, pixel ratio and theme, if it was
// (else nothing); the glows drawn with it are kept for the next size, as
// glow_pixmap keeps its own. Either way the prepared one is let go.
QImage take_prepared_background(QSize size, qreal dpr) {
  auto& job = background_job();
  if (!job) return {};
  QImage picture;
  if (job->first == background_key(size, dpr)) {
    PreparedBackground b = ui::handed_result(job->second);
    picture = std::move(b.picture);
    for (int i = 0; i < 2; ++i)
      last_glows()[kGlows[i].grad] = {glow_key(kGlows[i], dpr), QPixmap::fromImage(std::move(b.glows[i]))};
  }
  job.reset();
  return picture;
}

// The background drawn ahead for this size, pixel ratio and theme while it is
// still being drawn (else nothing).
std::optional<QFuture<PreparedBackground>> pending_background(QSize size, qreal dpr) {
  auto& job = background_job();
  if (!job || job->first != background_key(size, dpr) || job->second.isFinished()) return std::nullopt;
  return job->second;
}

}  // namespace

void prepare_background(QSize size, qreal dpr) {
  background_job() = std::pair{background_key(size, dpr),
                               ui::run_on(&background_pool(), &prepared_background, size, dpr, theme::bg_grad(),
                                          kGlows[0].grad(), kGlows[1].grad())};
}

void RootView::paintEvent(QPaintEvent* e) {
  // The background is the same picture at every repaint of the same window:
  // kept whole, a repaint of any part copies that part of it. Drawn anew,
  // the gradient and the glows' blending cost more than everything a changed
  // card paints above them.
  const qreal dpr = devicePixelRatioF();
  if (background_.isNull() || background_.size() != size() * dpr || background_dpr_ != dpr ||
      background_light_ != theme::LIGHT) {
    if (auto pending = pending_background(size(), dpr)) {
      // The first frame does not wait for the glows on a busy machine: it
      // shows the plain gradient under them, and the whole picture follows
      // as soon as it is drawn.
      QPainter p(this);
      const QRectF r(rect());
      p.fillRect(r, theme::bg_grad().brush(r));
      p.end();
      ui::Box::paintEvent(e);
      if (!awaiting_background_) {
        awaiting_background_ = true;
        auto* watch = new QFutureWatcher<PreparedBackground>(this);
        connect(watch, &QFutureWatcherBase::finished, this, [this, watch] {
          awaiting_background_ = false;
          watch->deleteLater();
          update();
        });
        watch->setFuture(*pending);
      }
      return;
    }
    background_ = take_prepared_background(size(), dpr);
    if (background_.isNull())
      background_ = background_image(size(), dpr, theme::bg_grad(), glow_pixmap(kGlows[0], dpr),
                                     glow_pixmap(kGlows[1], dpr));
    background_dpr_ = dpr;
    background_light_ = theme::LIGHT;
  }
  QPainter p(this);
  for (const QRect& r : e->region()) {
    // Clipped to the one rectangle: an opaque picture copied into a
    // rectangle is a plain copy of rows, where under the clip of a region
    // of several it is blended span by span, which Qt spreads over its
    // thread pool (waking and waiting for it cost far more than the copy).
    p.setClipRect(r);
    p.drawImage(r, background_, QRectF(QRectF(r).topLeft() * dpr, QSizeF(r.size()) * dpr));
  }
  p.end();
  ui::Box::paintEvent(e);  // the shadows of the boxes it hosts
  // Its paint covers every pixel with the opaque background: once the first
  // frame is out, Qt need not fill the window's colour under it first (as a
  // window, or in the window that holds it), which cost a repaint about as
  // much again as copying the picture. Not before: the main window waits for
  // a paint of its own to know the first frame came, and a window wholly
  // covered by an opaque child gets none.
  if (!opaque_asked_) {
    opaque_asked_ = true;
    QMetaObject::invokeMethod(this, [this] { setAttribute(Qt::WA_OpaquePaintEvent); }, Qt::QueuedConnection);
  }
}

}  // namespace tavorin_desktop::app
