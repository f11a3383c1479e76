/*
 * Asks the user for files and folders, and turns the answers into paths that can be opened.
 * SystemDialogs tries the desktop portal first; when that gives no answer, opening files falls
 * back to FilePicker, while folders and saving use a QFileDialog. FilePicker lists folders through
 * list_folder and keeps names as raw bytes beside their readable form, so names that are not UTF-8
 * survive; native_path recovers such a name from a path that went through QString. The
 * implementation in use sits behind dialogs() and can be swapped with set_dialogs, for instance
 * for ScriptedDialogs with its prepared answers.
 */
#include "desktop/src/platform/dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMimeDatabase>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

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
  // Looking for a folder's own icon would mean reading from that folder, which can be slow on a
  // network drive.
  NameOnlyIcons() { setOptions(DontUseCustomDirectoryIcons); }
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override {
    // The root is a folder too, so it has to be tested first to get the drive icon.
    if (info.isRoot()) return QFileIconProvider::icon(Drive);
    if (info.isDir()) return QFileIconProvider::icon(Folder);
    return QFileIconProvider::icon(File);
  }
  QString type(const QFileInfo& info) const override {
    if (!info.isFile() || info.isRoot()) return QFileIconProvider::type(info);
    // MatchExtension goes by the name alone; the default mode may open the file to look at its
    // contents. A type without a description shows its MIME name instead.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }
};

// The top-level window a portal's chooser sits on, as the portal names it.
QString portal_parent(const QPointer<QWidget>& parent) {
  // The window id goes in as hexadecimal without a prefix: 0x3a00007 becomes "x11:3a00007". On
  // other platforms, or once the parent is gone, the empty string leaves the chooser without a
  // parent.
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
  // The provider is one static object shared by the dialogs, so it outlives each of them.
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
    // Without a widget the completer has nothing to open its list for again before the deferred
    // deletion.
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
    // An answer without paths means nothing was chosen and ends the request here. The fallback
    // dialogs are for a portal that did not answer, so a user who cancels is not asked a second
    // time.
    if (via_portal.answered) {
      if (via_portal.paths.empty()) co_return std::nullopt;
      co_return QFile::decodeName(QByteArray::fromStdString(via_portal.paths.front()));
    }
    if (request.kind == DialogRequest::Kind::OpenFile) {
      const std::vector<std::string> picked = co_await pick(parent, request.kind, false, request.filters);
      if (picked.empty()) co_return std::nullopt;
      co_return QFile::decodeName(QByteArray::fromStdString(picked.front()));
    }
    // The dialog is a child of `parent` and can be deleted with it while the coroutine is
    // suspended. QPointer turns null then, hence the test after the wait; the answer stays empty
    // in that case.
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
      // Accepted alone is not enough: an empty list or an empty first path also counts as no
      // answer.
      if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) answer = files.front();
      dispose(d.data());
    }
    co_return answer;
  }

  QCoro::Task<std::vector<std::string>> ask_files(QPointer<QWidget> parent, std::vector<FileFilter> filters) override {
    DialogRequest request{DialogRequest::Kind::OpenFiles, {}, {}, std::move(filters)};
    const portal::Answer via_portal = co_await portal::ask(portal_request(parent, request));
    // Portal paths go back as the bytes they came in, without a detour through QString. An empty
    // list means nothing was chosen.
    if (via_portal.answered) co_return via_portal.paths;
    co_return co_await pick(parent, request.kind, true, std::move(request.filters));
  }

 private:
  // The parameters are taken by value, so the coroutine keeps its own copies while it waits, and
  // being static it does not depend on the SystemDialogs object, which set_dialogs may replace
  // meanwhile.
  static QCoro::Task<std::vector<std::string>> pick(QPointer<QWidget> parent, DialogRequest::Kind kind, bool many,
                                                    std::vector<FileFilter> filters) {
    QPointer<FilePicker> d = new FilePicker(parent.data(), title_of(kind), many, QFile::encodeName(QDir::homePath()),
                                                std::move(filters));
    d->setWindowModality(Qt::WindowModal);
    d->open();
    const int result = co_await qCoro(d.data(), &QDialog::finished);
    std::vector<std::string> answer;
    if (d) {
      if (result == QDialog::Accepted) answer = d->chosen();
      d->hide();
      d->deleteLater();
    }
    co_return answer;
  }
};

