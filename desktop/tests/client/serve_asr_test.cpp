// Transcription retries and halving with a scripted engine, and the readers
// of transcription, diarization and OCR replies.
#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/ocr.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/script_server.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace serve_asr_test {

using quorvex::testing::LangGuard;

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::serve;
using nlohmann::json;
using Ms = std::chrono::milliseconds;

std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

// An engine that answers from a script and records what it was sent.
struct Script {
  // One entry is used up per request, from the front, with no check for an empty queue, so a test
  // has to script at least as many replies as it expects requests. An entry without a value stands
  // for a request that got no reply.
  std::deque<std::optional<PostReply>> replies;
  std::vector<std::string> bodies;
  std::vector<Ms> sleeps;

  PostFn post() {
    // The returned function points back to this Script, which therefore has to outlive it. Joining
    // the pieces lets a check compare the body as a whole, however it was cut.
    return [this](std::span<const std::string_view> pieces) {
      std::string body;
      for (auto p : pieces) body += p;
      bodies.push_back(body);
      auto r = replies.front();
      replies.pop_front();
      return r;
    };
  }
  SleepFn sleep() {
    // Records the wait and returns at once, so the retry schedule can be checked as exact values
    // without taking real time.
    return [this](Ms d) { sleeps.push_back(d); };
  }
};

PostReply ok(const std::string& text) { return {200, json{{"text", text}}.dump()}; }
PostReply busy() { return {503, R"({"error":{"code":"busy","message":""}})"}; }

TEST(TranscribeOnce, RetriesBusyAfterOneTwoThreeSeconds) {
  LangGuard en(true);
  {
    Script s;
    s.replies = {busy(), busy(), ok("third")};
    auto out = transcribe_once(s.post(), s.sleep(), false, "BODY");
    ASSERT_TRUE(std::holds_alternative<TranscribeResult>(out));
    EXPECT_EQ(std::get<TranscribeResult>(out).text, "third");
    EXPECT_EQ(s.sleeps, (std::vector<Ms>{Ms(1000), Ms(2000)}));
    EXPECT_EQ(s.bodies, (std::vector<std::string>(3, "BODY")));  // the same body every time
  }
  {
    Script s;
    // One request and three retries use up the four busy replies. The fifth would turn a further
    // retry into a success, which the error check below would catch.
    s.replies = {busy(), busy(), busy(), busy(), ok("never")};
    auto out = transcribe_once(s.post(), s.sleep(), false, "B");
    ASSERT_TRUE(std::holds_alternative<quorvex::Error>(out));
    EXPECT_EQ(std::get<quorvex::Error>(out).message(), text_of("serve.err.engine_busy_persistent"));
    EXPECT_EQ(s.sleeps, (std::vector<Ms>{Ms(1000), Ms(2000), Ms(3000)}));
    EXPECT_EQ(s.bodies.size(), 4u);  // no fifth request
  }
}

