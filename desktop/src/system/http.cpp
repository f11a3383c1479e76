/*
 * Runs one HTTP request from start to end on the calling thread, with libcurl loaded at run time.
 * `perform` sets up an easy handle and a `Transfer`, `run_transfer` drives them in a loop, and
 * libcurl calls back into `on_write`, `on_header`, `on_read` and `on_progress`, which reach the
 * same `Transfer` through their user pointer. The callbacks move the body and keep the activity
 * time that `watchdog_fired` holds against the idle limit. The flags left in `Transfer` let
 * `classify` tell apart causes that share one libcurl result code.
 */
#include "desktop/src/system/http.h"

// The macros that check setopt's argument types call the functions by name;
// here they are reached through the table below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tavorin_desktop::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl is opened on the first exchange, not linked: with the libraries it
// pulls in (TLS, Kerberos, LDAP, SSH and more) it would be loaded and
// relocated before `main` at every start of the window, which speaks HTTP
// only later and in the background.
struct Curl {
  // decltype names each function without referring to its symbol, so the table needs nothing from
  // libcurl at link time. After a failed load some or all pointers stay null, so `error` must be
  // checked before one is called.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  std::string error;  // why it could not be opened; empty once it is
};

// Stores the symbol with the type of the field it goes to. The first missing name stays in
// `error`; later ones do not overwrite it.
template <typename Fn>
bool resolve(void* lib, const char* name, Fn& out, std::string& error) {
  out = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (!out && error.empty()) error = std::string("libcurl has no ") + name;
  return out != nullptr;
}

// Opened once (and never closed); also runs libcurl's global setup, which must
// happen before any thread uses it.
const Curl& curl() {
  // The static is initialized once even when several threads arrive together; the others wait
  // until it is done. A failed load is kept too, so later requests get the same error without a
  // new attempt.
  static const Curl lib = [] {
    Curl c;
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      c.error = std::string("libcurl could not be loaded: ") + (why ? why : "unknown error");
      return c;
    }
    // `&=` does not short-circuit, so the lookups go on after a missing symbol; the global setup
    // runs only with a complete table.
    bool ok = resolve(h, "curl_global_init", c.global_init, c.error);
    ok &= resolve(h, "curl_easy_init", c.easy_init, c.error);
    ok &= resolve(h, "curl_easy_cleanup", c.easy_cleanup, c.error);
    ok &= resolve(h, "curl_easy_setopt", c.easy_setopt, c.error);
    ok &= resolve(h, "curl_easy_getinfo", c.easy_getinfo, c.error);
    ok &= resolve(h, "curl_easy_strerror", c.easy_strerror, c.error);
    ok &= resolve(h, "curl_slist_append", c.slist_append, c.error);
    ok &= resolve(h, "curl_slist_free_all", c.slist_free_all, c.error);
    ok &= resolve(h, "curl_multi_init", c.multi_init, c.error);
    ok &= resolve(h, "curl_multi_cleanup", c.multi_cleanup, c.error);
    ok &= resolve(h, "curl_multi_add_handle", c.multi_add_handle, c.error);
    ok &= resolve(h, "curl_multi_remove_handle", c.multi_remove_handle, c.error);
    ok &= resolve(h, "curl_multi_perform", c.multi_perform, c.error);
    ok &= resolve(h, "curl_multi_poll", c.multi_poll, c.error);
    ok &= resolve(h, "curl_multi_info_read", c.multi_info_read, c.error);
    if (ok) c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return lib;
}

// State of one exchange, on the stack of `perform` while the transfer runs. The callbacks run
// inside `multi_perform` on that same thread, so the fields need no lock.
struct Transfer {
  const Request* req = nullptr;
  CURL* h = nullptr;
  std::string body;
  Clock::time_point last_activity;
  curl_off_t seen_dl = 0, seen_ul = 0;
  bool idle_fired = false;
  bool cancel_fired = false;
  bool body_aborted = false;
  bool body_started = false;
  // Position in body_parts while uploading.
  size_t part = 0, offset = 0;
};

// The view points into memory owned by the handle, so it has to be copied to outlive it, as
// `perform` does for the response.
std::string_view content_type(CURL* h) {
  char* type = nullptr;
  curl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  return type ? std::string_view(type) : std::string_view();
}

