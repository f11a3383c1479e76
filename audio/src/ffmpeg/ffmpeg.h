#pragma once
// Inside the decoder library: the two decoding roads behind its table.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "audio/src/m4a.h"
#include "common/src/error.h"

namespace quorvex_audio::ffmpeg {

// MP4-family files into a temporary WAV at their own rate and channels.
quorvex::Result<m4a::TempFile> decode_to_temp_wav(const std::filesystem::path& path,
                                                  const m4a::detail::Limits& limits);

// Any other file straight to 16 kHz mono s16.
class Stream16k {
 public:
  static quorvex::Result<std::unique_ptr<Stream16k>> open(const std::filesystem::path& path);
  // The WAV that decode_to_temp_wav wrote, read without the demuxer; any other
  // file is opened as open() does.
  static quorvex::Result<std::unique_ptr<Stream16k>> open_own_wav(const std::filesystem::path& path);
  virtual ~Stream16k() = default;
  // Fills `out` unless the stream ends first; an error once it failed.
  virtual quorvex::Result<size_t> read(std::span<int16_t> out) = 0;
  virtual uint64_t estimate() const = 0;
};

}  // namespace quorvex_audio::ffmpeg
