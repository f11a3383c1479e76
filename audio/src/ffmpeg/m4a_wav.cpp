#include "audio/src/ffmpeg/ffmpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "audio/src/ffmpeg/av.h"
#include "audio/src/wav.h"

namespace quorvex_audio::ffmpeg {

using m4a::TempFile;

namespace {

constexpr const char* kM4aTarget = "quorvex_audio::m4a";
// Samples are written in memory order, which is the WAV byte order here.
static_assert(std::endian::native == std::endian::little);
constexpr size_t kWriteBuffer = 1 << 20;

std::string sys_text(int err) { return std::generic_category().message(err); }

quorvex::Error io_context(const char* what, int err) { return quorvex::Error(sys_text(err)).context(what); }

// The WAV being written over the temporary file, which is deleted unless the
// whole file was completed. Samples are converted straight into its buffer,
// which goes to the file whole: an hour of 44.1 kHz stereo is 635 MB, not
// worth copying once more on the way.
class WavOut {
 public:
  static quorvex::Result<WavOut> create() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return quorvex::Error(ec.message()).context("建音频解码临时文件失败");
    std::string templ = (dir / "quorvex-audio-XXXXXX.wav").string();
    const int fd = ::mkostemps(templ.data(), 4, O_CLOEXEC);
    if (fd < 0) return io_context("建音频解码临时文件失败", errno);
    WavOut out;
    out.file_ = TempFile(templ);
    out.fp_ = ::fdopen(fd, "w+b");
    if (!out.fp_) {
      const int e = errno;
      ::close(fd);
      return io_context("建音频解码临时文件失败", e);
    }
    std::setvbuf(out.fp_, nullptr, _IONBF, 0);
    out.buf_.resize(kWriteBuffer / sizeof(int16_t));
    return out;
  }

  WavOut() = default;
  WavOut(WavOut&& o) noexcept
      : file_(std::move(o.file_)), fp_(std::exchange(o.fp_, nullptr)), buf_(std::move(o.buf_)),
        pending_(std::exchange(o.pending_, 0)) {}
  WavOut& operator=(WavOut&&) = delete;
  ~WavOut() {
    if (fp_) std::fclose(fp_);
  }

  // errno of the failure, 0 on success. Goes after what the buffer holds.
  int write(const void* data, size_t bytes) {
    if (int e = flush()) return e;
    return put(data, bytes);
  }

  // Room for `samples` more samples behind those buffered (the buffer is
  // written out first when they would not fit); null with errno in `err`.
  int16_t* room(size_t samples, int& err) {
    if (pending_ + samples > buf_.size()) {
      if ((err = flush())) return nullptr;
      if (samples > buf_.size()) buf_.resize(samples);
    }
    return buf_.data() + pending_;
  }
  // Keeps the first `samples` of the room as written.
  void commit(size_t samples) { pending_ += samples; }

  quorvex::Result<void> patch_sizes(uint32_t data_bytes) {
    if (int e = flush()) return io_context("写音频临时文件失败", e);
    uint8_t le[4];
    if (std::fseek(fp_, 4, SEEK_SET) != 0) return io_context("seek RIFF size 失败", errno);
    wav::put_u32le(le, data_bytes + 36u);
    if (int e = write(le, 4)) return quorvex::Error(sys_text(e));
    if (std::fseek(fp_, 40, SEEK_SET) != 0) return io_context("seek data size 失败", errno);
    wav::put_u32le(le, data_bytes);
    if (int e = write(le, 4)) return quorvex::Error(sys_text(e));
    return quorvex::ok();
  }

  // Flushes and closes; the file stays until the TempFile is dropped.
  quorvex::Result<TempFile> finish() {
    const int pending = flush();
    FILE* fp = std::exchange(fp_, nullptr);
    if (pending != 0) {
      std::fclose(fp);
      return io_context("写音频临时文件失败", pending);
    }
    if (std::fflush(fp) != 0 || std::ferror(fp)) {
      const int e = errno ? errno : EIO;
      std::fclose(fp);
      return io_context("写音频临时文件失败", e);
    }
    if (std::fclose(fp) != 0) return io_context("写音频临时文件失败", errno);
    return std::move(file_);
  }

 private:
  int put(const void* data, size_t bytes) {
    if (bytes && std::fwrite(data, 1, bytes, fp_) != bytes) return errno ? errno : EIO;
    return 0;
  }
  int flush() {
    const size_t n = std::exchange(pending_, 0);
    return put(buf_.data(), n * sizeof(int16_t));
  }

