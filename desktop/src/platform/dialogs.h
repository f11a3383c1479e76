#pragma once
// The system's file and folder dialogs behind a small interface, so tests can
// answer them. The live version shows Qt's dialogs without blocking the UI
// thread: the caller awaits the answer.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tavorin_desktop::platform {

struct DialogRequest {
  enum class Kind { OpenFile, OpenDir, SaveFile };
  Kind kind = Kind::OpenFile;
  QString start_dir;       // SaveFile: where the dialog opens
  QString suggested_name;  // SaveFile: the proposed file name
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One path, or none when the user cancels (or the dialog fails).
  virtual QCoro::Task<std::optional<QString>> ask(QPointer<QWidget> parent, DialogRequest request) = 0;
};

// The dialogs in use: the system's unless a test installed others. Callers
// keep the pointer while they await an answer.
std::shared_ptr<Dialogs> dialogs();
// Installs `d` (null restores the system's dialogs).
void set_dialogs(std::shared_ptr<Dialogs> d);

// A test double: records each request and answers from a queue (none once the
// queue is empty, as a cancelled dialog would).
class ScriptedDialogs : public Dialogs {
 public:
  QCoro::Task<std::optional<QString>> ask(QPointer<QWidget> parent, DialogRequest request) override;
  std::deque<std::optional<QString>> answers;
  std::vector<DialogRequest> asked;
};

}  // namespace tavorin_desktop::platform
