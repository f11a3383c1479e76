#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/system/self_place.h"
#include "desktop/src/system/single_instance.h"
#include "desktop/src/system/process.h"
#include "desktop/src/updater/install_journal.h"
#include "desktop/src/updater/updater.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::updater {
namespace fs = std::filesystem;
namespace utf8 = quorvex_common::utf8;

namespace {

std::string err(std::string_view key) { return std::string(i18n::tr_here(key)); }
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

constexpr std::string_view kMountPrefix = ".quorvex-update-mnt-";
constexpr std::string_view kProbePrefix = ".quorvex-write-probe-";

// Whether the tree at `root` (the app) holds only folders, regular files and
// links whose targets stay inside `root`, judged on the text of the target as
// it is followed from the link's own folder: a target that climbs above the
// app at any point is refused, even if it comes back in, because what it
// meets there depends on where the app is installed.
bool safe_tree(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) continue;
    if (!S_ISLNK(st.st_mode)) return false;  // a pipe, a device, a socket
    std::error_code lec;
    const fs::path target = fs::read_symlink(it->path(), lec);
    if (lec || target.empty() || target.is_absolute()) return false;
    // Climbing: count the depth below root along the target's components.
    const fs::path rel = it->path().parent_path().lexically_relative(root);
    int depth = 0;
    for (const auto& c : rel)
      if (c != ".") ++depth;
    for (const auto& c : target) {
      if (c == "..") {
        if (--depth < 0) return false;
      } else if (c != "." && !c.empty()) {
        ++depth;
      }
    }
  }
  return true;
}

// The journal is written whole under a temporary name, flushed and renamed,
// so a kill leaves either the step before or the step after.
void write_journal(const fs::path& journal, std::string_view step) {
  const fs::path tmp = journal.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::string(step) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (ok) ok = ::rename(tmp.c_str(), journal.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
}

std::string read_journal(const fs::path& journal) {
  int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return {};
  std::string s(buf, static_cast<size_t>(n));
  return std::string(utf8::trim(s.substr(0, s.find('\n'))));
}

// Removes the journal once the bundle's folder is in its final state.
void end_journal(const fs::path& journal) {
  ::unlink(journal.c_str());
  ::unlink((journal.string() + ".tmp").c_str());
}

bool pid_ended(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return false;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the entries of `dir` named `prefix` + the id of an ended process.
int remove_ended(const fs::path& dir, std::string_view prefix) {
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string n = it->path().filename().string();
    if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
        pid_ended(std::string_view(n).substr(prefix.size()))) {
      remove_all_quiet(it->path());
      ++removed;
    }
  }
  return removed;
}

}  // namespace

fs::path running_exe() { return self_place::exe(); }

std::optional<fs::path> find_bundle(const fs::path& exe) { return self_place::find_bundle(exe); }

fs::path journal_path(const fs::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".journal");
}

