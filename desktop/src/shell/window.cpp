#include "desktop/src/shell/window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

#include "common/src/log.h"
#include "desktop/src/app/prefs_saver.h"
#include "desktop/src/app/startup.h"
#include "desktop/src/app/task.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/instance_server.h"
#include "desktop/src/platform/macwin.h"
#include "desktop/src/platform/qt_texts.h"
#include "desktop/src/system/account_hint.h"
#include "desktop/src/system/process.h"
#include "desktop/src/ui/shadow_prep.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/shell/tray.h"

namespace tavorin_desktop::main {

namespace {
QPointer<app::Desktop> g_desktop;
}  // namespace

app::Desktop* desktop_ref() { return g_desktop.data(); }

QList<QKeySequence> quit_shortcuts(const QList<QKeySequence>& platform_quit) {
  // Each key once: the same key twice on one action is an ambiguous shortcut,
  // and Qt then fires nothing for it.
  QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_Q)};
  for (const QKeySequence& k : platform_quit) {
    if (!k.isEmpty() && !keys.contains(k)) keys.push_back(k);
  }
  return keys;
}

MainWindow::MainWindow(app::Prefs prefs, QWidget* parent, Refreshes refreshes) : QWidget(parent) {
  setObjectName(QStringLiteral("main-window"));
  setWindowTitle(ui::qs(i18n::tr("brand.name")));
  setMinimumSize(kMinimumSize);
  resize(kWindowSize);
  macwin::disable_native_fullscreen(this);

  desktop_ = std::make_unique<app::Desktop>(std::move(prefs));
  desktop_->window = this;
  if (refreshes == Refreshes::Now) {
    app::run_first_refreshes(*desktop_);
    app::run_startup_refreshes(*desktop_);
  } else {
    waiting_ = Waiting::FirstFrame;
    // A window that is never painted (hidden at start) still refreshes.
    at_latest_ = new QTimer(this);
    at_latest_->setObjectName(QStringLiteral("refreshes-at-latest"));
    at_latest_->setSingleShot(true);
    connect(at_latest_, &QTimer::timeout, this, [this] {
      start_first_refreshes();
      start_other_refreshes();
    });
    at_latest_->start(desktop_->time->scaled(kRefreshesAtLatest));
  }
  g_desktop = desktop_.get();

  // The account's state read at start-up may be in already: the root view is
  // then built for it, and the first frame shows the pages (or the sign-in
  // screen) it decides. It is never waited for.
  if (refreshes == Refreshes::AfterFirstFrame) {
    desktop_->account.take_startup_answer();
    expect_signed_in_ = account_hint::was_signed_in();
  }
  app::install_views();
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  first_page_open_ = refreshes == Refreshes::AfterFirstFrame;
  root_ = new app::RootView(*desktop_, nullptr, first_page_open_);
  l->addWidget(root_);

  quit_ = new QAction(this);
  quit_->setObjectName(QStringLiteral("tavorin::Quit"));
  quit_->setShortcuts(quit_shortcuts(QKeySequence::keyBindings(QKeySequence::Quit)));
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  addAction(quit_);
  connect(quit_, &QAction::triggered, this, [this] {
    quitting_ = true;
    QCoreApplication::quit();
  });
  if (QCoreApplication::instance()) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { quitting_ = true; });
  }
}

MainWindow::~MainWindow() {
  // The views go before the controller whose inputs and state they show.
  delete root_;
  root_ = nullptr;
  desktop_.reset();
}

