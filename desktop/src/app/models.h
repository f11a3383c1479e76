#pragma once
// The models the capabilities use: the catalog, the installed set, the tuned
// and imported models, the engine's defaults, which model a capability uses
// and how a model is labelled; the models page's menus; the model gate with
// the model download and switch state the capability pages show.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/app/selfcheck.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/rules/model_records.h"
#include "desktop/src/rules/models_text.h"
#include "desktop/src/ui/model.h"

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
  // The ready count the engine page and the menus show; recount_ready()
  // stores count_ready() here (and in the engine status the pages read).
  uint32_t ready_count = 0;
  void recount_ready();
  // The catalog default of a capability: the first entry of its category that
  // is neither derived nor a companion; empty when there is none.
  std::string catalog_default(data::Domain d) const;
  // The engine's loaded model id as the pages show it (catalog, tuned or
  // imported entry and its capability); none for no id.
  std::optional<data::LoadedModel> resolve_loaded(const std::optional<std::string>& id) const;
  // Replaces the installed set with a read list; none keeps it, and so does
  // the first empty list that would empty a non-empty set (a second one in a
  // row is believed). True when the set changed.
  bool apply_installed(const std::optional<std::vector<std::string>>& ids);
  // Raised by every local change of the installed set or of a capability's
  // model (a removal's or a switch's end); an installed list or engine status
  // asked for before it is dropped.
  uint64_t installed_epoch = 0;
  // Raised by every request for the installed list; only the latest answer
  // is applied.
  uint64_t installed_request_seq = 0;
  // Whether an installed list asked for with (epoch, seq) may still be applied.
  bool installed_ticket_current(uint64_t epoch, uint64_t seq) const {
    return epoch == installed_epoch && seq == installed_request_seq;
  }

  // When the catalog was last read with `--refresh` (the engine asks its
  // catalog service then); none before the first read.
  std::optional<std::chrono::steady_clock::time_point> catalog_refreshed_at;
  // Reads the catalog and the installed models (`list --json`, with
  // `--refresh` at most once a minute), then refreshes the engine status.
  void refresh_catalog();
  // Its result: a list replaces the catalog (the last answer wins, an empty
  // list included); a failed listing keeps the catalog and sets
  // `catalog_error`, so a passing failure never makes every capability look
  // unusable. Then the engine status, and the Discover rows once loaded.
  // `installed`: the installed ids of the same reply, handed to the engine
  // refresh that follows (none: it lists them itself).
  void refresh_catalog_apply(quorvex::Result<std::vector<data::CatalogModel>> list,
                             std::optional<std::vector<std::string>> installed = std::nullopt,
                             std::shared_ptr<const models_text::CatalogTasks> tasks = nullptr);
  // This and the models' other failures below are kept by their texts' keys,
  // so a message on screen follows a language switch.
  std::optional<i18n::Msg> catalog_error;
  // Put a new list in place of the catalog or of the Discover rows; the
  // replaced list is freed on the pool.
  // `tasks`: the new catalog's chip tasks worked out on the pool, when they were.
  void replace_catalog(data::Catalog next, std::shared_ptr<const models_text::CatalogTasks> tasks = nullptr);
  // The catalog's chip tasks worked out on the pool with it (none when they
  // were not); whatever changes the catalog in place, not through
  // replace_catalog, resets it.
  std::shared_ptr<const models_text::CatalogTasks> catalog_tasks;
  // `grouped`: the new rows grouped on the pool, when they were.
  void replace_discover_rows(std::vector<data::CatalogModel> next,
                             std::shared_ptr<const models_text::GroupedRows> grouped = nullptr);

  // The tuned and the imported models, each replaced by the engine's listing
  // (the last answer wins); a failed listing keeps the list and sets its error.
  // Both recount the ready capabilities and refresh the engine status.
  void ft_refresh_models();
  void imported_refresh_models();
  void ft_refresh_apply(quorvex::Result<std::vector<data::FtModel>> list);
  void imported_refresh_apply(quorvex::Result<std::vector<data::ImportedModel>> list);
  std::optional<i18n::Msg> ft_models_error;
  std::optional<i18n::Msg> imported_models_error;

  // ---- Discover: the engine's catalog query -------------------------------------
  data::DiscoverQuery discover_query;
  std::vector<data::CatalogModel> discover_rows;  // the last successful answer
  // The answer's rows grouped on the pool with it (none when they were not);
  // the page takes them while they still match the rows. Whatever changes
  // the rows in place, not through replace_discover_rows, resets it.
  std::shared_ptr<const models_text::GroupedRows> discover_grouped;
  std::optional<i18n::Msg> discover_error;      // the last answer's failure; the rows stay
  uint64_t discover_generation = 0;               // an answer applies only while it still matches
  bool discover_loaded = false;                   // some answer arrived; never cleared
  bool discover_reversed = false;                 // the rows shown last to first
  size_t discover_page = 0;
  void refresh_discover();
  void refresh_discover_apply(uint64_t generation, quorvex::Result<std::vector<data::CatalogModel>> rows,
                              std::shared_ptr<const models_text::GroupedRows> grouped = nullptr);
  // Replaces the query and runs it, unless it equals the current one.
  void set_discover_query(data::DiscoverQuery q);
  void set_discover_task(const std::string& task);
  void clear_discover_task();
  void set_discover_maturity(std::optional<std::string> maturity);
  void set_discover_installed(std::optional<std::string> installed);
  // The current key flips the direction (no query); another one queries.
  void choose_discover_sort(const std::string& key);
  void toggle_discover_runnable();

  // Which list the models page shows: none until chosen.
  enum class ModelsView : uint8_t { Mine, Discover };
  std::optional<ModelsView> models_view;
  size_t mine_page = 0;
  std::optional<std::string> copied_model_ref;
  void set_models_view(bool discover);
  void open_discover();
  // The Mine list's chosen tab (0 In use, 1 Downloaded, 2 Custom models);
  // none picks the first group with entries.
  std::optional<uint8_t> mine_tab;
  // Stores the tab and goes back to its first page; the shown tab again does nothing.
  void select_tab(uint8_t index);
  // Which list a pager serves, and so which page it turns.
  enum class PagerKind : uint8_t { Mine = 0, Discover = 1 };
  void go_to_page(PagerKind kind, size_t page);
  // The title of the one model card whose variant list is open.
  std::optional<std::string> expanded_group;
  void toggle_expand(const std::string& title);
  // Puts a model reference chip's text on the clipboard and marks the chip.
  void copy_model_ref(const std::string& key, const std::string& text);
  // ---- imports of local model files (app/import.cpp) -----------------------------------
  // The candidates of the last successful scan, in the engine's order, and
  // the chosen ones (their `ggufPath`s).
  std::vector<serve::ImportCandidate> import_candidates;
  std::set<std::string> import_selected;
  std::optional<i18n::Msg> import_error;      // kept by key; the panel dismisses it
  std::optional<size_t> import_done_count;      // models the last clean run brought in
  std::optional<std::pair<size_t, size_t>> import_file_step;         // (file from 1, files) of the run
  std::optional<std::pair<std::string, std::string>> import_progress;  // (percent, MB/s) of its file
  bool import_copying = false;                  // its file is in the copying phase
  bool import_move_confirm = false;             // the delete-source confirmation shows
  bool import_delete_source = false;            // imports of the selection move the files
  bool import_ignored_open = false;             // the dismissed group is unfolded
  bool import_rejected_open = false;            // the not-importable group is unfolded
  bool import_panel_open = false;
  // The running job's log (deleted by the cancel and the runner).
  std::optional<std::filesystem::path> import_log_path;
  // Raised by each import start and each cancel; a step of an older run, or a
  // file pick begun before, is dropped.
  uint64_t import_generation = 0;
  // Progress readings since the last redraw (see download_redraw_due).
  uint32_t import_quiet_ticks = 0;
  // Whether a candidate may be chosen: importable and not imported yet.
  static bool import_selectable(const serve::ImportCandidate& c) { return c.importable && !c.alreadyImported; }
  // The chosen paths whose candidate is still selectable, in set order.
  std::vector<std::string> import_effective_selection() const;
  // `--json import scan`, unless busy.
  void import_scan();
  void import_scan_apply(quorvex::Result<std::vector<serve::ImportCandidate>> scan);
  // Shows or hides the panel; showing it scans and closes the page's menus.
  void toggle_import_panel();
  void toggle_import_select(const std::string& path);
  // `--json import ignore <path>… [--undo]`, unless busy or no path.
  void import_set_ignored(const std::vector<std::string>& paths, bool ignored);
  void import_set_ignored_apply(const std::vector<std::string>& paths, bool ignored, std::optional<std::string> error);
  // Imports the selection by copying, or asks first when sources are to be deleted.
  void import_selected_now();
  void confirm_import_move();
  // The panel's own switches.
  void toggle_import_delete_source();
  void refuse_import_move();
  void toggle_import_ignored_open();
  void toggle_import_rejected_open();
  void dismiss_import_error();
  // A file dialog for several files; the checked ones are imported by copying.
  void import_pick_files();
  void import_pick_files_apply(uint64_t generation, std::vector<std::string> picked);
  // One `import add` job per path in turn; stops at the first failure and
  // keeps the files imported before it.
  void import_do(const std::vector<std::string>& paths, bool move);
  void import_file_started(uint64_t gen, size_t index, size_t total);
  void import_started(uint64_t gen, const std::filesystem::path& log);
  void import_progress_apply(uint64_t gen, const jobs::Progress& p);
  void import_file_ended(uint64_t gen);
  void import_finished(uint64_t gen, std::optional<std::string> error, const std::vector<std::string>& imported);
  // Brings the selection and the candidates up to date after a run.
  void apply_imported(const std::vector<std::string>& paths);
  // Stops the run at once: kills its job and deletes its log, then rescans.
  void cancel_import();

  // ---- removal ----------------------------------------------------------------------
  std::optional<std::string> removing_model_id;  // the removal that runs
  std::optional<i18n::Msg> remove_error;
  // The model whose removal failed, for the notice's retry.
  std::optional<std::string> remove_error_id;
  // `rm <id>`, one at a time (a second call while one runs does nothing).
  void remove_model(const std::string& id);
  void remove_model_apply(const std::string& id, std::optional<std::string> error);
  // The confirming entry of a model menu's remove confirmation: remove_model,
  // which closes the menu; refused (menu and confirmation kept) while another
  // removal runs.
  void confirm_remove_model(const std::string& id);
  void dismiss_remove_error();
  // Removes the model whose removal failed once more.
  void retry_remove();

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
  // The menus' own entries: the speed test and "Open folder" close the menu
  // first (an empty folder text reveals nothing); Remove arms the window's one
  // confirmation (forgetting the last removal error) and Cancel disarms it,
  // both leaving the menu open.
  void menu_start_bench(const std::string& id);
  void menu_reveal(const std::string& folder);
  void arm_remove(const std::string& id);
  void cancel_remove();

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
  std::optional<i18n::Msg> switch_error;
  // The model whose download (with its preflight) runs: one at a time.
  std::optional<std::string> download_model;
  // The model whose download ended last, and when (the controller's clock):
  // the control that takes its Cancel's place guards against a late click.
  std::optional<std::string> download_ended_model;
  std::chrono::steady_clock::time_point download_ended_at{};
  std::optional<i18n::Msg> download_error;
  // The model `download_error` tells of (stale once that is gone).
  std::optional<std::string> download_error_model;
  std::optional<std::pair<std::string, std::string>> download_progress;  // (percent, MB/s)
  std::optional<std::string> download_dest;
  bool download_verifying = false;
  // The engine's refusal of a model that does not fit this machine: (id,
  // message); "Download anyway" downloads it without the preflight.
  std::optional<std::pair<std::string, std::string>> download_fit_warning;
  // Raised by every start and every cancel; a step of an older download is
  // dropped.
  uint64_t download_generation = 0;
  // The running job's log (deleted by the cancel and the runner).
  std::optional<std::filesystem::path> download_log;
  // Progress readings since the last redraw (an unchanged percentage redraws
  // every fourth reading, to bring the speed up to date).
  uint32_t download_quiet_ticks = 0;
  // The open self-check of a frontier model; its window shows while present.
  std::optional<FrontierSelfCheck> frontier_selfcheck;

  // The gate a task passes before it starts: true when the capability has a
  // usable model; otherwise false, and the capability page offers a model to
  // download when the catalog has one for it.
  bool gate(data::Domain d);
  // Downloads the model the gate offers (wired by the model-management flows).
  void confirm_model_download();
  // Starts a model download unless one runs: the preflight (unless
  // `skip_check`) decides between the job, the fit warning and the
  // self-check; `to` is the frontier volume, `assume_yes` passes -y.
  void download_model_inner(const std::string& id, bool skip_check = false, bool assume_yes = false,
                            const std::optional<std::string>& to = std::nullopt);
  // Stops the download at once (its preflight or its job) and forgets its
  // warning and self-check; shows no text.
  void cancel_download();
  // The Cancel of `id`'s download: nothing once that download has ended (a
  // click that came late, or one meant for another model's).
  void cancel_download_of(const std::string& id);
  // The running download's job is stalled (its log still and its child stopped or gone).
  bool download_stalled() const;
  // Result steps of the download, each dropped when `gen` is not current.
  void download_refused(uint64_t gen, std::string message);
  void download_fit_refused(uint64_t gen, const std::string& id, std::string message);
  void download_frontier_apply(uint64_t gen, const std::string& id, std::vector<serve::VolumeChoice> volumes,
                               std::vector<SelfCheckItem> items, bool all_passed);
  void download_started(uint64_t gen, const std::filesystem::path& log);
  void download_progress_apply(uint64_t gen, const jobs::Progress& p);
  void download_finished(uint64_t gen, const std::string& id, std::optional<std::string> failure);

  // ---- the frontier self-check --------------------------------------------------------
  // Re-runs the preflight against the selected drive.
  void recheck_selected_volume();
  void recheck_selected_volume_apply(const std::string& model_id, const std::string& volume_id,
                                     std::optional<serve::Preflight> answer);
  // Re-runs it with the speed probe.
  void probe_disk_speed();
  void probe_disk_speed_apply(const std::string& model_id, const std::string& volume_id,
                              std::optional<serve::Preflight> answer);
  // A folder dialog, the folder registered as a frontier volume, then a recheck.
  void pick_frontier_volume();
  void pick_frontier_volume_apply(const std::string& model_id, quorvex::Result<serve::VolumeChoice> reg,
                                  std::vector<serve::VolumeChoice> volumes, bool saved_ok);
  // Selects an online drive and rechecks it.
  void select_frontier_volume(const std::string& volume_id);
  // The window's switches and its cancel.
  void toggle_selfcheck_risk();
  void toggle_selfcheck_slow();
  void close_selfcheck();
  // The window's download button: starts the download onto the chosen drive
  // when the gate passes (self_check_allows_download).
  void confirm_selfcheck_download();
  // The gate's cancel: closes the gate and forgets its download error.
  void dismiss_model_gate();
  void dismiss_switch_error();
  // The models page's notices.
  void dismiss_download_error();
  void cancel_fit_warning();

  // ---- the capability's model choice ----------------------------------------------
  // Makes `model` the model of `d`: waits for the engine, loads the model,
  // records the choice (the engine's default for asr, ocr, embed and code,
  // the preferences for translate and chat) and saves the preferences. Does
  // nothing while another switch runs or when `model` is already d's model;
  // a tuned or imported model is refused for the engine-default capabilities.
  void set_capability_model(data::Domain d, const std::string& model);
  struct SwitchOutcome {
    std::optional<std::string> load_error;
    bool default_set = false;                    // the engine's default was written
    std::optional<std::string> default_error;
  };
  void set_capability_model_apply(data::Domain d, const std::string& model, bool was_default,
                                  SwitchOutcome out);
  // Switches when needed, then opens the capability's page.
  void start_using(data::Domain d, const std::string& model);
  // `import set-capability <path> <category>` for an imported model.
  void set_imported_capability(data::Domain d, const std::string& path, const std::string& category);
  void toggle_imported_cap_picker(const std::string& path);
};

