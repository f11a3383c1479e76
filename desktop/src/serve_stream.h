#pragma once
// Streamed chat completions: one request to the engine's chat endpoint with
// streaming on, its server-sent events turned into a short, fixed sequence of
// `StreamEvent` values. Part of module `serve` (included by serve.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/src/sse.h"
#include "desktop/src/timings.h"

namespace tavorin_desktop::serve {

// One event of a streamed reply. Every reply yields zero or more `Delta`
// events and then exactly one `Done` or `Error`, and nothing after it.
struct StreamEvent {
  // The next piece of the answer; never empty.
  struct Delta {
    std::string text;
    bool operator==(const Delta&) const = default;
  };
  // The reply ended normally.
  struct Done {
    std::optional<timings::Timings> timings;
    std::optional<std::string> model;  // the first model name the engine reported
    bool truncated = false;            // stopped by the token limit
    bool operator==(const Done&) const = default;
  };
  // The reply failed; the text is ready to show.
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<Delta, Done, Error> value;

  StreamEvent(Delta d) : value(std::move(d)) {}
  StreamEvent(Done d) : value(std::move(d)) {}
  StreamEvent(Error e) : value(std::move(e)) {}

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }
  bool operator==(const StreamEvent&) const = default;
};

// Time limits of one streamed request.
struct StreamLimits {
  std::chrono::milliseconds connect{5000};
  // Longest wait for the next piece of the reply (before or after the headers).
  std::chrono::milliseconds read{120000};
};

// One turn of the conversation sent to the engine.
struct ChatMessage {
  bool is_user = true;  // role "user", else "assistant"
  std::string text;
};

// Sends the conversation to the engine's chat endpoint with streaming on and
// calls `on_event` for every event of the reply, synchronously on the calling
// thread and in order. Blocks for the whole reply (connect limit 5 s, at most
// 120 s between two pieces of data, no overall limit), so callers run it on a
// thread of their own. `max_tokens` absent or 0 means no limit. Every outcome,
// failures included, reaches the callback; nothing is retried.
void chat_stream(const std::string& model, const std::vector<ChatMessage>& messages,
                 std::optional<std::uint32_t> max_tokens,
                 const std::function<void(StreamEvent)>& on_event,
                 const StreamLimits& limits = {});

// The request body: {"model", "messages": [{"role", "content"}…], "stream": true,
// "max_tokens" only when non-zero}, members in that order.
std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              std::optional<std::uint32_t> max_tokens);

// Turns the bytes of a reply body into events; no network involved. Feed it
// the body as it arrives, then call `end()` once the body is over or reading
// failed. It emits the final `Done` or `Error` exactly once.
class ChatStreamReader {
 public:
  explicit ChatStreamReader(std::function<void(StreamEvent)> on_event)
      : on_event_(std::move(on_event)) {}

  // Returns false once the reply is over ("[DONE]", an error chunk, or a line
  // that is not UTF-8): there is no point in reading further.
  bool feed(std::string_view bytes);
  // The body ended (or reading it failed) here. An unfinished last line is
  // read as a line first; without "[DONE]" the reply counts as interrupted.
  void end();
  // Reading the body failed here; the unfinished last line is not read.
  void fail();
  bool finished() const { return finished_; }
  bool delivered_text() const { return delivered_; }

 private:
  bool line(std::string_view l);
  void fail_interrupted();
  void emit(StreamEvent e);

  std::function<void(StreamEvent)> on_event_;
  sse::LineSplitter splitter_;
  std::optional<std::string> model_;
  std::optional<std::string> finish_reason_;
  std::optional<timings::Timings> timings_;
  bool delivered_ = false;
  bool finished_ = false;
};

}  // namespace tavorin_desktop::serve
