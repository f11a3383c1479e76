#pragma once
// Translation: its input, the direction (which follows the text until the
// user picks it by hand), the target-language list, and the run that streams
// the translation of every chunk of the input into the result.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "common/src/cancel.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/ui/model.h"

// The stream header names a member like a Qt keyword macro; it stays out of
// the controller's headers.
namespace tavorin_desktop::serve {
struct StreamEvent;
struct ChatMessage;
}  // namespace tavorin_desktop::serve

namespace tavorin_desktop::app {

// One streamed chat request (translation::ChatFn, the same type).
using TranslateChatFn = std::function<void(const std::string& model, const std::vector<serve::ChatMessage>& messages,
                                           const std::function<void(serve::StreamEvent)>& on_event,
                                           const quorvex_common::CancelToken& cancel)>;

class TranslateState : public Feature {
 public:
  explicit TranslateState(Desktop& d);

  ui::TextModel translate_input;
  bool translate_to_zh = false;   // true: into Chinese; false: out of Chinese into the target
  bool translate_manual = false;  // the direction was set by hand
  std::string translate_target = "en";
  bool lang_picker_open = false;  // target-language list

  // The result: streamed pieces, an error line, or the same-language note.
  std::string translate_output;
  // The result's last line when it is a note or an error line: kept by its
  // key, from `translate_tail_at` of the output on, so the page words it in
  // the language of the moment.
  std::optional<i18n::Msg> translate_tail;
  size_t translate_tail_at = 0;
  bool translate_busy = false;
  uint64_t translate_generation = 0;  // raised by each start and each stop
  bool translate_truncated = false;   // the last run stopped at the length limit
  std::optional<timings::Timings> translate_timings;
  // Stops the running request (a new token per run).
  quorvex_common::CancelToken translate_cancel = quorvex_common::CancelToken::none();
  // The chat request of each chunk; tests put a double here.
  TranslateChatFn translate_chat;

  // The input's change handler: unless set by hand, the direction follows
  // whether the text is Chinese.
  void on_translate_edited();
  // Translates the input (Translate button, Enter).
  void do_translate();
  // Stop: abandons the run and cancels its request; the text so far stays.
  void stop_translate();
  // The swap button: turns the direction round and fixes it by hand.
  void swap_direction();
  // "Reset to auto": the direction follows the text again.
  void reset_auto_direction();
  void toggle_lang_picker();
  // Picks the target language and closes the list; the direction stays.
  void pick_target(const std::string& code);
  // The clear button: empties input and result.
  void clear();
  // The facet the run and the direction controls use.
  std::optional<data::TranslationMeta> facet() const;
};

// Whether a text holds a Chinese, Japanese or Korean character within its
// first 4096 characters.
bool text_has_cjk(std::string_view text);

}  // namespace tavorin_desktop::app
