#pragma once
// A loopback HTTP server for one test that answers every request with the
// same scripted reply, written piece by piece with pauses between pieces, and
// notes when the client closed the connection. It listens on a port of its
// own (the system picks a free one) and handles one connection at a time.
//
//   ScriptServer server({{"HTTP/1.1 200 OK\r\n...\r\n\r\n"}, {"data: ...", 50ms}});
//   point the client at server.port(); ...; server.closed_at(1s)
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/src/engine/engine.h"
#include "testsupport/temp_home.h"

namespace quorvex::testing {

class ScriptServer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };
  // The reply as a function of the piece index; nothing ends the reply (the
  // server then closes the connection).
  using Script = std::function<std::optional<Piece>(size_t index)>;

  explicit ScriptServer(std::vector<Piece> pieces)
      : ScriptServer([pieces = std::move(pieces)](size_t i) -> std::optional<Piece> {
          if (i >= pieces.size()) return std::nullopt;
          return pieces[i];
        }) {}

  explicit ScriptServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~ScriptServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  uint16_t port() const { return port_; }

  // When the client ended the last connection while the reply was still being
  // written; waits up to `limit` for that to happen. Nothing when it did not.
  std::optional<Clock::time_point> closed_at(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return closed_.has_value(); });
    return closed_;
  }
  // The last request, head and body; waits up to `limit` for one to arrive.
  std::string request(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !request_.empty(); });
    return request_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  // Reads the request head and a body of its Content-Length; false when the
  // client went away first.
  bool read_request(int fd) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos, want = 0;
    while (!stop_) {
      if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        for (const char* name : {"Content-Length:", "content-length:"}) {
          const size_t at = in.find(name);
          if (at != std::string::npos && at < head_end) want = std::stoul(in.substr(at + 15));
        }
      }
    }
    std::lock_guard lock(mu_);
    request_ = std::move(in);
    cv_.notify_all();
    return true;
  }

  // Waits up to `d` while watching the connection; false when the client
  // closed it.
  bool pause(int fd, std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 20))));
      if (r > 0) {
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      }
    } while (Clock::now() < until && !stop_);
    return !stop_;
  }

  void note_closed() {
    std::lock_guard lock(mu_);
    closed_ = Clock::now();
    cv_.notify_all();
  }

  void serve(int fd) {
    {
      std::lock_guard lock(mu_);
      closed_.reset();
    }
    if (!read_request(fd)) return;
    for (size_t i = 0;; ++i) {
      std::optional<Piece> piece = script_(i);
      if (!piece) break;
      if (!pause(fd, piece->pause_before)) {
        note_closed();
        return;
      }
      size_t sent = 0;
      while (sent < piece->bytes.size()) {
        const ssize_t n = ::send(fd, piece->bytes.data() + sent, piece->bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          note_closed();
          return;
        }
        sent += static_cast<size_t>(n);
      }
    }
    ::shutdown(fd, SHUT_WR);
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> closed_;
  std::string request_;
};

// Points the engine client of this process at `server`, through the serve
// port of the configuration under `home`.
inline void point_engine_at(const TempHome& home, const ScriptServer& server) {
  write_file(home.product() / "profiles" / "default" / "config.toml",
             "serve_port = " + std::to_string(server.port()) + "\n");
  tavorin_desktop::serve::testing::reset_engine_port();
}

}  // namespace quorvex::testing
