#pragma once
// An install cut short (the process killed midway) and the start that puts it
// right.
//
// Each step of an install that leaves something to undo is written ahead to
// the journal beside the bundle (".<Name>.app.journal": "staging", "staged",
// "swapped", "aside", "in"), so a later start knows that an install of ours
// stopped there, and what lies beside the bundle is ours to clean.
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/src/updater/updater.h"

namespace tavorin_desktop::updater {

// The journal of the bundle at `bundle`.
std::filesystem::path journal_path(const std::filesystem::path& bundle);
// The bundle that `exe` belongs to, also when it runs from the staging copy
// or the backup ("<Name>.app.new", "<Name>.app.bak") an interrupted install
// left.
std::optional<std::filesystem::path> bundle_of_any_copy(const std::filesystem::path& exe);

// What a start found and did.
struct Recovery {
  std::string step;       // the journal's last step; "" without a journal
  bool restored = false;  // the backup was put back at the bundle's path
  bool finished = false;  // the new version stood at the path; leftovers removed
  int stale_removed = 0;  // extraction folders of ended installs removed
};

// Run at start, before our own place is read (env.exe "" = /proc/self/exe
// now). Unless an install holds the lock: removes the extraction folders that
// ended installs left in the runtime folder, and, when the journal of the
// bundle around the executable says an install was cut short, puts the
// backup back where the bundle is missing, then removes the staging copy, the
// backup and the journal. Without a journal nothing beside the bundle is
// touched.
Recovery recover(const InstallEnv& env = {});

}  // namespace tavorin_desktop::updater
