// Translation: the direction rule of the input.
#include "desktop/src/app_translate.h"

#include "desktop/src/app.h"

namespace tavorin_desktop::app {

TranslateState::TranslateState(Desktop& d) : Feature(d), translate_input(4, 14, &d) {}

void TranslateState::on_translate_edited() {
  if (translate_manual) return;
  const QString text = translate_input.text();
  // An emptied input keeps the direction it last had.
  if (text.trimmed().isEmpty()) return;
  translate_to_zh = !text_has_cjk(text.toStdString());
  d_.notify();
}

bool text_has_cjk(std::string_view text) {
  size_t i = 0;
  for (int n = 0; n < 4096 && i < text.size(); ++n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    char32_t cp = lead;
    if (lead >= 0xF0) {
      len = 4;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      len = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      len = 2;
      cp = lead & 0x1F;
    }
    // A character cut off at the end of the text is not read past it; the scan stops and the
    // answer is false.
    if (i + len > text.size()) break;
    // Every further byte adds six bits: E4 B8 AD starts as 0x4, becomes 0x138 and then 0x4E2D,
    // which falls in the second range below.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if ((cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF))
      return true;
  }
  return false;
}

}  // namespace tavorin_desktop::app
