#pragma once
// Whether this process can read a source the user chose (a file to import,
// transcribe or read, a folder to index) before any work on it starts: a
// source it cannot read is refused with a message naming it, rather than
// failing later as something else with half the work left behind.
#include <filesystem>
#include <functional>

namespace tavorin_desktop::readable {

// A file it can open for reading; a folder it can open, list and enter.
// What does not exist counts as readable: the work's own check says it is
// missing. Blocks on the file system: call it off the UI thread.
bool can_read(const std::filesystem::path& path);

namespace testing {
// Replaces the check (tests run as a user whom no mode denies); an empty
// function restores it.
void set_probe(std::function<bool(const std::filesystem::path&)> probe);
}  // namespace testing

}  // namespace tavorin_desktop::readable
