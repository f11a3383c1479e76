// POST /v1/chat/completions: a reply built from the request, streamed or
// not ("stream"), shaped as a standard OpenAI-style client expects it: every
// reply and chunk carries "id" (one per request), "object", "created" (unix
// seconds) and "model". The answer names the model and quotes the last user
// message, sent token by token at a steady pace; a model whose id contains
// "think" first thinks aloud inside <think>…</think>. A message's content may
// be a text or an array of parts, whose "text" parts are joined. A last user
// message that asks for a translation ("把下面的文本翻译成<language>，…" then a
// blank line and the text, the form of the translation facet's template and
// of the desktop's own prompt) is answered with the text marked as
// translated: "[<language>] " followed by the text as it was sent.
// "max_completion_tokens", or else "max_tokens", is honoured (finish reason
// "length"). A streamed request with "stream_options": {"include_usage":
// true} gets one more chunk before [DONE] with empty "choices" and the
// "usage" counts; a reply that is not streamed always carries them. The
// scheduler (sched.h) reports the request as "chat" from its model's load
// until the reply ends.
//
// A model that is not on the machine (no name, or a model file that does not
// exist) answers 404 "model_not_found"; "n" above 1 is refused
// with 400 (one choice per request). Errors are in the OpenAI shape.
//
// POST /v1/messages: the same answers in the Anthropic-style Messages shape,
// for the endpoint the integrations page advertises: the key in "x-api-key"
// (or "Authorization: Bearer"), the "anthropic-version" header required,
// "system", "max_tokens", "stop_sequences", content as a text or text blocks,
// a message object or, with "stream", the events message_start,
// content_block_start, ping, content_block_delta…, content_block_stop,
// message_delta (with the usage) and message_stop; errors as
// {"type": "error", "error": {"type", "message"}}.
//
// GET /v1/models: the installed models as an OpenAI-style list.
//
// Every request is counted in the profile's chat journal (state file
// chat.json: {"count": <requests so far>, "recent": [{"model", "user"}…]},
// the last 100 requests with their last user message), so a test can tell
// which requests were sent and in what order.
//
// Scenarios (see scenario.h):
//   chat.token-ms=<ms>     pause before each token (time-scaled; default 5)
//   chat.slow-first=<ms>   pause after the headers, before the first token
//   chat.hold              a gate: after the headers, no token while the line
//                          stays (a test reads the busy state, then removes it)
//   chat.hold-at=<n>       a gate after the first n tokens: no further token
//                          while the line stays (a part-shown answer held)
//   chat.keep-alive        while held at either gate, a keep-alive comment
//                          every 20 ms, so the stream ends as soon as the
//                          client has gone (a test sees the exchange closed,
//                          never by its end)
//   chat.length            stop after half of the tokens with "length"
//   chat.error-mid[=<msg>] an error chunk after two tokens, then the end
//   chat.cut               the connection closes after two tokens, before [DONE]
//   chat.cut-early         the connection closes right after the headers
//   chat.bad-utf8          a line that is not UTF-8 after two tokens
//   chat.fail[=<msg>]      500 with an error object
//   chat.fail-nth=<n>[:<msg>]  the n-th request of the journal (1 = the first)
//                          behaves like chat.error-mid; the others answer
//   models.fail[=<msg>]    GET /v1/models answers 500 with an error object
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine-standin/src/catalog.h"
#include "engine-standin/src/http_server.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/sched.h"
#include "engine-standin/src/state.h"

namespace http_chat {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Words of ASCII text (each with the spaces before it) and single non-ASCII
// characters, as a rough stand-in for a tokenizer.
std::vector<std::string> tokens_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    len = std::min(len, text.size() - i);
    if (len > 1) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      out.push_back(text.substr(i, len));
    } else if (c == ' ' && !cur.empty() && cur.back() != ' ') {
      out.push_back(std::move(cur));
      cur = " ";
    } else {
      cur += static_cast<char>(c);
    }
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

struct Plan {
  std::string id;
  long long created = 0;
  std::string model;
  size_t prompt_tokens = 0;
  bool include_usage = false;
  std::vector<std::string> tokens;
  size_t limit = 0;  // tokens sent before the reply stops
  std::string finish = "stop";
};

constexpr size_t kJournalRecent = 100;
// Each entry keeps this many bytes of its message's start and as many of its
// end: the journal is read and written whole at every chat, so one huge
// message must not slow every later one.
constexpr size_t kJournalKeep = 4096;

