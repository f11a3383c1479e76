#pragma once
// The models the capabilities use: the catalog, the installed set, the tuned
// and imported models, the engine's defaults, which model a capability uses
// and how a model is labelled; the models page's menus; the model gate with
// the model download and switch state the capability pages show.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/src/app_feature.h"
#include "desktop/src/data.h"
#include "desktop/src/model_records.h"
#include "desktop/src/ui_model.h"

namespace tavorin_desktop::app {

class ModelsState : public Feature {
 public:
  explicit ModelsState(Desktop& d);

  // ---- catalog and the user's models ------------------------------------------
  data::Catalog catalog;
  data::InstalledSet installed_ids;
  // An empty installed list came while the set was not empty and was held
  // back once (see apply_installed).
  bool installed_empty_seen = false;
  std::vector<data::FtModel> ft_models;
  std::vector<data::ImportedModel> imported_models;
  // The engine's default model per capability name.
  std::map<std::string, std::string> engine_defaults;

  // The model reference a capability uses now: a tuned model's path, an
  // imported model's file, or a catalog id; empty when none.
  std::string model_for(data::Domain d) const;
  // The display label of a model reference (the reference itself when it
  // names no known model).
  std::string model_label(const std::string& key) const;
  // The per-capability choices with the engine's defaults folded in.
  data::OverrideMap effective_overrides() const;
  std::optional<std::string> selected_ft_path(data::Domain d, const data::OverrideMap& eff) const;
  std::optional<std::string> selected_imported_path(data::Domain d, const data::OverrideMap& eff) const;
  bool capability_ready(data::Domain d) const;
  // How many of the six capabilities have a usable model.
  uint32_t count_ready() const;
  // The engine's loaded model id as the pages show it (catalog, tuned or
  // imported entry and its capability); none for no id.
  std::optional<data::LoadedModel> resolve_loaded(const std::optional<std::string>& id) const;
  // Replaces the installed set with a read list; none keeps it, and so does
  // the first empty list that would empty a non-empty set (a second one in a
  // row is believed). True when the set changed.
  bool apply_installed(const std::optional<std::vector<std::string>>& ids);

  // When the catalog was last read with `--refresh` (the engine asks its
  // catalog service then); none before the first read.
  std::optional<std::chrono::steady_clock::time_point> catalog_refreshed_at;
  // Reads the catalog and the installed models (`list --json`, with
  // `--refresh` at most once a minute), then refreshes the engine status.
  void refresh_catalog();
  // Its result: the list replaces the catalog whatever it holds (the last
  // answer wins).
  void refresh_catalog_apply(std::vector<data::CatalogModel> list);
  // Refreshes of the other lists (not built yet).
  void ft_refresh_models();
  void imported_refresh_models();
  void import_scan();

  // ---- the models page ----------------------------------------------------------
  ui::TextModel models_search_input;
  std::optional<std::string> model_menu_open;       // key of the open per-model menu
  std::optional<std::string> model_remove_confirm;  // its "remove" waits for confirmation
  std::optional<std::string> cap_picker_open;       // imported model whose capability picker is open
  bool models_scanned_once = false;                 // the local-model scan ran in this run
  bool import_busy = false;
  // Opens the per-model menu of `key`, or closes it when it is open already.
  void toggle_model_popup(const std::string& key);
  // Closes the per-model menu (a click outside it).
  void close_model_menu();

  // ---- the model gate, downloads and switches ---------------------------------------
  // The capability whose task was refused for lack of a usable model.
  std::optional<data::Domain> needs_model_domain;
  // A task of this capability was refused for lack of a usable model while
  // the catalog offers none to download (not read yet, the engine stopped):
  // the page says so instead of leaving the refusal unexplained.
  std::optional<data::Domain> no_model_domain;
  std::optional<data::Domain> switching_domain;
  std::optional<std::string> switching_model;
  std::optional<data::Domain> switch_error_domain;
  std::optional<std::string> switch_error;
  std::optional<std::string> download_model;
  std::optional<std::string> download_error;
  std::optional<std::pair<std::string, std::string>> download_progress;  // (percent, MB/s)
  std::optional<std::string> download_dest;
  bool download_verifying = false;

  // The gate a task passes before it starts: true when the capability has a
  // usable model; otherwise false, and the capability page offers a model to
  // download when the catalog has one for it.
  bool gate(data::Domain d);
  // Downloads the model the gate offers (wired by the model-management flows).
  void confirm_model_download();
  // The gate's cancel: closes the gate and forgets its download error.
  void dismiss_model_gate();
  void dismiss_switch_error();
};

}  // namespace tavorin_desktop::app
