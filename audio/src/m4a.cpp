#include "audio/src/m4a.h"

#include <cerrno>
#include <system_error>

#include "audio/src/media_api.h"

namespace quorvex_audio::m4a {

quorvex::Result<TempFile> decode_to_temp_wav(const std::filesystem::path& path) {
  return detail::decode_to_temp_wav(path, detail::Limits{});
}

namespace detail {

quorvex::Result<TempFile> decode_to_temp_wav(const std::filesystem::path& path, const Limits& limits) {
  // The table takes C strings: a name with a NUL in it is refused here.
  if (path.native().find('\0') != std::string::npos) {
    return quorvex::Error("无法读取音频文件: " + std::generic_category().message(EINVAL));
  }
  auto api = media::api();
  if (!api) return api.error();
  quorvex::Error error;
  std::string out = (*api)->to_temp_wav(path.c_str(), limits.max_file_bytes, limits.max_data_bytes, &error);
  if (out.empty()) return error;
  return TempFile(std::move(out));
}

}  // namespace detail
}  // namespace quorvex_audio::m4a
