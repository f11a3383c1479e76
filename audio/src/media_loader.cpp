/*
 * Opens the decoder library from the program's folder and gives callers its function table. The
 * first api() call picks the folder, runs detail::load_from and stores the outcome, so a failed
 * load is remembered and not tried again. A set_program_dir that comes after that call changes
 * nothing for api().
 */
#include "audio/src/media_api.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/src/log.h"

namespace quorvex_audio::media {
namespace {

std::mutex g_dir_lock;
std::string g_program_dir;

std::string program_dir() {
  {
    std::lock_guard<std::mutex> g(g_dir_lock);
    if (!g_program_dir.empty()) return g_program_dir;
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty folder, which api() turns into an error before any load.
  return ec ? std::string() : exe.parent_path().string();
}

std::shared_ptr<spdlog::logger> host_logger(std::string_view target) { return quorvex_common::log::get(target); }

}  // namespace

namespace detail {

quorvex::Result<const Api*> load_from(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / kLibraryName).string();
  // Local: its symbols (and FFmpeg's) stay out of the program's namespace.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, and a std::string must not be built from that, hence the fallback
    // to the path.
    const char* why = ::dlerror();
    return quorvex::Error(std::string("音频解码组件无法加载: ") + (why ? why : path));
  }
  auto entry = reinterpret_cast<quorvex_media_api_fn>(::dlsym(handle, kEntryName));
  const Api* table = entry ? entry() : nullptr;
  // The version is read before any function pointer is used, since a table of another version may
  // be laid out differently.
  if (!table || table->version != kVersion) {
    ::dlclose(handle);
    return quorvex::Error("音频解码组件版本不符: " + path);
  }
  // Kept loaded for the life of the process: streams may be open anywhere.
  table->set_logger(host_logger);
  return table;
}

}  // namespace detail

void set_program_dir(std::string dir) {
  std::lock_guard<std::mutex> g(g_dir_lock);
  g_program_dir = std::move(dir);
}

quorvex::Result<const Api*> api() {
  static std::once_flag once;
  // The empty error is a placeholder: call_once replaces it before the first caller returns, and
  // concurrent callers wait for that.
  static quorvex::Result<const Api*> loaded = quorvex::Error("");
  std::call_once(once, [] {
    const std::string dir = program_dir();
    if (dir.empty()) {
      loaded = quorvex::Error("音频解码组件无法加载: 找不到程序所在目录");
    } else {
      loaded = detail::load_from(dir);
    }
    if (!loaded) quorvex_common::log::get("quorvex_audio::media")->warn("{}", loaded.error().message());
  });
  return loaded;
}

}  // namespace quorvex_audio::media
