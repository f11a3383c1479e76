#pragma once
// Cloud fine-tuning: the flow the fine-tune page walks through (hub, recipe
// list, recipe detail, job progress, done), the recipe catalogue, the user's
// data files with their merge and validation, the submission and the status
// poll of the submitted job, the download of the tuned model, and running or
// deleting a tuned model. (The tuned models themselves are listed by the
// models state.)
//
// Every step goes through the engine's `finetune` commands. Three generations
// guard against stale results: the validation's (raised by every reset), the
// job's (every submission and job cancel) and the tuned-model download's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/engine/finetune.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::app {

class FinetuneState : public Feature {
 public:
  using Feature::Feature;
  // Deletes the merged data files still held (the flow's and those of a
  // validation or submission still running).
  ~FinetuneState();

  // ---- the flow ----------------------------------------------------------------------
  uint8_t ft_step = 0;  // 0 hub, 1 recipe list, 2 recipe detail, 3 job progress, 4 done
  std::vector<serve::FtRecipe> ft_recipes;  // in the engine's order
  std::optional<std::string> ft_recipe_id;
  // (name, path) in the order added; no two share a path.
  std::vector<std::pair<std::string, std::string>> ft_data_files;
  std::optional<serve::FtValidation> ft_validation;
  // The merged data file that passed validation and waits for submission.
  std::optional<std::string> ft_merged_path;
  bool ft_validating = false;
  bool ft_submitting = false;
  std::optional<serve::FtJob> ft_job;
  std::optional<i18n::Msg> ft_error;  // the page's banner, kept by its text's key
  std::optional<std::string> ft_sample_path;  // where the last sample file was saved
  uint64_t ft_validation_generation = 0;
  uint64_t ft_job_generation = 0;
  // The job generation a status poll runs for, while one does.
  std::optional<uint64_t> ft_poll_generation;

  // ---- the tuned-model download --------------------------------------------------------
  std::optional<std::string> ft_download_id;  // set while a download runs
  std::optional<uint8_t> ft_download_pct;     // 0 at the start, at most 100
  uint64_t ft_download_generation = 0;
  std::optional<std::filesystem::path> ft_download_log_path;

  // The step shown when the page is entered: 4 while a tuned model downloads
  // or when the held job is "done", 3 while it is "queued" or "training",
  // otherwise the current one.
  static uint8_t ft_step_on_arrival(uint8_t current, bool download_running,
                                    const std::optional<std::string>& job_status);
  // "done", "failed" and "canceled", compared exactly.
  static bool ft_status_final(const std::string& status);

  // ---- step moves ----------------------------------------------------------------------
  // Moves to `step`; every step but 2 resets the validation. Clears the banner.
  void ft_goto(uint8_t step);
  // Back to the hub with the flow emptied (a polled job goes on being polled).
  void ft_to_hub();
  // Chooses the recipe and moves to step 2, dropping any validation.
  void ft_select_recipe(const std::string& id);
  // Forgets the validation (running or done) and deletes its merged file. No redraw.
  void ft_clear_validation();
  // Whether entering the page starts a status poll: a job is held whose status
  // is not final and no poll runs for it (the poll gave up on the network, as
  // its message says, or ended some other way short of a final status).
  bool ft_poll_due() const;

  // ---- the catalogue, tuned models and the job ------------------------------------------
  // Loads the recipe catalogue (`--json finetune recipes`).
  void ft_open();
  // Puts a tuned model to use: a capability's model through start_using, or,
  // when its category names no capability, `serve load <path>`.
  void ft_run_model(const std::string& path, const std::string& category);
  // `finetune rm <id>`, then the tuned models are read again.
  void ft_delete_model(const std::string& id);
  // The hub's delete asks first, as the models page does: the request holds the
  // window's one remove confirmation (`ModelsState::model_remove_confirm`),
  // which the confirm or the cancel ends.
  void ft_ask_delete(const std::string& id);
  void ft_cancel_delete();
  void ft_confirm_delete(const std::string& id);
  // Clears the banner only.
  void ft_dismiss_error();
  // Drops the job at once and moves to the hub, then `finetune cancel <id>`.
  void ft_cancel_job();
  // Starts a status poll for the held job when ft_poll_due().
  void ft_resume_poll();

  // ---- data, validation, submission ------------------------------------------------------
  // Asks for one data file and adds it (ft_add_data_file).
  void ft_pick_terms();
  // Adds (name, path) unless that path is listed; drops any validation and the banner.
  void ft_add_data_file(const std::string& name, const std::string& path);
  // Removes the entry at `index` (nothing past the end) and drops any validation.
  void ft_remove_terms_file(size_t index);
  // Merges the data files on the pool and has the engine validate the result.
  void ft_validate();
  // Submits the validated merged file with the cost the validation estimated.
  void ft_confirm_submit();
  // Writes the chosen recipe's sample data file into Downloads (a numbered
  // name when one of that name is there) and shows it in its folder.
  void ft_download_sample();
  // The saved sample's row: shows the file in its folder; hides the row.
  void ft_reveal_sample();
  void ft_dismiss_sample();

  // ---- the tuned-model download ------------------------------------------------------------
  // Starts `finetune download <id>` unless one runs or the id is empty.
  void ft_download(const std::string& id);
  // Stops it at once: kills and reaps the child, deletes its log; no text.
  void ft_cancel_download();
  // The running download's job is stalled (its log still and its child stopped or gone).
  bool ft_download_stalled() const;

  // ---- result steps (UI thread), each dropped when its generation moved on ------------------
  void ft_recipes_apply(quorvex::Result<std::vector<serve::FtRecipe>> list);
  void ft_command_failed(std::optional<std::string> failure);
  void ft_cancel_apply(uint64_t gen, std::optional<std::string> failure);
  // The merge's end: true when the validation goes on with `merged`.
  bool ft_merge_apply(uint64_t gen, const quorvex::Result<std::string>& merged);
  void ft_validate_apply(uint64_t gen, const std::string& merged, quorvex::Result<serve::FtValidation> v);
  // The submission's end: the job id when the poll is to start.
  std::optional<std::string> ft_submit_apply(uint64_t gen, const std::string& merged,
                                             quorvex::Result<std::string> out);
  enum class PollStep : uint8_t { Continue, Stop, GiveUp };
  // One status answer; `failures` counts the failed queries in a row.
  PollStep ft_poll_apply(uint64_t gen, uint32_t& failures, quorvex::Result<serve::FtJob> answer);
  void ft_poll_ended(uint64_t gen);
  void ft_sample_apply(quorvex::Result<std::filesystem::path> written);
  void ft_download_started(uint64_t gen, const std::filesystem::path& log);
  void ft_download_progress_apply(uint64_t gen, const jobs::Progress& p);
  void ft_download_finished(uint64_t gen, std::optional<std::string> failure);

  // Status queries that fail in a row before the poll gives up.
  static constexpr uint32_t kPollGiveUp = 60;

 private:
  // The chosen recipe's input kind ("" when none is chosen or it is not listed).
  std::optional<std::string> chosen_input_kind() const;
  void start_poll(const std::string& job_id, uint64_t gen);
  void drop_merged(const std::string& path);

  // Merged files made and not yet deleted.
  std::set<std::string> owned_files_;
};

}  // namespace tavorin_desktop::app
