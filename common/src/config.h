#pragma once
// The shared configuration of the active profile: profiles/<name>/config.toml,
// read by the desktop and the engine alike and written only by the engine.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "common/src/profile.h"

namespace quorvex_common::config {

// "stable".
std::string default_accel_mode();
// Base address of the product's cloud service, fixed at build time.
std::string default_cloud_url();

struct Config {
  uint16_t serve_port = 11520;
  std::string download_source = "auto";
  std::string cloud_url = default_cloud_url();
  std::string memory_guard = "balanced";
  std::optional<double> memory_guard_max_gb;
  std::optional<std::string> api_key;
  uint32_t image_max_px = 2048;
  uint32_t idle_unload_minutes = 20;
  std::map<std::string, std::string> default_models;
  bool artifacts_copy_input = false;
  std::optional<std::string> models_dir;
  bool allow_local_access = true;
  bool expose_lan = false;
  std::string accel_mode = default_accel_mode();

  // Exactly the defaults above (optional fields absent, no default models).
  static Config defaults();

  // The active profile's config.toml; the defaults when the file is missing.
  static quorvex::Result<Config> load();

  // Reads TOML text into a record: missing keys take their defaults, unknown
  // keys are ignored; a repeated key, a wrong type or an out-of-range number
  // fails the whole text. The error is the reader's own message (line, column,
  // what was wrong) and never quotes a value.
  static quorvex::Result<Config> parse(std::string_view toml_text);

  // The key to present to the engine: api_key trimmed when it is non-empty
  // printable ASCII without spaces, else the built-in fallback key.
  std::string effective_api_key() const;

  bool operator==(const Config&) const = default;
};

// Ordered list of download sources ("modelscope", "huggingface"); the empty
// list means automatic choice.
quorvex::Result<std::vector<std::string>> parse_download_source(std::string_view text);

}  // namespace quorvex_common::config
