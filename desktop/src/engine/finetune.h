#pragma once
// Cloud fine-tuning: tuned models, recipes, data validation, job submission
// and status.
//
// One engine command each, read leniently member by member (engine/json.h): a
// missing or mistyped member takes the field's default; only a few members are
// required, and a list element without one is dropped. Errors are messages
// ready to show. Every function blocks its thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/rules/model_records.h"

namespace tavorin_desktop::serve {

using FtModel = data::FtModel;

struct FtRecipe {
  std::string id;
  std::string title;
  std::string inputHint;
  std::string capability;
  std::string outcome;
  std::string example;
  std::string caveat;
  std::string kind;  // `input.kind`
  std::string etaText;
  std::string dataHint;
  uint64_t estimatedMc = 0;
  bool operator==(const FtRecipe&) const = default;
};

struct FtValidation {
  bool ok = false;
  uint64_t count = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  uint64_t estimatedMc = 0;
  bool operator==(const FtValidation&) const = default;
};

struct FtJob {
  std::string id;
  std::string status;  // "queued", "training", "done", "failed", "canceled", …
  std::optional<std::string> error;
  std::optional<std::string> phase;
  bool operator==(const FtJob&) const = default;
};

// `--json finetune models`; empty on any failure.
std::vector<FtModel> finetune_models();
// The same, telling a failure from an empty list: engine_run's message, or
// "serve.err.bad_response" for a reply without a `models` array.
quorvex::Result<std::vector<FtModel>> finetune_models_listed();
// `--json finetune recipes`: engine_run's message, or the JSON reader's for a
// reply that is not JSON; no `recipes` array is an empty list.
quorvex::Result<std::vector<FtRecipe>> finetune_recipes();
// `--json finetune validate <recipe> <file>`; failures as finetune_recipes().
// An answer without a readable `estimatedMc` estimates 0.
quorvex::Result<FtValidation> finetune_validate(const std::string& recipe_id, const std::string& data_file);
// `finetune create <recipe> <file> --request-id <rid> -y --confirmed-mc <mc>`
// (the cost always, 0 included): the command's output (the job id).
quorvex::Result<std::string> finetune_submit(const std::string& recipe_id, const std::string& data_file,
                                             const std::string& request_id, uint64_t confirmed_mc);
// The arguments finetune_submit() runs.
std::vector<std::string> finetune_submit_args(const std::string& recipe_id, const std::string& data_file,
                                              const std::string& request_id, uint64_t confirmed_mc);
// `--json finetune status <job>`; failures as finetune_recipes().
quorvex::Result<FtJob> finetune_status(const std::string& job_id);
// `finetune cancel <job>` and `finetune rm <model>`: nothing on success, else
// the message to show.
std::optional<std::string> finetune_cancel(const std::string& job_id);
std::optional<std::string> finetune_remove(const std::string& model_id);
//
// Ids and paths that would read as options ("-…", or empty) are refused before
// anything runs: "serve.err.bad_response" for the engine's own ids,
// "serve.err.bad_model_ref" for a model.

namespace parse {
std::vector<FtModel> ft_models(std::string_view json);
// Nothing when the text has no `models` array.
std::optional<std::vector<FtModel>> ft_list(std::string_view json);
quorvex::Result<std::vector<FtRecipe>> ft_recipes(std::string_view json);
quorvex::Result<FtValidation> ft_validation(std::string_view json);
quorvex::Result<FtJob> ft_job(std::string_view json);
}  // namespace parse

}  // namespace tavorin_desktop::serve
