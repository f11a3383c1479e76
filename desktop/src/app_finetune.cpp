/*
 * Picks the fine-tune step shown on arrival: a running download outranks the job status, and a
 * missing or unrecognised status keeps the current step.
 */
#include "desktop/src/app_finetune.h"

namespace tavorin_desktop::app {

uint8_t FinetuneState::ft_step_on_arrival(uint8_t current, bool download_running,
                                          const std::optional<std::string>& job_status) {
  if (download_running) return 4;
  if (job_status == "done") return 4;
  if (job_status == "queued" || job_status == "training") return 3;
  return current;
}

}  // namespace tavorin_desktop::app
