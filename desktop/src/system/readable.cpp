#include "desktop/src/system/readable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tavorin_desktop::readable {

namespace {

std::mutex g_mu;
std::function<bool(const std::filesystem::path&)> g_probe;

bool probe(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno != EACCES;
  if (S_ISDIR(st.st_mode)) {
    // Listing needs read permission, reaching the files search permission.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return false;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    ::closedir(dir);
    return true;
  }
  // Opening is the real test (ACLs, a file system mounted without reading).
  // A FIFO would block the open: it is no file to read here anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool can_read(const std::filesystem::path& path) {
  std::function<bool(const std::filesystem::path&)> p;
  {
    std::lock_guard lock(g_mu);
    p = g_probe;
  }
  return p ? p(path) : probe(path);
}

namespace testing {
void set_probe(std::function<bool(const std::filesystem::path&)> probe) {
  std::lock_guard lock(g_mu);
  g_probe = std::move(probe);
}
}  // namespace testing

}  // namespace tavorin_desktop::readable
