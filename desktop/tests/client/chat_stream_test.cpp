// Streamed chat against the stand-in engine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/script_server.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace chat_stream_test {

using quorvex::testing::LangGuard;

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::serve;
using quorvex::testing::ScriptServer;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;
using namespace std::chrono_literals;

// What one chat produced, reduced to what the tests compare. The final events are kept in a list,
// not a single slot, so that a second one would show.
struct Reply {
  std::string text;  // the deltas joined
  size_t deltas = 0;
  std::vector<StreamEvent> finals;  // Done / Error events
  bool after_final = false;         // something came after the final event
};

// Runs one chat to its end and checks on every call what holds for success and failure alike: no
// empty delta, exactly one final event, and nothing after it. The checks use EXPECT because ASSERT
// cannot be used in a function that returns a value.
Reply chat(const std::string& model, const std::vector<ChatMessage>& msgs,
           std::optional<std::uint32_t> max_tokens = std::nullopt, StreamLimits limits = {},
           const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none()) {
  Reply r;
  chat_stream(model, msgs, max_tokens, [&](StreamEvent e) {
    // Tested before the event is sorted, so that a delta and a second final event both set the
    // flag.
    if (!r.finals.empty()) r.after_final = true;
    if (auto* d = e.get_if<StreamEvent::Delta>()) {
      EXPECT_FALSE(d->text.empty());
      r.text += d->text;
      ++r.deltas;
    } else {
      r.finals.push_back(std::move(e));
    }
  }, limits, cancel);
  EXPECT_EQ(r.finals.size(), 1u);
  EXPECT_FALSE(r.after_final);
  return r;
}

// Points into `r`, so the reply has to outlive the result. Null means that the chat ended with an
// error; the tests then print error_of to say which.
const StreamEvent::Done* done_of(const Reply& r) {
  return r.finals.empty() ? nullptr : r.finals.back().get_if<StreamEvent::Done>();
}
// Returns a copy and may therefore be called on a temporary reply. The placeholder makes a
// comparison fail readably when the chat succeeded.
std::string error_of(const Reply& r) {
  auto* e = r.finals.empty() ? nullptr : r.finals.back().get_if<StreamEvent::Error>();
  return e ? e->message : "(no error)";
}

// Members are built from top to bottom and destroyed in reverse, so the server starts after the
// temporary home is in place and goes away before it. Moving `server` above `home` would break
// that.
class ChatStream : public ::testing::Test {
 protected:
  LangGuard en{true};
  TempHome home;
  StandinServer server;
};

TEST_F(ChatStream, DeltasThenDoneWithModelAndTimings) {
  Reply r = chat("chat-7b", {{true, "first question"}, {false, "an answer"}, {true, "你好 world"}});
  // The engine quotes the last user message, which shows that the history was sent in order and
  // that text beyond ASCII survives both directions.
  EXPECT_EQ(r.text, "Reply from chat-7b: you said \"你好 world\"");
  // The joined text would be the same if it came as one block; the count proves that it was
  // streamed.
  EXPECT_GT(r.deltas, 5u);  // token by token
  auto* d = done_of(r);
  ASSERT_TRUE(d) << error_of(r);
  EXPECT_EQ(d->model, "chat-7b");
  EXPECT_FALSE(d->truncated);
  ASSERT_TRUE(d->timings);
  EXPECT_GT(d->timings->tok_per_s, 0.0);
  EXPECT_TRUE(d->timings->ttft_ms);
}

TEST_F(ChatStream, ThinkingModelAndTruncation) {
  Reply think = chat("qwen-think-4b", {{true, "why"}});
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(think.text.rfind("<think>", 0), 0u) << think.text;
  EXPECT_NE(think.text.find("</think>Reply from qwen-think-4b"), std::string::npos) << think.text;

  // With a limit of 3 the engine sends three tokens, each arriving as one delta, and the reply is
  // marked as truncated.
  Reply limited = chat("m", {{true, "a long enough question to be cut"}}, 3u);
  ASSERT_TRUE(done_of(limited)) << error_of(limited);
  EXPECT_EQ(limited.deltas, 3u);
  EXPECT_TRUE(done_of(limited)->truncated);

  // Here no limit is sent, so the mark can only come from the finish reason the engine reports.
  set_scenarios(home, "chat.length\n");
  Reply forced = chat("m", {{true, "q"}});
  ASSERT_TRUE(done_of(forced)) << error_of(forced);
  EXPECT_TRUE(done_of(forced)->truncated);
}

