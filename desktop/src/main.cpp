// Program entry of the desktop application.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/src/log.h"
#include "desktop/src/app/main.h"
#include "desktop/src/autostart.h"
#include "desktop/src/cli_install.h"
#include "desktop/src/updater/updater.h"

int main(int argc, char** argv) {
  // `__cli <args…>` becomes the bundled engine command before anything of the
  // application starts (no logging, no threads, no window).
  tavorin_desktop::cli_install::forward_cli_if_requested(argc, argv);
  // Where we run from, read before an update can swap the bundle under us.
  (void)tavorin_desktop::updater::running_exe();
  quorvex_common::log::init("desktop");
  try {
    std::thread(tavorin_desktop::autostart::imp::cleanup_legacy).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  quorvex_common::log::install_panic_hook("desktop", "桌面");

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvex"));
  QApplication::setApplicationVersion(QString::fromLatin1(tavorin_desktop::app::kVersion));
  return tavorin_desktop::main::run_app(app);
}
