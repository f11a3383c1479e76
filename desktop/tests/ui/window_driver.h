#pragma once
// Driving the whole window as a user does: waiting for what shows, clicking
// an element by its id, reading its text. Elements are found by objectName
// and only where they are visible inside the window, so a page kept hidden
// in a stack never answers for the one on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>

#include "desktop/src/ui.h"

namespace quorvex::testing::window {

// Waits (running the event loop) until `pred` holds, at most `ms`.
inline bool wait(const std::function<bool()>& pred, int ms = 20000) { return QTest::qWaitFor(pred, ms); }

// Runs what a click or a sync queued: deferred deletes and a few rounds of
// events.
inline void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Whether an element with this id is visible inside the window.
inline bool visible(QWidget* root, const QString& id) {
  for (QWidget* w : root->findChildren<QWidget*>(id))
    if (w->isVisibleTo(root)) return true;
  return false;
}

// A left click near the top left corner of the visible element with this id,
// then a settle. A test failure when there is none.
inline bool click(QWidget* root, const QString& id) {
  for (QWidget* w : root->findChildren<QWidget*>(id)) {
    if (!w->isVisibleTo(root)) continue;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(std::min(6, w->width() / 2), std::min(6, w->height() / 2)));
    settle();
    return true;
  }
  ADD_FAILURE() << "no visible " << id.toStdString();
  return false;
}

// The text of the visible element with this id: its own when it is a text,
// else its first text inside (a button's label); empty when there is none.
inline QString text_of(QWidget* root, const QString& id) {
  for (QWidget* w : root->findChildren<QWidget*>(id)) {
    if (!w->isVisibleTo(root)) continue;
    if (auto* t = qobject_cast<tavorin_desktop::ui::Text*>(w)) return t->text();
    if (auto* t = w->findChild<tavorin_desktop::ui::Text*>()) return t->text();
  }
  return {};
}

}  // namespace quorvex::testing::window
