// An engine stopped in the middle of a long request (SIGSTOP: it takes the
// connection and never answers): transcription, OCR and a streamed translation
// end with the engine-unresponsive text once the health probes go unanswered,
// long before their own limits of minutes. A slow engine that still answers
// its health probe is left to finish.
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
#include "testsupport/temp_home.h"

namespace serve = tavorin_desktop::serve;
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

TEST(StoppedEngine, LongRequestsEndWithTheUnresponsiveText) {
  LangGuard lang(true);
  TempHome home;
  StandinServer server;
  FastWatch fast;
  const auto image = home.path() / "page.png";
  write_file(image, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));

  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  const std::string want(i18n::tr("serve.err.unresponsive"));
  const std::pair<const char*, std::function<std::string()>> cases[] = {
      {"transcription", transcribe},
      {"ocr", [&] { return ocr(image); }},
      {"translation", translate},
  };
  for (const auto& [name, request] : cases) EXPECT_EQ(request(), want) << name;
  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
}

TEST(StoppedEngine, ASlowEngineThatStillAnswersIsNotCutShort) {
  LangGuard lang(true);
  TempHome home;
  StandinServer server;
  FastWatch fast;
  // Each request waits well past two probe limits; /health answers at once.
  quorvex::testing::set_scenarios(home, "http.delay=2500\n");
  EXPECT_EQ(transcribe(), "");
  EXPECT_EQ(translate(), "");
}

}  // namespace
