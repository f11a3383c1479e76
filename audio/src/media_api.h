#pragma once
// The boundary between the programs and the media decoder. Everything that
// touches FFmpeg lives in its own shared library (libquorvex_media.so, next to
// the executable), opened the first time a media file is decoded: linking
// FFmpeg into a program costs it tens of milliseconds of library loading
// before `main`, which the window must not pay at every start.
//
// Both sides are built by the same build with the same compiler, so the table
// may pass standard-library types; `kVersion` guards against a stale library.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "common/src/error.h"

namespace quorvex_audio::media {

inline constexpr int kVersion = 2;
inline constexpr const char* kLibraryName = "libquorvex_media.so";
inline constexpr const char* kEntryName = "quorvex_media_api";

// How the library reaches the program's logging pipeline.
using LoggerFn = std::shared_ptr<spdlog::logger> (*)(std::string_view target);

// One open media file decoded to 16 kHz mono signed 16-bit samples.
struct Stream;

struct Api {
  int version = kVersion;
  void (*set_logger)(LoggerFn fn) = nullptr;
  // Opens the first (best) audio track of `path`; nullptr with `*error` set
  // (FFmpeg's text) when it cannot be decoded.
  Stream* (*open)(const char* path, quorvex::Error* error) = nullptr;
  // Fills `out` with up to `n` samples, fewer only at the end; -1 once the
  // stream failed (and on every call after it).
  int64_t (*read)(Stream* s, int16_t* out, size_t n) = nullptr;
  // The container's length in 16 kHz samples, 0 when unknown.
  uint64_t (*estimate)(const Stream* s) = nullptr;
  void (*close)(Stream* s) = nullptr;
  // Decodes the first audio track of an MP4-family file into a complete WAV
  // in the temporary folder at the source's own rate and channels. Returns
  // its path, or an empty text with `*error` set (a message for the user).
  std::string (*to_temp_wav)(const char* path, uint64_t max_file_bytes, uint64_t max_data_bytes,
                             quorvex::Error* error) = nullptr;
  // Opens a WAV that to_temp_wav made, as `open` does but reading the samples
  // without the demuxer (the same samples come out).
  Stream* (*open_temp_wav)(const char* path, quorvex::Error* error) = nullptr;
};

// The folder the library is opened from: the program's own, as `main` read
// it at start (before an interrupted update is put right, /proc/self/exe may
// name a folder that is renamed away). Without it, the folder of
// /proc/self/exe at the first decode (tests and tools).
void set_program_dir(std::string dir);

// The decoder library's table, loaded on the first call. The error says what
// is missing.
quorvex::Result<const Api*> api();

namespace detail {
// The table of the library in `dir` (no caching): for tests of the failure.
quorvex::Result<const Api*> load_from(const std::string& dir);
}  // namespace detail

}  // namespace quorvex_audio::media

extern "C" {
// The one symbol the decoder library exports.
using quorvex_media_api_fn = const quorvex_audio::media::Api* (*)();
}
