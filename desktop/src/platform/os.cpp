/*
 * Describes the machine, finds the user's download folder and opens files or folders through the
 * desktop's tools. Parsing is kept apart from reading: hardware() passes what
 * read_hardware_inputs() collects to hardware_from(), and dirs_download() passes the text of
 * user-dirs.dirs to xdg_download_dir(). Opening goes through a replaceable function if one is set,
 * else through system_open(). The two replaceable functions are shared state under opener_mu,
 * which is held only while they are copied, tested or set.
 */
#include "desktop/src/platform/os.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "common/src/numtext.h"
#include "common/src/utf8.h"
#include "desktop/src/system/process.h"

namespace tavorin_desktop::os {

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The value of the first "key : value" line whose key is `key`.
std::optional<std::string> field(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    const size_t colon = line.find(':');
    // The whole trimmed key must match, so "model" does not find "model name". Only the first
    // colon splits the line; later ones stay in the value.
    if (colon != std::string_view::npos && trim(line.substr(0, colon)) == key) {
      const std::string_view v = trim(line.substr(colon + 1));
      // A matching key with an empty value does not end the search; a later line may still supply
      // one.
      if (!v.empty()) return std::string(v);
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // Copies until the stream ends instead of asking for the size first, because files under /proc
  // report a size of zero.
  ss << in.rdbuf();
  return ss.str();
}

// Guards both functions below. An empty function means system_open() does the work.
std::mutex opener_mu;
FolderOpener opener;
FileOpener file_opener;

// Both tools open a folder in the desktop's file manager and a document in
// the application the desktop associates with its type.
void system_open(const std::filesystem::path& target) {
  auto run = [&target](std::vector<std::string> argv) {
    process::Command c(argv.front());
    for (size_t i = 1; i < argv.size(); ++i) c.arg(argv[i]);
    c.arg(target.string());
    c.set_stdin(process::Stdio::null()).set_stdout(process::Stdio::null()).set_stderr(process::Stdio::null());
    return c.spawn_detached().ok();
  };
  // gio is tried only when xdg-open could not be started.
  if (!run({"xdg-open"})) run({"gio", "open"});
}

}  // namespace

// Counts in binary units: 16 GiB gives "16G" and 2048 GiB gives "2.0T". The limit is tested before
// rounding, so 999.6 GiB still reads "1000G".
std::string size_text(uint64_t bytes) {
  const double gib = double(bytes) / double(1ULL << 30);
  if (gib < 1000.0) return std::to_string(std::llround(gib)) + "G";
  return quorvex_common::numtext::fixed(gib / 1024.0, 1) + "T";
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  // One leading plus is accepted, but a plus alone is not a number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Checked before multiplying, so v never wraps. With v at 1844674407370955161, a final 5 gives
    // exactly UINT64_MAX and passes, while a final 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string> cpu_brand(std::string_view cpuinfo) {
  // The order is a preference: each key is searched for through the whole text, so a "model name"
  // line wins over a "Hardware" line above it.
  for (std::string_view key : {"model name", "Hardware", "Processor", "cpu model"}) {
    if (auto v = field(cpuinfo, key)) return v;
  }
  return std::nullopt;
}

// "MemTotal: 16384 kB" gives 16384 * 1024 = 16777216 bytes; a number without the suffix counts as
// bytes.
std::optional<uint64_t> mem_total(std::string_view meminfo) {
  auto v = field(meminfo, "MemTotal");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  uint64_t unit = 1;
  if (s.size() > 2 && (s.ends_with("kB") || s.ends_with("KB"))) {
    unit = 1024;
    s = trim(s.substr(0, s.size() - 2));
  }
  auto n = parse_u64(s);
  if (!n || *n > UINT64_MAX / unit) return std::nullopt;
  return *n * unit;
}

// Host name, processor and memory are all required; only the disk size may be absent, and the
// summary then ends after the memory.
std::optional<MachineProfile> hardware_from(const HardwareInputs& in) {
  if (!in.hostname || trim(*in.hostname).empty() || !in.cpuinfo || !in.meminfo) return std::nullopt;
  auto cpu = cpu_brand(*in.cpuinfo);
  auto mem = mem_total(*in.meminfo);
  if (!cpu || !mem) return std::nullopt;
  MachineProfile p;
  p.name = std::string(trim(*in.hostname));
  p.summary = *cpu + " · " + size_text(*mem);
  if (in.disk_bytes) p.summary += " · " + size_text(*in.disk_bytes);
  return p;
}

HardwareInputs read_hardware_inputs() {
  HardwareInputs in;
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte is withheld from the call, so the name stays terminated even if it is cut short.
  if (gethostname(host, sizeof host - 1) == 0) in.hostname = std::string(host);
  in.cpuinfo = read_text("/proc/cpuinfo");
  in.meminfo = read_text("/proc/meminfo");
  struct statvfs st {};
  if (statvfs("/", &st) == 0 && st.f_frsize > 0) {
    const uint64_t blocks = st.f_blocks;
    const uint64_t size = st.f_frsize;
    // Blocks are counted in units of f_frsize. A product too large for 64 bits is capped at
    // UINT64_MAX instead of wrapping.
    in.disk_bytes = blocks > UINT64_MAX / size ? UINT64_MAX : blocks * size;
  }
  return in;
}

std::optional<MachineProfile> hardware() { return hardware_from(read_hardware_inputs()); }

// Failure to run, an unsuccessful exit and blank output all give nullopt, so a returned string has
// text in it.
std::optional<std::string> cmd_out(const std::string& program, const std::string& first, const std::string& second,
                                   std::chrono::milliseconds limit) {
  process::Command c(program);
  c.arg(first).arg(second).time_limit(limit);
  auto out = c.output();
  if (!out || !out->status.success()) return std::nullopt;
  const std::string text = quorvex_common::utf8::lossy(out->out);
  const std::string_view t = quorvex_common::utf8::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::filesystem::path> home_from_env() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    if (const char* v = std::getenv(var)) return std::filesystem::path(v);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_download_dir(std::string_view user_dirs, const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  size_t start = 0;
  while (start <= user_dirs.size()) {
    size_t nl = user_dirs.find('\n', start);
    if (nl == std::string_view::npos) nl = user_dirs.size();
    std::string_view line = quorvex_common::utf8::trim(user_dirs.substr(start, nl - start));
    // Advanced before the checks below, so each `continue` moves on to the next line.
    start = nl + 1;
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string_view v = line.substr(kKey.size());
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    // The file escapes a quote, a backslash, a dollar and a backtick.
    std::string value;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash is dropped and the character after it taken as it is; one at the very end is
      // kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      value += v[i];
    }
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      // Removes the slash as well: appending an absolute path would replace home. With home
      // /home/u, "$HOME/Media" gives /home/u/Media. A relative value matches no branch and leaves
      // an earlier result in place.
      found = home / value.substr(6);
    } else if (value.starts_with("/")) {
      found = std::filesystem::path(value);
    }
    // The last assignment wins, as when the shell reads it.
  }
  return found;
}

