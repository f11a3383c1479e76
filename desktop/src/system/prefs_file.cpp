#include "desktop/src/system/prefs_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// toml++'s default formatter turns texts holding blank lines into multi-line
// literals that do not read back the same; plain basic strings always do.
constexpr auto kFormatFlags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_multi_line_strings &
                              ~toml::format_flags::allow_literal_strings;

template <class V>
void read_map(const toml::table& doc, std::string_view key, std::map<std::string, V>& out) {
  const toml::table* t = doc[key].as_table();
  if (!t) return;
  for (const auto& [k, v] : *t)
    if (auto value = v.template value_exact<V>()) out[std::string(k.str())] = *value;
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

DesktopPrefs parse(std::string_view text) {
  DesktopPrefs p;
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error&) {
    return p;
  }
  if (auto v = doc["idle_sleep"].value_exact<bool>()) p.idle_sleep = *v;
  if (auto v = doc["auto_update"].value_exact<bool>()) p.auto_update = *v;
  if (auto v = doc["hide_dock_icon"].value_exact<bool>()) p.hide_dock_icon = *v;
  if (auto v = doc["theme"].value_exact<std::string>(); v && (*v == "light" || *v == "dark")) p.theme = *v;
  if (auto v = doc["lang"].value_exact<std::string>(); v && (*v == "zh" || *v == "en")) p.lang = *v;
  read_map(doc, "model_overrides", p.model_overrides);
  read_map(doc, "word_timestamps", p.word_timestamps);
  read_map(doc, "diarization", p.diarization);
  read_map(doc, "punctuation", p.punctuation);
  read_map(doc, "biasing", p.biasing);
  if (auto v = doc["hotwords"].value_exact<std::string>()) p.hotwords = *v;
  return p;
}

DesktopPrefs load_from(const fs::path& file) {
  std::string text;
  if (quorvex_common::read_text_file(file, text)) return DesktopPrefs{};
  return parse(text);
}

DesktopPrefs load() {
  auto p = resolved_path();
  if (!p) return DesktopPrefs{};
  remove_stale_temp_files(*p);
  return load_from(*p);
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
    if (!g_resolved) return;
    p = g_path;
  }
  if (p) (void)save_to(*p, prefs);
}

namespace testing {
void forget_path() {
  std::lock_guard lock(g_mu);
  g_resolved = false;
  g_path.reset();
}
}  // namespace testing

}  // namespace tavorin_desktop::config
