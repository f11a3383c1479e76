#pragma once
// The stream of 16 kHz mono samples that the splitter reads.
#include <cstdint>
#include <span>

#include "common/src/error.h"

namespace quorvex_audio::split {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Fills the front of `out` and returns how many samples were written;
  // 0 means the end of the stream. An error carries the message to show.
  virtual quorvex::Result<size_t> read_samples(std::span<int16_t> out) = 0;
};

}  // namespace quorvex_audio::split