// Gives a reference to the shared pointer itself, so set_dialogs can assign through it. The system
// implementation is made on first use.
std::shared_ptr<Dialogs>& current() {
  static std::shared_ptr<Dialogs> d = std::make_shared<SystemDialogs>();
  return d;
}

}  // namespace

// Lists the entries whose names do not begin with a dot, which also drops "." and "..". An empty
// `dir` stands for the root, and a folder that cannot be opened gives an empty list, just like one
// with nothing in it.
std::vector<FolderEntry> list_folder(const QByteArray& dir) {
  std::vector<FolderEntry> out;
  DIR* d = ::opendir(dir.isEmpty() ? "/" : dir.constData());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const QByteArray name(e->d_name);
    if (name.startsWith('.')) continue;
    FolderEntry entry;
    // Paths are built from `name`; `shown` is for display, matching and sorting, and two different
    // names may share it.
    entry.name = name;
    // fromUtf8 puts U+FFFD in place of each byte that is not UTF-8.
    entry.shown = QString::fromUtf8(name);
    if (e->d_type == DT_DIR) {
      entry.is_dir = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      // readdir already tells the kind of most entries, so stat is kept for links and for file
      // systems that do not report it. stat follows links: a link to a folder counts as a folder,
      // a dangling one as a file.
      struct stat st {};
      const QByteArray full = (dir.endsWith('/') ? dir : dir + '/') + name;
      entry.is_dir = ::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  // Folders come first, then names regardless of case, then raw bytes to settle ties: folder "z"
  // precedes "A.txt" and "b.txt", and "A" precedes "a". Without the last step, names that compare
  // equal would have no fixed order.
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const int c = QString::compare(a.shown, b.shown, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return out;
}

FilePicker::FilePicker(QWidget* parent, const QString& title, bool many, QByteArray start_dir,
                       std::vector<FileFilter> filters)
    : QDialog(parent), filters_(std::move(filters)) {
  setWindowTitle(title);
  setObjectName(QStringLiteral("file-picker"));
  resize(560, 420);
  auto* col = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* up = new QPushButton(QStringLiteral("↑"));
  up->setObjectName(QStringLiteral("file-picker-up"));
  up->setFixedWidth(36);
  where_ = new QLabel;
  where_->setObjectName(QStringLiteral("file-picker-dir"));
  where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(up);
  top->addWidget(where_, 1);
  col->addLayout(top);
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("file-picker-list"));
  list_->setSelectionMode(many ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  col->addWidget(list_, 1);
  auto* bottom = new QHBoxLayout;
  if (!filters_.empty()) {
    kinds_ = new QComboBox;
    kinds_->setObjectName(QStringLiteral("file-picker-kinds"));
    for (const FileFilter& f : filters_) kinds_->addItem(f.name);
    bottom->addWidget(kinds_, 1);
    // Connected after the items are in: the first addItem moves the current index from -1 to 0,
    // and the signal would list a folder before one is set.
    connect(kinds_, &QComboBox::currentIndexChanged, this, [this] { open_dir(dir_); });
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
  bottom->addWidget(buttons);
  col->addLayout(bottom);
  connect(buttons, &QDialogButtonBox::accepted, this, &FilePicker::accept_selection);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(up, &QPushButton::clicked, this, [this] {
    // Trailing slashes go first, or the cut would remove just the slash: "/home/user/" becomes
    // "/home/user" and then "/home". For "/home" the last slash is at 0, which gives "/".
    QByteArray parent_dir = dir_;
    while (parent_dir.size() > 1 && parent_dir.endsWith('/')) parent_dir.chop(1);
    const qsizetype slash = parent_dir.lastIndexOf('/');
    open_dir(slash <= 0 ? QByteArray("/") : parent_dir.left(slash));
  });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const size_t i = size_t(item->data(Qt::UserRole).toULongLong());
    if (i >= entries_.size()) return;
    if (entries_[i].is_dir) {
      // open_dir replaces entries_ and deletes the list's items, the activated one included. The
      // new path is therefore complete before the call, and neither `item` nor the entry may be
      // used after it.
      open_dir((dir_.endsWith('/') ? dir_ : dir_ + '/') + entries_[i].name);
      return;
    }
    accept_selection();
  });
  // Comes last because it fills where_ and list_ and reads kinds_.
  open_dir(start_dir.isEmpty() ? QByteArray("/") : start_dir);
}

void FilePicker::open_dir(const QByteArray& dir) {
  dir_ = dir;
  entries_ = list_folder(dir);
  where_->setText(QString::fromUtf8(dir));
  list_->clear();
  const QIcon folder = dialog_icons().icon(QAbstractFileIconProvider::Folder);
  const QIcon file = dialog_icons().icon(QAbstractFileIconProvider::File);
  // Files outside the chosen kind are not listed; folders always are.
  QList<QRegularExpression> globs;
  // Without filters there is no combo box, `globs` stays empty and each entry is listed.
  if (kinds_ && kinds_->currentIndex() >= 0 && size_t(kinds_->currentIndex()) < filters_.size())
    for (const QString& g : filters_[size_t(kinds_->currentIndex())].globs)
      globs.push_back(QRegularExpression(QRegularExpression::wildcardToRegularExpression(g),
                                         QRegularExpression::CaseInsensitiveOption));
  // The converted patterns are anchored and cover the whole name: "*.txt" takes "A.TXT" but not
  // "a.txt.bak".
  auto listed = [&globs](const FolderEntry& e) {
    if (e.is_dir || globs.isEmpty()) return true;
    for (const QRegularExpression& re : globs)
      if (re.match(e.shown).hasMatch()) return true;
    return false;
  };
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!listed(entries_[i])) continue;
    auto* item = new QListWidgetItem(entries_[i].is_dir ? folder : file, entries_[i].shown, list_);
    // Rows and entries differ once a filter hides something, so each item carries its index into
    // entries_. With a folder, "a.txt" and "b.json" under "*.json", the two rows carry 0 and 2.
    item->setData(Qt::UserRole, qulonglong(i));
  }
}

