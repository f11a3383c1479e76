// Cloud fine-tuning on the controller: step moves, the recipe catalogue,
// tuned models (run, delete), data files, merge and validation, submission,
// the status poll, the sample files and the tuned-model download.
#include "desktop/src/app/finetune.h"

#include <QPointer>

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "common/src/utf8.h"
#include "desktop/src/app/app.h"
#include "desktop/src/flows/finetune_ops.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/catalog.h"

namespace tavorin_desktop::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The error code overload keeps a failed removal from throwing, and a path that is already gone
// counts as no error. Several paths here may delete the same merged file twice, so they rely on
// that.
void remove_file(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string text(std::string_view key) { return std::string(i18n::tr(key)); }

}  // namespace

// A file waiting for submission normally sits in `owned_files_` already, and the set keeps such a
// path once. A merge whose result has not reached ft_merge_apply is not in the set; run_validate
// deletes that file itself when it finds the desktop gone.
FinetuneState::~FinetuneState() {
  if (ft_merged_path) owned_files_.insert(*ft_merged_path);
  for (const std::string& p : owned_files_) remove_file(p);
}

// The download is tested first because it outranks the job: a running download gives 4 even with a
// job in "training". A "failed" or "canceled" job, or none, leaves the current step as it is.
uint8_t FinetuneState::ft_step_on_arrival(uint8_t current, bool download_running,
                                          const std::optional<std::string>& job_status) {
  if (download_running) return 4;
  if (job_status == "done") return 4;
  if (job_status == "queued" || job_status == "training") return 3;
  return current;
}

bool FinetuneState::ft_status_final(const std::string& status) {
  return status == "done" || status == "failed" || status == "canceled";
}

// For files that ft_merge_apply has entered in `owned_files_`. A file that was never entered goes
// through remove_file alone.
void FinetuneState::drop_merged(const std::string& path) {
  remove_file(path);
  owned_files_.erase(path);
}

// Gives nullopt while no recipe is chosen, but an empty string when the chosen id is missing from
// the loaded catalogue. ft_validate folds both into an empty string; the sample download passes
// the difference on to sample_for.
std::optional<std::string> FinetuneState::chosen_input_kind() const {
  if (!ft_recipe_id) return std::nullopt;
  for (const serve::FtRecipe& r : ft_recipes)
    if (r.id == *ft_recipe_id) return r.kind;
  return std::string();
}

// ---- step moves ----------------------------------------------------------------------------

void FinetuneState::ft_clear_validation() {
  // Raising the generation is what abandons a running validation: its task goes on, but its next
  // result step sees the old number, deletes the merged file and changes nothing else.
  ++ft_validation_generation;
  ft_validating = false;
  // Only a file that waits for submission is deleted here. ft_confirm_submit empties
  // `ft_merged_path` first, so a reset during a submission leaves the file being submitted alone.
  if (auto p = std::exchange(ft_merged_path, std::nullopt)) drop_merged(*p);
  ft_validation.reset();
}

void FinetuneState::ft_goto(uint8_t step) {
  // Step 2 is where a validation belongs, so going there keeps a finished or running one. Leaving
  // for another step deletes its merged file.
  if (step != 2) ft_clear_validation();
  ft_step = step;
  ft_error.reset();
  d_.notify();
}

// `ft_job_generation` is left alone on purpose: a poll under way still matches it, and its next
// answer fills `ft_job` again, moving to step 4 when the job is done.
void FinetuneState::ft_to_hub() {
  ft_clear_validation();
  ft_step = 0;
  ft_recipe_id.reset();
  ft_data_files.clear();
  ft_job.reset();
  ft_error.reset();
  d_.notify();
}

void FinetuneState::ft_select_recipe(const std::string& id) {
  ft_clear_validation();
  ft_recipe_id = id;
  ft_step = 2;
  ft_error.reset();
  d_.notify();
}

// ---- the catalogue ----------------------------------------------------------------------------

namespace {

QCoro::Task<> run_recipes(QPointer<Desktop> self) {
  auto list = co_await background(&serve::finetune_recipes);
  if (!self) co_return;
  self->finetune.ft_recipes_apply(std::move(list));
}

}  // namespace

void FinetuneState::ft_open() { detach(run_recipes(&d_)); }

