/*
 * Shows an icon with a menu in the system tray and links it to the controller through a timed
 * poll. Menu clicks do not act at once: the backend queues their ids, and Tray::tick() drains the
 * queue, turns each id and the controller's current state into an action, and carries it out. In
 * the other direction, tick() periodically recomputes the item texts and enabled states and pushes
 * them to the backend by id, so the ids in initial_menu() and menu_texts() must match. setup()
 * ties this together: it builds first and starts the poll once the icon exists. The icon images
 * are computed or converted here as well.
 */
#include "desktop/src/shell/tray.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "desktop/src/app/app.h"
#include "desktop/src/app/task.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/rules/tray_text.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::tray {

namespace {

QString say(std::string_view key) { return QString::fromStdString(std::string(i18n::tr(key))); }

// A guarded pointer, since the tray is owned by its parent: when the window deletes it, this turns
// null and current() returns null.
QPointer<Tray> g_tray;

// ---- the system's tray ------------------------------------------------------------------

class SystemBackend : public Backend {
 public:
  ~SystemBackend() override {
    // The icon goes before its menu.
    icon_.reset();
    menu_.reset();
  }

  bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

  bool build(const std::vector<Item>& menu, const QString& tooltip, const QImage& icon) override {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("tray-menu"));
    // Fills the menu and the id table that set_item() relies on before the icon gets the menu.
    add(menu_.get(), menu);
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setObjectName(QStringLiteral("tray-icon"));
    if (!icon.isNull()) icon_->setIcon(QIcon(QPixmap::fromImage(icon)));
    icon_->setToolTip(tooltip);
    // The icon does not take ownership of the menu, so menu_ has to outlive icon_; the destructor
    // and the failure path below reset them in that order.
    icon_->setContextMenu(menu_.get());
    // A plain click opens the menu too, as the right button does.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, menu_.get(),
                     [m = menu_.get()](QSystemTrayIcon::ActivationReason why) {
                       if (why == QSystemTrayIcon::Trigger) m->popup(QCursor::pos());
                     });
    icon_->show();
    // On failure everything built is dropped again, so false leaves no icon, menu or recorded
    // action behind.
    if (!icon_->isVisible()) {
      icon_.reset();
      menu_.reset();
      actions_.clear();
      return false;
    }
    return true;
  }

  // Ids that were not recorded, or whose action is gone, are ignored. For a submenu the recorded
  // action is its title entry, so the same call renames or disables the whole submenu.
  void set_item(const std::string& id, const QString& text, bool enabled) override {
    auto it = actions_.find(id);
    if (it == actions_.end() || !it->second) return;
    it->second->setText(text);
    it->second->setEnabled(enabled);
  }

  void set_tooltip(const QString& tooltip) override {
    if (icon_) icon_->setToolTip(tooltip);
  }

  // Hands the queue over and leaves an empty one, so a click that arrives while these are handled
  // waits for the next poll step.
  std::vector<std::string> take_clicks() override { return std::exchange(clicks_, {}); }

  void quit() override { QCoreApplication::quit(); }

  void bring_forward(QWidget* window) override {
    if (!window) return;
    // Showing a minimized window would leave it minimized, so it is restored first.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
  }

  void copy_text(const QString& text) override {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
  }

 private:
  // Walks the items recursively and records the actions of submenu, status and action items by id.
  // Separators are not recorded, as they have no text to refresh.
  void add(QMenu* menu, const std::vector<Item>& items) {
    for (const Item& it : items) {
      switch (it.kind) {
        case Item::Kind::Separator: menu->addSeparator(); break;
        case Item::Kind::Submenu: {
          QMenu* sub = menu->addMenu(it.text);
          sub->setObjectName(QString::fromStdString("tray-" + it.id));
          sub->setEnabled(it.enabled);
          actions_[it.id] = sub->menuAction();
          add(sub, it.children);
          break;
        }
        case Item::Kind::Status:
        case Item::Kind::Action: {
          QAction* a = menu->addAction(it.text);
          a->setObjectName(QString::fromStdString("tray-" + it.id));
          a->setEnabled(it.enabled);
          actions_[it.id] = a;
          if (it.kind == Item::Kind::Action) {
            // A click just queues its id; status items get no such connection. The id is copied
            // because the item list need not outlive build().
            QObject::connect(a, &QAction::triggered, menu, [this, id = it.id] { clicks_.push_back(id); });
          }
          break;
        }
      }
    }
  }

  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::map<std::string, QPointer<QAction>> actions_;
  std::vector<std::string> clicks_;
};

