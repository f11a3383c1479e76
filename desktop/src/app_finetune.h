#pragma once
// Cloud fine-tuning: where the fine-tune page stands. (The tuned models
// themselves are listed by the models state.)
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/src/app_feature.h"

namespace tavorin_desktop::app {

class FinetuneState : public Feature {
 public:
  using Feature::Feature;

  uint8_t ft_step = 0;  // 0 hub, 1 recipe list, 2 recipe detail, 3 job progress, 4 done
  bool ft_recipes_loaded = false;
  std::optional<std::string> ft_job_status;  // status text of the current fine-tune job
  bool ft_download_running = false;

  // The fine-tune step shown when the page is entered.
  static uint8_t ft_step_on_arrival(uint8_t current, bool download_running,
                                    const std::optional<std::string>& job_status);
  // Loads the recipes (not built yet).
  void ft_open();
};

}  // namespace tavorin_desktop::app
