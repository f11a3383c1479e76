#pragma once
// Root reads and writes anything, so a test of what a user cannot read or
// write runs that part in a child that gives root up.
#include <functional>

namespace quorvex::testing {

// The exit code of `body` run in a forked child under user and group 65534
// when this process is root (as itself otherwise); 100 when the fork failed,
// 101 when giving up root failed, 102 when the child did not exit.
int run_unprivileged(const std::function<int()>& body);

}  // namespace quorvex::testing
