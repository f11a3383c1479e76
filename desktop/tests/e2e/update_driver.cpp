// Loaded with LD_PRELOAD into the packaged quorvex-desktop by the end-to-end
// update tests. It plays the user of the settings page through the window's
// own elements (found by their object names, clicked through their `clicked`
// signal): Check for updates, Download, Restart to install; and it writes what
// the window shows (the About version, the command-line row) to a log. Nothing
// of it is in the application.
//
// Environment (read before main):
//   QV_DRIVER_LOG      the file each process appends its lines to
//   QV_DRIVER_TARGET   the version to update to: a window whose About shows
//                      another version runs the update; one that shows it
//                      (the relaunched one) writes its lines and quits
//   QV_DRIVER_HOLD     a file: the atomic exchange is made to fail, and the
//                      rename that moves the bundle aside is done, this file
//                      written, and the installing thread held until the test
//                      kills the process (the gate of the interruption test)
//   QV_DRIVER_ENGINE   with QV_DRIVER_PORT: the window that shows the target
//                      waits, before it quits, until the server answering
//                      that port runs this engine program
// Without QV_DRIVER_TARGET the window writes its lines and quits.
//
// Lines: "<pid> shown about=<text> cli=<install|text> exe=<path>", "<pid> msg <text>",
// "<pid> engine exe=<path>".
// Processes other than quorvex-desktop (the install's tar and cp, the engine)
// inherit the library and ignore it.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/src/system/port_owner.h"
#include "desktop/src/ui/ui.h"

namespace {

bool g_active = false;
std::string g_log, g_target, g_hold, g_engine;
uint16_t g_port = 0;

void log_line(const std::string& text) {
  if (g_log.empty()) return;
  int fd = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::to_string(::getpid()) + " " + text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

QWidget* find(const char* id) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QLatin1String(id)) return top;
    if (auto* w = top->findChild<QWidget*>(QString::fromLatin1(id))) return w;
  }
  return nullptr;
}

// The text of a ui::Text (its accessor is inline: no symbol of the program is
// needed).
QString text_of(QWidget* w) {
  if (!w || std::strcmp(w->metaObject()->className(), "tavorin_desktop::ui::Text") != 0) return {};
  return static_cast<tavorin_desktop::ui::Text*>(w)->text();
}

// A button that the update row shows now.
bool click_if_shown(const char* id) {
  QWidget* w = find(id);
  if (!w || w->isHidden()) return false;
  return QMetaObject::invokeMethod(w, "clicked");
}

std::string exe_now() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class Driver : public QObject {
 public:
  Driver() {
    log_line("driver");
    auto* t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this] { tick(); });
    t->start(50);
  }

 private:
  void tick() {
    if (awaiting_engine_) {
      namespace po = tavorin_desktop::port_owner;
      const auto pid = po::listener_pid(g_port);
      const auto link = pid ? po::exe_link(*pid) : std::nullopt;
      if (link && *link == g_engine) {
        log_line("engine exe=" + *link);
        QCoreApplication::quit();
      }
      return;
    }
    const QString about = text_of(find("settings-version"));
    if (about.isEmpty()) {
      // The settings page is built when it is first shown.
      if (!navigated_) {
        navigated_ = click_if_shown("nav.settings");
        if (navigated_) log_line("navigated");
      }
      return;
    }
    if (!shown_) {
      shown_ = true;
      QWidget* install = find("install-cli");
      const QString cli = install && !install->isHidden() ? QStringLiteral("install") : text_of(find("cli-state"));
      log_line("shown about=" + about.toStdString() + " cli=" + cli.toStdString() + " exe=" + exe_now());
      if (g_target.empty() || about == QString::fromStdString("v" + g_target)) {
        if (!g_target.empty() && !g_engine.empty()) {
          awaiting_engine_ = true;
          return;
        }
        QCoreApplication::quit();
        return;
      }
    }
    const QString msg = text_of(find("update-msg"));
    if (msg != last_msg_) {
      last_msg_ = msg;
      if (!msg.isEmpty()) log_line("msg " + msg.toStdString());
    }
    // One step at a time, each click once; "Working…" shows no button.
    if (!checked_) {
      checked_ = click_if_shown("update-check");
    } else if (!downloaded_) {
      downloaded_ = click_if_shown("update-download");
    } else if (!installed_) {
      installed_ = click_if_shown("update-install");
    }
  }

  bool awaiting_engine_ = false;
  bool navigated_ = false, shown_ = false, checked_ = false, downloaded_ = false, installed_ = false;
  QString last_msg_;
};

// Called by the application object's constructor (the environment is read
// here, not in a constructor function, which may run before this library's
// own globals are initialised).
void install_driver() {
  const char* name = program_invocation_short_name;
  if (!name || std::strcmp(name, "quorvex-desktop") != 0) return;
  if (const char* v = std::getenv("QV_DRIVER_LOG")) g_log = v;
  if (const char* v = std::getenv("QV_DRIVER_TARGET")) g_target = v;
  if (const char* v = std::getenv("QV_DRIVER_HOLD")) g_hold = v;
  if (const char* v = std::getenv("QV_DRIVER_ENGINE")) g_engine = v;
  if (const char* v = std::getenv("QV_DRIVER_PORT")) g_port = static_cast<uint16_t>(std::atoi(v));
  // Only the first window holds the gate; the next start runs plainly.
  ::unsetenv("QV_DRIVER_HOLD");
  g_active = true;
  new Driver;
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_driver)

// The install's file-system calls, for the gate.
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat2"));
  if (g_active && !g_hold.empty()) {
    errno = EINVAL;  // a file system without the atomic exchange
    return -1;
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int rename(const char* oldpath, const char* newpath) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
  const int rc = real(oldpath, newpath);
  if (g_active && !g_hold.empty() && rc == 0) {
    const std::string from = oldpath, to = newpath;
    if (from.ends_with(".app") && to == from + ".bak") {
      int fd = ::open(g_hold.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      for (;;) ::pause();  // the test kills us here
    }
  }
  return rc;
}
