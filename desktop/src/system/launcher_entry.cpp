/*
 * Copies a bundle's icons and desktop entry into the user's data folder, with the entry changed to
 * start the given program. `install` reads the bundled files, `entry_for` rewrites the Exec lines,
 * and `put` writes what differs. A missing entry or an unusable program path ends the work before
 * anything is written, while a failed write is noted and the remaining files are still tried.
 */
#include "desktop/src/system/launcher_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "desktop/src/system/autostart.h"

namespace tavorin_desktop::launcher_entry {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// Writes `text` to `path` unless it already holds exactly that; a reader
// never sees a half-written file. 1 written, 0 unchanged, -1 failed.
int put(const fs::path& path, const std::string& text, std::string& error) {
  if (auto now = read_all(path); now && *now == text) return 0;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The temporary file sits beside its target, since a rename replaces a file in one step only
  // within one file system. The process id keeps two running instances from sharing it: process 42
  // writes a.png through .a.png.42.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so an error such as a full disk shows up here, before the old
    // file is replaced.
    if (out) out.close();
    if (!out) {
      fs::remove(tmp, ec);
      if (error.empty()) error = "cannot write " + path.string();
      return -1;
    }
  }
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    if (error.empty()) error = "cannot write " + path.string() + ": " + ec.message();
    return -1;
  }
  return 1;
}

}  // namespace

std::string entry_name() { return std::string(autostart::imp::kAppId) + ".desktop"; }

std::optional<fs::path> data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::string> entry_for(std::string_view bundled, const fs::path& exe) {
  if (!autostart::imp::writable_in_entry(exe.string())) return std::nullopt;
  const std::string exec = "Exec=" + autostart::imp::exec_word(exe.string());
  std::string out;
  bool in_main = false;
  size_t at = 0;
  while (at < bundled.size()) {
    size_t end = bundled.find('\n', at);
    std::string_view line = bundled.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? bundled.size() : end + 1;
    // Each group header switches the flag, so an Exec line under [Desktop Entry] is replaced,
    // while one under a [Desktop Action ...] group stays as it is.
    if (!line.empty() && line.front() == '[') in_main = line == "[Desktop Entry]";
    if (in_main && (line.starts_with("Exec=") || line.starts_with("Exec ")))
      out += exec;
    else
      out += line;
    // The last line gets a newline even when the bundled text ends without one.
    out += '\n';
  }
  return out;
}

Outcome install(const fs::path& bundle, const fs::path& exe, const fs::path& data) {
  Outcome o;
  const fs::path share = bundle / "share";
  auto bundled = read_all(share / "applications" / entry_name());
  if (!bundled) {
    o.error = "the bundle has no desktop entry";
    return o;
  }
  auto entry = entry_for(*bundled, exe);
  if (!entry) {
    o.error = "the bundle's path cannot stand in a desktop entry";
    return o;
  }
  // Icons first: a launcher that notices the entry finds its icon in place.
  const fs::path icons = share / "icons" / "hicolor";
  const std::string stem = autostart::imp::kAppId;
  std::error_code ec;
  fs::recursive_directory_iterator it(icons, ec), end;
  // A missing icon folder sets `ec` at once, so the loop is skipped and the entry is still
  // written.
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().stem() != stem) continue;
    auto bytes = read_all(it->path());
    if (!bytes) continue;
    const fs::path rel = it->path().lexically_relative(icons);
    // `rel` keeps the size folders, so 48x48/apps/x.png lands under the same path in the user's
    // theme.
    if (put(data / "icons" / "hicolor" / rel, *bytes, o.error) > 0) ++o.written;
  }
  if (put(data / "applications" / entry_name(), *entry, o.error) > 0) ++o.written;
  return o;
}

}  // namespace tavorin_desktop::launcher_entry
