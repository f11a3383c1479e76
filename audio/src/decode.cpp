#include "audio/src/decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "audio/src/av.h"
#include "audio/src/wav.h"
#include "common/src/utf8.h"

namespace quorvex_audio::decode {
namespace {

constexpr const char* kTarget = "quorvex_audio::decode";
constexpr const char* kOpenError = "音频解码失败（支持 wav/mp3/flac/m4a/aac）";
constexpr size_t kBlock = 16000;  // one second

static_assert(std::endian::native == std::endian::little, "WAV bytes are copied in memory order");

bool takes_mp4_road(const std::string& ext) { return ext == "m4a" || ext == "aac" || ext == "mp4" || ext == "m4b"; }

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
  ~Resampler() { av_channel_layout_uninit(&layout_); }

  int push(const AVFrame* f, Stage& out) {
    if (!swr_ || f->format != fmt_ || f->sample_rate != rate_ ||
        av_channel_layout_compare(&f->ch_layout, &layout_) != 0) {
      if (swr_) {
        if (int r = drain(out); r < 0) return r;
      }
      if (int r = configure(f); r < 0) return r;
    }
    const int cap = swr_get_out_samples(swr_.get(), f->nb_samples);
    if (cap < 0) return cap;
    auto* dst = reinterpret_cast<uint8_t*>(out.reserve_tail(static_cast<size_t>(cap)));
    const int n =
        swr_convert(swr_.get(), &dst, cap, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n < 0) return n;
    out.len += static_cast<size_t>(n);
    return 0;
  }

  // Hands out what the resampler still holds at the end of the input.
  int drain(Stage& out) {
    if (!swr_) return 0;
    for (;;) {
      const int cap = swr_get_out_samples(swr_.get(), 0);
      if (cap <= 0) return cap;
      auto* dst = reinterpret_cast<uint8_t*>(out.reserve_tail(static_cast<size_t>(cap)));
      const int n = swr_convert(swr_.get(), &dst, cap, nullptr, 0);
      if (n < 0) return n;
      if (n == 0) return 0;
      out.len += static_cast<size_t>(n);
    }
  }

 private:
  int configure(const AVFrame* f) {
    av_channel_layout_uninit(&layout_);
    if (int r = av_channel_layout_copy(&layout_, &f->ch_layout); r < 0) return r;
    fmt_ = f->format;
    rate_ = f->sample_rate;
    AVChannelLayout in{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in, f->ch_layout.nb_channels);
    } else if (int r = av_channel_layout_copy(&in, &f->ch_layout); r < 0) {
      return r;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* s = nullptr;
    int r = swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(kSampleRate), &in,
                                static_cast<AVSampleFormat>(fmt_), rate_, 0, nullptr);
    av_channel_layout_uninit(&in);
    swr_.reset(s);
    if (r < 0) return r;
    return swr_init(swr_.get());
  }

  av::SwrPtr swr_;
  AVChannelLayout layout_{};
  int fmt_ = -1;
  int rate_ = 0;
};

}  // namespace

struct Decoder::Impl {
  av::Input input;
  av::AudioStream stream;
  Resampler resampler;
  Stage stage;
  uint64_t estimate = 0;
  bool done = false;
  bool failed = false;

  static quorvex::Result<std::unique_ptr<Impl>> open(const std::filesystem::path& path) {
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
      impl->estimate = static_cast<uint64_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, kSampleRate}));
    } else if (fmt->duration > 0) {
      impl->estimate = static_cast<uint64_t>(av_rescale(fmt->duration, kSampleRate, AV_TIME_BASE));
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
};

Decoder::Decoder(std::unique_ptr<Impl> impl, m4a::TempFile temp) : temp_(std::move(temp)), impl_(std::move(impl)) {}

Decoder::Decoder(Decoder&& o) noexcept : temp_(std::move(o.temp_)), impl_(std::move(o.impl_)) {}

Decoder& Decoder::operator=(Decoder&& o) noexcept {
  if (this != &o) {
    impl_.reset();  // close our stream before its file goes
    temp_ = std::move(o.temp_);
    impl_ = std::move(o.impl_);
  }
  return *this;
}

Decoder::~Decoder() {
  impl_.reset();
  temp_.remove();
}

uint64_t Decoder::estimated_samples() const { return impl_ ? impl_->estimate : 0; }

