// The approval page of the device-code sign-in (`auth login`, cmd_auth.cpp):
// GET /device?user_code=<code> on the profile's engine server approves the
// pending code in the account's state file; a browser opens it without the
// API key.
#include <string>

#include "engine-standin/src/http_server.h"
#include "engine-standin/src/state.h"

using nlohmann::json;
namespace state = standin::state;

namespace http_device {

constexpr const char* kState = "auth";

// Title and body go into the HTML as they are, with no escaping, so a caller has to pass text that
// is already fit for markup. The title appears twice, in the tab and as the heading.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"font-family:sans-serif;max-width:32em;margin:4em auto\"><h1>" + title +
         "</h1>" + body + "</body></html>";
}

// Decides whether the 404 page may echo the code: 1 to 16 characters from A-Z, 0-9 and '-'.
// "ABCD-1234" passes, while "abcd" or "<b>" fails and is shown as "?".
bool plain_code(const std::string& c) {
  if (c.empty() || c.size() > 16) return false;
  for (char ch : c)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

// Without a code this shows the entry form, which submits back to the same path. With one, it
// approves the pending sign-in on an exact match, or answers 404.
void device_page(const httplib::Request& req, httplib::Response& res) {
  std::string code = req.get_param_value("user_code");
  if (code.empty()) {
    res.set_content(page("授权登录 / Approve sign-in",
                         "<form method=\"get\" action=\"/device\"><input name=\"user_code\" "
                         "placeholder=\"ABCD-1234\"> <button>批准 / Approve</button></form>"),
                    "text/html; charset=utf-8");
    return;
  }
  // Set only inside the update callback, so a missing "pending" object and a different code both
  // end in the 404 below.
  bool ok = false;
  state::update(kState, [&](json& s) {
    if (!s.is_object() || !s.contains("pending") || !s["pending"].is_object()) return;
    json& p = s["pending"];
    if (p.value("user_code", std::string()) != code) return;
    p["approved"] = true;
    ok = true;
  });
  if (!ok) {
    res.status = 404;
    res.set_content(page("授权码无效 / Unknown code",
                         "<p>" + std::string(plain_code(code) ? code : "?") + "</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  res.set_content(page("已批准 / Approved", "<p>" + code + " — 可以回到应用了 / you can return to the app.</p>"),
                  "text/html; charset=utf-8");
}

// The third value sets `open`, which lets the request past the key check.
standin::http::Route device_route({"GET", "/device", true}, device_page);

}  // namespace http_device
