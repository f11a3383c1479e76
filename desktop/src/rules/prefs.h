#pragma once
// The desktop's own preferences, the one record of them: every preference's
// default is written here and nowhere else. The file (system/prefs_file.h)
// reads and writes this record, the controller's settings hold it
// (data::Settings derives from it) and the settings page shows its fields.
#include <map>
#include <string>

namespace tavorin_desktop::data {

struct DesktopPrefs {
  bool idle_sleep = true;
  bool auto_update = true;
  bool hide_dock_icon = false;
  std::string theme = "light";  // exactly "light" or "dark"
  std::string lang = "zh";      // exactly "zh" or "en"
  std::map<std::string, std::string> model_overrides;  // capability key -> model id
  std::map<std::string, bool> word_timestamps;         // model id -> on/off
  std::map<std::string, bool> diarization;
  std::map<std::string, bool> punctuation;
  std::map<std::string, bool> biasing;
  std::string hotwords;

  bool operator==(const DesktopPrefs&) const = default;
};

}  // namespace tavorin_desktop::data
