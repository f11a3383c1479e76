#pragma once
// The system's file and folder dialogs behind a small interface, so tests can
// answer them. The live version asks the desktop's file chooser through the
// XDG desktop portal where one runs, else shows Qt's own dialog; neither
// blocks the UI thread: the caller awaits the answer.
#include <QAbstractFileIconProvider>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavorin_desktop::platform {

// One entry of a file pick's type list: a name in the UI language and its
// glob patterns ("*.wav").
struct FileFilter {
  QString name;
  QStringList globs;
  bool operator==(const FileFilter&) const = default;
};

struct DialogRequest {
  enum class Kind { OpenFile, OpenDir, SaveFile, OpenFiles };
  Kind kind = Kind::OpenFile;
  QString start_dir;       // SaveFile: where the dialog opens
  QString suggested_name;  // SaveFile: the proposed file name
  // The file types offered, the first shown first (none: every file). Both
  // the portal's chooser and Qt's dialog get them.
  std::vector<FileFilter> filters;
};

// "Name (*.a *.b)", as Qt's dialog takes a filter.
QString qt_filter(const FileFilter& f);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One path, or none when the user cancels (or the dialog fails).
  virtual QCoro::Task<std::optional<QString>> ask(QPointer<QWidget> parent, DialogRequest request) = 0;
  // Several existing files, each path as the file system spells it (its bytes
  // need not be UTF-8); empty when the user cancels (or the dialog fails).
  virtual QCoro::Task<std::vector<std::string>> ask_files(QPointer<QWidget> parent,
                                                          std::vector<FileFilter> filters = {}) = 0;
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
  QCoro::Task<std::vector<std::string>> ask_files(QPointer<QWidget> parent,
                                                  std::vector<FileFilter> filters = {}) override;
  std::deque<std::optional<QString>> answers;
  // The answers of ask_files (an empty list once the queue is empty).
  std::deque<std::vector<std::string>> file_answers;
  // Runs while a file dialog is open, before it answers: what the user does
  // in the window meanwhile.
  std::function<void()> while_open;
  std::vector<DialogRequest> asked;
};

// The icons and type names Qt's own dialog shows: from an entry's kind and
// name only, never from its contents (a device file or /proc/kmsg would
// block the UI thread).
QAbstractFileIconProvider& dialog_icons();

// A path from Qt's dialog as the file system spells it. Qt shows a file name
// that is not UTF-8 with U+FFFD in place of its bad bytes; such a name is
// looked up in its folder, so the file's real name comes back.
std::string native_path(const QString& path);

}  // namespace tavorin_desktop::platform
