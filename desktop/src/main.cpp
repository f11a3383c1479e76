// Program entry of the desktop application.
#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/src/media_api.h"
#include "common/src/log.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/system/autostart.h"
#include "desktop/src/system/cli_install.h"
#include "desktop/src/system/self_place.h"
#include "desktop/src/updater/install_journal.h"

int main(int argc, char** argv) {
  // Pool threads each get an allocator arena that keeps what they freed (a
  // parsed catalog is tens of megabytes): two arenas hold far less at rest.
  ::mallopt(M_ARENA_MAX, 2);
  // `__cli <args…>` becomes the bundled engine command before anything of the
  // application starts (no logging, no threads, no window).
  tavorin_desktop::cli_install::forward_cli_if_requested(argc, argv);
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
  // An install cut short (killed between its renames) is put right before our
  // own place is read: started from the backup, we then run from the
  // bundle's path again.
  const auto recovery = tavorin_desktop::updater::recover();
  // Where we run from, read before an update can swap the bundle under us.
  const auto& place = tavorin_desktop::self_place::get();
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
  quorvex_common::log::install_panic_hook("desktop", "桌面");
  // The desktop's events go under "quorvex_desktop", which the default filter
  // ("quorvex=info,warn") keeps at info: the day's log says what ran.
  quorvex_common::log::get("quorvex_desktop")
      ->info("desktop {} started (pid {})", tavorin_desktop::app::kVersion, static_cast<long>(::getpid()));

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvex"));
  QApplication::setApplicationVersion(QString::fromStdString(place.version));
  // Joined before the first text is measured: two readers at once would
  // each read it all.
  if (fonts_read.joinable()) fonts_read.join();
  return tavorin_desktop::main::run_app(app);
}
