#pragma once
// Program start-up and the main window.
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>

#include "desktop/src/app/app.h"
#include "desktop/src/app/prefs.h"
#include "desktop/src/shell/root.h"

class QAction;
class QApplication;
class QIcon;

namespace tavorin_desktop::main {

inline constexpr QSize kWindowSize{1120, 760};
inline constexpr QSize kMinimumSize{880, 600};
// How long the exit waits for background work still running.
inline constexpr std::chrono::milliseconds kQuitDrain{2000};

// When the window's controller starts its start-up refreshes (engine status,
// catalog, account, …): at once, or after the window's first frame, so the
// engine commands they spawn never compete with it for the processor. After
// the first frame the account's and the engine's state are read first, alone;
// the other refreshes start once the account is known and, when signed in,
// once the frame showing the pages is painted.
enum class Refreshes { Now, AfterFirstFrame };

// The main window: owns the controller and the root view.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(app::Prefs prefs, QWidget* parent = nullptr, Refreshes refreshes = Refreshes::Now);
  ~MainWindow() override;
  // Whether some start-up refreshes are still waiting (for the first frame,
  // the account, or the signed-in page's frame).
  bool refreshes_waiting() const { return waiting_ != Waiting::None; }

  app::Desktop& desktop() { return *desktop_; }
  // Built to refresh after its first frame, the window decides what that
  // frame shows as late as it can: the account's state read at start-up is
  // taken if it is in by now, and only then is the sign-in screen built (if
  // that is what it shows). Called by run_app before the style sheet is set,
  // else by the first show. Signed in at this profile's last answer and not
  // answered yet, the first frame shows the window without the sign-in
  // screen, which waits for the answer (at most kSignInHeldAtMost): a
  // signed-in start goes straight to the pages.
  void settle_first_page();
  // The sign-in screen is held back for the account's answer.
  bool sign_in_held() const { return sign_in_held_; }
  void setVisible(bool visible) override;
  app::RootView* root() const { return root_; }
  QAction* quit_action() const { return quit_; }

  // Closing hides the window only while a tray icon can bring it back;
  // without one, closing quits (a hidden window could never be reached).
  // The controller knows it too (the settings read it).
  void set_tray_available(bool on);
  bool tray_available() const;

 signals:
  // The first paint cycle of a window built to refresh after it has ended,
  // or its bound passed unpainted (a window hidden at start).
  void first_frame_passed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  enum class Waiting { None, FirstFrame, Account, PagePainted };
  void start_first_refreshes();
  void on_changed();
  void start_other_refreshes();
  void release_sign_in();
  std::unique_ptr<app::Desktop> desktop_;
  app::RootView* root_ = nullptr;
  QAction* quit_ = nullptr;
  bool quitting_ = false;
  Waiting waiting_ = Waiting::None;
  QTimer* at_latest_ = nullptr;
  bool first_page_open_ = false;
  bool expect_signed_in_ = false;  // the profile's last answer said signed in
  bool sign_in_held_ = false;
  QTimer* sign_in_hold_ = nullptr;
  QMetaObject::Connection changed_;
};

// How long refreshes that wait for the first frame, or then for the account,
// wait at most (a window that is never painted, hidden at start; an engine
// that does not answer).
inline constexpr std::chrono::milliseconds kRefreshesAtLatest{1000};

// How long a start signed in last time holds the sign-in screen back for the
// account's answer at most (an engine that answers late or not at all).
inline constexpr std::chrono::milliseconds kSignInHeldAtMost{1000};

// The quit action's keys: Ctrl+Q everywhere, then the platform's own Quit
// keys (Cmd+Q on macOS) that differ from it.
QList<QKeySequence> quit_shortcuts(const QList<QKeySequence>& platform_quit);

// Start-up flags from the preferences: the theme, the language, then the
// palette (which must follow the theme flag).
void apply_prefs_flags(const app::Prefs& prefs);

// Builds the window: title, full-screen behaviour, the controller with the
// start-up refreshes in their order, the root view; centres it at its size.
// Does not show it.
std::unique_ptr<MainWindow> build_main_window(app::Prefs prefs, Refreshes refreshes = Refreshes::Now);

// The controller of the window, for the tray menu (null before the window
// exists and after it is gone).
app::Desktop* desktop_ref();

// The run closure: preferences, flags, quit key, the window and the Dock
// policy; then the event loop. With `instance_socket` set (this process holds
// the one-instance lock), a later start's request there shows the window.
// Returns the exit code.
int run_app(QApplication& app, const std::filesystem::path& instance_socket = {});

}  // namespace tavorin_desktop::main
