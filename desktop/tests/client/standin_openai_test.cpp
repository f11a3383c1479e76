// The stand-in engine as other AI tools see it: an OpenAI-style client talks
// plain HTTP to its model list, its chat completions (streamed and not) and
// its transcriptions with the usual form fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/src/wav.h"
#include "desktop/src/system/http.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/multipart.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace standin_openai_test {

namespace {

using namespace tavorin_desktop;
using nlohmann::json;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

// AnthropicStyle below derives from this fixture and shares its setup. The home is declared before
// the server, so it is built first and destroyed last.
class OpenAiStyle : public ::testing::Test {
 protected:
  OpenAiStyle() { setenv("QUORVEX_STANDIN_TIME_SCALE", "0.01", 1); }
  TempHome home;
  StandinServer server;

  // A failed exchange is recorded with EXPECT and an absent response becomes an empty one, so
  // callers can read status and body without a check of their own. The key is always sent; a
  // request without it has to be built by hand.
  http::Response send(const std::string& method, const std::string& path, std::string body = {},
                      const std::string& type = "application/json") {
    http::Request req;
    req.method = method;
    req.url = server.base() + path;
    req.headers = {{"Authorization", serve::auth_header()}};
    if (!body.empty()) req.headers.push_back({"Content-Type", type});
    req.body = std::move(body);
    req.total_timeout = std::chrono::seconds(20);
    http::Outcome o = http::perform(req);
    EXPECT_TRUE(o.complete()) << path;
    return o.response ? *o.response : http::Response{};
  }
  // For requests that must succeed. A body that is not JSON comes back as a discarded value, since
  // this parse does not throw.
  json chat(const json& body) {
    auto r = send("POST", "/v1/chat/completions", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // The data chunks of a streamed reply, [DONE] left out; `done` says it came.
  std::vector<json> stream(const json& body, bool* done) {
    // The reply is split up only after the whole body has arrived, so this shows the order and
    // content of the chunks, not their timing.
    auto r = send("POST", "/v1/chat/completions", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    *done = false;
    size_t at = 0;
    // Each event runs from "data: " (6 characters) to the next blank line. In "data: {}\n\ndata:
    // [DONE]\n\n" the first has at 0 and end 8, so the data is the 2 characters from 6; the search
    // goes on from 8 and finds the second at 10. Without a closing blank line the data runs to the
    // end of the body, and searching from npos ends the loop.
    while ((at = r.body.find("data: ", at)) != std::string::npos) {
      const size_t end = r.body.find("\n\n", at);
      const std::string data = r.body.substr(at + 6, end - at - 6);
      at = end;
      // [DONE] is not JSON, so it has to be caught before the parse. The loop goes on after it, so
      // a chunk sent later would still land in the list.
      if (data == "[DONE]") {
        *done = true;
        continue;
      }
      out.push_back(json::parse(data, nullptr, false));
    }
    return out;
  }
};

// The fields shared by a whole completion and a streamed chunk. value() with a default makes an
// absent field fail its check instead of throwing, provided that j is an object.
void expect_envelope(const json& j, const char* object, const std::string& model) {
  EXPECT_TRUE(j.value("id", json()).is_string()) << j;
  EXPECT_EQ(j.value("object", ""), object) << j;
  EXPECT_TRUE(j.value("created", json()).is_number_integer()) << j;
  // value() returns the type of its default, so 0LL reads the time as a 64-bit number.
  EXPECT_GT(j.value("created", 0LL), 1600000000LL) << j;
  EXPECT_EQ(j.value("model", ""), model) << j;
}

TEST_F(OpenAiStyle, ModelListNamesInstalledModels) {
  auto r = send("GET", "/v1/models");
  ASSERT_EQ(r.status, 200) << r.body;
  json j = json::parse(r.body);
  EXPECT_EQ(j["object"], "list");
  ASSERT_TRUE(j["data"].is_array());
  ASSERT_FALSE(j["data"].empty());
  for (const json& m : j["data"]) {
    EXPECT_TRUE(m["id"].is_string());
    EXPECT_EQ(m["object"], "model");
    EXPECT_TRUE(m["created"].is_number_integer());
    EXPECT_TRUE(m["owned_by"].is_string());
  }

  // Built by hand because send() always adds the key.
  http::Request anon;
  anon.url = server.base() + "/v1/models";
  anon.total_timeout = std::chrono::seconds(10);
  auto o = http::perform(anon);
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->status, 401) << "the key is required";

  // Set last, because the scenario makes the list itself fail and the checks above need it to
  // work.
  set_scenarios(home, "models.fail=list broke\n");
  EXPECT_EQ(send("GET", "/v1/models").status, 500);
}

TEST_F(OpenAiStyle, ChatRepliesWithAndWithoutStreaming) {
  // Content as an array of text parts, and max_completion_tokens over max_tokens.
  const json parts = {{"model", "lumo-1.5b"},
                      {"messages", {{{"role", "user"},
                                     {"content", {{{"type", "text"}, {"text", "hello "}},
                                                  {{"type", "text"}, {"text", "there"}}}}}}}};
  // Kept as the yardstick for the rest of the test: the streamed replies must count the same
  // completion tokens, and a later request must get a different id.
  json whole = chat(parts);
  expect_envelope(whole, "chat.completion", "lumo-1.5b");
  ASSERT_EQ(whole["choices"].size(), 1u);
  EXPECT_EQ(whole["choices"][0]["message"]["role"], "assistant");
  // The two text parts are joined as they are, with nothing put between them: "hello " and "there"
  // give "hello there".
  EXPECT_EQ(whole["choices"][0]["message"]["content"], "Reply from lumo-1.5b: you said \"hello there\"");
  EXPECT_EQ(whole["choices"][0]["finish_reason"], "stop");
  const json& usage = whole["usage"];
  EXPECT_GT(usage["prompt_tokens"].get<int>(), 0);
  EXPECT_EQ(usage["total_tokens"].get<int>(),
            usage["prompt_tokens"].get<int>() + usage["completion_tokens"].get<int>());

  json limited = parts;
  // The two limits disagree on purpose. The reply ends after the 2 tokens "Reply from", so
  // max_completion_tokens wins; with that field erased, the 50 of max_tokens is more than the
  // reply needs and it ends with "stop".
  limited["max_completion_tokens"] = 2;
  limited["max_tokens"] = 50;
  json cut = chat(limited);
  EXPECT_EQ(cut["choices"][0]["finish_reason"], "length");
  EXPECT_EQ(cut["choices"][0]["message"]["content"], "Reply from");
  EXPECT_EQ(cut["usage"]["completion_tokens"], 2);
  limited.erase("max_completion_tokens");
  EXPECT_EQ(chat(limited)["choices"][0]["finish_reason"], "stop") << "max_tokens of 50 is no limit here";

  // Streamed, with and without the usage chunk.
  for (bool usage_asked : {false, true}) {
    json body = parts;
    body["stream"] = true;
    if (usage_asked) body["stream_options"] = {{"include_usage", true}};
    bool done = false;
    auto chunks = stream(body, &done);
    EXPECT_TRUE(done);
    // An ASSERT, because back() and the index size() - 2 below need the chunks to be there.
    ASSERT_GE(chunks.size(), 3u);
    std::string text;
    std::set<std::string> ids;
    for (const json& c : chunks) {
      expect_envelope(c, "chat.completion.chunk", "lumo-1.5b");
      ids.insert(c["id"].get<std::string>());
      // The usage chunk has no choices and a delta may come without content, so both are checked
      // before the text is read.
      if (!c["choices"].empty() && c["choices"][0]["delta"].contains("content"))
        text += c["choices"][0]["delta"]["content"].get<std::string>();
    }
    EXPECT_EQ(ids.size(), 1u) << "one id for the whole reply";
    EXPECT_EQ(text, "Reply from lumo-1.5b: you said \"hello there\"");
    const json& last = chunks.back();
    // When usage is asked for, it comes in an extra last chunk with empty choices, which moves the
    // finish reason to the chunk before it. Otherwise the finish reason is in the last chunk and
    // no usage is sent there.
    if (usage_asked) {
      EXPECT_TRUE(last["choices"].empty());
      EXPECT_EQ(last["usage"]["completion_tokens"], whole["usage"]["completion_tokens"]);
      EXPECT_EQ(chunks[chunks.size() - 2]["choices"][0]["finish_reason"], "stop");
    } else {
      EXPECT_FALSE(last.contains("usage"));
      EXPECT_EQ(last["choices"][0]["finish_reason"], "stop");
    }
  }

  // Two requests get two ids.
  EXPECT_NE(chat(parts)["id"], whole["id"]);

  // Refusals: a content that is neither text nor parts, a stream flag that is no boolean.
  json bad = parts;
  // Each refusal starts from a fresh copy of the good request, so only one thing is wrong at a
  // time.
  bad["messages"][0]["content"] = 7;
  EXPECT_EQ(send("POST", "/v1/chat/completions", bad.dump()).status, 400);
  bad = parts;
  bad["stream"] = "yes";
  EXPECT_EQ(send("POST", "/v1/chat/completions", bad.dump()).status, 400);
}

// Errors as such a client reads them: {"error": {"message", "type", "param",
// "code"}}, with the status a standard client expects.
TEST_F(OpenAiStyle, ErrorsComeInTheOpenAiShape) {
  const json ok = {{"model", "lumo-1.5b"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
  struct Case {
    const char* name;
    std::string auth;  // the Authorization header
    json body;
    int status;
    const char* code;
    // A json value rather than a text, because the expected param is either a field name or null;
    // nullptr in the table becomes JSON null.
    json param;
  };
  // Drops the 7 characters of "Bearer ", leaving the bare key to put behind other schemes.
  const std::string key = serve::auth_header().substr(7);
  // The key cases carry a good body and the body cases a good key, so each status has one cause.
  // The two bad counts differ in code: 2 is a valid number the engine does not support, 0 is not a
  // valid count at all.
  const Case cases[] = {
      {"no key", "", ok, 401, "invalid_api_key", nullptr},
      {"a wrong key", "Bearer wrong", ok, 401, "invalid_api_key", nullptr},
      {"another scheme", "Basic " + key, ok, 401, "invalid_api_key", nullptr},
      {"no model", "Bearer " + key, json{{"model", ""}, {"messages", json::array()}}, 404, "model_not_found", "model"},
      {"a model file that is not there", "Bearer " + key,
       json{{"model", "/nowhere/model.gguf"}, {"messages", json::array()}}, 404, "model_not_found", "model"},
      {"two choices", "Bearer " + key, [&] { json b = ok; b["n"] = 2; return b; }(), 400, "unsupported_value", "n"},
      {"no choice", "Bearer " + key, [&] { json b = ok; b["n"] = 0; return b; }(), 400, "invalid_value", "n"},
      {"no messages", "Bearer " + key, json{{"model", "lumo-1.5b"}}, 400, "invalid_request", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request req;
    req.method = "POST";
    req.url = server.base() + "/v1/chat/completions";
    // An empty auth means no Authorization header at all, not a header with an empty value.
    if (!c.auth.empty()) req.headers = {{"Authorization", c.auth}};
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = c.body.dump();
    req.total_timeout = std::chrono::seconds(20);
    auto o = http::perform(req);
    ASSERT_TRUE(o.complete());
    EXPECT_EQ(o.response->status, c.status) << o.response->body;
    const json j = json::parse(o.response->body, nullptr, false);
    // Stops the whole test, not just this case, because the lines below index into the error
    // object.
    ASSERT_TRUE(j.is_object() && j.contains("error")) << o.response->body;
    const json& e = j["error"];
    EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty());
    EXPECT_EQ(e["type"], "invalid_request_error");
    EXPECT_EQ(e["param"], c.param);
    EXPECT_EQ(e["code"], c.code);
  }

  // The scheme's case does not matter; n of 1 is one choice.
  for (const char* scheme : {"bearer ", "BEARER ", "BeArEr "}) {
    http::Request req;
    req.method = "POST";
    req.url = server.base() + "/v1/chat/completions";
    req.headers = {{"Authorization", scheme + key}, {"Content-Type", "application/json"}};
    json body = ok;
    body["n"] = 1;
    req.body = body.dump();
    req.total_timeout = std::chrono::seconds(20);
    auto o = http::perform(req);
    ASSERT_TRUE(o.complete());
    EXPECT_EQ(o.response->status, 200) << scheme << o.response->body;
  }
}

// The Anthropic-style endpoint the integrations page advertises, as a
// standard client of that API calls it.
class AnthropicStyle : public OpenAiStyle {
 protected:
  // Headers given by the caller replace the usual pair rather than add to it, so a case can leave
  // one out; an empty list means the usual pair. The content type is added either way.
  http::Response messages(const json& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req;
    req.method = "POST";
    req.url = server.base() + "/v1/messages";
    if (headers.empty())
      headers = {{"x-api-key", serve::auth_header().substr(7)}, {"anthropic-version", "2023-06-01"}};
    for (auto& [name, value] : headers) req.headers.push_back({name, value});
    req.headers.push_back({"content-type", "application/json"});
    req.body = body.dump();
    req.total_timeout = std::chrono::seconds(20);
    http::Outcome o = http::perform(req);
    EXPECT_TRUE(o.complete());
    return o.response ? *o.response : http::Response{};
  }
  // One user turn. Callers put it in braces to make the one-element messages array.
  static json message(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
};

TEST_F(AnthropicStyle, AnswersAMessageWithItsUsageAndStopReason) {
  struct Case {
    const char* name;
    json body;
    std::string text;
    const char* stop_reason;
    // Null unless a stop sequence ended the reply; then it is the sequence that matched.
    json stop_sequence;
  };
  const json blocks = {{"role", "user"},
                       {"content", {{{"type", "text"}, {"text", "hello "}}, {{"type", "text"}, {"text", "there"}}}}};
  const Case cases[] = {
      {"plain", {{"model", "lumo-1.5b"}, {"max_tokens", 100}, {"messages", {message("hi")}}},
       "Reply from lumo-1.5b: you said \"hi\"", "end_turn", nullptr},
      {"text blocks and a system text",
       {{"model", "lumo-1.5b"}, {"max_tokens", 100}, {"system", "be brief"}, {"messages", {blocks}}},
       "(system: be brief) Reply from lumo-1.5b: you said \"hello there\"", "end_turn", nullptr},
      {"system as blocks", {{"model", "lumo-1.5b"}, {"max_tokens", 100},
                            {"system", {{{"type", "text"}, {"text", "terse"}}}}, {"messages", {message("hi")}}},
       "(system: terse) Reply from lumo-1.5b: you said \"hi\"", "end_turn", nullptr},
      {"max_tokens", {{"model", "lumo-1.5b"}, {"max_tokens", 2}, {"messages", {message("hi")}}}, "Reply from",
       "max_tokens", nullptr},
      {"a stop sequence", {{"model", "lumo-1.5b"}, {"max_tokens", 100}, {"stop_sequences", {"zzz", "said"}},
                           {"messages", {message("hi")}}},
       "Reply from lumo-1.5b: you ", "stop_sequence", "said"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = messages(c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const json j = json::parse(r.body);
    EXPECT_TRUE(j["id"].get<std::string>().starts_with("msg_"));
    EXPECT_EQ(j["type"], "message");
    EXPECT_EQ(j["role"], "assistant");
    EXPECT_EQ(j["model"], "lumo-1.5b");
    // Exactly one block, even when the request carried several; the index 0 below depends on it.
    ASSERT_EQ(j["content"].size(), 1u);
    EXPECT_EQ(j["content"][0]["type"], "text");
    EXPECT_EQ(j["content"][0]["text"], c.text);
    EXPECT_EQ(j["stop_reason"], c.stop_reason);
    EXPECT_EQ(j["stop_sequence"], c.stop_sequence);
    EXPECT_GT(j["usage"]["input_tokens"].get<int>(), 0);
    EXPECT_GT(j["usage"]["output_tokens"].get<int>(), 0);
  }

  // The key as a bearer token works too.
  auto r = messages({{"model", "lumo-1.5b"}, {"max_tokens", 10}, {"messages", {message("hi")}}},
                    {{"Authorization", serve::auth_header()}, {"anthropic-version", "2023-06-01"}});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(AnthropicStyle, StreamsTheEventsOfAMessage) {
  auto r = messages({{"model", "lumo-1.5b"}, {"max_tokens", 100}, {"stream", true}, {"messages", {message("hi")}}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> events;
  std::string text;
  json delta_usage;
  size_t at = 0;
  // Each turn reads one event: its name after "event: " (7 characters), then its data up to the
  // blank line. In "event: ping\ndata: {}\n\n" the newline is at 11, so the name is the 4
  // characters from 7; the data starts at 18 and ends at 20, where the next search begins.
  while ((at = r.body.find("event: ", at)) != std::string::npos) {
    const size_t nl = r.body.find('\n', at);
    const std::string event = r.body.substr(at + 7, nl - at - 7);
    const size_t data_at = r.body.find("data: ", nl);
    const size_t end = r.body.find("\n\n", data_at);
    // An event without its closing blank line stops the test here, before its data is cut out and
    // parsed.
    ASSERT_NE(end, std::string::npos);
    const json data = json::parse(r.body.substr(data_at + 6, end - data_at - 6));
    EXPECT_EQ(data["type"], event) << "each event's data names its type";
    // Repeats in a row are kept once and pings are left out, so the list compared below does not
    // depend on how many pieces the text was cut into or when pings came.
    if (event != "ping" && (events.empty() || events.back() != event)) events.push_back(event);
    if (event == "content_block_delta") {
      EXPECT_EQ(data["delta"]["type"], "text_delta");
      text += data["delta"]["text"].get<std::string>();
    }
    if (event == "message_start") {
      // The opening message has no content yet; the text comes only through the deltas, which are
      // added up above.
      EXPECT_EQ(data["message"]["role"], "assistant");
      EXPECT_TRUE(data["message"]["content"].empty());
    }
    if (event == "message_delta") {
      EXPECT_EQ(data["delta"]["stop_reason"], "end_turn");
      delta_usage = data["usage"];
    }
    at = end;
  }
  // The order counts, and so does completeness: the checks inside the loop run only for events
  // that came, so this comparison is what notices an absent one.
  EXPECT_EQ(events, (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta",
                                              "content_block_stop", "message_delta", "message_stop"}));
  EXPECT_EQ(text, "Reply from lumo-1.5b: you said \"hi\"");
  EXPECT_GT(delta_usage["output_tokens"].get<int>(), 0);
}

TEST_F(AnthropicStyle, ErrorsComeInThatApisShape) {
  const json ok = {{"model", "lumo-1.5b"}, {"max_tokens", 10}, {"messages", {message("hi")}}};
  const std::string key = serve::auth_header().substr(7);
  struct Case {
    const char* name;
    json body;
    // Left empty where the body is at fault, so that messages() sends its usual valid headers.
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* type;
  };
  // Each case spoils one thing in the good request. The lambdas change a copy and are called on
  // the spot, so `ok` stays as it is for the next case.
  const Case cases[] = {
      {"a wrong key", ok, {{"x-api-key", "wrong"}, {"anthropic-version", "2023-06-01"}}, 401, "authentication_error"},
      {"no version", ok, {{"x-api-key", key}}, 400, "invalid_request_error"},
      {"no max_tokens", [&] { json b = ok; b.erase("max_tokens"); return b; }(), {}, 400, "invalid_request_error"},
      {"a role of no kind", [&] { json b = ok; b["messages"][0]["role"] = "system"; return b; }(), {}, 400,
       "invalid_request_error"},
      {"an image block", [&] {
         json b = ok;
         b["messages"][0]["content"] = {{{"type", "image"}, {"source", json::object()}}};
         return b;
       }(), {}, 400, "invalid_request_error"},
      {"a model file that is not there", [&] { json b = ok; b["model"] = "/nowhere/model.gguf"; return b; }(), {}, 404,
       "not_found_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = messages(c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    const json j = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.body;
    // Unlike the OpenAI shape, the reply itself has a type, "error", and the kind of failure is
    // the type inside the error object.
    EXPECT_EQ(j["type"], "error");
    EXPECT_EQ(j["error"]["type"], c.type);
    EXPECT_TRUE(j["error"]["message"].is_string());
  }
}

// A form as such a client sends it, several granularities included.
std::pair<std::string, std::string> form(const std::vector<serve::FormField>& fields) {
  // 2.5 × 16000 = 40,000 samples, all zero at first, so whatever no tone covers is silence.
  std::vector<std::int16_t> pcm(static_cast<size_t>(2.5 * 16000));
  // Writes a sine of `hz` from second a up to, but not including, second b: 0.2 to 0.6 fills
  // samples 3200 to 9599. The peak of 8000 fits well within 16 bits. The end must not pass 2.5
  // seconds, the length of the buffer.
  auto tone = [&](double a, double b, int hz) {
    for (size_t i = static_cast<size_t>(a * 16000); i < static_cast<size_t>(b * 16000); ++i)
      pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * double(i) / 16000));
  };
  // The transcript names each tone by its frequency, so this one is read back as "w440". The gap
  // to the next tone is 0.1 seconds, and the one after that is 0.8; the segment checks in the test
  // rest on these times.
  tone(0.2, 0.6, 440);
  tone(0.7, 1.0, 660);  // close to the first: the same segment
  tone(1.8, 2.2, 880);  // after a long gap: a segment of its own
  const auto wav = quorvex_audio::wav::to_wav(pcm, 16000);
  auto p = serve::multipart_pieces(fields, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()),
                                   "clip.wav");
  std::string body = p.head + std::string(wav.begin(), wav.end()) + p.tail;
  return {body, p.content_type()};
}

TEST_F(OpenAiStyle, TranscriptionFormats) {
  // Takes the list by value and puts the model in front, so the caller's fields stay unchanged and
  // can be used again.
  auto post = [&](std::vector<serve::FormField> fields) {
    fields.insert(fields.begin(), {"model", "asr-small"});
    auto [body, type] = form(fields);
    return send("POST", "/v1/audio/transcriptions", body, type);
  };
  const std::vector<serve::FormField> usual = {{"language", "fr"}, {"prompt", "a meeting"}, {"temperature", "0.2"}};

  auto verbose = usual;
  verbose.push_back({"response_format", "verbose_json"});
  // The field with [] may be sent more than once, one value each time; a plain field such as
  // language may not, as the last refusal shows.
  verbose.push_back({"timestamp_granularities[]", "word"});
  verbose.push_back({"timestamp_granularities[]", "segment"});
  auto r = post(verbose);
  ASSERT_EQ(r.status, 200) << r.body;
  json j = json::parse(r.body);
  EXPECT_EQ(j["text"], "w440 w660 w880");
  EXPECT_EQ(j["language"], "fr");
  EXPECT_NEAR(j["duration"].get<double>(), 2.5, 0.01);
  // Three tones make three words but only two segments, as the first two tones lie close together.
  // Both counts are asserted before the segments are indexed.
  ASSERT_EQ(j["words"].size(), 3u);
  ASSERT_EQ(j["segments"].size(), 2u);
  EXPECT_EQ(j["segments"][0]["text"], "w440 w660");
  EXPECT_NEAR(j["segments"][0]["start"].get<double>(), 0.2, 0.02);
  EXPECT_NEAR(j["segments"][1]["end"].get<double>(), 2.2, 0.02);

  // Only words asked: no segments; nothing asked: segments only.
  auto words_only = usual;
  words_only.push_back({"response_format", "verbose_json"});
  words_only.push_back({"timestamp_granularities[]", "word"});
  j = json::parse(post(words_only).body);
  EXPECT_TRUE(j.contains("words"));
  EXPECT_FALSE(j.contains("segments"));
  j = json::parse(post({{"response_format", "verbose_json"}}).body);
  EXPECT_FALSE(j.contains("words"));
  EXPECT_EQ(j["segments"].size(), 2u);
  // No language was sent with this request, so the answer falls back to "en"; above, the "fr" of
  // the form came back.
  EXPECT_EQ(j["language"], "en");

  struct Case {
    const char* format;
    const char* body;
  };
  // The same two segments in each timed format, 0.2 to 1.0 and 1.8 to 2.2 seconds. SRT numbers its
  // entries and writes a comma before the milliseconds; WebVTT opens with its header line and
  // writes a dot.
  const Case cases[] = {
      {"text", "w440 w660 w880\n"},
      {"srt", "1\n00:00:00,200 --> 00:00:01,000\nw440 w660\n\n2\n00:00:01,800 --> 00:00:02,200\nw880\n\n"},
      {"vtt", "WEBVTT\n\n00:00:00.200 --> 00:00:01.000\nw440 w660\n\n00:00:01.800 --> 00:00:02.200\nw880\n\n"},
  };
  for (const Case& c : cases) {
    auto fields = usual;
    fields.push_back({"response_format", c.format});
    auto got = post(fields);
    EXPECT_EQ(got.status, 200) << c.format;
    EXPECT_EQ(got.body, c.body) << c.format;
  }
  // Without a response_format the reply is JSON with the text in it.
  auto plain = post({});
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(json::parse(plain.body)["text"], "w440 w660 w880");

  // Refusals.
  EXPECT_EQ(post({{"response_format", "mp3"}}).status, 400);
  EXPECT_EQ(post({{"timestamp_granularities[]", "char"}}).status, 400);
  EXPECT_EQ(post({{"temperature", "hot"}}).status, 400);
  // A number, but out of range, where "hot" above is no number at all; the 0.2 in the usual fields
  // is accepted.
  EXPECT_EQ(post({{"temperature", "1.5"}}).status, 400);
  EXPECT_EQ(post({{"language", "fr"}, {"language", "de"}}).status, 400) << "a plain field sent twice";
}

}  // namespace

}  // namespace standin_openai_test
