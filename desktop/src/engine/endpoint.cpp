// What every HTTP call to the engine shares: the base address, the bearer
// header, error replies and failed requests as messages, the health probe.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/src/config.h"
#include "desktop/src/system/http.h"
#include "desktop/src/system/process.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/endpoint.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/json.h"

namespace tavorin_desktop::serve {

std::string base_url() { return "http://127.0.0.1:" + std::to_string(engine_port()); }

std::string auth_header() {
  using quorvex_common::config::Config;
  auto cfg = Config::load();
  // Without a readable configuration the engine expects the fallback key,
  // which is what a default record presents.
  std::string key = cfg ? cfg->effective_api_key() : Config::defaults().effective_api_key();
  return "Bearer " + key;
}

ErrorBody error_body(uint16_t status, std::string_view body) {
  if (status == 401) return {std::string("unauthorized"), std::string(i18n::tr("serve.err.unauthorized"))};
  ErrorBody out;
  auto j = read::parse(body);
  if (j && j->is_object()) {
    auto e = j->find("error");
    if (e != j->end() && e->is_object()) {
      auto code = e->find("code");
      if (code != e->end() && code->is_string()) out.code = code->get<std::string>();
      auto msg = e->find("message");
      if (msg != e->end() && msg->is_string() && !msg->get_ref<const std::string&>().empty()) {
        out.message = msg->get<std::string>();
        return out;
      }
    }
  }
  out.message = std::string(i18n::tr("serve.err.status"));
  return out;
}

bool health_within_at(const std::string& base, std::chrono::milliseconds limit) {
  return probe_health_at(base, limit) == Health::Up;
}

bool health_within(std::chrono::milliseconds limit) { return health_within_at(base_url(), limit); }

std::string request_failed_msg() {
  if (server_process().state == ServerProcess::State::Stopped) return std::string(i18n::tr("serve.err.unresponsive"));
  switch (probe_health_at(base_url(), std::chrono::seconds(3))) {
    case Health::Up: return std::string(i18n::tr("serve.err.slow"));
    case Health::NoAnswer: return std::string(i18n::tr("serve.err.unresponsive"));
    default: return std::string(i18n::tr("serve.err.unreachable"));
  }
}

Health probe_health_at(const std::string& base, std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  http::Request req;
  req.url = base + "/health";
  req.total_timeout = limit;
  if (stop) req.cancel = stop;
  const auto o = http::perform(req);
  if (o.complete()) {
    if (o.response->status >= 400) return Health::Other;
    auto j = read::parse(o.response->body);
    if (!j || !j->is_object()) return Health::Other;
    auto s = j->find("service");
    const bool ours =
        s != j->end() && s->is_string() && s->get_ref<const std::string&>().find("quorvex") != std::string::npos;
    return ours ? Health::Up : Health::Other;
  }
  if (o.response) return Health::Other;
  if (o.failure && o.failure->kind == http::Failure::Kind::Connect) return Health::Refused;
  if (o.failure && (o.failure->kind == http::Failure::Kind::Timeout || o.failure->kind == http::Failure::Kind::Cancelled))
    return Health::NoAnswer;
  return Health::Refused;
}

ServerProcess server_process_on(uint16_t port) {
  const auto pid = process::listener_pid(port);
  if (!pid) return {};
  switch (process::run_state(*pid)) {
    case process::RunState::Gone: return {};
    case process::RunState::Stopped: return {ServerProcess::State::Stopped, *pid};
    case process::RunState::Running: break;
  }
  return {ServerProcess::State::Running, *pid};
}

ServerProcess server_process() { return server_process_on(engine_port()); }

namespace {

std::atomic<int64_t> g_watch_period_ms{2000};
std::atomic<int64_t> g_watch_limit_ms{2500};
// How often the watch looks at the server's process between probes.
constexpr std::chrono::milliseconds kLookEvery{200};
// The processor time (clock ticks) between two probes that shows a process
// at work.
constexpr int64_t kWorkTicks = 2;

// The port of "http://host:port", 0 when there is none.
uint16_t port_of(std::string_view base) {
  const size_t colon = base.rfind(':');
  if (colon == std::string_view::npos) return 0;
  unsigned v = 0;
  const char* first = base.data() + colon + 1;
  const char* last = base.data() + base.size();
  auto [p, ec] = std::from_chars(first, last, v);
  return ec == std::errc() && p == last && v > 0 && v < 65536 ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

struct HealthWatch::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<bool> unresponsive{false};
  quorvex_common::CancelToken trip;
};

HealthWatch::HealthWatch() : HealthWatch(base_url()) {}

HealthWatch::HealthWatch(std::string base, Rule rule, quorvex_common::CancelToken trip)
    : s_(std::make_shared<Shared>()) {
  s_->trip = std::move(trip);
  const std::chrono::milliseconds period(g_watch_period_ms.load()), limit(g_watch_limit_ms.load());
  thread_ = std::thread([s = s_, base = std::move(base), rule, period, limit] {
    auto stopping = [&s] {
      std::lock_guard lock(s->mu);
      return s->stop;
    };
    auto found = [&s] {
      s->unresponsive = true;
      s->trip.cancel();
    };
    const uint16_t port = port_of(base);
    const auto look_every = std::min(kLookEvery, period);
    std::optional<pid_t> pid;
    // The process's processor time at the last probe; -1 when unknown.
    int64_t cpu = -1;
    auto ticks = [](std::optional<pid_t> p) -> int64_t {
      const auto t = p ? process::cpu_ticks(*p) : std::nullopt;
      return t ? static_cast<int64_t>(*t) : -1;
    };
    auto next_probe = std::chrono::steady_clock::now() + period;
    auto next_lookup = std::chrono::steady_clock::now();
    int misses = 0;
    for (;;) {
      {
        std::unique_lock lock(s->mu);
        if (s->cv.wait_for(lock, look_every, [&s] { return s->stop; })) return;
      }
      // The listener is looked up only once the wait outlasts a first pause,
      // so a quick command or request costs no walk through /proc; while none
      // is found, once a probe period.
      if (!pid && port && std::chrono::steady_clock::now() >= next_lookup) {
        next_lookup = std::chrono::steady_clock::now() + period;
        if (const auto p = server_process_on(port); p.state != ServerProcess::State::None) {
          pid = p.pid;
          cpu = ticks(pid);
        }
      }
      if (pid) {
        const auto state = process::run_state(*pid);
        if (state == process::RunState::Stopped) return found();
        if (state == process::RunState::Gone) {
          pid.reset();
          cpu = -1;
          if (rule == Rule::Request && !server_process_on(port).pid) return found();
        }
      }
      if (std::chrono::steady_clock::now() < next_probe) continue;
      const auto probe_stop = [&] { return stopping() || (pid && process::run_state(*pid) == process::RunState::Stopped); };
      const Health h = probe_health_at(base, limit, probe_stop);
      if (stopping()) return;
      next_probe = std::chrono::steady_clock::now() + period;
      if (pid && process::run_state(*pid) == process::RunState::Stopped) return found();
      const int64_t now_cpu = ticks(pid);
      // Two ticks at least (20 ms of processor time): a process that hangs
      // still spends a tick now and then on its timers and on taking the
      // probes it never answers (more often on a busy machine); one that
      // computes spends far more between two probes.
      const bool worked = cpu >= 0 && now_cpu >= cpu + kWorkTicks;
      cpu = now_cpu;
      if (h == Health::Up || h == Health::Other || worked) {
        // Any reply, even a refusal, shows a process that answers; processor
        // time used shows one that works.
        misses = 0;
      } else if (h == Health::Refused && rule == Rule::Command) {
        // Nothing listens: a restart in progress, or no server at all; the
        // command runs on.
        misses = 0;
      } else if (++misses >= 2) {
        return found();
      }
    }
  });
}

HealthWatch::~HealthWatch() {
  {
    std::lock_guard lock(s_->mu);
    s_->stop = true;
  }
  s_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HealthWatch::unresponsive() const { return s_->unresponsive.load(); }

void HealthWatch::set_timing(std::chrono::milliseconds period, std::chrono::milliseconds limit) {
  g_watch_period_ms = period.count() > 0 ? period.count() : 2000;
  g_watch_limit_ms = limit.count() > 0 ? limit.count() : 2500;
}

}  // namespace tavorin_desktop::serve
