#pragma once
// Driving the whole window as a user does: waiting for what shows, clicking
// an element by its id, reading its text. Elements are found by objectName
// and only where they are visible inside the window, so a page kept hidden
// in a stack never answers for the one on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>
#include <QString>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/src/shell/window.h"
#include "desktop/src/ui/stream_text.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/capability.h"
#include "testsupport/qt_wait.h"

namespace quorvex::testing::window {

// Waits (running the event loop) until `pred` holds, at most `ms`.
inline bool wait(const std::function<bool()>& pred, int ms = 20000) { return quorvex::testing::wait_for(pred, ms); }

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
// A streamed text reads as what it shows, its muted placeholder while empty.
inline QString text_of(QWidget* root, const QString& id) {
  for (QWidget* w : root->findChildren<QWidget*>(id)) {
    if (!w->isVisibleTo(root)) continue;
    if (auto* t = qobject_cast<tavorin_desktop::ui::Text*>(w)) return t->text();
    if (auto* t = qobject_cast<tavorin_desktop::ui::StreamText*>(w)) {
      const QString shown = t->toPlainText();
      return shown.isEmpty() ? t->placeholderText() : shown;
    }
    if (auto* t = w->findChild<tavorin_desktop::ui::Text*>()) return t->text();
  }
  return {};
}

// A look a window test goes through: the theme and the language.
struct Look {
  bool light;
  const char* lang;  // "en" or "zh"
  // "light-en", "dark-zh": the look as a trace and a picture's name say it.
  std::string name() const { return std::string(light ? "light-" : "dark-") + lang; }
  // "-light-en.png": how a picture's file name ends.
  QString png_suffix() const { return QString::fromStdString("-" + name() + ".png"); }
};
// Light and dark in English, then in Chinese.
inline constexpr Look kLooks[] = {{true, "en"}, {false, "en"}, {true, "zh"}, {false, "zh"}};

// The whole window as the program builds it from these preferences: theme
// "light" or "dark", language "en" or "zh"; shown off screen, at `size` when
// one is given.
inline std::unique_ptr<tavorin_desktop::main::MainWindow> open_window(bool light, const char* lang,
                                                                     std::optional<QSize> size = std::nullopt) {
  tavorin_desktop::app::Prefs prefs;
  prefs.theme = light ? "light" : "dark";
  prefs.lang = lang;
  tavorin_desktop::main::apply_prefs_flags(prefs);
  auto w = tavorin_desktop::main::build_main_window(prefs);
  w->setAttribute(Qt::WA_DontShowOnScreen);
  if (size) w->resize(*size);
  w->show();
  return w;
}

// Signs in from the start screen with the device code, which the stand-in
// engine approves by itself. Each wait takes at most `ms`.
inline ::testing::AssertionResult sign_in(QWidget* root, const tavorin_desktop::app::Desktop& d, int ms = 20000) {
  if (!wait([&] { return visible(root, "btn-login-start"); }, ms))
    return ::testing::AssertionFailure() << "no sign-in button";
  click(root, "btn-login-start");
  if (!wait([&] { return d.account.signed_in; }, ms)) return ::testing::AssertionFailure() << "not signed in";
  settle();
  return ::testing::AssertionSuccess();
}

// From the capabilities overview to the page of `domain`, by its card: done
// once `shown` is visible there and the start-up has read the catalog and
// the installed models the page needs. Each wait takes at most `ms`.
inline ::testing::AssertionResult open_capability(QWidget* root, const tavorin_desktop::app::Desktop& d,
                                                  tavorin_desktop::data::Domain domain, const QString& shown,
                                                  int ms = 20000) {
  click(root, "nav.capabilities");
  const QString card = tavorin_desktop::ui::qs(tavorin_desktop::views::capability::name(domain));
  if (!wait([&] { return visible(root, card); }, ms))
    return ::testing::AssertionFailure() << "no card " << card.toStdString();
  click(root, card);
  if (!wait([&] { return visible(root, shown); }, ms))
    return ::testing::AssertionFailure() << "no " << shown.toStdString() << " on the page";
  if (!wait([&] { return d.models.capability_ready(domain); }, ms))
    return ::testing::AssertionFailure() << "not ready: the start-up has not read the catalog and the installed models";
  return ::testing::AssertionSuccess();
}

}  // namespace quorvex::testing::window
