/*
 * Keeps the files of engine jobs in a folder private to the user. dir chooses that folder,
 * create_empty prepares a file and read_utf8 loads one, both checking the opened descriptor and
 * not the path. owner_of recovers the process and time from a file name, and remove_orphans
 * compares them with the running processes to delete leftovers. No state is kept between calls, so
 * the file names alone carry what the cleanup needs.
 */
#include "desktop/src/engine/jobfiles.h"

#include "common/src/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/src/profile.h"
#include "desktop/src/system/process.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::jobfiles {
namespace {

// Takes the error number as an argument, so a caller can save it before another call changes
// errno, as create_empty does.
quorvex::Error sys_error(int err, const std::string& what, const fs::path& p) {
  return quorvex::Error(std::strerror(err)).context(what + " " + p.string());
}

// A folder of ours that nobody else can enter.
bool private_dir(const struct stat& st) {
  // The mask 077 covers all group and other bits: mode 0700 passes, 0750 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> runtime_dir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  struct stat st {};
  // lstat describes a link itself and not its target, so a link fails the folder test in
  // private_dir.
  if (lstat(p.c_str(), &st) != 0 || !private_dir(st)) return std::nullopt;
  return p;
}

quorvex::Result<fs::path> product_tmp() {
  fs::path root = quorvex_common::profile::root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return quorvex::Error(ec.message()).context("创建目录失败 " + root.string());
  fs::path p = root / "tmp";
  // An existing entry is accepted for now; the checks below decide whether it is a folder of this
  // user.
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return sys_error(errno, "创建目录失败", p);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return sys_error(errno, "读取目录失败", p);
  if (!S_ISDIR(st.st_mode)) return quorvex::Error("不是目录").context(p.string());
  if (st.st_uid != geteuid()) return quorvex::Error("目录属于别的用户").context(p.string());
  // Comes after the owner check, so only our own folder is changed. Mode 0755 leaves 055 under the
  // mask and is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && chmod(p.c_str(), 0700) != 0)
    return sys_error(errno, "设置目录权限失败", p);
  return p;
}

}  // namespace

quorvex::Result<fs::path> dir() {
  if (auto r = runtime_dir()) return *r;
  return product_tmp();
}

namespace {

std::optional<int64_t> whole_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "12a" is refused, as is a number too large for int64_t.
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Owner> owner_of(std::string_view name) {
  constexpr std::string_view kHead = "quorvex-", kData = "quorvex-finetune-data-";
  if (!name.starts_with(kHead)) return std::nullopt;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view stem = name.substr(0, dot);
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t dash = stem.find('-', at);
    parts.push_back(stem.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  const size_t n = parts.size();
  // Handled first because this form has no counter: its pid and clock are parts 3 and 4. A clock
  // of 1700000000000000000 ns becomes 1700000000000 ms.
  if (name.starts_with(kData)) {
    if (n != 5) return std::nullopt;
    auto pid = whole_number(parts[3]), ns = whole_number(parts[4]);
    if (!pid || !ns || *pid == 0 || *ns < 1000000000000000000) return std::nullopt;
    return Owner{static_cast<long>(*pid), *ns / 1000000};
  }
  if (n < 5) return std::nullopt;
  // Counted from the end, so the kind may itself contain dashes.
  // "quorvex-import-4321-2-1700000000000.log" gives pid 4321 and that time.
  auto pid = whole_number(parts[n - 3]), count = whole_number(parts[n - 2]), ms = whole_number(parts[n - 1]);
  // The clock part is a time of this century, which a model id's digits in an
  // older, fixed log name hardly ever are.
  if (!pid || !count || !ms || *pid == 0 || *ms < 1000000000000) return std::nullopt;
  return Owner{static_cast<long>(*pid), *ms};
}

size_t remove_orphans(const fs::path& folder) {
  // A process that started after the file was named cannot have written it;
  // the slack covers the coarse clock the start time is read from.
  constexpr int64_t kSlackMs = 2000;
  std::error_code ec;
  // Paths are collected first and removed afterwards, so the folder does not change while it is
  // being read.
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    // is_regular_file follows links, so links need their own test to be left alone.
    if (!it->is_regular_file(fe) || it->is_symlink(fe)) continue;
    auto owner = owner_of(it->path().filename().string());
    if (!owner) continue;
    const pid_t pid = static_cast<pid_t>(owner->pid);
    if (pid == process::self_pid()) continue;
    const auto started = process::start_time_ms(pid);
    // For a file named at 1700000000000, a process started at 1700000005000 is past the 2000 ms
    // slack and is not the owner. When the start time is unknown, a live pid keeps the file.
    const bool alive = process::pid_alive(pid) && (!started || *started <= owner->made_ms + kSlackMs);
    if (!alive) gone.push_back(it->path());
  }
  size_t removed = 0;
  for (const auto& p : gone) removed += fs::remove(p, ec) ? 1 : 0;
  return removed;
}

std::string safe_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    // "org/model" becomes "orgmodel"; text without any allowed character gives an empty name.
    if (keep) out += c;
  }
  return out;
}

quorvex::Result<void> create_empty(const fs::path& p) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no reader. The mode applies
  // only to a new file; an existing one keeps its own.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return sys_error(errno, "创建文件失败", p);
  struct stat st {};
  int rc = fstat(fd, &st);
  // Saved before close, which may overwrite errno.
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
    // A read interrupted by a signal is repeated, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // One invalid sequence rejects the whole text, including a character only partly written at the
  // end of a growing log.
  if (!quorvex_common::utf8::valid(out)) return std::nullopt;
  return out;
}

}  // namespace tavorin_desktop::jobfiles