TEST(TranscribeOnce, MapsEachReply) {
  LangGuard en(true);
  struct Case {
    const char* what;
    PostReply reply;
    bool words;
    std::variant<TranscribeResult, TooLarge, std::string> want;
  };
  // The empty surface of "a" in the reply is read as no surface, while "B." is kept. These times
  // are exact in binary, so comparing them for equality holds.
  TranscribeResult with_words{"a b", {}, {{"a", std::nullopt, 0.5f, 0.75f}, {"b", "B.", 1.0f, 1.25f}}};
  timings::Timings t;
  t.tok_per_s = 3;
  t.elapsed_ms = 40;
  const std::vector<Case> cases = {
      {"empty text is a success", {200, R"({"text":""})"}, false, TranscribeResult{}},
      {"text must be a string", {200, R"({"text":5})"}, false, text_of("serve.err.bad_response")},
      {"not JSON", {200, "hello"}, false, text_of("serve.err.bad_response")},
      {"too large", {413, R"({"error":{"code":"input_too_large","message":"too long"}})"}, false, TooLarge{}},
      {"another code shows its message", {500, R"({"error":{"code":"oom","message":"out of memory"}})"},
       false, std::string("out of memory")},
      {"no message: the temporary-error text", {502, "bad gateway"}, false, text_of("serve.err.status")},
      {"key changed", {401, R"({"error":{"message":"nope"}})"}, false, text_of("serve.err.unauthorized")},
      {"words read, bad ones skipped",
       {200, R"({"text":"a b","words":[{"word":"a","start":0.5,"end":0.75,"surface":""},
                 {"word":"x","start":"1","end":2},{"start":0,"end":1},7,
                 {"word":"b","start":1,"end":1.25,"surface":"B."}]})"},
       true, with_words},
      {"words ignored unless asked for", {200, R"({"text":"a","words":[{"word":"a","start":0,"end":1}]})"},
       false, TranscribeResult{"a", {}, {}}},
      {"timings kept", {200, R"({"text":"","timings":{"tok_per_s":3,"elapsed_ms":40}})"}, false,
       TranscribeResult{"", {t}, {}}},
  };
  for (const Case& c : cases) {
    Script s;
    s.replies = {c.reply};
    auto out = transcribe_once(s.post(), s.sleep(), c.words, "B");
    if (auto* want = std::get_if<TranscribeResult>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<TranscribeResult>(out)) << c.what;
      const auto& got = std::get<TranscribeResult>(out);
      EXPECT_EQ(got.text, want->text) << c.what;
      EXPECT_EQ(got.words, want->words) << c.what;
      EXPECT_EQ(got.timings, want->timings) << c.what;
    } else if (std::holds_alternative<TooLarge>(c.want)) {
      EXPECT_TRUE(std::holds_alternative<TooLarge>(out)) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<quorvex::Error>(out)) << c.what;
      EXPECT_EQ(std::get<quorvex::Error>(out).message(), std::get<std::string>(c.want)) << c.what;
    }
    // None of these replies is the busy one, so each is final after one request: no wait is
    // recorded, even for the statuses 500 and 502.
    EXPECT_TRUE(s.sleeps.empty()) << c.what;
  }
}

TEST(TranscribeOnce, NoReplyIsNotRetried) {
  LangGuard en(true);
  quorvex::testing::TempHome home;
  quorvex::testing::use_unused_port();  // nothing listens there
  Script s;
  // The lost reply comes second, after a busy one, to show that retries already under way end
  // there too: two bodies are recorded and the third reply stays in the queue.
  s.replies = {busy(), std::nullopt, ok("never")};
  auto out = transcribe_once(s.post(), s.sleep(), false, "B");
  ASSERT_TRUE(std::holds_alternative<quorvex::Error>(out));
  EXPECT_EQ(std::get<quorvex::Error>(out).message(), text_of("serve.err.unreachable"));
  EXPECT_EQ(s.bodies.size(), 2u);
}

TEST(TranscribeOnce, CancelEndsTheWaitAndSendsNothingMore) {
  LangGuard en(true);
  quorvex_common::CancelToken stop;
  int posts = 0;
  // The engine is busy; the first answer comes back just as the user stops.
  const PostFn post = [&](std::span<const std::string_view>) -> std::optional<PostReply> {
    ++posts;
    // Cancelled inside the request, so the token is already set when transcribe_once gets the busy
    // reply and turns to its wait.
    stop.cancel();
    return busy();
  };
  const auto start = std::chrono::steady_clock::now();
  // Elapsed time is what this test checks, so it uses the real, cancellable sleep instead of the
  // recording one. The first retry wait alone is 1000 ms, more than the 900 ms allowed below.
  auto out = transcribe_once(post, scaled_sleep(1.0, stop), false, "B", stop);
  EXPECT_LT(std::chrono::steady_clock::now() - start, Ms(900)) << "the 1 s retry wait was not cut short";
  ASSERT_TRUE(std::holds_alternative<quorvex::Error>(out));
  EXPECT_EQ(std::get<quorvex::Error>(out).message(), text_of("serve.err.stopped"));
  EXPECT_EQ(posts, 1);
  // A cancelled post_to sends nothing at all.
  EXPECT_EQ(post_to("http://127.0.0.1:9/x", "text/plain", std::chrono::seconds(1), false, stop)({}), std::nullopt);
}