size_t on_write(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  t->last_activity = Clock::now();
  long code = 0;
  curl().easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &code);
  // The status decides where a chunk goes: with `on_body` set, a 200 or an unfollowed 302 is
  // streamed, while a 404 is collected in `body`.
  if (t->req->on_body && code > 0 && code < 400) {
    if (!t->body_started) {
      t->body_started = true;
      if (t->req->on_body_start) t->req->on_body_start(content_type(t->h));
      if (t->req->on_length) {
        // libcurl reports -1 for a length it does not know, which becomes nullopt.
        curl_off_t length = -1;
        curl().easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t->req->on_length(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
      }
    }
    if (!t->req->on_body(std::string_view(data, len))) {
      t->body_aborted = true;
      return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
  } else {
    t->body.append(data, len);
  }
  return len;
}

// Header bytes count as activity, so a server that sends its headers slowly is not taken for idle.
// Returning the full size tells libcurl to go on.
size_t on_header(char* data, size_t size, size_t n, void* ud) {
  static_cast<Transfer*>(ud)->last_activity = Clock::now();
  return size * n;
}

// Fills libcurl's buffer from the parts, resuming at `part` and `offset`. With parts of 3, 0 and 5
// bytes and room for 4, the first call copies 3 bytes, steps over the empty part, copies 1 more
// and leaves `part` 2 and `offset` 1; the next call copies the last 4. Once the parts are used up
// it returns 0, the end of the body for libcurl.
size_t on_read(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t room = size * n, written = 0;
  const auto& parts = t->req->body_parts;
  while (written < room && t->part < parts.size()) {
    std::string_view p = parts[t->part];
    size_t take = std::min(room - written, p.size() - t->offset);
    std::copy_n(p.data() + t->offset, take, buf + written);
    written += take;
    t->offset += take;
    if (t->offset == p.size()) {
      ++t->part;
      t->offset = 0;
    }
  }
  return written;
}

// Cancel is asked first, so a transfer that is both cancelled and idle counts as cancelled. The
// idle limit must be exceeded: with 30 s and the last byte at 10 s, it fires at the first check
// after 40 s. `cancel` runs on the transfer's own thread, so a slow one holds up the transfer.
bool watchdog_fired(Transfer& t) {
  if (t.req->cancel && t.req->cancel()) {
    t.cancel_fired = true;
    return true;
  }
  if (t.req->idle_timeout.count() > 0 && Clock::now() - t.last_activity > t.req->idle_timeout) {
    t.idle_fired = true;
    return true;
  }
  return false;
}

// Counts bytes actually sent or received as activity; also stops the
// transfer from inside libcurl when the watchdog fires.
int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(ud);
  // The counters are running totals, so a change means that bytes moved. libcurl also calls this
  // while nothing moves, so refreshing the time on every call would keep the idle limit from
  // firing.
  if (dlnow != t->seen_dl || ulnow != t->seen_ul) {
    t->seen_dl = dlnow;
    t->seen_ul = ulnow;
    t->last_activity = Clock::now();
  }
  return watchdog_fired(*t) ? 1 : 0;
}

// Loopback addresses never go through a proxy; the user's own exceptions stay.
std::string no_proxy_list() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* var : {"NO_PROXY", "no_proxy"})
    if (const char* v = std::getenv(var); v && *v) {
      list += ",";
      list += v;
      break;
    }
  return list;
}

Failure::Kind classify(CURLcode rc, const Transfer& t) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Kind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      // The watchdog ends a transfer with this one code for both of its causes, so its flag has to
      // tell them apart.
      return t.idle_fired ? Failure::Kind::Idle : Failure::Kind::Cancelled;
    case CURLE_WRITE_ERROR:
      return t.body_aborted ? Failure::Kind::Aborted : Failure::Kind::Transport;
    default:
      return Failure::Kind::Transport;
  }
}