// A failed load keeps the recipes from an earlier one and only sets the banner, so
// chosen_input_kind can still find the chosen recipe.
void FinetuneState::ft_recipes_apply(quorvex::Result<std::vector<serve::FtRecipe>> list) {
  if (list) {
    ft_recipes = std::move(*list);
    ft_error.reset();
  } else {
    ft_error = i18n::msg_of(list.error());
  }
  d_.notify();
}

// ---- tuned models -------------------------------------------------------------------------------

namespace {

QCoro::Task<> run_tuned_load(QPointer<Desktop> self, std::string path) {
  std::optional<std::string> failure = co_await background(&serve::load_model, path);
  if (!self) co_return;
  self->finetune.ft_command_failed(std::move(failure));
}

QCoro::Task<> run_delete(QPointer<Desktop> self, std::string id) {
  std::optional<std::string> failure = co_await background(&serve::finetune_remove, id);
  if (!self) co_return;
  self->finetune.ft_command_failed(std::move(failure));
  // The list is read again after a failed removal too, so it shows what the engine really holds.
  self->models.ft_refresh_models();
}

}  // namespace

// Without a failure the banner stays as it was; a command that succeeds does not clear an older
// message.
void FinetuneState::ft_command_failed(std::optional<std::string> failure) {
  if (failure) ft_error = i18n::Msg::from_text(std::move(*failure));
  d_.notify();
}

// A category that maps to a domain is handed to the models feature, which does the switching. Any
// other is loaded directly by path, and only that way reports through ft_command_failed.
void FinetuneState::ft_run_model(const std::string& path, const std::string& category) {
  if (auto domain = data::Domain::for_category(category)) {
    d_.models.start_using(*domain, path);
    return;
  }
  detach(run_tuned_load(&d_, path));
}

void FinetuneState::ft_delete_model(const std::string& id) { detach(run_delete(&d_, id)); }

void FinetuneState::ft_ask_delete(const std::string& id) {
  d_.models.model_remove_confirm = id;
  d_.notify();
}

void FinetuneState::ft_cancel_delete() {
  d_.models.model_remove_confirm.reset();
  d_.notify();
}

void FinetuneState::ft_confirm_delete(const std::string& id) {
  // Only the confirmation the user is looking at deletes.
  if (d_.models.model_remove_confirm != id) return;
  // The confirmation is cleared before the deletion starts, so a second click on the same confirm
  // finds no matching id and returns.
  d_.models.model_remove_confirm.reset();
  d_.models.model_menu_open.reset();
  d_.notify();
  ft_delete_model(id);
}

void FinetuneState::ft_dismiss_error() {
  ft_error.reset();
  d_.notify();
}

// ---- the job: cancel and status poll --------------------------------------------------------------

namespace {

QCoro::Task<> run_cancel(QPointer<Desktop> self, uint64_t gen, std::string id) {
  std::optional<std::string> failure = co_await background(&serve::finetune_cancel, id);
  if (!self) co_return;
  self->finetune.ft_cancel_apply(gen, std::move(failure));
}

// Queries the job's status until it is final, the job generation moves on, or
// the queries keep failing; 5 s between the end of one cycle and the next.
QCoro::Task<> run_poll(QPointer<Desktop> self, std::string job_id, uint64_t gen) {
  // The time source is held by its own shared pointer, so the sleep does not depend on the desktop
  // still being there. After each resume `self` is checked before use.
  if (!self) co_return;
  std::shared_ptr<const TimeSource> time = self->time;
  uint32_t failures = 0;
  for (;;) {
    // Tested again after every sleep, so a poll whose job was cancelled or replaced in the pause
    // ends without another query.
    if (!self || self->finetune.ft_job_generation != gen) break;
    quorvex::Result<serve::FtJob> answer = co_await background(&serve::finetune_status, job_id);
    if (!self) co_return;
    const FinetuneState::PollStep step = self->finetune.ft_poll_apply(gen, failures, std::move(answer));
    if (step == FinetuneState::PollStep::GiveUp) break;
    // Stop covers a final status and an answer that came after the generation moved on. Both
    // release the poll mark and refresh the tuned models, since a finished job may have added one.
    // GiveUp only releases the mark, so ft_poll_due can hold again and a later ft_resume_poll
    // starts a new poll.
    if (step == FinetuneState::PollStep::Stop) {
      self->finetune.ft_poll_ended(gen);
      self->models.ft_refresh_models();
      co_return;
    }
    co_await time->sleep(5s);
  }
  if (self) self->finetune.ft_poll_ended(gen);
}

}  // namespace

