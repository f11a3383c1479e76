#include "desktop/src/updater/updater.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/src/json_depth.h"
#include "desktop/src/system/http.h"
#include "desktop/src/rules/i18n.h"

// The release manifest's address is a deployment setting of the build
// (-DQUORVEX_UPDATE_URL=…). A build with an empty one has no manifest address
// and never sends a request: its check fails at once with the network text.
#ifndef QUORVEX_UPDATE_URL
#define QUORVEX_UPDATE_URL ""
#endif

namespace tavorin_desktop::updater {
namespace fs = std::filesystem;

namespace {

std::string tr_err(std::string_view key) { return std::string(i18n::tr(key)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// libcrypto is opened on the first checksum, not linked: the window would
// otherwise load and relocate it before `main` at every start for a sum it
// takes only when an update is downloaded.
struct Crypto {
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
};

const Crypto& crypto() {
  static const Crypto lib = [] {
    Crypto c;
    if (void* h = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL)) {
      c.digest = reinterpret_cast<decltype(c.digest)>(::dlsym(h, "EVP_Digest"));
      c.sha256 = reinterpret_cast<decltype(c.sha256)>(::dlsym(h, "EVP_sha256"));
    }
    return c;
  }();
  return lib;
}

// "" when the sum cannot be taken, which matches no expected sum.
std::string sha256_hex(std::string_view body) {
  const Crypto& lib = crypto();
  if (!lib.digest || !lib.sha256) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (lib.digest(body.data(), body.size(), md, &len, lib.sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The first word of a checksum text. Unicode white space: the ASCII blanks,
// U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
size_t space_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return is_space(static_cast<char>(c)) || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x1f ? 1 : 0;
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

std::string first_word(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = space_len(s, i);
    if (n == 0) break;
    i += n;
  }
  size_t j = i;
  while (j < s.size() && space_len(s, j) == 0) ++j;
  return std::string(s.substr(i, j - i));
}

// One https-only GET; the body when it arrived whole with a status below 400
// and within `cap` bytes. `too_large` tells the cap apart from other failures.
std::optional<std::string> get(const std::string& url, std::chrono::seconds limit, uint64_t cap, bool* too_large,
                               bool* cut_short = nullptr, const Progress* progress = nullptr) {
  http::Request req;
  req.url = url;
  req.total_timeout = limit;
  req.https_only = true;
  std::string body;
  bool over = false;
  std::optional<uint64_t> announced;
  req.ca_file = source().ca_file;
  req.on_length = [&](std::optional<uint64_t> length) { announced = length; };
  req.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > cap) {
      over = true;
      return false;
    }
    body.append(chunk);
    if (progress && *progress && announced && *announced > 0) (*progress)(body.size(), *announced);
    return true;
  };
  http::Outcome o = http::perform(req);
  if (over) {
    if (too_large) *too_large = true;
    return std::nullopt;
  }
  if (o.response && o.response->status < 400 && announced && body.size() < *announced &&
      (!o.failure || o.failure->kind == http::Failure::Kind::Transport)) {
    if (cut_short) *cut_short = true;
    return std::nullopt;
  }
  if (!o.complete() || o.response->status >= 400) return std::nullopt;
  return body;
}

}  // namespace

namespace {

// The manifest entry of this build's platform.
#if defined(__APPLE__)
constexpr const char* kPlatformKey = "mac_x86_64";
#else
constexpr const char* kPlatformKey = "linux_x86_64";
#endif

// The manifest address: $QUORVEX_UPDATE_URL (a mirror of an organisation, a
// test server) when set and not empty, else the build's setting. The
// https-only rules hold for both.
std::string manifest_url() {
  if (const char* v = std::getenv("QUORVEX_UPDATE_URL"); v && *v) return v;
  return QUORVEX_UPDATE_URL;
}

}  // namespace

Source& source() {
  static Source s{manifest_url(), "", 1ull << 30, kPlatformKey};
  return s;
}

Answer<std::string> http_get_string(const std::string& url, uint64_t cap) {
  auto body = get(url, std::chrono::seconds(15), cap, nullptr);
  if (!body) return {std::nullopt, tr_err("update.err.network")};
  return {std::move(body), {}};
}

Answer<CheckOutcome> read_manifest(std::string_view body, std::string_view current) {
  // Parsing a hostile nesting depth recurses past the stack; the cap on the
  // body's size does not bound it.
  if (!quorvex_common::json_depth_within(body)) return {std::nullopt, tr_err("update.err.bad_manifest")};
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {std::nullopt, tr_err("update.err.bad_manifest")};
  auto v = j.find("version");
  if (v == j.end() || !v->is_string()) return {std::nullopt, tr_err("update.err.bad_manifest")};
  const std::string text = v->get<std::string>();
  // The version goes into file names and onto the page: a plain number only.
  auto theirs = plain_version(text) ? parse_ver(text) : std::nullopt;
  if (!theirs) return {std::nullopt, tr_err("update.err.bad_manifest")};
  auto ours = parse_ver(current);
  if (ours && !(*theirs > *ours)) return {CheckOutcome{UpToDate{}}, {}};
  auto plat = j.find(source().platform_key);
  if (plat == j.end()) return {CheckOutcome{PendingPlatform{text}}, {}};
  if (!plat->is_object()) return {std::nullopt, tr_err("update.err.bad_manifest")};
  auto url = plat->find("desktop");
  if (url == plat->end() || !url->is_string() || url->get<std::string>().empty())
    return {std::nullopt, tr_err("update.err.bad_manifest")};
  Release r{text, url->get<std::string>(), std::nullopt};
  auto sum = plat->find(std::string("desktop") + "_sha256");
  if (sum != plat->end() && sum->is_string() && !sum->get<std::string>().empty()) r.sha256 = sum->get<std::string>();
  if (r.url.compare(0, 8, "https://") != 0) return {std::nullopt, tr_err("update.err.insecure_url")};
  return {CheckOutcome{Newer{std::move(r)}}, {}};
}

Answer<CheckOutcome> check(std::string_view current) {
  if (source().manifest_url.empty()) return {std::nullopt, tr_err("update.err.network")};
  auto body = http_get_string(source().manifest_url);
  if (!body.ok()) return {std::nullopt, body.error};
  return read_manifest(*body.value, current);
}

bool plain_version(std::string_view text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 2 && parse_ver(text).has_value();
}

std::string file_suffix(std::string_view url) {
  size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  last = last.substr(0, last.find_first_of("?#"));
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = last.substr(dot + 1);
  if (ext.empty() || ext.size() > 12) return {};
  // A compressed tar archive keeps both of its extensions.
  if (std::string_view stem = last.substr(0, dot); stem.ends_with(".tar") && stem.size() > 4) return ".tar." + std::string(ext);
  return "." + std::string(ext);
}

Answer<fs::path> download_and_verify(const Release& release, const fs::path& folder, const Progress& progress) {
  // The version names the file: a manifest read elsewhere gets the same rule.
  if (!plain_version(release.version)) return {std::nullopt, tr_err("update.err.bad_manifest")};
  bool too_large = false, cut_short = false;
  auto body = get(release.url, std::chrono::seconds(300), source().max_installer, &too_large, &cut_short, &progress);
  if (too_large) return {std::nullopt, tr_err("update.err.too_large")};
  if (cut_short) return {std::nullopt, tr_err("update.err.short")};
  if (!body) return {std::nullopt, tr_err("update.err.network")};

  std::string expected;
  if (release.sha256) {
    expected = *release.sha256;
  } else {
    auto sum = http_get_string(release.url + ".sha256");
    if (!sum.ok()) return {std::nullopt, sum.error};
    expected = std::move(*sum.value);
  }
  std::string word = first_word(expected);
  if (word.empty()) return {std::nullopt, tr_err("update.err.checksum_empty")};
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word != sha256_hex(*body)) return {std::nullopt, tr_err("update.err.checksum")};

