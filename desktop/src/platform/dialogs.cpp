#include "desktop/src/platform/dialogs.h"

#include <QFileDialog>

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
};

std::shared_ptr<Dialogs>& current() {
  static std::shared_ptr<Dialogs> d = std::make_shared<SystemDialogs>();
  return d;
}

}  // namespace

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

}  // namespace tavorin_desktop::platform
