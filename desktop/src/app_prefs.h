#pragma once
// The desktop preferences as the controller receives them at start-up and
// hands them back when a preference changes.
//
// The preferences file (desktop.toml beside the engine's configuration) is read
// and written by its own module. Until that module is part of the build, this
// record stands in for its `DesktopPrefs` with the same fields and defaults,
// and nothing is read or written: the controller starts from the defaults and
// `Desktop::save_prefs` hands the record to `Desktop::prefs_writer`, which is
// empty. Plugging the module in means: `using Prefs = config::DesktopPrefs;`,
// start-up calls `config::load()`, and the writer becomes the load-merge-save
// of the preference file.
#include <map>
#include <string>

namespace tavorin_desktop::app {

struct Prefs {
  bool idle_sleep = true;
  bool auto_update = true;
  bool hide_dock_icon = false;
  std::string theme = "light";  // "light" or "dark"
  std::string lang = "zh";      // "zh" or "en"
  std::map<std::string, std::string> model_overrides;
  std::map<std::string, bool> word_timestamps;
  std::map<std::string, bool> diarization;
  std::map<std::string, bool> punctuation;
  std::map<std::string, bool> biasing;
  std::string hotwords;

  bool operator==(const Prefs&) const = default;
};

// The defaults (what a missing or unreadable file gives).
inline Prefs load_prefs() { return Prefs{}; }

}  // namespace tavorin_desktop::app
