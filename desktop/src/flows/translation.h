#pragma once
// Translating a text between Chinese and one other language through the
// engine's chat endpoint, apart from the controller that shows it: the
// direction a text suggests, the check for a text that is already in the
// target language, the facet and prompts of one run, the run's stream over all
// its chunks, what the shown result makes of the stream's events, and the
// language names of the direction controls.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/cancel.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/rules/model_records.h"
#include "desktop/src/engine/stream.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::translation {

// Longest chunk of one request, in characters.
inline constexpr size_t kChunkChars = 600;
// How far text_has_cjk looks, in characters.
inline constexpr size_t kCjkScanChars = 4096;

// Whether one of the first 4096 characters (code points; an invalid byte
// counts as one and is never CJK) lies in U+3400–U+4DBF, U+4E00–U+9FFF or
// U+F900–U+FAFF.
bool text_has_cjk(std::string_view text);

// The automatic direction: into Chinese exactly when the text holds no CJK.
inline bool auto_to_zh(std::string_view text) { return !text_has_cjk(text); }

// Whether the text already reads as the language it would be translated
// into, so translating it would hand it back unchanged: into Chinese, a text
// with CJK and no ASCII letter; out of Chinese into "en", a text of ASCII only
// with at least one letter. Other targets are never checked.
bool already_in_target(std::string_view text, bool to_zh, std::string_view target);

// The catalog's own translation model: the first entry of category
// "translate" that is neither derived nor a companion; null when none.
const data::CatalogModel* default_model(const data::Catalog& catalog);

// The translation facet (prompt template and languages) of a run with the
// model reference `model_ref` (what the controller's model_for gives): the
// facet of the catalog entry with that id; for a tuned model, the facet of the
// model it was tuned from; otherwise (an imported model, a model without a
// facet) the facet of default_model. None when none of them has one.
std::optional<data::TranslationMeta> facet_for(const data::Catalog& catalog,
                                               const std::vector<data::FtModel>& tuned,
                                               std::string_view model_ref);

// The prompt of one chunk: the facet's template filled in, or without a facet
// "把下面的文本翻译成" + "中文" (into Chinese) or "英语" (otherwise) + "，不要额外解释。",
// a blank line and the chunk.
std::string prompt(const std::optional<data::TranslationMeta>& facet, std::string_view target, bool to_zh,
                   std::string_view chunk);

// The prompts of one run, in order: the text cut into chunks of at most
// kChunkChars characters (translate_split), one prompt each.
std::vector<std::string> prompts(std::string_view text, const std::optional<data::TranslationMeta>& facet,
                                 std::string_view target, bool to_zh);

// One streamed chat request, as serve::chat_stream makes it (no token limit);
// tests put a double in its place.
using ChatFn = std::function<void(const std::string& model, const std::vector<serve::ChatMessage>& messages,
                                  const std::function<void(serve::StreamEvent)>& on_event,
                                  const quorvex_common::CancelToken& cancel)>;
// serve::chat_stream with no token limit and the default time limits.
ChatFn engine_chat();

// Where the run's events go; false when nobody listens any more.
using Sender = std::function<bool(serve::StreamEvent)>;

// The body of a run's stream thread. Sends each prompt as a request of its
// own (one user message, none of the earlier chunks), one after the other,
// and passes the answers on as one text: every Delta is sent, the first one of
// a chunk with "\n\n" in front when an earlier chunk gave text. A chunk's Done
// is not passed on: its truncated flag and timings are collected (unless a
// send has failed). An Error is passed on and ends the run, and so does a
// failed send or a cancelled token: no later chunk is sent. After the last
// chunk, when none of these happened, sends one Done with the collected
// timings merged, no model, and truncated when any chunk was.
void stream_run(const std::string& model, const std::vector<std::string>& prompts, const ChatFn& chat,
                const Sender& send, const quorvex_common::CancelToken& cancel);

// What one run has received, kept by the controller while it shows the run.
struct RunState {
  std::string translation;  // every Delta so far, without error lines
  bool truncated = false;
  std::optional<timings::Timings> timings;
  bool error = false;
  // The error line, kept by its key, and where it begins in the result.
  std::optional<i18n::Msg> error_line;
  size_t error_at = 0;

  // Applies one event to the run and to the text shown as its result: a Delta
  // is appended to both; a Done's timings and truncated flag are kept; an
  // Error shows "⚠ " and its message, on a line of its own below the text so
  // far (or as the whole result when there is none).
  void apply(const serve::StreamEvent& e, std::string& output);
  // What the result shows once the run is over.
  bool truncated_shown() const { return truncated && !error; }
  std::optional<timings::Timings> timings_shown() const { return error ? std::nullopt : timings; }
  // Worth a history row: no error and some text that is not blank.
  bool storable() const;
};

// ---- names of the direction controls ---------------------------------------

// A language's name in the UI language (its code when the facet gave none).
std::string lang_name(const data::TranslationLang& lang, bool english);
// The name of the facet's "zh" language; "zh" when it has none.
std::string chinese_name(const data::TranslationMeta& facet, bool english);
// The name of the facet's language `target`; the code itself when it has none.
std::string target_name(const data::TranslationMeta& facet, std::string_view target, bool english);
// "<from> → <to>": from Chinese to the target, or from the target to Chinese.
std::string direction_label(const data::TranslationMeta& facet, bool to_zh, std::string_view target, bool english);
// The languages the target list offers: the facet's, in its order, without "zh".
std::vector<data::TranslationLang> picker_langs(const data::TranslationMeta& facet);

}  // namespace tavorin_desktop::translation
