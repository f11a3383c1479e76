#pragma once
// Cuts the 16 kHz mono stream into segments of about a target length, each
// cut placed at the quietest 50 ms near its target so words are rarely split.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/src/sample_source.h"
#include "common/src/error.h"

namespace quorvex_audio::split {

struct Segment {
  std::vector<int16_t> samples;
  uint64_t index = 0;  // 0 for the first segment
  float start = 0;     // seconds from the beginning of the file
  float end = 0;
};

class Splitter {
 public:
  // Opens the file's decoder; nothing is read before the first segment.
  static quorvex::Result<Splitter> open(const std::filesystem::path& path, uint32_t segment_secs,
                                        uint32_t search_secs);

  // Splits any sample source (the file decoder, or a stand-in in tests).
  Splitter(std::unique_ptr<SampleSource> source, uint32_t segment_secs, uint32_t search_secs);

  Splitter(Splitter&&) noexcept = default;
  Splitter& operator=(Splitter&&) noexcept = default;

  // The next segment, or none once every sample was handed out. A read
  // failure ends the input: what was read before it is still handed out, and
  // the failure is kept in read_error().
  std::optional<Segment> next_segment();

  // The message of the last failed read, if any.
  const std::optional<std::string>& read_error() const { return read_error_; }

 private:
  void fill();

  std::vector<int16_t> buffer_;
  std::optional<std::string> read_error_;
  std::unique_ptr<SampleSource> source_;
  uint64_t target_ = 0;
  uint64_t radius_ = 0;
  uint64_t handed_out_ = 0;
  uint64_t next_index_ = 0;
  bool end_of_input_ = false;
};

namespace detail {
// How many of the buffered samples the next segment takes, for target T and
// search radius W in samples: the whole buffer when it holds at most T;
// otherwise the middle of the quietest 800-sample frame within T ± W, or the
// range centre when that frame is not clearly quieter than the centre.
// Always at least 1 and at most the buffer length (for a non-empty buffer).
uint64_t cut_length(std::span<const int16_t> buffer, uint64_t target, uint64_t radius);
}  // namespace detail

}  // namespace quorvex_audio::split
