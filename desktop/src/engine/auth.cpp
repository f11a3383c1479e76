// Account status, the device-code sign-in process and its output reader.
#include "desktop/src/engine/auth.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/src/log.h"
#include "common/src/profile.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/json.h"
#include "common/src/utf8.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavorin_desktop::auth {
namespace {

// The fixed text of an error line without a message (the same in both languages).
constexpr const char* kDefaultLoginError = "登录失败";
// The size of one read, not a limit on lines: a line may span several reads and is put together in
// read_login_stream.
constexpr size_t kReadBuffer = 8192;
// A line longer than this cannot be an event worth reading; it is skipped
// rather than held in memory whole.
constexpr size_t kMaxLineBytes = 1 << 20;

// A missing member and one that is not a string both read as the empty string, so callers cannot
// tell the two apart.
std::string text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, 0x80 to 0xBF.
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first `n` characters of valid UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // Steps over the lead byte and then its continuation bytes, so the cut never falls inside a
    // character: for "登a" and n = 1 the result is the three bytes of "登".
    ++i;
    while (i < s.size() && is_cont(static_cast<unsigned char>(s[i]))) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Only `s` is folded to lower case, and only in ASCII, so `prefix` must be given in lower case.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  int first = -1;
  // Running up to and including size() lets a trailing dot show as an empty part, which is
  // refused: "127.0.0.1." fails on its fifth part.
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    // The three-digit limit also keeps `v` at 999 or less, so it cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    i = j + 1;
    if (j == host.size()) break;
  }
  return parts == 4 && first == 127;
}

}  // namespace

// ------------------------------------------------------------------ status

StatusPair parse_status(std::string_view stdout_text) {
  auto parsed = serve::read::parse(stdout_text);
  if (!parsed || !parsed->is_object()) return {false, std::nullopt};
  const json& j = *parsed;
  auto li = j.find("logged_in");
  if (li == j.end() || !li->is_boolean() || !li->get<bool>()) return {false, std::nullopt};
  // From here on the account counts as signed in; a missing email or amount only leaves its field
  // empty.
  AuthStatus st;
  st.email = text_member(j, "email");
  if (auto av = j.find("available"); av != j.end() && av->is_number()) st.available = av->get<double>();
  return {true, std::move(st)};
}

StatusPair status() {
  auto out = serve::engine_cmd_capture({"auth", "status", "--json"});
  if (!out) return {false, std::nullopt};
  return parse_status(*out);
}

// ------------------------------------------------------------------ events

std::optional<LoginEvent> parse_login_line(std::string_view line) {
  std::string_view t = quorvex_common::trim_unicode(line);
  if (t.empty()) return std::nullopt;
  auto parsed = serve::read::parse(t);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  auto st = j.find("stage");
  if (st == j.end() || !st->is_string()) return std::nullopt;
  const std::string& stage = st->get_ref<const std::string&>();
  if (stage == "pending") {
    Pending p;
    p.user_code = text_member(j, "user_code");
    p.verification_uri = text_member(j, "verification_uri");
    // Without a complete address, the link to open is the same one that is shown.
    p.link = j.contains("verification_uri_complete") ? text_member(j, "verification_uri_complete")
                                                     : p.verification_uri;
    return p;
  }
  if (stage == "done") return Done{};
  if (stage == "error") {
    auto m = j.find("message");
    if (m != j.end() && m->is_string()) return Failed{m->get<std::string>()};
    return Failed{kDefaultLoginError};
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ the process

fs::path login_log_path() { return quorvex_common::log::logs_dir() / "login.log"; }

// The log is emptied before the process starts, because read_login_stream later takes the crash
// reason from it and must not report one left by an earlier attempt. Standard output carries only
// the events; start_login takes that pipe from the child.
quorvex::Result<process::Child> spawn_device_login() {
  const fs::path log = login_log_path();
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);  // a failure shows in the next step
  // The log receives another program's error output: private to this user,
  // and never written through a planted link.
  if (auto made = jobfiles::create_empty(log); !made) return std::move(made).error();
  process::Command cmd = serve::engine_cli_command();
  cmd.args({"auth", "login", "--device", "--json"})
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::pipe())
      .set_stderr(process::Stdio::file(log));
  serve::with_parent_pid(cmd);
  return cmd.spawn();
}

std::string spawn_fail_message(const quorvex::Error& e) {
  return i18n::trf("login.device.crashed", {{"reason", e.message()}});
}

