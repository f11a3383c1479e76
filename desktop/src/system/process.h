#pragma once
// Child processes over POSIX, without a shell and without Qt.
//
// A `Command` describes one program run: the program, its argument vector,
// environment edits and where its three standard streams go. It is a plain
// value; building one starts nothing. Three ways to run it:
//
//   output()          run to completion, stdin from the null device, stdout and
//                     stderr captured through pipes (both drained with poll, so a
//                     child filling one pipe while we wait on the other never
//                     deadlocks); returns the exit status and both byte strings.
//                     Given a CancelToken, cancelling it kills and reaps the
//                     child at once and the run fails with kCancelled.
//   status()          run to completion with the streams as configured.
//                     With a time_limit() both kill and reap a child that is still
//                     running when the limit has passed and say so in the status.
//   spawn()           start and return a `Child` handle at once.
//   spawn_detached()  start in a new session through an intermediate process that
//                     is reaped before returning, so the program is adopted by
//                     init, outlives us and never becomes our zombie.
//
// Children get the default signal dispositions, an empty signal mask and only
// file descriptors 0, 1 and 2 (everything else is closed before exec), so a
// pipe or socket of another thread never leaks into them.
//
// A `Child` is never killed or reaped behind the caller's back: dropping a handle
// leaves the process alone (like a detached thread). Whoever owns it calls
// try_wait() to poll, or kill_and_reap() / wait() to end it.
//
// A command marked tied_to_app() belongs to the application's life: while its
// output() or status() run waits for it, end_tied_children() ends it, so a
// hung child never outlives the program that started it. Runs of spawn() and
// spawn_detached() are their owner's to end (or meant to outlive us) and are
// never tied.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/cancel.h"
#include "common/src/error.h"

