/*
 * Turns the TOML settings text into a Config and interprets two of its values on demand. load
 * finds and reads the file, then hands the text to parse, which walks the top-level keys and
 * passes each known one to a typed reader. A reader that meets a wrong value throws, and parse
 * catches that, so callers get a Result carrying a message with line and column. Values are
 * checked here for type and integer range only. What a key or a source list means is settled
 * later, by effective_api_key and parse_download_source.
 */
#include "common/src/config.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <toml++/toml.h>

#ifndef QUORVEX_FALLBACK_API_KEY
#error "QUORVEX_FALLBACK_API_KEY must be set by the build"
#endif
#ifndef QUORVEX_CLOUD_URL
#error "QUORVEX_CLOUD_URL must be set by the build"
#endif

namespace fs = std::filesystem;

namespace quorvex_common::config {

std::string default_accel_mode() { return "stable"; }
std::string default_cloud_url() { return QUORVEX_CLOUD_URL; }

Config Config::defaults() { return Config{}; }

namespace {

// Thrown inside the reader only; turned into the parse error's cause.
struct FieldError {
  std::string msg;
};

std::string where(const toml::node& n) {
  const auto& b = n.source().begin;
  std::ostringstream os;
  os << "line " << b.line << ", column " << b.column;
  return os.str();
}

const char* type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

// Being noreturn lets the readers end with this call and no return statement after it.
[[noreturn]] void wrong_type(std::string_view key, const toml::node& n, std::string_view want) {
  throw FieldError{where(n) + ": invalid type for `" + std::string(key) + "`: expected " +
                   std::string(want) + ", found " + type_name(n)};
}

std::string read_string(std::string_view key, const toml::node& n) {
  if (auto v = n.as_string()) return v->get();
  wrong_type(key, n, "a string");
}

bool read_bool(std::string_view key, const toml::node& n) {
  if (auto v = n.as_boolean()) return v->get();
  wrong_type(key, n, "a boolean");
}

// `width` is only wording for the message; the limit comes from U. With U = uint16_t, 65535
// passes, while 70000 and -1 are both refused rather than wrapped by the final cast.
template <class U>
U read_unsigned(std::string_view key, const toml::node& n, std::string_view width) {
  auto v = n.as_integer();
  if (!v) wrong_type(key, n, "an integer");
  int64_t x = v->get();
  if (x < 0 || static_cast<uint64_t>(x) > std::numeric_limits<U>::max())
    throw FieldError{where(n) + ": invalid value for `" + std::string(key) + "`: " +
                     std::to_string(x) + " is out of range for " + std::string(width) + " (0-" +
                     std::to_string(std::numeric_limits<U>::max()) + ")"};
  return static_cast<U>(x);
}

// TOML keeps integers and floats apart, so a whole number written without a point, such as 12, is
// taken as well and becomes 12.0.
double read_float(std::string_view key, const toml::node& n) {
  if (auto f = n.as_floating_point()) return f->get();
  if (auto i = n.as_integer()) return static_cast<double>(i->get());
  wrong_type(key, n, "a float");
}

// One value that is not a string fails the whole table. The dotted name passed down makes the
// message name the inner entry, as in `default_models.x`.
std::map<std::string, std::string> read_string_table(std::string_view key, const toml::node& n) {
  auto t = n.as_table();
  if (!t) wrong_type(key, n, "a table");
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : *t) {
    std::string name(k.str());
    out[name] = read_string(std::string(key) + "." + name, v);
  }
  return out;
}

}  // namespace

