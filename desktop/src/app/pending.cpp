// Controller methods whose features are not built yet. Each does nothing for
// now; the feature that builds one removes its line here and defines it in its
// own app_<feature>.cpp.
#include "desktop/src/app/app.h"

namespace tavorin_desktop::app {


}  // namespace tavorin_desktop::app
