#include "desktop/src/system/prefs_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include <mutex>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "common/src/profile.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::config {
namespace {

std::mutex g_mu;
bool g_resolved = false;
std::optional<fs::path> g_path;
std::optional<SetAside> g_set_aside;
bool g_may_save = true;

// A file with more broken lines than this is not read line by line.
constexpr int kMaxDroppedLines = 16;

// toml++'s default formatter turns texts holding blank lines into multi-line
// literals that do not read back the same; plain basic strings always do.
constexpr auto kFormatFlags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_multi_line_strings &
                              ~toml::format_flags::allow_literal_strings;

template <class V>
void read_map(const toml::table& doc, std::string_view key, std::map<std::string, V>& out, bool& whole) {
  const toml::node* n = doc.get(key);
  if (!n) return;
  const toml::table* t = n->as_table();
  if (!t) {
    whole = false;
    return;
  }
  for (const auto& [k, v] : *t) {
    if (auto value = v.template value_exact<V>()) out[std::string(k.str())] = *value;
    else whole = false;
  }
}

// The value of a plain key when `accept` takes it; a key present with any
// other value makes the document not whole.
template <class V, class Accept>
void read_value(const toml::table& doc, std::string_view key, V& out, bool& whole, Accept accept) {
  const toml::node* n = doc.get(key);
  if (!n) return;
  auto v = n->value_exact<V>();
  if (v && accept(*v)) out = *v;
  else whole = false;
}

DesktopPrefs read_doc(const toml::table& doc, bool& whole) {
  DesktopPrefs p;
  const auto any = [](const auto&) { return true; };
  const auto theme = [](const std::string& v) { return v == "light" || v == "dark"; };
  const auto lang = [](const std::string& v) { return v == "zh" || v == "en"; };
  read_value(doc, "idle_sleep", p.idle_sleep, whole, any);
  read_value(doc, "auto_update", p.auto_update, whole, any);
  read_value(doc, "hide_dock_icon", p.hide_dock_icon, whole, any);
  read_value(doc, "theme", p.theme, whole, theme);
  read_value(doc, "lang", p.lang, whole, lang);
  read_map(doc, "model_overrides", p.model_overrides, whole);
  read_map(doc, "word_timestamps", p.word_timestamps, whole);
  read_map(doc, "diarization", p.diarization, whole);
  read_map(doc, "punctuation", p.punctuation, whole);
  read_map(doc, "biasing", p.biasing, whole);
  read_value(doc, "hotwords", p.hotwords, whole, any);
  return p;
}

// Blanks line `line` (1-based) of `text`, keeping its line break so the
// reader's line numbers stay those of the file. False when there is no such
// line, it is already blank, or it opens a table: leaving a table's header
// out would move its keys into the table before it.
bool blank_line(std::string& text, size_t line) {
  if (line == 0) return false;
  size_t begin = 0;
  for (size_t i = 1; i < line; ++i) {
    begin = text.find('\n', begin);
    if (begin == std::string::npos) return false;
    ++begin;
  }
  size_t end = text.find('\n', begin);
  if (end == std::string::npos) end = text.size();
  const std::string_view body = std::string_view(text).substr(begin, end - begin);
  const size_t first = body.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || body[first] == '[') return false;
  text.erase(begin, end - begin);
  return true;
}

// Writes `bytes` to a new file `to` (never over an existing one); EEXIST
// when the name is taken.
int write_new(const fs::path& to, const std::string& bytes) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = 0;
  for (size_t off = 0; !err && off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else off += static_cast<size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) ::unlink(to.c_str());
  return err ? err : 0;
}

// Keeps `file` beside itself under a name of its own: a copy of `bytes`, or,
// without them (a file that cannot be opened), the file itself renamed,
// which needs no reading. Never replaces another file.
std::optional<fs::path> keep_beside(const fs::path& file, std::string_view stamp, const std::string* bytes) {
  for (int n = 0; n < 100; ++n) {
    fs::path to = file;
    to += ".unreadable-" + std::string(stamp) + (n ? "-" + std::to_string(n) : std::string());
    int err = 0;
    if (bytes) {
      err = write_new(to, *bytes);
    } else if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
    }
    if (!err) return to;
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32];
  if (!::localtime_r(&now, &tm) || std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm) == 0) return "0";
  return buf;
}

// One value in TOML syntax, written by the serializer. Keys are written the
// same way, as quoted strings: the serializer leaves control characters in
// keys unescaped, which breaks the document for a model id holding a line feed.
template <class V>
std::string value_text(const V& v) {
  toml::value<V> node(v);
  std::ostringstream os;
  os << toml::toml_formatter{node, kFormatFlags};
  return os.str();
}

std::string key_text(std::string_view k) { return value_text(std::string(k)); }

template <class V>
std::string table_text(std::string_view name, const std::map<std::string, V>& m) {
  std::string out = "\n[" + std::string(name) + "]\n";
  for (const auto& [k, v] : m) out += key_text(k) + " = " + value_text(v) + "\n";
  return out;
}

