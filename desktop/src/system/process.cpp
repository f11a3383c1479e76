#include "desktop/src/system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/src/system/port_owner.h"

extern char** environ;

namespace tavorin_desktop::process {
namespace {

using quorvex::Error;
using quorvex::Result;

Error os_error(const std::string& what, int err) {
  return Error(std::strerror(err)).context(what);
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Null-terminated char* arrays that point into owned strings.
struct CStrings {
  std::vector<std::string> own;
  std::vector<char*> ptrs;
  char* const* data() {
    ptrs.clear();
    for (auto& s : own) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

CStrings build_env(const std::map<std::string, std::optional<std::string>>& edits) {
  CStrings env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string name(kv.substr(0, eq));
    if (edits.count(name)) continue;
    env.own.emplace_back(kv);
  }
  for (auto& [name, value] : edits)
    if (value) env.own.push_back(name + "=" + *value);
  return env;
}

CStrings build_argv(const std::string& program, const std::vector<std::string>& args) {
  CStrings argv;
  argv.own.push_back(program);
  argv.own.insert(argv.own.end(), args.begin(), args.end());
  return argv;
}

Result<Fd> open_null(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return os_error("open /dev/null", errno);
  return Fd(fd);
}

Result<Fd> open_output_file(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_error("open " + p.string(), errno);
  // An existing file keeps its mode on open; logs may hold private paths.
  (void)::fchmod(fd, 0600);
  return Fd(fd);
}

// The descriptors a child's three streams are connected to, prepared in the
// parent; `parent_*` are our ends of pipes.
struct Streams {
  Fd child[3];
  Fd parent_out, parent_err;
};

Result<void> prepare_stream(const Stdio& s, int target, Streams& st) {
  switch (s.kind) {
    case Stdio::Kind::Inherit:
      return quorvex::ok();
    case Stdio::Kind::Null: {
      auto fd = open_null(target == 0 ? O_RDONLY : O_WRONLY);
      if (!fd) return std::move(fd).error();
      st.child[target] = std::move(*fd);
      return quorvex::ok();
    }
    case Stdio::Kind::File: {
      if (target == 0) return Error("a file is not supported as standard input");
      auto fd = open_output_file(s.path);
      if (!fd) return std::move(fd).error();
      st.child[target] = std::move(*fd);
      return quorvex::ok();
    }
    case Stdio::Kind::Pipe: {
      if (target == 0) return Error("a pipe is not supported as standard input");
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return os_error("pipe", errno);
      st.child[target] = Fd(p[1]);
      (target == 1 ? st.parent_out : st.parent_err) = Fd(p[0]);
      return quorvex::ok();
    }
  }
  return quorvex::ok();
}

Result<Streams> prepare_streams(const Stdio& in, const Stdio& out, const Stdio& err) {
  Streams st;
  const Stdio* modes[3] = {&in, &out, &err};
  for (int i = 0; i < 3; ++i) {
    auto r = prepare_stream(*modes[i], i, st);
    if (!r) return std::move(r).error();
  }
  return st;
}

// Searches PATH the way execvp would, for the fork-based start.
std::optional<std::string> search_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + program;
    struct stat sb;
    if (::stat(cand.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
    start = end + 1;
  }
  return std::nullopt;
}

ssize_t read_retry(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(), rounded up so a wait never
// ends just before it; 0 once it has passed.
int poll_timeout(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// The status of a child that has outrun its time limit: its own when it ended
// on its own meanwhile, else it is killed and reaped here.
Result<ExitStatus> end_overdue(Child& c) {
  auto now = c.try_wait();
  if (now && *now) return **now;
  auto st = c.kill_and_reap();
  if (!st) return st;
  ExitStatus s = *st;
  s.timed_out = true;
  return s;
}

Result<ExitStatus> wait_pid_blocking(pid_t pid) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) return decode_status(st);
    if (r < 0 && errno == EINTR) continue;
    return os_error("waitpid", r < 0 ? errno : ECHILD);
  }
}

// ---------------------------------------------------------------- tied runs

// The children of tied runs, for the application's end. Each entry holds a
// pidfd of its own, so a signal sent through it can never reach another
// process that got the number after the run reaped its child.
struct TiedEntry {
  pid_t pid = -1;
  int pidfd = -1;    // -1 on a kernel without pidfds: then kill() by number
  int wake_fd = -1;  // written once to wake the run's wait; -1 when it has none
  bool ended = false;
};

struct TiedRegistry {
  std::mutex mu;
  std::condition_variable gone;  // an entry was removed
  std::map<uint64_t, TiedEntry> runs;
  uint64_t next_id = 0;
  uint64_t epoch = 0;  // raised by every end
  bool refused = false;
};

// Never destroyed: pool threads may still end their runs during exit.
TiedRegistry& tied_registry() {
  static auto* r = new TiedRegistry;
  return *r;
}

void signal_entry(const TiedEntry& e, int sig) {
  if (e.pidfd >= 0)
    (void)::pidfd_send_signal(e.pidfd, sig, nullptr, 0);
  else
    (void)::kill(e.pid, sig);
}

void wake_entry(const TiedEntry& e) {
  if (e.wake_fd < 0) return;
  const char b = 1;
  (void)!::write(e.wake_fd, &b, 1);
}

// One tied run's registration, from before its spawn to after its reap.
class TiedRun {
 public:
  explicit TiedRun(bool tied) : tied_(tied) {
    if (!tied_) return;
    auto& r = tied_registry();
    std::lock_guard lock(r.mu);
    epoch_ = r.epoch;
    refused_ = r.refused;
  }
  ~TiedRun() {
    if (!id_) return;
    auto& r = tied_registry();
    {
      std::lock_guard lock(r.mu);
      auto it = r.runs.find(id_);
      if (it != r.runs.end()) {
        if (it->second.pidfd >= 0) ::close(it->second.pidfd);
        r.runs.erase(it);
      }
    }
    r.gone.notify_all();
  }
  TiedRun(const TiedRun&) = delete;
  TiedRun& operator=(const TiedRun&) = delete;

  // The application had already ended when the run was about to start.
  bool refused() const { return refused_; }

  // Registers the child just started. An end that came between the
  // construction and now did not see it: the child is killed at once.
  void attach(pid_t pid, int wake_fd) {
    if (!tied_) return;
    TiedEntry e;
    e.pid = pid;
    e.pidfd = ::pidfd_open(pid, 0);
    e.wake_fd = wake_fd;
    auto& r = tied_registry();
    std::lock_guard lock(r.mu);
    if (r.epoch != epoch_ || r.refused) {
      e.ended = true;
      signal_entry(e, SIGKILL);
      wake_entry(e);
    }
    id_ = ++r.next_id;
    r.runs.emplace(id_, e);
  }

  // The application's end has ended this run's child.
  bool ended() const {
    if (!id_) return false;
    auto& r = tied_registry();
    std::lock_guard lock(r.mu);
    auto it = r.runs.find(id_);
    return it != r.runs.end() && it->second.ended;
  }

 private:
  bool tied_;
  bool refused_ = false;
  uint64_t epoch_ = 0;
  uint64_t id_ = 0;
};

}  // namespace

size_t end_tied_children(std::chrono::milliseconds grace) {
  auto& r = tied_registry();
  struct Ending {
    uint64_t id;
    Fd pidfd;  // our own copy: the run closes its own when it is done
    pid_t pid;
    bool exited = false;
  };
  std::vector<Ending> ending;
  {
    std::lock_guard lock(r.mu);
    ++r.epoch;
    for (auto& [id, e] : r.runs) {
      if (e.ended) continue;
      e.ended = true;
      signal_entry(e, SIGTERM);
      wake_entry(e);
      Fd copy(e.pidfd >= 0 ? ::fcntl(e.pidfd, F_DUPFD_CLOEXEC, 0) : -1);
      ending.push_back({id, std::move(copy), e.pid});
    }
  }
  if (ending.empty()) return 0;

  auto registered = [&r](uint64_t id) {
    std::lock_guard lock(r.mu);
    return r.runs.count(id) != 0;
  };
  // A child has ended once its pidfd reads, or (without one) once its run
  // has reaped it and left the registry.
  const auto deadline = Clock::now() + grace;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Ending*> watched;
    bool by_number = false;
    for (auto& e : ending) {
      if (e.exited) continue;
      if (e.pidfd.valid()) {
        fds.push_back({e.pidfd.get(), POLLIN, 0});
        watched.push_back(&e);
      } else if (registered(e.id)) {
        by_number = true;
      } else {
        e.exited = true;
      }
    }
    if (fds.empty() && !by_number) break;
    const int left = poll_timeout(deadline);
    if (left == 0) break;
    const int timeout = by_number ? std::min(left, 10) : left;
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) watched[i]->exited = true;
  }
  {
    std::lock_guard lock(r.mu);
    for (auto& e : ending) {
      if (e.exited) continue;
      auto it = r.runs.find(e.id);
      if (it != r.runs.end()) signal_entry(it->second, SIGKILL);
    }
  }
  // The runs reap their children; a killed child ends at once, so this wait
  // is short unless the kernel holds the process (an uninterruptible wait).
  std::unique_lock lock(r.mu);
  r.gone.wait_until(lock, Clock::now() + kTiedReapWait, [&] {
    for (auto& e : ending)
      if (r.runs.count(e.id)) return false;
    return true;
  });
  return ending.size();
}

