#pragma once
// What the window tests share: putting the look back after a test changed it,
// the folder screenshots go to, a catalog entry for a capability, the waits on
// a condition, and finding, reading and clicking an element by its id.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <filesystem>
#include <string>

#include "desktop/src/app/task.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/qt_texts.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/ui/keyed_list.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace quorvex::testing {

// Restores the theme and the language a test changed, palette included.
struct LookGuard {
  bool light = tavorin_desktop::theme::LIGHT;
  bool en = tavorin_desktop::i18n::english();
  ~LookGuard() {
    tavorin_desktop::theme::LIGHT = light;
    tavorin_desktop::i18n::set_english(en);
    tavorin_desktop::qt_texts::follow(en ? "en" : "zh");
    tavorin_desktop::theme::inject();
  }
};

// <build>/shots, created; pictures for the team to look at.
inline QString shots_dir() {
  const std::filesystem::path dir = bin_dir().parent_path() / "shots";
  std::filesystem::create_directories(dir);
  return QString::fromStdString(dir.string());
}

// A catalog entry of `d`'s category whose family is its id.
inline tavorin_desktop::data::CatalogModel catalog_model(const std::string& id, tavorin_desktop::data::Domain d,
                                                         const std::string& params = "") {
  tavorin_desktop::data::CatalogModel m;
  m.id = id;
  m.family = id;
  m.params = params;
  m.category = std::string(d.category());
  return m;
}

// Waits until the background pool is idle and the results it handed to the UI
// thread are applied (three rounds, for a result that starts more work). The
// way to show that a late result changed nothing, without a fixed sleep.
inline bool settle_background(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (int round = 0; round < 3; ++round) {
    if (!tavorin_desktop::app::background_pool().waitForDone(static_cast<int>(scaled_limit(limit).count())))
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

// Runs the queued events until the nested layout requests a page posts while
// it lays itself out are done, and the cards and rows a list builds over
// several turns are all built: what a picture or a geometry check waits for.
inline void flush_layouts() {
  for (int i = 0; i < 5 || (tavorin_desktop::ui::PendingBuilds::everywhere() > 0 && i < 500); ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Runs the redraw a change asked for (the one coalesced `changed`) and the
// layouts it starts.
inline void run_redraw() {
  QTest::qWait(0);
  flush_layouts();
}

// The element with this id (of type W) that is visible inside `root`, or null:
// a hidden page or a row on its way out never answers for the one on screen.
template <class W = QWidget>
W* shown_in(QWidget* root, const QString& id) {
  for (W* w : root->findChildren<W*>(id))
    if (w->isVisibleTo(root)) return w;
  return nullptr;
}

// The text of the visible text element with this id; empty when there is none.
inline QString text_in(QWidget* root, const QString& id) {
  auto* t = qobject_cast<tavorin_desktop::ui::Text*>(shown_in(root, id));
  return t ? t->text() : QString();
}

// What the visible element with this id reads: its own text when it is a
// text, else every text inside it joined by spaces; empty when there is none.
inline QString label_in(QWidget* root, const QString& id) {
  QWidget* w = shown_in(root, id);
  if (!w) return {};
  if (auto* t = qobject_cast<tavorin_desktop::ui::Text*>(w)) return t->text();
  QStringList parts;
  for (auto* t : w->findChildren<tavorin_desktop::ui::Text*>()) parts << t->text();
  return parts.join(" ");
}

// A left click on the visible element with this id, at `at` inside it or at
// its centre. A test failure, and false, when there is none.
inline bool click_in(QWidget* root, const QString& id, std::optional<QPoint> at = std::nullopt) {
  QWidget* w = shown_in(root, id);
  if (!w) {
    ADD_FAILURE() << "no visible " << id.toStdString();
    return false;
  }
  QTest::mouseClick(w, Qt::LeftButton, {}, at.value_or(w->rect().center()));
  return true;
}

// A gate a test double waits at on a background thread until the test opens
// it. It opens by itself after 10 s and at its end, so a failing test never
// leaves a pool thread blocked. Hold it by a shared_ptr that the double keeps.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, scaled_limit(std::chrono::seconds(10)), [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace quorvex::testing
