// Which program serves a port: the kernel's socket table, the process that
// holds the listening socket, and whether its program is ours.
#include "desktop/src/system/port_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/temp_home.h"

namespace port_owner_test {

namespace {

namespace fs = std::filesystem;
namespace po = tavorin_desktop::port_owner;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

TEST(PortOwner, ListeningInodeFromTheTable) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2D00 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
      "   1: 0100007F:2D01 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 77 1 0\n"
      "   2: 00000000:2D01 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 99 1 0\n"
      "   3: 0100007F:2D02 00000000:0000 0A\n";
  EXPECT_EQ(po::listening_inode(table, 0x2D00), 4242u);
  // A connection on the port is not its listener.
  EXPECT_EQ(po::listening_inode(table, 0x2D01), 99u);
  // The row for this port is in the listening state but ends before the inode column, so there is
  // no number to return.
  EXPECT_FALSE(po::listening_inode(table, 0x2D02)) << "a cut line";
  EXPECT_FALSE(po::listening_inode(table, 0x2D03));
  EXPECT_FALSE(po::listening_inode("", 0x2D00));
}

TEST(PortOwner, FindsTheListeningProcess) {
  // Close-on-exec keeps the socket out of any program this process starts; an inherited copy would
  // keep the port listening after the close below.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The port is left at zero, so the kernel picks a free one at bind, and getsockname then tells
  // which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  EXPECT_FALSE(po::listener_pid(port)) << "bound, not yet listening";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_EQ(po::listener_pid(port), ::getpid());
  EXPECT_EQ(po::exe_link(::getpid()), fs::read_symlink("/proc/self/exe").string());
  ::close(fd);
  // Closing the only descriptor ends the listening, so the lookup must find no process again.
  EXPECT_FALSE(po::listener_pid(port));
}

// Both programs are called quorvex and their contents have the same length, so neither the file
// name nor the size can tell them apart.
TEST(PortOwner, AnotherProgram) {
  TempDir tmp;
  const fs::path ours = tmp.path() / "a" / "quorvex";
  const fs::path theirs = tmp.path() / "b" / "quorvex";
  write_file(ours, "engine a");
  write_file(theirs, "engine b");
  fs::create_symlink(ours, tmp.path() / "link");
  struct Case {
    std::string link;
    bool other;
  };
  // Linux adds " (deleted)" to the link of a running program whose file was removed. That text
  // names no existing file here, so it counts as another program even though a file still stands
  // at the plain path. A path that does not exist gets the same answer.
  const Case cases[] = {
      {ours.string(), false},
      {(tmp.path() / "link").string(), false},  // the same file by another name
      {theirs.string(), true},
      {ours.string() + " (deleted)", true},  // the swapped-out bundle's engine
      {(tmp.path() / "gone").string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(po::other_program(c.link, ours), c.other) << c.link;
}

}  // namespace

}  // namespace port_owner_test
