#pragma once
// The settings mirror: the controller's settings record (the preferences and
// the engine settings the settings pages show), and the preferences' save.
#include <functional>

#include "desktop/src/app_feature.h"
#include "desktop/src/app_prefs.h"
#include "desktop/src/data.h"

namespace tavorin_desktop::app {

// The record's fields are the settings' own (`d.settings.theme`, …).
class SettingsState : public data::Settings, public Feature {
 public:
  // Starts from the placeholder record with the preferences and the machine
  // description laid over it.
  SettingsState(Desktop& d, const Prefs& prefs);

  // Writes the preferences: builds the whole record from the controller's
  // values (a snapshot, nothing merged) and hands it to `prefs_writer`, which
  // replaces desktop.toml. Failures are silent; the values hold in memory.
  void save_prefs();
  Prefs prefs_snapshot() const;
  // Where save_prefs puts the record: `config::save` (a no-op until the file's
  // location was learnt by the start-up load). Tests record here instead.
  std::function<void(const Prefs&)> prefs_writer = [](const Prefs& p) { config::save(p); };

  // Reads of the engine settings (not built yet).
  void refresh_idle_toggle();
  void refresh_copy_input_toggle();
  void refresh_memory_guard();
  void refresh_download_source();
  void refresh_models_dir();
  void refresh_api_key();
};

}  // namespace tavorin_desktop::app
