/*
 * Runs a translation's prompts through the chat function one by one and folds the resulting events
 * into what is shown. stream_run is the sending side: it joins the chunks' answers into one stream
 * and hands each event to the Sender. RunState::apply is the receiving side, taking such events in
 * order and keeping the clean translation apart from the displayed text, which may also hold an
 * error line.
 */
#include "desktop/src/flows/translation.h"

#include <utility>

#include "common/src/utf8.h"

namespace tavorin_desktop::translation {

namespace utf8 = quorvex_common::utf8;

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
            // True for the first text of a later chunk: answers "A", "B" and then "C" from the
            // next prompt go out as "A", "B", "\n\nC". A chunk without text adds no blank lines.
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
    // Looked at once chat has returned; until then the callback drops what arrives after a failed
    // send.
    if (error || send_failed) return;
  }
  // Asked again because a cancel during the last chunk would otherwise still be followed by a
  // Done.
  if (cancel.cancelled()) return;
  (void)send(serve::StreamEvent::Done{timings::Timings::merge(collected), std::nullopt, truncated});
}

// error_at is a byte offset into `output`: after "Hello" the line feed goes to 5 and the error
// line begins at 6. With no translation yet, the line replaces whatever `output` held.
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

}  // namespace tavorin_desktop::translation
