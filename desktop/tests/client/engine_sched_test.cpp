// The stand-in's scheduler report follows the requests its server serves:
// a model being loaded, the request being served and the ones behind it, and
// idle again once they are done; explicit state-file values take precedence.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <vector>

#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/ocr.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace engine_sched_test {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

namespace {

const data::SchedSnapshot kIdle{std::nullopt, false, 0, std::nullopt};

// One second of a 440 Hz tone: one voiced stretch, one word.
std::vector<int16_t> tone() {
  std::vector<int16_t> s(16000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
  return s;
}

std::future<bool> transcribe_async(const std::vector<int16_t>& samples, const std::string& model) {
  return std::async(std::launch::async, [&samples, model] {
    return serve::transcribe_pcm(samples, model, false, false, std::nullopt).ok();
  });
}

// Polls the scheduler until `pred` holds; false after `limit`.
bool sched_until(const std::function<bool(const data::SchedSnapshot&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return quorvex::testing::eventually(
      [&] {
        auto s = serve::engine_sched();
        return s && pred(*s);
      },
      limit);
}

}  // namespace

TEST(StandinScheduler, ReportsLoadingServingQueuedAndIdle) {
  TempHome home;
  StandinServer server;
  // Each stage is held by a gate until the test has seen it.
  set_scenarios(home, "sched.load-ms=0\nsched.load.hold\nasr.hold\n");
  const std::vector<int16_t> samples = tone();
  EXPECT_EQ(serve::engine_sched(), kIdle);
  EXPECT_EQ(serve::engine_status().loaded, std::nullopt);

  auto first = transcribe_async(samples, "whisper-s");
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) {
    return s.loading == "whisper-s" && s.ability == "asr" && s.running;
  })) << "the first request for a model loads it";
  set_scenarios(home, "sched.load-ms=0\nasr.hold\n");
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) {
    return !s.loading && s.ability == "asr" && s.running && s.queue_len == 0u;
  })) << "then it is served";

  // A second request for the loaded model waits behind the first.
  auto second = transcribe_async(samples, "whisper-s");
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) {
    return s.ability == "asr" && s.queue_len == 1u && !s.loading;
  }));

  set_scenarios(home, "sched.load-ms=0\n");
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // The server lets go of a request just after its last byte is out: idle soon after, not at once.
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) { return s == kIdle; }));
  EXPECT_EQ(serve::engine_status().loaded, "whisper-s") << "the server reports the model it loaded";
}

TEST(StandinScheduler, ExplicitStateAndStalePicturesWin) {
  TempHome home;
  StandinServer server;
  set_scenarios(home, "asr.hold\nsched.load-ms=0\n");
  const std::vector<int16_t> samples = tone();
  auto busy = transcribe_async(samples, "whisper-s");
  ASSERT_TRUE(sched_until([](const data::SchedSnapshot& s) { return s.ability == "asr"; }));

  // Members a test writes into the state file override the server's picture.
  const auto engine_json = home.product() / "profiles/default/standin/engine.json";
  write_file(engine_json, R"({"sched":{"current":{"ability":"ocr"},"queue_len":2},"loaded":null})");
  EXPECT_EQ(serve::engine_sched(), (data::SchedSnapshot{"ocr", true, 2, std::nullopt}));
  EXPECT_EQ(serve::engine_status().loaded, std::nullopt);
  write_file(engine_json, R"({"sched":{"current":null}})");
  EXPECT_EQ(serve::engine_sched(), kIdle);
  EXPECT_EQ(serve::engine_status().loaded, "whisper-s");
  write_file(engine_json, "{}");
  EXPECT_EQ(serve::engine_sched().value_or(kIdle).ability, "asr");
  set_scenarios(home, "sched.load-ms=0\n");
  EXPECT_TRUE(busy.get());

  // A picture left by another (dead) server process is not believed.
  write_file(home.product() / "profiles/default/standin/sched.json",
             R"({"pid":1,"current":{"ability":"chat"},"queue_len":4,"loading":"m","loaded":"m"})");
  EXPECT_EQ(serve::engine_sched(), kIdle);
  EXPECT_EQ(serve::engine_status().loaded, std::nullopt);
}

TEST(StandinScheduler, OcrAndChatRequestsAreReportedUntilTheyEnd) {
  TempHome home;
  StandinServer server;
  set_scenarios(home, "sched.load-ms=0\nocr.hold\n");
  const auto png = home.product() / "shot.png";
  // The smallest PNG header the stand-in reads a size from.
  write_file(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03", 24));
  auto ocr = std::async(std::launch::async, [&] { return serve::ocr(png, "ocr-m").ok(); });
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) { return s.ability == "ocr" && s.running; }));
  set_scenarios(home, "sched.load-ms=0\nchat.hold\n");
  EXPECT_TRUE(ocr.get());
  // The server lets go of a request just after its last byte is out: idle soon after, not at once.
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) { return s == kIdle; }));

  // A streamed chat reply counts until its last chunk.
  auto chat = std::async(std::launch::async, [] {
    bool done = false;
    serve::chat_stream("qwen", {{true, "one two three four five six"}}, std::nullopt,
                       [&](serve::StreamEvent e) { done = done || e.is<serve::StreamEvent::Done>(); });
    return done;
  });
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) { return s.ability == "chat"; }));
  set_scenarios(home, "sched.load-ms=0\n");
  EXPECT_TRUE(chat.get());
  // The server lets go of a request just after its last byte is out: idle soon after, not at once.
  EXPECT_TRUE(sched_until([](const data::SchedSnapshot& s) { return s == kIdle; }));
}

}  // namespace engine_sched_test