// `text` cut to its first and last kJournalKeep bytes around a "…", each cut
// at a character boundary; shorter texts whole.
std::string journal_text(const std::string& text) {
  if (text.size() <= 2 * kJournalKeep + 16) return text;
  auto is_cont = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t head = kJournalKeep, tail = text.size() - kJournalKeep;
  while (head > 0 && is_cont(head)) --head;
  while (tail < text.size() && is_cont(tail)) ++tail;
  return text.substr(0, head) + "…" + text.substr(tail);
}

// Adds the request to the chat journal; returns its number (1 = the first).
long long journal(const std::string& model, const std::string& last_user) {
  long long n = 0;
  standin::state::update("chat", [&](json& v) {
    if (!v.is_object()) v = json::object();
    n = (v.contains("count") && v["count"].is_number_integer() ? v["count"].get<long long>() : 0) + 1;
    v["count"] = n;
    json& recent = v["recent"];
    if (!recent.is_array()) recent = json::array();
    recent.push_back({{"model", model}, {"user", journal_text(last_user)}});
    while (recent.size() > kJournalRecent) recent.erase(recent.begin());
  });
  return n;
}

// The error text when request `n` is the one chat.fail-nth names.
std::optional<std::string> nth_failure(long long n) {
  auto p = standin::scenario::param("chat.fail-nth");
  if (!p) return std::nullopt;
  const size_t colon = p->find(':');
  const std::string num = p->substr(0, colon);
  char* end = nullptr;
  const long long want = std::strtoll(num.c_str(), &end, 10);
  if (num.empty() || !end || *end != '\0' || want != n) return std::nullopt;
  return colon == std::string::npos ? std::string() : p->substr(colon + 1);
}

// "[<language>] <text>" for a translation request, nothing for other messages.
std::optional<std::string> translation_of(const std::string& msg) {
  static const std::string kAsk = "把下面的文本翻译成";
  if (msg.rfind(kAsk, 0) != 0) return std::nullopt;
  const size_t comma = msg.find("，", kAsk.size());
  const size_t gap = msg.find("\n\n", kAsk.size());
  if (comma == std::string::npos || gap == std::string::npos || comma > gap) return std::nullopt;
  return "[" + msg.substr(kAsk.size(), comma - kAsk.size()) + "] " + msg.substr(gap + 2);
}

// A message's content: a text, or the "text" parts of an array joined.
std::optional<std::string> content_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  std::string out;
  for (const json& part : content)
    if (part.is_object() && part.value("type", json()) == "text" && part.value("text", json()).is_string())
      out += part["text"].get<std::string>();
  return out;
}

long long unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string reply_id() {
  static std::atomic<unsigned long long> n{0};
  return "chatcmpl-standin-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// Rough token counts: the prompt's tokens over all messages, the reply's sent.
json usage_of(size_t prompt, size_t completion) {
  return {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}};
}

std::string sse(const json& chunk) {
  return "data: " + chunk.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

json delta_chunk(const Plan& plan, const std::string& token, bool first) {
  json delta = {{"content", token}};
  if (first) delta["role"] = "assistant";
  return {{"id", plan.id},
          {"object", "chat.completion.chunk"},
          {"created", plan.created},
          {"model", plan.model},
          {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}})}};
}

// Whether the engine can answer with this model. A model named by its file
// answers only when that file exists; a name stands for a model of the
// machine (the stand-in answers every named model alike, the catalog's and
// the names tests give their own).
bool known_model(const std::string& id) {
  if (id.empty()) return false;
  if (id.front() == '/') {
    std::error_code ec;
    return std::filesystem::exists(id, ec);
  }
  return true;
}

