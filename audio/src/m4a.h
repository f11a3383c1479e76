#pragma once
// MP4-family files (m4a, aac, mp4, m4b) are first decoded into a 16-bit PCM
// WAV in the temporary folder, at the source's own rate and channel count;
// the 16 kHz decoder then reads that file.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/src/error.h"

namespace quorvex_audio::m4a {

// A named file in the temporary folder, removed when dropped.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFile& operator=(TempFile&& o) noexcept {
    if (this != &o) {
      remove();
      path_ = std::move(o.path_);
      o.path_.clear();
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  void remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }
  // Hands the file over without removing it.
  std::filesystem::path release() noexcept { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

// Decodes the first audio track of `path` into a complete WAV file named
// "quorvex-audio-….wav" in the temporary folder (TMPDIR honoured). Files above
// 2 GiB are refused; once samples were written, a later demuxer or decoder
// error, or a change of channel count or rate, ends the file with what was
// decoded so far (logged as a warning), and damaged packets are skipped.
quorvex::Result<TempFile> decode_to_temp_wav(const std::filesystem::path& path);

namespace detail {
struct Limits {
  uint64_t max_file_bytes = 2'147'483'648ull;  // 2 GiB; exactly 2 GiB passes
  uint64_t max_data_bytes = 4'294'967'251ull;  // header + data stay within a 32-bit RIFF size
};
quorvex::Result<TempFile> decode_to_temp_wav(const std::filesystem::path& path, const Limits& limits);
}  // namespace detail

}  // namespace quorvex_audio::m4a
