// Program entry of the desktop application.
#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <QApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/src/media_api.h"
#include "common/src/log.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/system/autostart.h"
#include "desktop/src/system/cli_install.h"
#include "desktop/src/system/launcher_entry.h"
#include "desktop/src/system/self_place.h"
#include "desktop/src/system/single_instance.h"
#include "desktop/src/system/start_heap.h"
#include "desktop/src/updater/install_journal.h"

namespace {
// About what building and painting the first window allocate on the UI
// thread, with room to spare.
constexpr std::size_t kStartHeap = std::size_t(16) << 20;
}  // namespace

int main(int argc, char** argv) {
  // Pool threads each get an allocator arena that keeps what they freed (a
  // parsed catalog is tens of megabytes): two arenas hold far less at rest.
  ::mallopt(M_ARENA_MAX, 2);
  // The heap the window's start takes on this thread, faulted in meanwhile
  // on another core.
  tavorin_desktop::start_heap::reserve(kStartHeap);
  // `__cli <args…>` becomes the bundled engine command before anything of the
  // application starts (no logging, no threads, no window).
  tavorin_desktop::cli_install::forward_cli_if_requested(argc, argv);
  // One window per user and profile: a second start brings the running one
  // forward and ends. A relaunch after an update waits for the instance it
  // replaces to end instead.
  namespace one = tavorin_desktop::single_instance;
  std::filesystem::path instance_socket;
  if (const auto where = one::current_place()) {
    const char* replaces = std::getenv(one::kReplacesEnv);
    const bool replacing = replaces && *replaces;
    ::unsetenv(one::kReplacesEnv);
    const one::Claim claim = one::claim(*where, replacing ? std::chrono::seconds(60) : std::chrono::seconds(10), replacing);
    if (claim.role == one::Role::Shown) return 0;
    if (claim.role == one::Role::First) instance_socket = where->socket;
  }
  // An install cut short (killed between its renames) is put right before our
  // own place is read: started from the backup, we then run from the
  // bundle's path again.
  const auto recovery = tavorin_desktop::updater::recover();
  // Where we run from, read before an update can swap the bundle under us.
  const auto& place = tavorin_desktop::self_place::get();
  // The account's state decides the first page (the sign-in screen or the
  // pages): its engine command starts as soon as the engine can be found
  // (from our own place), before the font configuration, the log and the
  // application object, and runs while the window is built.
  tavorin_desktop::app::begin_startup_status_read();
  // Reading the font configuration (every file under /etc/fonts and the font
  // caches) takes longer than starting the application object, and the
  // first page's texts wait for it: read it meanwhile. Qt's own call then
  // finds it done.
  std::thread fonts_read;
  try {
    fonts_read = std::thread([] { FcInit(); });
  } catch (const std::system_error&) {
    // Qt reads it itself on first use.
  }
  // The decoder library is opened from our own folder on the first decode.
  if (!place.exe.empty()) quorvex_audio::media::set_program_dir(place.exe.parent_path().string());
  quorvex_common::log::init("desktop");
  if (!recovery.step.empty() || recovery.stale_removed > 0)
    quorvex_common::log::get("tavorin_desktop::updater")->warn("interrupted update (step \"{}\"): backup restored {}, swap finished {}, {} stale folder(s) removed",
                 recovery.step, recovery.restored, recovery.finished, recovery.stale_removed);
  try {
    std::thread(tavorin_desktop::autostart::imp::cleanup_legacy).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  // An unpacked bundle keeps its launcher entry and icons in the user's data
  // folder pointing at where it is now (first start, a move, an update); a
  // run from the build folder installs nothing.
  if (place.bundle && !place.exe.empty()) {
    try {
      std::thread([bundle = *place.bundle, exe = place.exe] {
        const auto data = tavorin_desktop::launcher_entry::data_home();
        if (!data) return;
        const auto out = tavorin_desktop::launcher_entry::install(bundle, exe, *data);
        auto log = quorvex_common::log::get("quorvex_desktop");
        if (!out.error.empty())
          log->warn("launcher entry: {}", out.error);
        else if (out.written > 0)
          log->info("launcher entry and icons put in {} ({} files)", data->string(), out.written);
      }).detach();
    } catch (const std::system_error&) {
      // The next start tries again.
    }
  }
  quorvex_common::log::install_panic_hook("desktop", "桌面");
  // The desktop's events go under "quorvex_desktop", which the default filter
  // ("quorvex=info,warn") keeps at info: the day's log says what ran.
  quorvex_common::log::get("quorvex_desktop")
      ->info("desktop {} started (pid {})", place.version, static_cast<long>(::getpid()));

  QApplication app(argc, argv);
  // The window's class (WM_CLASS) and Wayland app id are the launcher entry's
  // id, so the task bar finds the entry and its icon.
  QApplication::setApplicationName(QString::fromLatin1(tavorin_desktop::autostart::imp::kAppId));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(tavorin_desktop::autostart::imp::kAppId));
  QApplication::setApplicationVersion(QString::fromStdString(place.version));
  // Joined before the first text is measured: two readers at once would
  // each read it all.
  if (fonts_read.joinable()) fonts_read.join();
  return tavorin_desktop::main::run_app(app, instance_socket);
}
