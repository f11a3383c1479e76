#pragma once
// The private folder of job files (logs and results of long engine jobs) and
// the safe way to create and read them.
//
// Job files sit under names anyone can guess (kind, pid, counter, clock). In a
// folder that other users can write, anyone could plant a symbolic link under
// such a name and have the job's output written over a file of their choice, or
// read what a job logs. So the files live in a folder only this user can enter,
// are created with mode 0600, and are never opened through a symbolic link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/error.h"

namespace tavorin_desktop::jobfiles {

// The folder for job files, created on first use:
//  - $XDG_RUNTIME_DIR when it names an absolute folder (not a link) that this
//    user owns and that has no group or other permissions;
//  - otherwise the folder "tmp" of the product folder ($HOME/.quorvex/tmp),
//    created with mode 0700, refused when it is a link or someone else's, and
//    narrowed to 0700 when it is ours but open to others.
quorvex::Result<std::filesystem::path> dir();

// The owner a job file's name records: "quorvex-<kind>-<pid>-<n>-<ms>.<ext>"
// (the job runner's, the clock in milliseconds) and
// "quorvex-finetune-data-<pid>-<ns>.<ext>" (the fine-tune data merge, the clock
// in nanoseconds). Nothing for any other name.
struct Owner {
  long pid = 0;
  int64_t made_ms = 0;  // when the file was named, wall clock
  bool operator==(const Owner&) const = default;
};
std::optional<Owner> owner_of(std::string_view file_name);

// Removes the job files in `folder` whose owning process is gone: its pid is
// free, or now belongs to a process started after the file was named. The
// files of a live run (this process's included) and names of any other form
// stay. Returns how many went.
size_t remove_orphans(const std::filesystem::path& folder);

// Only ASCII letters, digits, '-', '.' and '_' of `s`, in their order (other
// characters are dropped, not replaced), so an id can never name another folder.
std::string safe_name(std::string_view s);

// Creates the file empty with mode 0600, or empties it when present. A symbolic
// link as the last component, or anything other than a regular file, is refused.
quorvex::Result<void> create_empty(const std::filesystem::path& p);

// The whole file as text when it is a regular file (not reached through a
// symbolic link as its last component) holding valid UTF-8; nothing otherwise.
std::optional<std::string> read_utf8(const std::filesystem::path& p);

}  // namespace tavorin_desktop::jobfiles
