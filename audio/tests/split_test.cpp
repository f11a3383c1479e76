#include "audio/src/split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "audio/src/decode.h"
#include "audio/tests/fixtures.h"

namespace split_test {

namespace fx = audio_fixtures;
namespace split = quorvex_audio::split;
using split::Segment;
using split::Splitter;

namespace {

// A signal of constant loudness: every 800-sample frame has the same energy.
std::vector<int16_t> uniform(size_t n, int16_t level = 1000) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = (i % 2) ? level : static_cast<int16_t>(-level);
  return s;
}

void fill(std::vector<int16_t>& s, size_t from, size_t to, int16_t level) {
  for (size_t i = from; i < to; ++i) s[i] = (i % 2) ? level : static_cast<int16_t>(-level);
}

// Hands out a fixed signal in reads of at most `chunk` samples, then ends or
// fails; remembers how far it was read.
struct Scripted : split::SampleSource {
  std::vector<int16_t> signal;
  size_t chunk;
  bool fail_at_end;
  size_t given = 0;
  Scripted(std::vector<int16_t> s, size_t c = 16000, bool f = false) : signal(std::move(s)), chunk(c), fail_at_end(f) {}
  quorvex::Result<size_t> read_samples(std::span<int16_t> out) override {
    if (given == signal.size()) {
      if (fail_at_end) return quorvex::Error(quorvex_audio::decode::kMidwayError);
      return size_t{0};
    }
    const size_t n = std::min({out.size(), chunk, signal.size() - given});
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(given), n, out.begin());
    given += n;
    return n;
  }
};

std::vector<Segment> drain(Splitter& s) {
  std::vector<Segment> out;
  while (auto seg = s.next_segment()) out.push_back(std::move(*seg));
  return out;
}

// Indices count from 0, each segment starts where the previous one ended, and
// together they hold every sample once, in order.
void expect_continuous(const std::vector<Segment>& segs, size_t total) {
  uint64_t at = 0;
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_EQ(segs[i].index, i);
    EXPECT_FLOAT_EQ(segs[i].start, static_cast<float>(at / 16000.0));
    at += segs[i].samples.size();
    EXPECT_FLOAT_EQ(segs[i].end, static_cast<float>(at / 16000.0));
    if (i) {
      EXPECT_EQ(segs[i].start, segs[i - 1].end);
    }
  }
  EXPECT_EQ(at, total);
}

}  // namespace

TEST(CutLength, ChoosesTheQuietestFrameNearTheTarget) {
  constexpr uint64_t T = 16000, W = 8000;  // search 8000 … 24000, centre 16000
  struct Case {
    const char* what;
    std::vector<int16_t> buffer;
    uint64_t target, radius, want;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than the target: all of it", uniform(100), T, W, 100});
  cases.push_back({"exactly the target", uniform(T), T, W, T});
  cases.push_back({"no radius: exactly the target", uniform(3 * T), T, 0, T});
  cases.push_back({"loudness everywhere the same: the centre", uniform(3 * T), T, W, T});
  cases.push_back({"short tail: the range ends at the buffer", uniform(20000), T, W, 14000});
  cases.push_back({"radius above the target: the search starts at 0", uniform(3 * T), 4000, 8000, 6000});
  {
    // Silent frames start at 10000 … 13200; the one whose middle is nearest
    // the centre starts at 13200.
    auto s = uniform(2 * T);
    fill(s, 10000, 14000, 0);
    cases.push_back({"digital silence: middle of the silent frame nearest the centre", s, T, W, 13600});
  }
  {
    // Two silent stretches at the same distance from the centre.
    auto s = uniform(2 * T);
    fill(s, 12000, 13200, 0);
    fill(s, 18800, 20000, 0);
    cases.push_back({"equally near silences: the earlier", s, T, W, 12800});
  }
  {
    auto s = uniform(2 * T);
    fill(s, 20000, 20800, 600);  // energy 0.36 of the rest
    cases.push_back({"a clearly quieter spot wins", s, T, W, 20400});
  }
  {
    auto s = uniform(2 * T);
    fill(s, 20000, 20800, 800);  // energy 0.64: less than twice as quiet as the centre
    cases.push_back({"a slightly quieter spot does not", s, T, W, 16000});
  }
  cases.push_back({"a zero target still makes progress", uniform(10), 0, 0, 1});
  for (const auto& c : cases) {
    EXPECT_EQ(split::detail::cut_length(c.buffer, c.target, c.radius), c.want) << c.what;
  }
}

TEST(Splitter, InputShorterThanTheTargetIsOneSegment) {
  Splitter s(std::make_unique<Scripted>(uniform(12345)), 60, 15);
  auto seg = s.next_segment();
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->index, 0u);
  EXPECT_EQ(seg->samples.size(), 12345u);
  EXPECT_EQ(seg->start, 0.0f);
  EXPECT_FLOAT_EQ(seg->end, 12345 / 16000.0f);
  EXPECT_FALSE(s.next_segment());
  EXPECT_FALSE(s.next_segment());
  EXPECT_FALSE(s.read_error());
}