void refuse_tied_children() {
  auto& r = tied_registry();
  std::lock_guard lock(r.mu);
  r.refused = true;
}

std::vector<pid_t> tied_children() {
  auto& r = tied_registry();
  std::lock_guard lock(r.mu);
  std::vector<pid_t> out;
  for (auto& [id, e] : r.runs) out.push_back(e.pid);
  return out;
}

namespace testing {
void allow_tied_children() {
  auto& r = tied_registry();
  std::lock_guard lock(r.mu);
  r.refused = false;
}
}  // namespace testing

// ---------------------------------------------------------------- Fd

Fd::~Fd() { close(); }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (eof_ || !fd_.valid()) {
      if (buf_.empty()) return std::nullopt;
      std::string line = std::move(buf_);
      buf_.clear();
      return line;
    }
    char chunk[4096];
    ssize_t r = read_retry(fd_.get(), chunk, sizeof chunk);
    if (r <= 0)
      eof_ = true;
    else
      buf_.append(chunk, static_cast<size_t>(r));
  }
}

// ---------------------------------------------------------------- Child

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), status_(o.status_), stdout_(std::move(o.stdout_)), stderr_(std::move(o.stderr_)) {
  o.pid_ = -1;
  o.status_.reset();
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    pid_ = o.pid_;
    status_ = o.status_;
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    o.pid_ = -1;
    o.status_.reset();
  }
  return *this;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return Error("no child process");
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) {
      status_ = decode_status(st);
      return std::optional<ExitStatus>(*status_);
    }
    if (r < 0 && errno == EINTR) continue;
    return os_error("waitpid", r < 0 ? errno : ECHILD);
  }
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Error("no child process");
  auto r = wait_pid_blocking(pid_);
  if (r) status_ = *r;
  return r;
}