// The refusal of a tuned or imported model for a capability that follows the
// engine's default; the same text in both languages.
inline constexpr const char* kLocalModelRefused =
    "该能力的引擎默认暂不支持本地导入/微调模型（仅精选库模型）";

// The busy text of the card whose model downloads: the phase ("Verifying…",
// the percentage and speed, or "Downloading…") and the destination when known.
std::string download_busy_label(bool verifying, const std::optional<std::pair<std::string, std::string>>& progress,
                                const std::optional<std::string>& dest);
std::string download_busy_label(const ModelsState& m);

// Why the last download of `id` failed, for a page that offers it again: the
// reason in the UI language where the text table words it (a system error the
// engine's words name included), else none; the engine's own words, where
// they are not that reason's text, only as the detail. None while `id`
// downloads, or when its last download did not fail (or the failure was
// dismissed).
struct DownloadFailure {
  std::optional<i18n::Msg> reason;
  std::string detail;
  bool operator==(const DownloadFailure&) const = default;
};
std::optional<DownloadFailure> download_failure(const ModelsState& m, const std::string& id);

// Whether a progress reading asks for a redraw: the percentage, the phase or
// the destination changed, or more than two readings went by without one.
bool download_redraw_due(const std::optional<std::pair<std::string, std::string>>& old_progress,
                         bool old_verifying, const jobs::Progress& p, uint32_t quiet_ticks);

// The key of a capability in the engine's defaults: none for translate and
// chat (the preferences decide those), "chat" for the code capability.
std::optional<std::string> engine_default_key(data::Domain d);

}  // namespace tavorin_desktop::app
