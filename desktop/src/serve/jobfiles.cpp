/*
 * Picks a private folder for job files, makes names fit for it, creates files empty and reads them
 * back as text. The folder is the runtime directory when that passes the privacy check, otherwise
 * a tmp folder under the profile root, which is created and restricted on demand. Creating and
 * reading both refuse a symlink as the last path component and anything but a regular file;
 * creation reports why it failed, reading just gives nothing.
 */
#include "desktop/src/serve/jobfiles.h"

#include "common/src/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/src/profile.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::jobfiles {
namespace {

quorvex::Error sys_error(int err, const std::string& what, const fs::path& p) {
  return quorvex::Error(std::strerror(err)).context(what + " " + p.string());
}

// A folder of ours that nobody else can enter.
bool private_dir(const struct stat& st) {
  // Mode 0700 passes; 0750 leaves 050 under the mask and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> runtime_dir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  struct stat st {};
  // lstat judges a symlink itself, so a link to a directory is turned down too.
  if (lstat(p.c_str(), &st) != 0 || !private_dir(st)) return std::nullopt;
  return p;
}

quorvex::Result<fs::path> product_tmp() {
  fs::path root = quorvex_common::profile::root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return quorvex::Error(ec.message()).context("创建目录失败 " + root.string());
  fs::path p = root / "tmp";
  // An existing entry is accepted here because the checks below decide whether it is usable.
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return sys_error(errno, "创建目录失败", p);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return sys_error(errno, "读取目录失败", p);
  if (!S_ISDIR(st.st_mode)) return quorvex::Error("不是目录").context(p.string());
  if (st.st_uid != geteuid()) return quorvex::Error("目录属于别的用户").context(p.string());
  if ((st.st_mode & 077) != 0 && chmod(p.c_str(), 0700) != 0)
    return sys_error(errno, "设置目录权限失败", p);
  return p;
}

}  // namespace

quorvex::Result<fs::path> dir() {
  if (auto r = runtime_dir()) return *r;
  return product_tmp();
}

// Drops bytes rather than replacing them: "a/b 7" becomes "ab7", and the result may be empty.
std::string safe_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    if (keep) out += c;
  }
  return out;
}

quorvex::Result<void> create_empty(const fs::path& p) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; 0600 applies only to a newly
  // created file.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return sys_error(errno, "创建文件失败", p);
  struct stat st {};
  int rc = fstat(fd, &st);
  // Saved first, since close may overwrite errno.
  int err = errno;
  close(fd);
  if (rc != 0) return sys_error(err, "创建文件失败", p);
  if (!S_ISREG(st.st_mode)) return quorvex::Error("不是普通文件").context("创建文件失败 " + p.string());
  return {};
}

std::optional<std::string> read_utf8(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Checked on the joined text, so a character split across two reads is fine, but one cut off at
  // the file's end rejects everything.
  if (!quorvex_common::utf8::valid(out)) return std::nullopt;
  return out;
}

}  // namespace tavorin_desktop::jobfiles