void chat(const httplib::Request& req, httplib::Response& res) {
  using standin::http::reply_error;
  namespace sc = standin::scenario;
  const auto started = Clock::now();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.value("model", json()).is_string() ||
      !body.value("messages", json()).is_array())
    return reply_error(res, 400, "invalid_request", "expected model and messages");
  const json stream = body.value("stream", json(false));
  if (!stream.is_boolean()) return reply_error(res, 400, "invalid_request", "\"stream\" must be a boolean");
  const bool streamed = stream.get<bool>();
  // One choice per request: more are refused rather than quietly dropped.
  if (auto n = body.find("n"); n != body.end() && !n->is_null()) {
    if (!n->is_number_integer() || n->get<long long>() < 1)
      return reply_error(res, 400, "invalid_value", "\"n\" must be a positive integer", "n");
    if (n->get<long long>() > 1)
      return reply_error(res, 400, "unsupported_value", "only one choice per request is supported (n=1)", "n");
  }
  if (!known_model(body["model"].get<std::string>()))
    return reply_error(res, 404, "model_not_found",
                       "The model `" + body["model"].get<std::string>() + "` does not exist", "model");

  auto plan = std::make_shared<Plan>();
  plan->id = reply_id();
  plan->created = unix_now();
  plan->model = body["model"].get<std::string>();
  if (auto so = body.find("stream_options"); so != body.end() && so->is_object())
    plan->include_usage = so->value("include_usage", json(false)) == json(true);
  std::string last_user;
  for (const json& m : body["messages"]) {
    if (!m.is_object()) return reply_error(res, 400, "invalid_request", "each message must be an object");
    const json role = m.value("role", json());
    if (!role.is_string()) return reply_error(res, 400, "invalid_request", "each message needs a text \"role\"");
    auto text = content_text(m.value("content", json()));
    if (!text && !m.value("content", json()).is_null())
      return reply_error(res, 400, "invalid_request", "a message's content must be a text or an array of parts");
    if (text) plan->prompt_tokens += tokens_of(*text).size();
    if (role == "user" && text) last_user = std::move(*text);
  }
  const long long number = journal(plan->model, last_user);
  if (auto msg = sc::param("chat.fail"))
    return reply_error(res, 500, "internal", msg->empty() ? "the model failed to load" : *msg);
  std::string answer;
  if (auto translated = translation_of(last_user)) {
    answer = std::move(*translated);
  } else {
    answer = "Reply from " + plan->model + ": you said \"" + last_user + "\"";
    if (plan->model.find("think") != std::string::npos)
      answer = "<think>The user wrote " + std::to_string(last_user.size()) + " bytes.</think>" + answer;
  }
  plan->tokens = tokens_of(answer);
  plan->limit = plan->tokens.size();
  auto mt = body.find("max_completion_tokens");
  if (mt == body.end() || mt->is_null()) mt = body.find("max_tokens");
  if (mt != body.end() && mt->is_number_unsigned() && mt->get<size_t>() > 0 && mt->get<size_t>() < plan->limit) {
    plan->limit = mt->get<size_t>();
    plan->finish = "length";
  }
  if (sc::active("chat.length")) {
    plan->limit = std::max<size_t>(1, plan->tokens.size() / 2);
    plan->finish = "length";
  }

  if (!streamed) {
    standin::sched::Job job("chat", plan->model);
    std::string text;
    for (size_t i = 0; i < plan->limit; ++i) text += plan->tokens[i];
    return standin::http::reply_json(
        res, 200,
        {{"id", plan->id},
         {"object", "chat.completion"},
         {"created", plan->created},
         {"model", plan->model},
         {"choices", json::array({{{"index", 0},
                                   {"message", {{"role", "assistant"}, {"content", text}}},
                                   {"finish_reason", plan->finish}}})},
         {"usage", usage_of(plan->prompt_tokens, plan->limit)}});
  }

  const auto token_pause = std::chrono::milliseconds(sc::param_int("chat.token-ms", 5));
  const auto first_pause = std::chrono::milliseconds(sc::param_int("chat.slow-first", 0));
  auto error_mid = sc::param("chat.error-mid");
  if (auto nth = nth_failure(number)) error_mid = std::move(nth);
  const bool cut = sc::active("chat.cut"), cut_early = sc::active("chat.cut-early");
  const bool bad_utf8 = sc::active("chat.bad-utf8");
  const long long hold_at = sc::param_int("chat.hold-at", -1);
  const bool keep_alive = sc::active("chat.keep-alive");

  // The scheduler reports the request from here until its stream ends.
  auto job = std::make_shared<standin::sched::Job>("chat", plan->model);
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [=](size_t, httplib::DataSink& sink) {
        auto send = [&](const std::string& s) { return sink.write(s.data(), s.size()); };
        if (cut_early) return false;
        if (first_pause.count() > 0) sc::sleep_scaled(first_pause);
        // Waits while the gate `name` is active; false once the client has
        // gone (seen only with keep-alives).
        auto held = [&](const char* name) {
          while (sc::active(name)) {
            if (keep_alive && !send(":\n\n")) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          return true;
        };
        if (!held("chat.hold")) return false;
        std::optional<Clock::time_point> first_at;
        // The error of chat.error-mid comes after two tokens, or after all of
        // a shorter reply.
        const size_t error_at = std::min<size_t>(2, plan->limit);
        auto send_error = [&] {
          send(sse({{"error", {{"code", "internal"},
                               {"message", error_mid->empty() ? "the model stopped" : *error_mid}}}}));
          sink.done();
          return true;
        };
        for (size_t i = 0; i < plan->limit; ++i) {
          if (hold_at >= 0 && i == size_t(hold_at) && !held("chat.hold-at")) return false;
          if (i == error_at && error_mid) return send_error();
          if (i == 2) {
            if (cut) return false;  // closes the connection without the final chunk
            if (bad_utf8 && !send("data: {\"x\":\"\xC3\x28\"}\n\n")) return false;
          }
          if (token_pause.count() > 0) sc::sleep_scaled(token_pause);
          if (!send(sse(delta_chunk(*plan, plan->tokens[i], i == 0)))) return false;
          if (!first_at) first_at = Clock::now();
        }
        if (error_mid && error_at == plan->limit) return send_error();
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto now = Clock::now();
        const auto elapsed = duration_cast<milliseconds>(now - started).count();
        const auto ttft = first_at ? duration_cast<milliseconds>(*first_at - started).count() : elapsed;
        const double secs = std::max<double>(elapsed, 1) / 1000.0;
        json timings = {{"tok_per_s", plan->limit / secs},
                        {"ttft_ms", ttft},
                        {"elapsed_ms", elapsed},
                        {"load_ms", 0}};
        if (plan->limit > 1 && elapsed > ttft)
          timings["decode_tok_per_s"] = (plan->limit - 1) / ((elapsed - ttft) / 1000.0);
        json last = {{"id", plan->id},
                     {"object", "chat.completion.chunk"},
                     {"created", plan->created},
                     {"model", plan->model},
                     {"choices", json::array({{{"index", 0}, {"delta", json::object()},
                                               {"finish_reason", plan->finish}}})},
                     {"timings", timings}};
        send(sse(last));
        if (plan->include_usage)
          send(sse({{"id", plan->id},
                    {"object", "chat.completion.chunk"},
                    {"created", plan->created},
                    {"model", plan->model},
                    {"choices", json::array()},
                    {"usage", usage_of(plan->prompt_tokens, plan->limit)}}));
        send("data: [DONE]\n\n");
        sink.done();
        return true;
      },
      [job](bool) { job->finish(); });
}

