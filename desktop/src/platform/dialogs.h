#pragma once
// The system's file and folder dialogs behind a small interface, so tests can
// answer them. The live version asks the desktop's file chooser through the
// XDG desktop portal where one runs, else shows Qt's own dialog; neither
// blocks the UI thread: the caller awaits the answer.
#include <QAbstractFileIconProvider>
#include <QByteArray>
#include <QDialog>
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

class QLabel;
class QComboBox;
class QListWidget;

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

// One entry of a folder: its name as the file system spells it (any bytes),
// as shown (bytes that are not UTF-8 become U+FFFD), and whether it is a folder.
struct FolderEntry {
  QByteArray name;
  QString shown;
  bool is_dir = false;
};
// The entries of `dir` (a path in the file system's bytes), folders first,
// then by shown name; "." and ".." and hidden names left out. Every name is
// listed whatever its encoding. Empty when the folder cannot be read.
std::vector<FolderEntry> list_folder(const QByteArray& dir);

// The open-file chooser shown where no portal answers: Qt's own dialog leaves
// out names that are not UTF-8, so they could not be picked. A double click
// opens a folder or picks a file; Up goes to the parent folder.
class FilePicker : public QDialog {
  Q_OBJECT
 public:
  // `filters` (none: every file) list the kinds of file it offers; the first is
  // chosen at the start.
  FilePicker(QWidget* parent, const QString& title, bool many, QByteArray start_dir,
             std::vector<FileFilter> filters = {});
  // Opens `dir` (file-system bytes) and lists it.
  void open_dir(const QByteArray& dir);
  const QByteArray& dir() const { return dir_; }
  // The chosen files as the file system spells their paths.
  std::vector<std::string> chosen() const { return chosen_; }
  // Picks the listed entries whose shown names are `shown` (tests and the OK button).
  void choose_shown(const QStringList& shown);

 private:
  void accept_selection();
  QByteArray dir_;
  std::vector<FolderEntry> entries_;
  std::vector<std::string> chosen_;
  std::vector<FileFilter> filters_;
  QComboBox* kinds_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* where_ = nullptr;
};

// A path from Qt's dialog as the file system spells it. Qt shows a file name
// that is not UTF-8 with U+FFFD in place of its bad bytes; such a name is
// looked up in its folder, so the file's real name comes back.
std::string native_path(const QString& path);

}  // namespace tavorin_desktop::platform
