#pragma once
// Tall fills painted in bands that stay on the painting thread.
//
// Qt's raster engine hands a fill of more than 95 spans (runs of one row) to
// the thread pool every painter shares and waits for it: waking the pool
// costs more than a box's fill, and on a busy machine the wait is longer
// still. A tall fill is painted in bands, each small enough to stay on this
// thread: the rounded ends under clips of a few rows (a row there holds
// several spans of partial cover), the straight middle as plain rectangles,
// `columns` (left and right edges, in the shape's coordinates) of the shape,
// or, without columns, under clips like the ends. The pixels are the same. A
// painter that scales, or a pixel ratio that puts band edges between pixels,
// fills at once.
#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include <initializer_list>

namespace tavorin_desktop::ui {

struct Column {
  qreal left = 0;
  qreal right = 0;
};

// Fills `path` (whose bounds are `shape`, rounded by `radius` at its ends)
// with `brush` where it meets `dirty`.
void fill_in_bands(QPainter& p, const QPainterPath& path, const QBrush& brush, const QRectF& shape, qreal radius,
                   const QRect& dirty, std::initializer_list<Column> columns);

}  // namespace tavorin_desktop::ui
