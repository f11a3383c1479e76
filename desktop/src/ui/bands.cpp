/*
 * Walks the dirty part of a shape from top to bottom and fills it strip by strip, short strips
 * across the rounded ends and taller ones between them. Where strip edges might not fall on whole
 * device pixels, or the area is only a few rows high, it fills the path once.
 */
#include "desktop/src/ui/bands.h"

#include <QPaintDevice>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace tavorin_desktop::ui {

namespace {

constexpr int kFillEndRows = 8;
constexpr int kFillMiddleRows = 40;

}  // namespace

void fill_in_bands(QPainter& p, const QPainterPath& path, const QBrush& brush, const QRectF& shape, qreal radius,
                   const QRect& dirty, std::initializer_list<Column> columns) {
  const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
  const QRect area = dirty.intersected(shape.toAlignedRect());
  if (dpr != std::floor(dpr) || p.worldTransform().type() > QTransform::TxTranslate ||
      area.height() * dpr <= kFillEndRows || shape != QRectF(shape.toRect())) {
    p.fillPath(path, brush);
    return;
  }
  // The limits count device rows: at a pixel ratio of 2 they become 4 and 20 widget rows.
  const int end_rows = std::max(1, int(kFillEndRows / dpr)), middle_rows = std::max(1, int(kFillMiddleRows / dpr));
  const int corner = int(std::ceil(radius)) + 1;
  const int top_end = int(shape.top()) + corner;
  const int bottom_start = int(shape.bottom()) - corner;
  // With radius 12, rows 0 to 99 and ratio 1, corner is 13 and the bands start at 0, 8, 13, 53, 87
  // and 95.
  for (int y = area.top(); y <= area.bottom();) {
    const bool middle = y >= top_end && y < bottom_start;
    int h = middle ? std::min(middle_rows, bottom_start - y) : end_rows;
    if (y < top_end) h = std::min(h, top_end - y);
    h = std::min(h, area.bottom() + 1 - y);
    if (middle && columns.size() > 0) {
      for (const Column& c : columns) p.fillRect(QRectF(c.left, y, c.right - c.left, h), brush);
    } else {
      // Clips intersect, so without the restore the next band would have nothing left to paint.
      p.save();
      p.setClipRect(QRect(area.left(), y, area.width(), h), Qt::IntersectClip);
      p.fillPath(path, brush);
      p.restore();
    }
    y += h;
  }
}

}  // namespace tavorin_desktop::ui