  const std::string name = "quorvex-desktop-" + release.version + file_suffix(release.url);
  const fs::path part = folder / ("." + name + ".part");
  const fs::path final_path = folder / name;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (out) out.write(body->data(), static_cast<std::streamsize>(body->size()));
    if (out) out.close();
    if (!out) {
      const std::string why = std::strerror(errno ? errno : EIO);
      std::error_code ignored;
      fs::remove(part, ignored);
      return {std::nullopt, i18n::trf("update.err.write", {{"e", why}})};
    }
  }
  std::error_code ec;
  fs::rename(part, final_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return {std::nullopt, i18n::trf("update.err.write", {{"e", ec.message()}})};
  }
  return {final_path, {}};
}

fs::path staging_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = std::getenv("USERPROFILE");
  std::error_code ec;
  if (!home || !*home) return fs::temp_directory_path(ec);
  fs::path dir = fs::path(home) / ".quorvex" / "updates";
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return fs::temp_directory_path(ec);
  fs::directory_iterator it(dir, ec), end;
  if (ec) return dir;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string n = it->path().filename().string();
    if (n.rfind("quorvex-desktop-", 0) == 0 || n.rfind(".quorvex-desktop-", 0) == 0) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
  return dir;
}

}  // namespace tavorin_desktop::updater
