/*
 * Runs a callback in a forked child and passes its result back as an exit status, so only the low
 * eight bits survive.
 */
#include "testsupport/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex::testing {

int run_unprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return 100;
  if (pid == 0) {
    // Groups go before the user id, since changing them needs the privilege that setresuid gives
    // up.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(101);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

}  // namespace quorvex::testing