// ---- the drop ---------------------------------------------------------------------------

// Whether a sample point lies in the drop, in sixths of a pixel (X = 6·px,
// Y = 6·py) so every comparison is exact: points on the edge count the same
// on both sides, and the drop stays symmetric.
bool inside(int X, int Y) {
  // The round part: a circle centred at pixel (16, 20) with radius 11. In sixths that is (96, 120)
  // and 66, and 66 squared is 121 * 36.
  if (Y >= 120) return (X - 96) * (X - 96) + (Y - 120) * (Y - 120) <= 121 * 36;
  // The pointed part: its tip is at Y = 18 (pixel 3) and its half width grows by 11 for every 17
  // down. At Y = 120 that is 102 * 11 / 17 = 66, the circle's radius, so the two parts meet
  // without a step. Multiplying out keeps the test in whole numbers.
  if (Y >= 18) return std::abs(X - 96) * 17 <= (Y - 18) * 11;
  return false;
}

// ---- the poll -----------------------------------------------------------------------------

QCoro::Task<> run_poll(QPointer<Tray> tray, QPointer<app::Desktop> d, uint64_t gen) {
  // Both pointers are guarded, as the tray or the controller may be destroyed while the coroutine
  // sleeps. It sleeps before the first tick, so nothing is handled until one period after the
  // start.
  while (tray && d) {
    // Holding a share of the time source keeps it alive through the sleep even if the controller
    // goes away meanwhile.
    std::shared_ptr<const app::TimeSource> time = d->time;
    co_await time->sleep(std::chrono::milliseconds(kPollMs));
    // Checked again after the wait: either object may be gone, or a later start_poll() may have
    // raised the generation, in which case this older loop ends without ticking.
    if (!tray || !d || tray->poll_gen() != gen) co_return;
    tray->tick();
  }
}

}  // namespace

std::unique_ptr<Backend> system_backend() { return std::make_unique<SystemBackend>(); }

QImage drop_icon() {
  // This format stores the bytes as R, G, B, A on every platform, which is what the indexing below
  // relies on.
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  // These offsets mirror around the centre line X = 96: pixel 15 samples 91, 93 and 95, and pixel
  // 16 samples 97, 99 and 101, so the left and right halves get equal alpha.
  static constexpr int kAt[3] = {1, 3, 5};  // 1/6, 1/2 and 5/6 of a pixel
  for (int y = 0; y < 32; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < 32; ++x) {
      int c = 0;
      for (int dy : kAt)
        for (int dx : kAt) c += inside(6 * x + dx, 6 * y + dy) ? 1 : 0;
      if (c == 0) continue;
      row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = 0;
      // Maps 0 to 9 hits onto 0 to 255, rounding down: 9 hits give 255 and 5 give 141.
      row[4 * x + 3] = static_cast<uchar>(c * 255 / 9);
    }
  }
  return img;
}

QImage tray_icon() {
#if defined(__APPLE__)
  return two_tone(drop_icon());
#else
  return ui::LOGO.pixmap(32, 1.0).toImage().convertToFormat(QImage::Format_RGBA8888);
#endif
}

QImage two_tone(const QImage& shape) {
  // Converted so that the fourth byte of each pixel is its alpha. The shape's own colours are not
  // used.
  const QImage in = shape.convertToFormat(QImage::Format_RGBA8888);
  const int w = in.width(), h = in.height();
  QImage out(w, h, QImage::Format_RGBA8888);
  out.fill(Qt::transparent);
  // Points outside the image count as transparent, so the ring can be sampled at the borders
  // without a bounds check there. The result keeps the input's size, so an outline that would
  // reach past the border is cut off.
  auto alpha = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : int(in.constScanLine(y)[4 * x + 3]); };
  constexpr int kRing = 2;
  constexpr uchar kDark[3] = {0x1F, 0x29, 0x37};
  for (int y = 0; y < h; ++y) {
    uchar* row = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // The outline: the strongest alpha within the ring's reach.
      int ring = 0;
      // The limit of 2 * 2 + 1 = 5 admits offsets such as (2, 1) but not the corners (2, 2), which
      // leaves 21 of the 25 positions and rounds the outline.
      for (int dy = -kRing; dy <= kRing; ++dy)
        for (int dx = -kRing; dx <= kRing; ++dx)
          if (dx * dx + dy * dy <= kRing * kRing + 1) ring = std::max(ring, alpha(x + dx, y + dy));
      if (ring == 0) continue;
      // White over the dark ring by the shape's own alpha.
      const int a = alpha(x, y);
      // An alpha of 255 gives pure white and 0 gives the dark colour. In between they mix: for red
      // with a = 128, (255 * 128 + 31 * 127) / 255 = 143.
      for (int ch = 0; ch < 3; ++ch) row[4 * x + ch] = uchar((255 * a + kDark[ch] * (255 - a)) / 255);
      // The pixel's own alpha is part of the maximum, so the result is never more transparent than
      // the shape. Soft edges of the shape blend into the ring instead of letting the panel show
      // through.
      row[4 * x + 3] = uchar(ring);
    }
  }
  return out;
}

