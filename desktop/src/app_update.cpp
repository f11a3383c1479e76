/*
 * Forgets the waiting update's version and installer together, then notifies the controller.
 */
#include "desktop/src/app_update.h"

#include "desktop/src/app.h"

namespace tavorin_desktop::app {

void UpdateState::dismiss_update_pill() {
  pending_update_version.reset();
  pending_update_installer.reset();
  d_.notify();
}

}  // namespace tavorin_desktop::app
