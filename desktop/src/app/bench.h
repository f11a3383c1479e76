#pragma once
// The benchmark of one model (a long job on the runner, shown by the benchmark
// dialog) with the copy and export of its record, and the engine's logs: their
// export into an archive, the logs folder and revealing an exported file.
#include <cstdint>
#include <optional>
#include <string>

#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/bench_record.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobs.h"

namespace tavorin_desktop::app {

class BenchState : public Feature {
 public:
  using Feature::Feature;

  // The model under test; the dialog is shown while it is set.
  std::optional<std::string> bench_model;
  bool bench_running = false;
  // Raised by start and stop: a run's events apply only while it holds.
  uint64_t bench_gen = 0;
  std::optional<serve::BenchView> bench_result;
  // Kept by their texts' keys, so a message on screen follows a language switch.
  std::optional<i18n::Msg> bench_error;          // why the last run gave no result
  std::optional<i18n::Msg> bench_action_error;   // the last copy or export failed
  std::optional<std::string> bench_export_path;    // the file the last export wrote
  // Raised by start and close: a copy or export answering later is dropped.
  uint64_t bench_action_gen = 0;

  bool logs_exporting = false;
  // The archive written by the last log export, or why there is none.
  std::optional<quorvex::Result<std::string, i18n::Msg>> log_export;

  // Starts a run for the model and shows the dialog; nothing while one runs.
  void start_bench(const std::string& model_id);
  // Ends the run (kills and reaps the job, deletes its files); the dialog stays.
  void stop_bench();
  // Stops and closes the dialog, forgetting the run.
  void close_bench();
  // The engine's record of the run as text on the clipboard ("bench-copy").
  void copy_bench();
  // The record written to a file (the engine's choice of place).
  void export_bench();
  // The current result's record id, or none with the notice set.
  std::optional<std::string> bench_record();
  void dismiss_bench_error();
  void dismiss_bench_path();

  void export_logs();
  void dismiss_log_export();
  // Both through the engine, in the background; nothing in the window changes.
  void open_logs_dir();
  void reveal_export(const std::string& path);

  // Hand-backs on the UI thread; stale ones (another generation) do nothing.
  void bench_finished(uint64_t gen, jobs::Outcome outcome);
  void bench_copied(uint64_t action_gen, quorvex::Result<std::string> text);
  void bench_exported(uint64_t action_gen, quorvex::Result<std::string> path);
  void logs_exported(quorvex::Result<std::string> outcome);
};

}  // namespace tavorin_desktop::app
