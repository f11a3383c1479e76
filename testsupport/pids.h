#pragma once
// Looking at and ending processes by their id, for tests that check what a
// job or a server left running.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>

namespace quorvex::testing {

// Whether a process with this id exists (signal 0); a zombie counts as existing.
inline bool pid_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Sends `signal` to the process; false when there is none with this id.
inline bool kill_pid(pid_t pid, int signal) { return pid > 0 && ::kill(pid, signal) == 0; }

// Non-blocking reap of our own child `pid`: its raw wait status once it has ended.
inline std::optional<int> try_reap_pid(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return st;
  return std::nullopt;
}

}  // namespace quorvex::testing
