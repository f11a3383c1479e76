// Locating and running the engine command, and turning a failed run into the
// message a page shows.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/src/config.h"
#include "common/src/profile.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/endpoint.h"

#include "desktop/src/system/self_place.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::serve {
namespace {

// Finds the engine binary, runs it under a health watch and reduces the outcome to text, a message
// or nothing. engine_cmd builds the command, run_watched runs it, and run_for_text or
// capture_output interprets the result, the first with a message for a failure and the second
// without. Standard error passes through utf8_lossy and strip_ansi before engine_error_text picks
// the lines worth showing. The server port is read from the configuration on first use and then
// shared by all threads through g_port.
constexpr const char* kEngineName = "quorvex";
constexpr uint16_t kDefaultPort = 11520;

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Decodes one code point of valid UTF-8 at s[i]; advances i.
char32_t next_cp(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below cannot
  // read past the end.
  if (i + len > s.size()) len = 1;
  // Keeps the lead byte's payload bits; each further byte adds six. C3 A9 gives 3, then (3 << 6) |
  // 0x29 = 0xE9.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Words separated by Unicode white space.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  // `start` is npos while no word is open. `at` is saved before next_cp moves on, so a word ends
  // before its separator.
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    char32_t cp = next_cp(s, i);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

size_t count_chars(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    next_cp(s, i);
    ++n;
  }
  return n;
}

// Pieces between every "\r" and every "\n", each one a separator of its own.
std::vector<std::string_view> split_lines(std::string_view s) {
  // "\r\n" yields an empty piece between the two, which the callers skip. The result has at least
  // one piece, even for an empty text.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\r' || s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  out.push_back(s.substr(start));
  return out;
}

std::string_view trim(std::string_view s) { return quorvex_common::trim_unicode(s); }

// Finds the start from where trim's view begins within `s`, so it relies on trim returning a view
// into the same text.
std::string_view trim_start(std::string_view s) {
  std::string_view t = trim(s);
  if (t.empty()) return t;
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

bool is_panic_header(std::string_view piece) {
  return starts_with(trim_start(piece), "thread '") && piece.find("panicked at") != std::string_view::npos;
}

// The runtime's advice lines that follow a panic or a crash.
bool is_runtime_advice(std::string_view trimmed) {
  return starts_with(trimmed, "note: run with") || starts_with(trimmed, "note: Some details are omitted") ||
         trimmed == "stack backtrace:";
}

// "2025-01-02T03:04:05.678Z  INFO quorvex::serve: …" as the engine logs it.
bool is_log_record(std::string_view trimmed) {
  auto words = split_words(trimmed);
  if (words.size() < 2) return false;
  std::string_view w = words[0];
  // Eleven characters is a date with its "T", as in "2025-01-02T". The byte count keeps the
  // indexes 0 to 4 below in range.
  if (count_chars(w) < 11 || w.size() < 5) return false;
  for (int i = 0; i < 4; ++i)
    if (w[i] < '0' || w[i] > '9') return false;
  if (w[4] != '-' || w.find('T') == std::string_view::npos) return false;
  std::string_view level = words[1];
  return level == "TRACE" || level == "DEBUG" || level == "INFO" || level == "WARN" || level == "ERROR";
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool is_utf8_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// -1 means not read yet. A port fits in 16 bits, so no real value is negative.
std::atomic<int> g_port{-1};
std::mutex g_port_mu;

}  // namespace

// ---------------------------------------------------------------- text cleaning

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The second byte is limited further for four lead bytes: after E0 and F0 to rule out
      // overlong forms, after ED to rule out surrogates, and after F4 to stay within U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte or a byte that can never lead a sequence is replaced on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence becomes one U+FFFD.
    size_t k = 1;
    bool ok = true;
    for (; k < static_cast<size_t>(len); ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      bool in_range = k == 1 ? (b >= lo && b <= hi) : is_utf8_cont(b);
      if (!in_range) {
        ok = false;
        break;
      }
    }
    if (ok)
      out.append(s.substr(i, len));
    else
      out += kReplacement;
    // Skips only the bytes that fitted; the one that broke the sequence is read again as a new
    // start. E2 82 41 becomes one U+FFFD followed by "A".
    i += k;
  }
  return out;
}

