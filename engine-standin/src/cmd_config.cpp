// `config show` and `config set`: the engine owns the profile's config.toml and
// is the only one that writes it.
//
// Setting keys and their values:
//   serve-port <1..65535>             idle-unload-minutes <0..4294967295>
//   memory-guard off|relaxed|balanced|strict
//   download-source auto|<source>[,<source>…]   (stored normalised)
//   artifacts-copy-input true|false   (also on/off, yes/no, 1/0)
//   default-<capability>-model <id>|none
//   api-key generate|none             (generate writes a random key)
// Other command groups may register longer paths ({"config", "set", "models-dir"}).
//
// Every `config set` is recorded, as one line "config set <key> <value>", in
// <state dir>/config-set.log (see state.h), before it is checked, so a test can
// see what the desktop sent (an `api-key` value is only ever "generate" or
// "none" from the desktop; anything else is logged as "(other)").
//
// Scenarios (besides the generic `config.set.*` ones, which hit every key):
//   config.set.<key>.fail[=<msg>]   refuse that key only: "Error: <msg>", exit 1
//   config.set.<key>.slow=<ms>      wait (time-scaled) before setting that key
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <toml++/toml.h>

#include "common/src/config.h"
#include "common/src/profile.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quorvex_common::config::Config;

namespace cmd_config {

// Prints the profile's settings and changes one of them at a time. Showing goes through
// Config::load, while setting edits the raw TOML table read from the same path, so entries the
// command does not touch are carried over. A set is logged first, then delayed or refused if a
// scenario says so, then checked by a branch for its key, and only a value that passes reaches
// write_config. That function parses the new text with Config::parse and swaps the file in by
// rename, so a refused value leaves the old file as it was.
std::optional<fs::path> config_path(std::string& err) {
  auto dir = quorvex_common::profile::dir();
  if (!dir) {
    err = dir.error().message();
    return std::nullopt;
  }
  return *dir / "config.toml";
}

// An unset optional becomes JSON null, so the field stays in the output instead of disappearing.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

int show(const standin::Invocation& inv) {
  std::string err;
  auto path = config_path(err);
  if (!path) return standin::fail(err);
  auto cfg = Config::load();
  if (!cfg) return standin::fail(cfg.error().message());
  // Looked up apart from cfg because the folder in effect may differ from the configured one: the
  // output carries the configured models_dir, which may be null, beside the effective path and its
  // source.
  auto models = standin::state::models_dir();
  json defaults = json::object();
  for (const auto& [k, v] : cfg->default_models) defaults[k] = v;
  json out = {
      {"path", path->string()},
      {"serve_port", cfg->serve_port},
      {"api_key", opt(cfg->api_key)},
      {"download_source", cfg->download_source},
      {"cloud_url", cfg->cloud_url},
      {"memory_guard", cfg->memory_guard},
      {"memory_guard_max_gb", cfg->memory_guard_max_gb ? json(*cfg->memory_guard_max_gb) : json()},
      {"image_max_px", cfg->image_max_px},
      {"idle_unload_minutes", cfg->idle_unload_minutes},
      {"default_models", defaults},
      {"artifacts_copy_input", cfg->artifacts_copy_input},
      {"models_dir", opt(cfg->models_dir)},
      {"models_dir_effective", models.path.string()},
      {"models_dir_source", models.source},
      {"allow_local_access", cfg->allow_local_access},
      {"expose_lan", cfg->expose_lan},
      {"accel_mode", cfg->accel_mode},
  };
  // Returns before the text listing, so the masking of api_key below applies to the text form
  // only.
  if (inv.json) return standin::print_json(out);
  std::printf("config: %s\n", path->c_str());
  // nlohmann::json keeps object keys sorted, so the lines come out alphabetically (accel_mode
  // first), not in the order written above.
  for (auto& [k, v] : out.items()) {
    if (k == "path") continue;
    // The key itself is a secret: say whether one is set, not what it is.
    if (k == "api_key") {
      std::printf("api_key = %s\n", v.is_null() ? "(none)" : "(set)");
      continue;
    }
    // dump() gives JSON notation: strings appear in quotes, an unset models_dir as null and
    // default_models as an object on one line.
    std::printf("%s = %s\n", k.c_str(), v.dump().c_str());
  }
  return 0;
}

// Accepts plain decimal digits up to max, with no sign, space or suffix. Leading zeros pass as
// long as the text has at most 20 characters, the length of the largest 64-bit number. Zero is a
// valid result, so a caller that cannot take it must check.
std::optional<uint64_t> parse_uint(const std::string& s, uint64_t max) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so v can neither pass max nor wrap. With max 65535 and v = 6553, a
    // next digit 5 gives (65535 - 5) / 10 = 6553 and is accepted, while a 6 gives 6552 and is
    // refused. The digit must not exceed max, or the subtraction would wrap.
    if (v > (max - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The match is exact and case-sensitive, so "True" gives nullopt, which the caller reports as an
// invalid switch rather than taking it as false.
std::optional<bool> parse_bool(const std::string& s) {
  if (s == "true" || s == "on" || s == "yes" || s == "1") return true;
  if (s == "false" || s == "off" || s == "no" || s == "0") return false;
  return std::nullopt;
}

// Builds "qv-" and 32 hex digits, 35 characters in all. The remainder by 16 favours no digit
// because the range of random_device is a multiple of 16.
std::string random_key() {
  std::random_device rd;
  std::string key = "qv-";
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key += hex[rd() % 16];
  return key;
}

// The name becomes a key of the default_models table, so it is limited to lower-case letters,
// digits and underscores: "code_agent" passes, while "code-agent" and an empty name do not.
bool valid_capability(const std::string& cap) {
  if (cap.empty()) return false;
  for (char c : cap)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Writes the table next to the target and renames it over; the file holds the
// API key, so only its owner may read it.
std::optional<std::string> write_config(const fs::path& path, const toml::table& tbl) {
  // With the multi-line and literal flags off, strings are written as ordinary double-quoted ones
  // on a single line, with escapes where needed.
  std::stringstream ss;
  ss << toml::toml_formatter{tbl, toml::toml_formatter::default_flags &
                                      ~toml::format_flags::allow_multi_line_strings &
                                      ~toml::format_flags::allow_literal_strings};
  std::string text = ss.str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  // Reads the text back with the parser of Config before anything touches the disk, so a table
  // that Config refuses never replaces a file that still loads.
  if (auto check = Config::parse(text); !check) return "the new settings would not read back: " + check.error().message();
  fs::path tmp = path;
  // The process id keeps two engines writing at once off each other's temporary file. Staying in
  // the target's folder keeps the rename within one file system, which it needs to work.
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  // The mode is given at creation, so the key is not readable by others even while the file is
  // being written. O_TRUNC clears what an earlier run with the same process id may have left
  // behind.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + tmp.string();
  size_t off = 0;
  // write may take only part of the text, so off advances by what was accepted until nothing
  // remains. A result of zero or less drops the temporary file and leaves the target untouched.
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return "cannot write " + tmp.string();
    }
    off += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::error_code ec;
  // On POSIX the rename replaces the target in one step: a reader sees either the old file or the
  // complete new one.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return "cannot replace " + path.string();
  }
  return std::nullopt;
}

// Appends one line with a single write, so O_APPEND puts it at the end even when several processes
// log. A log that cannot be opened is ignored: it must not decide whether the setting succeeds.
void record_set(const std::string& key, const std::string& value) {
  const bool secret = key == "api-key" && value != "generate" && value != "none";
  const std::string line = "config set " + key + " " + (secret ? std::string("(other)") : value) + "\n";
  const fs::path log = standin::state::dir() / "config-set.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Handles one key per call. The word count is checked before logging, so a usage error leaves no
// line, while an unknown key or a bad value does.
int set(const standin::Invocation& inv) {
  auto words = inv.positional();
  if (words.size() != 2) return standin::fail("usage: config set <key> <value>");
  const std::string& key = words[0];
  const std::string& value = words[1];
  record_set(key, value);
  const std::string own = "config.set." + key;
  // The default of -1 marks a missing scenario. The wait comes before the failure check, so a key
  // given both is refused only after its delay.
  if (auto ms = standin::scenario::param_int(own + ".slow", -1); ms >= 0)
    standin::scenario::sleep_scaled(std::chrono::milliseconds(ms));
  if (auto msg = standin::scenario::param(own + ".fail"))
    return standin::fail(msg->empty() ? "stand-in refuses " + key : *msg);

  std::string err;
  auto path = config_path(err);
  if (!path) return standin::fail(err);
  // A missing file leaves the table empty, and the first set then creates the file. A file that
  // does not parse ends the command here, because writing from an empty table would discard its
  // settings.
  toml::table tbl;
  if (fs::exists(*path)) {
    try {
      tbl = toml::parse_file(path->string());
    } catch (const toml::parse_error& e) {
      return standin::fail("配置解析失败: " + path->string() + "（请修复或删除该文件）: " +
                           std::string(e.description()));
    }
  }

  // What the final line reports. Branches replace it when the stored form differs from the typed
  // one or when the value must not be printed.
  std::string shown = value;
  if (key == "serve-port") {
    auto v = parse_uint(value, 65535);
    // parse_uint has already refused anything above 65535, but it lets 0 through, so that is
    // excluded here.
    if (!v || *v == 0) return standin::fail("invalid port `" + value + "` (1-65535)");
    tbl.insert_or_assign("serve_port", static_cast<int64_t>(*v));
  } else if (key == "idle-unload-minutes") {
    auto v = parse_uint(value, 0xFFFFFFFFull);
    if (!v) return standin::fail("invalid minutes `" + value + "`");
    tbl.insert_or_assign("idle_unload_minutes", static_cast<int64_t>(*v));
  } else if (key == "memory-guard") {
    if (value != "off" && value != "relaxed" && value != "balanced" && value != "strict")
      return standin::fail("invalid memory guard `" + value + "` (off, relaxed, balanced, strict)");
    tbl.insert_or_assign("memory_guard", value);
  } else if (key == "download-source") {
    auto list = quorvex_common::config::parse_download_source(value);
    if (!list) return standin::fail(list.error().message());
    std::string joined;
    for (const auto& s : *list) joined += (joined.empty() ? "" : ",") + s;
    // An empty list stands for automatic choice and is stored as the word "auto", so the entry is
    // never an empty string.
    shown = joined.empty() ? "auto" : joined;
    tbl.insert_or_assign("download_source", shown);
  } else if (key == "artifacts-copy-input") {
    auto v = parse_bool(value);
    if (!v) return standin::fail("invalid switch `" + value + "` (true or false)");
    // Stored as a TOML boolean whatever the spelling: "on", "yes" and "1" all end up as true.
    tbl.insert_or_assign("artifacts_copy_input", *v);
    shown = *v ? "true" : "false";
  } else if (key == "api-key") {
    if (value == "generate") {
      tbl.insert_or_assign("api_key", random_key());
      // The new key goes to the file alone; the output says just that one was made.
      shown = "(generated)";
    } else if (value == "none") {
      // Removes the entry instead of storing an empty string, so the setting is absent from the
      // file.
      tbl.erase("api_key");
      shown = "(none)";
    } else {
      return standin::fail("api-key takes `generate` or `none`");
    }
  } else if (key.size() > 14 && key.rfind("default-", 0) == 0 && key.substr(key.size() - 6) == "-model") {
    // 8 is the length of "default-" and 14 that of both affixes together. "default-chat-model" has
    // 18 characters, so 4 are taken from position 8, giving "chat". The size test above guarantees
    // at least one character.
    std::string cap = key.substr(8, key.size() - 14);
    if (!valid_capability(cap)) return standin::fail("unknown capability `" + cap + "`");
    toml::table* defaults = tbl["default_models"].as_table();
    // as_table gives null when the entry is missing or is not a table. Either way an empty table
    // is put there, and the pointer must be fetched again to refer to it.
    if (!defaults) {
      tbl.insert_or_assign("default_models", toml::table{});
      defaults = tbl["default_models"].as_table();
    }
    if (value == "none")
      defaults->erase(cap);
    else
      defaults->insert_or_assign(cap, value);
  } else {
    return standin::fail("unknown setting `" + key + "`");
  }
  // The one write, shared by the branches above. Those that refuse a value have already returned,
  // so a failed command does not alter the file.
  if (auto e = write_config(*path, tbl)) return standin::fail(*e);
  std::printf("%s = %s\n", key.c_str(), shown.c_str());
  return 0;
}

// These objects are constructed at program start, before main, and tie each command path to its
// handler.
standin::Registrar show_cmd({"config", "show"}, show);
standin::Registrar set_cmd({"config", "set"}, set);

}  // namespace cmd_config