void FinetuneState::ft_cancel_job() {
  if (!ft_job) return;
  const std::string id = ft_job->id;
  // The new number makes the old poll's answers stale, so they cannot bring the dropped job back.
  // The cancel command carries the same new number, so its failure is shown only until another
  // submission or cancel raises it again. The id is copied first because the reset destroys it.
  const uint64_t gen = ++ft_job_generation;
  ft_job.reset();
  ft_submitting = false;
  ft_step = 0;
  d_.notify();
  detach(run_cancel(&d_, gen, id));
}

void FinetuneState::ft_cancel_apply(uint64_t gen, std::optional<std::string> failure) {
  if (gen != ft_job_generation || !failure) return;
  ft_error = i18n::Msg::from_text(std::move(*failure));
  d_.notify();
}

// The mark is set before the task starts, so ft_poll_due is false from here on and a second call
// cannot start a twin poll.
void FinetuneState::start_poll(const std::string& job_id, uint64_t gen) {
  ft_poll_generation = gen;
  QPointer<Desktop> self(&d_);
  detach(run_poll(self, job_id, gen), [self, gen] {
    if (self) self->finetune.ft_poll_ended(gen);
  });
}

// The mark is compared with the job generation, not just tested for presence. With job generation
// 3, a mark of 2 belongs to an older job's poll and a new one is due; a mark of 3 means this job
// is being polled; no mark means it is due.
bool FinetuneState::ft_poll_due() const {
  return ft_job && !ft_status_final(ft_job->status) && ft_poll_generation != ft_job_generation &&
         serve::positional_ok(ft_job->id);
}

void FinetuneState::ft_resume_poll() {
  if (ft_poll_due()) start_poll(ft_job->id, ft_job_generation);
}

FinetuneState::PollStep FinetuneState::ft_poll_apply(uint64_t gen, uint32_t& failures,
                                                     quorvex::Result<serve::FtJob> answer) {
  if (!answer) {
    // The count lives in run_poll and any answer sets it back to 0, so only an unbroken run
    // counts. The 60th failure in a row gives up, after 59 pauses of 5 s, or 295 s plus the time
    // of the queries. The banner is set only if the job is still the current one.
    if (++failures >= kPollGiveUp) {
      if (gen == ft_job_generation) {
        ft_error = i18n::Msg::of("finetune.err.poll_network");
        d_.notify();
      }
      return PollStep::GiveUp;
    }
    return gen == ft_job_generation ? PollStep::Continue : PollStep::Stop;
  }
  failures = 0;
  if (gen != ft_job_generation) return PollStep::Stop;
  PollStep step = PollStep::Continue;
  // This refers into `answer`, so every use of it, and of the error text, has to come before the
  // answer is moved into `ft_job` below.
  const std::string& status = answer->status;
  if (status == "done") {
    ft_step = 4;
    step = PollStep::Stop;
  } else if (status == "failed") {
    ft_error = i18n::msg_from(answer->error);
    step = PollStep::Stop;
  } else if (status == "canceled") {
    step = PollStep::Stop;
  }
  ft_job = std::move(*answer);
  d_.notify();
  return step;
}

// A poll clears only its own mark. An old poll that ends late, say for generation 2 while 3 is
// marked, leaves the newer mark standing. That also makes a second call for the same generation
// harmless.
void FinetuneState::ft_poll_ended(uint64_t gen) {
  if (ft_poll_generation == gen) ft_poll_generation.reset();
}

// ---- data files ------------------------------------------------------------------------------------

namespace {

QCoro::Task<> run_pick_terms(QPointer<Desktop> self) {
  std::optional<PickedFile> picked = co_await pick_one_file(self);
  if (!self || !picked) co_return;
  self->finetune.ft_add_data_file(picked->name.toStdString(), picked->path.toStdString());
}

}  // namespace

void FinetuneState::ft_pick_terms() { detach(run_pick_terms(&d_)); }

// The path decides what is a duplicate; adding it again under another name keeps the first entry.
// The validation is dropped even then.
void FinetuneState::ft_add_data_file(const std::string& name, const std::string& path) {
  bool listed = false;
  for (const auto& f : ft_data_files) listed = listed || f.second == path;
  if (!listed) ft_data_files.emplace_back(name, path);
  ft_clear_validation();
  ft_error.reset();
  d_.notify();
}

