#pragma once
// Writes desktop.toml off the UI thread. The write ends with an fsync, which
// can take hundreds of milliseconds on a busy disk: a preference change must
// never hold a frame for it.
//
// Saves are coalesced: only the newest record waiting is written, and never
// two writes at once, so the file always ends with the last change.
#include "desktop/src/app/prefs.h"

namespace tavorin_desktop::app {

// Hands `prefs` to the background pool for `config::save`; returns at once.
void save_prefs_later(const Prefs& prefs);

// True when no save waits or runs: the file holds the last record handed over.
bool prefs_saved();

// Writes a record still waiting (on the calling thread) and waits for a
// running one. The application's end calls it before the pool is drained, so
// a change made just before Quit is never lost.
void flush_prefs_saves();

}  // namespace tavorin_desktop::app
