/*
 * Turns the HOME variable into the folder of the active profile, with the text, time and file
 * helpers needed on the way. dir() drives the work: it moves an old config.toml when there is one,
 * asks active_at() for the name and creates the folder. active_at() reads the marker with
 * read_text_file(), trims it with trim_unicode() and passes it through validate_name() before it
 * can become part of a path. No state is kept between calls, so a changed HOME or marker takes
 * effect on the next call.
 */
#include "common/src/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace quorvex_common {

fs::path home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return fs::path(".");
  return fs::path(h);
}

uint64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // Must come before the casts below: a negative count cast to unsigned would become a huge time.
  if (since < system_clock::duration::zero()) return 0;
  auto secs = duration_cast<seconds>(since);
  // Only the rest below one second is converted, and it is cut, not rounded: 1.2345 s gives secs 1
  // and sub 234, so 1234.
  auto sub = duration_cast<milliseconds>(since - secs);
  return static_cast<uint64_t>(secs.count()) * 1000u + static_cast<uint64_t>(sub.count());
}

uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

namespace {

// Decodes one UTF-8 code point at s[i]; returns its length (1 for a stray byte).
size_t utf8_at(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A lead byte that promises more bytes than remain is treated like a stray byte, so the loop
  // below stays inside s.
  if (len == 0 || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte length of the code point that ends at s[end-1], or 1 when malformed.
size_t utf8_back(std::string_view s, size_t end) {
  size_t start = end - 1;
  // Steps back over at most three continuation bytes. For "a" and U+3000 (61 E3 80 80) with end 4,
  // start goes from 3 to 1 and the result is 3.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  return end - start;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t n = utf8_at(s, b, cp);
    if (!is_unicode_space(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t n = utf8_back(s, e);
    char32_t cp;
    // Decoding forward must give the same length that utf8_back() found; a mismatch means broken
    // bytes, which count as text and end the trimming.
    if (utf8_at(s, e - n, cp) != n || !is_unicode_space(cp)) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::error_code read_text_file(const fs::path& p, std::string& out) {
  out.clear();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      int err = errno;
      ::close(fd);
      out.clear();
      return {err, std::generic_category()};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

namespace profile {

namespace {

quorvex::Error symlink_refused(const fs::path& p) {
  return quorvex::Error(p.string() +
                        " 是符号链接，拒绝（profile 必须是真实目录，防写到隔离区外）");
}

// Looks at the last path component itself, not at its target. A missing path gives false, so a
// folder that is yet to be created passes.
bool is_symlink_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink;
}

}  // namespace

fs::path root() { return home_dir() / ".quorvex"; }

quorvex::Result<void> validate_name(std::string_view name) {
  // The length is counted in bytes. An empty name would make `profiles / name` point at the
  // profiles folder itself.
  if (name.empty() || name.size() > 64)
    return quorvex::Error("profile 名须 1-64 字符: " + quoted(name));
  // With '/' and '.' excluded, a valid name is exactly one path component and cannot be "." or
  // "..".
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok)
      return quorvex::Error(
          "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: " +
          std::string(name));
  }
  return quorvex::ok();
}

quorvex::Result<std::string> active_at(const fs::path& product) {
  fs::path marker = product / "active_profile";
  std::string text;
  if (std::error_code ec = read_text_file(marker, text)) {
    // Only a missing marker selects the default profile. Any other read error is reported, so an
    // unreadable marker does not silently switch profiles.
    if (ec == std::errc::no_such_file_or_directory) return std::string(kDefaultProfile);
    return quorvex::Error(ec.message()).context("读取 active_profile 失败: " + marker.string());
  }
  std::string name(trim_unicode(text));
  // An existing but empty marker ends here too, since its trimmed name has length 0.
  if (auto v = validate_name(name); !v)
    return std::move(v).error().context("active_profile 标记内容非法: " + marker.string() +
                                        "（请修复或删除）");
  return name;
}

quorvex::Result<fs::path> dir() {
  fs::path product = root();
  fs::path legacy = product / "config.toml";
  fs::path profiles = product / "profiles";
  std::error_code ec;

  // Older versions kept one config.toml directly in the product folder; it
  // becomes the default profile's file the first time profiles are used. The
  // profiles folder counts as present even when it is a dangling link, so the
  // move never creates folders through a link.
  bool legacy_is_file = fs::is_regular_file(legacy, ec);
  bool profiles_absent = fs::symlink_status(profiles, ec).type() == fs::file_type::not_found;
  if (legacy_is_file && profiles_absent) {
    fs::path def = profiles / std::string(kDefaultProfile);
    fs::create_directories(def, ec);
    if (ec) return quorvex::Error(ec.message());
    fs::rename(legacy, def / "config.toml", ec);
    if (ec)
      return quorvex::Error(ec.message()).context("迁移旧 config.toml 到 profiles/default 失败");
  }

  // Checked before the folder below it: the later check looks only at the last component and would
  // follow a link at `profiles` unnoticed.
  if (is_symlink_nofollow(profiles)) return symlink_refused(profiles);

  auto name = active_at(product);
  if (!name) return std::move(name).error();

  fs::path folder = profiles / *name;
  if (is_symlink_nofollow(folder)) return symlink_refused(folder);

  // Also creates the product and profiles folders on first use; a folder that already exists is
  // not an error.
  fs::create_directories(folder, ec);
  if (ec) return quorvex::Error(ec.message()).context("建 profile 目录失败: " + folder.string());
  return folder;
}

}  // namespace profile
}  // namespace quorvex_common
