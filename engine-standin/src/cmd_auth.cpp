// `auth`: the account status, the device-code sign-in and the sign-out. The
// approval page that the sign-in's link points at is served by the HTTP part
// (http_device.cpp).
//
// State file (standin::state, <profile>/standin/):
//   auth.json  {"logged_in": bool, "email": "<text>", "available": <number>,
//               "pending": {"user_code": "<code>", "approved": bool}}
//              `pending` is the code of a sign-in waiting for approval.
//
// `auth login --device --json` prints one JSON object per line on standard
// output: a "pending" line with the code and two addresses of the approval page
// GET /device?user_code=<code> on this profile's engine server (opening it
// approves the code), then "done" once the code is approved. So that a run
// nobody watches still signs in, the code approves itself after a while.
// It ends by itself once the process named by QUORVEX_PARENT_PID is gone.
//
// Scenarios (prefix "auth.login."):
//   approve-after=<ms>  approve by itself after ms (time-scaled; default 3000)
//   manual              never approve by itself: only the page approves
//   email=<text>        the e-mail of the account that signs in
//   offline             the account has no `available` figure
//   no-complete         the pending line has no verification_uri_complete
//   noise               progress text and JSON without a usable stage around
//                       the pending line
//   two-pending         a second pending line with a new code shortly after
//   error[=<msg>]       an "error" line (without `message` when bare), exit 1
//   crash[=<msg>]       after the pending line a panic report on stderr, exit 101
//   last-line=<text>    after the pending line a log record and <text> as the
//                       last line on stderr, exit 1 without a final line
//   exit-silent         after the pending line exit 1, nothing on stderr
//   hang                print nothing and wait until killed (or orphaned)
// `auth.status.offline` leaves `available` out of the status reply;
// `auth.status` and `auth.logout` also take the generic scenarios (fail, reply, …).
//
// The desktop-process watch is this file's own: the shared one of the long
// jobs announces itself on standard error, which here is the sign-in log and
// would turn a silent exit into a "crash" with that line as its reason.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/src/config.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

using nlohmann::json;
using std::chrono::milliseconds;
namespace scenario = standin::scenario;
namespace state = standin::state;