// The request runs on this thread while a second one cancels it. The server's own record of the
// closed connection shows that the client let go of the socket and did not merely return.
TEST(OcrRequest, CancelClosesTheConnection) {
  LangGuard en(true);
  quorvex::testing::TempHome home;
  // An engine that takes the image and never answers.
  quorvex::testing::ScriptServer server({{"HTTP/1.1 200 OK\r\n", Ms(60000)}});
  // Writes the server's port into the configuration under home and resets the port held by the
  // client, so it has to come before the request.
  quorvex::testing::point_engine_at(home, server);
  const auto image = home.path() / "page.png";
  quorvex::testing::write_file(image, "not really a picture");

  quorvex_common::CancelToken stop;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Returns once the server has read the whole request, so the cancel falls while the client
    // waits for the reply. The limit lets the thread finish even if no request arrives.
    server.request(Ms(10000));
    cancelled_at = std::chrono::steady_clock::now();
    stop.cancel();
  });
  auto r = serve::ocr(image, "ocr-model", stop);
  // Joined before the first assertion that can leave the test, since destroying a joinable thread
  // ends the program. The join also makes cancelled_at visible to this thread.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), text_of("serve.err.stopped"));
  // The server is still in the 60 s pause before its first piece and looks at the connection about
  // every 20 ms, so it can note the close well within the 200 ms allowed after the cancel.
  auto closed = server.closed_at(Ms(5000));
  ASSERT_TRUE(closed);
  EXPECT_LT(*closed - cancelled_at, Ms(200));
  serve::testing::reset_engine_port();
}

// A scripted request: too large above `limit` samples, else a result naming
// the piece by its first sample value, with one word at 0.25–0.5 s.
struct Halving {
  size_t limit;
  std::optional<size_t> fail_at_size;  // a failure for pieces of this size
  std::vector<size_t> sizes;
  SingleRequest request() {
    return [this](std::span<const std::int16_t> piece) -> SingleOutcome {
      // Noted before the outcome is chosen, so refused and failed requests are listed too.
      sizes.push_back(piece.size());
      if (fail_at_size && piece.size() == *fail_at_size) return quorvex::Error("engine failed");
      if (piece.size() > limit) return TooLarge{};
      // With samples from ramp the name tells where the piece starts: one cut at sample 24000
      // begins with the value 24000 / 4000 = 6 and is named p6.
      const std::string name = "p" + std::to_string(piece.empty() ? -1 : piece[0]);
      timings::Timings t;
      t.elapsed_ms = piece.size();
      return TranscribeResult{name, {t}, {{name, std::nullopt, 0.25f, 0.5f}}};
    };
  }
};

// Samples whose value is the index of the quarter-second they sit in.
std::vector<std::int16_t> ramp(size_t n) {
  std::vector<std::int16_t> s(n);
  // At 16000 samples per second a quarter-second is 4000 samples, so 48000 samples hold the values
  // 0 to 11.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i / 4000);
  return s;
}