void FinetuneState::ft_remove_terms_file(size_t index) {
  // With three files listed, indexes 0 to 2 are valid; 3 or more returns before the erase, which
  // would be undefined behaviour there.
  if (index >= ft_data_files.size()) return;
  ft_data_files.erase(ft_data_files.begin() + static_cast<std::ptrdiff_t>(index));
  ft_clear_validation();
  d_.notify();
}

// ---- validation --------------------------------------------------------------------------------------

namespace {

QCoro::Task<> run_validate(QPointer<Desktop> self, uint64_t gen, std::string recipe, std::vector<std::string> paths,
                           std::string kind) {
  quorvex::Result<std::string> merged = co_await background(
      [](std::vector<std::string> p, std::string k) { return finetune::merge_data_files(p, k); }, paths, kind);
  // With the desktop gone nobody has taken the new file over, so the task deletes it itself.
  if (!self) {
    if (merged) remove_file(*merged);
    co_return;
  }
  // From here the file is in `owned_files_`, so a reset, a stale result or the destructor can
  // account for it while the engine validates.
  if (!self->finetune.ft_merge_apply(gen, merged)) co_return;
  quorvex::Result<serve::FtValidation> v = co_await background(&serve::finetune_validate, recipe, *merged);
  if (!self) {
    remove_file(*merged);
    co_return;
  }
  self->finetune.ft_validate_apply(gen, *merged, std::move(v));
}

}  // namespace

void FinetuneState::ft_validate() {
  if (ft_submitting || ft_validating || ft_download_id) return;
  if (!ft_recipe_id || ft_data_files.empty()) {
    ft_error = i18n::Msg::of("finetune.err.need_recipe_terms");
    d_.notify();
    return;
  }
  // The reset comes first because it raises the generation; the number read after it is the one
  // this run must carry. Read before, it would be stale at once and the merge result would be
  // thrown away.
  ft_clear_validation();
  const uint64_t gen = ft_validation_generation;
  std::vector<std::string> paths;
  for (const auto& f : ft_data_files) paths.push_back(f.second);
  // The merge reads the files on the pool; the validation counts as running
  // from here, so a second click cannot start another.
  ft_validating = true;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_validate(self, gen, *ft_recipe_id, std::move(paths), chosen_input_kind().value_or("")), [self, gen] {
    if (!self || self->finetune.ft_validation_generation != gen) return;
    self->finetune.ft_validating = false;
    self->finetune.ft_error = i18n::Msg::of("finetune.err");
    self->notify();
  });
}

// A stale merge deletes its file and leaves `ft_validating` alone, because the flag may by now
// belong to a newer run.
bool FinetuneState::ft_merge_apply(uint64_t gen, const quorvex::Result<std::string>& merged) {
  if (gen != ft_validation_generation) {
    if (merged) remove_file(*merged);
    return false;
  }
  if (!merged) {
    ft_validating = false;
    ft_error = i18n::msg_of(merged.error());
    d_.notify();
    return false;
  }
  owned_files_.insert(*merged);
  ft_error.reset();
  d_.notify();
  return true;
}

void FinetuneState::ft_validate_apply(uint64_t gen, const std::string& merged,
                                      quorvex::Result<serve::FtValidation> v) {
  if (gen != ft_validation_generation) {
    drop_merged(merged);
    return;
  }
  ft_validating = false;
  if (!v) {
    ft_error = i18n::msg_of(v.error());
    drop_merged(merged);
  } else {
    // A validation that answers with `ok` false is still kept in `ft_validation`, but its merged
    // file is deleted. ft_confirm_submit needs both `ok` and the file, so such a result cannot be
    // submitted.
    const bool ok = v->ok;
    ft_validation = std::move(*v);
    if (ok)
      ft_merged_path = merged;
    else
      drop_merged(merged);
  }
  d_.notify();
}

// ---- submission ------------------------------------------------------------------------------------------

