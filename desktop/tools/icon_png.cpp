// Draws the application's logo (an SVG file) as the PNG icons of the hicolor
// theme: <out>/<n>x<n>/apps/<name>.png for every size given, and the SVG
// itself as <out>/scalable/apps/<name>.svg. Run by the bundle step.
//   icon_png <logo.svg> <out> <name> <size>...
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: icon_png <logo.svg> <out> <name> <size>...\n", stderr);
    return 2;
  }
  // No display is needed to draw into an image.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString svg = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const QString name = QString::fromLocal8Bit(argv[3]);
  QSvgRenderer logo(svg);
  if (!logo.isValid()) {
    std::fprintf(stderr, "icon_png: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n < 8 || n > 4096) {
      std::fprintf(stderr, "icon_png: bad size %s\n", argv[i]);
      return 2;
    }
    QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      logo.render(&p, QRectF(0, 0, n, n));
    }
    const QString dir = out + QStringLiteral("/%1x%1/apps").arg(n);
    if (!QDir().mkpath(dir) || !img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG")) {
      std::fprintf(stderr, "icon_png: cannot write the %dpx icon\n", n);
      return 1;
    }
  }
  const QString scalable = out + QStringLiteral("/scalable/apps");
  const QString svg_out = scalable + QLatin1Char('/') + name + QStringLiteral(".svg");
  QFile::remove(svg_out);
  if (!QDir().mkpath(scalable) || !QFile::copy(svg, svg_out)) {
    std::fputs("icon_png: cannot copy the scalable icon\n", stderr);
    return 1;
  }
  return 0;
}
