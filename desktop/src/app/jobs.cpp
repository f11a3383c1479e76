/*
 * Passes the controller's end on to the runner's teardown in one call.
 */
#include "desktop/src/app/jobs.h"

namespace tavorin_desktop::app {

void JobsState::end_all() { runner.teardown(); }

}  // namespace tavorin_desktop::app
