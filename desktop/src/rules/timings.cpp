/*
 * Turns the "timings" object of an engine reply into a Timings record, merges the records of a
 * task done in pieces, and words a record as a short display line. Both parse overloads run one
 * template, so the two JSON types follow the same rules. A missing or mistyped member leaves its
 * field at a default, and merge and readout_line then treat that default as nothing measured. No
 * state is kept between calls.
 */
#include "desktop/src/rules/timings.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/src/numtext.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::timings {
namespace {

// Any JSON number as a double; nothing for other values.
template <class J>
std::optional<double> number(const J& v) {
  if (!v.is_number()) return std::nullopt;
  return v.template get<double>();
}

// A non-negative JSON integer; a fraction or a negative number gives nothing.
template <class J>
std::optional<std::uint64_t> count(const J& v) {
  // The library stores a parsed non-negative integer as unsigned, so values above the signed range
  // are caught here. The signed branch serves values set from code; 300.0 is a float and gives
  // nothing.
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto s = v.template get<std::int64_t>();
    if (s >= 0) return static_cast<std::uint64_t>(s);
  }
  return std::nullopt;
}

template <class J>
std::optional<Timings> parse_any(const J& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("timings");
  if (it == reply.end() || !it->is_object()) return std::nullopt;
  const J& t = *it;
  // The pointer leads into `reply` and is null for an absent key, so each field below is read only
  // when present.
  auto member = [&](const char* key) -> const J* {
    auto m = t.find(key);
    return m == t.end() ? nullptr : &*m;
  };
  Timings out;
  if (auto* v = member("tok_per_s")) {
    auto d = number(*v);
    if (d && std::isfinite(*d)) out.tok_per_s = *d;
  }
  if (auto* v = member("decode_tok_per_s")) {
    auto d = number(*v);
    if (d && std::isfinite(*d) && *d > 0) out.decode_tok_per_s = *d;
  }
  // An unusable value leaves the time to first token absent, while the two times below fall back
  // to 0: absent and 0 ms mean different things only here.
  if (auto* v = member("ttft_ms")) out.ttft_ms = count(*v);
  if (auto* v = member("elapsed_ms")) out.elapsed_ms = count(*v).value_or(0);
  if (auto* v = member("load_ms")) out.load_ms = count(*v).value_or(0);
  return out;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand, which is how the
  // overflow shows.
  std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// Nearest integer, halves away from zero, clamped to the signed 64-bit range;
// not-a-number gives 0.
std::int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  // The limit is 2^63, the first double past the signed range. llround has no defined result out
  // there, so both ends are cut off before it is called.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return std::llround(v);
}

std::string one_decimal_seconds(std::uint64_t ms) {
  return quorvex_common::numtext::fixed(static_cast<double>(ms) / 1000.0, 1);
}

}  // namespace

double round1(double v) { return std::round(v * 10.0) / 10.0; }

std::optional<Timings> Timings::parse(const nlohmann::json& reply) { return parse_any(reply); }
std::optional<Timings> Timings::parse(const nlohmann::ordered_json& reply) {
  return parse_any(reply);
}

std::optional<Timings> Timings::merge(const std::vector<Timings>& pieces) {
  if (pieces.empty()) return std::nullopt;
  Timings out;
  double weighted = 0.0, seconds = 0.0;
  double dec_weighted = 0.0, dec_measured = 0.0, dec_window = 0.0;
  for (const Timings& p : pieces) {
    out.elapsed_ms = add_sat(out.elapsed_ms, p.elapsed_ms);
    out.load_ms = add_sat(out.load_ms, p.load_ms);
    const double e = static_cast<double>(p.elapsed_ms) / 1000.0;
    // Weighting by time makes the merged rate total tokens over total seconds: 10 tok/s for 2 s
    // and 40 tok/s for 1 s give 60 / 3 = 20.
    weighted += p.tok_per_s * e;
    seconds += e;
    if (p.decode_tok_per_s && p.ttft_ms && p.elapsed_ms > *p.ttft_ms) {
      const double d = static_cast<double>(p.elapsed_ms - *p.ttft_ms) / 1000.0;
      dec_weighted += *p.decode_tok_per_s * d;
      dec_measured += d;
    }
    if (p.ttft_ms) {
      // A first token at or after the end leaves no decoding time; the comparison also keeps the
      // unsigned subtraction from wrapping.
      const std::uint64_t w = p.elapsed_ms > *p.ttft_ms ? p.elapsed_ms - *p.ttft_ms : 0;
      dec_window += static_cast<double>(w) / 1000.0;
    } else {
      // Without a first-token time the whole piece counts as decoding time. That lowers the
      // measured share: 1.5 s measured beside such a 2 s piece is 1.5 / 3.5, under one half, so
      // the rate is dropped.
      dec_window += e;
    }
  }
  out.tok_per_s = seconds > 0.0 ? round1(weighted / seconds) : 0.0;
  // A decode rate measured over less than half of the decoding time would
  // misrepresent the whole task, so it is left out then.
  if (dec_measured > 0.0 && dec_window > 0.0 && dec_measured / dec_window >= 0.5)
    out.decode_tok_per_s = round1(dec_weighted / dec_measured);
  // If the first piece has no such time the result has none either, even when later pieces do.
  out.ttft_ms = pieces.front().ttft_ms;
  return out;
}

std::optional<std::string> Timings::readout_line(const Timings& t, bool throughput) {
  using i18n::trf;
  std::vector<std::string> items;
  // The decode rate is preferred in both styles. A rate that rounds to 0, such as 0.4, gets no
  // item.
  const std::int64_t r = round_sat(t.decode_tok_per_s.value_or(t.tok_per_s));
  if (r > 0) {
    const char* key = throughput              ? "cap.readout.throughput"
                      : t.decode_tok_per_s ? "cap.readout.tps"
                                              : "cap.readout.tps_e2e";
    items.push_back(trf(key, {{"v", std::to_string(r)}}));
  }
  if (!throughput && t.ttft_ms)
    items.push_back(trf("cap.readout.ttft", {{"v", one_decimal_seconds(*t.ttft_ms)}}));
  // A load time of 0 is left out, whereas a first-token time of 0 is still shown because it is
  // present.
  if (t.load_ms != 0)
    items.push_back(trf("cap.readout.load", {{"v", one_decimal_seconds(t.load_ms)}}));
  if (items.empty()) return std::nullopt;
  // The dot only ever stands between two items.
  std::string line;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) line += " \xC2\xB7 ";
    line += items[i];
  }
  return line;
}

}  // namespace tavorin_desktop::timings