// These texts and states stay until the first refresh on tick 7, about a second after the poll
// starts. Apart from the status line the entries start enabled, whatever the sign-in state.
std::vector<Item> initial_menu() {
  using K = Item::Kind;
  std::vector<Item> caps;
  for (size_t n = 0; n < data::kAllDomains.size(); ++n) {
    // The number after "cap:" is the index in kAllDomains; menu_texts() builds the same ids from
    // the same list.
    caps.push_back({K::Action, "cap:" + std::to_string(n),
                    QString::fromStdString(cap_label(data::kAllDomains[n], "", false)), true, {}});
  }
  return {
      {K::Status, "status", say("tray.connecting"), false, {}},
      {K::Action, "engine", say("tray.engine_start"), true, {}},
      {K::Action, "copy", say("tray.copy_endpoint"), true, {}},
      {K::Separator, "", {}, true, {}},
      {K::Action, "open", say("tray.open"), true, {}},
      {K::Submenu, "caps", say("nav.capabilities"), true, std::move(caps)},
      {K::Action, "account", say("tray.account"), true, {}},
      {K::Action, "settings", say("tray.settings"), true, {}},
      {K::Action, "update", say("tray.update"), true, {}},
      {K::Separator, "", {}, true, {}},
      {K::Action, "quit", say("tray.quit"), true, {}},
  };
}

// Reads the controller without changing it. Opening the window and quitting stay enabled when
// signed out, the status line is never enabled, and the remaining entries follow the sign-in
// state. Separators are left out because they have nothing to update.
std::vector<ItemText> menu_texts(const app::Desktop& d) {
  const bool in = d.account.signed_in;
  const bool running = d.engine.engine_status.running;
  std::vector<ItemText> out;
  out.push_back({"status",
                 running ? QString::fromStdString(i18n::trf(
                               "tray.running", {{"port", std::to_string(d.engine.engine_status.port)}}))
                         : say("tray.idle"),
                 false});
  out.push_back({"engine", say(running ? "tray.engine_stop" : "tray.engine_start"), in});
  out.push_back({"copy", say("tray.copy_endpoint"), in});
  out.push_back({"open", say("tray.open"), true});
  out.push_back({"caps",
                 QString::fromStdString(i18n::trf("tray.cap_count", {{"n", std::to_string(d.models.ready_count)},
                                                                     {"total", std::to_string(data::kAllDomains.size())}})),
                 in});
  for (size_t n = 0; n < data::kAllDomains.size(); ++n) {
    const data::Domain dom = data::kAllDomains[n];
    // Unlike in the initial menu, the label now carries the model chosen for the domain and
    // whether the capability is ready.
    const std::string label = d.models.model_label(d.models.model_for(dom));
    out.push_back({"cap:" + std::to_string(n),
                   QString::fromStdString(cap_label(dom, label, d.models.capability_ready(dom))), in});
  }
  out.push_back({"account", say("tray.account"), in});
  out.push_back({"settings", say("tray.settings"), in});
  const auto& u = d.update;
  out.push_back({"update",
                 say(update_key(u.update_busy, u.update_installed.has_value(), u.update_installer.has_value())), in});
  out.push_back({"quit", say("tray.quit"), true});
  return out;
}

Tray::Tray(app::Desktop& d, QWidget* window, std::unique_ptr<Backend> backend, QObject* parent)
    : QObject(parent), d_(&d), window_(window), backend_(std::move(backend)) {
  setObjectName(QStringLiteral("tray"));
}

Tray::~Tray() = default;

// When no tray is available it returns before anything is created.
bool Tray::build() {
  if (!backend_->available()) return false;
  return backend_->build(initial_menu(), say("tray.tooltip"), tray_icon());
}

