// The views that are built, registered with the root view. A feature that
// builds a page adds one line here, e.g.
//   r.set_page(Page::Engine, [](Desktop& d, Page) { return new views::engine::EnginePage(d); });
// Kinds without an entry show their page header only.
#include "desktop/src/app_root.h"

namespace tavorin_desktop::app {

void install_views() {
  static bool done = false;
  if (done) return;
  done = true;
  [[maybe_unused]] ViewRegistry& r = ViewRegistry::instance();
}

}  // namespace tavorin_desktop::app
