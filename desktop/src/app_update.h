#pragma once
// Application updates: the prepared update that waits for a relaunch.
#include <optional>
#include <string>

#include "desktop/src/app_feature.h"

namespace tavorin_desktop::app {

class UpdateState : public Feature {
 public:
  using Feature::Feature;

  std::optional<std::string> pending_update_version;  // an update waits for a relaunch
  std::optional<std::string> pending_update_installer;

  // Hides the title bar's update pill.
  void dismiss_update_pill();
  // Relaunches into the prepared update (not built yet).
  void restart_for_update();
  // The start-up check for a new version (not built yet).
  void auto_update_check();
};

}  // namespace tavorin_desktop::app
