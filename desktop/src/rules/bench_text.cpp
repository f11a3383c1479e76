/*
 * Builds the rows the benchmark dialog lists for one result. metric_rows picks the metrics by the
 * exact task string, and the small formatters turn each optional number into text, so what an
 * absent number reads as is decided in them alone. The texts for absent values are taken from
 * i18n::tr during the call and stored as strings, so rows built before a language switch keep the
 * old language until they are built again.
 */
#include "desktop/src/rules/bench_text.h"

#include <charconv>
#include <optional>

#include "common/src/numtext.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::bench_text {

namespace numtext = quorvex_common::numtext;

std::string free_form(double v) {
  char buf[64];
  // The shortest form of a double needs at most 24 characters, so it fits buf and the two-decimal
  // text is only a fallback.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : numtext::fixed(v, 2);
}

namespace {

std::string unmeasured() { return std::string(i18n::tr("bench.unmeasured")); }

// A figure a remote run cannot have (its load time and memory are the
// service's own).
std::string local_only(const serve::BenchView& v, const std::optional<double>& x, int decimals,
                       const char* unit) {
  // A present number is shown even for a remote run; endpoint matters only when it is absent.
  if (x) return numtext::fixed(*x, decimals) + unit;
  return v.endpoint ? std::string(i18n::tr("bench.not_applicable")) : unmeasured();
}

std::string fixed_or(const std::optional<double>& x, int decimals, const char* unit) {
  return x ? numtext::fixed(*x, decimals) + unit : unmeasured();
}

std::string free_or(const std::optional<double>& x, const char* unit) {
  return x ? free_form(*x) + unit : unmeasured();
}

}  // namespace

std::vector<MetricRow> metric_rows(const serve::BenchView& v) {
  std::vector<MetricRow> rows;
  rows.push_back({"bench.m.load", local_only(v, v.load_secs, 1, " s")});
  const std::string& t = v.task;
  if (t == "asr") {
    rows.push_back({"bench.m.realtime", fixed_or(v.realtime_factor, 1, "× 实时")});
    // Absence is carried through the conversion, so a missing figure does not turn into 0.0 s;
    // 1500 ms reads as 1.5 s.
    std::optional<double> secs;
    if (v.ms_per_audio_min) secs = *v.ms_per_audio_min / 1000.0;
    rows.push_back({"bench.m.audio_min", fixed_or(secs, 1, " s")});
  } else if (t == "ocr") {
    rows.push_back({"bench.m.page", fixed_or(v.ms_per_page, 0, " ms")});
    rows.push_back({"bench.m.output", free_or(v.output_tok_per_s, " tok/s")});
  } else if (t == "embed") {
    rows.push_back({"bench.m.item", fixed_or(v.ms_per_item, 1, " ms")});
    rows.push_back({"bench.m.items", fixed_or(v.items_per_s, 1, " 条/s")});
  } else if (t == "chat" || t == "translate") {
    rows.push_back({"bench.m.ttft", fixed_or(v.ttft_ms, 0, " ms")});
    rows.push_back({"bench.m.decode", free_or(v.decode_tok_per_s, " tok/s")});
  }
  rows.push_back({"bench.m.peak", local_only(v, v.peak_gb, 1, " GB")});
  return rows;
}

}  // namespace tavorin_desktop::bench_text