namespace {

quorvex::Result<std::string> submit_and_delete(std::string recipe, std::string merged, std::string rid, uint64_t mc) {
  quorvex::Result<std::string> out = serve::finetune_submit(recipe, merged, rid, mc);
  // Deleted whether the submission succeeded or not, on the pool and without the desktop, so the
  // file goes even when the window closed meanwhile. Trying again after a failure therefore takes
  // a new validation.
  remove_file(merged);
  return out;
}

QCoro::Task<> run_submit(QPointer<Desktop> self, uint64_t gen, std::string recipe, std::string merged,
                         std::string rid, uint64_t mc) {
  quorvex::Result<std::string> out = co_await background(&submit_and_delete, recipe, merged, rid, mc);
  if (!self) co_return;
  std::optional<std::string> job_id = self->finetune.ft_submit_apply(gen, merged, std::move(out));
  if (!job_id) co_return;
  // The poll is the submission's continuation; its first query runs at once.
  self->finetune.ft_poll_generation = gen;
  co_await run_poll(self, *job_id, gen);
}

}  // namespace

void FinetuneState::ft_confirm_submit() {
  if (ft_submitting || ft_validating || ft_download_id) return;
  if (!ft_validation || !ft_validation->ok || !ft_merged_path || !ft_recipe_id) return;
  // The process id and the clock reading go into the request id. The cost and the path are copied
  // here because the resets below empty the members they come from.
  const std::string rid = finetune::request_id(::getpid(), finetune::now_nanos());
  const uint64_t mc = ft_validation->estimatedMc;
  const std::string merged = *ft_merged_path;
  ft_submitting = true;
  ft_error.reset();
  ft_job.reset();
  ft_validation.reset();
  ft_merged_path.reset();  // the file stays: the submission owns it now
  // Raised before the task starts, so a poll still running for an earlier job becomes stale and
  // cannot write over the new one.
  const uint64_t gen = ++ft_job_generation;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_submit(self, gen, *ft_recipe_id, merged, rid, mc), [self, gen] {
    if (!self) return;
    self->finetune.ft_poll_ended(gen);
    if (self->finetune.ft_job_generation != gen) return;
    self->finetune.ft_submitting = false;
    self->notify();
  });
}

std::optional<std::string> FinetuneState::ft_submit_apply(uint64_t gen, const std::string& merged,
                                                          quorvex::Result<std::string> out) {
  // Done before the generation test, since the file is gone whichever job is current.
  owned_files_.erase(merged);  // deleted by the submission
  if (gen != ft_job_generation) return std::nullopt;
  ft_submitting = false;
  if (!out) {
    ft_error = i18n::msg_of(out.error());
    d_.notify();
    return std::nullopt;
  }
  const std::string id(quorvex_common::utf8::trim(*out));
  // An answer that names no job (or one that would read as an option) has
  // nothing to poll.
  if (!serve::positional_ok(id) || id.find('\n') != std::string::npos) {
    ft_error = i18n::Msg::of("serve.err.bad_response");
    d_.notify();
    return std::nullopt;
  }
  ft_job = serve::FtJob{id, "queued", std::nullopt, std::nullopt};
  ft_step = 3;
  d_.notify();
  // The job is held as "queued" before the first status answer, so the page has something to show;
  // run_submit then marks the poll and goes on into run_poll.
  return id;
}

// ---- the sample data file -------------------------------------------------------------------------------

namespace {

// Runs on the pool. The home folder is required even when the system names a download folder; it
// supplies the fallback when none is named. The error text here is not shown, as ft_sample_apply
// puts its own message in its place.
quorvex::Result<fs::path> write_sample(std::optional<fs::path> home, std::string name, std::string bytes) {
  if (!home) return quorvex::Error("no home folder");
  const fs::path folder = os::dirs_download().value_or(finetune::sample_folder(*home));
  return finetune::write_new_file(folder, name, bytes);
}

QCoro::Task<> run_sample(QPointer<Desktop> self, std::optional<std::string> kind) {
  const finetune::Sample s = finetune::sample_for(kind);
  quorvex::Result<fs::path> written =
      co_await background(&write_sample, os::home_from_env(), std::string(s.name), std::string(s.bytes));
  if (!self) co_return;
  self->finetune.ft_sample_apply(std::move(written));
}

}  // namespace

void FinetuneState::ft_download_sample() { detach(run_sample(&d_, chosen_input_kind())); }

void FinetuneState::ft_reveal_sample() {
  if (ft_sample_path) os::reveal_path(*ft_sample_path);
}

void FinetuneState::ft_dismiss_sample() {
  ft_sample_path.reset();
  d_.notify();
}

