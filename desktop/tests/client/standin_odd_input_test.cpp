// The stand-in engine refuses odd requests with its error object and goes on
// serving: after each one, an ordinary chat is still answered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/multipart.h"
#include "desktop/src/system/http.h"
#include "desktop/tests/client/png_header.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace standin_odd_input_test {

namespace {

using namespace tavorin_desktop;
using nlohmann::json;
using quorvex::testing::chat_journal;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

// The bytes FF and FE occur nowhere in UTF-8. The value travels only in multipart fields, since
// json::dump() throws on text that is not UTF-8.
const std::string kBadUtf8 = "model\xff\xfe";

// Builds the text directly, with no JSON value and no recursion on this side, whatever the depth:
// nested(2) gives [[1]].
std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Both arguments are raw JSON spliced in without escaping, so a model name must bring its own
// quotes; that lets a case put an array where a text belongs.
std::string chat_body(const std::string& model_json, const std::string& messages_json) {
  return "{\"model\": " + model_json + ", \"messages\": " + messages_json + "}";
}

// A form with the given text fields and a small PNG as "file" named `file_name`.
std::pair<std::string, std::string> image_form(const std::vector<serve::FormField>& fields,
                                               const std::string& file_name = "scan.png") {
  // The pieces come back without the picture, which goes between head and tail. The content type
  // belongs to this one body, because a multipart type names the boundary between its parts.
  const std::string img = quorvex::testing::png(64, 48);
  auto p = serve::multipart_pieces(fields, img, file_name);
  return {p.head + img + p.tail, p.content_type()};
}

class StandinOddInput : public ::testing::Test {
 protected:
  StandinOddInput() { setenv("QUORVEX_STANDIN_TIME_SCALE", "0.01", 1); }
  TempHome home;
  StandinServer server;

