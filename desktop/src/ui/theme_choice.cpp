/*
 * Applies a theme change in order, from flag to styles, saved preferences, repaint and views.
 */
#include "desktop/src/ui/theme_choice.h"

#include <QWidget>

#include "desktop/src/app/app.h"
#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::theme {

void apply_theme_choice(app::Desktop& d, std::string_view choice) {
  if (d.settings.theme == choice) return;
  d.settings.theme = std::string(choice);
  LIGHT = choice == "light";
  // Reads LIGHT, so the flag must be set first.
  inject();
  d.settings.save_prefs();
  if (d.window) d.window->update();
  d.notify();
}

}  // namespace tavorin_desktop::theme