quorvex::Result<Decoder> Decoder::open(const std::filesystem::path& path) {
  const std::string ext = detail::extension_of(path);
  m4a::TempFile temp;
  if (takes_mp4_road(ext)) {
    auto t = m4a::decode_to_temp_wav(path);
    if (!t) return std::move(t).error();
    temp = std::move(*t);
  } else {
    struct stat st {};
    if (path.native().find('\0') != std::string::npos) {
      return quorvex::Error("无法读取音频文件: " + std::generic_category().message(EINVAL));
    }
    if (::stat(path.c_str(), &st) != 0) {
      return quorvex::Error("无法读取音频文件: " + std::generic_category().message(errno));
    }
    if (st.st_size == 0) return quorvex::Error("音频为空");
  }
  const std::filesystem::path& decode_path = temp.path().empty() ? path : temp.path();
  if (decode_path.native().find('\0') != std::string::npos || !quorvex_common::utf8::valid(decode_path.native())) {
    return quorvex::Error("音频路径含非法字符（需 UTF-8）");
  }
  auto impl = Impl::open(decode_path);
  if (!impl) {
    av::logger(kTarget)->debug("{}: {}", kOpenError, impl.error().message());
    return quorvex::Error(kOpenError);  // the temporary WAV goes with `temp`
  }
  return Decoder(std::move(*impl), std::move(temp));
}

quorvex::Result<size_t> Decoder::read_samples(std::span<int16_t> out) {
  if (out.empty()) return size_t{0};
  if (!impl_ || impl_->failed) return quorvex::Error(kMidwayError);
  Impl& d = *impl_;
  size_t n = 0;
  while (n < out.size()) {
    if (d.stage.available() == 0) {
      if (d.done) break;
      if (!d.pump()) return quorvex::Error(kMidwayError);
      continue;
    }
    const size_t k = std::min(out.size() - n, d.stage.available());
    std::memcpy(out.data() + n, d.stage.buf.data() + d.stage.pos, k * sizeof(int16_t));
    d.stage.pos += k;
    n += k;
  }
  return n;
}

quorvex::Result<std::vector<uint8_t>> decode_file_to_wav16k(const std::filesystem::path& path) {
  return detail::decode_file_to_wav16k(path, kMaxWholeFileSamples);
}

namespace detail {

std::string extension_of(const std::filesystem::path& path) {
  const std::string& s = path.native();
  const size_t slash = s.find_last_of('/');
  const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (quorvex_common::utf8::valid(ext)) {
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return ext;
}

quorvex::Result<std::vector<uint8_t>> decode_file_to_wav16k(const std::filesystem::path& path, uint64_t max_samples) {
  auto opened = Decoder::open(path);
  if (!opened) return std::move(opened).error();
  // The decoder, and with it any intermediate WAV, is gone before the result
  // is handed back.
  return [&] {
    Decoder dec = std::move(*opened);
    return collect_wav16k(dec, max_samples, dec.estimated_samples());
  }();
}

quorvex::Result<std::vector<uint8_t>> collect_wav16k(split::SampleSource& source, uint64_t max_samples,
                                                     uint64_t expected_samples) {
  std::vector<uint8_t> out;
  const uint64_t max_bytes = wav::kHeaderBytes + 2 * max_samples;
  // Reserve what the container announces (plus a second), so the result is
  // normally allocated once; growth past it stays within the cap.
  if (expected_samples > 0) {
    out.reserve(static_cast<size_t>(std::min(max_bytes, wav::kHeaderBytes + 2 * (expected_samples + kBlock))));
  }
  out.resize(wav::kHeaderBytes);
  std::vector<int16_t> block(kBlock);
  uint64_t total = 0;
  for (;;) {
    auto got = source.read_samples(block);
    if (!got) return std::move(got).error();
    const size_t n = *got;
    if (n == 0) break;
    total += n;
    if (total > max_samples) return quorvex::Error("音频过长（超 3 小时），本机不解码");
    const size_t bytes = 2 * n;
    if (out.size() + bytes > out.capacity()) {
      const uint64_t grown = std::max<uint64_t>(out.size() + bytes, out.capacity() + out.capacity() / 2);
      out.reserve(static_cast<size_t>(std::min(grown, max_bytes)));
    }
    const auto* p = reinterpret_cast<const uint8_t*>(block.data());
    out.insert(out.end(), p, p + bytes);
  }
  if (total == 0) return quorvex::Error("音频解码后无数据");
  const auto h = wav::header(static_cast<uint32_t>(total), kSampleRate);
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}

}  // namespace detail
}  // namespace quorvex_audio::decode
