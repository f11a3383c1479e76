#pragma once
// Any audio or video file the user picks, as a forward-only stream of signed
// 16-bit mono samples at 16,000 Hz.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audio/src/m4a.h"
#include "audio/src/sample_source.h"
#include "audio/src/texts.h"
#include "common/src/error.h"

namespace quorvex_audio::decode {

inline constexpr uint32_t kSampleRate = 16000;
// The whole-file decode stops at three hours of 16 kHz samples.
inline constexpr uint64_t kMaxWholeFileSamples = 172'800'000;

inline constexpr const char* kMidwayError = texts::kMidway;

class Decoder final : public split::SampleSource {
 public:
  // MP4-family files (extensions m4a, aac, mp4, m4b in any letter case) are
  // decoded through an intermediate WAV in the temporary folder that lives as
  // long as the Decoder; every other file is decoded directly. A video file
  // yields its audio track.
  static quorvex::Result<Decoder> open(const std::filesystem::path& path);

  Decoder(Decoder&& o) noexcept;
  Decoder& operator=(Decoder&& o) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() override;

  // Fills `out` completely unless the stream ends first; 0 only at the end
  // (and on every call after it). A failure drops the samples of this call,
  // and every later call fails the same way.
  quorvex::Result<size_t> read_samples(std::span<int16_t> out) override;

  // The intermediate WAV of an MP4-family file, empty for other files.
  const std::filesystem::path& temp_path() const { return temp_.path(); }

  // The container's idea of the length in 16 kHz samples, 0 when unknown.
  // Only a hint (for reserving memory).
  uint64_t estimated_samples() const;

 private:
  struct Impl;
  Decoder(std::unique_ptr<Impl> impl, m4a::TempFile temp);

  // The intermediate file is removed after the stream reading it is closed
  // (members are destroyed in reverse order; the destructor also says so).
  m4a::TempFile temp_;
  std::unique_ptr<Impl> impl_;
};

// Decodes a whole file into the bytes of a 16 kHz mono WAV file (44-byte
// header, then the samples). At most three hours; any read failure fails the
// whole call.
quorvex::Result<std::vector<uint8_t>> decode_file_to_wav16k(const std::filesystem::path& path);

namespace detail {
// The same with another cap on the sample count.
quorvex::Result<std::vector<uint8_t>> decode_file_to_wav16k(const std::filesystem::path& path, uint64_t max_samples);

// Reads `source` to its end into the bytes of a 16 kHz mono WAV file, with
// at most `max_samples` samples; `expected_samples` (0 when unknown) sizes the
// first allocation.
quorvex::Result<std::vector<uint8_t>> collect_wav16k(split::SampleSource& source, uint64_t max_samples,
                                                     uint64_t expected_samples);

// The lower-cased (ASCII) extension of the file name: the text after its last
// dot; none (empty) when the only dot is the first character or there is none.
std::string extension_of(const std::filesystem::path& path);
}  // namespace detail

}  // namespace quorvex_audio::decode
