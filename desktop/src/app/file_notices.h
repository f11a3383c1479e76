#pragma once
// The settings files that start-up could not read: the desktop's own
// preferences, set aside before anything could write over them, and the
// engine's configuration, which the desktop never writes. The window says so
// once, until dismissed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/src/app/feature.h"
#include "desktop/src/system/prefs_file.h"

namespace tavorin_desktop::app {

struct EngineConfigUnread {
  std::filesystem::path file;  // config.toml
  uint16_t port = 0;           // the port the engine is reached on meanwhile
  bool operator==(const EngineConfigUnread&) const = default;
};

class FileNotices : public Feature {
 public:
  using Feature::Feature;

  std::optional<config::SetAside> prefs;
  std::optional<EngineConfigUnread> engine_config;
  bool dismissed = false;

  // Start-up: reads the engine's configuration on the pool and keeps why it
  // could not be read.
  void check_engine_config();
  void dismiss();
};

// The notice's lines in the UI language, one per file; empty when there is
// nothing to say.
std::string file_notice_text(const std::optional<config::SetAside>& prefs,
                             const std::optional<EngineConfigUnread>& engine_config);

}  // namespace tavorin_desktop::app
