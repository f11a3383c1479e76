/*
 * Turns a source file into the uri and size that a history artifact stores, either by copying it
 * into a folder named after its BLAKE3 hash or by pointing at where it already lies.
 * store_media_at checks the file and picks the way. A copy is hashed while it is written to a
 * staging file, since its target folder is known only after the last byte, and a rename then puts
 * it in place. Calls share the staging counter, which keeps concurrent copies within one process
 * apart.
 */
#include "history/src/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "history/src/blake3.h"
#include "common/src/utf8.h"

namespace quorvex_history::media {

namespace utf8 = quorvex_common::utf8;

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> SEQ{0};

constexpr size_t BUF_LEN = 65536;

// The system's text of an error, with its number: "No such file or directory (os error 2)".
std::string errno_text(int e) { return std::generic_category().message(e) + " (os error " + std::to_string(e) + ")"; }
std::string error_text(const std::error_code& ec) { return errno_text(ec.value()); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  // -1 means there is nothing to close; copy sets it after closing by hand, so the destructor does
  // not close the same number twice.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool exists_now(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// Writes the whole buffer, repeating writes cut short or interrupted by a signal.
bool write_all(int fd, const uint8_t* p, size_t n, int& err) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (w == 0) {
      err = 0;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Stores the path itself. When canonical fails, an absolute source is still used as given, with a
// line on stderr, while a relative one is an error, since its meaning would change with the
// working directory.
Result<StoredMedia> reference(const fs::path& source, uint64_t size) {
  std::error_code ec;
  fs::path used = fs::canonical(source, ec);
  if (ec) {
    if (!source.is_absolute()) return HistoryError::io(source, error_text(ec));
    std::fprintf(stderr, "[history] canonicalize 失败，引用绝对原路径 %s: %s\n",
                 error::display_path(source).c_str(), error_text(ec).c_str());
    used = source;
  }
  if (!utf8::valid(used.native())) return HistoryError::non_utf8_path(used);
  return StoredMedia{used.native(), size};
}

// The copies are the user's own files: their folders are created for the
// owner alone (0700), whatever the process's mask.
std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Only the last folder gets mode 0700 here; missing parents are created with the default mode.
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::error_code(errno, std::generic_category());
  // Something already there is only fine when it is a folder.
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

Result<StoredMedia> copy(const fs::path& root, const fs::path& source, uint64_t size) {
  const fs::path dir = root / "artifacts";
  std::error_code ec = make_private_dir(dir);
  if (ec) return HistoryError::io(dir, error_text(ec));

  // Process id plus counter, such as .staging-4321-0, gives each call in this process its own
  // name. The file lies under artifacts like its target, so that a rename can move it into place
  // without copying the data again.
  const fs::path staging = dir / (".staging-" + std::to_string(::getpid()) + "-" + std::to_string(next_stage_seq()));

  Fd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.fd < 0) return HistoryError::io(source, errno_text(errno));
  std::string hex;
  {
    Fd dst(::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (dst.fd < 0) return HistoryError::io(staging, errno_text(errno));

    blake3::Hasher hasher;
    std::vector<uint8_t> buf(BUF_LEN, 0);
    for (;;) {
      const ssize_t n = ::read(src.fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close and unlink may overwrite errno.
        const int e = errno;
        ::close(dst.fd);
        dst.fd = -1;
        remove_quietly(staging);
        return HistoryError::io(source, errno_text(e));
      }
      if (n == 0) break;
      hasher.update(buf.data(), static_cast<size_t>(n));
      int err = 0;
      if (!write_all(dst.fd, buf.data(), static_cast<size_t>(n), err)) {
        ::close(dst.fd);
        dst.fd = -1;
        remove_quietly(staging);
        return HistoryError::io(staging, err ? errno_text(err) : std::string("failed to write whole buffer"));
      }
    }
    hex = hasher.finalize_hex();
    // A failed close can mean the data never reached the disk.
    const int rc = ::close(dst.fd);
    dst.fd = -1;
    // After EINTR on Linux the descriptor is already released, so this is not treated as a
    // failure.
    if (rc != 0 && errno != EINTR) {
      const int e = errno;
      remove_quietly(staging);
      return HistoryError::io(staging, errno_text(e));
    }
  }

  const std::string name = safe_file_name(source);
  const fs::path hash_dir = dir / hex;
  const fs::path final_path = hash_dir / name;
  StoredMedia out{"artifacts/" + hex + "/" + name, size};

  // The same hash and name mean this content is already stored, so the new copy is dropped. The
  // same content under another name becomes a second file in that hash folder.
  if (exists_now(final_path)) {
    remove_quietly(staging);
    return out;
  }
  ec = make_private_dir(hash_dir);
  if (ec) {
    remove_quietly(staging);
    return HistoryError::io(hash_dir, error_text(ec));
  }
  if (::rename(staging.c_str(), final_path.c_str()) == 0) return out;
  const int e = errno;
  remove_quietly(staging);
  // Another writer may have finished the same content first.
  if (exists_now(final_path)) return out;
  return HistoryError::io(final_path, errno_text(e));
}

}  // namespace

uint64_t next_stage_seq() { return SEQ.fetch_add(1, std::memory_order_seq_cst); }

std::string safe_file_name(const fs::path& p) {
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == ".." || !utf8::valid(name)) return "file";
  return name;
}

// A size equal to the limit is still copied: with a limit of 100, a file of 100 bytes is copied
// and one of 101 is referenced. stat follows symbolic links, so a link to a regular file passes
// the type check below.
Result<StoredMedia> store_media_at(const fs::path& root, const fs::path& source, uint64_t max_copy_bytes,
                                   bool copy_input) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return HistoryError::io(source, errno_text(errno));
  if (!S_ISREG(st.st_mode)) return HistoryError::io(source, "不是普通文件");
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return HistoryError::io(source, "空文件");
  if (copy_input && size <= max_copy_bytes) return copy(root, source, size);
  return reference(source, size);
}

}  // namespace quorvex_history::media
