// What every HTTP call to the engine shares: the base address, the bearer
// header, error replies and failed requests as messages, the health probe.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/src/config.h"
#include "desktop/src/system/http.h"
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

namespace {

std::atomic<int64_t> g_watch_period_ms{2000};
std::atomic<int64_t> g_watch_limit_ms{2500};

}  // namespace

struct HealthWatch::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<bool> unresponsive{false};
};

HealthWatch::HealthWatch() : HealthWatch(base_url()) {}

HealthWatch::HealthWatch(std::string base) : s_(std::make_shared<Shared>()) {
  const std::chrono::milliseconds period(g_watch_period_ms.load()), limit(g_watch_limit_ms.load());
  thread_ = std::thread([s = s_, base = std::move(base), period, limit] {
    auto stopping = [&s] {
      std::lock_guard lock(s->mu);
      return s->stop;
    };
    int misses = 0;
    for (;;) {
      {
        std::unique_lock lock(s->mu);
        if (s->cv.wait_for(lock, period, [&s] { return s->stop; })) return;
      }
      const Health h = probe_health_at(base, limit, stopping);
      if (stopping()) return;
      // Any reply, even a refusal, shows a process that answers.
      misses = h == Health::Up || h == Health::Other ? 0 : misses + 1;
      if (misses >= 2) {
        s->unresponsive = true;
        return;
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
