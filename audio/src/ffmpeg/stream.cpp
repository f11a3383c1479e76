#include "audio/src/ffmpeg/ffmpeg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/src/decode.h"
#include "audio/src/ffmpeg/av.h"

namespace quorvex_audio::ffmpeg {
namespace {

using decode::kMidwayError;
using decode::kSampleRate;

constexpr const char* kTarget = "quorvex_audio::decode";
constexpr size_t kBlock = 16000;  // one second

// Growable sample store whose capacity is kept between uses.
struct Stage {
  std::vector<int16_t> buf;
  size_t len = 0;
  size_t pos = 0;

  size_t available() const { return len - pos; }
  int16_t* reserve_tail(size_t n) {
    if (pos == len) pos = len = 0;
    if (buf.size() < len + n) buf.resize(len + n);
    return buf.data() + len;
  }
};

// Channel mixing and resampling of decoded frames to 16 kHz mono s16. Follows
// changes of format, layout or rate within a stream by draining and
// reconfiguring.
class Resampler {
 public:
  int push(const AVFrame* f, Stage& out) {
    if (conv_.differs(f)) {
      if (int r = drain(out); r < 0) return r;
      if (int r = conv_.configure(f); r < 0) return r;
    }
    const int cap = swr_get_out_samples(conv_.get(), f->nb_samples);
    if (cap < 0) return cap;
    auto* dst = reinterpret_cast<uint8_t*>(out.reserve_tail(static_cast<size_t>(cap)));
    const int n =
        swr_convert(conv_.get(), &dst, cap, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n < 0) return n;
    out.len += static_cast<size_t>(n);
    return 0;
  }

  // Hands out what the resampler still holds at the end of the input.
  int drain(Stage& out) {
    if (!conv_.get()) return 0;
    for (;;) {
      const int cap = swr_get_out_samples(conv_.get(), 0);
      if (cap <= 0) return cap;
      auto* dst = reinterpret_cast<uint8_t*>(out.reserve_tail(static_cast<size_t>(cap)));
      const int n = swr_convert(conv_.get(), &dst, cap, nullptr, 0);
      if (n < 0) return n;
      if (n == 0) return 0;
      out.len += static_cast<size_t>(n);
    }
  }

 private:
  av::S16Converter conv_{static_cast<int>(kSampleRate)};
};

class Impl final : public Stream16k {
 public:
  av::Input input;
  av::AudioStream stream;
  Resampler resampler;
  Stage stage;
  uint64_t estimate_ = 0;
  bool done = false;
  bool failed = false;

  static quorvex::Result<std::unique_ptr<Impl>> open_impl(const std::filesystem::path& path) {
    auto fd = av::open_file(path);
    if (!fd) return std::move(fd).error();
    auto input = av::Input::probe(*fd, path.string());
    if (!input) return std::move(input).error();
    const int index = av_find_best_stream(input->fmt(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return quorvex::Error(av::err_text(index));
    input->discard_others(index);
    auto stream = av::AudioStream::open(*input, index, kTarget);
    if (!stream) return std::move(stream).error();
    auto impl = std::make_unique<Impl>();
    impl->input = std::move(*input);
    impl->stream = std::move(*stream);
    const AVFormatContext* fmt = impl->input.fmt();
    const AVStream* st = impl->stream.stream();
    if (st->duration > 0 && st->time_base.num > 0) {
      impl->estimate_ = static_cast<uint64_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, kSampleRate}));
    } else if (fmt->duration > 0) {
      impl->estimate_ = static_cast<uint64_t>(av_rescale(fmt->duration, kSampleRate, AV_TIME_BASE));
    }
    impl->stage.buf.resize(2 * kBlock);
    return impl;
  }

  // Decodes until the stage holds samples or the stream ended; false on a
  // failure.
  bool pump() {
    while (stage.available() == 0 && !done) {
      switch (stream.next()) {
        case av::AudioStream::Status::Frame:
          if (int r = resampler.push(stream.frame(), stage); r < 0) return fail(r);
          break;
        case av::AudioStream::Status::End:
          if (int r = resampler.drain(stage); r < 0) return fail(r);
          done = true;
          break;
        default:
          return fail(stream.error_code());
      }
    }
    return true;
  }

  bool fail(int code) {
    av::logger(kTarget)->warn("{}: {}", kMidwayError, av::err_text(code));
    failed = true;
    return false;
  }

  quorvex::Result<size_t> read(std::span<int16_t> out) override {
    if (out.empty()) return size_t{0};
    if (failed) return quorvex::Error(kMidwayError);
    size_t n = 0;
    while (n < out.size()) {
      if (stage.available() == 0) {
        if (done) break;
        if (!pump()) return quorvex::Error(kMidwayError);
        continue;
      }
      const size_t k = std::min(out.size() - n, stage.available());
      std::memcpy(out.data() + n, stage.buf.data() + stage.pos, k * sizeof(int16_t));
      stage.pos += k;
      n += k;
    }
    return n;
  }
  uint64_t estimate() const override { return estimate_; }
};

}  // namespace

quorvex::Result<std::unique_ptr<Stream16k>> Stream16k::open(const std::filesystem::path& path) {
  auto impl = Impl::open_impl(path);
  if (!impl) return std::move(impl).error();
  return std::unique_ptr<Stream16k>(std::move(*impl));
}

}  // namespace quorvex_audio::ffmpeg
