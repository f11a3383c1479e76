// The runners against the real stand-in engine, and the detached server start.
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace serve_run_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::eventually;
using quorvex::testing::set_scenarios;
using quorvex::testing::process_gone;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

using quorvex::testing::LangGuard;

namespace {

// Other `quorvex serve --port <port>` processes than `keep` (the port is unique
// to the test, so this never sees another test's server).
bool other_servers_on(uint16_t port, pid_t keep) {
  const std::string want = std::string("serve") + '\0' + "--port" + '\0' + std::to_string(port);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == keep) continue;
    std::ifstream f(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (cmd.find(want) != std::string::npos && !process_gone(std::stoi(name))) return true;
  }
  return false;
}

}  // namespace

TEST(EngineRun, TurnsEachFailureIntoItsMessage) {
  TempHome home;
  struct Case {
    const char* scenario;
    std::string expected;
  } cases[] = {
      {"config.show.fail=model not found", "model not found"},
      {"config.show.fail-color=disk full", "disk full"},
      {"config.show.panic=index out of range", "index out of range"},
      {"config.show.fail-logs", "命令失败"},
      {"config.show.logs\nconfig.show.fail=port busy", "port busy"},
      {"config.show.reply={\"ok\":true}\nconfig.show.exit=3", "命令失败"},
  };
  for (const auto& c : cases) {
    set_scenarios(home, c.scenario);
    auto r = serve::engine_run({"config", "show", "--json"});
    ASSERT_FALSE(r.ok()) << c.scenario;
    EXPECT_EQ(r.error().message(), c.expected) << c.scenario;
  }
  set_scenarios(home, "");
  auto unknown = serve::engine_run({"no-such-command"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown command `no-such-command`");
}

TEST(EngineRun, SuccessIsTheTrimmedOutput) {
  TempHome home;
  auto r = serve::engine_run({"config", "set", "serve-port", "23001"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "serve-port = 23001");
  // Log noise on standard error does not matter when the command succeeds.
  set_scenarios(home, "config.show.logs");
  auto show = serve::engine_run({"config", "show", "--json"});
  ASSERT_TRUE(show.ok());
  EXPECT_EQ(show->front(), '{');
  EXPECT_EQ(show->back(), '}');
}

TEST(EngineRun, AProgramThatCannotStartIsUnreachable) {
  LangGuard lang;
  process::Command missing("/nonexistent/folder/quorvex");
  i18n::set_english(false);
  auto zh = serve::run_for_text(missing);
  ASSERT_FALSE(zh.ok());
  EXPECT_EQ(zh.error().message(), "连不上本机引擎");
  i18n::set_english(true);
  auto en = serve::run_for_text(missing);
  ASSERT_FALSE(en.ok());
  EXPECT_EQ(en.error().message(), "Can't reach the on-device engine");
}

// A one-shot command has no time limit: a hung one runs until it is stopped,
// and the stop kills and reaps it.
TEST(EngineRun, AHungCommandRunsUntilItIsStoppedAndLeavesNoChild) {
  TempHome home;
  LangGuard lang(true);
  quorvex::testing::use_unused_port();  // no server: nothing finds it stopped
  set_scenarios(home, "hang");
  quorvex_common::CancelToken stop;
  std::optional<std::string> error;
  std::thread search([&] {
    auto r = serve::kb_search("q", 3, std::nullopt, stop);
    error = r ? std::string() : r.error().message();
  });
  ASSERT_TRUE(eventually([] { return process::tied_children().size() == 1; }));
  const pid_t child = process::tied_children()[0];
  stop.cancel();
  search.join();
  EXPECT_EQ(error, std::string(i18n::tr("serve.err.stopped")));
  EXPECT_TRUE(process::tied_children().empty());
  EXPECT_TRUE(process_gone(child));
  // Killed and reaped: not even a zombie is left.
  int wstatus = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &wstatus, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(EngineCmdCapture, OnlyAZeroExitCounts) {
  TempHome home;
  auto ok = serve::engine_cmd_capture({"serve", "status", "--json"});
  ASSERT_TRUE(ok.has_value());
  auto j = nlohmann::json::parse(*ok);
  EXPECT_EQ(j["running"], false);

  set_scenarios(home, "serve.status.reply={\"running\":true}\nserve.status.exit=2");
  EXPECT_EQ(serve::engine_cmd_capture({"serve", "status", "--json"}), std::nullopt);
  set_scenarios(home, "serve.status.panic");
  EXPECT_EQ(serve::engine_cmd_capture({"serve", "status", "--json"}), std::nullopt);
}

TEST(EngineCommands, ParentPidIsRemovedForRunnersAndSetForJobs) {
  TempHome home;
  setenv(serve::kParentPidEnv, "4242", 1);
  EXPECT_EQ(serve::engine_cmd_capture({"__env", serve::kParentPidEnv}), std::nullopt);
  EXPECT_FALSE(serve::engine_run({"__env", serve::kParentPidEnv}).ok());
  EXPECT_TRUE(serve::engine_cmd_capture({"__env", "HOME"}).has_value());

  process::Command job = serve::engine_cli_command();
  job.args({"__env", serve::kParentPidEnv});
  serve::with_parent_pid(job);
  auto out = serve::run_for_text(job);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, std::to_string(::getpid()));
  unsetenv(serve::kParentPidEnv);
}

TEST(EnginePort, ReadOnceFromTheConfiguration) {
  TempHome home;
  serve::testing::reset_engine_port();
  write_file(home.product() / "profiles/default/config.toml", "serve_port = 8080\n");
  EXPECT_EQ(serve::engine_port(), 8080);
  write_file(home.product() / "profiles/default/config.toml", "serve_port = 9090\n");
  EXPECT_EQ(serve::engine_port(), 8080);  // fixed for the life of the process
  EXPECT_EQ(serve::base_url(), "http://127.0.0.1:8080");

  serve::testing::reset_engine_port();
  write_file(home.product() / "profiles/default/config.toml", "serve_port = \"oops\"\n");
  EXPECT_EQ(serve::engine_port(), 11520);

  serve::testing::reset_engine_port();
  fs::remove(home.product() / "profiles/default/config.toml");
  std::vector<std::thread> threads;
  std::vector<uint16_t> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = serve::engine_port(); });
  for (auto& t : threads) t.join();
  for (auto p : seen) EXPECT_EQ(p, 11520);
  serve::testing::reset_engine_port();
}

class ServeLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = static_cast<uint16_t>(quorvex::testing::free_port());
    ASSERT_TRUE(serve::engine_run({"config", "set", "serve-port", std::to_string(port_)}).ok());
    serve::testing::reset_engine_port();
  }
  void TearDown() override {
    // Never leave a server behind, whatever the test did.
    (void)serve::engine_cmd({"serve", "stop"}).status();
    serve::testing::reset_engine_port();
  }
  // The engine lifecycle's wait: one probe, then up to 12 rounds of a pause
  // and another probe.
  bool wait_until_up() {
    using namespace std::chrono_literals;
    if (serve::health_within(800ms)) return true;
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(500ms);
      if (serve::health_within(800ms)) return true;
    }
    return false;
  }
  TempHome home_;
  uint16_t port_ = 0;
};

