// Controller methods whose features are not built yet. Each does nothing for
// now; the feature that builds one removes its line here and defines it in its
// own app_<feature>.cpp.
#include "desktop/src/app.h"

namespace tavorin_desktop::app {

void Desktop::refresh_catalog() {}
void Desktop::refresh_kbs() {}
void Desktop::ft_refresh_models() {}
void Desktop::imported_refresh_models() {}
void Desktop::refresh_idle_toggle() {}
void Desktop::refresh_copy_input_toggle() {}
void Desktop::refresh_memory_guard() {}
void Desktop::refresh_download_source() {}
void Desktop::refresh_models_dir() {}
void Desktop::refresh_api_key() {}
void Desktop::auto_update_check() {}
void Desktop::import_scan() {}
void Desktop::ft_open() {}
void Desktop::do_search() {}
void Desktop::do_translate() {}
void Desktop::save_port() {}
void Desktop::restart_for_update() {}

}  // namespace tavorin_desktop::app