TEST_F(ChatStream, FailuresEndWithOneError) {
  struct Case {
    const char* scenario;
    size_t deltas;
    std::string error;
  };
  // A broken stream is reported as interrupted after two deltas but as slow when it breaks before
  // any text. The engine's own messages are passed on word for word, whether they come in the
  // middle of the stream or instead of it.
  const std::vector<Case> cases = {
      {"chat.error-mid=the model ran out of memory", 2, "the model ran out of memory"},
      {"chat.cut", 2, std::string(i18n::tr("serve.err.interrupted"))},
      {"chat.bad-utf8", 2, std::string(i18n::tr("serve.err.interrupted"))},
      {"chat.cut-early", 0, std::string(i18n::tr("serve.err.slow"))},
      {"chat.fail=model file is damaged", 0, "model file is damaged"},
  };
  for (const Case& c : cases) {
    // Replaces the previous scenario while the server keeps running; the next chat already follows
    // the new one.
    set_scenarios(home, std::string(c.scenario) + "\n");
    Reply r = chat("m", {{true, "tell me something"}});
    EXPECT_EQ(r.deltas, c.deltas) << c.scenario;
    EXPECT_EQ(error_of(r), c.error) << c.scenario;
  }
}

TEST_F(ChatStream, SlowFirstTokenHitsTheReadLimit) {
  set_scenarios(home, "chat.slow-first=1000\n");
  // The first token is held back for 1000 ms against a read limit of 300 ms, so the chat gives up
  // before any text and reports the slow error.
  Reply slow = chat("m", {{true, "q"}}, std::nullopt, StreamLimits{std::chrono::seconds(5), std::chrono::milliseconds(300)});
  EXPECT_EQ(slow.deltas, 0u);
  EXPECT_EQ(error_of(slow), i18n::tr("serve.err.slow"));

  // The limit is between two pieces of data, not on the whole reply: about
  // 2 s of tokens 150 ms apart pass a 600 ms limit.
  set_scenarios(home, "chat.token-ms=150\n");
  Reply steady = chat("m", {{true, "one two three four five six seven eight"}}, std::nullopt,
                      StreamLimits{std::chrono::seconds(5), std::chrono::milliseconds(600)});
  EXPECT_TRUE(done_of(steady)) << error_of(steady);
}

TEST_F(ChatStream, WrongKeyAndNoEngine) {
  engine_port();  // read under the server's home before switching homes
  {
    // Only the home changes. The port read above is still remembered, so the request reaches the
    // running server, now with a key it refuses.
    TempHome other;  // a configuration whose key the server does not know
    auto set = process::Command(quorvex::testing::standin_path().string())
                   .args({"config", "set", "api-key", "generate"})
                   .output();
    ASSERT_TRUE(set && set->status.success());
    Reply r = chat("m", {{true, "q"}});
    EXPECT_EQ(error_of(r), i18n::tr("serve.err.unauthorized"));
  }
  TempHome empty;
  // The new port must be in the configuration before the remembered one is dropped below, so that
  // the next lookup finds it. Without that reset the chat would still go to the running server and
  // fail for another reason.
  auto port = process::Command(quorvex::testing::standin_path().string())
                  .args({"config", "set", "serve-port", std::to_string(quorvex::testing::free_port())})
                  .output();
  ASSERT_TRUE(port && port->status.success());
  serve::testing::reset_engine_port();  // a port where nothing listens
  Reply r = chat("m", {{true, "q"}});
  EXPECT_EQ(error_of(r), i18n::tr("serve.err.unreachable"));
}

// Against a scripted server of the test's own, for replies the stand-in
// engine does not give.
class ChatStreamScripted : public ::testing::Test {
 protected:
  // Call this before chatting and after the server exists, since the engine's address is taken
  // from it.
  void use(const ScriptServer& server) { quorvex::testing::point_engine_at(home, server); }
  // The port is remembered across tests in the process; a later test would otherwise be sent to a
  // scripted server that is gone.
  void TearDown() override { serve::testing::reset_engine_port(); }

  // Builds the response head up to its closing blank line. Without a length the body ends when the
  // connection closes, which suits a stream; with one, the client knows where a whole document
  // stops.
  static std::string head(const char* type, std::optional<size_t> length = std::nullopt) {
    std::string h = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nConnection: close\r\n";
    if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
    return h + "\r\n";
  }

  LangGuard en{true};
  TempHome home;
};