TEST(ResplitTranscribe, HalvesUpToTwiceAndJoins) {
  LangGuard en(true);
  const std::string too_large = text_of("serve.err.input_too_large");
  struct Case {
    const char* what;
    size_t n, limit;
    std::optional<size_t> fail_at;
    // The sizes of all requests in the order sent: a refused piece, then its first half with
    // whatever that half is split into, then its second half.
    std::vector<size_t> sizes;
    std::optional<std::string> text;  // nothing: a failure
    std::string error = {};
  };
  // In "quarters" the whole and both 32000 halves are refused; the 16000 pieces start at samples
  // 0, 16000, 32000 and 48000, hence p0, p4, p8 and p12. An odd count puts the extra sample in the
  // second half: 16001 gives 8000 and 8001, and the second piece starts at sample 8000, hence p2.
  // With a limit of 15000 the first quarter is refused, no third halving is tried and the rest is
  // not sent.
  const std::vector<Case> cases = {
      {"fits whole", 48000, 48000, {}, {48000}, "p0"},
      {"halves", 48000, 30000, {}, {48000, 24000, 24000}, "p0\np6"},
      {"quarters", 64000, 16000, {}, {64000, 32000, 16000, 16000, 32000, 16000, 16000}, "p0\np4\np8\np12"},
      {"one second is never split", 16000, 100, {}, {16000}, std::nullopt, too_large},
      {"just over one second is split unevenly", 16001, 8001, {}, {16001, 8000, 8001}, "p0\np2"},
      {"a quarter still too large", 64000, 15000, {}, {64000, 32000, 16000}, std::nullopt, too_large},
      {"first half fails: the second is never sent", 48000, 30000, 24000, {48000, 24000}, std::nullopt,
       "engine failed"},
  };
  for (const Case& c : cases) {
    Halving h{c.limit, c.fail_at, {}};
    auto samples = ramp(c.n);
    auto out = resplit_transcribe(samples, 0, h.request());
    EXPECT_EQ(h.sizes, c.sizes) << c.what;
    if (!c.text) {
      ASSERT_FALSE(out.ok()) << c.what;
      EXPECT_EQ(out.error().message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.what;
    EXPECT_EQ(out->text, *c.text) << c.what;
    EXPECT_EQ(out->timings.size(), out->words.size()) << c.what;
  }
}

TEST(ResplitTranscribe, LaterWordsShiftedByWhereTheirPieceStarts) {
  // This limit forces two halves of 24000 samples. The second starts at 24000 / 16000 = 1.5 s, so
  // its word at 0.25 to 0.5 s moves to 1.75 to 2.0 s.
  Halving h{30000, {}, {}};
  auto samples = ramp(48000);
  auto out = resplit_transcribe(samples, 0, h.request());
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->words.size(), 2u);
  EXPECT_EQ(out->words[0], (subtitle::WordTs{"p0", std::nullopt, 0.25f, 0.5f}));
  EXPECT_EQ(out->words[1], (subtitle::WordTs{"p6", std::nullopt, 1.75f, 2.0f}));
  ASSERT_EQ(out->timings.size(), 2u);
  EXPECT_EQ(out->timings[0].elapsed_ms, 24000u);  // in request order

  // Quarters: the third quarter of 64,000 samples starts at 2 s.
  Halving q{16000, {}, {}};
  auto more = ramp(64000);
  auto out4 = resplit_transcribe(more, 0, q.request());
  ASSERT_TRUE(out4.ok());
  ASSERT_EQ(out4->words.size(), 4u);
  // Offsets add up over both levels of halving: the third quarter is 2 s in, so 0.25 becomes 2.25,
  // and the fourth is 3 s in, so its end of 0.5 becomes 3.5.
  EXPECT_FLOAT_EQ(out4->words[2].start, 2.25f);
  EXPECT_FLOAT_EQ(out4->words[3].end, 3.5f);
}

TEST(ReplyReaders, SpeakerSegments) {
  LangGuard en(true);
  struct Case {
    const char* what;
    std::string body;
    std::variant<std::vector<subtitle::SpeakerSeg>, std::string> want;
  };
  // A segment needs a text and numeric times; a missing or mistyped speaker just empties the name,
  // as with the speaker 7. When no segment is readable, a non-empty turn list makes the reply an
  // error, even if its one entry is an empty object. A degraded reason outranks readable segments
  // and keeps its outer blanks, but one made of blanks alone counts as absent.
  const std::vector<Case> cases = {
      {"segments read, bad ones skipped",
       R"({"segments":[{"speaker":"S1","text":"hi","start":0,"end":1.5},{"text":"anon","start":2,"end":3},
           {"speaker":7,"text":"x","start":3,"end":4},{"speaker":"S2","start":0,"end":1},
           {"speaker":"S2","text":"y","start":"0","end":1}]})",
       std::vector<subtitle::SpeakerSeg>{{"S1", "hi", 0, 1.5f}, {"", "anon", 2, 3}, {"", "x", 3, 4}}},
      {"turns without word alignment", R"({"segments":[],"speaker_segments":[{"speaker":"S1"}]})",
       text_of("serve.err.diarize_no_word_ts")},
      {"no readable segment, turns present", R"({"segments":[5],"speaker_segments":[{}]})",
       text_of("serve.err.diarize_no_word_ts")},
      {"empty segments alone: no turns", R"({"segments":[]})", std::vector<subtitle::SpeakerSeg>{}},
      {"empty turn list too", R"({"segments":[],"speaker_segments":[]})", std::vector<subtitle::SpeakerSeg>{}},
      {"degraded reason shown as sent", R"({"segments":[{"text":"a","start":0,"end":1}],"degraded_reason":" no GPU "})",
       std::string(" no GPU ")},
      {"blank degraded reason is no failure", R"({"segments":[],"degraded_reason":"  "})",
       std::vector<subtitle::SpeakerSeg>{}},
      {"not JSON", "<html>", text_of("serve.err.bad_response")},
  };
  for (const Case& c : cases) {
    auto out = parse_diarization(c.body);
    if (auto* want = std::get_if<std::vector<subtitle::SpeakerSeg>>(&c.want)) {
      ASSERT_TRUE(out.ok()) << c.what;
      EXPECT_EQ(*out, *want) << c.what;
    } else {
      ASSERT_FALSE(out.ok()) << c.what;
      EXPECT_EQ(out.error().message(), std::get<std::string>(c.want)) << c.what;
    }
  }
}

