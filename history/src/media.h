#pragma once
// Media files of history artifacts: copied into a content-addressed folder of
// the profile (artifacts/<BLAKE3 hex>/<name>), or referenced by their path.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "history/src/error.h"

namespace quorvex_history::media {

// What the artifact row stores: `uri` and `bytes`.
struct StoredMedia {
  std::string uri;     // "artifacts/<hex>/<name>", or the canonical source path
  uint64_t bytes = 0;  // the source's size before copying
};

// Copies `source` under `root`/artifacts when `copy_input` is on and the file
// is at most `max_copy_bytes`; otherwise references it by its canonical path.
// The copy goes through a staging file and a rename, so a reader never sees a
// half-written copy. Errors are Io or NonUtf8Path.
Result<StoredMedia> store_media_at(const std::filesystem::path& root, const std::filesystem::path& source,
                                   uint64_t max_copy_bytes, bool copy_input);

// The last component of `p` when it is valid UTF-8 and a real name; "file"
// otherwise (also for ".", ".." and an empty name, so that a copy always lands
// inside its hash folder).
std::string safe_file_name(const std::filesystem::path& p);

// Process-wide staging counter: returns the value before the increment.
uint64_t next_stage_seq();

}  // namespace quorvex_history::media
