#pragma once
// Qt's own texts (its file dialog where no desktop chooser runs, a text
// field's context menu) in the language the window shows.
#include <string_view>

namespace tavorin_desktop::qt_texts {

// Installs Qt's translation for `lang` ("zh"), or removes it ("en" and any
// other value). Returns whether Qt's texts are now in that language: false
// for "zh" when the system has no Qt translation installed (Qt's English
// texts stay).
bool follow(std::string_view lang);

}  // namespace tavorin_desktop::qt_texts
