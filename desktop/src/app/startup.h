#pragma once
// The order of the start-up refreshes (the rest of them: run_startup_refreshes
// in app.h).
#include <memory>

namespace tavorin_desktop::serve {
class SharedConfigRead;
}

namespace tavorin_desktop::app {

class Desktop;

// The start-up refreshes that the first page shown waits for: the account's
// state (the sign-in gate or the pages) and the engine's (its page). The
// window runs them before the others, which then wait for their answers.
void run_first_refreshes(Desktop& d);

// While run_startup_refreshes starts its refreshes (on the UI thread): the one
// `config show` that the settings readers among them share; null at any other
// time. A reader takes it when it starts, on the UI thread.
std::shared_ptr<serve::SharedConfigRead> startup_config_read();

}  // namespace tavorin_desktop::app
