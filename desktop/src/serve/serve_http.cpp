// What every HTTP call to the engine shares: the base address, the bearer
// header, error replies and failed requests as messages, the health probe.
#include <nlohmann/json.hpp>

#include "common/src/config.h"
#include "desktop/src/serve/http.h"
#include "desktop/src/i18n.h"
#include "desktop/src/serve/serve_http.h"
#include "desktop/src/serve/cmd.h"
#include "desktop/src/serve/json.h"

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
  http::Request req;
  req.url = base + "/health";
  req.total_timeout = limit;
  auto o = http::perform(req);
  if (!o.complete() || o.response->status >= 400) return false;
  auto j = read::parse(o.response->body);
  if (!j || !j->is_object()) return false;
  auto s = j->find("service");
  return s != j->end() && s->is_string() && s->get_ref<const std::string&>().find("quorvex") != std::string::npos;
}

bool health_within(std::chrono::milliseconds limit) { return health_within_at(base_url(), limit); }

std::string request_failed_msg() {
  bool up = health_within(std::chrono::seconds(3));
  return std::string(i18n::tr(up ? "serve.err.slow" : "serve.err.unreachable"));
}

}  // namespace tavorin_desktop::serve