Result<std::optional<ExitStatus>> Child::wait_until(Clock::time_point deadline) {
  auto first = try_wait();
  if (!first || *first) return first;
  // A pidfd turns readable when the process ends, so the wait is exact; a
  // kernel without pidfds gets short sleeps between exit queries instead.
  int pfd = ::pidfd_open(pid_, 0);
  if (pfd >= 0) {
    Fd guard(pfd);
    for (;;) {
      int timeout = poll_timeout(deadline);
      if (timeout == 0) return try_wait();  // it may have ended just now
      pollfd p{pfd, POLLIN, 0};
      int r = ::poll(&p, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      // Readable: it has ended; a failed poll leaves the answer to the query.
      if (r != 0) return try_wait();
    }
  }
  for (;;) {
    auto r = try_wait();
    if (!r || *r) return r;
    int left = poll_timeout(deadline);
    if (left == 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
  }
}

Result<void> Child::kill() {
  if (status_) return quorvex::ok();
  if (pid_ <= 0) return Error("no child process");
  if (::kill(pid_, SIGKILL) != 0) return os_error("kill", errno);
  return quorvex::ok();
}

Result<ExitStatus> Child::kill_and_reap() {
  (void)kill();
  return wait();
}

// ---------------------------------------------------------------- Command

Result<Child> Command::spawn() const {
  auto streams = prepare_streams(in_, out_, err_);
  if (!streams) return std::move(streams).error();
  Streams& st = *streams;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i)
    if (st.child[i].valid()) posix_spawn_file_actions_adddup2(&fa, st.child[i].get(), i);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  CStrings argv = build_argv(program_, args_);
  CStrings envp = build_env(env_);
  pid_t pid = -1;
  int rc = program_.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, program_.c_str(), &fa, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, program_.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return os_error("start " + program_, rc);

  Child c;
  c.pid_ = pid;
  c.stdout_ = std::move(st.parent_out);
  c.stderr_ = std::move(st.parent_err);
  return c;  // the child's ends close with `streams`
}

Result<ExitStatus> Command::status() const {
  TiedRun tied(tied_);
  if (tied.refused()) return Error(kCancelled);
  const auto started = Clock::now();
  auto c = spawn();
  if (!c) return std::move(c).error();
  // The application's end signals the child; its end then ends these waits.
  tied.attach(c->pid(), -1);
  if (!limit_) {
    auto st = c->wait();
    if (st && tied.ended()) return Error(kCancelled);
    return st;
  }
  auto st = c->wait_until(started + *limit_);
  if (!st) return std::move(st).error();
  if (tied.ended()) {
    if (!*st) (void)c->wait();  // signalled already; killed after its grace at the latest
    return Error(kCancelled);
  }
  if (*st) return **st;
  return end_overdue(*c);
}

Result<Output> Command::output(const quorvex_common::CancelToken& cancel,
                               const std::function<void()>& on_started) const {
  // A cancel writes into this pipe, which the wait below watches with the
  // child's streams. The registration goes before the pipe does.
  Fd wake_r, wake_w;
  quorvex_common::CancelToken::Callback wake;
  if (cancel.cancellable() || tied_) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return os_error("pipe", errno);
    wake_r = Fd(p[0]);
    wake_w = Fd(p[1]);
    if (cancel.cancellable())
      wake = cancel.on_cancel([fd = wake_w.get()] {
        const char b = 1;
        (void)!::write(fd, &b, 1);
      });
  }
  // After the wake pipe, so the registration (which may write into it) ends first.
  TiedRun tied(tied_);
  if (tied.refused()) return Error(kCancelled);
  Command cmd = *this;
  cmd.set_stdin(Stdio::null()).set_stdout(Stdio::pipe()).set_stderr(Stdio::pipe());
  const auto started = Clock::now();
  // A plain time and a flag rather than an optional time: g++ cannot follow
  // the optional through the loop and warns of a use before it is set.
  const bool limited = limit_.has_value();
  const Clock::time_point deadline = limited ? started + *limit_ : Clock::time_point::max();
  auto c = cmd.spawn();
  if (!c) return std::move(c).error();
  tied.attach(c->pid(), wake_w.get());
  if (on_started) on_started();
  Output o;
  Fd out = c->take_stdout(), err = c->take_stderr();
  char buf[8192];
  bool overdue = false;
  while (out.valid() || err.valid()) {
    pollfd fds[3];
    int n = 0;
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    if (wake_r.valid()) fds[n++] = {wake_r.get(), POLLIN, 0};
    int timeout = limited ? poll_timeout(deadline) : -1;
    int r = timeout == 0 ? 0 : ::poll(fds, n, timeout);
    if (r == 0) {
      // The limit passed with a stream still open (the child, or something it
      // started, still holds it).
      overdue = true;
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      (void)c->kill_and_reap();
      return os_error("poll", e);
    }
    if (cancel.cancelled()) {
      (void)c->kill_and_reap();
      return Error(kCancelled);
    }
    if (tied.ended()) {
      // The application's end has signalled the child and kills it after its
      // grace; its streams may stay open in something it started, so the
      // wait is for the child itself.
      (void)c->wait();
      return Error(kCancelled);
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].fd == wake_r.get()) continue;
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      Fd& f = fds[i].fd == out.get() ? out : err;
      std::string& dst = &f == &out ? o.out : o.err;
      ssize_t got = read_retry(f.get(), buf, sizeof buf);
      if (got <= 0)
        f.close();
      else
        dst.append(buf, static_cast<size_t>(got));
    }
  }
  if (!overdue && limited) {
    auto ended = c->wait_until(deadline);
    if (!ended) return std::move(ended).error();
    if (*ended) {
      o.status = **ended;
      return o;
    }
    overdue = true;
  }
  auto st = overdue ? end_overdue(*c) : c->wait();
  if (!st) return std::move(st).error();
  o.status = *st;
  return o;
}