std::string strip_ansi(std::string_view s) {
  constexpr char ESC = '\x1b';
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != ESC) {
      out += s[i++];
      continue;
    }
    ++i;  // the ESC
    if (i >= s.size()) break;
    char k = s[i];
    if (k == '[') {
      // "[" itself lies in the range that ends the sequence, so it has to be passed before the
      // loop. In ESC "[31mHi" the digits are below 0x40, "m" ends it, and "Hi" remains.
      ++i;
      while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i++]);
        if (c >= 0x40 && c <= 0x7E) break;
      }
    } else if (k == ']') {
      ++i;
      // Ends at BEL or at ESC, with a backslash after the ESC taken along. Without either, the
      // rest of the text is dropped.
      while (i < s.size()) {
        char c = s[i];
        if (c == '\x07') {
          ++i;
          break;
        }
        if (c == ESC) {
          ++i;
          if (i < s.size() && s[i] == '\\') ++i;
          break;  // whatever follows is ordinary text again
        }
        ++i;
      }
    } else {
      // ESC and the one character after it (all of its UTF-8 bytes).
      ++i;
      while (i < s.size() && is_utf8_cont(static_cast<unsigned char>(s[i]))) ++i;
    }
  }
  return out;
}

// Returns the lines after the first panic header, not the header itself, up to the runtime's
// advice or a second header. Nothing when those lines are blank, so the caller can fall back to
// the ordinary text.
std::optional<std::string> panic_message(std::string_view text) {
  auto pieces = split_lines(text);
  size_t h = 0;
  while (h < pieces.size() && !is_panic_header(pieces[h])) ++h;
  if (h == pieces.size()) return std::nullopt;
  std::vector<std::string_view> kept;
  for (size_t i = h + 1; i < pieces.size(); ++i) {
    std::string_view t = trim(pieces[i]);
    if (is_runtime_advice(t) || is_panic_header(pieces[i])) break;
    if (t.empty()) continue;
    kept.push_back(t);
  }
  std::string msg = join(kept, "\n");
  if (msg.empty()) return std::nullopt;
  return msg;
}

std::string engine_error_text(std::string_view stderr_text) {
  // The order matters: the word splitting further down expects valid UTF-8, and colour codes left
  // in place would keep a log record's date or level from being recognised.
  std::string cleaned = strip_ansi(utf8_lossy(stderr_text));
  // A panic's message wins over everything else in the output.
  if (auto p = panic_message(cleaned)) return *p;
  std::vector<std::string_view> kept;
  for (std::string_view piece : split_lines(cleaned)) {
    std::string_view t = trim(piece);
    if (t.empty() || is_log_record(t) || is_runtime_advice(t)) continue;
    kept.push_back(t);
  }
  std::string joined = join(kept, "\n");
  std::string_view rest = joined;
  // Both spellings are six bytes long. Only one prefix at the very start goes: "Error: no such
  // model" becomes "no such model", while later lines keep theirs.
  if (starts_with(rest, "Error:") || starts_with(rest, "error:")) rest.remove_prefix(6);
  rest = trim(rest);
  if (rest.empty()) return "命令失败";
  return std::string(rest);
}

// ---------------------------------------------------------------- locating

std::string resolve_engine_from(const fs::path& exe) {
  if (!exe.has_parent_path()) return kEngineName;
  std::error_code ec;
  const fs::path exe_canon = fs::canonical(exe, ec);
  const bool exe_canon_ok = !ec;
  // The candidate must not be this program itself, or the application would start itself as the
  // engine. Canonical paths see through links and ".."; if either cannot be resolved, the paths
  // are compared as written.
  auto usable = [&](const fs::path& cand) {
    std::error_code e;
    if (!fs::is_regular_file(cand, e)) return false;
    fs::path c = fs::canonical(cand, e);
    bool same = (!e && exe_canon_ok) ? c == exe_canon : cand == exe;
    return !same;
  };
  const fs::path d = exe.parent_path();
  // The order is the precedence: beside the executable, then Resources, then build trees, with
  // release before debug at each level.
  std::vector<fs::path> cands = {d / kEngineName, d / "../Resources" / kEngineName};
  fs::path f = d;
  // Looks in the executable's directory and up to five above it, stopping early at the root, whose
  // parent is itself.
  for (int n = 0; n < 6; ++n) {
    cands.push_back(f / "src/target" / "release" / kEngineName);
    cands.push_back(f / "src/target" / "debug" / kEngineName);
    fs::path parent = f.parent_path();
    if (parent.empty() || parent == f) break;
    f = parent;
  }
  for (const auto& c : cands)
    if (usable(c)) return c.string();
  return kEngineName;
}

