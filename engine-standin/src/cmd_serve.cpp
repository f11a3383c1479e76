// `serve`: the HTTP server, its stop and restart, and the status and scheduler
// reports.
//
// State files (standin::state, <profile>/standin/):
//   serve.json   {"pid": <int>, "port": <int>}  the running server of this
//                profile, written once the port is bound, cleared on exit.
//   sched.json   what the running server is doing: the requests it serves,
//                the model it loads, the model it loaded last (written by the
//                server itself, see sched.h).
//   engine.json  what tests and other command groups tell the status reports:
//                {"loaded": "<model id>", "load_error": {"model": "<id>", …},
//                 "degraded": bool, "on_cpu": bool,
//                 "sched": {"current": {"ability": "<asr|ocr|…>"} | null,
//                           "queue_len": <int>, "loading": "<model id>" | null}}
//                Every member is optional; `loaded` and `sched` are only
//                reported while a server runs.
//
// Which one the reports take:
//   - No server runs: `loaded` is null and the scheduler is idle (current
//     null, running false, queue_len 0, loading null), whatever the files say.
//   - `sched` present in engine.json (an object): it is the whole scheduler
//     reply, the server's own picture is not looked at.
//   - `loaded` present in engine.json: it is the loaded model (null or a
//     model id), else the model the server loaded last for a request.
//   - Otherwise the server's own picture from sched.json; an idle scheduler
//     when the file is missing or was written by another (dead) server.
// `running` of the scheduler reply is true exactly while `current` is set.
// Scenarios: serve.status.degraded and serve.status.on-cpu force those flags
// on (the engine healed itself / runs without a GPU).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/src/config.h"
#include "engine-standin/src/catalog.h"
#include "engine-standin/src/http_server.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/sched.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

using nlohmann::json;

