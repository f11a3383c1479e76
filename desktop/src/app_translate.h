#pragma once
// Translation: its input, the direction (which follows the text until the
// user picks it by hand) and the target-language list.
#include <string>
#include <string_view>

#include "desktop/src/app_feature.h"
#include "desktop/src/ui_model.h"

namespace tavorin_desktop::app {

class TranslateState : public Feature {
 public:
  explicit TranslateState(Desktop& d);

  ui::TextModel translate_input;
  bool translate_to_zh = true;
  bool translate_manual = false;  // the direction was set by hand
  std::string translate_target = "en";
  bool lang_picker_open = false;  // target-language list

  // The input's change handler: unless set by hand, the direction follows
  // whether the text is Chinese.
  void on_translate_edited();
  // Translates the input (not built yet).
  void do_translate();
};

// Whether a text holds a Chinese, Japanese or Korean character within its
// first 4096 characters.
bool text_has_cjk(std::string_view text);

}  // namespace tavorin_desktop::app