std::string read_tail(const fs::path& p, size_t max_bytes) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg() gives -1 on failure, which must not reach the size arithmetic below.
  if (size < 0) return {};
  // With the default limit of 65536, a file of 100000 bytes is read from offset 34464; a shorter
  // file is read from 0.
  std::streamoff from = size > static_cast<std::streamoff>(max_bytes) ? size - static_cast<std::streamoff>(max_bytes) : 0;
  in.seekg(from);
  std::string data(static_cast<size_t>(size - from), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // Keeps only what was really read, as the file can change between measuring and reading.
  data.resize(static_cast<size_t>(in.gcount()));
  // A start in the middle of the file may fall inside a character. At most three continuation
  // bytes follow a lead byte, so no more than three are dropped.
  if (from > 0) {
    size_t skip = 0;
    while (skip < data.size() && skip < 3 && is_cont(static_cast<unsigned char>(data[skip]))) ++skip;
    data.erase(0, skip);
  }
  return data;
}

std::optional<std::string> crash_reason(std::string_view log_text) {
  // The lossy decoding comes first because the log may hold any bytes, while first_chars needs
  // valid UTF-8.
  const std::string text = serve::strip_ansi(serve::utf8_lossy(log_text));
  std::optional<std::string> reason = serve::panic_message(text);
  if (!reason) {
    std::string_view rest = text;
    std::string_view last;
    size_t start = 0;
    // Goes one step past the end so that a last line without a line break is looked at too. A
    // carriage return also ends a line, so "10%\r20%\n" yields "20%". `last` points into `text`
    // and is copied before returning.
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == '\n' || rest[i] == '\r') {
        std::string_view t = quorvex_common::trim_unicode(rest.substr(start, i - start));
        if (!t.empty()) last = t;
        start = i + 1;
      }
    }
    if (last.empty()) return std::nullopt;
    reason = std::string(last);
  }
  return first_chars(*reason, kReasonChars);
}

Failed ended_without_result(std::string_view log_text) {
  if (auto reason = crash_reason(log_text)) return Failed{i18n::trf("login.device.crashed", {{"reason", *reason}})};
  return Failed{std::string(i18n::tr("login.device.interrupted"))};
}

void read_login_stream(process::Fd out, const fs::path& log_path,
                       const std::function<void(LoginEvent)>& on_event) {
  bool final_sent = false;
  auto handle = [&](std::string_view line) {
    auto ev = parse_login_line(line);
    if (!ev) return;
    // Done and Failed are both final. The flag only holds back the closing Failed below; reading
    // goes on until the output ends.
    if (!std::holds_alternative<Pending>(*ev)) final_sent = true;
    on_event(std::move(*ev));
  };

  char buf[kReadBuffer];
  // Kept across reads: it holds the start of a line whose end has not arrived yet.
  std::string line;
  bool overlong = false;  // dropping the rest of a line that grew too long
  bool broken = false;    // a read error or a line that is not UTF-8 ends the reading
  for (;;) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    // A signal interrupted the read before any data came; this is not the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!overlong) {
        // Checked before appending, so `line` never holds more than kMaxLineBytes; a line of
        // exactly that length is still kept.
        if (line.size() + piece.size() > kMaxLineBytes) {
          overlong = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      // No line break in the rest of this chunk: the piece waits in `line` for the next read.
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!overlong) {
        // Validity is checked on whole lines only, since a read may end in the middle of a
        // character.
        if (!quorvex_common::utf8::valid(line)) {
          broken = true;
          break;
        }
        handle(line);
      }
      // The line break also ends an overlong line, so the next one is read normally.
      line.clear();
      overlong = false;
    }
    if (broken) break;
  }
  // A last line without a line break still counts, so a final event is not lost when the process
  // ends right after printing it.
  if (!broken && !overlong && !line.empty()) {
    if (quorvex_common::utf8::valid(line)) handle(line);
  }
  // Reading may have stopped at a broken line while the process still writes. With the read end
  // closed its writes fail instead of filling a pipe that nobody empties.
  out.close();
  if (final_sent) return;
  on_event(ended_without_result(read_tail(log_path)));
}

void read_login_stream(process::Fd out, const std::function<void(LoginEvent)>& on_event) {
  read_login_stream(std::move(out), login_log_path(), on_event);
}

// ------------------------------------------------------------------ attempts

