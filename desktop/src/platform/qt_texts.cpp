/*
 * Switches Qt's own texts by installing or removing a single translator, loaded at the first "zh"
 * and kept for later switches.
 */
#include "desktop/src/platform/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tavorin_desktop::qt_texts {

bool follow(std::string_view lang) {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // One translator for the process, owned by the application object.
  static QTranslator* qt_zh = nullptr;
  if (lang != "zh") {
    if (qt_zh) QCoreApplication::removeTranslator(qt_zh);
    return lang == "en";
  }
  if (!qt_zh) {
    auto* t = new QTranslator(app);
    if (!t->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      // qt_zh stays null after a failed load, so the next "zh" tries again.
      delete t;
      return false;
    }
    qt_zh = t;
  }
  QCoreApplication::installTranslator(qt_zh);
  return true;
}

}  // namespace tavorin_desktop::qt_texts
