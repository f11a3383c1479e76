#pragma once
// The running instance's side of the one-window rule (system/single_instance.h):
// listens on the instance's socket (in the user's private runtime folder) and
// answers each show request by showing and raising the window. Plain socket
// calls under the event loop's notifiers: no networking library is loaded
// for it at start.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tavorin_desktop::platform {

class InstanceServer : public QObject {
  Q_OBJECT
 public:
  // Listens at `socket`; a file left there by an instance that died is
  // replaced (only the holder of the instance lock gets here).
  InstanceServer(const std::filesystem::path& socket, QWidget* window, QObject* parent = nullptr);
  ~InstanceServer() override;
  bool listening() const { return fd_ >= 0; }

 signals:
  // A later start asked; the window has been shown.
  void shown();

 private:
  struct Client;
  void accept_all();
  void read_from(int fd);
  void drop(int fd);

  std::filesystem::path path_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::map<int, std::unique_ptr<Client>> clients_;
  QPointer<QWidget> window_;
};

// Shows `w` (un-minimised), raises it and asks for the focus.
void show_and_raise(QWidget* w);

}  // namespace tavorin_desktop::platform
