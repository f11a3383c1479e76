/*
 * Resolves where an executable lives, which bundle surrounds it and which version applies, and
 * finds a private runtime folder for the user. get() reads the running executable once and hands
 * it to place_of(), which finds the bundle first because the version stamp is read from inside it.
 * private_runtime_dir() keeps nothing and checks the folder again on each call.
 */
#include "desktop/src/system/self_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/src/utf8.h"
#include "desktop/src/rules/version.h"

namespace tavorin_desktop::self_place {
namespace fs = std::filesystem;

std::optional<fs::path> find_bundle(const fs::path& exe) {
  for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app" && p.filename() != ".app") return p;
    // The root is its own parent: without this an absolute path outside a bundle would loop
    // forever.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::string stamped_version(const std::optional<fs::path>& bundle, std::string_view built) {
  if (bundle) {
    std::ifstream in(*bundle / kVersionFile);
    std::string line;
    if (in && std::getline(in, line)) {
      std::string v(quorvex_common::utf8::trim(line));
      if (data::parse_ver(v)) return v;
    }
  }
  return std::string(built);
}

Place place_of(const fs::path& exe) {
  Place p;
  p.exe = exe;
  if (!exe.empty()) p.bundle = find_bundle(exe);
  p.version = stamped_version(p.bundle, kBuiltVersion);
  return p;
}

const Place& get() {
  static const Place place = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return place_of(ec ? fs::path() : exe);
  }();
  return place;
}

std::optional<fs::path> private_runtime_dir() {
  auto ours = [](const fs::path& p) {
    struct stat st {};
    // lstat does not follow a link, so a link to a folder of ours fails too.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
  };
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && ours(x)) return fs::path(x);
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("quorvex-" + std::to_string(::getuid()));
  // The path above is only relative after a failure, so leave before mkdir would create it in the
  // working directory.
  if (ec) return std::nullopt;
  ::mkdir(dir.c_str(), 0700);
  if (!ours(dir)) return std::nullopt;
  return dir;
}

}  // namespace tavorin_desktop::self_place
