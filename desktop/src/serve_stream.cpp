/*
 * Turns one streamed chat reply into `StreamEvent` values: `chat_stream` posts the JSON body and
 * hands each received piece to a `ChatStreamReader`. The reader cuts the bytes into lines, and
 * `line` decodes each `data:` payload, keeping the model name, finish reason and timings until
 * `Done` carries them out. `finished_` is set before a final event is emitted and checked on entry
 * to `feed`, `fail` and `end`, so the reader sends just one. An unfinished reader needs `end` or
 * `fail` once the body is over, or the receiver gets no final event.
 */
#include "desktop/src/serve_stream.h"

#include <nlohmann/json.hpp>

#include "desktop/src/http.h"
#include "desktop/src/i18n.h"
#include "desktop/src/serve.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::serve {
namespace {

using json = nlohmann::json;

// The result is a view into `s`. Blank input returns early because `substr` would throw on a start
// of npos.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Null stands for both a non-object and a missing key, so lookups chain without throwing; callers
// still check the value's type.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// "/choices/0/<key>" of a chunk, when there is such a member.
const json* first_choice(const json& chunk) {
  const json* choices = member(chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  return &(*choices)[0];
}

}  // namespace

std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              std::optional<std::uint32_t> max_tokens) {
  // `ordered_json` writes members in insertion order, where plain `json` would sort them by key.
  nlohmann::ordered_json body;
  body["model"] = model;
  // `arr` refers into `body`, and adding another member may move its storage, so the messages are
  // filled in before "stream" is added.
  auto& arr = body["messages"] = nlohmann::ordered_json::array();
  for (const ChatMessage& m : messages) {
    nlohmann::ordered_json o;
    o["role"] = m.is_user ? "user" : "assistant";
    o["content"] = m.text;
    arr.push_back(std::move(o));
  }
  body["stream"] = true;
  if (max_tokens && *max_tokens != 0) body["max_tokens"] = *max_tokens;
  // Text that is not UTF-8 is replaced rather than failing the whole request.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void ChatStreamReader::emit(StreamEvent e) {
  // The callback's fate (a receiver that is gone) does not change the reading.
  if (on_event_) on_event_(std::move(e));
}

void ChatStreamReader::fail_interrupted() {
  finished_ = true;
  emit(StreamEvent::Error{std::string(i18n::tr(delivered_ ? "serve.err.interrupted" : "serve.err.slow"))});
}

bool ChatStreamReader::feed(std::string_view bytes) {
  if (finished_) return false;
  splitter_.feed(bytes, [this](std::string_view l) { return line(l); });
  return !finished_;
}

void ChatStreamReader::fail() {
  if (!finished_) fail_interrupted();
}

void ChatStreamReader::end() {
  if (finished_) return;
  if (splitter_.has_rest()) {
    // Copied so that the text survives `clear()`.
    std::string last(splitter_.rest());
    splitter_.clear();
    line(last);
    // A last line of `data: [DONE]` without a line break still ends the reply normally.
    if (finished_) return;
  }
  fail_interrupted();
}

// Returns false when the reply is over.
bool ChatStreamReader::line(std::string_view l) {
  // Checked before the prefix, so bad bytes end the reply even in a line that would be skipped.
  if (!quorvex_common::utf8::valid(l)) {
    fail_interrupted();
    return false;
  }
  if (l.size() < 5 || l.substr(0, 5) != "data:") return true;
  // Trimming makes `data:[DONE]` and `data: [DONE]` equal.
  const std::string_view payload = trim(l.substr(5));
  if (payload == "[DONE]") {
    finished_ = true;
    emit(StreamEvent::Done{timings_, model_, finish_reason_ == "length"});
    return false;
  }
  json chunk = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  // A payload that is not valid JSON is skipped and reading goes on.
  if (chunk.is_discarded()) return true;

  if (const json* err = member(chunk, "error")) {
    const json* msg = member(*err, "message");
    if (msg && msg->is_string()) {
      finished_ = true;
      emit(StreamEvent::Error{msg->get<std::string>()});
      return false;
    }
  }
  if (!model_) {
    const json* m = member(chunk, "model");
    if (m && m->is_string()) model_ = m->get<std::string>();
  }
  const json* choice = first_choice(chunk);
  // A null `finish_reason` does not overwrite one stored earlier.
  if (const json* fr = choice ? member(*choice, "finish_reason") : nullptr; fr && fr->is_string())
    finish_reason_ = fr->get<std::string>();
  if (auto t = timings::Timings::parse(chunk)) timings_ = t;
  if (const json* delta = choice ? member(*choice, "delta") : nullptr) {
    const json* content = member(*delta, "content");
    // Empty content emits nothing and leaves `delivered_` false, so a failure after it still
    // reports "serve.err.slow".
    if (content && content->is_string() && !content->get_ref<const std::string&>().empty()) {
      delivered_ = true;
      emit(StreamEvent::Delta{content->get<std::string>()});
    }
  }
  return true;
}

}  // namespace tavorin_desktop::serve

namespace tavorin_desktop::serve {

void chat_stream(const std::string& model, const std::vector<ChatMessage>& messages,
                 std::optional<std::uint32_t> max_tokens,
                 const std::function<void(StreamEvent)>& on_event, const StreamLimits& limits) {
  http::Request req;
  req.method = "POST";
  req.url = base_url() + "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", auth_header()}};
  req.body = chat_request_body(model, messages, max_tokens);
  req.connect_timeout = limits.connect;
  req.idle_timeout = limits.read;

  ChatStreamReader reader(on_event);
  req.on_body = [&reader](std::string_view chunk) { return reader.feed(chunk); };
  const http::Outcome o = http::perform(req);

  if (!o.response) {
    // No reply at all (refused, reset, connect or read time-out before the headers).
    if (on_event) on_event(StreamEvent::Error{request_failed_msg()});
    return;
  }
  if (o.response->status >= 400) {
    if (on_event) on_event(StreamEvent::Error{error_body(o.response->status, o.response->body).message});
    return;
  }
  // A reader that ended the reply itself has sent its final event, so `o.failure` no longer
  // matters.
  if (reader.finished()) return;
  if (o.failure)
    reader.fail();  // a broken connection or a read time-out mid-line: the partial line is not read
  else
    reader.end();
}

}  // namespace tavorin_desktop::serve
