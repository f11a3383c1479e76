// An engine stopped in the middle of a long request (SIGSTOP: it takes the
// connection and never answers): transcription, OCR, a streamed translation,
// a knowledge search and the one-shot commands end with the
// engine-unresponsive text within seconds, long before their own limits of
// minutes (or none). A slow engine that still answers its health probe, or
// computes while it does not, is left to finish.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/src/system/process.h"
#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace stopped_engine_test {

namespace serve = tavorin_desktop::serve;
namespace process = tavorin_desktop::process;
namespace i18n = tavorin_desktop::i18n;
using namespace std::chrono_literals;
using quorvex::testing::LangGuard;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

namespace {

// Short probe timing for the test's lifetime.
struct FastWatch {
  FastWatch() { serve::HealthWatch::set_timing(150ms, 600ms); }
  ~FastWatch() { serve::HealthWatch::set_timing(0ms, 0ms); }
};

// The outcome of each long request, as the text it ends with ("" for success).
std::string transcribe() {
  const std::vector<int16_t> second(16000, 0);
  auto r = serve::transcribe_pcm(second, "lumo-asr", false, false, std::nullopt, 1.0,
                                 quorvex_common::CancelToken::none());
  return r ? std::string() : r.error().message();
}

std::string ocr(const std::filesystem::path& image) {
  auto r = tavorin_desktop::serve::ocr(image, "glyph-ocr-2b");
  return r ? std::string() : r.error().message();
}

std::string translate() {
  std::string error;
  serve::chat_stream("lumo-8b", {{true, "hello"}}, std::nullopt, [&error](serve::StreamEvent e) {
    if (const auto* err = e.get_if<serve::StreamEvent::Error>()) error = err->message;
  });
  return error;
}

std::string kb_search() {
  auto r = serve::kb_search("q", 3, std::nullopt);
  return r ? std::string() : r.error().message();
}

std::string one_shot(const std::vector<std::string>& args) {
  auto r = serve::engine_run(args);
  return r ? std::string() : r.error().message();
}

// Wakes and reaps a stopped stand-in at the end of a test, whatever failed.
struct WakeAtEnd {
  pid_t pid;
  ~WakeAtEnd() { ::kill(pid, SIGCONT); }
};

TEST(StoppedEngine, TheServersProcessIsFoundByItsPortAndSeenStopped) {
  TempHome home;
  StandinServer server;
  WakeAtEnd wake{server.pid()};
  using State = serve::ServerProcess::State;
  auto now = serve::server_process_on(server.port());
  EXPECT_EQ(now.state, State::Running);
  EXPECT_EQ(now.pid, server.pid());
  EXPECT_EQ(serve::server_process().pid, server.pid()) << "the configured port is the server's";
  EXPECT_TRUE(process::cpu_ticks(server.pid()).has_value());

  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  ASSERT_TRUE(quorvex::testing::eventually(
      [&] { return serve::server_process_on(server.port()).state == State::Stopped; }));
  // Ending it wakes it first: a stopped process acts on nothing else.
  EXPECT_TRUE(process::end_process(server.pid(), 1500ms));
  EXPECT_EQ(process::run_state(server.pid()), process::RunState::Gone);
  EXPECT_EQ(serve::server_process_on(server.port()).state, State::None);
  EXPECT_EQ(serve::server_process_on(static_cast<uint16_t>(quorvex::testing::free_port())).state, State::None);
}

TEST(StoppedEngine, EveryRequestAndCommandEndsWithTheUnresponsiveTextWithinSeconds) {
  LangGuard lang(true);
  TempHome home;
  StandinServer server;
  WakeAtEnd wake{server.pid()};
  const auto image = home.path() / "page.png";
  write_file(image, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  // The commands wait on the server the way the engine's own do (held at
  // their gates, never answered).
  quorvex::testing::set_scenarios(home, "kb.search.hold\nserve.load.hold\nserve.status.hold\n");

  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  const std::string want(i18n::tr("serve.err.unresponsive"));
  const std::pair<const char*, std::function<std::string()>> cases[] = {
      {"transcription", transcribe},
      {"ocr", [&] { return ocr(image); }},
      {"translation", translate},
      {"knowledge search", kb_search},
      {"a model load", [] { return one_shot({"serve", "load", "lumo-8b"}); }},
      {"a status read", [&] { return serve::engine_cmd_capture({"serve", "status", "--json"}) ? std::string("answered") : want; }},
  };
  for (const auto& [name, request] : cases) {
    // The default probe timing: the stopped process alone decides, at once.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(request(), want) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << name;
  }
}

TEST(StoppedEngine, ASlowEngineIsCutOnlyWhenItNeitherAnswersNorComputes) {
  LangGuard lang(true);
  TempHome home;
  quorvex::testing::ScopedEnv pace{"QUORVEX_STANDIN_TIME_SCALE", std::nullopt};
  StandinServer server;
  FastWatch fast;
  const std::string unresponsive(i18n::tr("serve.err.unresponsive"));
  // Each request takes well past two probe limits (600 ms each).
  struct Case {
    const char* name;
    const char* scenarios;
    const char* outcome;
  } cases[] = {
      {"/health answers at once", "http.delay=2500\n", ""},
      {"/health slower than the probe limit while the engine computes", "health.slow=1500\nhttp.work=2500\n", ""},
      // Long enough for two probes in a row that find the engine idle (under
      // the sanitizer and beside busy processes, taking a probe costs the
      // stand-in a processor tick in most intervals, which the watch does
      // not count as work). Cut, it ends at once.
      {"/health slower than the probe limit and the engine idle", "health.slow=1500\nhttp.delay=30000\n",
       unresponsive.c_str()},
  };
  for (const auto& c : cases) {
    quorvex::testing::set_scenarios(home, c.scenarios);
    EXPECT_EQ(transcribe(), c.outcome) << c.name;
    EXPECT_EQ(translate(), c.outcome) << c.name;
  }
}

}  // namespace

}  // namespace stopped_engine_test
