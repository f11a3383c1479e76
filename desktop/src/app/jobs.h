#pragma once
// The children of the long engine jobs and the job files they write, held so
// that the controller's end kills, reaps and deletes what is still running.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/src/app/job_runner.h"
#include "desktop/src/serve/process.h"

namespace tavorin_desktop::app {

// Kinds of long engine job, each with its child slot. (The device sign-in
// has a slot of its own kind, `AccountState::login_slot`, which also tracks
// its attempt.)
enum class Job : uint8_t {
  Migration,
  KbIndex,
  Import,
  FtDownload,
  ModelDownload,
  Bench,
  GpuBackend,
};
inline constexpr size_t kJobKinds = 7;

class JobsState {
 public:
  JobsState();
  JobsState(const JobsState&) = delete;
  JobsState& operator=(const JobsState&) = delete;

  std::shared_ptr<process::ChildSlot> job_slot(Job j) const { return job_slots_[size_t(j)]; }
  // The runner of the jobs moved onto it (the knowledge-base index so far);
  // its runs end by their kind's teardown rule with the controller.
  JobRunner runner;
  // Job files to delete when the controller ends while the job runs.
  std::optional<std::filesystem::path> download_log;
  std::optional<std::filesystem::path> ft_download_log;
  std::optional<std::filesystem::path> kb_log;
  std::optional<std::filesystem::path> migrate_log;
  std::optional<std::filesystem::path> bench_result_file;
  std::optional<std::filesystem::path> bench_log_file;

  // The controller's end: tears the runner's runs down, kills and reaps the children of the model download,
  // tuned-model download, knowledge-base index, migration and benchmark jobs,
  // and deletes the job files still recorded.
  void end_all();

 private:
  std::array<std::shared_ptr<process::ChildSlot>, kJobKinds> job_slots_;
};

}  // namespace tavorin_desktop::app