// Yields either a complete Config or an error, never a half-filled one: the first bad value ends
// the walk and drops what was read so far.
quorvex::Result<Config> Config::parse(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    std::ostringstream os;
    os << "line " << b.line << ", column " << b.column << ": " << e.description();
    return quorvex::Error(os.str());
  }

  // Starts from the defaults, so a key absent from the text keeps its default value.
  Config c;
  try {
    for (const auto& [k, v] : doc) {
      std::string_view key = k.str();
      if (key == "serve_port") c.serve_port = read_unsigned<uint16_t>(key, v, "an unsigned 16-bit integer");
      else if (key == "download_source") c.download_source = read_string(key, v);
      else if (key == "cloud_url") c.cloud_url = read_string(key, v);
      else if (key == "memory_guard") c.memory_guard = read_string(key, v);
      else if (key == "memory_guard_max_gb") c.memory_guard_max_gb = read_float(key, v);
      else if (key == "api_key") c.api_key = read_string(key, v);
      else if (key == "image_max_px") c.image_max_px = read_unsigned<uint32_t>(key, v, "an unsigned 32-bit integer");
      else if (key == "idle_unload_minutes") c.idle_unload_minutes = read_unsigned<uint32_t>(key, v, "an unsigned 32-bit integer");
      else if (key == "default_models") c.default_models = read_string_table(key, v);
      else if (key == "artifacts_copy_input") c.artifacts_copy_input = read_bool(key, v);
      else if (key == "models_dir") c.models_dir = read_string(key, v);
      else if (key == "allow_local_access") c.allow_local_access = read_bool(key, v);
      else if (key == "expose_lan") c.expose_lan = read_bool(key, v);
      else if (key == "accel_mode") c.accel_mode = read_string(key, v);
      // Keys this version does not know belong to newer engines: ignored.
    }
  } catch (const FieldError& e) {
    return quorvex::Error(e.msg);
  }
  return c;
}

// A missing file is normal and gives the defaults. Any other read failure, or text that does not
// parse, is returned as an error naming the file, so a damaged file is not silently replaced by
// defaults.
quorvex::Result<Config> Config::load() {
  auto folder = profile::dir();
  if (!folder) return std::move(folder).error();
  fs::path file = *folder / "config.toml";
  std::string text;
  if (std::error_code ec = read_text_file(file, text)) {
    if (ec == std::errc::no_such_file_or_directory) return Config::defaults();
    return quorvex::Error(ec.message()).context("读取配置失败: " + file.string());
  }
  auto parsed = parse(text);
  if (!parsed)
    return std::move(parsed).error().context("配置解析失败: " + file.string() +
                                             "（请修复或删除该文件）");
  return parsed;
}

// A configured key counts only if, once trimmed, it is non-empty and made of visible ASCII. An
// inner space (0x20) or any byte of a multi-byte UTF-8 character rules it out, and the built-in
// key is returned without an error.
std::string Config::effective_api_key() const {
  if (api_key) {
    std::string_view k = trim_unicode(*api_key);
    bool usable = !k.empty();
    for (char ch : k) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x21 || c > 0x7E) usable = false;
    }
    if (usable) return std::string(k);
  }
  return QUORVEX_FALLBACK_API_KEY;
}

// Returns the sources in the order to try them; an empty list stands for `auto`. For example,
// `ModelScope, huggingface,modelscope` gives modelscope, huggingface.
quorvex::Result<std::vector<std::string>> parse_download_source(std::string_view text) {
  static constexpr std::string_view kKnown[] = {"modelscope", "huggingface"};
  std::vector<std::string> out;
  if (trim_unicode(text).empty()) return out;

  std::vector<std::string> pieces;
  size_t start = 0;
  // Cuts at each comma and keeps empty pieces, so a trailing comma as in `modelscope,` leaves an
  // empty last piece that is refused below.
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view raw =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string piece(trim_unicode(raw));
    for (char& ch : piece)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    pieces.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // `auto` is accepted only as the sole piece, which is why this comes before the loop that
  // refuses it; even `auto,auto` is an error.
  if (pieces.size() == 1 && pieces[0] == "auto") return out;

  for (const auto& p : pieces) {
    if (p == "auto")
      return quorvex::Error(
          "download-source: `auto` 是整体语义（按 catalog 源序），不能与具体来源混写；要回退链就直接写出顺序，如 `modelscope,huggingface`");
    if (p.empty())
      return quorvex::Error("download-source: `" + std::string(text) +
                            "` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / `modelscope,huggingface`");
    bool known = false;
    for (auto k : kKnown) known = known || p == k;
    if (!known) {
      std::string list;
      for (auto k : kKnown) {
        if (!list.empty()) list += " / ";
        list += k;
      }
      return quorvex::Error("download-source: 不认识的来源 `" + p + "`（可用 " + list + "）");
    }
    // A repeated source is dropped without an error and keeps its first position.
    bool seen = false;
    for (const auto& o : out) seen = seen || o == p;
    if (!seen) out.push_back(p);
  }
  return out;
}

}  // namespace quorvex_common::config
