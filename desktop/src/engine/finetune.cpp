// Cloud fine-tuning: tuned models, recipes, validation, submission, job status.
#include <chrono>
#include "desktop/src/engine/finetune.h"

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/json.h"

namespace tavorin_desktop::serve {

using nlohmann::json;

namespace parse {

// An unreadable reply and a genuinely empty list both come out as an empty vector here; a caller
// that must tell them apart uses ft_list.
std::vector<FtModel> ft_models(std::string_view text) { return ft_list(text).value_or(std::vector<FtModel>{}); }

// An empty optional means the reply was unusable; an engaged but empty vector means there are no
// tuned models. So {"models":[]} gives an empty list, while {} or {"models":null} gives nothing.
std::optional<std::vector<FtModel>> ft_list(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  const json* models = read::member(*j, "models");
  if (!models || !models->is_array()) return std::nullopt;
  std::vector<FtModel> out;
  // The values fill FtModel by position, so their order has to follow its fields. No element is
  // skipped: one without an "id" still yields an entry.
  for (const json& e : *models)
    out.push_back({read::text_or(e, "id"), read::text_or(e, "name"), read::text_or(e, "baseId"),
                   read::text_or(e, "category"), read::flag(e, "installed"), read::text_or(e, "path"),
                   read::count_or_zero(e, "bytes")});
  return out;
}

quorvex::Result<std::vector<FtRecipe>> ft_recipes(std::string_view text) {
  auto j = read::parse_or_reader_error(text);
  // The parse result and this function's result hold different value types, so only the error is
  // moved out and wrapped again.
  if (!j) return std::move(j).error();
  std::vector<FtRecipe> out;
  // Unlike ft_list, valid JSON without the array is not a failure here: {} gives an empty list of
  // recipes.
  const json* recipes = read::member(*j, "recipes");
  if (!recipes || !recipes->is_array()) return out;
  for (const json& e : *recipes) {
    FtRecipe r;
    r.id = read::text_or(e, "id");
    r.title = read::text_or(e, "title");
    r.inputHint = read::text_or(e, "inputHint");
    r.capability = read::text_or(e, "capability");
    r.outcome = read::text_or(e, "outcome");
    r.example = read::text_or(e, "example");
    r.caveat = read::text_or(e, "caveat");
    // The kind sits one level down, as in {"input":{"kind":"x"}}. The inner lookup's pointer goes
    // straight into the outer one, and an absent kind ends as an empty string.
    r.kind = read::text(read::member(read::member(e, "input"), "kind")).value_or("");
    r.etaText = read::text_or(e, "etaText");
    r.dataHint = read::text_or(e, "dataHint");
    r.estimatedMc = read::count_or_zero(e, "estimatedMc");
    out.push_back(std::move(r));
  }
  return out;
}

// An error means the reply could not be read. Data that the engine rejects is still a successful
// result, with `ok` false and the reasons in `errors`.
quorvex::Result<FtValidation> ft_validation(std::string_view text) {
  auto j = read::parse_or_reader_error(text);
  if (!j) return std::move(j).error();
  FtValidation v;
  // A reply without a readable "ok" counts as not valid.
  v.ok = read::flag(*j, "ok");
  v.count = read::count_or_zero(*j, "count");
  v.errors = read::texts(read::member(*j, "errors"));
  v.warnings = read::texts(read::member(*j, "warnings"));
  // Without an estimate the job is billed by usage: 0, which the
  // confirmation shows and the submission sends as the confirmed cost.
  v.estimatedMc = read::count_or_zero(*j, "estimatedMc");
  return v;
}

quorvex::Result<FtJob> ft_job(std::string_view text) {
  auto j = read::parse_or_reader_error(text);
  if (!j) return std::move(j).error();
  FtJob job;
  job.id = read::text_or(*j, "id");
  job.status = read::text_or(*j, "status");
  // These two stay optional, so an absent value remains distinct from an empty text; `id` and
  // `status` just become empty.
  job.error = read::text(read::member(*j, "error"));
  job.phase = read::text(read::member(*j, "phase"));
  return job;
}

}  // namespace parse

std::vector<FtModel> finetune_models() {
  auto out = engine_cmd_capture({"--json", "finetune", "models"});
  return out ? parse::ft_models(*out) : std::vector<FtModel>{};
}

quorvex::Result<std::vector<FtModel>> finetune_models_listed() {
  auto out = engine_run({"--json", "finetune", "models"});
  if (!out) return std::move(out).error();
  // The command has succeeded by now, so a missing list is a malformed reply and not an engine
  // failure.
  auto list = parse::ft_list(*out);
  if (!list) return quorvex::Error(std::string(i18n::tr("serve.err.bad_response")));
  return std::move(*list);
}

namespace {

quorvex::Error bad_response() { return quorvex::Error(std::string(i18n::tr("serve.err.bad_response"))); }


}  // namespace

quorvex::Result<std::vector<FtRecipe>> finetune_recipes() {
  auto out = engine_run({"--json", "finetune", "recipes"});
  if (!out) return std::move(out).error();
  return parse::ft_recipes(*out);
}

// Both values are positional arguments, so both are checked before the command starts: a file
// named "-x" would otherwise be read as an option.
quorvex::Result<FtValidation> finetune_validate(const std::string& recipe_id, const std::string& data_file) {
  if (!positional_ok(recipe_id) || !positional_ok(data_file)) return bad_response();
  auto out = engine_run({"--json", "finetune", "validate", recipe_id, data_file});
  if (!out) return std::move(out).error();
  return parse::ft_validation(*out);
}

// Only builds the list, checking and running nothing; finetune_submit checks the recipe and file
// first. A cost of 1500 ends it with "--confirmed-mc", "1500".
std::vector<std::string> finetune_submit_args(const std::string& recipe_id, const std::string& data_file,
                                              const std::string& request_id, uint64_t confirmed_mc) {
  // The cost goes along even when it is 0: the engine then charges nothing
  // rather than whatever it would estimate itself.
  return {"finetune", "create", recipe_id, data_file, "--request-id", request_id, "-y", "--confirmed-mc",
          std::to_string(confirmed_mc)};
}

// There is no "--json" in these arguments, so the trimmed output is returned as it stands, with no
// parse step.
quorvex::Result<std::string> finetune_submit(const std::string& recipe_id, const std::string& data_file,
                                             const std::string& request_id, uint64_t confirmed_mc) {
  if (!positional_ok(recipe_id) || !positional_ok(data_file)) return bad_response();
  // The data file is uploaded before the engine answers: a large one on a slow
  // line takes minutes, as long as it needs.
  return run_for_text(engine_cmd(finetune_submit_args(recipe_id, data_file, request_id, confirmed_mc)));
}

// Reads the status once, without polling. A job that reports "failed" is still a successful read;
// an error here means its status could not be obtained.
quorvex::Result<FtJob> finetune_status(const std::string& job_id) {
  if (!positional_ok(job_id)) return bad_response();
  auto out = engine_run({"--json", "finetune", "status", job_id});
  if (!out) return std::move(out).error();
  return parse::ft_job(*out);
}

// The result is inverted compared with the readers above: a returned text is the failure, so a
// refused id must return a message and never an empty optional.
std::optional<std::string> finetune_cancel(const std::string& job_id) {
  if (!positional_ok(job_id)) return bad_response().message();
  return engine_run_plain({"finetune", "cancel", job_id});
}

std::optional<std::string> finetune_remove(const std::string& model_id) {
  if (!positional_ok(model_id)) return std::string(i18n::tr("serve.err.bad_model_ref"));
  return engine_run_plain({"finetune", "rm", model_id});
}

}  // namespace tavorin_desktop::serve