process::Command engine_cli_command() {
  const fs::path& exe = self_place::exe();
  process::Command cmd(exe.empty() ? std::string(kEngineName) : resolve_engine_from(exe));
  // A command the engine hangs in must not stay behind when we end.
  cmd.tied_to_app();
  return cmd;
}

// Removes the parent pid variable so that one in our own environment is not inherited.
// with_parent_pid sets it again and therefore has to be applied after this.
process::Command engine_cmd(const std::vector<std::string>& args) {
  process::Command cmd = engine_cli_command();
  cmd.args(args)
      .env_remove(kParentPidEnv)
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::null())
      .set_stderr(process::Stdio::null());
  return cmd;
}

process::Command& with_parent_pid(process::Command& cmd) {
  return cmd.env(kParentPidEnv, std::to_string(::getpid()));
}

// ---------------------------------------------------------------- running

WatchedRun run_watched(const process::Command& cmd, const quorvex_common::CancelToken& cancel) {
  // A token of its own lets the watch stop this run without cancelling the caller's token, which
  // may cover other work.
  quorvex_common::CancelToken run;
  // The caller's stop and the watch's verdict both end the run.
  auto forward = cancel.on_cancel([run]() mutable { run.cancel(); });
  // The watch starts once the command has: starting its thread first held
  // up the child's start (by milliseconds while the application starts up),
  // and the watch's first look comes after a pause anyway.
  std::optional<HealthWatch> watch;
  auto out = cmd.output(run, [&] {
    try {
      watch.emplace(base_url(), HealthWatch::Rule::Command, run);
    } catch (const std::system_error&) {
      // No thread for the watch: the command runs unwatched.
    }
  });
  // Without a watch, because its thread could not be created or the command never started, the run
  // does not count as unresponsive.
  return {std::move(out), watch && watch->unresponsive()};
}

// Unlike run_for_text, hands back standard output untouched, and gives nothing for every kind of
// failure.
std::optional<std::string> capture_output(const process::Command& cmd) {
  auto run = run_watched(cmd);
  if (!run.output || !run.output->status.success()) return std::nullopt;
  return std::move(run.output->out);
}

std::optional<std::string> engine_cmd_capture(const std::vector<std::string>& args) {
  return capture_output(engine_cmd(args));
}

quorvex::Result<std::string> run_for_text(const process::Command& cmd) {
  auto run = run_watched(cmd);
  // Tested first because the watch ends the run by cancelling it; the later checks would report
  // that as an unreachable engine or an ordinary failure.
  if (run.unresponsive) return quorvex::Error(std::string(i18n::tr("serve.err.unresponsive")));
  if (!run.output) return quorvex::Error(std::string(i18n::tr("serve.err.unreachable_plain")));
  if (run.output->status.success()) return std::string(trim(utf8_lossy(run.output->out)));
  return quorvex::Error(engine_error_text(run.output->err));
}

quorvex::Result<std::string> engine_run(const std::vector<std::string>& args) {
  return run_for_text(engine_cmd(args));
}

// Drops the output of a successful run; a returned value is the error message.
std::optional<std::string> engine_run_plain(const std::vector<std::string>& args) {
  auto out = engine_run(args);
  if (!out) return out.error().message();
  return std::nullopt;
}

// ---------------------------------------------------------------- server

uint16_t engine_port() {
  // The usual path takes no lock once the port is known.
  int v = g_port.load(std::memory_order_acquire);
  if (v >= 0) return static_cast<uint16_t>(v);
  std::lock_guard lock(g_port_mu);
  // Another thread may have stored the port while this one waited for the lock. Stores happen
  // under the mutex, so a relaxed load is enough here.
  v = g_port.load(std::memory_order_relaxed);
  if (v < 0) {
    auto cfg = quorvex_common::config::Config::load();
    // The fallback is stored as well: after a failed load, 11520 stays in use until
    // reset_engine_port.
    v = cfg ? cfg->serve_port : kDefaultPort;
    g_port.store(v, std::memory_order_release);
  }
  return static_cast<uint16_t>(v);
}

// Does not wait for the server or contact it, so an empty result does not mean that it answers
// yet.
std::optional<std::string> try_start_serve() {
  auto started = engine_cmd({"serve", "--port", std::to_string(engine_port())}).spawn_detached();
  if (started) return std::nullopt;
  return started.error().message();
}

namespace testing {
void reset_engine_port() {
  // With the lock held, a load already under way finishes its store first and cannot overwrite the
  // reset.
  std::lock_guard lock(g_port_mu);
  g_port.store(-1, std::memory_order_release);
}
}  // namespace testing

}  // namespace tavorin_desktop::serve