void MainWindow::settle_first_page() {
  if (!first_page_open_) return;
  first_page_open_ = false;
  // Answered while the window was built: the root view syncs with it now,
  // not a turn later, when the first frame would already show the sign-in
  // screen.
  if (!desktop_->account.answered_at_start) desktop_->account.take_startup_answer();
  if (expect_signed_in_ && !desktop_->account.answered_at_start) {
    // The answer's arrival releases it (on_changed); an engine that does not
    // answer in time gets the sign-in screen as before.
    sign_in_held_ = true;
    sign_in_hold_ = new QTimer(this);
    sign_in_hold_->setObjectName(QStringLiteral("sign-in-held-at-most"));
    sign_in_hold_->setSingleShot(true);
    connect(sign_in_hold_, &QTimer::timeout, this, [this] { release_sign_in(); });
    sign_in_hold_->start(desktop_->time->scaled(kSignInHeldAtMost));
    return;
  }
  root_->release_sign_in();
}

void MainWindow::release_sign_in() {
  if (!sign_in_held_) return;
  sign_in_held_ = false;
  sign_in_hold_->stop();
  root_->release_sign_in();
}

void MainWindow::setVisible(bool visible) {
  if (visible) settle_first_page();
  QWidget::setVisible(visible);
}

void MainWindow::start_first_refreshes() {
  if (waiting_ != Waiting::FirstFrame) return;
  waiting_ = Waiting::Account;
  emit first_frame_passed();
  // Answered before the first frame, the account's state decided what that
  // frame showed: the other refreshes need not wait for it.
  const bool answered = desktop_->account.answered_at_start;
  // The account's answer decides what the window shows next; until it comes
  // (or at the latest after the bound) no other engine command competes with
  // its own.
  changed_ = connect(desktop_.get(), &app::Desktop::changed, this, [this] { on_changed(); });
  app::run_first_refreshes(*desktop_);
  if (answered) {
    // On the next turn: this one still ends the frame's cycle.
    QTimer::singleShot(0, this, [this] { start_other_refreshes(); });
    return;
  }
  at_latest_->start(desktop_->time->scaled(kRefreshesAtLatest));
}

void MainWindow::on_changed() {
  // The root view has synced with this change already: it connected first.
  if (waiting_ != Waiting::Account || desktop_->account.auth_reads > 0) return;
  // Answered: a sign-in screen held back for it is built now if it is what
  // the window shows.
  release_sign_in();
  if (desktop_->account.signed_in)
    waiting_ = Waiting::PagePainted;
  else
    start_other_refreshes();
}

void MainWindow::start_other_refreshes() {
  if (waiting_ == Waiting::None || waiting_ == Waiting::FirstFrame) return;
  waiting_ = Waiting::None;
  disconnect(changed_);
  at_latest_->stop();
  app::run_startup_refreshes(*desktop_);
}

bool MainWindow::event(QEvent* e) {
  // The window's own paint comes first in its first paint cycle; the
  // refreshes start once that cycle has returned to the event loop. The
  // frame that shows the signed-in pages is painted in an update request.
  const bool first_frame = waiting_ == Waiting::FirstFrame && e->type() == QEvent::Paint;
  const bool page_frame = waiting_ == Waiting::PagePainted && e->type() == QEvent::UpdateRequest;
  const bool handled = QWidget::event(e);
  if (first_frame) QTimer::singleShot(0, this, [this] { start_first_refreshes(); });
  if (page_frame) QTimer::singleShot(0, this, [this] { start_other_refreshes(); });
  return handled;
}

void MainWindow::set_tray_available(bool on) { desktop_->tray_available = on; }
bool MainWindow::tray_available() const { return desktop_->tray_available; }

void MainWindow::closeEvent(QCloseEvent* e) {
  if (desktop_->tray_available && !quitting_) {
    // The application stays running; the tray brings the window back.
    e->ignore();
    hide();
    return;
  }
  e->accept();
}

namespace {
void set_prefs_flags(const app::Prefs& prefs) {
  theme::LIGHT = prefs.theme == "light";
  i18n::set_lang(prefs.lang);
  qt_texts::follow(prefs.lang);
}
}  // namespace

void apply_prefs_flags(const app::Prefs& prefs) {
  set_prefs_flags(prefs);
  theme::inject();
}