// Selects by displayed text, so names that look alike are selected together, and a name the
// current filter hides is not found.
void FilePicker::choose_shown(const QStringList& shown) {
  list_->clearSelection();
  for (int r = 0; r < list_->count(); ++r)
    if (shown.contains(list_->item(r)->text())) list_->item(r)->setSelected(true);
  accept_selection();
}

void FilePicker::accept_selection() {
  std::vector<std::string> picked;
  for (QListWidgetItem* item : list_->selectedItems()) {
    const size_t i = size_t(item->data(Qt::UserRole).toULongLong());
    // In a mixed selection the folders are passed over and the files are still taken.
    if (i >= entries_.size() || entries_[i].is_dir) continue;
    picked.push_back(((dir_.endsWith('/') ? dir_ : dir_ + '/') + entries_[i].name).toStdString());
  }
  if (picked.empty()) return;  // a folder or nothing selected: the picker stays
  // Stored before accept(), which emits finished; the waiting pick reads chosen() after that
  // signal.
  chosen_ = std::move(picked);
  accept();
}

// Gives the bytes to open for a path held as text. U+FFFD in it hints at lost bytes, so when no
// such path exists the folder is searched for an entry that decodes to the same name. A file named
// with "a", the byte 0xFF and ".txt" is found this way from its shown form. Just the last
// component is recovered; the folder part is encoded as it stands.
std::string native_path(const QString& path) {
  const std::string encoded = QFile::encodeName(path).toStdString();
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing and its path is kept.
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
  // For a file in the root `folder` is empty, and the slash added here makes the path absolute.
  return folder + "/" + found;
}

std::shared_ptr<Dialogs> dialogs() { return current(); }

// A name "Text" with the globs "*.txt" and "*.md" gives "Text (*.txt *.md)", the form QFileDialog
// reads its patterns from.
QString qt_filter(const FileFilter& f) {
  return f.name + QStringLiteral(" (") + f.globs.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QAbstractFileIconProvider& dialog_icons() {
  static NameOnlyIcons icons;
  return icons;
}

// Null brings the system dialogs back. Whoever still holds a pointer from dialogs() keeps the
// earlier object alive.
void set_dialogs(std::shared_ptr<Dialogs> d) {
  current() = d ? std::move(d) : std::make_shared<SystemDialogs>();
}

// Records the request, then hands out the prepared answers in order; once they run out, the reply
// is the same as for a cancelled dialog.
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
  // Runs between recording the request and taking the answer, so the callback can look at `asked`
  // and still add to file_answers.
  if (while_open) while_open();
  std::vector<std::string> a;
  if (!file_answers.empty()) {
    a = std::move(file_answers.front());
    file_answers.pop_front();
  }
  co_return a;
}

}  // namespace tavorin_desktop::platform
