#pragma once
// What the benchmark programs share: a console reporter that also keeps the
// time of every run it reports, so a program can say after the table how two
// of its runs compare.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::bench {

// Prints the usual table and keeps each run's time per iteration.
class RunTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) {
        seconds_[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        for (const auto& [key, c] : r.counters) counters_[r.benchmark_name()][key] = c.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of the named run; none when it did not run (left
  // out by a filter) or failed.
  std::optional<double> seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    if (it == seconds_.end()) return std::nullopt;
    return it->second;
  }

  // The value of counter `key` in the named run, as the table shows it.
  std::optional<double> counter(const std::string& name, const std::string& key) const {
    const auto it = counters_.find(name);
    if (it == counters_.end()) return std::nullopt;
    const auto c = it->second.find(key);
    if (c == it->second.end()) return std::nullopt;
    return c->second;
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Runs the benchmarks the command line picks, reporting to `times`.
inline void run_benchmarks(int* argc, char** argv, RunTimes& times) {
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
}

}  // namespace quorvex::bench
