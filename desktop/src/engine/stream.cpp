#include "desktop/src/engine/stream.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "desktop/src/system/http.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/json.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::serve {
namespace {

using json = nlohmann::json;

std::string_view trim_space(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The four hex digits at `pos` as a code unit; nothing when they are not that.
std::optional<char16_t> hex4(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return static_cast<char16_t>(v);
}

// The parser refuses a "\uD83D" escape that is not followed by its second
// half, which is what a server writes when it cuts an emoji between two
// chunks. Such lone halves are rewritten before parsing as escapes of marker
// code points, U+10F800 plus the half's offset from U+D800 (the far end of a
// private use plane), so that the reader finds them in the parsed text and
// can pair them across chunks. A text that already holds a code point of the
// marker range gets U+FFFD for its lone halves instead, so genuine text is
// never taken for a marker.
constexpr char32_t kMarkerBase = 0x10F800;

struct Marked {
  std::string text;
  bool markers = false;  // lone halves became markers (else U+FFFD)
};

std::optional<Marked> mark_lone_surrogates(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::vector<std::pair<size_t, char16_t>> lone;  // escape position, code unit
  bool marker_range_used = false;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {
      i += 2;  // any other escape, "\\" included
      continue;
    }
    const std::optional<char16_t> u = hex4(text, i + 2);
    if (!u) {
      i += 2;
      continue;
    }
    if (is_high(*u)) {
      std::optional<char16_t> next;
      if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') next = hex4(text, i + 8);
      if (next && is_low(*next)) {
        if (*u >= 0xDBFE) marker_range_used = true;
        i += 12;
        continue;
      }
      lone.emplace_back(i, *u);
    } else if (is_low(*u)) {
      lone.emplace_back(i, *u);
    }
    i += 6;
  }
  if (lone.empty()) return std::nullopt;
  for (size_t at = text.find("\xF4\x8F"); !marker_range_used && at != std::string_view::npos;
       at = text.find("\xF4\x8F", at + 1))
    if (at + 2 < text.size() && static_cast<unsigned char>(text[at + 2]) >= 0xA0) marker_range_used = true;

  Marked out;
  out.markers = !marker_range_used;
  out.text.reserve(text.size() + 6 * lone.size());
  size_t from = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned unit) {
    out.text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.text += kHex[(unit >> shift) & 0xF];
  };
  for (auto [pos, unit] : lone) {
    out.text.append(text.substr(from, pos - from));
    if (out.markers) {
      const char32_t offset = kMarkerBase + (unit - 0xD800) - 0x10000;
      escape(0xD800 + (offset >> 10));
      escape(0xDC00 + (offset & 0x3FF));
    } else {
      escape(0xFFFD);
    }
    from = pos + 6;
  }
  out.text.append(text.substr(from));
  return out;
}

// The surrogate half of the marker whose UTF-8 encoding starts at `pos`.
std::optional<char16_t> marker_at(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  if (b(0) != 0xF4 || b(1) != 0x8F || b(2) < 0xA0 || b(2) > 0xBF || b(3) < 0x80 || b(3) > 0xBF)
    return std::nullopt;
  const char32_t cp = 0x10F000 | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  return static_cast<char16_t>(0xD800 + (cp - kMarkerBase));
}

