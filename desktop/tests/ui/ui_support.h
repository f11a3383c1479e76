#pragma once
// What the window tests share: putting the look back after a test changed it,
// the folder screenshots go to, and a catalog entry for a capability.
#include <QString>

#include <filesystem>
#include <string>

#include "desktop/src/data.h"
#include "desktop/src/i18n.h"
#include "desktop/src/theme.h"
#include "testsupport/temp_home.h"

namespace quorvex::testing {

// Restores the theme and the language a test changed, palette included.
struct LookGuard {
  bool light = tavorin_desktop::theme::LIGHT;
  bool en = tavorin_desktop::i18n::english();
  ~LookGuard() {
    tavorin_desktop::theme::LIGHT = light;
    tavorin_desktop::i18n::set_english(en);
    tavorin_desktop::theme::inject();
  }
};

// <build>/shots, created; pictures for the team to look at.
inline QString shots_dir() {
  const std::filesystem::path dir = bin_dir().parent_path() / "shots";
  std::filesystem::create_directories(dir);
  return QString::fromStdString(dir.string());
}

// A catalog entry of `d`'s category whose family is its id.
inline tavorin_desktop::data::CatalogModel catalog_model(const std::string& id, tavorin_desktop::data::Domain d,
                                                         const std::string& params = "") {
  tavorin_desktop::data::CatalogModel m;
  m.id = id;
  m.family = id;
  m.params = params;
  m.category = std::string(d.category());
  return m;
}

}  // namespace quorvex::testing
