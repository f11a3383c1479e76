// The fine-tune flow's file work: the merge of the data files and the
// sample files' write.
#include "desktop/src/flows/finetune_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "common/src/utf8.h"
#include "desktop/src/engine/jobfiles.h"

namespace tavorin_desktop::finetune {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoFiles = "未添加数据文件";
constexpr std::string_view kKindsDiffer =
    "这些文件格式不一致（有的是每行一条 JSON，有的是两列表格）——请分开提交，一次只用一种格式";

quorvex::Error error(std::string text) { return quorvex::Error(std::move(text)); }

std::string too_large(uint64_t limit) {
  return "数据文件合计过大（上限 " + std::to_string(limit) + " 字节）——微调样例无需这么大";
}

std::string read_failed(const std::string& path, std::string_view why) {
  return "读数据文件 " + path + " 失败：" + std::string(why);
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Closes a descriptor at the end of its scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class ReadEnd { Ok, OverLimit, Failed };

// Reads the whole regular file at `path` into `out`, stopping as soon as
// `used` plus what was read passes `limit`.
ReadEnd read_limited(const std::string& path, uint64_t used, uint64_t limit, std::string& out, std::string& why) {
  // Non-blocking only so that opening a pipe cannot hang; it is refused next.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) {
    why = errno_text(errno);
    return ReadEnd::Failed;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    why = errno_text(errno);
    return ReadEnd::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "不是普通文件";
    return ReadEnd::Failed;
  }
  if (used + static_cast<uint64_t>(st.st_size) > limit) return ReadEnd::OverLimit;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = errno_text(errno);
      return ReadEnd::Failed;
    }
    if (n == 0) break;
    if (used + out.size() + static_cast<uint64_t>(n) > limit) return ReadEnd::OverLimit;
    out.append(buf, static_cast<size_t>(n));
  }
  return ReadEnd::Ok;
}

std::string_view without_trailing_breaks(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Writes `bytes` to a new file (mode `mode`, never through a link); false with
// the reason when the file exists or cannot be written (a partial file is removed).
bool write_exclusive(const fs::path& p, std::string_view bytes, mode_t mode, int& err) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno;
    return false;
  }
  const char* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      ::unlink(p.c_str());
      return false;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(p.c_str());
    return false;
  }
  return true;
}

}  // namespace

uint64_t now_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

quorvex::Result<std::string> merge_data_files_into(const fs::path& dir, const std::vector<std::string>& paths,
                                                   std::string_view input_kind, uint64_t limit) {
  if (paths.empty()) return error(std::string(kNoFiles));
  std::string merged;
  uint64_t read_so_far = 0;  // the files' bytes (the merge adds line feeds of its own)
  std::optional<DataKind> kind;
  for (const std::string& path : paths) {
    std::string text, why;
    switch (read_limited(path, read_so_far, limit, text, why)) {
      case ReadEnd::OverLimit: return error(too_large(limit));
      case ReadEnd::Failed: return error(read_failed(path, why));
      case ReadEnd::Ok: break;
    }
    read_so_far += text.size();
    if (!quorvex_common::utf8::valid(text)) return error(read_failed(path, "内容不是有效的 UTF-8 文本"));
    const DataKind k = data_kind(text);
    if (!kind) kind = k;
    if (*kind != k) return error(std::string(kKindsDiffer));
    merged += without_trailing_breaks(text);
    merged += '\n';
  }
  // Unique per merge; a name taken already (the clock did not move) takes the next nanosecond.
  uint64_t nanos = now_nanos();
  for (int attempt = 0;; ++attempt, ++nanos) {
    const fs::path p = dir / merged_file_name(::getpid(), nanos, input_kind);
    int err = 0;
    if (write_exclusive(p, merged, 0600, err)) return p.string();
    if (err != EEXIST || attempt >= 100) return error("写合并数据文件失败：" + errno_text(err));
  }
}

quorvex::Result<std::string> merge_data_files(const std::vector<std::string>& paths, std::string_view input_kind) {
  if (paths.empty()) return error(std::string(kNoFiles));
  auto dir = jobfiles::dir();
  if (!dir) return error("写合并数据文件失败：" + dir.error().message());
  return merge_data_files_into(*dir, paths, input_kind);
}

fs::path sample_folder(const fs::path& home) {
  std::error_code ec;
  fs::path downloads = home / "Downloads";
  return fs::is_directory(downloads, ec) ? downloads : home;
}

quorvex::Result<fs::path> write_new_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  const fs::path given(std::string{name});
  const std::string stem = given.stem().string(), ext = given.extension().string();
  for (int n = 0; n < 1000; ++n) {
    const fs::path p = folder / (n == 0 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + ext);
    int err = 0;
    if (write_exclusive(p, bytes, 0644, err)) return p;
    if (err != EEXIST) return error(errno_text(err));
  }
  return error(errno_text(EEXIST));
}

}  // namespace tavorin_desktop::finetune
