#pragma once
// The engine's own timing figures of one reply (a chat or translation stream,
// a transcription, an OCR result, a search), the merge over the pieces of one
// long task, and the small speed line shown under a result.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavorin_desktop::timings {

struct Timings {
  // Tokens per second over the whole request; 0 when unknown.
  double tok_per_s = 0.0;
  // Generation speed after the first token; only a positive finite value.
  std::optional<double> decode_tok_per_s;
  // Time to first token.
  std::optional<std::uint64_t> ttft_ms;
  std::uint64_t elapsed_ms = 0;
  // Model load time inside the request.
  std::uint64_t load_ms = 0;

  // Reads the "timings" object of a whole reply; nothing when the reply has
  // none or it is not an object. Each member is read leniently.
  static std::optional<Timings> parse(const nlohmann::json& reply);
  static std::optional<Timings> parse(const nlohmann::ordered_json& reply);

  // Combines the records of the pieces of one task: times summed, rates
  // weighted by time, the first piece's time to first token. Nothing for an
  // empty list.
  static std::optional<Timings> merge(const std::vector<Timings>& pieces);

  // "42 tok/s (writing) · first token 0.3s · load 1.2s" in the current UI
  // language; nothing when there is nothing to say. The throughput style names
  // the rate as processing speed and leaves out the time to first token.
  static std::optional<std::string> readout_line(const Timings& t, bool throughput);

  bool operator==(const Timings&) const = default;
};

// Nearest value with one decimal, halves away from zero.
double round1(double v);

}  // namespace tavorin_desktop::timings
