#pragma once
// What the benchmark dialog shows of a result: the metric rows the task calls
// for, each with its label key and its value text in the current language.
#include <string>
#include <vector>

#include "desktop/src/rules/bench_record.h"

namespace tavorin_desktop::bench_text {

struct MetricRow {
  std::string label_key;  // "bench.m.<metric>"
  std::string value;      // the number with its unit, or the absent-value text
  bool operator==(const MetricRow&) const = default;
};

// Load first and peak memory last; between them the two rows of the task
// ("asr", "ocr", "embed", "chat" and "translate"), none for any other task.
std::vector<MetricRow> metric_rows(const serve::BenchView& v);

// The shortest decimal text that reads back as `v` ("38", "41.25"),
// independent of the process locale.
std::string free_form(double v);

}  // namespace tavorin_desktop::bench_text