TEST_F(ServeLifecycle, StartedDetachedAnsweringHealthAndStoppedWithoutARemnant) {
  EXPECT_FALSE(serve::health_within(std::chrono::milliseconds(300)));
  serve::try_start_serve();
  // The server is not our child and no intermediate process waits to be reaped.
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(wait_until_up());
  EXPECT_EQ(serve::engine_port(), port_);

  auto st = serve::engine_cmd_capture({"serve", "status", "--json"});
  ASSERT_TRUE(st.has_value());
  auto j = nlohmann::json::parse(*st);
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["port"], port_);
  pid_t pid = j["pid"].get<pid_t>();
  EXPECT_EQ(::getsid(pid) == ::getsid(0), false);

  // A second start while it runs leaves the first one serving.
  serve::try_start_serve();
  EXPECT_TRUE(serve::health_within(std::chrono::milliseconds(800)));
  // Let the second server see the first one and give up before stopping, or it
  // could take over the freed port and be the one the last status reports.
  EXPECT_TRUE(eventually([&] { return !other_servers_on(port_, pid); }));

  auto stop = serve::engine_cmd({"serve", "stop"}).status();
  ASSERT_TRUE(stop.ok());
  EXPECT_TRUE(stop->success());
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(serve::health_within(std::chrono::milliseconds(300)));
  auto after = nlohmann::json::parse(serve::engine_cmd_capture({"serve", "status", "--json"}).value_or("{}"));
  EXPECT_EQ(after["running"], false);
}

TEST_F(ServeLifecycle, RestartComesBackOnTheConfiguredPort) {
  serve::try_start_serve();
  ASSERT_TRUE(wait_until_up());
  pid_t before = nlohmann::json::parse(*serve::engine_cmd_capture({"serve", "status", "--json"}))["pid"];
  auto r = serve::engine_run({"serve", "restart"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(serve::health_within(std::chrono::milliseconds(800)));
  pid_t after = nlohmann::json::parse(*serve::engine_cmd_capture({"serve", "status", "--json"}))["pid"];
  EXPECT_NE(before, after);
  EXPECT_TRUE(eventually([&] { return process_gone(before); }));
}

// Whoever holds the port, a plain listener or a server that would share it
// (another engine's socket set to be reused by others, as a web library's
// default is), the server gives up at once instead of taking part of the
// port's connections.
TEST_F(ServeLifecycle, ServerExitsByItselfWhenThePortIsTaken) {
  for (const int option : {SO_REUSEADDR, SO_REUSEPORT}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // Bounded: a server that did bind would serve until it is stopped.
    auto r = process::Command(quorvex::testing::standin_path().string())
                 .args({"serve", "--port", std::to_string(port_)})
                 .time_limit(quorvex::testing::scaled_limit(std::chrono::seconds(10)))
                 .output();
    ::close(fd);
    ASSERT_TRUE(r.ok()) << option;
    EXPECT_FALSE(r->status.timed_out) << option;
    EXPECT_FALSE(r->status.success()) << option;
    EXPECT_NE(r->err.find("port " + std::to_string(port_) + " is already in use"), std::string::npos)
        << option << ": " << r->err;
  }
}

TEST_F(ServeLifecycle, StopWithoutAServerIsHarmless) {
  auto r = serve::engine_run({"serve", "stop"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "engine is not running");
}

}  // namespace serve_run_test