// A text with every marker as U+FFFD (for texts that are not pieces of the answer).
std::string unmarked(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (marker_at(s, i)) {
      out += kReplacement;
      i += 4;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string text_of(const json& j, bool marked) {
  const std::string& s = j.get_ref<const std::string&>();
  return marked ? unmarked(s) : s;
}

bool is_json_type(std::string_view content_type) {
  std::string_view media = trim_space(content_type.substr(0, content_type.find(';')));
  static constexpr std::string_view kJson = "application/json";
  if (media.size() != kJson.size()) return false;
  for (size_t i = 0; i < media.size(); ++i) {
    char c = media[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kJson[i]) return false;
  }
  return true;
}

}  // namespace

// One parsed chunk; `marked` when lone surrogate halves in it became markers.
struct ChatStreamReader::Chunk {
  json doc;
  bool marked = false;

  static std::optional<Chunk> parse(std::string_view text) {
    std::optional<Marked> m = mark_lone_surrogates(text);
    auto doc = read::parse(m ? std::string_view(m->text) : text);
    if (!doc) return std::nullopt;
    return Chunk{std::move(*doc), m && m->markers};
  }
};

std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              std::optional<std::uint32_t> max_tokens) {
  nlohmann::ordered_json body;
  body["model"] = model;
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

void ChatStreamReader::finish_done() {
  if (pending_high_) {
    // The answer ended on the first half of a pair.
    pending_high_ = 0;
    delivered_ = true;
    emit(StreamEvent::Delta{std::string(kReplacement)});
  }
  finished_ = true;
  emit(StreamEvent::Done{timings_, model_, finish_reason_ == "length"});
}

void ChatStreamReader::finish_error(std::string message) {
  finished_ = true;
  pending_high_ = 0;
  emit(StreamEvent::Error{std::move(message)});
}

void ChatStreamReader::fail_interrupted() {
  finish_error(std::string(i18n::tr(delivered_ ? "serve.err.interrupted" : "serve.err.slow")));
}

bool ChatStreamReader::feed(std::string_view bytes) {
  if (finished_) return false;
  if (whole_) {
    if (body_.size() + bytes.size() > sse::LineSplitter::kMaxLine)
      finish_error(std::string(i18n::tr("serve.err.too_long")));
    else
      body_.append(bytes);
    return !finished_;
  }
  splitter_.feed(bytes, [this](std::string_view l) {
    line(l);
    return !finished_;
  });
  if (splitter_.too_long() && !finished_) finish_error(std::string(i18n::tr("serve.err.too_long")));
  return !finished_;
}

void ChatStreamReader::fail() {
  if (!finished_) fail_interrupted();
}

void ChatStreamReader::end() {
  if (finished_) return;
  if (whole_) {
    read_whole();
    return;
  }
  if (splitter_.has_rest()) {
    std::string last(splitter_.rest());
    splitter_.clear();
    line(last);
    if (finished_) return;
  }
  // A last event that no blank line closed.
  flush_event();
  if (!finished_) fail_interrupted();
}

void ChatStreamReader::line(std::string_view l) {
  if (!quorvex_common::utf8::valid(l)) {
    fail_interrupted();
    return;
  }
  if (l.empty()) {
    flush_event();
    return;
  }
  if (l.front() == ':') return;  // a comment (keep-alive)
  const size_t colon = l.find(':');
  if (l.substr(0, colon) != "data") return;  // event, id, retry and unknown fields
  std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  data_line(value);
}

void ChatStreamReader::data_line(std::string_view value) {
  const std::string_view payload = trim_space(value);
  if (payload == "[DONE]") {
    flush_event();
    if (!finished_) finish_done();
    return;
  }
  if (data_lines_ == 0 || data_open_ == 0) {
    if (auto c = Chunk::parse(payload)) {
      flush_event();
      if (!finished_) read_chunk(*c);
      return;
    }
  }
  // A piece of an event spread over several lines.
  if (data_.size() + value.size() + 1 > sse::LineSplitter::kMaxLine) {
    finish_error(std::string(i18n::tr("serve.err.too_long")));
    return;
  }
  if (data_lines_++ > 0) data_ += '\n';
  data_ += value;
  for (const char ch : value) {
    if (data_in_string_) {
      if (data_escape_) data_escape_ = false;
      else if (ch == '\\') data_escape_ = true;
      else if (ch == '"') data_in_string_ = false;
    } else if (ch == '"') {
      data_in_string_ = true;
    } else if (ch == '{' || ch == '[') {
      ++data_open_;
    } else if ((ch == '}' || ch == ']') && data_open_ > 0) {
      --data_open_;
    }
  }
}

void ChatStreamReader::flush_event() {
  const size_t lines = data_lines_;
  data_lines_ = data_open_ = 0;
  data_in_string_ = data_escape_ = false;
  std::string text = std::move(data_);
  data_.clear();
  // The first line was already tried on its own; a payload that is not JSON
  // is skipped, as a server's stray line would be.
  if (lines < 2) return;
  if (auto c = Chunk::parse(text)) {
    read_chunk(*c);
    return;
  }
  // Not one value: a stray line, then lines that may each be one.
  std::string_view rest(text);
  rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
  while (!rest.empty() && !finished_) {
    const size_t nl = rest.find('\n');
    if (auto c = Chunk::parse(trim_space(rest.substr(0, nl)))) read_chunk(*c);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
}

void ChatStreamReader::read_chunk(const Chunk& c) {
  const json& chunk = c.doc;
  if (const json* err = member(chunk, "error")) {
    const json* msg = member(*err, "message");
    if (msg && msg->is_string()) {
      finish_error(text_of(*msg, c.marked));
      return;
    }
  }
  if (!model_) {
    const json* m = member(chunk, "model");
    if (m && m->is_string()) model_ = text_of(*m, c.marked);
  }
  const json* choice = first_choice(chunk);
  if (const json* fr = choice ? member(*choice, "finish_reason") : nullptr; fr && fr->is_string())
    finish_reason_ = fr->get<std::string>();
  if (auto t = timings::Timings::parse(chunk)) timings_ = t;
  // A streamed chunk carries a "delta", a whole reply its "message".
  if (const json* piece = choice ? member(*choice, whole_ ? "message" : "delta") : nullptr) {
    const json* text = member(*piece, "content");
    if (text && text->is_string()) content(text->get_ref<const std::string&>(), c.marked);
  } else if (whole_) {
    finish_error(std::string(i18n::tr("serve.err.bad_response")));
  }
}

void ChatStreamReader::read_whole() {
  std::optional<Chunk> c = Chunk::parse(trim_space(body_));
  body_.clear();
  if (!c || !c->doc.is_object()) {
    finish_error(std::string(i18n::tr("serve.err.bad_response")));
    return;
  }
  read_chunk(*c);
  if (!finished_) finish_done();
}

void ChatStreamReader::content(std::string_view s, bool marked) {
  std::string out;
  size_t i = 0;
  if (pending_high_) {
    const std::optional<char16_t> low = marked ? marker_at(s, 0) : std::nullopt;
    if (low && is_low(*low)) {
      quorvex_common::utf8::append(out, 0x10000 + ((char32_t{pending_high_} - 0xD800) << 10) + (*low - 0xDC00));
      i = 4;
    } else {
      out += kReplacement;
    }
    pending_high_ = 0;
  }
  if (!marked) {
    out.append(s.substr(i));
  } else {
    while (i < s.size()) {
      const size_t at = s.find('\xF4', i);
      if (at == std::string_view::npos) {
        out.append(s.substr(i));
        break;
      }
      out.append(s.substr(i, at - i));
      if (const std::optional<char16_t> half = marker_at(s, at)) {
        // A first half ending the text waits for the next chunk's second half.
        if (is_high(*half) && at + 4 == s.size())
          pending_high_ = *half;
        else
          out += kReplacement;
        i = at + 4;
      } else {
        out += s[at];
        i = at + 1;
      }
    }
  }
  if (out.empty()) return;
  delivered_ = true;
  emit(StreamEvent::Delta{std::move(out)});
}

}  // namespace tavorin_desktop::serve

namespace tavorin_desktop::serve {

void chat_stream(const std::string& model, const std::vector<ChatMessage>& messages,
                 std::optional<std::uint32_t> max_tokens,
                 const std::function<void(StreamEvent)>& on_event, const StreamLimits& limits,
                 const quorvex_common::CancelToken& cancel) {
  // Once the token is cancelled, nothing but the stop error reaches the caller.
  bool ended = false;
  auto forward = [&](StreamEvent e) {
    if (ended || cancel.cancelled()) return;
    if (!e.is<StreamEvent::Delta>()) ended = true;
    if (on_event) on_event(std::move(e));
  };
  auto stopped = [&] {
    if (ended) return;
    ended = true;
    if (on_event) on_event(StreamEvent::Error{std::string(i18n::tr("serve.err.stopped"))});
  };
  if (cancel.cancelled()) {
    stopped();
    return;
  }

  http::Request req;
  req.method = "POST";
  req.url = base_url() + "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", auth_header()}};
  req.body = chat_request_body(model, messages, max_tokens);
  req.connect_timeout = limits.connect;
  req.idle_timeout = limits.read;
  // A stopped or hung engine ends the request within seconds, not at the read limit.
  HealthWatch watch;
  req.cancel = [&cancel, &watch] { return cancel.cancelled() || watch.unresponsive(); };

  ChatStreamReader reader(forward);
  req.on_body_start = [&reader](std::string_view type) {
    if (is_json_type(type)) reader.expect_whole_json();
  };
  req.on_body = [&reader, &cancel](std::string_view chunk) {
    return !cancel.cancelled() && reader.feed(chunk);
  };
  const http::Outcome o = http::perform(req);

  if (cancel.cancelled()) {
    stopped();
    return;
  }
  if (o.failure && o.failure->kind == http::Failure::Kind::Cancelled && watch.unresponsive()) {
    forward(StreamEvent::Error{std::string(i18n::tr("serve.err.unresponsive"))});
    return;
  }
  if (!o.response) {
    // No reply at all (refused, reset, connect or read time-out before the headers).
    forward(StreamEvent::Error{request_failed_msg()});
    return;
  }
  if (o.response->status >= 400) {
    forward(StreamEvent::Error{error_body(o.response->status, o.response->body).message});
    return;
  }
  if (reader.finished()) return;
  if (o.failure) {
    reader.fail();  // a broken connection or a read time-out mid-line: the partial line is not read
    return;
  }
  // A whole-document reply with an empty body never reached on_body_start.
  if (is_json_type(o.response->content_type)) reader.expect_whole_json();
  reader.end();
}

}  // namespace tavorin_desktop::serve