  TempFile file_;
  FILE* fp_ = nullptr;
  std::vector<int16_t> buf_;
  size_t pending_ = 0;  // samples in buf_ not yet in the file
};

// Turns decoded frames into interleaved 16-bit samples at their own rate and
// channel layout.
class ToS16 {
 public:
  // Converts `f` into `out` (room for nb_samples x the frame's channels);
  // the converted samples (frames x channels) or an error code.
  int convert(const AVFrame* f, int16_t* out, size_t* count) {
    if (conv_.differs(f)) {
      if (int r = conv_.configure(f); r < 0) return r;
    }
    const size_t channels = static_cast<size_t>(conv_.channels());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out);
    const int n = swr_convert(conv_.get(), &dst, f->nb_samples, const_cast<const uint8_t**>(f->extended_data),
                              f->nb_samples);
    if (n < 0) return n;
    *count = static_cast<size_t>(n) * channels;
    return 0;
  }

 private:
  av::S16Converter conv_;
};

}  // namespace

quorvex::Result<TempFile> decode_to_temp_wav(const std::filesystem::path& path, const m4a::detail::Limits& limits) {
  struct stat st {};
  if (path.native().find('\0') != std::string::npos) {
    return quorvex::Error("无法读取音频文件: " + sys_text(EINVAL));
  }
  if (::stat(path.c_str(), &st) != 0) return quorvex::Error("无法读取音频文件: " + sys_text(errno));
  if (st.st_size == 0) return quorvex::Error("音频为空");
  if (static_cast<uint64_t>(st.st_size) > limits.max_file_bytes) {
    return quorvex::Error("音频文件过大（>2 GB），本机不解码");
  }

  auto fd = av::open_file(path);
  if (!fd) return quorvex::Error("打开音频文件失败: " + fd.error().message());
  auto input = av::Input::probe(*fd, path.string());
  if (!input) return quorvex::Error("无法识别音频容器（m4a/aac）: " + input.error().message());
  AVFormatContext* fmt = input->fmt();

  int index = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return quorvex::Error("文件内未找到音频轨");
  const int track_rate = fmt->streams[index]->codecpar->sample_rate;
  if (track_rate <= 0) return quorvex::Error("音频缺少采样率信息（无法解码）");
  input->discard_others(index);
  auto stream = av::AudioStream::open(*input, index, kM4aTarget);
  if (!stream) return quorvex::Error("不支持的音频编码（本机仅 AAC-LC / ALAC）: " + stream.error().message());

  auto out = WavOut::create();
  if (!out) return std::move(out).error();

  auto log = av::logger(kM4aTarget);
  ToS16 conv;
  uint64_t data_bytes = 0;
  int channels = 0;  // fixed by the first written frame
  int rate = 0;
  for (;;) {
    const auto status = stream->next();
    if (status == av::AudioStream::Status::End) break;
    if (status != av::AudioStream::Status::Frame) {
      const std::string why = av::err_text(stream->error_code());
      if (data_bytes == 0) {
        return quorvex::Error((status == av::AudioStream::Status::DemuxError ? "音频解码失败（文件可能损坏）: "
                                                                             : "音频解码失败: ") +
                              why);
      }
      log->warn("m4a 解码中途出错，保留有效前缀: {}", why);
      break;
    }
    const AVFrame* f = stream->frame();
    const int ch = f->ch_layout.nb_channels;
    const int fr = f->sample_rate > 0 ? f->sample_rate : track_rate;
    if (channels == 0) {
      if (ch == 0) return quorvex::Error("音频声道数非法: 0");
      channels = ch;
      rate = fr;
      auto h = wav::header_bytes(0, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels));
      h[4] = h[5] = h[6] = h[7] = 0;  // both size fields are patched at the end
      if (int e = out->write(h.data(), h.size())) return io_context("写 WAV 头失败", e);
    } else if (ch != channels) {
      log->warn("音频声道数中途由 {} 变为 {}，保留有效前缀", channels, ch);
      break;
    } else if (fr != rate) {
      // A rate change would play the rest at the wrong speed.
      log->warn("音频采样率中途由 {} 变为 {}，保留有效前缀", rate, fr);
      break;
    }
    int werr = 0;
    int16_t* samples = out->room(static_cast<size_t>(f->nb_samples) * static_cast<size_t>(ch), werr);
    if (!samples) return io_context("写音频临时文件失败", werr);
    size_t count = 0;
    if (int r = conv.convert(f, samples, &count); r < 0) {
      if (data_bytes == 0) return quorvex::Error("音频解码失败: " + av::err_text(r));
      log->warn("m4a 解码中途出错，保留有效前缀: {}", av::err_text(r));
      break;
    }
    data_bytes += 2 * count;
    if (data_bytes > limits.max_data_bytes) return quorvex::Error("音频过长（超 WAV 4GB 上限），本机不解码");
    out->commit(count);
  }
  if (data_bytes == 0) return quorvex::Error("音频解码后无数据");
  if (auto r = out->patch_sizes(static_cast<uint32_t>(data_bytes)); !r) return std::move(r).error();
  return out->finish();
}

}  // namespace quorvex_audio::ffmpeg
