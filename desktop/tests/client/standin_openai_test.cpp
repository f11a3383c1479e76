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
#include "desktop/src/serve/http.h"
#include "desktop/src/serve/serve.h"
#include "desktop/src/serve/multipart.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace {

using namespace tavorin_desktop;
using nlohmann::json;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

class OpenAiStyle : public ::testing::Test {
 protected:
  OpenAiStyle() { setenv("QUORVEX_STANDIN_TIME_SCALE", "0.01", 1); }
  TempHome home;
  StandinServer server;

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
  json chat(const json& body) {
    auto r = send("POST", "/v1/chat/completions", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // The data chunks of a streamed reply, [DONE] left out; `done` says it came.
  std::vector<json> stream(const json& body, bool* done) {
    auto r = send("POST", "/v1/chat/completions", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    *done = false;
    size_t at = 0;
    while ((at = r.body.find("data: ", at)) != std::string::npos) {
      const size_t end = r.body.find("\n\n", at);
      const std::string data = r.body.substr(at + 6, end - at - 6);
      at = end;
      if (data == "[DONE]") {
        *done = true;
        continue;
      }
      out.push_back(json::parse(data, nullptr, false));
    }
    return out;
  }
};

void expect_envelope(const json& j, const char* object, const std::string& model) {
  EXPECT_TRUE(j.value("id", json()).is_string()) << j;
  EXPECT_EQ(j.value("object", ""), object) << j;
  EXPECT_TRUE(j.value("created", json()).is_number_integer()) << j;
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

  http::Request anon;
  anon.url = server.base() + "/v1/models";
  anon.total_timeout = std::chrono::seconds(10);
  auto o = http::perform(anon);
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->status, 401) << "the key is required";

  set_scenarios(home, "models.fail=list broke\n");
  EXPECT_EQ(send("GET", "/v1/models").status, 500);
}

TEST_F(OpenAiStyle, ChatRepliesWithAndWithoutStreaming) {
  // Content as an array of text parts, and max_completion_tokens over max_tokens.
  const json parts = {{"model", "chat-m"},
                      {"messages", {{{"role", "user"},
                                     {"content", {{{"type", "text"}, {"text", "hello "}},
                                                  {{"type", "text"}, {"text", "there"}}}}}}}};
  json whole = chat(parts);
  expect_envelope(whole, "chat.completion", "chat-m");
  ASSERT_EQ(whole["choices"].size(), 1u);
  EXPECT_EQ(whole["choices"][0]["message"]["role"], "assistant");
  EXPECT_EQ(whole["choices"][0]["message"]["content"], "Reply from chat-m: you said \"hello there\"");
  EXPECT_EQ(whole["choices"][0]["finish_reason"], "stop");
  const json& usage = whole["usage"];
  EXPECT_GT(usage["prompt_tokens"].get<int>(), 0);
  EXPECT_EQ(usage["total_tokens"].get<int>(),
            usage["prompt_tokens"].get<int>() + usage["completion_tokens"].get<int>());

  json limited = parts;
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
    ASSERT_GE(chunks.size(), 3u);
    std::string text;
    std::set<std::string> ids;
    for (const json& c : chunks) {
      expect_envelope(c, "chat.completion.chunk", "chat-m");
      ids.insert(c["id"].get<std::string>());
      if (!c["choices"].empty() && c["choices"][0]["delta"].contains("content"))
        text += c["choices"][0]["delta"]["content"].get<std::string>();
    }
    EXPECT_EQ(ids.size(), 1u) << "one id for the whole reply";
    EXPECT_EQ(text, "Reply from chat-m: you said \"hello there\"");
    const json& last = chunks.back();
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
  bad["messages"][0]["content"] = 7;
  EXPECT_EQ(send("POST", "/v1/chat/completions", bad.dump()).status, 400);
  bad = parts;
  bad["stream"] = "yes";
  EXPECT_EQ(send("POST", "/v1/chat/completions", bad.dump()).status, 400);
}

// A form as such a client sends it, several granularities included.
std::pair<std::string, std::string> form(const std::vector<serve::FormField>& fields) {
  std::vector<std::int16_t> pcm(static_cast<size_t>(2.5 * 16000));
  auto tone = [&](double a, double b, int hz) {
    for (size_t i = static_cast<size_t>(a * 16000); i < static_cast<size_t>(b * 16000); ++i)
      pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * double(i) / 16000));
  };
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
  auto post = [&](std::vector<serve::FormField> fields) {
    fields.insert(fields.begin(), {"model", "asr-small"});
    auto [body, type] = form(fields);
    return send("POST", "/v1/audio/transcriptions", body, type);
  };
  const std::vector<serve::FormField> usual = {{"language", "fr"}, {"prompt", "a meeting"}, {"temperature", "0.2"}};

  auto verbose = usual;
  verbose.push_back({"response_format", "verbose_json"});
  verbose.push_back({"timestamp_granularities[]", "word"});
  verbose.push_back({"timestamp_granularities[]", "segment"});
  auto r = post(verbose);
  ASSERT_EQ(r.status, 200) << r.body;
  json j = json::parse(r.body);
  EXPECT_EQ(j["text"], "w440 w660 w880");
  EXPECT_EQ(j["language"], "fr");
  EXPECT_NEAR(j["duration"].get<double>(), 2.5, 0.01);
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
  EXPECT_EQ(j["language"], "en");

  struct Case {
    const char* format;
    const char* body;
  };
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
  auto plain = post({});
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(json::parse(plain.body)["text"], "w440 w660 w880");

  // Refusals.
  EXPECT_EQ(post({{"response_format", "mp3"}}).status, 400);
  EXPECT_EQ(post({{"timestamp_granularities[]", "char"}}).status, 400);
  EXPECT_EQ(post({{"temperature", "hot"}}).status, 400);
  EXPECT_EQ(post({{"temperature", "1.5"}}).status, 400);
  EXPECT_EQ(post({{"language", "fr"}, {"language", "de"}}).status, 400) << "a plain field sent twice";
}

}  // namespace
