/*
 * Settles which of several starts for the same folder and profile owns the window, with a file
 * lock and a Unix socket whose names both come from one hash. claim() alternates between trying
 * the lock and asking its holder through ask_to_show(), until one succeeds or the wait is over.
 * The winner receives the open lock descriptor and must keep it open, since closing it frees the
 * lock.
 */
#include "desktop/src/system/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/src/profile.h"
#include "desktop/src/system/self_place.h"

namespace tavorin_desktop::single_instance {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string hex64(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  // Digits fill in from the right, lowest four bits first: 0x1f gives fourteen zeros, then "1f".
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
  return s;
}

// FNV-1a: a stable short name for a folder and profile (not a secret).
uint64_t fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Closes its descriptor on every return path; release() gives it up, which lets claim() pass the
// lock on still held.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Clamped at 0 because poll() takes a negative timeout as waiting without limit.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::optional<Place> place_in(const fs::path& runtime_dir, const fs::path& product, std::string_view profile) {
  std::string key = product.lexically_normal().string();
  // Keeps the two parts apart: "/a" with "bc" and "/ab" with "c" would otherwise make the same
  // key.
  key += '\n';
  key += profile;
  const std::string stem = "quorvex-desktop-" + hex64(fnv1a(key));
  Place p{runtime_dir / (stem + ".lock"), runtime_dir / (stem + ".sock")};
  // A path that exactly fills sun_path is refused as well: the terminating NUL needs a byte.
  if (p.socket.string().size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  return p;
}

std::optional<Place> current_place() {
  const auto runtime = self_place::private_runtime_dir();
  if (!runtime) return std::nullopt;
  const fs::path product = quorvex_common::profile::root();
  auto profile = quorvex_common::profile::active_at(product);
  return place_in(*runtime, product, profile ? *profile : std::string(quorvex_common::profile::kDefaultProfile));
}

bool ask_to_show(const fs::path& socket, std::chrono::milliseconds wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  std::string_view out = kShowRequest;
  while (!out.empty()) {
    // With MSG_NOSIGNAL a holder that has gone away makes send fail, where SIGPIPE would by
    // default end this process.
    ssize_t n = ::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.remove_prefix(static_cast<size_t>(n));
  }
  std::string in;
  // A stream may split the reply, "o" and then "k\n", so bytes gather until its length is reached.
  // Each round polls only for what is left of the one deadline.
  while (in.size() < kShownReply.size()) {
    pollfd pfd{fd.get(), POLLIN, 0};
    int r = ::poll(&pfd, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[16];
    ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
  }
  return in.starts_with(kShownReply);
}

Claim claim(const Place& place, std::chrono::milliseconds wait, bool replacing) {
  Fd lock(::open(place.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return {};
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    // LOCK_NB keeps a held lock from blocking here, which would leave no turn for the socket or
    // the deadline.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return {Role::First, lock.release()};
    // The holder may still be building its window (not yet listening) or
    // ending: both end soon, and either the socket answers or the lock frees.
    if (!replacing && ask_to_show(place.socket, std::chrono::milliseconds(std::max(remaining_ms(deadline), 1))))
      return {Role::Shown, -1};
    // Tested after the attempts, so even a wait of 0 tries the lock once.
    if (Clock::now() >= deadline) return {};
    // A refused connection returns at once; the pause keeps the loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavorin_desktop::single_instance
