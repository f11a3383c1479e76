// The settings mirror: its start from the preferences, and the preferences' save.
#include "desktop/src/app_settings.h"

#include "desktop/src/app.h"
#include "desktop/src/platform/os.h"

namespace tavorin_desktop::app {

SettingsState::SettingsState(Desktop& d, const Prefs& prefs) : data::Settings(data::Settings::mock()), Feature(d) {
  theme = prefs.theme;
  lang = prefs.lang;
  hotwords = prefs.hotwords;
  model_overrides = prefs.model_overrides;
  word_timestamps = prefs.word_timestamps;
  diarization = prefs.diarization;
  punctuation = prefs.punctuation;
  biasing = prefs.biasing;
  // Launch at login is read from the system by its own module; until it is
  // built the switch shows off.
  autostart = false;
  idle_sleep = prefs.idle_sleep;
  auto_update = prefs.auto_update;
  hide_dock_icon = prefs.hide_dock_icon;
  version = kVersion;
  if (auto hw = os::hardware()) {
    computer_name = hw->name;
    machine = hw->summary;
  }
}

Prefs SettingsState::prefs_snapshot() const {
  Prefs p;
  p.idle_sleep = idle_sleep;
  p.auto_update = auto_update;
  p.hide_dock_icon = hide_dock_icon;
  p.theme = theme;
  p.lang = lang;
  p.model_overrides = model_overrides;
  p.word_timestamps = word_timestamps;
  p.diarization = diarization;
  p.punctuation = punctuation;
  p.biasing = biasing;
  p.hotwords = hotwords;
  return p;
}

void SettingsState::save_prefs() {
  if (prefs_writer) prefs_writer(prefs_snapshot());
}

}  // namespace tavorin_desktop::app
