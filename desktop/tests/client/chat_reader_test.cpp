/*
 * Turns raw reply bytes into chat events without a network and compares the complete event
 * sequence with the expected one. Each body passes through a ChatStreamReader in slices of a
 * chosen size and is then ended, and the events from its callback are collected. The tables repeat
 * every body at several slice sizes, because where a read happens to be cut must not change the
 * result. Expected error texts come from the same translation lookup the reader's messages are
 * checked against, so the language has to be fixed before they are fetched. The last test checks
 * the JSON text of the request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/stream.h"
#include "desktop/tests/client/lang_guard.h"

using quorvex::testing::LangGuard;

namespace tavorin_desktop::serve {
// Readable failures: the event's kind and text.
void PrintTo(const StreamEvent& e, std::ostream* os) {
  // GoogleTest finds PrintTo through the namespace of its argument, so it has to live beside
  // StreamEvent and not in the test's namespace. PrintToString quotes the text and escapes control
  // characters, which makes a stray line end visible.
  if (auto* d = e.get_if<StreamEvent::Delta>()) *os << "Delta(" << ::testing::PrintToString(d->text) << ")";
  // Timings are printed only as present or not; two Done events that differ just in their figures
  // look alike in a failure message.
  if (auto* d = e.get_if<StreamEvent::Done>())
    *os << "Done(model " << d->model.value_or("-") << (d->truncated ? ", truncated" : "")
        << (d->timings ? ", timings" : "") << ")";
  if (auto* d = e.get_if<StreamEvent::Error>()) *os << "Error(" << d->message << ")";
}
}  // namespace tavorin_desktop::serve

namespace chat_reader_test {

namespace {

using namespace tavorin_desktop::serve;
using tavorin_desktop::timings::Timings;
using Events = std::vector<StreamEvent>;

// Reads `body` as if it arrived in reads of `step` bytes, then ends. With
// `whole`, the body is one JSON document rather than an event stream.
Events read(const std::string& body, size_t step = 1 << 20, bool whole = false) {
  Events out;
  ChatStreamReader r([&](StreamEvent e) { out.push_back(std::move(e)); });
  // The format is chosen before the first byte goes in, since it decides how every byte is taken.
  if (whole) r.expect_whole_json();
  // A false return from feed means the reader is finished, and the loop stops there. substr
  // shortens the last slice to what is left, so a step larger than the body gives one read; an
  // empty body gives none.
  for (size_t i = 0; i < body.size() && r.feed(std::string_view(body).substr(i, step)); i += step) {
  }
  // Called even when feed has already reported the finish, so the tables also show that ending the
  // body adds no second final event.
  r.end();
  return out;
}

// The blank line closes the event; cases about missing blank lines build their text by hand.
std::string chunk(const std::string& json) { return "data: " + json + "\n\n"; }
// `text` is put between the quotes as it is, so a JSON escape written by the caller reaches the
// reader as an escape. `extra` lands beside `delta` in the same choice and must start with its own
// comma.
std::string content(const std::string& text, const std::string& extra = "") {
  return chunk(R"({"choices":[{"delta":{"content":")" + text + R"("})" + extra + "}]}");
}

StreamEvent delta(std::string t) { return StreamEvent::Delta{std::move(t)}; }
StreamEvent done(std::optional<std::string> model = std::nullopt, bool truncated = false,
                 std::optional<Timings> t = std::nullopt) {
  // The event takes its timings first, while this helper takes them last so that the common cases
  // can leave them out.
  return StreamEvent::Done{t, std::move(model), truncated};
}
StreamEvent error(std::string_view msg) { return StreamEvent::Error{std::string(msg)}; }
// Taken from the splitter itself, so the cases around the limit follow it if it changes.
size_t sse_max() { return tavorin_desktop::sse::LineSplitter::kMaxLine; }

TEST(ChatStreamReader, EventSequences) {
  // Has to come before the lookups below: the expected texts are fetched in the language in force
  // at that moment.
  LangGuard en(true);
  // A stream that stops before [DONE] gives this text when no delta was delivered and
  // `interrupted` when at least one was. A chunk with only a model name still counts as no text.
  const std::string slow(tavorin_desktop::i18n::tr("serve.err.slow"));
  const std::string interrupted(tavorin_desktop::i18n::tr("serve.err.interrupted"));
  // Matches the last timings chunk of its case; the earlier one, with a speed of 1, must leave no
  // trace.
  Timings t;
  t.tok_per_s = 9;
  t.elapsed_ms = 10;
  struct Case {
    const char* what;
    std::string body;
    Events want;
  };
  // The first model name is kept ("m-a" over "m-b"), while finish reason and timings are taken
  // from the last chunk that has them: "length" followed by "stop" is not truncated. An error
  // chunk with a text message is final, so the content and [DONE] after it are dropped. The UTF-8
  // cases use C3 followed by 28, where a continuation byte is required, and FF, which UTF-8 does
  // not use at all; either one ends the read, even in a comment line.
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

// The event-stream format itself (line ends, byte-order mark, events over
// several data lines), text cut inside a character, whole-document replies and
// the line limit; every body read in one piece and cut into reads of 1, 2 and
// 7 bytes.
TEST(ChatStreamReader, StreamFormatsAndCutText) {
  LangGuard en(true);
  const std::string interrupted(tavorin_desktop::i18n::tr("serve.err.interrupted"));
  // Used for whole replies that are not JSON, are empty or have no message. A stream treats a bad
  // payload differently: it skips that payload and reads on.
  const std::string bad(tavorin_desktop::i18n::tr("serve.err.bad_response"));
  // Final like any other error: the content after the overlong line is not delivered.
  const std::string too_long(tavorin_desktop::i18n::tr("serve.err.too_long"));
  // U+FFFD in UTF-8, which takes the place of each surrogate half that finds no partner.
  const std::string fffd = "\xEF\xBF\xBD";
  // Left without a line end so that each case can add its own: LF, CR LF, CR, or a mixture. Some
  // cases put just one line end between chunks, and each complete one-line chunk must still come
  // out as its own delta.
  const std::string hel = R"(data: {"choices":[{"delta":{"content":"Hel"}}]})";
  const std::string lo = R"(data: {"choices":[{"delta":{"content":"lo"}}]})";
  // One chunk spread over two data lines.
  const std::string two_lines = "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"x\"}}]}\n";
  // Exactly as long as the limit. With its first 6 characters replaced by "data: " it makes a line
  // that is just allowed; with "data: " in front it is 6 bytes too long. Two halves on separate
  // data lines each fit, but together with the opening bracket they exceed the limit, so it covers
  // an event's joined data as well.
  const std::string huge(sse_max(), 'x');
  // `t` belongs to the whole reply. `t1` belongs to the chunk that sits between the two halves of
  // a character and must neither disturb the pairing nor get lost.
  Timings t, t1;
  t.tok_per_s = 12.5;
  t.elapsed_ms = 800;
  t1.tok_per_s = 1;
  struct Case {
    const char* what;
    std::string body;
    Events want;
    // Last and defaulted, so the stream cases can leave it out.
    bool whole = false;
  };
  const std::vector<Case> cases = {
      {"LF", hel + "\n\n" + lo + "\n\ndata: [DONE]\n\n", {delta("Hel"), delta("lo"), done()}},
      {"CR LF", hel + "\r\n\r\n" + lo + "\r\n\r\ndata: [DONE]\r\n\r\n", {delta("Hel"), delta("lo"), done()}},
      {"lone CR", hel + "\r\r" + lo + "\r\rdata: [DONE]\r\r", {delta("Hel"), delta("lo"), done()}},
      {"line ends mixed", ": hi\r" + hel + "\r\n\r" + lo + "\n\r\ndata: [DONE]\r",
       {delta("Hel"), delta("lo"), done()}},
      {"byte-order mark before the first event", "\xEF\xBB\xBF" + hel + "\n\ndata: [DONE]\n\n",
       {delta("Hel"), done()}},
      {"byte-order mark before a comment", "\xEF\xBB\xBF: ok\r\n" + hel + "\r\ndata: [DONE]\r\n",
       {delta("Hel"), done()}},
      {"two data lines of one event", two_lines + "\ndata: [DONE]\n\n", {delta("x"), done()}},
      {"one chunk pretty-printed over data lines, CR LF",
       "data: {\r\ndata:   \"model\": \"m-1\",\r\ndata:   \"choices\": [\r\n"
       "data:     {\"delta\": {\"content\": \"multi\\nline\"}}\r\ndata:   ]\r\ndata: }\r\n\r\n"
       "data: [DONE]\r\n\r\n",
       {delta("multi\nline"), done("m-1")}},
      {"a spread event read before a one-line chunk that follows without a blank line",
       two_lines + hel + "\ndata: [DONE]\n", {delta("x"), delta("Hel"), done()}},
      {"a spread event read before [DONE] that follows without a blank line", two_lines + "data: [DONE]",
       {delta("x"), done()}},
      {"a broken line, then one-line chunks without blank lines",
       "data: {oops\n" + hel + "\n" + lo + "\ndata: [DONE]\n", {delta("Hel"), delta("lo"), done()}},
      {"a spread event at the end of the body without a blank line", two_lines,
       {delta("x"), error(interrupted)}},
      {"comment, event, id and retry lines inside an event",
       "data: {\"choices\":[{\"delta\":\n: note\nevent: message\nid: 7\nretry: 10\n"
       "data: {\"content\":\"x\"}}]}\n\ndata: [DONE]\n\n",
       {delta("x"), done()}},
      {"a pair cut between two chunks", content("\\ud83d") + content("\\ude00 ok") + "data: [DONE]\n",
       {delta("\xF0\x9F\x98\x80 ok"), done()}},
      {"a pair cut between chunks with text around it, upper-case hex",
       content("hi \\uD83D") + chunk(R"({"timings":{"tok_per_s":1}})") + content("\\uDE00!") + "data: [DONE]\n",
       {delta("hi "), delta("\xF0\x9F\x98\x80!"), done(std::nullopt, false, t1)}},
      {"a whole pair in one chunk", content("\\ud83d\\ude00"), {delta("\xF0\x9F\x98\x80"), error(interrupted)}},
      {"a first half followed by plain text", content("a\\ud83d") + content("b") + "data: [DONE]\n",
       {delta("a"), delta(fffd + "b"), done()}},
      {"a first half that ends the answer", content("z\\ud83d") + "data: [DONE]\n",
       {delta("z"), delta(fffd), done()}},
      {"a second half without a first, and a half inside a text",
       content("\\ude00x") + content("a\\ud83db\\ude00") + "data: [DONE]\n",
       {delta(fffd + "x"), delta("a" + fffd + "b" + fffd), done()}},
      {"genuine text of the marker range is kept; halves beside it are not paired",
       content("\xF4\x8F\xA0\x80\\ud83d") + content("\\ude00") + "data: [DONE]\n",
       {delta("\xF4\x8F\xA0\x80" + fffd), delta(fffd), done()}},
      {"an escaped backslash before u is text", content("\\\\ud83d") + "data: [DONE]\n",
       {delta("\\ud83d"), done()}},
      {"a lone half in the model name", chunk(R"({"model":"m\ud83d","choices":[]})") + "data: [DONE]\n",
       {done("m" + fffd)}},
      {"whole reply",
       R"({"id":"c1","object":"chat.completion","model":"m-2","choices":[{"index":0,)"
       R"("message":{"role":"assistant","content":"Hello \ud83d\ude00 there"},"finish_reason":"length"}],)"
       R"("usage":{"prompt_tokens":3,"completion_tokens":4},"timings":{"tok_per_s":12.5,"elapsed_ms":800}})",
       {delta("Hello \xF0\x9F\x98\x80 there"), done("m-2", true, t)}, true},
      {"whole reply, pretty-printed with CR LF after a byte-order mark",
       "\xEF\xBB\xBF{\r\n  \"choices\": [\r\n    {\"message\": {\"content\": \"hi\"}}\r\n  ]\r\n}\r\n",
       {delta("hi"), done()}, true},
      {"whole reply with empty text", R"({"choices":[{"message":{"content":""}}]})", {done()}, true},
      {"whole reply with a lone half", R"({"choices":[{"message":{"content":"a\ud83d"}}]})",
       {delta("a"), delta(fffd), done()}, true},
      {"whole reply: an error", R"({"error":{"message":"no such model"}})", {error("no such model")}, true},
      {"whole reply: no message", R"({"choices":[{"delta":{"content":"x"}}]})", {error(bad)}, true},
      {"whole reply: not JSON", "<html>", {error(bad)}, true},
      {"whole reply: empty", "", {error(bad)}, true},
      {"a line at the limit is read", content("a") + "data: " + huge.substr(6) + "\n\ndata: [DONE]\n",
       {delta("a"), done()}},
      {"a line past the limit", content("a") + "data: " + huge + "\n" + content("late"),
       {delta("a"), error(too_long)}},
      {"a line past the limit without any line end", "data: " + huge, {error(too_long)}},
      {"the data lines of one event past the limit",
       "data: [" + huge.substr(0, sse_max() / 2) + "\ndata: " + huge.substr(0, sse_max() / 2) + "\n\n",
       {error(too_long)}},
  };
  for (const Case& c : cases) {
    // 1 << 30 asks for the body in a single read, as the limit cases are long; the default step is
    // only 1 << 20.
    EXPECT_EQ(read(c.body, 1 << 30, c.whole), c.want) << c.what;
    // These steps cut inside the byte-order mark, between CR and LF, and inside escapes and
    // multi-byte characters, so any state the reader needs must survive from one feed to the next.
    for (size_t step : {1u, 2u, 7u})
      EXPECT_EQ(read(c.body, step, c.whole), c.want) << c.what << " step " << step;
  }
}

TEST(ChatStreamReader, UnicodeDeltasSurviveArbitraryCuts) {
  // The text mixes characters of three bytes with one of four, so most step sizes cut at least one
  // of them.
  const std::string body = content("你好，") + content("世界😀") + "data: [DONE]\n";
  // Each chunk still gives one delta with its complete text: the slices decide when bytes arrive,
  // not how the deltas are divided.
  for (size_t step = 1; step < 12; ++step)
    EXPECT_EQ(read(body, step), (Events{delta("你好，"), delta("世界😀"), done()})) << step;
}

TEST(ChatRequestBody, MembersInOrderAndTokenLimitOnlyWhenSet) {
  // The flag is the speaker: true becomes the role "user" and false "assistant". The quotes in the
  // first message check that text is escaped.
  const std::vector<ChatMessage> msgs = {{true, "hi \"there\""}, {false, "hello"}, {true, "again"}};
  EXPECT_EQ(chat_request_body("m1", msgs, std::nullopt),
            R"({"model":"m1","messages":[{"role":"user","content":"hi \"there\""},)"
            R"({"role":"assistant","content":"hello"},{"role":"user","content":"again"}],"stream":true})");
  // A limit of 0 is treated like no limit and the member is left out, so a server is not asked for
  // zero tokens. The empty message list is still written as an array.
  EXPECT_EQ(chat_request_body("m1", {}, 0u), R"({"model":"m1","messages":[],"stream":true})");
  EXPECT_EQ(chat_request_body("m1", {}, 256u),
            R"({"model":"m1","messages":[],"stream":true,"max_tokens":256})");
}

}  // namespace

}  // namespace chat_reader_test
