#include "desktop/src/flows/translation.h"

#include <utility>

#include "common/src/utf8.h"
#include "desktop/src/rules/translate_split.h"

namespace tavorin_desktop::translation {

namespace utf8 = quorvex_common::utf8;

namespace {

bool is_cjk(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_ascii_letter(std::string_view text) {
  for (char c : text) {
    if (ascii_letter(c)) return true;
  }
  return false;
}

bool all_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const data::TranslationLang* find_lang(const data::TranslationMeta& facet, std::string_view code) {
  for (const auto& l : facet.langs) {
    if (l.code == code) return &l;
  }
  return nullptr;
}

}  // namespace

bool text_has_cjk(std::string_view text) {
  size_t pos = 0;
  for (size_t n = 0; n < kCjkScanChars && pos < text.size(); ++n) {
    char32_t cp = 0;
    size_t len = 1;
    if (utf8::decode(text, pos, cp, len) && is_cjk(cp)) return true;
    pos += len;
  }
  return false;
}

bool already_in_target(std::string_view text, bool to_zh, std::string_view target) {
  if (to_zh) return text_has_cjk(text) && !has_ascii_letter(text);
  return target == "en" && all_ascii(text) && has_ascii_letter(text);
}

const data::CatalogModel* default_model(const data::Catalog& catalog) {
  for (const auto& m : catalog) {
    if (m.category == "translate" && !m.derived && !m.companion) return &m;
  }
  return nullptr;
}

std::optional<data::TranslationMeta> facet_for(const data::Catalog& catalog,
                                               const std::vector<data::FtModel>& tuned,
                                               std::string_view model_ref) {
  auto facet_of_id = [&](std::string_view id) -> const data::TranslationMeta* {
    if (id.empty()) return nullptr;
    for (const auto& m : catalog) {
      if (m.id == id) return m.translation ? &*m.translation : nullptr;
    }
    return nullptr;
  };
  if (const auto* f = facet_of_id(model_ref)) return *f;
  // A tuned model keeps the prompt format of the model it was tuned from.
  for (const auto& t : tuned) {
    if (!model_ref.empty() && (t.path == model_ref || t.id == model_ref)) {
      if (const auto* f = facet_of_id(t.baseId)) return *f;
      break;
    }
  }
  if (const auto* m = default_model(catalog); m && m->translation) return *m->translation;
  return std::nullopt;
}

std::string prompt(const std::optional<data::TranslationMeta>& facet, std::string_view target, bool to_zh,
                   std::string_view chunk) {
  if (facet) return facet->build_prompt(target, to_zh, chunk);
  std::string out = "把下面的文本翻译成";
  out += to_zh ? "中文" : "英语";
  out += "，不要额外解释。\n\n";
  out += chunk;
  return out;
}

std::vector<std::string> prompts(std::string_view text, const std::optional<data::TranslationMeta>& facet,
                                 std::string_view target, bool to_zh) {
  std::vector<std::string> out;
  for (const std::string& chunk : translate_split::split_for_translation(text, kChunkChars))
    out.push_back(prompt(facet, target, to_zh, chunk));
  return out;
}

ChatFn engine_chat() {
  return [](const std::string& model, const std::vector<serve::ChatMessage>& messages,
            const std::function<void(serve::StreamEvent)>& on_event, const quorvex_common::CancelToken& cancel) {
    serve::chat_stream(model, messages, std::nullopt, on_event, serve::StreamLimits{}, cancel);
  };
}

void stream_run(const std::string& model, const std::vector<std::string>& prompts, const ChatFn& chat,
                const Sender& send, const quorvex_common::CancelToken& cancel) {
  bool output_started = false;
  bool error = false;
  bool send_failed = false;
  bool truncated = false;
  std::vector<timings::Timings> collected;
  for (const std::string& p : prompts) {
    // A stopped run sends nothing more, not even its end.
    if (cancel.cancelled()) return;
    bool chunk_output = false;
    const std::vector<serve::ChatMessage> messages{{true, p}};
    chat(
        model, messages,
        [&](serve::StreamEvent e) {
          if (auto* d = e.get_if<serve::StreamEvent::Delta>()) {
            const bool joint = output_started && !chunk_output;
            output_started = chunk_output = true;
            if (send_failed) return;
            std::string piece = joint ? "\n\n" + d->text : std::move(d->text);
            if (!send(serve::StreamEvent::Delta{std::move(piece)})) send_failed = true;
          } else if (auto* done = e.get_if<serve::StreamEvent::Done>()) {
            if (send_failed) return;
            truncated = truncated || done->truncated;
            if (done->timings) collected.push_back(*done->timings);
          } else {
            error = true;
            if (!send_failed && !send(std::move(e))) send_failed = true;
          }
        },
        cancel);
    if (error || send_failed) return;
  }
  if (cancel.cancelled()) return;
  (void)send(serve::StreamEvent::Done{timings::Timings::merge(collected), std::nullopt, truncated});
}

void RunState::apply(const serve::StreamEvent& e, std::string& output) {
  if (const auto* d = e.get_if<serve::StreamEvent::Delta>()) {
    translation += d->text;
    output += d->text;
  } else if (const auto* done = e.get_if<serve::StreamEvent::Done>()) {
    timings = done->timings;
    truncated = done->truncated;
  } else if (const auto* err = e.get_if<serve::StreamEvent::Error>()) {
    error = true;
    error_line = i18n::Msg::of("app.failure_line", {{"e", i18n::Msg::from_text(err->message)}});
    std::string line = error_line->render();
    if (translation.empty()) {
      output = std::move(line);
      error_at = 0;
    } else {
      output += '\n';
      error_at = output.size();
      output += line;
    }
  }
}

bool RunState::storable() const { return !error && !utf8::is_blank(translation); }

std::string lang_name(const data::TranslationLang& lang, bool english) {
  const std::string& name = english ? lang.en : lang.zh;
  return name.empty() ? lang.code : name;
}

std::string chinese_name(const data::TranslationMeta& facet, bool english) {
  const auto* l = find_lang(facet, "zh");
  return l ? lang_name(*l, english) : std::string("zh");
}

std::string target_name(const data::TranslationMeta& facet, std::string_view target, bool english) {
  const auto* l = find_lang(facet, target);
  return l ? lang_name(*l, english) : std::string(target);
}

std::string direction_label(const data::TranslationMeta& facet, bool to_zh, std::string_view target, bool english) {
  const std::string zh = chinese_name(facet, english);
  const std::string other = target_name(facet, target, english);
  return to_zh ? other + " → " + zh : zh + " → " + other;
}

std::vector<data::TranslationLang> picker_langs(const data::TranslationMeta& facet) {
  std::vector<data::TranslationLang> out;
  for (const auto& l : facet.langs) {
    if (l.code != "zh") out.push_back(l);
  }
  return out;
}

}  // namespace tavorin_desktop::translation