Result<void> Command::spawn_detached() const {
  auto resolved = search_path(program_);
  if (!resolved) return os_error("start " + program_, ENOENT);
  auto streams = prepare_streams(in_, out_, err_);
  if (!streams) return std::move(streams).error();
  // A pipe whose write end the grandchild keeps until exec succeeds (it is
  // close-on-exec); a failed exec writes its errno into it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return os_error("pipe", errno);
  Fd report_r(report[0]), report_w(report[1]);

  CStrings argv = build_argv(program_, args_);
  CStrings envp = build_env(env_);
  char* const* argv_p = argv.data();
  char* const* envp_p = envp.data();
  const char* path = resolved->c_str();
  int fds[3] = {streams->child[0].get(), streams->child[1].get(), streams->child[2].get()};
  int wfd = report_w.get();

  // Only async-signal-safe calls between fork and exec: this process may have
  // other threads holding locks.
  pid_t mid = ::fork();
  if (mid < 0) return os_error("fork", errno);
  if (mid == 0) {
    ::setsid();
    pid_t grand = ::fork();
    if (grand < 0) {
      int e = errno;
      (void)!::write(wfd, &e, sizeof e);
      ::_exit(1);
    }
    if (grand > 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    for (int i = 0; i < 3; ++i)
      if (fds[i] >= 0) {
        if (fds[i] == i)
          ::fcntl(i, F_SETFD, 0);
        else
          ::dup2(fds[i], i);
      }
    // Keep only 0, 1, 2 and the report pipe (close-on-exec) across exec.
    if (wfd > 3) ::close_range(3, static_cast<unsigned>(wfd - 1), 0);
    ::close_range(static_cast<unsigned>(wfd + 1), ~0U, 0);
    ::execve(path, argv_p, envp_p);
    int e = errno;
    (void)!::write(wfd, &e, sizeof e);
    ::_exit(127);
  }
  report_w.close();
  auto st = wait_pid_blocking(mid);
  int child_errno = 0;
  ssize_t got = read_retry(report_r.get(), reinterpret_cast<char*>(&child_errno), sizeof child_errno);
  if (got == static_cast<ssize_t>(sizeof child_errno)) return os_error("start " + program_, child_errno);
  if (!st) return std::move(st).error();
  if (!st->success()) return Error("start " + program_ + ": intermediate process failed");
  return quorvex::ok();
}

// ---------------------------------------------------------------- by pid

bool pid_alive(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold
// spaces and parentheses): [0] is the state, [19] the start time in ticks.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> out;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

std::optional<int64_t> boot_time_s() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("btime ")) continue;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(line.data() + 6, line.data() + line.size(), v);
    if (ec == std::errc()) return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> start_time_ms(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto f = stat_fields(pid);
  if (f.size() < 20) return std::nullopt;
  int64_t ticks = 0;
  auto [p, ec] = std::from_chars(f[19].data(), f[19].data() + f[19].size(), ticks);
  if (ec != std::errc()) return std::nullopt;
  const auto boot = boot_time_s();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return std::nullopt;
  return *boot * 1000 + ticks * 1000 / hz;
}

RunState run_state(pid_t pid) {
  if (pid <= 0) return RunState::Gone;
  const auto f = stat_fields(pid);
  if (f.empty() || f[0].empty()) return RunState::Gone;
  switch (f[0][0]) {
    case 'T':
    case 't': return RunState::Stopped;
    case 'Z':
    case 'X': return RunState::Gone;
    default: return RunState::Running;
  }
}

std::optional<uint64_t> cpu_ticks(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto f = stat_fields(pid);
  // [11] utime, [12] stime.
  if (f.size() < 13) return std::nullopt;
  uint64_t user = 0, sys = 0;
  if (std::from_chars(f[11].data(), f[11].data() + f[11].size(), user).ec != std::errc() ||
      std::from_chars(f[12].data(), f[12].data() + f[12].size(), sys).ec != std::errc())
    return std::nullopt;
  return user + sys;
}

std::optional<pid_t> listener_pid(uint16_t port) { return port_owner::listener_pid(port); }

bool end_process(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return true;
  if (pid == ::getpid()) return false;
  auto gone_by = [pid](std::chrono::steady_clock::time_point until) {
    for (;;) {
      if (run_state(pid) == RunState::Gone) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  if (run_state(pid) == RunState::Gone) return true;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  if (gone_by(std::chrono::steady_clock::now() + grace)) return true;
  ::kill(pid, SIGKILL);
  return gone_by(std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message()).context("read /proc/self/exe");
  return p;
}

pid_t self_pid() { return ::getpid(); }

}  // namespace tavorin_desktop::process
