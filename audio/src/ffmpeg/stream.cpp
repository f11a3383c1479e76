#include "audio/src/ffmpeg/ffmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/src/decode.h"
#include "audio/src/ffmpeg/av.h"

namespace quorvex_audio::ffmpeg {
namespace {

using decode::kMidwayError;
using decode::kSampleRate;

constexpr const char* kDecodeTarget = "quorvex_audio::decode";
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

// The intermediate WAV of the MP4 road, which this library wrote itself
// (16-bit PCM, the 44-byte header, the data to the end of the file), read in
// large blocks straight into the resampler. Going through the demuxer and the
// PCM decoder instead costs a packet, a frame and a copy for every 4 KiB,
// which for an hour of 44.1 kHz stereo is over a tenth of the whole decode.
// The frames handed out carry the same format, rate and layout the PCM decoder
// gives, so the resampler sees the same stream and gives the same samples.
class OwnWav {
 public:
  // None when the file is not laid out exactly so (the general road reads
  // it then); `fd` is closed either way.
  static std::optional<OwnWav> open(int fd) {
    OwnWav w;
    w.fd_ = fd;
    uint8_t h[44];
    struct stat st {};
    if (!w.read_all(h, sizeof h) || ::fstat(fd, &st) != 0) return std::nullopt;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(h[at] | h[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const uint32_t channels = u16(22), rate = u32(24), data = u32(40);
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || u32(16) != 16 || u16(20) != 1 ||
        channels == 0 || channels > 8 || rate == 0 || rate > 768000 || u16(32) != 2 * channels || u16(34) != 16 ||
        std::memcmp(h + 36, "data", 4) != 0 || data % (2 * channels) != 0 ||
        static_cast<uint64_t>(st.st_size) != 44 + static_cast<uint64_t>(data)) {
      return std::nullopt;
    }
    w.frame_.reset(av_frame_alloc());
    if (!w.frame_) return std::nullopt;
    w.frame_->format = AV_SAMPLE_FMT_S16;
    w.frame_->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&w.frame_->ch_layout, static_cast<int>(channels));
    w.channels_ = channels;
    w.left_ = data;
    w.frames_ = data / (2 * channels);
    w.buf_.resize(kWavFrames * channels);
    return w;
  }

  OwnWav() = default;
  OwnWav(OwnWav&& o) noexcept
      : frame_(std::move(o.frame_)), buf_(std::move(o.buf_)), fd_(std::exchange(o.fd_, -1)),
        channels_(o.channels_), left_(o.left_), frames_(o.frames_), err_(o.err_) {}
  OwnWav& operator=(OwnWav&&) = delete;
  ~OwnWav() {
    if (fd_ >= 0) ::close(fd_);
  }

  // As av::AudioStream::next: the frame is valid until the next call.
  av::AudioStream::Status next() {
    const size_t frame_bytes = 2 * channels_;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, buf_.size() * sizeof(int16_t)));
    if (want == 0) return av::AudioStream::Status::End;
    size_t got = 0;
    if (!read_some(reinterpret_cast<uint8_t*>(buf_.data()), want, got)) return av::AudioStream::Status::DemuxError;
    got -= got % frame_bytes;  // a cut-off last frame is dropped, as the demuxer does
    if (got == 0) return av::AudioStream::Status::End;
    left_ -= got;
    frame_->nb_samples = static_cast<int>(got / frame_bytes);
    frame_->data[0] = reinterpret_cast<uint8_t*>(buf_.data());
    frame_->extended_data = frame_->data;
    frame_->linesize[0] = static_cast<int>(got);
    return av::AudioStream::Status::Frame;
  }
  AVFrame* frame() const { return frame_.get(); }
  int error_code() const { return err_; }
  // Sample frames in the file.
  uint64_t frames() const { return frames_; }

 private:
  static constexpr size_t kWavFrames = 32768;

  bool read_all(uint8_t* p, size_t n) {
    size_t got = 0;
    return read_some(p, n, got) && got == n;
  }
  // Reads until `n` bytes or the end of the file; false on a read error.
  bool read_some(uint8_t* p, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
      const ssize_t r = ::read(fd_, p + got, n - got);
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        err_ = AVERROR(errno);
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }

  av::FramePtr frame_;
  std::vector<int16_t> buf_;
  int fd_ = -1;
  uint32_t channels_ = 0;
  uint64_t left_ = 0;  // data bytes not yet read
  uint64_t frames_ = 0;
  int err_ = 0;
};

class Impl final : public Stream16k {
 public:
  av::Input input;
  av::AudioStream stream;
  std::optional<OwnWav> own;  // instead of input and stream
  Resampler resampler;
  Stage stage;
  uint64_t estimate_ = 0;
  bool done = false;
  bool failed = false;

  static quorvex::Result<std::unique_ptr<Impl>> open_own(const std::filesystem::path& path) {
    auto fd = av::open_file(path);
    if (!fd) return std::move(fd).error();
    auto own = OwnWav::open(*fd);
    if (!own) return open_impl(path);
    auto impl = std::make_unique<Impl>();
    const AVFrame* f = own->frame();
    impl->estimate_ = static_cast<uint64_t>(
        av_rescale(static_cast<int64_t>(own->frames()), kSampleRate, f->sample_rate));
    impl->own.emplace(std::move(*own));
    impl->stage.buf.resize(2 * kBlock);
    return impl;
  }

  static quorvex::Result<std::unique_ptr<Impl>> open_impl(const std::filesystem::path& path) {
    auto fd = av::open_file(path);
    if (!fd) return std::move(fd).error();
    auto input = av::Input::probe(*fd, path.string());
    if (!input) return std::move(input).error();
    const int index = av_find_best_stream(input->fmt(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return quorvex::Error(av::err_text(index));
    input->discard_others(index);
    auto stream = av::AudioStream::open(*input, index, kDecodeTarget);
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
      switch (own ? own->next() : stream.next()) {
        case av::AudioStream::Status::Frame:
          if (int r = resampler.push(own ? own->frame() : stream.frame(), stage); r < 0) return fail(r);
          break;
        case av::AudioStream::Status::End:
          if (int r = resampler.drain(stage); r < 0) return fail(r);
          done = true;
          break;
        default:
          return fail(own ? own->error_code() : stream.error_code());
      }
    }
    return true;
  }

  bool fail(int code) {
    av::logger(kDecodeTarget)->warn("{}: {}", kMidwayError, av::err_text(code));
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

quorvex::Result<std::unique_ptr<Stream16k>> Stream16k::open_own_wav(const std::filesystem::path& path) {
  auto impl = Impl::open_own(path);
  if (!impl) return std::move(impl).error();
  return std::unique_ptr<Stream16k>(std::move(*impl));
}

}  // namespace quorvex_audio::ffmpeg
