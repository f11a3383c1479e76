/*
 * Cuts a sample stream into back-to-back segments. For each segment, fill() tops the buffer up to
 * target plus radius, detail::cut_length picks how many samples to take, and next_segment() moves
 * those out of the front. The remainder stays buffered and starts the next segment, so no sample
 * is lost or repeated.
 */
#include "audio/src/split.h"

#include <algorithm>
#include <limits>

#include "audio/src/decode.h"

namespace quorvex_audio::split {
namespace {

constexpr uint64_t kRate = 16000;
constexpr size_t kBlock = 16000;       // reads are one second each
constexpr uint64_t kFrame = 800;       // 50 ms

uint64_t energy(const int16_t* p, uint64_t n) {
  uint64_t e = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t s = p[i];
    // The largest square, 32768 * 32768 = 2^30, still fits in int32_t.
    e += static_cast<uint64_t>(s * s);
  }
  return e;
}

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

float seconds(uint64_t samples) { return static_cast<float>(static_cast<double>(samples) / 16000.0); }

}  // namespace

namespace detail {

uint64_t cut_length(std::span<const int16_t> buffer, uint64_t target, uint64_t radius) {
  const uint64_t len = buffer.size();
  if (len == 0) return 0;
  if (len <= target) return len;
  // Unsigned subtraction would wrap for a radius above the target, so the range then starts at 0.
  const uint64_t lo = radius > target ? 0 : target - radius;
  const uint64_t hi = std::min(len, target + radius);
  uint64_t cut;
  if (lo + 1 >= hi) {
    cut = hi;
  } else {
    const uint64_t f = std::min<uint64_t>(hi - lo, kFrame);
    const uint64_t h = f / 2;
    const uint64_t step = h ? h : 1;
    // With target 480000, radius 80000 and a full buffer the range is 400000 to 560000 and the
    // centre 480000. If the input ends at 500000, the centre moves to 450000.
    const uint64_t centre = (lo + hi) / 2;
    const int16_t* s = buffer.data();

    uint64_t best_p = lo;
    uint64_t best_e = energy(s + lo, f);
    uint64_t best_d = distance(centre, lo + h);
    for (uint64_t p = lo + step; p + f <= hi; p += step) {
      const uint64_t e = energy(s + p, f);
      const uint64_t d = distance(centre, p + h);
      // Equal energies go to the frame nearest the centre, so pure silence is cut near the middle
      // rather than at the range's start.
      if (e < best_e || (e == best_e && d < best_d)) {
        best_p = p;
        best_e = e;
        best_d = d;
      }
    }
    const uint64_t q = std::clamp<uint64_t>(h > centre ? 0 : centre - h, lo, hi - f);
    const uint64_t centre_e = energy(s + q, f);
    // Doubling saturates, as a wrapped value would look small and move the cut wrongly.
    const uint64_t twice_best =
        best_e > std::numeric_limits<uint64_t>::max() / 2 ? std::numeric_limits<uint64_t>::max() : 2 * best_e;
    // The cut leaves the centre only when the centre frame has at least twice the lowest energy:
    // against 100, a centre of 199 stays and 200 moves.
    cut = centre_e >= twice_best ? best_p + h : centre;
  }
  // At least one sample must be taken, or next_segment() would hand out empty segments forever
  // when target and radius are zero.
  return std::clamp<uint64_t>(cut, 1, len);
}

}  // namespace detail

quorvex::Result<Splitter> Splitter::open(const std::filesystem::path& path, uint32_t segment_secs,
                                         uint32_t search_secs) {
  auto dec = decode::Decoder::open(path);
  if (!dec) return std::move(dec).error();
  return Splitter(std::make_unique<decode::Decoder>(std::move(*dec)), segment_secs, search_secs);
}

Splitter::Splitter(std::unique_ptr<SampleSource> source, uint32_t segment_secs, uint32_t search_secs)
    : source_(std::move(source)), target_(segment_secs * kRate), radius_(search_secs * kRate) {}

void Splitter::fill() {
  // At least one sample is wanted even for a zero target, so degenerate
  // settings still hand out the audio instead of nothing.
  const uint64_t want = std::max<uint64_t>(target_ + radius_, 1);
  while (!end_of_input_ && buffer_.size() < want) {
    const size_t at = buffer_.size();
    buffer_.resize(at + kBlock);  // a zeroed block at the tail
    auto got = source_->read_samples(std::span<int16_t>(buffer_.data() + at, kBlock));
    if (!got) {
      // Drops the zeroed tail, which would otherwise be handed out as silence after the last good
      // sample.
      buffer_.resize(at);
      read_error_ = got.error().message();
      end_of_input_ = true;
      break;
    }
    buffer_.resize(at + *got);
    // A short read does not end the input; only a read of zero samples does.
    if (*got == 0) end_of_input_ = true;
  }
}

std::optional<Segment> Splitter::next_segment() {
  fill();
  if (buffer_.empty()) return std::nullopt;
  const uint64_t c = detail::cut_length(buffer_, target_, radius_);
  Segment seg;
  seg.samples.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(c));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(c));
  seg.index = next_index_++;
  // Times come from the integer sample count, so rounding does not add up over a long file, and
  // each start equals the previous end.
  seg.start = seconds(handed_out_);
  seg.end = seconds(handed_out_ + c);
  handed_out_ += c;
  return seg;
}

}  // namespace quorvex_audio::split
