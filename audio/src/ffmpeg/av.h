#pragma once
// Thin RAII layer over FFmpeg shared by both decoding roads: a media file read
// through our own descriptor (no other file or URL can be opened from it), and
// one decoded audio stream handed out frame by frame.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "audio/src/media_api.h"
#include "common/src/error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace quorvex_audio::av {

// FFmpeg's text for an error code.
std::string err_text(int code);

// The logger of a module target ("quorvex_audio::m4a"): the program's own
// pipeline once it handed over its logger (spdlog's default before).
std::shared_ptr<spdlog::logger> logger(const char* target);
void set_logger(media::LoggerFn fn);

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// A converter of decoded frames to interleaved 16-bit samples that follows
// the frames: it is built for the first frame and built again for a frame
// whose sample format, rate or channel layout differs from the one before.
// The output keeps each frame's own rate and channels, or, with a mono rate
// given, is mono at that rate. A layout of unspecified order is read as the
// default layout of its channel count.
class S16Converter {
 public:
  explicit S16Converter(int mono_rate = 0) : mono_rate_(mono_rate) {}
  ~S16Converter() { av_channel_layout_uninit(&layout_); }
  S16Converter(const S16Converter&) = delete;
  S16Converter& operator=(const S16Converter&) = delete;

  // Whether `f` needs another converter than the current one (none yet
  // included): the caller may hand out what the current one holds first.
  bool differs(const AVFrame* f) const;
  // Builds the converter for `f`'s format; FFmpeg's error code on failure.
  int configure(const AVFrame* f);
  // The converter; null before the first configure().
  SwrContext* get() const { return swr_.get(); }
  // Channels of the output.
  int channels() const { return mono_rate_ > 0 ? 1 : channels_; }

 private:
  int mono_rate_;
  SwrPtr swr_;
  AVChannelLayout layout_{};
  int fmt_ = -1;
  int rate_ = 0;
  int channels_ = 0;
};

// Opens `path` read-only; the error is the system's text for the failure.
quorvex::Result<int> open_file(const std::filesystem::path& path);

// A probed container over an open descriptor, which it owns from the call on.
// Reads go through a buffer of `buffer_bytes`; the demuxers may not open any
// further file or URL (playlists, external references), so a picked file can
// never make the decoder read something else.
class Input {
 public:
  // The error is FFmpeg's text. `name` is used for probing by extension and
  // in FFmpeg's own messages only.
  static quorvex::Result<Input> probe(int fd, const std::string& name, int buffer_bytes = 65536);

  Input() = default;
  Input(Input&& o) noexcept { swap(o); }
  Input& operator=(Input&& o) noexcept {
    if (this != &o) {
      Input tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  AVFormatContext* fmt() const { return fmt_; }

  // Drops the packets of every stream but `keep`.
  void discard_others(int keep);

 private:
  void swap(Input& o) noexcept {
    std::swap(fmt_, o.fmt_);
    std::swap(io_, o.io_);
    std::swap(fd_, o.fd_);
  }
  AVFormatContext* fmt_ = nullptr;
  AVIOContext* io_ = nullptr;
  int fd_ = -1;
};

// One audio stream of an Input, decoded frame by frame with a reused frame.
// Damaged packets are skipped (logged at debug level under `log_target`).
// In MP4-family containers, the padding after the track's declared duration
// is cut off, so the decoded length matches the source.
class AudioStream {
 public:
  enum class Status { Frame, End, DemuxError, DecodeError };

  // Fails with FFmpeg's text when no decoder exists or it cannot be opened.
  static quorvex::Result<AudioStream> open(const Input& in, int index, const char* log_target);

  AudioStream() = default;
  AudioStream(AudioStream&&) noexcept = default;
  AudioStream& operator=(AudioStream&&) noexcept = default;

  // Status::Frame: `frame()` holds the next non-empty frame, valid until the
  // next call. DemuxError / DecodeError: `error_code()` tells which.
  Status next();
  AVFrame* frame() const { return frame_.get(); }
  int error_code() const { return err_; }
  const AVStream* stream() const { return stream_; }

 private:
  AVFormatContext* fmt_ = nullptr;
  const AVStream* stream_ = nullptr;
  int index_ = -1;
  const char* log_target_ = "";
  CodecPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;
  bool input_done_ = false;
  bool frame_held_ = false;
  int err_ = 0;
  int64_t limit_ = -1;    // frames the track declares, -1 when unknown
  int64_t emitted_ = 0;   // frames handed out so far
};

}  // namespace quorvex_audio::av
