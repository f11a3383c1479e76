// Loaded with LD_PRELOAD into a Qt Widgets program by first_frame_bench: waits
// for the first paint event of a top-level window (or, with
// QV_FIRST_FRAME_WIDGET naming one, of the widget of that objectName), and
// once that event-loop turn has returned (the frame is painted, shadows and
// all) writes the instant
// (steady clock, nanoseconds) to the file named by QV_FIRST_FRAME_OUT and ends
// the process. The same probe runs in every program measured, so all
// pay the same cost for it.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A plain array: it is filled before main, by a constructor function that may
// run before any dynamic initializer of this library.
char g_out[4096];
char g_widget[256];

void write_stamp(long long ns) {
  if (!g_out[0]) return;
  int fd = ::open(g_out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::to_string(ns) + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!seen_ && e->type() == QEvent::Paint && o->isWidgetType() && awaited(static_cast<QWidget*>(o))) {
      seen_ = true;
      // Runs when the loop is back from the paint cycle.
      QTimer::singleShot(0, [] {
        write_stamp(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
        ::_exit(0);
      });
    }
    return false;
  }

 private:
  static bool awaited(const QWidget* w) {
    if (!g_widget[0]) return w->isWindow();
    return w->objectName() == QLatin1String(g_widget);
  }
  bool seen_ = false;
};

// Called by the application object's constructor.
void install() { QCoreApplication::instance()->installEventFilter(new FirstPaint); }

// Before main: take the settings out of the environment, so the program's own
// children (engine commands) start as they would without the probe.
__attribute__((constructor)) void take_environment() {
  if (const char* out = std::getenv("QV_FIRST_FRAME_OUT"); out && std::strlen(out) < sizeof g_out)
    std::strcpy(g_out, out);
  if (const char* w = std::getenv("QV_FIRST_FRAME_WIDGET"); w && std::strlen(w) < sizeof g_widget)
    std::strcpy(g_widget, w);
  ::unsetenv("QV_FIRST_FRAME_OUT");
  ::unsetenv("QV_FIRST_FRAME_WIDGET");
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
