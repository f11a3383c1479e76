// The entries of the models page's per-model menus that are the menus' own.
#include "desktop/src/app/app.h"
#include "desktop/src/platform/os.h"

namespace tavorin_desktop::app {

void ModelsState::menu_start_bench(const std::string& id) {
  model_menu_open.reset();
  d_.notify();
  // Ignored by the benchmark while one runs; the menu is closed either way.
  d_.bench.start_bench(id);
}

void ModelsState::menu_reveal(const std::string& folder) {
  model_menu_open.reset();
  if (!folder.empty()) os::reveal_path(folder);
  d_.notify();
}

void ModelsState::arm_remove(const std::string& id) {
  remove_error.reset();
  remove_error_id.reset();
  model_remove_confirm = id;
  d_.notify();
}

void ModelsState::cancel_remove() {
  model_remove_confirm.reset();
  d_.notify();
}

}  // namespace tavorin_desktop::app
