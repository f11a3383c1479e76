#pragma once
// The theme switch of the settings page.
#include <string_view>

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::theme {

// Switches to `choice` ("light" or "dark"): stores it in the controller's
// settings, sets LIGHT, restyles Qt's controls, saves the preferences and asks
// every view to sync. Choosing the theme already in use does nothing at all.
void apply_theme_choice(app::Desktop& d, std::string_view choice);

}  // namespace tavorin_desktop::theme
