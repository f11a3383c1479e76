#pragma once
// Small JSON state files of the stand-in engine, shared between its commands
// (and between concurrent stand-in processes: a long job updates a file while a
// `list` or `kb list` of another process reads it).
//
// Files live in <active profile folder>/standin/<name>.json. Every change is a
// read-modify-write under an exclusive lock (flock on <name>.lock) and is
// written to a temporary file that is renamed over the old one, so a reader
// never sees half a file and two writers never lose each other's update.
//
// The files and their shapes (members not listed are free for later use):
//
//   models.json    {"<model id>": {"installed": bool, "path": "<folder>",
//                                  "installedAt": <unix ms>}}
//                  What downloads, imports and removals changed about a
//                  catalog model; an entry here overrides the catalog
//                  fixture's own `installed`. See model_state()/set_model_state().
//   kbs.json       {"next_id": <int>, "kbs": [{"id": <int>, "folder": "<abs>",
//                  "status": "pending"|"indexing"|"ready"|"failed",
//                  "chunks": <int>, "embedModel": "<model id>",
//                  "jobPid": <int, while an index job runs>}]}
//                  `kb list --json` prints `kbs` without `jobPid`, and an
//                  "indexing" entry whose job is gone (killed) as "pending".
//   imports.json   {"models": [<ImportedModel objects as `import list --json`
//                  prints them: id, name, source, category, installed, ggufPath,
//                  sizeBytes>]}
//   backends.json  {"installed": ["<backend name>", …]}
//   finetune.json  {"jobs": {"<job id>": {…}}, "models": [<FtModel objects as
//                  `finetune models --json` prints them: id, name, baseId,
//                  category, installed, path, bytes>]}
//   bench.json     {"records": {"<record id>": <the result object of a run>}}
//   chat.json      {"count": <chat requests so far>, "recent": [{"model": "<id>",
//                  "user": "<last user message>"}, … the last 100]}; a message
//                  over 8 KB keeps its first and last 4 KB around a "…".
//                  The chat journal (http_chat.cpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin::state {

// <active profile folder>/standin, created when missing. Falls back to
// $HOME/.quorvex/standin when the profile folder cannot be used.
std::filesystem::path dir();

// The value of <name>.json; null when the file is missing or not JSON.
nlohmann::json read(std::string_view name);

// Applies `change` to the current value (null when there is none) under the
// file's lock and writes the result atomically. Returns the value written.
nlohmann::json update(std::string_view name, const std::function<void(nlohmann::json&)>& change);

// ---------------------------------------------------------------- models

struct ModelState {
  bool installed = false;
  std::string path;           // folder holding the model's files
  uint64_t installed_at = 0;  // unix milliseconds
};

// The recorded state of one catalog model, when a command changed it.
std::optional<ModelState> model_state(const std::string& id);
void set_model_state(const std::string& id, const ModelState& s);

// The models folder in effect and where it comes from: $QUORVEX_MODELS_DIR
// ("env"), else `models_dir` of the profile's config.toml ("config"), else
// $HOME/.quorvex/models ("default").
struct ModelsDir {
  std::filesystem::path path;
  std::string source;
};
ModelsDir models_dir();

// The folder of one model inside a models folder (the id reduced to a portable
// file name).
std::filesystem::path model_folder(const std::filesystem::path& models_dir, const std::string& id);

// Sets (or with nothing, removes) a text key of the active profile's
// config.toml, keeping its other keys. False when the file cannot be written.
bool set_config_text(const std::string& key, const std::optional<std::string>& value);

// ---------------------------------------------------------------- knowledge bases

// The entry of kbs.json's `kbs` with this id.
std::optional<nlohmann::json> kb_entry(int64_t id);
// Changes that entry in place under the file's lock; false when there is none.
bool update_kb(int64_t id, const std::function<void(nlohmann::json&)>& change);

// The files indexing reads below a knowledge-base folder, sorted: regular text
// files (by extension: txt, md, markdown, rst, org, csv, tsv, json, jsonl, html,
// htm, xml, yaml, yml, tex, log), hidden files and folders skipped.
std::vector<std::filesystem::path> kb_text_files(const std::filesystem::path& folder);
// Bytes per chunk, and the chunks of one file: its size divided by that,
// rounded up (0 for an empty file). An estimate counts the same chunks.
inline constexpr uint64_t kKbChunkBytes = 1000;
uint64_t kb_chunk_count(const std::filesystem::path& file);

}  // namespace standin::state