void FinetuneState::ft_sample_apply(quorvex::Result<fs::path> written) {
  if (!written) {
    // The path of an earlier sample is forgotten as well, so the saved row does not stand next to
    // the failure message.
    ft_sample_path.reset();
    ft_error = i18n::Msg::of("finetune.err.sample");
  } else {
    ft_error.reset();
    // The page says where it went, also where no file manager opens.
    ft_sample_path = written->string();
    // Shown in its folder, as every file the desktop writes: a data file is
    // never handed to whatever program claims its extension.
    os::reveal_path(written->string());
  }
  d_.notify();
}

// ---- the tuned-model download -------------------------------------------------------------------------------

void FinetuneState::ft_download(const std::string& id) {
  // One download at a time: the id doubles as the running mark and is released by the finish or
  // the cancel.
  if (ft_download_id || !serve::positional_ok(id)) return;
  ft_download_id = id;
  ft_download_pct = 0;
  ft_error.reset();
  const uint64_t gen = ++ft_download_generation;
  d_.notify();

  QPointer<Desktop> self(&d_);
  // A run that ends before its child started could not be started at all.
  auto started = std::make_shared<bool>(false);
  JobEvents events;
  // The flag is shared by the `started` and `finished` callbacks, so the end of a run can tell a
  // child that never started from one that failed later and has its own message.
  events.started = [self, gen, started](const jobs::Files& files) {
    *started = true;
    if (self) self->finetune.ft_download_started(gen, files.log);
  };
  events.progress = [self, gen](const std::optional<jobs::Progress>& p) {
    if (self && p) self->finetune.ft_download_progress_apply(gen, *p);
  };
  events.finished = [self, gen, started](jobs::Outcome outcome) {
    if (!self) return;
    if (outcome)
      self->finetune.ft_download_finished(gen, std::nullopt);
    else if (!*started)
      self->finetune.ft_download_finished(gen, text("serve.err.unreachable_plain"));
    else
      self->finetune.ft_download_finished(gen, outcome.error().message());
  };
  d_.jobs.runner.set_time(d_.time);
  d_.jobs.runner.start(jobs::ft_download(id), std::move(events));
}

void FinetuneState::ft_cancel_download() {
  // Raised before the runner is told, so an event of the cancelled run that still arrives carries
  // the old number and is dropped. No failure text appears for a cancel.
  ++ft_download_generation;
  ft_download_id.reset();
  ft_download_pct.reset();
  // Kills and reaps the child and deletes its log, now or when a spawn still
  // under way returns.
  d_.jobs.runner.cancel(jobs::Kind::FtDownload);
  ft_download_log_path.reset();
  d_.notify();
}

bool FinetuneState::ft_download_stalled() const {
  return ft_download_id && d_.jobs.runner.stalled(jobs::Kind::FtDownload);
}

void FinetuneState::ft_download_started(uint64_t gen, const fs::path& log) {
  if (gen != ft_download_generation) return;
  ft_download_log_path = log;
}

void FinetuneState::ft_download_progress_apply(uint64_t gen, const jobs::Progress& p) {
  if (gen != ft_download_generation || !ft_download_id) return;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(p.pct.data(), p.pct.data() + p.pct.size(), value);
  // The whole text must be a number that fits in a byte. "42" is taken; "42%" stops short of the
  // end and is ignored, as are an empty text and "-1". "300" is refused because the cast below
  // would turn it into 44.
  if (ec != std::errc() || end != p.pct.data() + p.pct.size() || value > 255) return;
  ft_download_pct = finetune::shown_pct(static_cast<uint8_t>(value));
  d_.notify();
}

void FinetuneState::ft_download_finished(uint64_t gen, std::optional<std::string> failure) {
  if (gen != ft_download_generation) return;
  ft_download_id.reset();
  ft_download_pct.reset();
  ft_download_log_path.reset();
  // Success empties the flow and returns to the hub. A failure keeps the step and the job, so the
  // download can be started again from where the user was. The tuned models are read again in both
  // cases.
  if (!failure) {
    ft_step = 0;
    ft_recipe_id.reset();
    ft_data_files.clear();
    ft_job.reset();
  } else {
    ft_error = i18n::Msg::from_text(std::move(*failure));
  }
  d_.notify();
  d_.models.ft_refresh_models();
}

}  // namespace tavorin_desktop::app
