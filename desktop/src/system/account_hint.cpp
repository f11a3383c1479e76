#include "desktop/src/system/account_hint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/src/profile.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::account_hint {

std::optional<fs::path> path() {
  auto dir = quorvex_common::profile::dir();
  if (!dir) return std::nullopt;
  return *dir / "desktop-signed-in";
}

bool was_signed_in_at(const fs::path& marker) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(marker, ec));
}

bool was_signed_in() {
  const auto p = path();
  return p && was_signed_in_at(*p);
}

bool remember_at(const fs::path& marker, bool signed_in) {
  std::error_code ec;
  if (!signed_in) {
    // unlink, not remove: whatever stands at that name that is not ours (a
    // folder) stays.
    return ::unlink(marker.c_str()) == 0 || errno == ENOENT;
  }
  if (was_signed_in_at(marker)) return true;
  fs::create_directories(marker.parent_path(), ec);
  // Empty: its presence is the whole of it, so there is nothing to tear.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool remember(bool signed_in) {
  const auto p = path();
  return p && remember_at(*p, signed_in);
}

}  // namespace tavorin_desktop::account_hint