// Drives the transfer through a multi handle so that the watchdog (cancel and
// the idle limit) is checked every 50 ms, whatever libcurl's own progress
// callback rate is (about once a second while nothing arrives).
CURLcode run_transfer(Transfer& t) {
  const Curl& lib = curl();
  std::unique_ptr<CURLM, decltype(lib.multi_cleanup)> m(lib.multi_init(), lib.multi_cleanup);
  if (!m) return CURLE_OUT_OF_MEMORY;
  curl().multi_add_handle(m.get(), t.h);
  CURLcode rc = CURLE_OK;
  int running = 1;
  for (;;) {
    CURLMcode mc = curl().multi_perform(m.get(), &running);
    if (mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    // The transfer's own result comes through the message queue; the return value of
    // `multi_perform` speaks only for the multi handle.
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = curl().multi_info_read(m.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.h) rc = msg->data.result;
      break;
    }
    // Tested after the finish check, so a transfer that has just completed is not turned into a
    // cancelled one.
    if (watchdog_fired(t)) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns sooner when a socket is ready; the 50 ms only bound the wait.
    curl().multi_poll(m.get(), nullptr, 0, 50, nullptr);
  }
  // The easy handle belongs to `perform`, which still reads the status from it, so it is detached
  // before the multi handle is cleaned up on return.
  curl().multi_remove_handle(m.get(), t.h);
  return rc;
}

}  // namespace

std::string ca_bundle_from_env() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

Outcome perform(const Request& req) {
  Outcome out;
  const Curl& lib = curl();
  if (!lib.error.empty()) {
    out.failure = Failure{Failure::Kind::Transport, lib.error};
    return out;
  }
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> h(lib.easy_init(), lib.easy_cleanup);
  if (!h) {
    out.failure = Failure{Failure::Kind::Transport, "curl_easy_init failed"};
    return out;
  }
  Transfer t;
  t.req = &req;
  t.h = h.get();
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl().easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // called from background threads.
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (req.https_only) {
    curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  } else {
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  const std::string ca = req.ca_file.empty() ? ca_bundle_from_env() : req.ca_file;
  if (!ca.empty()) curl().easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  std::string no_proxy = no_proxy_list();
  curl().easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());

  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Without this libcurl does not call the progress function at all.
  curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  if (req.connect_timeout.count() > 0)
    curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.total_timeout.count() > 0)
    curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));

  curl_slist* headers = nullptr;
  for (const auto& hd : req.headers) headers = curl().slist_append(headers, (hd.name + ": " + hd.value).c_str());
  // A name with nothing after the colon makes libcurl drop that header, so an upload does not wait
  // for a "100 Continue".
  headers = curl().slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> header_guard(headers, lib.slist_free_all);
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const bool has_parts = !req.body_parts.empty();
  // False only for a GET with neither parts nor body. A GET with a body therefore takes the POST
  // branch below and gets its method name back through CURLOPT_CUSTOMREQUEST; HEAD has its own
  // branch and sends no body.
  const bool has_body = has_parts || !req.body.empty() || req.method != "GET";
  if (req.method == "GET" && !has_body) {
    curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl().easy_setopt(c, CURLOPT_POST, 1L);
    if (has_parts) {
      // The total must be known before sending, so that libcurl announces a Content-Length for the
      // parts.
      curl_off_t total = 0;
      for (auto p : req.body_parts) total += static_cast<curl_off_t>(p.size());
      curl().easy_setopt(c, CURLOPT_READFUNCTION, on_read);
      curl().easy_setopt(c, CURLOPT_READDATA, &t);
      curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, total);
    } else {
      // libcurl keeps this pointer and does not copy the bytes, so `req.body` must stay unchanged
      // during the transfer. The explicit size lets the body hold zero bytes.
      curl().easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (req.method != "POST") curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // Connecting counts toward the idle limit as well; without a start value the limit would be
  // measured from the clock's epoch.
  t.last_activity = Clock::now();
  CURLcode rc = run_transfer(t);

  long code = 0;
  curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Filled in even when the transfer failed midway, so a response with a partial body can stand
  // beside a failure. A code of 0 means that no status line arrived.
  if (code > 0) out.response = Response{static_cast<uint16_t>(code), std::move(t.body), std::string(content_type(c))};
  if (rc != CURLE_OK) {
    Failure f;
    f.kind = classify(rc, t);
    // The buffer stays empty when `run_transfer` ended the loop itself, so the general text for
    // the code steps in.
    f.detail = errbuf[0] ? errbuf : curl().easy_strerror(rc);
    out.failure = std::move(f);
  }
  return out;
}

}  // namespace tavorin_desktop::http
