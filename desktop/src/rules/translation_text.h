#pragma once
// What a translation run sends and what its controls say: the direction a
// text suggests, the check for a text that is already in the target language,
// the facet and prompts of one run, and the language names of the direction
// controls. Pure derivations over the catalog's records.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/rules/model_records.h"
#include "desktop/src/rules/records.h"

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
