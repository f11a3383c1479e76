#pragma once
// What the menu-bar menu shows and what a click on it does, as plain
// functions of the controller's state (the icon and the menu widgets use them).
#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/rules/records.h"

namespace tavorin_desktop::tray {

// "Translate", "Translate · L", "Transcribe · L · Get" (not ready).
std::string cap_label(data::Domain d, std::string_view model_label, bool ready);

// N of "cap:N" (one leading "+" allowed), 0 to 5; none otherwise.
std::optional<data::Domain> cap_of(std::string_view id);

// The update item's text key by the update state, the first match winning.
std::string_view update_key(bool busy, bool installed, bool installer);

// What a click does.
enum class Action {
  None,
  Quit,
  Show,            // bring the window forward only
  CopyEndpoint,
  StartEngine,
  StopEngine,
  UpdateShowOnly,  // the settings page, nothing started (busy)
  UpdateRestart,
  UpdateCheck,
  UpdateInstall,
  Account,
  Settings,
  Capability,      // the capability page (ready) or the models page
};
struct Click {
  Action action = Action::None;
  std::optional<data::Domain> domain;  // Capability only
};
struct ClickState {
  bool signed_in = false;
  bool engine_running = false;
  bool update_busy = false;
  bool update_installed = false;
  bool update_installer = false;
};
Click on_menu(std::string_view id, const ClickState& s);

}  // namespace tavorin_desktop::tray