std::optional<fs::path> bundle_of_any_copy(const fs::path& exe) {
  for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
    const std::string n = p.filename().string();
    for (std::string_view tail : {".app", ".app.new", ".app.bak"}) {
      if (n.size() > tail.size() && n.ends_with(tail))
        return p.parent_path() / n.substr(0, n.size() - tail.size() + 4);
    }
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

Recovery recover(const InstallEnv& env) {
  Recovery out;
  fs::path exe = env.exe;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
  }
  std::optional<fs::path> runtime = env.runtime_dir.empty() ? private_runtime_dir() : std::optional(env.runtime_dir);
  if (!runtime) return out;
  // An install that runs holds the lock for as long as its folders exist.
  FdGuard lock(::open((*runtime / ".quorvex-install.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return out;
  out.stale_removed = remove_ended(*runtime, kMountPrefix);

  auto bundle = exe.empty() ? std::nullopt : bundle_of_any_copy(exe);
  if (!bundle) return out;
  const fs::path journal = journal_path(*bundle);
  out.step = read_journal(journal);
  if (out.step.empty()) {
    // A journal write cut before its rename leaves only its temporary file;
    // no install runs while the lock is held, so nobody is writing it.
    ::unlink((journal.string() + ".tmp").c_str());
    return out;
  }
  remove_ended(bundle->parent_path(), kProbePrefix);
  auto rename = env.rename ? env.rename : plain_rename;
  const fs::path backup = with_suffix(*bundle, ".bak"), staged = with_suffix(*bundle, ".new");
  std::error_code ec;
  struct stat st {};
  const bool bundle_there = ::lstat(bundle->c_str(), &st) == 0;
  if (!bundle_there && fs::is_directory(fs::symlink_status(backup, ec))) {
    // Cut between the two renames of the fallback: the old version goes back.
    if (rename(backup, *bundle) != 0) return out;  // keep the journal: the next start tries again
    out.restored = true;
  } else if (bundle_there) {
    // The bundle's path holds a whole version (renames are atomic); what is
    // left beside it is the other version or a partial copy.
    out.finished = out.step == "in" || out.step == "swapped";
  } else {
    return out;  // nothing to put back; leave it for the user to see
  }
  remove_all_quiet(staged);
  remove_all_quiet(backup);
  end_journal(journal);
  return out;
}

int swap_paths(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

Answer<fs::path> install(const fs::path& image, const InstallEnv& env) {
  const fs::path exe = env.exe.empty() ? self_place::exe() : env.exe;
  if (exe.empty()) return {std::nullopt, err_e("update.err.install", std::strerror(ENOENT))};
  auto found = self_place::find_bundle(exe);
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
  if (!safe_tree(fresh)) return {std::nullopt, err("update.err.unsafe_archive")};

  const fs::path parent = bundle.parent_path();
  if (!parent.empty()) {
    const fs::path probe = parent / (".quorvex-write-probe-" + std::to_string(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    } else if (errno == EACCES || errno == EPERM) {
      const std::string dir = parent.string();
      const i18n::Arg args[] = {{"dir", dir}};
      return {std::nullopt, i18n::fill(i18n::tr_here("update.err.install_noperm"), args)};
    }
  }

  const fs::path staged = with_suffix(bundle, ".new");
  const fs::path journal = journal_path(bundle);
  write_journal(journal, "staging");
  remove_all_quiet(staged);
  auto copy = process::Command("/bin/cp").args({"-a", "--", fresh.string(), staged.string()}).output();
  if (!copy.ok()) {
    remove_all_quiet(staged);
    end_journal(journal);
    return {std::nullopt, err_e("update.err.install", copy.error().message())};
  }
  if (!copy.value().status.success()) {
    remove_all_quiet(staged);
    end_journal(journal);
    const std::string text = utf8::lossy(copy.value().err);
    std::string detail(utf8::trim(text));
    if (detail.empty()) return {std::nullopt, err("update.err.install_copy")};
    if (utf8::char_count(detail) > 200) detail = std::string(utf8::take_chars(detail, 200)) + "…";
    return {std::nullopt, i18n::trf("update.err.install_copy_detail", {{"detail", detail}})};
  }

  write_journal(journal, "staged");
  auto swap = env.swap ? env.swap : swap_paths;
  auto rename = env.rename ? env.rename : plain_rename;
  if (swap(staged, bundle) == 0) {
    write_journal(journal, "swapped");
    remove_all_quiet(staged);  // the old version
  } else {
    const fs::path backup = with_suffix(bundle, ".bak");
    remove_all_quiet(backup);
    write_journal(journal, "aside");
    if (int e = rename(bundle, backup); e != 0) {
      remove_all_quiet(staged);
      end_journal(journal);
      return {std::nullopt, err_e("update.err.install", std::strerror(e))};
    }
    if (int e = rename(staged, bundle); e != 0) {
      // Only when the old version is back may the journal go; otherwise the
      // next start puts it back.
      const bool back = rename(backup, bundle) == 0;
      remove_all_quiet(staged);
      if (back) end_journal(journal);
      return {std::nullopt, err_e("update.err.install", std::strerror(e))};
    }
    write_journal(journal, "in");
    remove_all_quiet(backup);
  }
  end_journal(journal);
  return {bundle, {}};
}

Answer<bool> launch(const fs::path& bundle, const InstallEnv& env) {
  const fs::path exe = env.exe.empty() ? self_place::exe() : env.exe;
  auto at = self_place::find_bundle(exe);
  if (exe.empty() || !at) return {std::nullopt, err("update.err.relaunch")};
  const fs::path target = bundle / fs::relative(exe, *at);
  // The new instance waits for our one-instance lock, which we give up as
  // we end, instead of asking us to show our window.
  auto started = process::Command(target.string())
                     .env(single_instance::kReplacesEnv, std::to_string(::getpid()))
                     .set_stdin(process::Stdio::null())
                     .set_stdout(process::Stdio::null())
                     .set_stderr(process::Stdio::null())
                     .spawn_detached();
  if (!started.ok()) return {std::nullopt, err("update.err.relaunch")};
  return {true, {}};
}

Answer<bool> restart(const InstallEnv& env) {
  const fs::path exe = env.exe.empty() ? self_place::exe() : env.exe;
  if (exe.empty()) return {std::nullopt, err("update.err.relaunch")};
  auto bundle = self_place::find_bundle(exe);
  if (!bundle) return {std::nullopt, err("update.err.not_bundled")};
  return launch(*bundle, env);
}

}  // namespace tavorin_desktop::updater
