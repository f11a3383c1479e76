#include "desktop/src/platform/dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMimeDatabase>

#include <dirent.h>
#include <sys/stat.h>

#include <QCoro/QCoroSignal>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/portal.h"

namespace tavorin_desktop::platform {

namespace {

// Icons and type names from what a folder listing already knows (the kind of
// entry and its name), never from a file's contents: sniffing `/proc/kmsg`
// blocks until the kernel logs something, and a device file may never answer.
class NameOnlyIcons : public QFileIconProvider {
 public:
  NameOnlyIcons() { setOptions(DontUseCustomDirectoryIcons); }
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return QFileIconProvider::icon(Drive);
    if (info.isDir()) return QFileIconProvider::icon(Folder);
    return QFileIconProvider::icon(File);
  }
  QString type(const QFileInfo& info) const override {
    if (!info.isFile() || info.isRoot()) return QFileIconProvider::type(info);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }
};

// The top-level window a portal's chooser sits on, as the portal names it.
QString portal_parent(const QPointer<QWidget>& parent) {
  if (!parent || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  return QStringLiteral("x11:") + QString::number(parent->window()->winId(), 16);
}

QString title_of(DialogRequest::Kind kind) {
  const char* key = "app.dialog.open_file";
  switch (kind) {
    case DialogRequest::Kind::OpenFile: break;
    case DialogRequest::Kind::OpenFiles: key = "app.dialog.open_files"; break;
    case DialogRequest::Kind::OpenDir: key = "app.dialog.open_dir"; break;
    case DialogRequest::Kind::SaveFile: key = "app.dialog.save"; break;
  }
  return QString::fromUtf8(i18n::tr(key).data(), static_cast<qsizetype>(i18n::tr(key).size()));
}

QFileDialog* new_qt_dialog(QWidget* parent, DialogRequest::Kind kind) {
  auto* d = new QFileDialog(parent, title_of(kind));
  d->setIconProvider(&dialog_icons());
  d->setWindowModality(Qt::WindowModal);
  return d;
}

// Ends a finished dialog: its name field's completer list is a window of its
// own that can still be open (a typed path shows it), and a window left behind
// by a dialog deleted under it goes on receiving X events for a widget that is
// gone. Closed first, then the dialog goes once its signal has returned.
void dispose(QFileDialog* d) {
  for (QCompleter* c : d->findChildren<QCompleter*>()) {
    if (QAbstractItemView* popup = c->popup()) popup->hide();
    c->setWidget(nullptr);
  }
  d->hide();
  d->deleteLater();
}

portal::Request portal_request(const QPointer<QWidget>& parent, const DialogRequest& r) {
  portal::Request p;
  switch (r.kind) {
    case DialogRequest::Kind::OpenFile: p.kind = portal::Request::Kind::OpenFile; break;
    case DialogRequest::Kind::OpenFiles: p.kind = portal::Request::Kind::OpenFiles; break;
    case DialogRequest::Kind::OpenDir: p.kind = portal::Request::Kind::OpenDir; break;
    case DialogRequest::Kind::SaveFile: p.kind = portal::Request::Kind::SaveFile; break;
  }
  p.title = title_of(r.kind);
  p.parent_window = portal_parent(parent);
  p.start_dir = r.start_dir;
  p.suggested_name = r.suggested_name;
  for (const FileFilter& f : r.filters) p.filters.push_back(portal::Filter{f.name, f.globs});
  return p;
}

void set_qt_filters(QFileDialog* d, const std::vector<FileFilter>& filters) {
  if (filters.empty()) return;
  QStringList names;
  for (const FileFilter& f : filters) names.push_back(qt_filter(f));
  d->setNameFilters(names);
}

class SystemDialogs : public Dialogs {
 public:
  QCoro::Task<std::optional<QString>> ask(QPointer<QWidget> parent, DialogRequest request) override {
    if (request.kind == DialogRequest::Kind::OpenFiles) request.kind = DialogRequest::Kind::OpenFile;  // one file here
    const portal::Answer via_portal = co_await portal::ask(portal_request(parent, request));
    if (via_portal.answered) {
      if (via_portal.paths.empty()) co_return std::nullopt;
      co_return QFile::decodeName(QByteArray::fromStdString(via_portal.paths.front()));
    }
    QPointer<QFileDialog> d = new_qt_dialog(parent.data(), request.kind);
    switch (request.kind) {
      case DialogRequest::Kind::OpenFile:
      case DialogRequest::Kind::OpenFiles:
        d->setFileMode(QFileDialog::ExistingFile);
        d->setAcceptMode(QFileDialog::AcceptOpen);
        set_qt_filters(d.data(), request.filters);
        break;
      case DialogRequest::Kind::OpenDir:
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly);
        d->setAcceptMode(QFileDialog::AcceptOpen);
        break;
      case DialogRequest::Kind::SaveFile:
        d->setFileMode(QFileDialog::AnyFile);
        d->setAcceptMode(QFileDialog::AcceptSave);
        if (!request.start_dir.isEmpty()) d->setDirectory(request.start_dir);
        set_qt_filters(d.data(), request.filters);
        if (!request.suggested_name.isEmpty()) d->selectFile(request.suggested_name);
        break;
    }
    d->open();
    const int result = co_await qCoro(d.data(), &QDialog::finished);
    std::optional<QString> answer;
    if (d) {
      const QStringList files = d->selectedFiles();
      if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) answer = files.front();
      dispose(d.data());
    }
    co_return answer;
  }

