// One window per user and profile: the lock, the show request to its holder,
// a dead holder's lock, and the relaunch that waits instead of asking.
#include "desktop/src/system/single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "testsupport/temp_home.h"

namespace single_instance_test {

namespace {

namespace fs = std::filesystem;
namespace one = tavorin_desktop::single_instance;
using namespace std::chrono_literals;
using quorvex::testing::TempDir;

// A holder's socket that answers `reply` to each request it reads.
class FakeHolder {
 public:
  FakeHolder(const fs::path& path, std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[16] = {};
        ssize_t n = ::recv(c, buf, sizeof(buf), 0);
        if (n > 0) requests_.fetch_add(1);
        if (!reply_.empty()) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~FakeHolder() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int requests() const { return requests_.load(); }

 private:
  int fd_ = -1;
  std::string reply_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(SingleInstance, PlacePerFolderAndProfile) {
  const auto a = one::place_in("/run/user/1", "/home/a/.quorvex", "default");
  const auto b = one::place_in("/run/user/1", "/home/b/.quorvex", "default");
  const auto c = one::place_in("/run/user/1", "/home/a/.quorvex", "work");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->lock.parent_path(), "/run/user/1");
  EXPECT_EQ(a->socket.parent_path(), "/run/user/1");
  EXPECT_EQ(one::place_in("/run/user/1", "/home/a/./.quorvex", "default")->socket, a->socket);
  EXPECT_NE(a->socket, b->socket);
  EXPECT_NE(a->socket, c->socket);
  // A socket path longer than the address can carry gives none.
  EXPECT_FALSE(one::place_in(fs::path("/") / std::string(120, 'r'), "/h", "default"));
}

TEST(SingleInstance, FirstTakesTheLockTheSecondAsksItToShow) {
  TempDir tmp;
  const one::Place place = *one::place_in(tmp.path(), "/h/.quorvex", "default");
  const one::Claim first = one::claim(place, 1s, false);
  ASSERT_EQ(first.role, one::Role::First);
  ASSERT_GE(first.lock_fd, 0);
  EXPECT_NE(::fcntl(first.lock_fd, F_GETFD) & FD_CLOEXEC, 0) << "a spawned engine would keep the lock";
  {
    FakeHolder holder(place.socket, std::string(one::kShownReply));
    EXPECT_EQ(one::claim(place, 5s, false).role, one::Role::Shown);
    EXPECT_EQ(holder.requests(), 1);
    // A relaunch after an update never asks: it waits for the lock.
    EXPECT_EQ(one::claim(place, 200ms, true).role, one::Role::Unknown);
    EXPECT_EQ(holder.requests(), 1);
  }
  fs::remove(place.socket);
  // No socket yet (the holder is still building its window): the claim keeps
  // trying until its time is up.
  EXPECT_EQ(one::claim(place, 200ms, false).role, one::Role::Unknown);
  ::close(first.lock_fd);
  const one::Claim next = one::claim(place, 1s, false);
  EXPECT_EQ(next.role, one::Role::First);
  ::close(next.lock_fd);
}

TEST(SingleInstance, AWrongReplyIsNoShownWindow) {
  TempDir tmp;
  const fs::path sock = tmp.path() / "s.sock";
  {
    FakeHolder holder(sock, "no\n");
    EXPECT_FALSE(one::ask_to_show(sock, 2s));
  }
  fs::remove(sock);
  {
    // One that reads the request and closes without a word.
    FakeHolder mute(sock, "");
    EXPECT_FALSE(one::ask_to_show(sock, 2s));
  }
  EXPECT_FALSE(one::ask_to_show(tmp.path() / "none.sock", 2s));
}

TEST(SingleInstance, ARelaunchGetsTheLockOnceTheOldInstanceEnds) {
  TempDir tmp;
  const one::Place place = *one::place_in(tmp.path(), "/h/.quorvex", "default");
  const one::Claim old = one::claim(place, 1s, false);
  ASSERT_EQ(old.role, one::Role::First);
  std::atomic<bool> started{false};
  one::Claim got;
  std::thread relaunch([&] {
    started = true;
    got = one::claim(place, 30s, true);
  });
  while (!started) std::this_thread::yield();
  ::close(old.lock_fd);
  relaunch.join();
  EXPECT_EQ(got.role, one::Role::First);
  ::close(got.lock_fd);
}

TEST(SingleInstance, ALockLeftByAKilledInstanceNeverBlocks) {
  TempDir tmp;
  const one::Place place = *one::place_in(tmp.path(), "/h/.quorvex", "default");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const one::Claim c = one::claim(place, 1s, false);
    char ok = c.role == one::Role::First ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');
  // Held by the child: a start now finds no answer and no lock.
  EXPECT_EQ(one::claim(place, 100ms, false).role, one::Role::Unknown);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(place.lock)) << "the file stays; only its lock went";
  const one::Claim next = one::claim(place, 1s, false);
  EXPECT_EQ(next.role, one::Role::First);
  ::close(next.lock_fd);
}

}  // namespace

}  // namespace single_instance_test