void models(const httplib::Request&, httplib::Response& res) {
  if (auto msg = standin::scenario::param("models.fail"))
    return standin::http::reply_error(res, 500, "internal", msg->empty() ? "the model list failed" : *msg);
  json data = json::array();
  const long long created = unix_now();
  for (const json& e : standin::catalog::entries()) {
    if (!e.value("installed", false) || !e.value("id", json()).is_string()) continue;
    data.push_back({{"id", e["id"]}, {"object", "model"}, {"created", created}, {"owned_by", "quorvex"}});
  }
  standin::http::reply_json(res, 200, {{"object", "list"}, {"data", data}});
}

// ---------------------------------------------------------------- POST /v1/messages

// A text in the Anthropic shape: a string, or an array of {"type": "text",
// "text": …} blocks (other block types are refused).
std::optional<std::string> block_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  std::string out;
  for (const json& b : content) {
    if (!b.is_object() || b.value("type", json()) != "text" || !b.value("text", json()).is_string()) return std::nullopt;
    out += b["text"].get<std::string>();
  }
  return out;
}

std::string message_id() {
  static std::atomic<unsigned long long> n{0};
  return "msg_standin_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

std::string sse_event(const std::string& type, const json& data) {
  return "event: " + type + "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The same answer as the chat completions give, shaped as the Anthropic-style
// Messages API answers: "system" (a text or text blocks) shows in front of
// it, "max_tokens" (required) cuts it with "max_tokens", the first of
// "stop_sequences" found in it ends it there with "stop_sequence".
void messages(const httplib::Request& req, httplib::Response& res) {
  using standin::http::reply_anthropic_error;
  namespace sc = standin::scenario;
  auto invalid = [&](const std::string& why) { reply_anthropic_error(res, 400, "invalid_request_error", why); };
  if (!req.has_header("anthropic-version")) return invalid("anthropic-version: header is required");
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return invalid("the body must be a JSON object");
  if (!body.value("model", json()).is_string()) return invalid("model: field required");
  const std::string model = body["model"].get<std::string>();
  const json mt = body.value("max_tokens", json());
  if (!mt.is_number_integer() || mt.get<long long>() < 1) return invalid("max_tokens: must be a positive integer");
  const size_t max_tokens = mt.get<size_t>();
  if (!body.value("messages", json()).is_array() || body["messages"].empty())
    return invalid("messages: at least one message is required");
  const json stream = body.value("stream", json(false));
  if (!stream.is_boolean()) return invalid("stream: must be a boolean");
  std::string system;
  if (auto s = body.find("system"); s != body.end() && !s->is_null()) {
    auto text = block_text(*s);
    if (!text) return invalid("system: must be a text or an array of text blocks");
    system = std::move(*text);
  }
  std::vector<std::string> stops;
  if (auto s = body.find("stop_sequences"); s != body.end() && !s->is_null()) {
    if (!s->is_array()) return invalid("stop_sequences: must be an array of texts");
    for (const json& x : *s) {
      if (!x.is_string() || x.get<std::string>().empty()) return invalid("stop_sequences: must be an array of texts");
      stops.push_back(x.get<std::string>());
    }
  }
  size_t prompt_tokens = tokens_of(system).size();
  std::string last_user;
  for (const json& m : body["messages"]) {
    const json role = m.is_object() ? m.value("role", json()) : json();
    if (role != "user" && role != "assistant") return invalid("messages: each role must be \"user\" or \"assistant\"");
    auto text = block_text(m.value("content", json()));
    if (!text) return invalid("messages: content must be a text or an array of text blocks");
    prompt_tokens += tokens_of(*text).size();
    if (role == "user") last_user = std::move(*text);
  }
  if (!known_model(model)) return reply_anthropic_error(res, 404, "not_found_error", "model: " + model);
  (void)journal(model, last_user);
  if (auto msg = sc::param("chat.fail"))
    return reply_anthropic_error(res, 500, "api_error", msg->empty() ? "the model failed to load" : *msg);

  std::string answer = "Reply from " + model + ": you said \"" + last_user + "\"";
  if (!system.empty()) answer = "(system: " + system + ") " + answer;
  std::string stop_reason = "end_turn";
  std::optional<std::string> stop_sequence;
  size_t cut = std::string::npos;
  for (const std::string& s : stops)
    if (size_t at = answer.find(s); at != std::string::npos && at < cut) {
      cut = at;
      stop_sequence = s;
    }
  if (stop_sequence) {
    answer.resize(cut);
    stop_reason = "stop_sequence";
  }
  std::vector<std::string> tokens = tokens_of(answer);
  if (tokens.size() > max_tokens) {
    tokens.resize(max_tokens);
    stop_reason = "max_tokens";
    stop_sequence.reset();
  }
  const std::string id = message_id();
  const json stop_seq = stop_sequence ? json(*stop_sequence) : json(nullptr);

  if (!stream.get<bool>()) {
    standin::sched::Job job("chat", model);
    std::string text;
    for (const auto& t : tokens) text += t;
    return standin::http::reply_json(
        res, 200,
        {{"id", id},
         {"type", "message"},
         {"role", "assistant"},
         {"model", model},
         {"content", json::array({{{"type", "text"}, {"text", text}}})},
         {"stop_reason", stop_reason},
         {"stop_sequence", stop_seq},
         {"usage", {{"input_tokens", prompt_tokens}, {"output_tokens", tokens.size()}}}});
  }

  const auto token_pause = std::chrono::milliseconds(sc::param_int("chat.token-ms", 5));
  auto job = std::make_shared<standin::sched::Job>("chat", model);
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [=](size_t, httplib::DataSink& sink) {
        auto send = [&](const std::string& s) { return sink.write(s.data(), s.size()); };
        json start = {{"id", id},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", model},
                      {"content", json::array()},
                      {"stop_reason", nullptr},
                      {"stop_sequence", nullptr},
                      {"usage", {{"input_tokens", prompt_tokens}, {"output_tokens", 0}}}};
        if (!send(sse_event("message_start", {{"type", "message_start"}, {"message", start}}))) return false;
        if (!send(sse_event("content_block_start", {{"type", "content_block_start"},
                                                    {"index", 0},
                                                    {"content_block", {{"type", "text"}, {"text", ""}}}})))
          return false;
        if (!send(sse_event("ping", {{"type", "ping"}}))) return false;
        for (const std::string& t : tokens) {
          if (token_pause.count() > 0) sc::sleep_scaled(token_pause);
          if (!send(sse_event("content_block_delta", {{"type", "content_block_delta"},
                                                      {"index", 0},
                                                      {"delta", {{"type", "text_delta"}, {"text", t}}}})))
            return false;
        }
        send(sse_event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
        send(sse_event("message_delta", {{"type", "message_delta"},
                                         {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", stop_seq}}},
                                         {"usage", {{"output_tokens", tokens.size()}}}}));
        send(sse_event("message_stop", {{"type", "message_stop"}}));
        sink.done();
        return true;
      },
      [job](bool) { job->finish(); });
}

standin::http::Route route({"POST", "/v1/chat/completions"}, chat);
standin::http::Route messages_route({"POST", "/v1/messages", false, true}, messages);
standin::http::Route models_route({"GET", "/v1/models"}, models);

}  // namespace http_chat
