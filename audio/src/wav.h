#pragma once
// 16-bit mono PCM WAV: the 44-byte header and whole files in memory.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvex_audio::wav {

inline constexpr size_t kHeaderBytes = 44;

// Largest sample count whose RIFF size (2n + 36) still fits in 32 bits.
inline constexpr uint64_t kMaxSamples = 2'147'483'625;

// Header of a 16-bit mono PCM WAV holding `samples` samples at `rate` Hz.
// Sizes are computed in 32-bit unsigned arithmetic.
std::array<uint8_t, kHeaderBytes> header(uint32_t samples, uint32_t rate);

// A complete WAV file: header, then the samples little-endian. The output is
// allocated once at its final size. More than kMaxSamples samples is a caller
// bug (long audio is cut before it gets here) and throws std::length_error.
std::vector<uint8_t> to_wav(std::span<const int16_t> samples, uint32_t rate);

// Little-endian helpers shared with the decoders.
inline void put_u16le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The same 44-byte layout for any channel count (16 bits per sample), with
// the data size given in bytes. Used for the intermediate multi-channel WAV.
std::array<uint8_t, kHeaderBytes> header_bytes(uint32_t data_bytes, uint32_t rate, uint16_t channels);

// Appends `samples` to `out` as little-endian 16-bit values.
void append_samples_le(std::vector<uint8_t>& out, std::span<const int16_t> samples);

}  // namespace quorvex_audio::wav
