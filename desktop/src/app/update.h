#pragma once
// Application updates: the manual chain (check, download, install and
// relaunch) and the automatic loop that installs a newer release silently and
// then offers the restart.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/updater/updater.h"

namespace tavorin_desktop::app {

// The update's blocking steps (on the pool) and the process's end; tests
// replace single entries.
struct UpdateOps {
  std::function<updater::Answer<updater::CheckOutcome>()> check;
  std::function<std::filesystem::path()> staging_dir;
  // Downloads into the folder, telling its progress (on the pool's thread).
  std::function<updater::Answer<std::filesystem::path>(const updater::Release&, const std::filesystem::path&,
                                                       const updater::Progress&)>
      download;
  std::function<updater::Answer<std::filesystem::path>(const std::filesystem::path&)> install;
  // Starts the installed bundle (UI thread).
  std::function<updater::Answer<bool>(const std::filesystem::path&)> launch;
  // Starts the running bundle again (UI thread).
  std::function<updater::Answer<bool>()> restart;
  // Ends the application with this status after the controller's teardown.
  std::function<void(int)> quit;
  // Told each wait of the automatic loop before it starts (tests).
  std::function<void(std::chrono::seconds)> waiting;

  static std::shared_ptr<const UpdateOps> real();
};

class UpdateState : public Feature {
 public:
  using Feature::Feature;

  std::shared_ptr<const UpdateOps> ops = UpdateOps::real();

  bool update_busy = false;                         // an operation or an automatic pass runs
  std::optional<updater::Release> update_found;     // by the last manual check
  std::optional<std::string> update_installer;      // verified, by the last manual download
  std::optional<std::string> update_installed;      // installed by the loop; a restart is missing
  std::optional<i18n::Msg> update_msg;            // shown with the update row, kept by key
  std::optional<int> update_percent;                // of the manual download running, when announced

  // The loop's waits.
  static constexpr std::chrono::seconds kPassEvery{14400};
  static constexpr std::chrono::seconds kPendingRetry{1800};
  static constexpr uint32_t kPendingRetries = 4;

  void check_update();
  void download_update();
  void install_update();
  // Starts the new version and ends this one; a failure shows its text.
  void restart_for_update();
  // Hides the title bar's update pill.
  void dismiss_update_pill();
  // Starts the automatic loop when automatic updates are on (once, at start-up).
  void auto_update_check();

  // Runs the relaunch `started` gave and ends the application, or shows why not.
  void finish_relaunch(const updater::Answer<bool>& started);
};

}  // namespace tavorin_desktop::app
