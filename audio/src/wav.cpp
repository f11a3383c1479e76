/*
 * Writes 16-bit PCM WAV data in memory. to_wav() checks the length, puts the mono header from
 * header() first and lets append_samples_le() add the samples, while header_bytes() also serves
 * other channel counts. Numbers are stored little-endian whatever the host's byte order.
 */
#include "audio/src/wav.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvex_audio::wav {

std::array<uint8_t, kHeaderBytes> header_bytes(uint32_t data_bytes, uint32_t rate, uint16_t channels) {
  std::array<uint8_t, kHeaderBytes> h{};
  uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 32000 data bytes give 32036.
  put_u32le(p + 4, data_bytes + 36u);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_u32le(p + 16, 16);
  put_u16le(p + 20, 1);  // PCM
  put_u16le(p + 22, channels);
  put_u32le(p + 24, rate);
  // Bytes per second: 44100 Hz stereo gives 176400.
  put_u32le(p + 28, rate * channels * 2u);
  put_u16le(p + 32, static_cast<uint16_t>(channels * 2u));
  put_u16le(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32le(p + 40, data_bytes);
  return h;
}

std::array<uint8_t, kHeaderBytes> header(uint32_t samples, uint32_t rate) {
  return header_bytes(samples * 2u, rate, 1);
}

void append_samples_le(std::vector<uint8_t>& out, std::span<const int16_t> samples) {
  const size_t at = out.size();
  out.resize(at + samples.size() * 2);
  uint8_t* dst = out.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!samples.empty()) std::memcpy(dst, samples.data(), samples.size() * 2);
  } else {
    for (int16_t s : samples) {
      put_u16le(dst, static_cast<uint16_t>(s));
      dst += 2;
    }
  }
}

std::vector<uint8_t> to_wav(std::span<const int16_t> samples, uint32_t rate) {
  const uint64_t n = samples.size();
  // Checked on the 64-bit count, before the cast to uint32_t and the doubling in header() could
  // cut it short.
  if (n > kMaxSamples) {
    throw std::length_error("PCM 过长（" + std::to_string(n) +
                            " 样本），WAV 头 u32 长度字段会溢出——应由上游切片");
  }
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + n * 2);
  const auto h = header(static_cast<uint32_t>(n), rate);
  out.insert(out.end(), h.begin(), h.end());
  append_samples_le(out, samples);
  return out;
}

}  // namespace quorvex_audio::wav