namespace cmd_serve {

struct Server {
  pid_t pid;
  int port;
};

std::string read_proc(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Alive, not a zombie, and a stand-in `serve` process (a pid file can outlive
// its server and the pid be reused by an unrelated program).
bool is_our_server(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::string stat = read_proc(pid, "stat");
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size() || stat[close_paren + 2] == 'Z')
    return false;
  std::string cmdline = read_proc(pid, "cmdline");
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    argv.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (argv.size() < 2 || argv[1] != "serve") return false;
  std::string name = argv[0].substr(argv[0].rfind('/') == std::string::npos ? 0 : argv[0].rfind('/') + 1);
  return name == "quorvex";
}

std::optional<Server> running_server() {
  json s = standin::state::read("serve");
  if (!s.is_object() || !s.value("pid", json()).is_number_integer()) return std::nullopt;
  pid_t pid = s["pid"].get<pid_t>();
  if (pid == ::getpid() || !is_our_server(pid)) return std::nullopt;
  return Server{pid, s.value("port", 0)};
}

void clear_pid_file(pid_t pid) {
  standin::state::update("serve", [&](json& v) {
    if (v.is_object() && v.value("pid", json()).is_number_integer() && v["pid"].get<pid_t>() == pid)
      v = json::object();
  });
}

uint16_t config_port() {
  auto cfg = quorvex_common::config::Config::load();
  return cfg ? cfg->serve_port : 11520;
}

std::optional<uint16_t> parse_port(const std::string& s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  int v = std::stoi(s);
  if (v < 1 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!is_our_server(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !is_our_server(pid);
}

// Ends the profile's server; false when none was running.
bool stop_server() {
  auto s = running_server();
  if (!s) return false;
  ::kill(s->pid, SIGTERM);
  if (!wait_gone(s->pid, std::chrono::seconds(5))) {
    ::kill(s->pid, SIGKILL);
    wait_gone(s->pid, std::chrono::seconds(2));
  }
  clear_pid_file(s->pid);
  return true;
}

bool healthy(uint16_t port) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(0, 300000);
  cli.set_read_timeout(1, 0);
  auto r = cli.Get("/health");
  return r && r->status == 200;
}

// Starts `quorvex serve --port <port>` in its own session through an
// intermediate process that is reaped at once, with null standard streams.
bool start_detached(uint16_t port) {
  std::string exe = standin::self_exe();
  std::string port_s = std::to_string(port);
  std::vector<char*> argv = {exe.data(), const_cast<char*>("serve"), const_cast<char*>("--port"), port_s.data(),
                             nullptr};
  pid_t mid = ::fork();
  if (mid < 0) return false;
  if (mid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    ::close_range(3, ~0U, 0);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int st = 0;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  return true;
}

int serve_main(const standin::Invocation& inv) {
  if (auto words = inv.positional({"--port"}); !words.empty()) {
    std::fprintf(stderr, "Error: unknown command `serve %s`\n", words[0].c_str());
    return 2;
  }
  uint16_t port = config_port();
  if (auto p = inv.flag("--port")) {
    auto parsed = parse_port(*p);
    if (!parsed) return standin::fail("invalid port `" + *p + "`");
    port = *parsed;
  }
  if (auto s = running_server())
    return standin::fail("the engine is already running (pid " + std::to_string(s->pid) + ", port " +
                         std::to_string(s->port) + ")");
  // Every upload is read whole into memory (megabytes per request): the
  // blocks freed after one request serve the next, instead of going back to
  // the system and being faulted in again.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  bool bound = standin::http::serve(port, [&] {
    standin::state::update("serve", [&](json& v) { v = {{"pid", ::getpid()}, {"port", port}}; });
    std::fprintf(stderr, "listening on 127.0.0.1:%u\n", port);
  });
  if (!bound) return standin::fail("port " + std::to_string(port) + " is already in use");
  standin::sched::clear(::getpid());
  clear_pid_file(::getpid());
  return 0;
}

standin::Registrar serve_cmd({"serve"}, serve_main);

standin::Registrar stop_cmd({"serve", "stop"}, [](const standin::Invocation&) {
  std::printf(stop_server() ? "engine stopped\n" : "engine is not running\n");
  return 0;
});

standin::Registrar restart_cmd({"serve", "restart"}, [](const standin::Invocation& inv) {
  uint16_t port = config_port();
  if (auto p = inv.flag("--port")) {
    auto parsed = parse_port(*p);
    if (!parsed) return standin::fail("invalid port `" + *p + "`");
    port = *parsed;
  }
  stop_server();
  if (!start_detached(port)) return standin::fail("could not start the engine");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (healthy(port)) {
      std::printf("engine restarted on port %u\n", port);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return standin::fail("the engine did not come up on port " + std::to_string(port));
});

// The member `key` of `obj` when `ok` accepts it, else `fallback`.
json pick(const json& obj, const char* key, bool (json::*ok)() const noexcept, json fallback) {
  auto it = obj.find(key);
  return it != obj.end() && ((*it).*ok)() ? *it : fallback;
}

json engine_state() {
  json e = standin::state::read("engine");
  return e.is_object() ? e : json::object();
}

// `serve load <model>`: a catalog id of an installed model, or the path of an
// installed tuned model or of an imported model file. Needs a running server;
// the model becomes the loaded one that `serve status` reports.
bool loadable(const std::string& model, std::string& why) {
  if (auto m = standin::catalog::find(model)) {
    if (m->value("installed", false)) return true;
    why = "模型未安装：" + model;
    return false;
  }
  auto listed = [&](const char* file, const char* key) {
    json all = standin::state::read(file);
    if (!all.is_object() || !all.contains("models") || !all["models"].is_array()) return false;
    for (const json& m : all["models"])
      if (m.is_object() && m.value(key, json()).is_string() && m[key] == model && m.value("installed", false))
        return true;
    return false;
  };
  if (listed("finetune", "path") || listed("imports", "ggufPath")) return true;
  why = "未知模型：" + model;
  return false;
}

standin::Registrar load_cmd({"serve", "load"}, [](const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex serve load <模型>");
  if (!running_server()) return standin::fail("引擎未运行");
  std::string why;
  if (!loadable(pos[0], why)) return standin::fail(why);
  standin::state::update("engine", [&](json& e) {
    if (!e.is_object()) e = json::object();
    e["loaded"] = pos[0];
  });
  std::printf("已加载 %s\n", pos[0].c_str());
  return 0;
});

standin::Registrar status_cmd({"serve", "status"}, [](const standin::Invocation& inv) {
  auto s = running_server();
  json e = engine_state();
  json loaded;
  if (s && e.contains("loaded"))
    loaded = pick(e, "loaded", &json::is_string, json());
  else if (s)
    if (auto live = standin::sched::live(s->pid)) loaded = pick(*live, "loaded", &json::is_string, json());
  json load_error = pick(e, "load_error", &json::is_object, json());
  json out = {{"running", s.has_value()},
              {"pid", s ? json(s->pid) : json()},
              {"port", s ? s->port : config_port()},
              {"loaded", loaded},
              {"load_error", load_error},
              {"degraded", standin::scenario::active("serve.status.degraded") ||
                               pick(e, "degraded", &json::is_boolean, false).get<bool>()},
              {"on_cpu", standin::scenario::active("serve.status.on-cpu") ||
                             pick(e, "on_cpu", &json::is_boolean, false).get<bool>()}};
  if (inv.json) return standin::print_json(out);
  if (!s) {
    std::printf("engine: stopped\n");
  } else {
    std::printf("engine: running on 127.0.0.1:%d (pid %d)\n", s->port, s->pid);
    std::printf("loaded: %s\n", loaded.is_string() ? loaded.get<std::string>().c_str() : "-");
  }
  return 0;
});

standin::Registrar sched_cmd({"serve", "sched"}, [](const standin::Invocation& inv) {
  auto s = running_server();
  json sched = json::object();
  if (s) {
    json e = engine_state();
    if (e.contains("sched"))
      sched = pick(e, "sched", &json::is_object, json::object());
    else if (auto live = standin::sched::live(s->pid))
      sched = *live;
  }
  json current = pick(sched, "current", &json::is_object, json());
  json out = {{"current", current},
              {"running", !current.is_null()},
              {"queue_len", pick(sched, "queue_len", &json::is_number_integer, 0)},
              {"loading", pick(sched, "loading", &json::is_string, json())}};
  if (inv.json) return standin::print_json(out);
  std::printf("current: %s\nqueue: %s\n",
              current.is_null() ? "-" : current.value("ability", std::string("?")).c_str(),
              out["queue_len"].dump().c_str());
  return 0;
});

}  // namespace cmd_serve
