#include "desktop/src/platform/dialogs.h"

#include <QFile>
#include <QFileDialog>

#include <dirent.h>
#include <sys/stat.h>

#include <QCoro/QCoroSignal>

namespace tavorin_desktop::platform {

namespace {

class SystemDialogs : public Dialogs {
 public:
  QCoro::Task<std::optional<QString>> ask(QPointer<QWidget> parent, DialogRequest request) override {
    QPointer<QFileDialog> d = new QFileDialog(parent.data());
    d->setOption(QFileDialog::DontUseCustomDirectoryIcons);
    switch (request.kind) {
      case DialogRequest::Kind::OpenFile:
      case DialogRequest::Kind::OpenFiles:  // one file through this door
        d->setFileMode(QFileDialog::ExistingFile);
        d->setAcceptMode(QFileDialog::AcceptOpen);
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
        if (!request.suggested_name.isEmpty()) d->selectFile(request.suggested_name);
        break;
    }
    d->setWindowModality(Qt::WindowModal);
    d->open();
    const int result = co_await qCoro(d.data(), &QDialog::finished);
    std::optional<QString> answer;
    if (d) {
      const QStringList files = d->selectedFiles();
      if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) answer = files.front();
      d->deleteLater();
    }
    co_return answer;
  }

  QCoro::Task<std::vector<std::string>> ask_files(QPointer<QWidget> parent) override {
    QPointer<QFileDialog> d = new QFileDialog(parent.data());
    d->setOption(QFileDialog::DontUseCustomDirectoryIcons);
    d->setFileMode(QFileDialog::ExistingFiles);
    d->setAcceptMode(QFileDialog::AcceptOpen);
    d->setWindowModality(Qt::WindowModal);
    d->open();
    const int result = co_await qCoro(d.data(), &QDialog::finished);
    std::vector<std::string> answer;
    if (d) {
      if (result == QDialog::Accepted)
        for (const QString& f : d->selectedFiles())
          if (!f.isEmpty()) answer.push_back(native_path(f));
      d->deleteLater();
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

QCoro::Task<std::vector<std::string>> ScriptedDialogs::ask_files(QPointer<QWidget>) {
  asked.push_back(DialogRequest{DialogRequest::Kind::OpenFiles, {}, {}});
  if (while_open) while_open();
  std::vector<std::string> a;
  if (!file_answers.empty()) {
    a = std::move(file_answers.front());
    file_answers.pop_front();
  }
  co_return a;
}

}  // namespace tavorin_desktop::platform
