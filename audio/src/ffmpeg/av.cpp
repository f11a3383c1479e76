/*
 * Feeds FFmpeg from a file descriptor through custom I/O callbacks, decodes one audio stream frame
 * by frame and builds converters to 16-bit samples. A descriptor from open_file() goes to
 * Input::probe(), AudioStream::open() picks a stream of that Input, and next() yields the frames
 * that S16Converter is configured from. An AudioStream keeps plain pointers into the Input's
 * format context, so the Input must outlive it. The logger function and FFmpeg's log callback are
 * shared by the whole process.
 */
#include "audio/src/ffmpeg/av.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <system_error>

namespace quorvex_audio::av {
namespace {

constexpr const char* kFfmpegTarget = "quorvex_audio::ffmpeg";

// FFmpeg prints to stderr by default; its lines go to our log at debug level
// instead, since every failure that matters is reported by our own errors.
void ffmpeg_log(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg's levels grow as messages get less important, so this keeps warnings and worse.
  if (level > AV_LOG_WARNING) return;
  auto log = logger(kFfmpegTarget);
  if (!log->should_log(spdlog::level::debug)) return;
  // Carried from call to call, per thread, because FFmpeg may print one line in several pieces and
  // only its start should get the prefix.
  thread_local int print_prefix = 1;
  char line[1024];
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  if (n) log->debug("{}", line);
}

void route_ffmpeg_logs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(ffmpeg_log); });
}

// FFmpeg expects AVERROR_EOF rather than 0 at the end of the file, and a negated errno on failure.
// A read interrupted by a signal is repeated.
int read_fd(void* opaque, uint8_t* buf, int size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
  for (;;) {
    const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
  // FFmpeg may add this flag to `whence`; lseek() does not know it, and it would spoil the
  // comparison below.
  whence &= ~AVSEEK_FORCE;
  // A question about the size, not a seek: the file position must stay where it is. Anything but a
  // regular file has no usable size.
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : AVERROR(ENOSYS);
  }
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
}

// Demuxers ask for this to follow playlists and external references.
int refuse_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
  logger(kFfmpegTarget)->debug("refused to open a nested resource: {}", url ? url : "");
  return AVERROR(EPERM);
}

// Decoders report damaged input with many codes (not only INVALIDDATA); only
// these mean the decoder itself cannot go on.
bool decoder_broken(int code) { return code == AVERROR(ENOMEM) || code == AVERROR_BUG || code == AVERROR_BUG2; }

// The demuxer's name is a comma-separated list of formats, hence a substring search rather than a
// comparison.
bool is_mp4_family(const AVFormatContext* fmt) {
  return fmt->iformat && fmt->iformat->name && std::strstr(fmt->iformat->name, "mp4") != nullptr;
}

}  // namespace

std::string err_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

namespace {
// Atomic because the logger may be set while another thread is logging.
std::atomic<media::LoggerFn> g_logger{nullptr};
}  // namespace

void set_logger(media::LoggerFn fn) { g_logger.store(fn); }

std::shared_ptr<spdlog::logger> logger(const char* target) {
  if (auto fn = g_logger.load()) return fn(target);
  return spdlog::default_logger();
}

quorvex::Result<int> open_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return quorvex::Error(std::generic_category().message(errno));
  return fd;
}

// The format context goes first because it still refers to the I/O context, which in turn reads
// from the descriptor. The buffer is freed through `io_` since FFmpeg may have replaced the one
// allocated in probe(). A moved-from Input holds nulls and -1, so nothing is released twice.
Input::~Input() {
  if (fmt_) avformat_close_input(&fmt_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

quorvex::Result<Input> Input::probe(int fd, const std::string& name, int buffer_bytes) {
  route_ffmpeg_logs();
  Input in;
  // Taken over before anything can fail, so every error return below closes the descriptor.
  in.fd_ = fd;
  auto* buf = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(buffer_bytes)));
  if (!buf) return quorvex::Error(err_text(AVERROR(ENOMEM)));
  in.io_ = avio_alloc_context(buf, buffer_bytes, 0, reinterpret_cast<void*>(static_cast<intptr_t>(fd)),
                              read_fd, nullptr, seek_fd);
  if (!in.io_) {
    // Without an I/O context nothing owns the buffer yet, so the destructor of `in` would not free
    // it.
    av_free(buf);
    return quorvex::Error(err_text(AVERROR(ENOMEM)));
  }
  AVFormatContext* fmt = avformat_alloc_context();
  if (!fmt) return quorvex::Error(err_text(AVERROR(ENOMEM)));
  fmt->pb = in.io_;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Nested resources are opened either through io_open or, by some demuxers
  // (lists of files), directly under the protocol whitelist: close both.
  fmt->io_open = refuse_open;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "none", 0);
  // On failure avformat_open_input frees the context (not our I/O context).
  int r = avformat_open_input(&fmt, name.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) return quorvex::Error(err_text(r));
  // Stored only after a successful open; a failed one has already freed the context, and the
  // destructor must not see it.
  in.fmt_ = fmt;
  r = avformat_find_stream_info(fmt, nullptr);
  if (r < 0) return quorvex::Error(err_text(r));
  return in;
}

void Input::discard_others(int keep) {
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    if (static_cast<int>(i) != keep) fmt_->streams[i]->discard = AVDISCARD_ALL;
  }
}

