#pragma once
// The model catalog and the per-model engine parameters.
//
// One engine command each, read leniently member by member (engine/json.h): a
// missing or mistyped member takes the field's default; only a few members are
// required, and a list element without one is dropped. Errors are messages
// ready to show. Every function blocks its thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/rules/model_records.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ catalog and parameters

// `list --json --view discover --sort <sort>`, then `--task`, `--memory`,
// `--maturity`, `--installed` (each with its value, only when set, in that
// order) and `--runnable` when set. An unusable reply is an empty list; a
// failed command gives engine_run's message.
quorvex::Result<std::vector<data::CatalogModel>> discover(const data::DiscoverQuery& query);
// The arguments discover() runs.
std::vector<std::string> discover_args(const data::DiscoverQuery& query);

// The entries of a catalog reply's `models` array; empty when the text is not
// such JSON. Entries without a text `id` are dropped.
std::vector<data::CatalogModel> models_from_json(std::string_view json);

// `list --json`, with `--refresh` when asked (the engine then asks its catalog
// service first). A failed command is engine_run's message and a reply without
// a `models` array "serve.err.bad_response": neither is an empty catalog.
// With `installed`, the ids of the installed entries of the same reply go
// there (none when the reply is not a catalog), so nobody needs to run
// `list --json` again to learn them.
quorvex::Result<std::vector<data::CatalogModel>> catalog_list(
    bool refresh, std::optional<std::vector<std::string>>* installed = nullptr);
std::vector<std::string> catalog_args(bool refresh);

// Whether a model id or path may go to the engine as a positional argument:
// not empty and not starting with "-", which the engine would read as an
// option. The commands below refuse anything else with
// "serve.err.bad_model_ref" before running.
bool positional_ok(std::string_view ref);
// `rm <id>`: nothing on success, else the message to show.
std::optional<std::string> remove_model(const std::string& id);
// `serve load <model>` (a catalog id or a model file's path).
std::optional<std::string> load_model(const std::string& model);
// `config set default-<key>-model <model>`; the model "none" clears the
// engine's default for that key.
std::optional<std::string> set_default_model(const std::string& engine_key, const std::string& model);

// Ids of the `models` whose `installed` is true (`list --json`); nothing when
// the engine gave no usable answer (not the same as an empty list).
std::optional<std::vector<std::string>> installed_models();

// `config model show <id> --json`: "serve.err.unreachable_plain" without
// output, "serve.err.bad_response" for anything but a `params` array. These
// three refuse a model id that would read as an option ("serve.err.bad_model_ref").
quorvex::Result<std::vector<data::ParamRow>> model_params_show(const std::string& model_id);
// `config model reset <id> [<key>]`: every parameter, or the one key.
std::optional<std::string> model_param_reset(const std::string& model_id, const std::optional<std::string>& key);
// `config model set <id> <key> <value>`: nothing on success, else the message
// to show. A value starting with "-" (a negative number) follows "--", so the
// engine reads it as the value and never as an option.
std::optional<std::string> model_param_set(const std::string& model_id, const std::string& key,
                                           const std::string& value);
// The arguments model_param_set runs.
std::vector<std::string> model_param_set_args(const std::string& model_id, const std::string& key,
                                              const std::string& value);

namespace parse {
// The catalog entries, or nothing when the text has no `models` array; with
// `installed`, the installed ids of the same document (as installed_ids reads
// them) go there too, from one parse.
// Read as the text streams past, never as a whole document (see catalog.cpp).
std::optional<std::vector<data::CatalogModel>> catalog(std::string_view json,
                                                        std::optional<std::vector<std::string>>* installed = nullptr);
// The same through a whole parsed document: the reference the streaming read
// is checked against.
std::optional<std::vector<data::CatalogModel>> catalog_document(
    std::string_view json, std::optional<std::vector<std::string>>* installed = nullptr);
std::optional<std::vector<std::string>> installed_ids(std::string_view json);
quorvex::Result<std::vector<data::ParamRow>> param_rows(std::string_view json);
}  // namespace parse

}  // namespace tavorin_desktop::serve
