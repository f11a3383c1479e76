#pragma once
// The desktop preferences as the controller receives them at start-up and
// hands them back when a preference changes: the record of desktop.toml.
#include "desktop/src/system/prefs_file.h"

namespace tavorin_desktop::app {

using Prefs = config::DesktopPrefs;

// Read once, at program start, from the active profile's folder found by the
// profile rules (no engine command involved).
inline Prefs load_prefs() { return config::load(); }

}  // namespace tavorin_desktop::app
