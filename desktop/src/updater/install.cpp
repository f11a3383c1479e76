#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "desktop/src/i18n.h"
#include "desktop/src/serve/process.h"
#include "desktop/src/updater/updater.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::updater {
namespace fs = std::filesystem;
namespace utf8 = quorvex_common::utf8;

namespace {

std::string err(std::string_view key) { return std::string(i18n::tr(key)); }
std::string err_e(std::string_view key, const std::string& e) { return i18n::trf(key, {{"e", e}}); }

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void remove_all_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// A refusal of bundles on removable or image mounts, component by component.
bool on_removable(const fs::path& bundle) {
  std::vector<std::string> parts;
  for (const auto& c : bundle) parts.push_back(c.string());
  if (parts.size() < 3 || parts[0] != "/") return false;
  if (parts[1] == "Volumes" || parts[1] == "media") return true;
  return parts.size() >= 4 && parts[1] == "run" && parts[2] == "media";
}

// The first entry of `dir` that is a directory itself, links not followed.
std::optional<fs::path> first_subdir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) return it->path();
  }
  return std::nullopt;
}

// Removes whatever is "mounted" under the root, then the root.
class MountGuard {
 public:
  explicit MountGuard(fs::path root) : root_(std::move(root)) {}
  ~MountGuard() {
    if (auto vol = first_subdir(root_)) remove_all_quiet(*vol);
    remove_all_quiet(root_);
  }

 private:
  fs::path root_;
};

int plain_rename(const fs::path& a, const fs::path& b) { return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno; }

}  // namespace

int swap_paths(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

fs::path running_exe() {
  static const fs::path exe = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return exe;
}

std::optional<fs::path> find_bundle(const fs::path& exe) {
  for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app" && p.filename() != ".app") return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> private_runtime_dir() {
  auto ours = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
  };
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && ours(x)) return fs::path(x);
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("quorvex-" + std::to_string(::getuid()));
  if (ec) return std::nullopt;
  ::mkdir(dir.c_str(), 0700);
  if (!ours(dir)) return std::nullopt;
  return dir;
}

Answer<fs::path> install(const fs::path& image, const InstallEnv& env) {
  const fs::path exe = env.exe.empty() ? running_exe() : env.exe;
  if (exe.empty()) return {std::nullopt, err_e("update.err.install", std::strerror(ENOENT))};
  auto found = find_bundle(exe);
  if (!found) return {std::nullopt, err("update.err.not_bundled")};
  const fs::path bundle = *found;
  if (on_removable(bundle)) return {std::nullopt, err("update.err.from_dmg")};
  const fs::path name = bundle.filename();
  if (name.empty()) return {std::nullopt, err("update.err.not_bundled")};

  std::optional<fs::path> runtime = env.runtime_dir.empty() ? private_runtime_dir() : std::optional(env.runtime_dir);
  if (!runtime) return {std::nullopt, err_e("update.err.install", std::strerror(EACCES))};
  const fs::path lock_path = *runtime / ".quorvex-install.lock";
  FdGuard lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return {std::nullopt, err_e("update.err.install", std::strerror(errno))};
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {std::nullopt, err("update.err.in_progress")};
    return {std::nullopt, err_e("update.err.install", std::strerror(errno))};
  }

  const fs::path root = *runtime / (".quorvex-update-mnt-" + std::to_string(::getpid()));
  remove_all_quiet(root);
  std::error_code ec;
  fs::create_directories(root / "volume", ec);
  if (ec) return {std::nullopt, err_e("update.err.install", ec.message())};
  MountGuard guard(root);  // runs before the lock is released (declared after it)

  auto attach = process::Command("/bin/tar")
                    .args({"-x", "--no-same-owner", "--no-same-permissions", "-f", image.string(), "-C",
                           (root / "volume").string()})
                    .output();
  if (!attach.ok()) return {std::nullopt, err_e("update.err.install", attach.error().message())};
  if (!attach.value().status.success()) return {std::nullopt, err("update.err.mount")};
  auto volume = first_subdir(root);
  if (!volume) return {std::nullopt, err("update.err.mount")};

  const fs::path fresh = *volume / name;
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {std::nullopt, err("update.err.no_app_in_dmg")};

  const fs::path parent = bundle.parent_path();
  if (!parent.empty()) {
    const fs::path probe = parent / (".quorvex-write-probe-" + std::to_string(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    } else if (errno == EACCES || errno == EPERM) {
      return {std::nullopt, i18n::trf("update.err.install_noperm", {{"dir", parent.string()}})};
    }
  }

  const fs::path staged = with_suffix(bundle, ".new");
  remove_all_quiet(staged);
  auto copy = process::Command("/bin/cp").args({"-a", "--", fresh.string(), staged.string()}).output();
  if (!copy.ok()) return {std::nullopt, err_e("update.err.install", copy.error().message())};
  if (!copy.value().status.success()) {
    remove_all_quiet(staged);
    const std::string text = utf8::lossy(copy.value().err);
    std::string detail(utf8::trim(text));
    if (detail.empty()) return {std::nullopt, err("update.err.install_copy")};
    if (utf8::char_count(detail) > 200) detail = std::string(utf8::take_chars(detail, 200)) + "…";
    return {std::nullopt, i18n::trf("update.err.install_copy_detail", {{"detail", detail}})};
  }

  auto swap = env.swap ? env.swap : swap_paths;
  auto rename = env.rename ? env.rename : plain_rename;
  if (swap(staged, bundle) == 0) {
    remove_all_quiet(staged);  // the old version
  } else {
    const fs::path backup = with_suffix(bundle, ".bak");
    remove_all_quiet(backup);
    if (int e = rename(bundle, backup); e != 0) {
      remove_all_quiet(staged);
      return {std::nullopt, err_e("update.err.install", std::strerror(e))};
    }
    if (int e = rename(staged, bundle); e != 0) {
      rename(backup, bundle);
      remove_all_quiet(staged);
      return {std::nullopt, err_e("update.err.install", std::strerror(e))};
    }
    remove_all_quiet(backup);
  }
  return {bundle, {}};
}

Answer<bool> launch(const fs::path& bundle, const InstallEnv& env) {
  const fs::path exe = env.exe.empty() ? running_exe() : env.exe;
  auto at = find_bundle(exe);
  if (exe.empty() || !at) return {std::nullopt, err("update.err.relaunch")};
  const fs::path target = bundle / fs::relative(exe, *at);
  auto started = process::Command(target.string())
                     .set_stdin(process::Stdio::null())
                     .set_stdout(process::Stdio::null())
                     .set_stderr(process::Stdio::null())
                     .spawn_detached();
  if (!started.ok()) return {std::nullopt, err("update.err.relaunch")};
  return {true, {}};
}

Answer<bool> restart(const InstallEnv& env) {
  const fs::path exe = env.exe.empty() ? running_exe() : env.exe;
  if (exe.empty()) return {std::nullopt, err("update.err.relaunch")};
  auto bundle = find_bundle(exe);
  if (!bundle) return {std::nullopt, err("update.err.not_bundled")};
  return launch(*bundle, env);
}

}  // namespace tavorin_desktop::updater
