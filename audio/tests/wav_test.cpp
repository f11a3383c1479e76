/*
 * Checks WAV headers and encoded samples byte by byte against fixed expected values. The helpers
 * assemble integers from single bytes, so the checks depend on neither the host's byte order nor
 * alignment. Header fields are tested first, then whole files, whose first 44 bytes must equal the
 * separately built header.
 */
#include "audio/src/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace wav_test {

namespace wav = quorvex_audio::wav;

namespace {

// The top byte is widened to unsigned before its shift, since 0xFF << 24 does not fit a signed
// int; the size-limit test reads such values.
uint32_t u32_at(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
std::string tag_at(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

}  // namespace

TEST(WavHeader, OneSecondAt16kHz) {
  const auto h = wav::header(16000, 16000);
  EXPECT_EQ(tag_at(&h[0]), "RIFF");
  // 16000 samples * 2 bytes + 36 header bytes that follow this field.
  EXPECT_EQ(u32_at(&h[4]), 32036u);
  EXPECT_EQ(tag_at(&h[8]), "WAVE");
  EXPECT_EQ(tag_at(&h[12]), "fmt ");
  EXPECT_EQ(u32_at(&h[16]), 16u);
  EXPECT_EQ(u16_at(&h[20]), 1u);       // PCM
  EXPECT_EQ(u16_at(&h[22]), 1u);       // mono
  EXPECT_EQ(u32_at(&h[24]), 16000u);   // rate
  EXPECT_EQ(u32_at(&h[28]), 32000u);   // byte rate
  EXPECT_EQ(u16_at(&h[32]), 2u);       // block align
  EXPECT_EQ(u16_at(&h[34]), 16u);      // bits
  EXPECT_EQ(tag_at(&h[36]), "data");
  EXPECT_EQ(u32_at(&h[40]), 32000u);
}

TEST(WavHeader, SizesAtTheLimitAndMultiChannelLayout) {
  // The largest accepted count keeps the RIFF size inside 32 bits.
  const auto big = wav::header(static_cast<uint32_t>(wav::kMaxSamples), 16000);
  EXPECT_EQ(u32_at(&big[4]), 4294967286u);  // 2 * 2147483625 + 36
  EXPECT_EQ(u32_at(&big[40]), 4294967250u);

  // The first argument counts data bytes, not samples: 400 stays 400 below, and the RIFF size is
  // 400 + 36.
  const auto st = wav::header_bytes(400, 44100, 2);
  EXPECT_EQ(u16_at(&st[22]), 2u);
  EXPECT_EQ(u32_at(&st[28]), 44100u * 4u);
  EXPECT_EQ(u16_at(&st[32]), 4u);
  EXPECT_EQ(u32_at(&st[4]), 436u);
  EXPECT_EQ(u32_at(&st[40]), 400u);
}

TEST(ToWav, HeaderThenLittleEndianSamples) {
  const int16_t samples[] = {0, 1, -1, 32767, -32768, 0x1234};
  const auto bytes = wav::to_wav(samples, 8000);
  // Fatal on mismatch, so the memcmp calls below cannot read past the end.
  ASSERT_EQ(bytes.size(), 44u + 2u * 6u);
  const auto h = wav::header(6, 8000);
  EXPECT_EQ(0, std::memcmp(bytes.data(), h.data(), 44));
  const uint8_t want[] = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12};
  EXPECT_EQ(0, std::memcmp(bytes.data() + 44, want, sizeof want));
}

TEST(ToWav, EmptyInputIsABareHeader) {
  const auto bytes = wav::to_wav({}, 16000);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32_at(&bytes[4]), 36u);
  EXPECT_EQ(u32_at(&bytes[40]), 0u);
}

}  // namespace wav_test
