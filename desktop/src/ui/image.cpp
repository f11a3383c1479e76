// The brand image and tinted icons, rendered from the embedded vector artwork.
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

#include "desktop/src/ui/ui.h"

// The resource initialiser has to be declared at global scope.
static void register_assets() { Q_INIT_RESOURCE(assets); }

namespace tavorin_desktop::ui {

// Has to run before the first drawing: renderer() loads its artwork once, so one built before the
// resources are registered would stay invalid. Repeated calls do nothing.
void init_assets() {
  static std::once_flag once;
  std::call_once(once, [] { register_assets(); });
}

// Constructed during static initialisation, which is harmless to the order of start-up because the
// constructor only stores the path. The artwork is read at the first drawing.
const SharedImage LOGO(":/assets/logo.svg");

SharedImage::SharedImage(const char* resource) : resource_(resource) {}

QSvgRenderer* SharedImage::renderer() const {
  // Built once on first use and kept for the life of the program.
  std::call_once(once_, [this] { renderer_ = new QSvgRenderer(QString::fromUtf8(resource_)); });
  return renderer_;
}

QPixmap SharedImage::pixmap(int size, qreal dpr) const {
  // Rounded up to whole device pixels, so the image is never smaller than its place: 15 at a ratio
  // of 1.5 is 22.5 and becomes 23.
  const int device = int(std::ceil(size * dpr));
  const QString key = QStringLiteral("qv-img:%1:%2").arg(QString::fromUtf8(resource_)).arg(device);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  QImage img(device, device, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    // The painter's scope ends before the image is moved from, since a painter must not outlive
    // its hold on the image.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Artwork that did not load leaves the image transparent, and nothing is reported.
    if (QSvgRenderer* r = renderer(); r && r->isValid()) r->render(&p, QRectF(0, 0, device, device));
  }
  pm = QPixmap::fromImage(std::move(img));
  pm.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pm);
  return pm;
}

Image::Image(const SharedImage& image, int size, QWidget* parent)
    : QWidget(parent), image_(image), size_(size) {
  setFixedSize(size, size);
  // Clicks and hovering pass through to the widget below, such as a button that holds the image.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Image::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  p.drawPixmap(0, 0, image_.pixmap(size_, devicePixelRatioF()));
}

Icon::Icon(const QString& name, int size, QWidget* parent) : QWidget(parent), name_(name), size_(size) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Returns the icon itself, so the call can be chained onto its construction.
Icon* Icon::color(theme::Pair c) {
  color_ = std::move(c);
  update();
  return this;
}

QPixmap Icon::tinted(const QString& name, int size, const QColor& color, qreal dpr) {
  const int device = int(std::ceil(size * dpr));
  // The colour is in the key with its alpha, as eight hex digits, so each tint of an icon is
  // cached on its own.
  const QString key =
      QStringLiteral("qv-icon:%1:%2:%3").arg(name).arg(device).arg(color.rgba(), 8, 16);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  QImage img(device, device, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer r(QStringLiteral(":/assets/icons/%1.svg").arg(name));
    if (r.isValid()) r.render(&p, QRectF(0, 0, device, device));
    // The artwork's own colours only shape the icon; it takes the text colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the alpha already drawn and replaces the colour: an edge pixel at half alpha
    // becomes the given colour at half alpha, and empty pixels stay empty.
    p.fillRect(img.rect(), color);
  }
  pm = QPixmap::fromImage(std::move(img));
  pm.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pm);
  return pm;
}

void Icon::paintEvent(QPaintEvent*) {
  // Without a colour of its own, the icon looks up the inherited text colour at each paint, so a
  // change there shows at the next repaint.
  const QColor c = color_.valid() ? color_.now() : inherited_text_color(this);
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  p.drawPixmap(0, 0, tinted(name_, size_, c, devicePixelRatioF()));
}

}  // namespace tavorin_desktop::ui
