/*
 * Listens on a Unix stream socket and brings the window forward whenever a client sends exactly
 * the show request. The constructor ties the listening descriptor to a notifier; accept_all() then
 * gives each connection its own notifier and an entry in clients_. read_from() gathers bytes until
 * they match the request or no longer can, and drop() ends the connection.
 */
#include "desktop/src/platform/instance_server.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/src/system/single_instance.h"

namespace tavorin_desktop::platform {

// Keeps the bytes received so far, since a stream may split one request over several reads.
struct InstanceServer::Client {
  QSocketNotifier* notifier = nullptr;  // a child of the server
  std::string got;
};

void show_and_raise(QWidget* w) {
  if (!w) return;
  // Only the minimised bit is cleared, so a maximised window stays maximised.
  w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  w->show();
  w->raise();
  w->activateWindow();
}

InstanceServer::InstanceServer(const std::filesystem::path& socket, QWidget* window, QObject* parent)
    : QObject(parent), path_(socket), window_(window) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The terminating NUL must fit too, so a path of exactly the array's size is refused. Every
  // early return leaves fd_ at -1, which listening() reports as false.
  if (path.size() >= sizeof(addr.sun_path)) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  ::unlink(path.c_str());
  // The mode is narrowed before listen(), so no client can connect while wider permissions apply.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  // Set only once every step has succeeded: the destructor unlinks the path only if this object
  // listens on it.
  fd_ = fd;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { accept_all(); });
}

InstanceServer::~InstanceServer() {
  for (auto& [fd, client] : clients_) {
    delete client->notifier;
    ::close(fd);
  }
  clients_.clear();
  if (fd_ >= 0) {
    delete notifier_;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

void InstanceServer::accept_all() {
  // One activation can stand for several waiting connections, so the queue is drained.
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: no more waiting
    }
    auto client = std::make_unique<Client>();
    client->notifier = new QSocketNotifier(c, QSocketNotifier::Read, this);
    // Captures the descriptor, not the Client, so read_from() can look it up and ignore one
    // already dropped.
    connect(client->notifier, &QSocketNotifier::activated, this, [this, c] { read_from(c); });
    clients_[c] = std::move(client);
  }
}

void InstanceServer::read_from(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  Client& c = *it->second;
  const std::string_view want = single_instance::kShowRequest;
  char buf[16];
  const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero means the peer closed its end.
  if (n <= 0) {
    drop(fd);
    return;
  }
  c.got.append(buf, static_cast<size_t>(n));
  // A request is one short line; anything else is not one of ours.
  if (c.got.size() < want.size() && want.starts_with(c.got)) return;
  if (c.got == want) {
    show_and_raise(window_);
    const std::string_view reply = single_instance::kShownReply;
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    emit shown();
  }
  drop(fd);
}

void InstanceServer::drop(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  // Called from the notifier's own signal: it goes once that returns, and
  // hears nothing more meanwhile.
  it->second->notifier->setEnabled(false);
  it->second->notifier->deleteLater();
  // This frees the Client: read_from() must not use its reference after calling drop().
  clients_.erase(it);
  ::close(fd);
}

}  // namespace tavorin_desktop::platform
