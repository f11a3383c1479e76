#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/src/i18n.h"
#include "desktop/src/serve_stream.h"
#include "desktop/tests/client/lang_guard.h"

using quorvex::testing::LangGuard;

namespace {

using namespace tavorin_desktop::serve;
using tavorin_desktop::timings::Timings;
using Events = std::vector<StreamEvent>;

// Reads `body` as if it arrived in reads of `step` bytes, then ends.
Events read(const std::string& body, size_t step = 1 << 20) {
  Events out;
  ChatStreamReader r([&](StreamEvent e) { out.push_back(std::move(e)); });
  for (size_t i = 0; i < body.size() && r.feed(std::string_view(body).substr(i, step)); i += step) {
  }
  r.end();
  return out;
}

std::string chunk(const std::string& json) { return "data: " + json + "\n\n"; }
std::string content(const std::string& text, const std::string& extra = "") {
  return chunk(R"({"choices":[{"delta":{"content":")" + text + R"("})" + extra + "}]}");
}

StreamEvent delta(std::string t) { return StreamEvent::Delta{std::move(t)}; }
StreamEvent done(std::optional<std::string> model = std::nullopt, bool truncated = false,
                 std::optional<Timings> t = std::nullopt) {
  return StreamEvent::Done{t, std::move(model), truncated};
}
StreamEvent error(std::string_view msg) { return StreamEvent::Error{std::string(msg)}; }

TEST(ChatStreamReader, EventSequences) {
  LangGuard en(true);
  const std::string slow(tavorin_desktop::i18n::tr("serve.err.slow"));
  const std::string interrupted(tavorin_desktop::i18n::tr("serve.err.interrupted"));
  Timings t;
  t.tok_per_s = 9;
  t.elapsed_ms = 10;
  struct Case {
    const char* what;
    std::string body;
    Events want;
  };
  const std::vector<Case> cases = {
      {"deltas then done with the first model",
       chunk(R"({"model":"m-a","choices":[{"delta":{"content":"Hel"}}]})") +
           chunk(R"({"model":"m-b","choices":[{"delta":{"content":"lo"}}]})") + "data: [DONE]\n\n",
       {delta("Hel"), delta("lo"), done("m-a")}},
      {"finish reason length truncates",
       content("x", R"(,"finish_reason":"length")") + "data: [DONE]\n",
       {delta("x"), done(std::nullopt, true)}},
      {"a later finish reason replaces an earlier one",
       content("x", R"(,"finish_reason":"length")") + content("y", R"(,"finish_reason":"stop")") +
           "data: [DONE]\n",
       {delta("x"), delta("y"), done()}},
      {"DONE without a space and with spaces around it", "data:[DONE]\n", {done()}},
      {"DONE with spaces and CR LF", "data:   [DONE]  \r\n", {done()}},
      {"comments, event names, blank and short lines are ignored",
       ": keep-alive\nevent: message\n\ndata\nda\n" + content("a") + "data: [DONE]\n",
       {delta("a"), done()}},
      {"payload that is not JSON is ignored", "data: {oops\n" + content("a") + "data: [DONE]\n",
       {delta("a"), done()}},
      {"empty content and missing choices give no delta",
       content("") + chunk(R"({"choices":[]})") + chunk(R"({"choices":[{"delta":{}}]})") +
           "data: [DONE]\n",
       {done()}},
      {"error chunk after deltas ends without done",
       content("a") + chunk(R"({"error":{"message":"model crashed"}})") + content("b") + "data: [DONE]\n",
       {delta("a"), error("model crashed")}},
      {"error object without text message is an ordinary chunk",
       chunk(R"({"error":{"code":"x","message":5},"choices":[{"delta":{"content":"a"}}]})") +
           "data: [DONE]\n",
       {delta("a"), done()}},
      {"last timings win",
       chunk(R"({"timings":{"tok_per_s":1}})") + chunk(R"({"timings":{"tok_per_s":9,"elapsed_ms":10}})") +
           "data: [DONE]\n",
       {done(std::nullopt, false, t)}},
      {"ends before DONE after content: interrupted", content("a"), {delta("a"), error(interrupted)}},
      {"ends before DONE without content: slow", chunk(R"({"model":"m"})"), {error(slow)}},
      {"empty body: slow", "", {error(slow)}},
      {"DONE on a last line without line feed", content("a") + "data: [DONE]", {delta("a"), done()}},
      {"invalid UTF-8 line after content: interrupted",
       content("a") + "data: {\"x\":\"\xC3\x28\"}\n" + "data: [DONE]\n", {delta("a"), error(interrupted)}},
      {"invalid UTF-8 even in an ignored line fails the read", ": \xFF\ndata: [DONE]\n", {error(slow)}},
      {"nothing after DONE is read", "data: [DONE]\n" + content("late"), {done()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.body), c.want) << c.what;
    // The same stream cut into tiny reads, splitting lines and characters.
    for (size_t step : {1u, 2u, 7u}) EXPECT_EQ(read(c.body, step), c.want) << c.what << " step " << step;
  }
}

TEST(ChatStreamReader, UnicodeDeltasSurviveArbitraryCuts) {
  const std::string body = content("你好，") + content("世界😀") + "data: [DONE]\n";
  for (size_t step = 1; step < 12; ++step)
    EXPECT_EQ(read(body, step), (Events{delta("你好，"), delta("世界😀"), done()})) << step;
}

TEST(ChatRequestBody, MembersInOrderAndTokenLimitOnlyWhenSet) {
  const std::vector<ChatMessage> msgs = {{true, "hi \"there\""}, {false, "hello"}, {true, "again"}};
  EXPECT_EQ(chat_request_body("m1", msgs, std::nullopt),
            R"({"model":"m1","messages":[{"role":"user","content":"hi \"there\""},)"
            R"({"role":"assistant","content":"hello"},{"role":"user","content":"again"}],"stream":true})");
  EXPECT_EQ(chat_request_body("m1", {}, 0u), R"({"model":"m1","messages":[],"stream":true})");
  EXPECT_EQ(chat_request_body("m1", {}, 256u),
            R"({"model":"m1","messages":[],"stream":true,"max_tokens":256})");
}

}  // namespace
