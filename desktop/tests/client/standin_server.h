#pragma once
// Runs the stand-in engine's HTTP server for one test: picks a free port,
// records it as the profile's serve port (through the stand-in's own
// `config set`, so the rest of config.toml stays), starts `quorvex serve` as a
// child of the test and waits for /health. The destructor ends and reaps it.
// Construct it after the test's TempHome.
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/system/process.h"
#include "desktop/src/engine/engine.h"
#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace quorvex::testing {

// Records `port` as the serve port of the profile under the current HOME
// (through the stand-in's `config set`, so the rest of config.toml stays) and
// makes the desktop read it again.
inline void set_serve_port(uint16_t port) {
  namespace process = tavorin_desktop::process;
  auto set = process::Command(standin_path().string())
                 .args({"config", "set", "serve-port", std::to_string(port)})
                 .output();
  if (!set || !set->status.success()) throw std::runtime_error("config set serve-port failed");
  tavorin_desktop::serve::testing::reset_engine_port();
}

// For a test that needs no engine listening: points the profile under the
// current HOME at a free port of its own, so an engine that a user or
// scripts/run.sh keeps on the default port is never reached. Call it after
// the test's TempHome. Returns the port.
inline uint16_t use_unused_port() {
  const auto port = static_cast<uint16_t>(free_port());
  set_serve_port(port);
  return port;
}

class StandinServer {
 public:
  // A port found free may be taken by another test's server before ours binds
  // it: ours then cannot bind, and the health probe would be answered by the
  // other one. A new port is tried until the server listening is our child.
  StandinServer() {
    for (int attempt = 1;; ++attempt) {
      port_ = static_cast<uint16_t>(free_port());
      if (start()) return;
      if (attempt == 5) throw std::runtime_error("the stand-in could not bind a port of its own");
    }
  }
  ~StandinServer() {
    (void)kill_pid(child_.pid(), SIGTERM);
    auto end = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < end) {
      auto st = child_.try_wait();
      if (!st || st->has_value()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)child_.kill_and_reap();
  }
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return child_.pid(); }

 private:
  // Starts `quorvex serve` on port_; false when the port turned out to be
  // another server's (the child is ended then).
  bool start() {
    namespace process = tavorin_desktop::process;
    set_serve_port(port_);
    auto child = process::Command(standin_path().string())
                     .args({"serve", "--port", std::to_string(port_)})
                     .env_remove("QUORVEX_PARENT_PID")
                     .set_stdin(process::Stdio::null())
                     .set_stdout(process::Stdio::null())
                     .set_stderr(process::Stdio::null())
                     .spawn();
    if (!child) throw std::runtime_error("cannot start the stand-in: " + child.error().message());
    child_ = std::move(*child);
    auto end = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(std::chrono::seconds(10));
    while (!tavorin_desktop::serve::health_within_at(base(), std::chrono::milliseconds(300))) {
      if (auto st = child_.try_wait(); st && st->has_value()) return false;
      if (std::chrono::steady_clock::now() > end) {
        // The constructor fails, so no destructor would end it.
        (void)child_.kill_and_reap();
        throw std::runtime_error("the stand-in did not come up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (process::listener_pid(port_) == child_.pid()) return true;
    (void)child_.kill_and_reap();
    return false;
  }

  uint16_t port_ = 0;
  tavorin_desktop::process::Child child_;
};

// The scenario file of the default profile under `home`: one scenario per line.
inline void set_scenarios(const TempHome& home, const std::string& lines) {
  write_file(home.product() / "profiles" / "default" / "standin-scenario", lines);
}

// The chat requests the stand-in has served for the default profile under
// `home`, oldest first (the last 100): each one's last user message (its
// first and last 4 KB when longer).
inline std::vector<std::string> chat_journal(const TempHome& home) {
  const auto text = read_file(home.product() / "profiles" / "default" / "standin" / "chat.json");
  std::vector<std::string> out;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("recent") || !j["recent"].is_array()) return out;
  for (const auto& r : j["recent"]) out.push_back(r.value("user", std::string()));
  return out;
}

}  // namespace quorvex::testing
