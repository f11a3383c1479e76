// Qt's own file dialog names and draws entries from what a listing knows,
// never from a file's contents: a file whose bytes say one type and whose
// name says another reads as its name says.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileInfo>
#include <QListWidget>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <string>

#include "desktop/src/platform/dialogs.h"
#include "testsupport/temp_home.h"

namespace file_dialog_test {

namespace {

namespace platform = tavorin_desktop::platform;

TEST(FileDialogIcons, TypesComeFromNamesNotContents) {
  quorvex::testing::TempDir dir;
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool reads_as_pdf;
  } cases[] = {
      {"report", pdf, false},          // contents alone would say PDF
      {"notes.txt", pdf, false},       // the name wins
      {"empty.pdf", "", true},         // a name is enough
  };
  const QAbstractFileIconProvider& icons = platform::dialog_icons();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvex::testing::write_file(dir.path() / c.name, c.bytes);
    const QFileInfo info(QString::fromStdString((dir.path() / c.name).string()));
    EXPECT_EQ(icons.type(info).contains("PDF"), c.reads_as_pdf) << icons.type(info).toStdString();
  }
  const QFileInfo folder(QString::fromStdString(dir.path().string()));
  EXPECT_EQ(icons.type(folder), "Folder");
}

// The chooser shown without a portal lists a name that is not UTF-8 (with
// U+FFFD for its bad bytes) and hands on its path as the file system spells it.
TEST(FilePicker, ListsEveryNameWhateverItsEncodingAndPassesTheBytesOn) {
  quorvex::testing::TempDir dir;
  const std::string bad = "take\xff\xfe.wav";  // Latin-1 bytes, not UTF-8
  quorvex::testing::write_file(dir.path() / bad, "x");
  quorvex::testing::write_file(dir.path() / "clip.wav", "x");
  quorvex::testing::write_file(dir.path() / ".hidden", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  quorvex::testing::write_file(dir.path() / "sub" / "inner.wav", "x");
  const QByteArray root = QByteArray::fromStdString(dir.path().string());

  const std::vector<platform::FolderEntry> entries = platform::list_folder(root);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_EQ(entries[0].name, "sub");
  EXPECT_EQ(entries[1].name, "clip.wav");
  EXPECT_EQ(entries[2].name.toStdString(), bad);
  const QString shown = entries[2].shown;
  EXPECT_TRUE(shown.startsWith("take") && shown.endsWith(".wav") && shown.contains(QChar(0xFFFD)))
      << shown.toStdString();
  EXPECT_TRUE(platform::list_folder(root + "/no-such-folder").empty());

  platform::FilePicker many(nullptr, "Pick", true, root);
  many.choose_shown({shown, "clip.wav"});
  ASSERT_EQ(many.result(), QDialog::Accepted);
  std::vector<std::string> got = many.chosen();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{(dir.path() / "clip.wav").string(), (dir.path() / bad).string()}));

  // A folder is opened, not picked; Up leads back.
  platform::FilePicker one(nullptr, "Pick", false, root);
  one.choose_shown({"sub"});
  EXPECT_NE(one.result(), QDialog::Accepted);
  one.open_dir(root + "/sub");
  one.choose_shown({"inner.wav"});
  EXPECT_EQ(one.chosen(), (std::vector<std::string>{(dir.path() / "sub" / "inner.wav").string()}));
}

// Given the kinds of file a pick takes, the chooser lists the files of the
// chosen kind (by name, any case) and every folder; another kind lists anew.
TEST(FilePicker, ListsOnlyTheChosenKindOfFileAndEveryFolder) {
  quorvex::testing::TempDir dir;
  for (const char* name : {"clip.wav", "LOUD.WAV", "notes.txt"}) quorvex::testing::write_file(dir.path() / name, "x");
  std::filesystem::create_directory(dir.path() / "sub");
  const QByteArray root = QByteArray::fromStdString(dir.path().string());
  platform::FilePicker picker(nullptr, "Pick", true, root,
                              {{"Audio", {"*.wav"}}, {"All files", {"*"}}});
  auto listed = [&picker] {
    QStringList names;
    auto* list = picker.findChild<QListWidget*>("file-picker-list");
    for (int r = 0; list && r < list->count(); ++r) names << list->item(r)->text();
    return names;
  };
  EXPECT_EQ(listed(), (QStringList{"sub", "clip.wav", "LOUD.WAV"}));
  auto* kinds = picker.findChild<QComboBox*>("file-picker-kinds");
  ASSERT_NE(kinds, nullptr);
  kinds->setCurrentIndex(1);
  EXPECT_EQ(listed(), (QStringList{"sub", "clip.wav", "LOUD.WAV", "notes.txt"}));
  // Without kinds there is no choice to make and every file is listed.
  platform::FilePicker plain(nullptr, "Pick", true, root);
  EXPECT_EQ(plain.findChild<QComboBox*>("file-picker-kinds"), nullptr);
}

}  // namespace

}  // namespace file_dialog_test
