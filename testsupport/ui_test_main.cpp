// gtest main for UI tests: a QApplication on the offscreen platform, so the
// tests run without a display (and ctest can list them at any time).
#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/src/engine/cmd.h"
#include "desktop/src/system/process.h"
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  // As the application does at its end: no engine command a test left
  // running (a hung stand-in) outlives the test program.
  tavorin_desktop::process::refuse_tied_children();
  tavorin_desktop::process::end_tied_children(tavorin_desktop::serve::kCommandEndGrace);
  // Every result is reported by now. A task a test left on a background
  // thread may still be finishing; ending the process here, without running
  // static destructors and the application's teardown under it, keeps such a
  // task from touching torn-down globals and turning a passed run into a crash.
  std::fflush(nullptr);
  std::_Exit(rc);
}
