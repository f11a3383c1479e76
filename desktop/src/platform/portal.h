#pragma once
// The desktop's own file chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser on the session bus): the chooser the
// user knows, drawn by the desktop in its own process. Where no portal runs,
// the caller shows Qt's dialog instead.
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace tavorin_desktop::platform::portal {

// One entry of a file pick's type list: its name and glob patterns
// ("*.wav").
struct Filter {
  QString name;
  QStringList globs;
  bool operator==(const Filter&) const = default;
};

struct Request {
  enum class Kind { OpenFile, OpenFiles, OpenDir, SaveFile };
  Kind kind = Kind::OpenFile;
  QString title;
  QString parent_window;   // "x11:<hex id>", or empty
  QString start_dir;       // SaveFile
  QString suggested_name;  // SaveFile
  std::vector<Filter> filters;  // the first is the one shown first
};

struct Answer {
  // The portal answered: false when none runs (or it refused the call), and
  // the caller falls back to its own dialog.
  bool answered = false;
  // The chosen paths, as the file system spells them; empty when cancelled.
  std::vector<std::string> paths;
};

// Asks the portal on the session bus, when one is configured (a machine
// without one never starts a bus just to learn that no portal runs). Never
// throws; without the portal it answers at once with `answered == false`.
QCoro::Task<Answer> ask(Request request);
// The same on the bus at `address` (tests run a bus of their own).
QCoro::Task<Answer> ask_on_bus(QString address, Request request);

// The file path of a "file://" address, its bytes as percent-decoded (they
// need not be UTF-8); nothing for another scheme or a remote host.
std::optional<std::string> path_of_uri(const QString& uri);

}  // namespace tavorin_desktop::platform::portal
