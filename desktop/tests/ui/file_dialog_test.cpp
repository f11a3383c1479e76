// Qt's own file dialog names and draws entries from what a listing knows,
// never from a file's contents: a file whose bytes say one type and whose
// name says another reads as its name says.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <string>

#include "desktop/src/platform/dialogs.h"
#include "testsupport/temp_home.h"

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

}  // namespace
