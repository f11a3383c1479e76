#pragma once
// Waiting in a test with the event loop running: QTest::qWaitFor with its
// limit scaled like every other wait (see wait.h).
#include <QTest>

#include "testsupport/wait.h"

namespace quorvex::testing {

template <class Pred>
bool wait_for(Pred&& pred, int ms = 5000) {
  return QTest::qWaitFor(std::forward<Pred>(pred), static_cast<int>(scaled_limit(std::chrono::milliseconds(ms)).count()));
}

}  // namespace quorvex::testing