std::optional<std::filesystem::path> dirs_download() {
  auto home = home_from_env();
  if (!home) return std::nullopt;
  std::error_code ec;
  std::filesystem::path config = *home / ".config";
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') config = x;
  std::ifstream in(config / "user-dirs.dirs");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // A configured folder that does not exist falls through to ~/Downloads, which must exist too.
    if (auto named = xdg_download_dir(text.str(), *home); named && std::filesystem::is_directory(*named, ec))
      return named;
  }
  std::filesystem::path p = *home / "Downloads";
  if (!std::filesystem::is_directory(p, ec)) return std::nullopt;
  return p;
}

// Turns text into an existing folder: a folder gives itself, a file the folder that holds it.
// Control characters, anything containing "://" and paths that do not resolve give nullopt.
std::optional<std::filesystem::path> reveal_target(std::string_view text) {
  // Read as unsigned, so the bytes of UTF-8 letters do not compare as negative and get refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  // C1 controls arrive as two UTF-8 bytes C2 80..C2 9F.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return std::nullopt;
  }
  if (text.find("://") != std::string_view::npos) return std::nullopt;
  std::filesystem::path p{std::string(text)};
  if (text.starts_with("~/")) {
    if (auto home = home_from_env()) p = *home / std::string(text.substr(2));
  }
  if (p.empty()) return std::nullopt;
  std::error_code ec;
  // Resolves symbolic links and fails on a missing path, so for a link to a file the folder is
  // that of the link's target.
  std::filesystem::path canon = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_directory(canon, ec)) return canon;
  if (ec) return std::nullopt;
  return canon.parent_path();
}

void reveal_path(std::string_view text) {
  auto dir = reveal_target(text);
  if (!dir) return;
  // Copied under the lock and called after its release, so an opener may call set_folder_opener()
  // without deadlock.
  FolderOpener f;
  {
    std::lock_guard lock(opener_mu);
    f = opener;
  }
  if (f) {
    f(*dir);
  } else {
    system_open(*dir);
  }
}

namespace {
std::optional<std::string> on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path || !*path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty and relative entries are skipped, so the current directory is not searched by way of
    // PATH.
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = std::string(dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}
}  // namespace

// Finding a tool is not enough: it must also name a handler for folders. An installed opener
// answers at once; otherwise xdg-mime is asked, then gio if that gave no handler. The queries wait
// for child processes, so the call can take seconds.
bool folder_opener_available() {
  {
    std::lock_guard lock(opener_mu);
    if (opener) return true;
  }
  if (on_path("xdg-open")) {
    if (auto mime = on_path("xdg-mime")) {
      process::Command c(*mime);
      c.arg("query").arg("default").arg("inode/directory").time_limit(std::chrono::seconds(10));
      c.set_stdin(process::Stdio::null());
      auto out = c.output();
      if (out && out->status.success() && !quorvex_common::utf8::trim(out->out).empty()) return true;
    }
  }
  if (auto gio = on_path("gio")) {
    auto out = cmd_out(*gio, "mime", "inode/directory");
    // Looks for a desktop entry's name, since other output does not show that a handler exists.
    if (out && out->find(".desktop") != std::string::npos) return true;
  }
  return false;
}

// An empty function brings back system_open() for folders; open_file() has its own setter.
void set_folder_opener(FolderOpener o) {
  std::lock_guard lock(opener_mu);
  opener = std::move(o);
}

void open_file(const std::filesystem::path& file) {
  // Only an absolute path: a text starting with "-" would read as an option.
  if (!file.is_absolute()) return;
  // Same copy-then-call pattern as reveal_path(), with the separate function for files.
  FileOpener f;
  {
    std::lock_guard lock(opener_mu);
    f = file_opener;
  }
  if (f) {
    f(file);
  } else {
    system_open(file);
  }
}

void set_file_opener(FileOpener o) {
  std::lock_guard lock(opener_mu);
  file_opener = std::move(o);
}

}  // namespace tavorin_desktop::os