  // Returns the outcome unjudged, so a caller must check complete() before reading the response.
  // The anthropic-version header goes with each request, which lets one helper serve /v1/messages
  // and the other paths alike.
  http::Outcome send(const std::string& method, const std::string& path, std::string body = {},
                     const std::string& type = "application/json") {
    http::Request req;
    req.method = method;
    req.url = server.base() + path;
    req.headers = {{"Authorization", serve::auth_header()}, {"anthropic-version", "2023-06-01"}};
    if (!body.empty()) req.headers.push_back({"Content-Type", type});
    req.body = std::move(body);
    req.total_timeout = quorvex::testing::scaled_limit(std::chrono::seconds(30));
    return http::perform(req);
  }
  // Gives -1 when no complete reply came, so that a comparison with 200 fails as an ordinary
  // expectation instead of reading an absent response.
  int ordinary_chat() {
    auto o = send("POST", "/v1/chat/completions",
                  json{{"model", "lumo-1.5b"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump());
    return o.complete() ? o.response->status : -1;
  }
};

TEST_F(StandinOddInput, RefusesEachOddRequestAndGoesOnServing) {
  struct Case {
    const char* name;
    std::string method, path, body, type;
    int status;
  };
  const std::string user = "[{\"role\": \"user\", \"content\": \"hi\"}]";
  const auto [ocr_model, ocr_type] = image_form({{"model", kBadUtf8}});
  const auto [ocr_name, ocr_name_type] = image_form({{"model", "ocr-model"}}, "scan\xff.png");
  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  const auto [asr_lang, asr_type] = image_form({{"model", "asr-small"}, {"language", "\xc3\x28"}});
  // Where a size limit is tested, the value goes just past it: 65 << 20 is 68,157,440 bytes
  // against 67,108,864 for 64 MB, and nested(256) inside the body's object makes 257 levels. The
  // 20-digit status exceeds even an unsigned 64-bit integer.
  const Case cases[] = {
      {"a role that is not a text", "POST", "/v1/chat/completions",
       chat_body("\"lumo-1.5b\"", "[{\"role\": 5, \"content\": \"hi\"}]"), "application/json", 400},
      {"a role that is an object", "POST", "/v1/messages",
       "{\"model\": \"lumo-1.5b\", \"max_tokens\": 5, \"messages\": [{\"role\": {}, \"content\": \"hi\"}]}",
       "application/json", 400},
      {"a content nested 300,000 arrays deep", "POST", "/v1/chat/completions",
       chat_body("\"lumo-1.5b\"", "[{\"role\": \"user\", \"content\": " + nested(300'000) + "}]"),
       "application/json", 400},
      {"a model nested 300,000 arrays deep", "POST", "/v1/chat/completions",
       chat_body(nested(300'000, "\"lumo-1.5b\""), user), "application/json", 400},
      {"a model nested one level past the limit", "POST", "/v1/messages",
       "{\"model\": " + nested(256) + ", \"max_tokens\": 5, \"messages\": []}", "application/json", 400},
      {"a JSON body over 64 MB", "POST", "/v1/chat/completions",
       chat_body("\"" + std::string(65u << 20, 'a') + "\"", user), "application/json", 413},
      {"an OCR model that is not UTF-8", "POST", "/v1/ocr", ocr_model, ocr_type, 400},
      {"an OCR file name that is not UTF-8", "POST", "/v1/ocr", ocr_name, ocr_name_type, 400},
      {"a transcription language that is not UTF-8", "POST", "/v1/audio/transcriptions", asr_lang, asr_type, 400},
      {"a status past any integer", "GET", "/standin/status/99999999999999999999", "", "", 400},
      {"a status HTTP does not have", "GET", "/standin/status/1000", "", "", 400},
      {"a drip chunk of 100 GB", "GET", "/standin/drip?chunks=1&size=100000000000", "", "", 400},
      {"a drip gap that is not a number", "GET", "/standin/drip?gap=soon", "", "", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = send(c.method, c.path, c.body, c.type);
    ASSERT_TRUE(o.complete());
    EXPECT_EQ(o.response->status, c.status) << o.response->body.substr(0, 300);
    // With exceptions off, a body that is not JSON becomes a discarded value; is_object() is then
    // false and the case fails with the body shown.
    const json j = json::parse(o.response->body, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("error")) << o.response->body.substr(0, 300);
    EXPECT_EQ(ordinary_chat(), 200);
  }
}

// A request refused while another one is being served leaves nothing of
// itself in the scheduler: the held stream ends normally and the server
// serves on.
TEST_F(StandinOddInput, AnOddMediaRequestDuringAHeldStreamLeavesTheStreamWhole) {
  // The hold must be in place before the chat is sent, or the stream could end before the odd
  // requests arrive.
  set_scenarios(home, "chat.hold\n");
  http::Outcome streamed;
  std::thread t([&] {
    streamed = send("POST", "/v1/chat/completions",
                    json{{"model", "lumo-1.5b"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}
                        .dump());
  });
  const auto picture = home.product() / "profiles" / "default" / "standin" / "sched.json";
  // Only once the scheduler's file shows the chat as current do the next requests meet a running
  // stream. The file may be absent or half written when polled, so the parse does not throw and a
  // missing "current" counts as not yet.
  ASSERT_TRUE(quorvex::testing::eventually([&] {
    const json j = json::parse(quorvex::testing::read_file(picture), nullptr, false);
    return j.is_object() && j.value("current", json()).is_object() && j["current"].value("ability", "") == "chat";
  }, std::chrono::seconds(20)));
  const auto [ocr_body, ocr_type] = image_form({{"model", kBadUtf8}});
  auto o = send("POST", "/v1/ocr", ocr_body, ocr_type);
  ASSERT_TRUE(o.complete());
  EXPECT_EQ(o.response->status, 400) << o.response->body;
  const auto [asr_body, asr_type] = image_form({{"model", kBadUtf8}});
  o = send("POST", "/v1/audio/transcriptions", asr_body, asr_type);
  ASSERT_TRUE(o.complete());
  EXPECT_EQ(o.response->status, 400) << o.response->body;

  // Lift the hold before joining: the thread returns only when its reply has ended or its timeout
  // has passed. `streamed` may be read only after the join.
  set_scenarios(home, "");
  t.join();
  ASSERT_TRUE(streamed.complete());
  EXPECT_EQ(streamed.response->status, 200);
  // The status goes out before the body, so 200 alone would not show that the stream reached its
  // end.
  EXPECT_NE(streamed.response->body.find("data: [DONE]"), std::string::npos) << streamed.response->body;
  EXPECT_EQ(ordinary_chat(), 200);
}

// The journal keeps each message's start and end, not the whole of a huge one.
TEST_F(StandinOddInput, TheChatJournalKeepsBoundedEntries) {
  // 5 + 1,048,576 + 3 + 3 = 1,048,587 bytes. The snow character takes three bytes and lies in the
  // tail that must be kept whole.
  const std::string huge = "START" + std::string(1 << 20, 'x') + "雪END";
  auto o = send("POST", "/v1/chat/completions",
                json{{"model", "lumo-1.5b"}, {"messages", {{{"role", "user"}, {"content", huge}}}}}.dump());
  ASSERT_TRUE(o.complete());
  ASSERT_EQ(o.response->status, 200);
  const auto kept = chat_journal(home);
  ASSERT_EQ(kept.size(), 1u);
  // Two pieces of at most 4096 bytes and the three-byte ellipsis: 8195 bytes at most.
  EXPECT_LE(kept[0].size(), 2 * 4096 + std::string("…").size());
  EXPECT_TRUE(kept[0].starts_with("STARTxxx"));
  EXPECT_TRUE(kept[0].ends_with("xxx雪END"));
  EXPECT_NE(kept[0].find("…"), std::string::npos);
}

}  // namespace

}  // namespace standin_odd_input_test