namespace cmd_auth {

constexpr const char* kState = "auth";
constexpr const char* kDefaultEmail = "demo@quorvex.local";
constexpr long long kDefaultApproveMs = 3000;

std::string opt(const std::string& name) { return "auth.login." + name; }

[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string stat = ss.str();
  auto p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z';
}

// Ends this process once the desktop that started it is gone.
void follow_parent() {
  const char* v = std::getenv("QUORVEX_PARENT_PID");
  if (!v || !*v) return;
  char* end = nullptr;
  long pid = std::strtol(v, &end, 10);
  if (!end || *end != '\0' || pid <= 0) return;
  std::thread([pid] {
    for (;;) {
      if (process_gone(static_cast<pid_t>(pid))) {
        std::fprintf(stderr, "Error: 桌面端进程 %ld 已退出，登录中止\n", pid);
        leave(1);
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
  }).detach();
}

void line(const json& j) {
  std::printf("%s\n", j.dump().c_str());
  std::fflush(stdout);
}

std::string new_code() {
  static const char* kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> letter(0, 23), digit(0, 9);
  std::string code;
  for (int i = 0; i < 4; ++i) code += kLetters[letter(gen)];
  code += '-';
  for (int i = 0; i < 4; ++i) code += static_cast<char>('0' + digit(gen));
  return code;
}

std::string page_base() {
  using quorvex_common::config::Config;
  auto cfg = Config::load();
  int port = cfg ? cfg->serve_port : Config::defaults().serve_port;
  return "http://127.0.0.1:" + std::to_string(port) + "/device";
}

// Records `code` as the one waiting for approval and prints its pending line.
void announce(const std::string& code) {
  state::update(kState, [&](json& s) {
    if (!s.is_object()) s = json::object();
    s["pending"] = {{"user_code", code}, {"approved", false}};
  });
  json p = {{"stage", "pending"}, {"user_code", code}, {"verification_uri", page_base()},
            {"expires_in", 600}, {"interval", 1}};
  if (!scenario::active(opt("no-complete"))) p["verification_uri_complete"] = page_base() + "?user_code=" + code;
  line(p);
}

bool approved(const std::string& code) {
  json s = state::read(kState);
  if (!s.is_object() || !s.contains("pending") || !s["pending"].is_object()) return false;
  const json& p = s["pending"];
  return p.value("user_code", std::string()) == code && p.value("approved", false);
}

void sign_in() {
  std::string email = scenario::param(opt("email")).value_or(kDefaultEmail);
  bool offline = scenario::active(opt("offline"));
  state::update(kState, [&](json& s) {
    if (!s.is_object()) s = json::object();
    s["logged_in"] = true;
    s["email"] = email;
    if (offline)
      s.erase("available");
    else
      s["available"] = 100;
    s.erase("pending");
  });
}

int login(const standin::Invocation& inv) {
  if (!inv.has("--device")) return standin::fail("only the device sign-in is supported (--device)");
  follow_parent();
  if (scenario::active(opt("hang")))
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  const bool noise = scenario::active(opt("noise"));
  if (noise) {
    std::printf("正在连接账号服务…\n");
    line({{"progress", 0.1}});
    line({{"stage", "waiting"}});
    line({{"stage", 5}});
  }
  if (auto msg = scenario::param(opt("error"))) {
    json e = {{"stage", "error"}};
    if (!msg->empty()) e["message"] = *msg;
    line(e);
    return 1;
  }
  std::string code = new_code();
  announce(code);
  if (noise) {
    std::printf("\n   \nwaiting for approval...\n");
    line({{"stage", "polling"}});
    std::fflush(stdout);
  }
  if (auto msg = scenario::param(opt("crash"))) {
    scenario::sleep_scaled(milliseconds(50));
    std::fprintf(stderr, "\nthread 'main' panicked at standin/src/cmd_auth.cpp:171:9:\n%s\n"
                         "note: run with `QUORVEX_BACKTRACE=1` environment variable to display a backtrace\n",
                 msg->empty() ? "device authorization response was malformed" : msg->c_str());
    leave(101);
  }
  if (auto last = scenario::param(opt("last-line"))) {
    std::fprintf(stderr, "\x1b[2m2026-01-01T00:00:00.000000Z\x1b[0m \x1b[31mERROR\x1b[0m quorvex::auth: giving up\n%s\n",
                 last->c_str());
    leave(1);
  }
  if (scenario::active(opt("exit-silent"))) leave(1);

  const auto start = std::chrono::steady_clock::now();
  const bool manual = scenario::active(opt("manual"));
  const auto approve_after = scenario::scaled(milliseconds(scenario::param_int(opt("approve-after"), kDefaultApproveMs)));
  bool second_sent = !scenario::active(opt("two-pending"));
  const auto second_at = scenario::scaled(milliseconds(200));
  for (;;) {
    auto waited = std::chrono::steady_clock::now() - start;
    if (!second_sent && waited >= second_at) {
      code = new_code();
      announce(code);
      second_sent = true;
    }
    if (approved(code) || (!manual && second_sent && waited >= approve_after)) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  sign_in();
  line({{"stage", "done"}});
  return 0;
}

int status(const standin::Invocation& inv) {
  json s = state::read(kState);
  bool in = s.is_object() && s.value("logged_in", false);
  if (!inv.json) {
    std::printf("%s\n", in ? ("已登录：" + s.value("email", std::string())).c_str() : "未登录");
    return 0;
  }
  json out = {{"logged_in", in}};
  if (in) {
    out["email"] = s.value("email", std::string());
    if (s.contains("available") && s["available"].is_number() && !scenario::active("auth.status.offline"))
      out["available"] = s["available"];
  }
  return standin::print_json(out);
}

int logout(const standin::Invocation& inv) {
  state::update(kState, [](json& s) { s = json{{"logged_in", false}}; });
  if (inv.json) return standin::print_json({{"ok", true}});
  std::printf("已退出登录\n");
  return 0;
}

standin::Registrar status_cmd({"auth", "status"}, status);
standin::Registrar login_cmd({"auth", "login"}, login);
standin::Registrar logout_cmd({"auth", "logout"}, logout);

}  // namespace cmd_auth