bool LoginSlot::begin(uint64_t gen) {
  std::lock_guard lock(mu_);
  // Only a held process refuses. An attempt whose process is still starting holds none, so a newer
  // begin() replaces its generation and store() then turns the late process away.
  if (held_) return false;
  open_ = gen;
  return true;
}

bool LoginSlot::store(uint64_t gen, process::Child child) {
  std::lock_guard lock(mu_);
  // After cancel() `open_` is empty and equals no generation, so this test catches cancelled and
  // superseded attempts alike. The child was handed over by value, so it has to be ended here.
  if (open_ != gen || held_) {
    (void)child.kill_and_reap();
    return false;
  }
  held_.emplace(gen, std::move(child));
  return true;
}

void LoginSlot::cancel() {
  std::lock_guard lock(mu_);
  open_.reset();
  if (held_) {
    (void)held_->second.kill_and_reap();
    held_.reset();
  }
}

// Has no effect after cancel(), which leaves both members empty. A process that exited by itself
// stays held until finish() or cancel(), and begin() refuses until then.
void LoginSlot::finish(uint64_t gen) {
  std::lock_guard lock(mu_);
  if (open_ == gen) open_.reset();
  if (held_ && held_->first == gen) {
    (void)held_->second.kill_and_reap();
    held_.reset();
  }
}

bool LoginSlot::holds_process() const {
  std::lock_guard lock(mu_);
  return held_.has_value();
}

// Only a snapshot: once the lock is released, another thread may end and reap this process.
std::optional<pid_t> LoginSlot::pid() const {
  std::lock_guard lock(mu_);
  if (!held_) return std::nullopt;
  return held_->second.pid();
}

quorvex::Result<std::shared_ptr<LoginChannel>> start_login(LoginSlot& slot, uint64_t gen) {
  const fs::path log = login_log_path();
  auto child = spawn_device_login();
  if (!child) return quorvex::Error(spawn_fail_message(child.error()));
  // Taken before the child moves into the slot; afterwards `child` is moved from and the pipe
  // could no longer be reached here.
  process::Fd out = child->take_stdout();
  // The slot does not hold the child yet, so nothing else would end it.
  if (!out.valid()) {
    (void)child->kill_and_reap();
    return quorvex::Error(std::string(i18n::tr("login.device.interrupted")));
  }
  // Cancelled while the process was starting: store() has ended it; the
  // caller drops this text by its generation check.
  if (!slot.store(gen, std::move(*child))) return quorvex::Error(std::string(i18n::tr("login.device.interrupted")));
  auto channel = std::make_shared<LoginChannel>();
  // The detached thread owns the pipe, the log path and a share of the channel, and refers to
  // neither the slot nor the caller's stack. Killing the process through the slot ends its output
  // and with it the read loop; the closing Failed is then still sent if no final event came
  // before.
  std::thread([channel, log, fd = std::move(out)]() mutable {
    read_login_stream(std::move(fd), log, [&](LoginEvent ev) { (void)channel->send(std::move(ev)); });
    channel->close_sender();
  }).detach();
  return channel;
}

quorvex::Result<void> logout() {
  auto r = serve::engine_run({"auth", "logout"});
  if (!r) return quorvex::Error(r.error().message());
  return quorvex::ok();
}

bool openable_link(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    // Spaces and control characters are refused up front: browsers drop or rewrite some of them,
    // so the address opened could differ from the one checked here.
    if (u <= 0x20 || u == 0x7F) return false;
  }
  // The prefix is 8 characters long, so a host character must follow it; for https the host itself
  // is not restricted.
  if (iequals_prefix(url, "https://")) return url.size() > 8 && url[8] != '/';
  if (!iequals_prefix(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  // Browsers end the authority at any of these (a backslash counts as a slash).
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  std::string_view host = authority;
  // What stands before the last "@" is user information, not the host: in "localhost@other" the
  // host is "other", which is refused.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // Cut before `host` is narrowed: "[::1]:8080" gives port ":8080" and host "::1". Longer
    // spellings of the same IPv6 address are refused.
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (host != "::1") return false;
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    // The length test makes this a whole match; the prefix alone would also accept
    // "localhost.other".
    bool local = host.size() == 9 && iequals_prefix(host, "localhost");
    if (!local && !is_loopback_v4(host)) return false;
  }
  // `port` still has its colon here, so "[::1]x" fails on the first character. The colon alone,
  // with no digits, is accepted.
  if (!port.empty()) {
    if (port.front() != ':') return false;
    for (char c : port.substr(1))
      if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace tavorin_desktop::auth
