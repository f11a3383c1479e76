#pragma once
// Streamed chat completions: one request to the engine's chat endpoint with
// streaming on, its server-sent events turned into a short, fixed sequence of
// `StreamEvent` values. Part of the engine client `serve` (gathered by engine.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/src/cancel.h"
#include "desktop/src/engine/sse.h"
#include "desktop/src/rules/timings.h"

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
//
// A server that ignores streaming and answers 200 with one JSON document
// (Content-Type application/json) is read as the whole answer: one Delta with
// its text, then Done.
//
// Cancelling `cancel` stops the exchange: the connection is closed within
// about 50 ms, no Delta or Done follows, and the final event is an Error with
// the "serve.err.stopped" text (unless the reply had already ended, in which
// case nothing more comes). The call returns then.
void chat_stream(const std::string& model, const std::vector<ChatMessage>& messages,
                 std::optional<std::uint32_t> max_tokens,
                 const std::function<void(StreamEvent)>& on_event,
                 const StreamLimits& limits = {},
                 const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());

// The request body: {"model", "messages": [{"role", "content"}…], "stream": true,
// "max_tokens" only when non-zero}, members in that order.
std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              std::optional<std::uint32_t> max_tokens);

// Turns the bytes of a reply body into events; no network involved. Feed it
// the body as it arrives, then call `end()` once the body is over or reading
// failed. It emits the final `Done` or `Error` exactly once.
//
// The body is an event stream (lines ended by CR LF, LF or CR; a leading
// byte-order mark skipped; ":" comments and fields other than "data" ignored).
// The "data" lines of one event are joined with line feeds and read as one
// JSON chunk when the event ends at a blank line. A "data" line that is a
// whole JSON value (or "[DONE]") by itself is read at once, so servers that
// send one line per chunk without blank lines between them work too; what an
// unfinished event had collected before such a line is read first. While the
// lines collected so far leave a bracket open, the next line continues them
// (pretty-printed chunks hold lines that are values of their own). An event
// whose joined lines are not JSON has its lines read one by one instead, so a
// stray broken line costs only itself.
//
// Text split inside a character across chunks survives: a chunk whose text
// ends in the first half of a UTF-16 surrogate pair (written as a "\uD83D"
// escape) is joined with the second half that starts the next chunk's text;
// a half that finds no partner becomes U+FFFD. A line, or the data of one
// event, longer than 8 MiB ends the reply with "serve.err.too_long".
class ChatStreamReader {
 public:
  explicit ChatStreamReader(std::function<void(StreamEvent)> on_event)
      : on_event_(std::move(on_event)) {}

  // The body is one JSON document (a non-streamed chat completion), to be read
  // whole at end(); call before the first feed.
  void expect_whole_json() { whole_ = true; }

  // Returns false once the reply is over ("[DONE]", an error chunk, a line
  // that is not UTF-8, or one too long): there is no point in reading further.
  bool feed(std::string_view bytes);
  // The body ended here. An unfinished last line and an unfinished event are
  // read first; without "[DONE]" the reply counts as interrupted.
  void end();
  // Reading the body failed here; the unfinished last line is not read.
  void fail();
  bool finished() const { return finished_; }

 private:
  struct Chunk;
  void line(std::string_view l);
  void data_line(std::string_view value);
  void flush_event();
  void read_chunk(const Chunk& c);
  void read_whole();
  void content(std::string_view text, bool marked);
  void finish_done();
  void finish_error(std::string message);
  void fail_interrupted();
  void emit(StreamEvent e);

  std::function<void(StreamEvent)> on_event_;
  sse::LineSplitter splitter_;
  bool whole_ = false;
  std::string body_;       // the whole document, when whole_
  std::string data_;       // the "data" lines of the event being read, joined
  size_t data_lines_ = 0;  // how many
  // Brackets of data_ still open (outside strings): while some are, the next
  // line continues the value rather than standing alone.
  size_t data_open_ = 0;
  bool data_in_string_ = false;
  bool data_escape_ = false;
  char16_t pending_high_ = 0;  // first half of a surrogate pair that ended the last text
  std::optional<std::string> model_;
  std::optional<std::string> finish_reason_;
  std::optional<timings::Timings> timings_;
  bool delivered_ = false;
  bool finished_ = false;
};

}  // namespace tavorin_desktop::serve