  QCoro::Task<std::vector<std::string>> ask_files(QPointer<QWidget> parent, std::vector<FileFilter> filters) override {
    DialogRequest request{DialogRequest::Kind::OpenFiles, {}, {}, std::move(filters)};
    const portal::Answer via_portal = co_await portal::ask(portal_request(parent, request));
    if (via_portal.answered) co_return via_portal.paths;
    QPointer<QFileDialog> d = new_qt_dialog(parent.data(), request.kind);
    d->setFileMode(QFileDialog::ExistingFiles);
    d->setAcceptMode(QFileDialog::AcceptOpen);
    set_qt_filters(d.data(), request.filters);
    d->open();
    const int result = co_await qCoro(d.data(), &QDialog::finished);
    std::vector<std::string> answer;
    if (d) {
      if (result == QDialog::Accepted)
        for (const QString& f : d->selectedFiles())
          if (!f.isEmpty()) answer.push_back(native_path(f));
      dispose(d.data());
    }
    co_return answer;
  }
};

std::shared_ptr<Dialogs>& current() {
  static std::shared_ptr<Dialogs> d = std::make_shared<SystemDialogs>();
  return d;
}

}  // namespace

std::string native_path(const QString& path) {
  const std::string encoded = QFile::encodeName(path).toStdString();
  struct stat st {};
  if (::lstat(encoded.c_str(), &st) == 0 || !path.contains(QChar(0xFFFD))) return encoded;
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return encoded;
  const QString name = path.mid(slash + 1);
  const std::string folder = QFile::encodeName(path.left(slash)).toStdString();
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return encoded;
  std::string found;
  int matches = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (QFile::decodeName(QByteArray(e->d_name)) == name) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(dir);
  // Two names that read alike cannot be told apart: the path stays as shown.
  if (matches != 1) return encoded;
  return folder + "/" + found;
}

std::shared_ptr<Dialogs> dialogs() { return current(); }

QString qt_filter(const FileFilter& f) {
  return f.name + QStringLiteral(" (") + f.globs.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QAbstractFileIconProvider& dialog_icons() {
  static NameOnlyIcons icons;
  return icons;
}

void set_dialogs(std::shared_ptr<Dialogs> d) {
  current() = d ? std::move(d) : std::make_shared<SystemDialogs>();
}

QCoro::Task<std::optional<QString>> ScriptedDialogs::ask(QPointer<QWidget>, DialogRequest request) {
  asked.push_back(request);
  std::optional<QString> a;
  if (!answers.empty()) {
    a = answers.front();
    answers.pop_front();
  }
  co_return a;
}

QCoro::Task<std::vector<std::string>> ScriptedDialogs::ask_files(QPointer<QWidget>, std::vector<FileFilter> filters) {
  asked.push_back(DialogRequest{DialogRequest::Kind::OpenFiles, {}, {}, std::move(filters)});
  if (while_open) while_open();
  std::vector<std::string> a;
  if (!file_answers.empty()) {
    a = std::move(file_answers.front());
    file_answers.pop_front();
  }
  co_return a;
}

}  // namespace tavorin_desktop::platform
