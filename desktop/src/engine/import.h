#pragma once
// Model imports, storage volumes and download pre-checks.
//
// One engine command each, read leniently member by member (engine/json.h): a
// missing or mistyped member takes the field's default; only a few members are
// required, and a list element without one is dropped. Errors are messages
// ready to show. Every function blocks its thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/rules/model_records.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ imports, volumes, pre-checks

struct ImportCandidate {
  std::string source;
  std::string displayName;
  std::string quant;
  std::string ggufPath;
  uint64_t sizeBytes = 0;
  bool alreadyImported = false;
  bool ignored = false;
  bool importable = true;  // true when the engine does not say
  std::optional<std::string> rejectReason;
  bool operator==(const ImportCandidate&) const = default;
};

using ImportedModel = data::ImportedModel;

struct VolumeChoice {
  std::string id;
  std::string label;
  std::string status = "unavailable";  // "online" when usable
  std::string mountPoint;
  bool is_default = false;
  bool operator==(const VolumeChoice&) const = default;
};

struct PreCheck {
  std::string id;
  std::string message;
  bool ok = false;
  bool pending = false;
  bool advisory = false;
  bool operator==(const PreCheck&) const = default;
};

// The answer of a download pre-check that asks for something: the self-check
// rows of a frontier model, or why the model does not fit this machine.
struct Preflight {
  struct Frontier {
    std::vector<PreCheck> checks;
    // At least one row other than "risk_ack" and the advisory ones, and all of
    // those ok (a pending row is not ok).
    bool all_passed = false;
    bool operator==(const Frontier&) const = default;
  };
  struct DoesNotFit {
    std::string message;
    bool operator==(const DoesNotFit&) const = default;
  };
  std::variant<Frontier, DoesNotFit> form;
  bool operator==(const Preflight&) const = default;
};

struct MigrateEstimate {
  uint64_t models = 0;
  uint64_t bytes = 0;
  uint64_t needed = 0;  // `bytes` when the engine does not say
  std::optional<uint64_t> avail;
  bool operator==(const MigrateEstimate&) const = default;
};

// `--json import scan`: engine_run's message, or the JSON reader's message for
// a reply that is not JSON; no `candidates` array is an empty list.
quorvex::Result<std::vector<ImportCandidate>> import_scan();
// `--json import ignore <path>… [--undo]`; "serve.err.bad_model_ref" without
// running when a path would read as an option.
std::optional<std::string> import_ignore(const std::vector<std::string>& paths, bool undo);
// `--json import list`; empty on any failure.
std::vector<ImportedModel> imported_models();
// The same, telling a failure from an empty list: engine_run's message, or
// "serve.err.bad_response" for a reply without a `models` array.
quorvex::Result<std::vector<ImportedModel>> imported_models_listed();
// `import set-capability <path> <category>`: nothing on success, else the
// message to show ("serve.err.bad_model_ref" for a path the engine would
// read as an option).
std::optional<std::string> import_set_capability(const std::string& path, const std::string& category);
// `--json volume list`: the roots whose `role` is exactly "frontier"; empty on
// any failure.
std::vector<VolumeChoice> frontier_volumes();
// `--json volume register <folder> --frontier`: the new volume (online, its id
// the reply's `nonce`), engine_run's message, "注册结果解析失败" for a reply
// that is not JSON or "注册结果缺少盘编号" for one without a `nonce`.
quorvex::Result<VolumeChoice> register_frontier_volume(const std::string& folder);
// `--json download <id> --check [--probe-path <p>] [--speed-probe]`. Nothing
// means no objection (also when the check itself failed).
std::optional<Preflight> preflight_download(const std::string& model_id,
                                            const std::optional<std::string>& probe_path, bool speed_probe);
// `config set models-dir <dir> --migrate --dry-run --json`; nothing on any
// failure or without the counts `models` and `bytes`.
std::optional<MigrateEstimate> migrate_estimate(const std::string& dest);

// The readers above on a reply text, for tests and callers holding one.
namespace parse {
quorvex::Result<std::vector<ImportCandidate>> import_candidates(std::string_view json);
std::vector<ImportedModel> imported_models(std::string_view json);
// Nothing when the text has no `models` array.
std::optional<std::vector<ImportedModel>> imported_list(std::string_view json);
std::vector<VolumeChoice> frontier_volumes(std::string_view json);
quorvex::Result<VolumeChoice> registered_volume(std::string_view json);
std::optional<Preflight> preflight(std::string_view json);
std::optional<MigrateEstimate> migrate_estimate(std::string_view json);
}  // namespace parse

}  // namespace tavorin_desktop::serve