std::unique_ptr<MainWindow> build_main_window(app::Prefs prefs, Refreshes refreshes) {
  auto w = std::make_unique<MainWindow>(std::move(prefs), nullptr, refreshes);
  // A preferences file start-up could not read whole was kept beside itself
  // by load_prefs(); the window says so.
  w->desktop().files.prefs = config::set_aside();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(0, 0), kWindowSize);
    frame.moveCenter(area.center());
    w->move(frame.topLeft());
  }
  return w;
}

namespace {

// The logo in the sizes a window manager or a task bar asks for, drawn with a
// renderer of its own: plain image work that may run on any thread.
std::vector<QImage> logo_images() {
  QSvgRenderer renderer(QString::fromUtf8(ui::LOGO.resource()));
  std::vector<QImage> out;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (renderer.isValid()) renderer.render(&p, QRectF(0, 0, size, size));
    p.end();
    out.push_back(std::move(img));
  }
  return out;
}

QIcon icon_of(const std::vector<QImage>& images) {
  QIcon icon;
  for (const QImage& img : images) icon.addPixmap(QPixmap::fromImage(img));
  return icon;
}

// Drawing the icon's seven sizes costs more than a frame; no window manager
// needs it for the first one.
QCoro::Task<> set_window_icon_later() {
  std::vector<QImage> images = co_await app::background(&logo_images);
  QApplication::setWindowIcon(icon_of(images));
}

}  // namespace

int run_app(QApplication& app, const std::filesystem::path& instance_socket) {
  ui::init_assets();
  const app::Prefs prefs = app::load_prefs();
  set_prefs_flags(prefs);
  theme::inject_base(app);
  // Drawn on the pool while the window is built.
  if (QScreen* screen = QGuiApplication::primaryScreen()) app::prepare_background(kWindowSize, screen->devicePixelRatio());
  // The boxes' shadows likewise, as each box is first shown.
  ui::set_mask_pool(&app::background_pool());
  const bool hide_dock = prefs.hide_dock_icon;
  std::unique_ptr<MainWindow> window = build_main_window(prefs, Refreshes::AfterFirstFrame);
  // Every window of ours (and the task bar's entry) carries the logo, from
  // just after the first frame on.
  QObject::connect(window.get(), &MainWindow::first_frame_passed, window.get(),
                   [] { app::detach(set_window_icon_later()); });
  // Answered while the window was built: its first frame shows the answer.
  window->settle_first_page();
  // Once over the built window, before anything of it is shown (polished).
  theme::inject_stylesheet(app);
  window->show();
  window->raise();
  window->activateWindow();
  std::unique_ptr<platform::InstanceServer> instance;
  if (!instance_socket.empty()) instance = std::make_unique<platform::InstanceServer>(instance_socket, window.get());
  // Without a tray icon the Dock icon stays and closing the window quits (a
  // hidden window could not be brought back).
  const bool tray_built = tray::setup(window.get(), window->desktop());
  window->set_tray_available(tray_built);
  // With the window hidden in the tray, closing any other window (a dialog)
  // must not end the application; only Quit does.
  app.setQuitOnLastWindowClosed(!tray_built);
  macwin::set_dock_icon_hidden(tray_built && hide_dock, window.get());
  const int code = app.exec();
  // The controller's end cancels its streams and jobs and ends the engine
  // commands still running; what still runs on the pool gets a bounded time,
  // never an unbounded wait on a hung engine. A pool task that would start
  // another engine command from here on is refused: it would outlive us.
  process::refuse_tied_children();
  instance.reset();
  window.reset();
  // A preference changed just before Quit is written before the pool's
  // queue is dropped.
  app::flush_prefs_saves();
  if (!app::drain_background(kQuitDrain))
    quorvex_common::log::get("tavorin_desktop::app")->warn("background work still running at exit");
  return code;
}

}  // namespace tavorin_desktop::main
