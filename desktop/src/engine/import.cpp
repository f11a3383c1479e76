// Local model files the engine could import, external volumes for frontier
// models, the download pre-check and the models-folder move estimate.
#include "desktop/src/engine/import.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/json.h"

namespace tavorin_desktop::serve {

using nlohmann::json;

namespace parse {

// A failed parse is handed on with the reader's own message, unlike the readers below that return
// nothing or a default. Valid JSON then cannot fail: each element becomes a candidate, however
// many members it lacks.
quorvex::Result<std::vector<ImportCandidate>> import_candidates(std::string_view text) {
  auto j = read::parse_or_reader_error(text);
  if (!j) return std::move(j).error();
  std::vector<ImportCandidate> out;
  const json* arr = read::member(*j, "candidates");
  if (!arr || !arr->is_array()) return out;
  for (const json& e : *arr) {
    ImportCandidate c;
    c.source = read::text_or(e, "source");
    c.displayName = read::text_or(e, "displayName");
    c.quant = read::text_or(e, "quant");
    c.ggufPath = read::text_or(e, "ggufPath");
    // A size that cannot be read becomes 0, so 0 also stands for "not known".
    c.sizeBytes = read::count(read::member(e, "sizeBytes")).value_or(0);
    c.alreadyImported = read::flag(e, "alreadyImported");
    c.ignored = read::flag(e, "ignored");
    c.importable = read::flag(e, "importable", true);
    // Kept optional, so a candidate without a reason differs from one whose reason is an empty
    // text.
    c.rejectReason = read::text(read::member(e, "rejectReason"));
    out.push_back(std::move(c));
  }
  return out;
}

// Drops the distinction imported_list makes: unreadable text, a missing array and an empty array
// all come out as an empty list.
std::vector<ImportedModel> imported_models(std::string_view text) {
  return imported_list(text).value_or(std::vector<ImportedModel>{});
}

// `{"models":[]}` gives an empty list while `{}` gives nothing; imported_models_listed relies on
// that difference to report an error.
std::optional<std::vector<ImportedModel>> imported_list(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  const json* arr = read::member(*j, "models");
  if (!arr || !arr->is_array()) return std::nullopt;
  std::vector<ImportedModel> out;
  for (const json& e : *arr) {
    ImportedModel m;
    m.id = read::text_or(e, "id");
    m.name = read::text_or(e, "name");
    m.source = read::text_or(e, "source");
    m.category = read::text_or(e, "category");
    m.installed = read::flag(e, "installed");
    m.ggufPath = read::text_or(e, "ggufPath");
    m.sizeBytes = read::count(read::member(e, "sizeBytes")).value_or(0);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<VolumeChoice> frontier_volumes(std::string_view text) {
  std::vector<VolumeChoice> out;
  auto j = read::parse(text);
  if (!j) return out;
  // Read once before the loop. When it is absent, `def` stays empty and no volume is marked as the
  // default.
  auto def = read::text(read::member(*j, "defaultFrontier"));
  const json* roots = read::member(*j, "roots");
  if (!roots || !roots->is_array()) return out;
  for (const json& r : *roots) {
    // The comparison is with an optional, so a root without a readable `role` is unequal to
    // "frontier" and is skipped too.
    if (read::text(read::member(r, "role")) != "frontier") continue;
    auto id = read::text(read::member(r, "id"));
    if (!id) continue;
    VolumeChoice v;
    v.id = *id;
    v.label = read::text_or(r, "label");
    // A root whose state is left out is listed as unavailable instead of being taken for usable.
    v.status = read::text_or(r, "status", "unavailable");
    v.mountPoint = read::text_or(r, "mountPoint");
    // With `defaultFrontier` "b" and the ids "a" and "b", only the second volume is marked. The
    // test of `def` must come first because it is dereferenced next.
    v.is_default = def && *def == *id;
    out.push_back(std::move(v));
  }
  return out;
}

quorvex::Result<VolumeChoice> registered_volume(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return quorvex::Error("注册结果解析失败");
  auto nonce = read::text(read::member(*j, "nonce"));
  if (!nonce) return quorvex::Error("注册结果缺少盘编号");
  VolumeChoice v;
  v.id = *nonce;
  v.label = read::text_or(*j, "label");
  // Set here and not read from the reply: a reply with a `nonce` counts as a finished
  // registration. `is_default` stays false, since this reply is not searched for it;
  // frontier_volumes works that out from the volume list.
  v.status = "online";
  v.mountPoint = read::text_or(*j, "mountPoint");
  return v;
}

// The reply has two forms. `frontier` true gives the self-check rows, whatever `fits` says;
// otherwise only an explicit refusal with a message gives a result.
std::optional<Preflight> preflight(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  if (read::yes_no(read::member(*j, "frontier")) == true) {
    Preflight::Frontier f;
    if (const json* checks = read::member(*j, "checks"); checks && checks->is_array())
      for (const json& c : *checks) {
        auto id = read::text(read::member(c, "id"));
        if (!id) continue;
        f.checks.push_back({*id, read::text_or(c, "message"), read::flag(c, "ok"), read::flag(c, "pending"), read::flag(c, "advisory")});
      }
    // Counts the rows that decide the outcome, because `all_ok` starts true and would stay true
    // for an empty list. Example: "risk_ack" not ok, an advisory row not ok and one other row ok
    // give a count of 1 and `all_passed` true; without that last row the count is 0 and the result
    // false.
    size_t counted = 0;
    bool all_ok = true;
    for (const auto& c : f.checks) {
      if (c.id == "risk_ack" || c.advisory) continue;
      ++counted;
      all_ok = all_ok && c.ok;
    }
    f.all_passed = counted > 0 && all_ok;
    return Preflight{std::move(f)};
  }
  // An absent `fits` is an empty optional, which is unequal to false, so it returns here just as
  // true does.
  if (read::yes_no(read::member(*j, "fits")) != false) return std::nullopt;
  auto msg = read::text(read::member(*j, "message"));
  if (!msg || msg->empty()) return std::nullopt;
  return Preflight{Preflight::DoesNotFit{*msg}};
}

std::optional<MigrateEstimate> migrate_estimate(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  auto models = read::count(read::member(*j, "models"));
  auto bytes = read::count(read::member(*j, "bytes"));
  // Both counts are required, because a default of 0 would look like an empty models folder.
  if (!models || !bytes) return std::nullopt;
  MigrateEstimate e;
  e.models = *models;
  e.bytes = *bytes;
  e.needed = read::count(read::member(*j, "needed")).value_or(*bytes);
  // Left empty when unreadable, so unknown free space is not mistaken for a full disk.
  e.avail = read::count(read::member(*j, "avail"));
  return e;
}

}  // namespace parse

quorvex::Result<std::vector<ImportCandidate>> import_scan() {
  auto out = engine_run({"--json", "import", "scan"});
  if (!out) return std::move(out).error();
  return parse::import_candidates(*out);
}

std::optional<std::string> import_ignore(const std::vector<std::string>& paths, bool undo) {
  // Every path is checked before the command is built, so one bad path means that none of them is
  // sent.
  for (const auto& p : paths)
    if (!positional_ok(p)) return std::string(i18n::tr("serve.err.bad_model_ref"));
  std::vector<std::string> args = {"--json", "import", "ignore"};
  args.insert(args.end(), paths.begin(), paths.end());
  if (undo) args.push_back("--undo");
  auto out = engine_run(args);
  if (!out) return out.error().message();
  return std::nullopt;
}

// Captures the output without an error message; imported_models_listed runs the same command
// through engine_run to keep the reason for a failure.
std::vector<ImportedModel> imported_models() {
  auto out = engine_cmd_capture({"--json", "import", "list"});
  return out ? parse::imported_models(*out) : std::vector<ImportedModel>{};
}

quorvex::Result<std::vector<ImportedModel>> imported_models_listed() {
  auto out = engine_run({"--json", "import", "list"});
  if (!out) return std::move(out).error();
  auto list = parse::imported_list(*out);
  if (!list) return quorvex::Error(std::string(i18n::tr("serve.err.bad_response")));
  return std::move(*list);
}

std::optional<std::string> import_set_capability(const std::string& path, const std::string& category) {
  if (!positional_ok(path) || !positional_ok(category)) return std::string(i18n::tr("serve.err.bad_model_ref"));
  // Runs without `--json` because the output is not read; only success or the error message
  // matters.
  auto out = engine_run({"import", "set-capability", path, category});
  if (!out) return out.error().message();
  return std::nullopt;
}

std::vector<VolumeChoice> frontier_volumes() {
  auto out = engine_cmd_capture({"--json", "volume", "list"});
  return out ? parse::frontier_volumes(*out) : std::vector<VolumeChoice>{};
}

quorvex::Result<VolumeChoice> register_frontier_volume(const std::string& folder) {
  if (!positional_ok(folder)) return quorvex::Error(std::string(i18n::tr("serve.err.bad_value")));
  auto out = engine_run({"--json", "volume", "register", folder, "--frontier"});
  if (!out) return std::move(out).error();
  return parse::registered_volume(*out);
}

std::optional<Preflight> preflight_download(const std::string& model_id, const std::optional<std::string>& probe_path,
                                            bool speed_probe) {
  // The probe path is checked as well, although it follows its own option. A refused argument
  // gives the same empty result as a check without objection.
  if (!positional_ok(model_id) || (probe_path && !positional_ok(*probe_path))) return std::nullopt;
  std::vector<std::string> args = {"--json", "download", model_id, "--check"};
  if (probe_path) {
    args.push_back("--probe-path");
    args.push_back(*probe_path);
  }
  if (speed_probe) args.push_back("--speed-probe");
  // The speed probe downloads a sample first.
  auto out = capture_output(engine_cmd(args));
  return out ? parse::preflight(*out) : std::nullopt;
}

// Asks with the command that migrate_job runs, but with `--dry-run` in place of `-y`, so the
// estimate and the move name the same target.
std::optional<MigrateEstimate> migrate_estimate(const std::string& dest) {
  if (!positional_ok(dest)) return std::nullopt;
  // Sizing a large models folder walks every file in it.
  auto out = capture_output(engine_cmd({"config", "set", "models-dir", dest, "--migrate", "--dry-run", "--json"}));
  return out ? parse::migrate_estimate(*out) : std::nullopt;
}

}  // namespace tavorin_desktop::serve
