// The decoder library's one exported symbol: its table of entry points.
#include <exception>
#include <string>

#include "audio/src/ffmpeg/av.h"
#include "audio/src/ffmpeg/ffmpeg.h"
#include "audio/src/media_api.h"

namespace quorvex_audio::media {

// The handle passed across the library boundary; deleting it destroys the decoder it owns.
struct Stream {
  std::unique_ptr<ffmpeg::Stream16k> impl;
};

namespace {

// Exceptions derived from std::exception are turned into a null result here, so they do not cross
// the library boundary. `error` may be null, in which case the reason is dropped. The caller owns
// the returned handle and gives it back through close_stream().
Stream* open_any(const char* path, quorvex::Error* error, bool own_wav) {
  try {
    auto s = own_wav ? ffmpeg::Stream16k::open_own_wav(path) : ffmpeg::Stream16k::open(path);
    if (!s) {
      if (error) *error = s.error();
      return nullptr;
    }
    return new Stream{std::move(*s)};
  } catch (const std::exception& e) {
    if (error) *error = quorvex::Error(e.what());
    return nullptr;
  }
}

Stream* open_stream(const char* path, quorvex::Error* error) { return open_any(path, error, false); }
Stream* open_temp_wav(const char* path, quorvex::Error* error) { return open_any(path, error, true); }

// Returns the samples written, 0 at the end or -1 on failure; the reason for a failure is not
// passed on.
int64_t read_stream(Stream* s, int16_t* out, size_t n) {
  try {
    auto r = s->impl->read(std::span<int16_t>(out, n));
    return r ? static_cast<int64_t>(*r) : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

uint64_t estimate_stream(const Stream* s) { return s->impl->estimate(); }

void close_stream(Stream* s) { delete s; }

// An empty string means failure, with the reason in `error` if one was given.
std::string to_temp_wav(const char* path, uint64_t max_file_bytes, uint64_t max_data_bytes, quorvex::Error* error) {
  try {
    m4a::detail::Limits limits;
    limits.max_file_bytes = max_file_bytes;
    limits.max_data_bytes = max_data_bytes;
    auto t = ffmpeg::decode_to_temp_wav(path, limits);
    if (!t) {
      if (error) *error = t.error();
      return {};
    }
    return t->release().string();
  } catch (const std::exception& e) {
    if (error) *error = quorvex::Error(e.what());
    return {};
  }
}

const Api kApi = [] {
  Api a;
  a.set_logger = av::set_logger;
  a.open = open_stream;
  a.read = read_stream;
  a.estimate = estimate_stream;
  a.close = close_stream;
  a.to_temp_wav = to_temp_wav;
  a.open_temp_wav = open_temp_wav;
  return a;
}();

}  // namespace
}  // namespace quorvex_audio::media

// C linkage keeps the symbol name unmangled for lookup by name. The table is static, so the caller
// must not free it.
extern "C" __attribute__((visibility("default"))) const quorvex_audio::media::Api* quorvex_media_api() {
  return &quorvex_audio::media::kApi;
}