TEST(ReplyReaders, OcrReplyForms) {
  LangGuard en(true);
  using serve::OcrSegment;
  struct Case {
    const char* what;
    std::string reply;
    std::vector<OcrSegment> segments;
    std::string markdown;
    bool ok = true;
  };
  // Segments win over text. Text alone becomes a single text segment and also fills in for a
  // missing or empty markdown, while segments alone leave the markdown empty. Types are matched by
  // exact case, so "Text" is skipped. A list whose entries are all skipped still counts as having
  // segments, so that reply is accepted.
  const std::vector<Case> cases = {
      {"segments and markdown",
       R"({"segments":[{"type":"text","content":"t"},{"type":"table","html":"<table/>"}],"markdown":"m","text":"ignored"})",
       {OcrSegment::Text{"t"}, OcrSegment::Table{"<table/>"}}, "m"},
      {"text only", R"({"text":"abc"})", {OcrSegment::Text{"abc"}}, "abc"},
      {"text with markdown", R"({"text":"abc","markdown":"# abc"})", {OcrSegment::Text{"abc"}}, "# abc"},
      {"text with empty markdown", R"({"text":"abc","markdown":""})", {OcrSegment::Text{"abc"}}, "abc"},
      {"segments only", R"({"segments":[{"type":"text","content":"t"}]})", {OcrSegment::Text{"t"}}, ""},
      {"unknown and incomplete segments skipped",
       R"({"segments":[{"type":"image"},{"type":"Text","content":"x"},{"type":"text"},{"type":"table","html":1},
           {"content":"y"}],"markdown":"m"})",
       {}, "m"},
      {"neither segments nor text", R"({"markdown":"m"})", {}, "", false},
      {"text not a string", R"({"text":["a"]})", {}, "", false},
  };
  for (const Case& c : cases) {
    auto out = serve::parse_ocr_response(json::parse(c.reply));
    ASSERT_EQ(out.ok(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(out.error().message(), text_of("serve.err.bad_response"));
      continue;
    }
    EXPECT_EQ(out->segments, c.segments) << c.what;
    EXPECT_EQ(out->markdown, c.markdown) << c.what;
  }
  auto timed = serve::parse_ocr_response(json::parse(R"({"text":"","timings":{"elapsed_ms":5}})"));
  ASSERT_TRUE(timed.ok());
  ASSERT_TRUE(timed->timings);
  EXPECT_EQ(timed->timings->elapsed_ms, 5u);
}

// The name is the last part of the path. One whose bytes are not valid UTF-8, such as FF FE, is
// replaced as a whole, extension included.
TEST(ReplyReaders, UploadFileNames) {
  EXPECT_EQ(serve::upload_file_name("/tmp/scans/发票.png"), "发票.png");
  EXPECT_EQ(serve::upload_file_name("/tmp/a\"b.png"), "a\"b.png");  // escaped when the body is built
  EXPECT_EQ(serve::upload_file_name("/tmp/\xFF\xFE.png"), "file");
}

}  // namespace

}  // namespace serve_asr_test