TEST(Splitter, NoRadiusCutsExactlyAtTheTarget) {
  const size_t total = 5 * 16000 + 777;
  Splitter s(std::make_unique<Scripted>(uniform(total), 5000), 2, 0);
  const auto segs = drain(s);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].samples.size(), 32000u);
  EXPECT_EQ(segs[1].samples.size(), 32000u);
  EXPECT_EQ(segs[2].samples.size(), 16777u);
  expect_continuous(segs, total);
}

TEST(Splitter, ReadFailureEndsTheInputButKeepsWhatWasRead) {
  Splitter s(std::make_unique<Scripted>(uniform(40000), 16000, true), 1, 0);
  const auto segs = drain(s);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[2].samples.size(), 8000u);
  expect_continuous(segs, 40000);
  ASSERT_TRUE(s.read_error());
  EXPECT_EQ(*s.read_error(), "音频解码中途失败（文件可能损坏或截断）");
  EXPECT_FALSE(s.next_segment());
}

TEST(Splitter, ReadsOnlyAWindowAhead) {
  // Ten minutes at 60 s / 15 s: never more than target + radius + one read
  // block ahead of what was handed out.
  const size_t total = 600 * 16000;
  auto src = std::make_unique<Scripted>(uniform(total));
  Scripted* raw = src.get();
  Splitter s(std::move(src), 60, 15);
  uint64_t handed = 0;
  while (auto seg = s.next_segment()) {
    EXPECT_LE(raw->given, handed + (60 + 15) * 16000 + 15999);
    handed += seg->samples.size();
  }
  EXPECT_EQ(handed, total);
}

TEST(Splitter, CutsLandInsidePlantedSilence) {
  // 30 s of noise with silence from 12.0 s to 12.6 s; segments of 10 s cut
  // within 5 s of their target: the first cut must fall into the silence.
  for (const char* name : {"quiet.wav", "quiet.m4a"}) {
    SCOPED_TRACE(name);
    auto opened = Splitter::open(fx::get(name), 10, 5);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    Splitter s = std::move(*opened);
    auto first = s.next_segment();
    ASSERT_TRUE(first);
    EXPECT_GT(first->end, 12.0f);
    EXPECT_LT(first->end, 12.6f);

    // Moved between owners (as into a background task) it carries on.
    Splitter later = std::move(s);
    std::vector<Segment> segs{std::move(*first)};
    for (auto& seg : drain(later)) segs.push_back(std::move(seg));
    size_t total = 0;
    for (const auto& seg : segs) total += seg.samples.size();
    EXPECT_NEAR(static_cast<double>(total), 30 * 16000.0, 30);
    expect_continuous(segs, total);
    EXPECT_FALSE(later.read_error());
  }
}

TEST(Splitter, OpenFailsAsTheDecoderDoes) {
  auto s = Splitter::open(fx::write("empty.wav", ""), 60, 15);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "音频为空");
}

}  // namespace split_test
