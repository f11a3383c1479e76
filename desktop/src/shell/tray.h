#pragma once
// The tray icon and its menu: the engine's state, the local endpoint, the
// window, the six capabilities, the account, the settings and the update,
// reachable while the window is hidden.
//
// The menu keeps no state of its own: a 150 ms poll drains the clicks the
// menu queued, rewrites every text from the controller on every 7th tick and
// refreshes the engine status on every 53rd (the engine's own status poll
// stops while the tray runs, so the status is never polled twice). The
// system tray and the window system are behind `Backend`, so tests record
// what the menu shows and feed it clicks.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/rules/records.h"

class QWidget;

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::tray {

// One entry of the menu as it is built.
struct Item {
  enum class Kind { Status, Action, Separator, Submenu };
  Kind kind = Kind::Action;
  std::string id;  // the click's id; the status line is "status", the submenu "caps"
  QString text;
  bool enabled = true;
  std::vector<Item> children;  // Submenu only
};

// What the tray needs of the system: the icon with its menu, the queued
// clicks, and the window system's few services.
class Backend {
 public:
  virtual ~Backend() = default;
  // Whether the desktop has a system tray to put an icon in.
  virtual bool available() const = 0;
  // Shows the icon with `menu`; false when the icon could not be built.
  virtual bool build(const std::vector<Item>& menu, const QString& tooltip, const QImage& icon) = 0;
  virtual void set_item(const std::string& id, const QString& text, bool enabled) = 0;
  virtual void set_tooltip(const QString& tooltip) = 0;
  // The ids clicked since the last call, oldest first; never waits.
  virtual std::vector<std::string> take_clicks() = 0;
  virtual void quit() = 0;
  // Shows the window, raises and activates it; a window that is gone is ignored.
  virtual void bring_forward(QWidget* window) = 0;
  virtual void copy_text(const QString& text) = 0;
};

// The system's tray (QSystemTrayIcon) and the application's clipboard.
std::unique_ptr<Backend> system_backend();

// The icon: a 32 × 32 drop, point upwards, black with each pixel's alpha
// from nine samples (a template shape that the backend tints).
QImage drop_icon();

// The icon as the tray shows it: the shape filled white inside a dark
// outline 2 px wide, so it reads on a light panel and on a dark one alike,
// whatever theme the panel or the window follows.
QImage two_tone(const QImage& shape);

// The image the tray shows: on Linux the application's own icon (the one of
// its window and its launcher entry), 32 × 32; on macOS the two-tone drop.
QImage tray_icon();

// The menu as built, before the first refresh.
std::vector<Item> initial_menu();

// One menu item's text and enabled state (the refresh's output).
struct ItemText {
  std::string id;
  QString text;
  bool enabled = true;
  bool operator==(const ItemText&) const = default;
};
// Every item's text and state from the controller, in menu order.
std::vector<ItemText> menu_texts(const app::Desktop& d);

// The poll's periods.
inline constexpr int kPollMs = 150;
inline constexpr uint32_t kTextEvery = 7;
inline constexpr uint32_t kEngineEvery = 53;

class Tray : public QObject {
  Q_OBJECT
 public:
  Tray(app::Desktop& d, QWidget* window, std::unique_ptr<Backend> backend, QObject* parent = nullptr);
  ~Tray() override;

  // Builds the icon and its menu; false when there is no tray or it failed.
  bool build();
  // Starts the 150 ms poll (on the controller's time source) and takes the
  // engine status refresh over from the controller.
  void start_poll();

  // One poll step: the queued clicks, then the tick's refreshes.
  void tick();
  void refresh_text();
  void on_menu(std::string_view id);

  uint32_t ticks() const { return ticks_; }
  // Raised by each start_poll; an older poll ends at its next wake.
  uint64_t poll_gen() const { return poll_gen_; }
  Backend& backend() { return *backend_; }

 private:
  QPointer<app::Desktop> d_;
  QPointer<QWidget> window_;
  std::unique_ptr<Backend> backend_;
  uint32_t ticks_ = 0;
  uint64_t poll_gen_ = 0;
};

// Builds the tray for the main window (kept as the window's child, the one of
// the process) and starts its poll. False, with nothing kept and nothing
// started, when the desktop has no tray or the icon cannot be built: then
// the window must quit when it is closed.
bool setup(QWidget* window, app::Desktop& d, std::unique_ptr<Backend> backend = system_backend());
// The tray setup() kept, or null.
Tray* current();

}  // namespace tavorin_desktop::tray