namespace tavorin_desktop::process {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` is valid
  int code = -1;
  int signal = 0;       // the terminating signal when !exited
  // Killed by us because it outran the command's time limit (then !exited).
  bool timed_out = false;
  bool success() const { return exited && code == 0; }
};

// Where one standard stream of the child goes.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, File };
  Kind kind = Kind::Inherit;
  std::filesystem::path path;  // Kind::File only

  static Stdio null() { return {Kind::Null, {}}; }
  static Stdio pipe() { return {Kind::Pipe, {}}; }
  // A file opened for writing just before the start: created with mode 0600 or
  // truncated when present (a symbolic link as the last component is refused,
  // since log files sit under predictable names in the shared temporary folder).
  // Only for stdout and stderr.
  static Stdio file(std::filesystem::path p) { return {Kind::File, std::move(p)}; }
};

// An owned file descriptor (closed with the object).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void close();

 private:
  int fd_ = -1;
};

// Reads a pipe (or any descriptor) line by line; blocking.
class LineReader {
 public:
  explicit LineReader(Fd fd) : fd_(std::move(fd)) {}
  // The next line without its "\n" (a trailing "\r" is kept); the last piece
  // without a final line feed counts as a line. Nothing at end of stream.
  std::optional<std::string> next();

 private:
  Fd fd_;
  std::string buf_;
  bool eof_ = false;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;  // leaves the process alone; see the file comment

  pid_t pid() const { return pid_; }
  // True until the exit status has been collected.
  bool running() const { return pid_ > 0 && !status_; }

  // Non-blocking exit query: the status once the process has ended (it is then
  // reaped), nothing while it still runs. Safe to call again after the end.
  quorvex::Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the process ends and reaps it.
  quorvex::Result<ExitStatus> wait();
  // Blocks until the process ends (and reaps it) or `deadline` has passed:
  // the status, or nothing when it still runs then.
  quorvex::Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
  // SIGKILL; does nothing once the process has been reaped (its pid may
  // already belong to someone else).
  quorvex::Result<void> kill();
  // kill() then wait(); errors of the kill are ignored when the wait succeeds.
  quorvex::Result<ExitStatus> kill_and_reap();

  // The pipe ends of streams configured as Stdio::pipe(); each can be taken once.
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

 private:
  friend class Command;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  Fd stdout_;
  Fd stderr_;
};

// Everything a finished output() run produced.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

class Command {
 public:
  // A program name without "/" is searched on PATH; a path is used as it is.
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  Command& args(const std::vector<std::string>& as) {
    args_.insert(args_.end(), as.begin(), as.end());
    return *this;
  }
  // Environment edits applied on top of this process's environment at start.
  Command& env(const std::string& name, std::string value) {
    env_[name] = std::move(value);
    return *this;
  }
  Command& env_remove(const std::string& name) {
    env_[name] = std::nullopt;
    return *this;
  }
  Command& set_stdin(Stdio s) {
    in_ = std::move(s);
    return *this;
  }
  Command& set_stdout(Stdio s) {
    out_ = std::move(s);
    return *this;
  }
  Command& set_stderr(Stdio s) {
    err_ = std::move(s);
    return *this;
  }
  // How long output() and status() let the child run before they kill and
  // reap it (measured from the start). No limit by default; spawn() ignores it.
  Command& time_limit(std::chrono::milliseconds limit) {
    limit_ = limit;
    return *this;
  }
  // Ties output() and status() runs of this command to the application's
  // life (see end_tied_children). Off by default.
  Command& tied_to_app(bool tied = true) {
    tied_ = tied;
    return *this;
  }

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  // nullopt value = removed.
  const std::map<std::string, std::optional<std::string>>& env_edits() const { return env_; }
  const Stdio& stdin_mode() const { return in_; }
  const Stdio& stdout_mode() const { return out_; }
  const Stdio& stderr_mode() const { return err_; }
  const std::optional<std::chrono::milliseconds>& limit() const { return limit_; }
  bool tied() const { return tied_; }

  quorvex::Result<Child> spawn() const;
  quorvex::Result<ExitStatus> status() const;
  // `on_started` runs once the child is started, before its output is read
  // (work that watches the run need not delay the child's start).
  quorvex::Result<Output> output(
      const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none(),
      const std::function<void()>& on_started = {}) const;
  quorvex::Result<void> spawn_detached() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::map<std::string, std::optional<std::string>> env_;
  Stdio in_, out_, err_;
  std::optional<std::chrono::milliseconds> limit_;
  bool tied_ = false;
};

// The cause of the error of an output() run whose token was cancelled, and of
// a tied run ended (or refused) because the application ends.
inline constexpr const char* kCancelled = "cancelled";

// The application's end for tied runs: every child a tied output() or status()
// run still waits for gets SIGTERM, and SIGKILL once `grace` has passed
// without its end; then this waits a moment more (kTiedReapWait at most) for the
// runs to reap them. It never waits longer than that, whatever a child does. A
// tied run that starts its child while this runs kills it at once. Returns how
// many children were ended. Safe from any thread; the runs return kCancelled.
size_t end_tied_children(std::chrono::milliseconds grace);
inline constexpr std::chrono::milliseconds kTiedReapWait{250};
// From now on every tied run fails with kCancelled without starting anything:
// the application is ending and nothing it starts may outlive it.
void refuse_tied_children();
// The children tied runs wait for now (ended but not yet reaped included).
std::vector<pid_t> tied_children();

namespace testing {
// Undoes refuse_tied_children, for a test of it.
void allow_tied_children();
}  // namespace testing

// Whether a process with this id exists (signal 0); a zombie counts as existing.
bool pid_alive(pid_t pid);
// When the process with this id started, in wall-clock milliseconds (whole
// clock ticks of the kernel's record, so the same process always reads the
// same value); nothing when there is no such process or /proc cannot say.
// With it a stored pid can be told from a later process that got its number.
std::optional<int64_t> start_time_ms(pid_t pid);

// What a process is doing, as /proc tells it: stopped is a stop signal's
// (or a tracer's) doing, gone is no such process or only its exit status left.
enum class RunState { Running, Stopped, Gone };
RunState run_state(pid_t pid);
// The processor time the process has used so far (user and system, in the
// kernel's clock ticks); nothing when there is no such process. A process
// whose figure does not move between two readings did no work in between.
std::optional<uint64_t> cpu_ticks(pid_t pid);
// The process of ours that listens on TCP `port` of the loopback or any
// address (IPv4 or IPv6), found through /proc; nothing when no process
// listens there or the listener's descriptors cannot be read (another user's).
std::optional<pid_t> listener_pid(uint16_t port);
// Ends a process for good: SIGCONT first (a stopped process acts on no other
// signal), then SIGTERM, and SIGKILL once `grace` has passed without its end.
// True when it is gone (or was never there) at the end; it waits at most
// `grace` plus a second.
bool end_process(pid_t pid, std::chrono::milliseconds grace);

// The running executable, from /proc/self/exe.
quorvex::Result<std::filesystem::path> current_exe();
pid_t self_pid();

}  // namespace tavorin_desktop::process
