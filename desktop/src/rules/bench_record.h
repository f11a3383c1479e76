#pragma once
// One benchmark result as the desktop reads it from the engine's result file
// (serve::bench_read). On its own so that code which only carries results (the
// job runner) does not pull in the whole engine client.
#include <optional>
#include <string>

namespace tavorin_desktop::serve {

// One benchmark result. Number fields are absent when the engine's member is
// missing or not a JSON number.
struct BenchView {
  std::optional<double> load_secs;  // loadMs / 1000
  std::optional<double> ttft_ms;
  std::optional<double> decode_tok_per_s;
  std::optional<double> ms_per_page;
  std::optional<double> output_tok_per_s;
  std::optional<double> ms_per_item;
  std::optional<double> items_per_s;
  std::optional<double> realtime_factor;
  std::optional<double> ms_per_audio_min;
  std::optional<double> peak_gb;  // peakRssBytes / 2^30
  std::string model_id;
  std::string task;        // "chat" when the engine gave none
  std::string task_label;  // "bench.task.<task>" for the five known tasks, else the task itself
  std::optional<std::string> record_id;
  bool endpoint = false;   // a remote service was measured, not a local model
  bool operator==(const BenchView&) const = default;
};

}  // namespace tavorin_desktop::serve