TEST_F(ChatStreamScripted, WholeJsonReplyAndCrOnlyStream) {
  // A server that ignored "stream": true answers with one completion.
  const std::string whole =
      R"({"model":"m-9","choices":[{"index":0,"message":{"role":"assistant","content":"All at once 你好"},)"
      R"("finish_reason":"stop"}],"usage":{"prompt_tokens":2,"completion_tokens":5}})";
  {
    // The length is in bytes, which size() gives, not in characters: the two Chinese characters
    // take six. The charset after the media type must not keep the reply from being recognized as
    // JSON.
    ScriptServer server({{head("application/json; charset=utf-8", whole.size())}, {whole, 20ms}});
    use(server);
    Reply r = chat("m", {{true, "q"}});
    EXPECT_EQ(r.text, "All at once 你好");
    auto* d = done_of(r);
    ASSERT_TRUE(d) << error_of(r);
    EXPECT_EQ(d->model, "m-9");
    EXPECT_FALSE(d->truncated);
    EXPECT_NE(server.request().find("\"stream\":true"), std::string::npos);
  }
  {
    // Media types ignore case, so this is a whole reply as well. That is why its empty body is a
    // bad response; an empty event stream would be reported as slow.
    ScriptServer server({{head("Application/JSON", 0)}});
    use(server);
    EXPECT_EQ(error_of(chat("m", {{true, "q"}})), i18n::tr("serve.err.bad_response"));
  }
  // Lines ended by CR alone, in pieces that cut between the lines.
  const std::string cr = "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\r\rdata: {\"choices\":"
                         "[{\"delta\":{\"content\":\" there\"}}]}\r\rdata: [DONE]\r\r";
  {
    // The pieces are cut at bytes 45 and 85 and come 20 ms apart, so an unfinished line has to be
    // carried over from one read to the next.
    ScriptServer server({{head("text/event-stream")}, {cr.substr(0, 45), 20ms}, {cr.substr(45, 40), 20ms},
                         {cr.substr(85), 20ms}});
    use(server);
    Reply r = chat("m", {{true, "q"}});
    EXPECT_EQ(r.text, "Hi there");
    EXPECT_TRUE(done_of(r)) << error_of(r);
  }
}

TEST_F(ChatStreamScripted, CancelClosesTheConnectionAndEndsWithTheStop) {
  // A slow stream of one token every 20 ms that would go on for a minute.
  ScriptServer server([](size_t i) -> std::optional<ScriptServer::Piece> {
    // Piece 0 is the head; the 3000 tokens after it take 60 s at 20 ms each, so the stream cannot
    // end by itself before the cancel.
    if (i == 0) return ScriptServer::Piece{head("text/event-stream")};
    if (i > 3000) return std::nullopt;
    return ScriptServer::Piece{"data: {\"choices\":[{\"delta\":{\"content\":\"t\"}}]}\n\n", 20ms};
  });
  use(server);
  const std::string stopped(i18n::tr("serve.err.stopped"));

  // Cancelled from another thread while tokens arrive.
  quorvex_common::CancelToken stop;
  // Guards `deltas` and `finals`, which the callback changes on the streaming thread while the
  // main thread waits on them.
  std::mutex mu;
  std::condition_variable cv;
  size_t deltas = 0;
  std::vector<StreamEvent> finals;
  std::thread streamer([&] {
    chat_stream("m", {{true, "q"}}, std::nullopt, [&](StreamEvent e) {
      std::lock_guard lock(mu);
      if (e.is<StreamEvent::Delta>()) {
        EXPECT_TRUE(finals.empty()) << "a delta after the end";
        ++deltas;
      } else {
        finals.push_back(std::move(e));
      }
      cv.notify_all();
    }, {}, stop);
  });
  {
    std::unique_lock lock(mu);
    // Waiting for three deltas makes sure that the cancel hits a stream in full flow and not one
    // still connecting.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return deltas >= 3; }));
  }
  // Taken before the cancel, so the measured time includes all of the client's own delay.
  const auto cancelled_at = std::chrono::steady_clock::now();
  stop.cancel();
  const auto closed = server.closed_at(5s);
  // After the join no other thread touches `finals`, so it can be read below without the lock.
  streamer.join();
  ASSERT_TRUE(closed) << "the server never saw the connection end";
  // The server's view counts: the connection itself has to be closed promptly, not just the
  // callback silenced while tokens keep coming.
  EXPECT_LT(*closed - cancelled_at, 200ms);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0], StreamEvent(StreamEvent::Error{stopped}));

  // Cancelled by the receiver itself: not one delta more.
  quorvex_common::CancelToken own;
  size_t seen = 0;
  std::vector<StreamEvent> after;
  chat_stream("m", {{true, "q"}}, std::nullopt, [&](StreamEvent e) {
    // Once the token is cancelled, every further event goes to `after`, deltas included. A third
    // delta would therefore show up there and fail the comparison with the single stop error.
    if (e.is<StreamEvent::Delta>() && !own.cancelled()) {
      if (++seen == 2) own.cancel();
      return;
    }
    after.push_back(std::move(e));
  }, {}, own);
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(after, (std::vector<StreamEvent>{StreamEvent::Error{stopped}}));

  // Cancelled before it starts: the stop at once, nothing sent.
  Reply early = chat("m", {{true, "q"}}, std::nullopt, {}, own);
  EXPECT_EQ(early.deltas, 0u);
  EXPECT_EQ(error_of(early), stopped);
}

}  // namespace

}  // namespace chat_stream_test