// `index` must be a valid stream index of `in`; it is not checked here.
quorvex::Result<AudioStream> AudioStream::open(const Input& in, int index, const char* log_target) {
  AudioStream s;
  s.fmt_ = in.fmt();
  s.index_ = index;
  s.stream_ = s.fmt_->streams[index];
  s.log_target_ = log_target;
  const AVCodecParameters* par = s.stream_->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    return quorvex::Error(std::string("no decoder for codec ") + avcodec_get_name(par->codec_id));
  }
  s.codec_.reset(avcodec_alloc_context3(codec));
  s.packet_.reset(av_packet_alloc());
  s.frame_.reset(av_frame_alloc());
  if (!s.codec_ || !s.packet_ || !s.frame_) return quorvex::Error(err_text(AVERROR(ENOMEM)));
  int r = avcodec_parameters_to_context(s.codec_.get(), par);
  if (r < 0) return quorvex::Error(err_text(r));
  s.codec_->pkt_timebase = s.stream_->time_base;
  r = avcodec_open2(s.codec_.get(), codec, nullptr);
  if (r < 0) return quorvex::Error(err_text(r));
  // `limit_` has three states: -1 means no cut, 0 means still to be worked out by next(), and a
  // positive value is the number of samples per channel to hand out.
  if (is_mp4_family(s.fmt_) && s.stream_->duration > 0 && s.stream_->time_base.num > 0) {
    s.limit_ = 0;  // resolved at the first frame, at the decoded rate
  }
  return s;
}

// Asks the decoder for a frame first and reads another packet only when it answers EAGAIN, since
// one packet may yield several frames or none.
AudioStream::Status AudioStream::next() {
  if (frame_held_) {
    av_frame_unref(frame_.get());
    frame_held_ = false;
  }
  for (;;) {
    int r = avcodec_receive_frame(codec_.get(), frame_.get());
    if (r == 0) {
      if (frame_->nb_samples <= 0) {
        av_frame_unref(frame_.get());
        continue;
      }
      if (limit_ == 0 && emitted_ == 0 && frame_->sample_rate > 0) {
        // The decoded rate can differ from the track's time base: a duration of 220,500 in units
        // of 1/22,050 becomes 441,000 at 44,100 Hz. A result of 0 or less turns the cut off.
        limit_ = av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, frame_->sample_rate});
        if (limit_ <= 0) limit_ = -1;
      }
      if (limit_ > 0) {
        if (emitted_ >= limit_) {
          av_frame_unref(frame_.get());
          return Status::End;
        }
        if (emitted_ + frame_->nb_samples > limit_) {
          // With a limit of 441,000 and frames of 1,024, 430 frames make 440,320, so the next one
          // is cut to 680 samples and the call after it returns End.
          frame_->nb_samples = static_cast<int>(limit_ - emitted_);
        }
      }
      emitted_ += frame_->nb_samples;
      frame_held_ = true;
      return Status::Frame;
    }
    if (r == AVERROR_EOF) return Status::End;
    if (r != AVERROR(EAGAIN)) {
      if (decoder_broken(r)) {
        err_ = r;
        return Status::DecodeError;
      }
      logger(log_target_)->debug("跳过损坏音频包: {}", err_text(r));
      continue;
    }
    if (input_done_) return Status::End;  // the decoder wants input it will not get

    r = av_read_frame(fmt_, packet_.get());
    if (r == AVERROR_EOF) {
      input_done_ = true;
      // After this null packet the decoder returns its remaining frames and then AVERROR_EOF.
      avcodec_send_packet(codec_.get(), nullptr);  // drain what the decoder holds
      continue;
    }
    if (r < 0) {
      err_ = r;
      return Status::DemuxError;
    }
    if (packet_->stream_index != index_) {
      av_packet_unref(packet_.get());
      continue;
    }
    r = avcodec_send_packet(codec_.get(), packet_.get());
    // The packet is reused for the next read, so its data is released whether or not the decoder
    // took it.
    av_packet_unref(packet_.get());
    if (r < 0 && r != AVERROR(EAGAIN)) {
      if (decoder_broken(r)) {
        err_ = r;
        return Status::DecodeError;
      }
      logger(log_target_)->debug("跳过损坏音频包: {}", err_text(r));
    }
  }
}

bool S16Converter::differs(const AVFrame* f) const {
  return !swr_ || f->format != fmt_ || f->sample_rate != rate_ ||
         av_channel_layout_compare(&f->ch_layout, &layout_) != 0;
}

// `layout_` keeps the frame's own layout, not the default put in place of an unspecified one.
// Otherwise differs() would report a change on every such frame, and each rebuild would lose the
// samples held by the resampler.
int S16Converter::configure(const AVFrame* f) {
  swr_.reset();
  av_channel_layout_uninit(&layout_);
  if (int r = av_channel_layout_copy(&layout_, &f->ch_layout); r < 0) return r;
  fmt_ = f->format;
  rate_ = f->sample_rate;
  channels_ = f->ch_layout.nb_channels;
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, channels_);
  } else if (int r = av_channel_layout_copy(&in, &f->ch_layout); r < 0) {
    return r;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // FFmpeg 5.1 takes the layouts as non-const.
  AVChannelLayout* out = mono_rate_ > 0 ? &mono : &in;
  const int out_rate = mono_rate_ > 0 ? mono_rate_ : rate_;
  SwrContext* ctx = nullptr;
  int r = swr_alloc_set_opts2(&ctx, out, AV_SAMPLE_FMT_S16, out_rate, &in, static_cast<AVSampleFormat>(fmt_), rate_,
                              0, nullptr);
  av_channel_layout_uninit(&in);
  swr_.reset(ctx);
  if (r < 0) return r;
  return swr_init(swr_.get());
}

}  // namespace quorvex_audio::av