// The pid in a temporary file name of `file` ("<name>.<pid>.tmp"), or
// nothing for any other name.
std::optional<pid_t> temp_file_pid(const std::string& name, const std::string& file_name) {
  const std::string_view n(name);
  const std::string prefix = file_name + ".";
  if (!n.starts_with(prefix) || !n.ends_with(".tmp")) return std::nullopt;
  const std::string_view digits = n.substr(prefix.size(), n.size() - prefix.size() - 4);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  long long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// kill(pid, 0) fails with ESRCH only when no such process exists; EPERM means
// it exists under another user.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void remove_stale_temp_files(const fs::path& file) {
  if (!file.has_parent_path() || !file.has_filename()) return;
  const std::string file_name = file.filename().string();
  const pid_t self = ::getpid();
  std::error_code ec;
  fs::directory_iterator it(file.parent_path(), ec);
  if (ec) return;
  for (const fs::directory_entry& e : it) {
    const auto pid = temp_file_pid(e.path().filename().string(), file_name);
    if (!pid || *pid == self || process_alive(*pid)) continue;
    // A folder of that name is nobody's temporary file.
    const auto type = e.symlink_status(ec).type();
    if (ec || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
    fs::remove(e.path(), ec);
  }
}

std::optional<fs::path> path() {
  auto dir = quorvex_common::profile::dir();
  if (!dir) return std::nullopt;
  return *dir / "desktop.toml";
}

std::optional<fs::path> resolved_path() {
  std::lock_guard lock(g_mu);
  if (!g_resolved) {
    g_path = path();
    g_resolved = true;
  }
  return g_path;
}

DesktopPrefs parse_checked(std::string_view text, bool& whole) {
  whole = true;
  std::string work(text);
  for (int dropped = 0;; ++dropped) {
    try {
      const toml::table doc = toml::parse(work);
      return read_doc(doc, whole);
    } catch (const toml::parse_error& e) {
      whole = false;
      if (dropped == kMaxDroppedLines || !blank_line(work, e.source().begin.line)) return DesktopPrefs{};
    }
  }
}

DesktopPrefs parse(std::string_view text) {
  bool whole = true;
  return parse_checked(text, whole);
}

DesktopPrefs load_from(const fs::path& file) {
  std::string text;
  if (quorvex_common::read_text_file(file, text)) return DesktopPrefs{};
  return parse(text);
}

Loaded load_keeping(const fs::path& file, std::string_view stamp) {
  Loaded out;
  std::string text;
  if (std::error_code ec = quorvex_common::read_text_file(file, text)) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    out.set_aside = SetAside{file, keep_beside(file, stamp, nullptr)};
    out.may_save = out.set_aside->copy.has_value();
    return out;
  }
  bool whole = true;
  out.prefs = parse_checked(text, whole);
  if (!whole) {
    out.set_aside = SetAside{file, keep_beside(file, stamp, &text)};
    out.may_save = out.set_aside->copy.has_value();
  }
  return out;
}

DesktopPrefs load() {
  auto p = resolved_path();
  if (!p) return DesktopPrefs{};
  remove_stale_temp_files(*p);
  Loaded l = load_keeping(*p, local_stamp());
  std::lock_guard lock(g_mu);
  g_set_aside = l.set_aside;
  // A file neither read nor kept stays as it is; an earlier load that could
  // not keep it has the same say.
  g_may_save = g_may_save && l.may_save;
  return l.prefs;
}

std::optional<SetAside> set_aside() {
  std::lock_guard lock(g_mu);
  return g_set_aside;
}

std::string to_toml(const DesktopPrefs& p) {
  // TOML puts plain values before the first table, so the maps come last.
  std::string out;
  out += "idle_sleep = " + value_text(p.idle_sleep) + "\n";
  out += "auto_update = " + value_text(p.auto_update) + "\n";
  out += "hide_dock_icon = " + value_text(p.hide_dock_icon) + "\n";
  out += "theme = " + value_text(p.theme) + "\n";
  out += "lang = " + value_text(p.lang) + "\n";
  out += "hotwords = " + value_text(p.hotwords) + "\n";
  out += table_text("model_overrides", p.model_overrides);
  out += table_text("word_timestamps", p.word_timestamps);
  out += table_text("diarization", p.diarization);
  out += table_text("punctuation", p.punctuation);
  out += table_text("biasing", p.biasing);
  return out;
}

bool save_to(const fs::path& file, const DesktopPrefs& prefs) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  remove_stale_temp_files(file);
  std::string text;
  try {
    text = to_toml(prefs);
  } catch (const std::exception&) {
    return false;
  }
  fs::path tmp = file;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t off = 0; ok && off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok) {
    fs::rename(tmp, file, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(tmp, ec);
  return ok;
}

void save(const DesktopPrefs& prefs) {
  std::optional<fs::path> p;
  {
    std::lock_guard lock(g_mu);
    if (!g_resolved || !g_may_save) return;
    p = g_path;
  }
  if (p) (void)save_to(*p, prefs);
}

namespace testing {
void forget_path() {
  std::lock_guard lock(g_mu);
  g_resolved = false;
  g_path.reset();
  g_set_aside.reset();
  g_may_save = true;
}
}  // namespace testing

}  // namespace tavorin_desktop::config