void Tray::start_poll() {
  if (!d_) return;
  // The controller's own status poll is handed over first, and from then on tick() refreshes the
  // engine.
  d_->engine.hand_status_poll_to_tray();
  // The new loop carries the raised generation, so a loop from an earlier call ends when it next
  // wakes.
  app::detach(run_poll(this, d_, ++poll_gen_));
}

// Clicks come first, so a refresh due on the same tick already reads the state they left. At 150
// ms a step, texts are rewritten about every 1.05 s and the engine status is refreshed about every
// 7.95 s.
void Tray::tick() {
  for (const std::string& id : backend_->take_clicks()) on_menu(id);
  ++ticks_;  // wraps at 2^32
  if (ticks_ % kTextEvery == 0) refresh_text();
  if (ticks_ % kEngineEvery == 0 && d_) d_->engine.refresh_engine();
}

void Tray::refresh_text() {
  if (!d_) return;
  for (const ItemText& t : menu_texts(*d_)) backend_->set_item(t.id, t.text, t.enabled);
  backend_->set_tooltip(say("tray.tooltip"));
}

// Works in two steps: it collects the state the decision needs, then carries out the action
// chosen. The state is read when the click is drained, not when it was made, so up to one poll
// period may lie between them.
void Tray::on_menu(std::string_view id) {
  if (!d_) return;
  app::Desktop& d = *d_;
  ClickState s;
  s.signed_in = d.account.signed_in;
  s.engine_running = d.engine.engine_status.running;
  s.update_busy = d.update.update_busy;
  s.update_installed = d.update.update_installed.has_value();
  s.update_installer = d.update.update_installer.has_value();
  // The qualifier is needed: a plain on_menu would find this member function instead of the free
  // one that decides.
  const Click c = tray::on_menu(id, s);
  // The window may be gone by now; the guarded pointer then passes null, which bring_forward()
  // must ignore.
  auto forward = [this] { backend_->bring_forward(window_.data()); };
  switch (c.action) {
    case Action::None: return;
    case Action::Quit: backend_->quit(); return;
    case Action::Show: forward(); return;
    case Action::CopyEndpoint:
      // The port is read at the time of the click rather than taken from the engine status, so the
      // text can be copied while the engine is stopped.
      backend_->copy_text(QStringLiteral("http://localhost:") + QString::number(serve::engine_port()) +
                          QStringLiteral("/v1"));
      return;
    case Action::StartEngine: d.engine.start_engine(); return;
    case Action::StopEngine: d.engine.stop_engine(); return;
    case Action::UpdateShowOnly:
    case Action::UpdateRestart:
    case Action::UpdateCheck:
    case Action::UpdateInstall:
      // The four update actions share one path: open the settings page, show the window, then run
      // the matching step. UpdateShowOnly matches none of the conditions below and stops after
      // showing the page.
      d.navigate(app::Page::Settings);
      forward();
      // d is a plain reference, so the guarded pointer is checked again after navigating and
      // raising the window, before the controller is used once more.
      if (!d_) return;
      if (c.action == Action::UpdateRestart) d.update.restart_for_update();
      if (c.action == Action::UpdateCheck) d.update.check_update();
      if (c.action == Action::UpdateInstall) d.update.install_update();
      return;
    case Action::Account:
      d.navigate(app::Page::Account);
      forward();
      return;
    case Action::Settings:
      d.navigate(app::Page::Settings);
      forward();
      return;
    case Action::Capability:
      // Leads to the capability's own page when it is ready, otherwise to the models page. Reading
      // c.domain relies on the decision having set it for this action.
      d.navigate(d.models.capability_ready(*c.domain) ? app::Page::capability(*c.domain) : app::Page::Models);
      forward();
      return;
  }
}

bool setup(QWidget* window, app::Desktop& d, std::unique_ptr<Backend> backend) {
  auto tray = std::make_unique<Tray>(d, window, std::move(backend));
  // A failed build destroys the new tray here, and a tray kept by an earlier call stays in place
  // with its poll.
  if (!tray->build()) return false;
  Tray* kept = tray.release();
  // From here the parent owns the tray and deletes it; without a window the controller takes that
  // role.
  kept->setParent(window ? static_cast<QObject*>(window) : static_cast<QObject*>(&d));
  // The earlier tray is deleted only after the new one is built. Its poll holds a guarded pointer
  // and ends at its next wake.
  if (g_tray) delete g_tray.data();
  g_tray = kept;
  kept->start_poll();
  return true;
}

// Null before a successful setup() and again once the parent has deleted the tray.
Tray* current() { return g_tray.data(); }

}  // namespace tavorin_desktop::tray
