#include "desktop/src/app/jobs.h"

#include <system_error>
#include <utility>

namespace tavorin_desktop::app {

JobsState::JobsState() {
  for (auto& slot : job_slots_) slot = std::make_shared<process::ChildSlot>();
}

void JobsState::end_all() {
  runner.teardown();
  for (Job j : {Job::ModelDownload, Job::FtDownload, Job::KbIndex, Job::Migration, Job::Bench}) {
    (void)job_slot(j)->kill_and_reap();
  }
  for (auto* f : {&download_log, &ft_download_log, &kb_log, &migrate_log, &bench_result_file, &bench_log_file}) {
    if (auto p = std::exchange(*f, std::nullopt)) {
      std::error_code ec;
      std::filesystem::remove(*p, ec);
    }
  }
}

}  // namespace tavorin_desktop::app
