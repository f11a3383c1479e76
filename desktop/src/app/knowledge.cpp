/*
 * Runs the knowledge base work of the desktop app: listing, adding, estimating, indexing,
 * searching and removing. Public methods on the UI thread change the state, notify, and detach a
 * coroutine; the coroutine runs a blocking step on the background pool and hands the result to a
 * method such as kbs_loaded or kb_search_done. Listings, index runs and searches each have a
 * generation counter, and a result carrying an older number is dropped. An index start passes the
 * model gate, then an estimate, then possibly a confirmation, before kb_do_index starts the job.
 */
#include "desktop/src/app/knowledge.h"

#include <QFile>

#include <chrono>
#include <memory>
#include <utility>

#include "common/src/utf8.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/rules/kb_text.h"
#include "desktop/src/system/kb_files.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/system/readable.h"

namespace tavorin_desktop::app {

namespace {

using namespace std::chrono_literals;
using quorvex_common::CancelToken;

// The wait comes before each reading, so the first chunk count arrives a little over 2 s after the
// start, and a slow listing stretches the gap instead of overlapping the next one.
constexpr auto kProgressPeriod = 2s;

// ---- background steps (copies in, nothing of the controller) --------------------------

std::optional<std::string> add_step(std::string folder) {
  // A folder it cannot read would be indexed to nothing without a word.
  if (!readable::can_read(folder))
    return i18n::trf("app.unreadable.source", {{"file", quorvex_common::utf8::lossy(folder)}});
  // The folder goes to the engine as one argument of its own, so spaces in it need no quoting. An
  // empty return means success; otherwise the text is the error to show.
  auto out = serve::engine_run({"kb", "add", std::move(folder)});
  if (!out) return out.error().message();
  return std::nullopt;
}

quorvex::Result<serve::KbSearchResult> search_step(std::string query, std::optional<int64_t> scope,
                                                   CancelToken cancel) {
  return serve::kb_search(query, kb_text::kSearchHits, scope, cancel);
}

void record_step(std::string model, std::string query, std::string summary) {
  history::record_search(model, query, summary);
}

// Opens what may be shown, a regular file inside a listed knowledge base: a
// document in its default application, a file that would run in the file
// manager instead.
void reveal_hit_step(std::vector<data::KbEntry> kbs, std::string file) {
  auto path = kb_files::openable_hit(kbs, file);
  if (!path) return;
  if (kb_files::hit_open_kind(*path) == kb_files::HitOpen::Open)
    os::open_file(*path);
  else
    os::reveal_path(path->string());
}

void reveal_folder_step(std::string folder) { os::reveal_path(folder); }

// ---- the tasks -----------------------------------------------------------------------

QCoro::Task<> run_refresh(QPointer<Desktop> self, uint64_t gen) {
  // Like the other tasks here, this one tests self again after the co_await, because the Desktop
  // can be destroyed while the pool works and the QPointer is then null.
  auto result = co_await background(&serve::kb_list);
  if (!self) co_return;
  self->kb.kbs_loaded(gen, std::move(result));
}

QCoro::Task<> run_add(QPointer<Desktop> self) {
  std::optional<QString> folder = co_await pick_one_dir(self);
  // A closed dialog or an empty choice ends the task before kb_added, so neither an error nor a
  // new listing follows.
  if (!self || !folder || folder->isEmpty()) co_return;
  // The folder as the file system names it (bytes, not display text).
  std::string path = QFile::encodeName(*folder).toStdString();
  std::optional<std::string> error = co_await background(&add_step, std::move(path));
  if (!self) co_return;
  self->kb.kb_added(std::move(error));
}

QCoro::Task<> run_estimate(QPointer<Desktop> self, int64_t id) {
  auto result = co_await background(&serve::kb_estimate, id);
  if (!self) co_return;
  self->kb.kb_estimated(id, std::move(result));
}

QCoro::Task<> run_index_progress(QPointer<Desktop> self, int64_t id, uint64_t gen,
                                 std::shared_ptr<const TimeSource> time) {
  for (;;) {
    co_await time->sleep(kProgressPeriod);
    // Ends the loop once a cancel or a newer start has raised the generation, or the job has
    // finished. Without this, each index start would leave another loop polling the engine.
    if (!self || self->kb.kb_index_gen != gen || !self->kb.kb_indexing) co_return;
    auto list = co_await background(&serve::kb_list);
    // The same test again, since the job can end while the listing is being read; a late list must
    // not replace the one asked for at the job's end.
    if (!self || self->kb.kb_index_gen != gen || !self->kb.kb_indexing) co_return;
    // A failed reading is skipped; the next one may work.
    if (list) self->kb.kb_index_progress(gen, id, std::move(*list));
  }
}

QCoro::Task<> run_search(QPointer<Desktop> self, std::string query, std::optional<int64_t> scope,
                         std::string model, uint64_t gen, CancelToken cancel) {
  auto result = co_await background(&search_step, query, scope, cancel);
  if (!self) co_return;
  std::optional<std::string> summary;
  // The summary has to be taken here, because the next statement moves the result away.
  if (result) summary = kb_text::search_summary(result->hits);
  // Only a successful search that is still current reaches the history. One that was stopped,
  // replaced or failed ends here unrecorded.
  if (!self->kb.kb_search_done(gen, std::move(result)) || !summary) co_return;
  co_await background(&record_step, std::move(model), std::move(query), std::move(*summary));
}

QCoro::Task<> run_remove(QPointer<Desktop> self, int64_t id) {
  std::optional<std::string> error = co_await background(&serve::kb_rm, id);
  if (!self) co_return;
  self->kb.kb_removed(std::move(error));
}

QCoro::Task<> run_reveal_hit(std::vector<data::KbEntry> kbs, std::string file) {
  co_await background(&reveal_hit_step, std::move(kbs), std::move(file));
}

QCoro::Task<> run_reveal_folder(std::string folder) { co_await background(&reveal_folder_step, std::move(folder)); }

}  // namespace

KnowledgeState::KnowledgeState(Desktop& d) : Feature(d), kb_search_input(1, 4, &d) {}

// ---- knowledge bases -------------------------------------------------------------------

void KnowledgeState::refresh_kbs() { detach(run_refresh(&d_, ++kb_list_gen)); }

// Applies a listing only if it is the newest asked for. If an add asks for listing 5 and an index
// end for 6, reply 5 is dropped whenever it arrives, and kb_listing() stays true until reply 6
// lands.
void KnowledgeState::kbs_loaded(uint64_t gen, quorvex::Result<std::vector<data::KbEntry>> result) {
  if (gen != kb_list_gen) return;
  // Set before the result is looked at, so a failed listing also ends the listing state. The
  // previous kbs then stay on screen beside the error.
  kb_list_landed = gen;
  if (!result) {
    kb_error = i18n::msg_of(result.error());
  } else {
    kbs = std::move(*result);
    const kb_text::Scope scope = kb_text::scope_after_list(kbs, {kb_scope, kb_scope_set});
    kb_scope = scope.kb;
    kb_scope_set = scope.set;
  }
  d_.notify();
}

void KnowledgeState::kb_add_folder() { detach(run_add(&d_)); }

void KnowledgeState::kb_added(std::optional<std::string> error) {
  kb_error = i18n::msg_from(std::move(error));
  d_.notify();
  // The list is read again after a failed add too, so it shows what the engine really holds.
  refresh_kbs();
}

void KnowledgeState::kb_start_index(int64_t id) {
  // One index flow at a time: a running estimate, an open confirmation or a running job each
  // refuse a new start without any message.
  if (kb_estimating || kb_indexing || kb_confirm) return;
  // A refused gate has recorded in the models state which domain lacks a model; the notify lets
  // the UI show that.
  if (!d_.models.gate(data::Domain::Embed)) {
    d_.notify();
    return;
  }
  kb_estimating = true;
  kb_error.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_estimate(self, id), [self] {
    if (!self) return;
    self->kb.kb_estimating = false;
    self->notify();
  });
}

// Has three ways out: an error is shown, a base that may be indexed at once goes straight to
// kb_do_index, and otherwise the estimate waits in kb_confirm. The direct start returns early
// because kb_do_index notifies by itself.
void KnowledgeState::kb_estimated(int64_t id, quorvex::Result<data::KbEstimate> result) {
  kb_estimating = false;
  if (!result) {
    kb_error = i18n::msg_of(result.error());
  } else if (kb_text::index_at_once(kbs, id, *result)) {
    kb_do_index(id);
    return;
  } else {
    kb_confirm = IndexConfirm{id, *result};
  }
  d_.notify();
}

void KnowledgeState::kb_confirm_index() {
  // Checked again because the installed models can change while the confirmation is open. On
  // refusal kb_confirm is kept, so the user can go on once a model is there.
  if (!d_.models.gate(data::Domain::Embed)) {
    d_.notify();
    return;
  }
  // The exchange empties kb_confirm before the job starts, so a second confirm finds nothing and
  // cannot start the job twice.
  if (auto c = std::exchange(kb_confirm, std::nullopt)) {
    kb_do_index(c->id);
  } else {
    d_.notify();
  }
}

void KnowledgeState::kb_cancel_confirm() {
  kb_confirm.reset();
  d_.notify();
}

void KnowledgeState::kb_do_index(int64_t id) {
  kb_confirm.reset();
  kb_indexing = id;
  kb_index_done = 0;
  kb_error.reset();
  kb_index_log.reset();
  // Raised before the runner starts, since every event below carries this number. If run 3 is
  // replaced by run 4, a late finish of run 3 fails the comparison and cannot clear kb_indexing
  // for run 4.
  const uint64_t gen = ++kb_index_gen;
  d_.notify();

  QPointer<Desktop> self(&d_);
  // Whether the child started: a run that ends before it did could not be
  // started at all, whatever the system said.
  auto started = std::make_shared<bool>(false);
  JobEvents events;
  events.started = [self, gen, started](const jobs::Files& files) {
    *started = true;
    if (self) self->kb.kb_index_started(gen, files.log);
  };
  events.finished = [self, gen, started](jobs::Outcome outcome) {
    if (!self) return;
    if (!*started) {
      self->kb.kb_index_spawn_failed(gen);
    } else if (outcome) {
      self->kb.kb_index_finished(gen, std::nullopt);
    } else {
      self->kb.kb_index_finished(gen, outcome.error().message());
    }
  };
  // A run of this kind still going is ended first (the runner's rule).
  d_.jobs.runner.set_time(d_.time);
  d_.jobs.runner.start(jobs::kb_index(id), std::move(events));
  detach(run_index_progress(self, id, gen, d_.time));
}

void KnowledgeState::kb_index_started(uint64_t gen, const std::filesystem::path& log) {
  if (gen != kb_index_gen) return;
  kb_index_log = log;
}

// Shows a fixed message instead of the outcome's own text, and asks for no listing, as no child
// ran that could have changed the bases.
void KnowledgeState::kb_index_spawn_failed(uint64_t gen) {
  if (gen != kb_index_gen) return;
  kb_indexing.reset();
  kb_index_log.reset();
  kb_error = i18n::Msg::of("serve.err.unreachable_plain");
  d_.notify();
}

void KnowledgeState::kb_index_progress(uint64_t gen, int64_t id, std::vector<data::KbEntry> list) {
  if (gen != kb_index_gen) return;
  kbs = std::move(list);
  // If the base is not in this list, the last chunk count stays instead of falling back to 0.
  if (const data::KbEntry* e = kb_text::find(kbs, id)) kb_index_done = e->chunks;
  d_.notify();
}

void KnowledgeState::kb_index_finished(uint64_t gen, std::optional<std::string> failure) {
  if (gen != kb_index_gen) return;
  kb_indexing.reset();
  kb_index_log.reset();
  if (failure) kb_error = i18n::msg_from(std::move(failure));
  d_.notify();
  // Asked for after success and failure alike. This listing goes through kbs_loaded, which applies
  // the scope rule that the progress readings leave out.
  refresh_kbs();
}

void KnowledgeState::kb_cancel_index() {
  // Raised before the runner is told to cancel, so whatever the ended run or a progress reading
  // still delivers is stale and cannot show up as an error.
  ++kb_index_gen;
  // Kills and reaps the child and deletes its log, now or, while the spawn is
  // still under way, the moment it returns.
  d_.jobs.runner.cancel(jobs::Kind::KbIndex);
  kb_index_log.reset();
  kb_indexing.reset();
  d_.notify();
}

bool KnowledgeState::kb_index_stalled() const {
  return kb_indexing && d_.jobs.runner.stalled(jobs::Kind::KbIndex);
}

void KnowledgeState::kb_remove(int64_t id) { detach(run_remove(&d_, id)); }

void KnowledgeState::kb_removed(std::optional<std::string> error) {
  const bool ok = !error;
  kb_error = i18n::msg_from(std::move(error));
  // The hits may come from the removed base, so a successful removal clears them, and drop_search
  // keeps a search still running from bringing them back. A failed removal leaves the search as it
  // was.
  if (ok) {
    kb_hits.clear();
    kb_query.clear();
    kb_search_error.reset();
    drop_search();
  }
  d_.notify();
  refresh_kbs();
}

void KnowledgeState::dismiss_kb_error() {
  kb_error.reset();
  d_.notify();
}

void KnowledgeState::open_kb_folder(int64_t id) {
  if (const data::KbEntry* kb = kb_text::find(kbs, id)) detach(run_reveal_folder(kb->folder));
}

// ---- search ----------------------------------------------------------------------------

void KnowledgeState::do_search() {
  if (kb_searching) return;
  const std::string query = kb_search_input.text().toStdString();
  // Tested before any state changes, so a query that cannot be searched leaves the earlier hits
  // and their query in place.
  if (!kb_text::searchable(query)) return;
  if (!d_.models.gate(data::Domain::Embed)) {
    d_.notify();
    return;
  }
  kb_searching = true;
  kb_hits.clear();
  kb_search_error.reset();
  kb_timings.reset();
  kb_query = query;
  // The index job's own listings replace the list without the scope rule, so
  // the scope may name a base that is being indexed again: a base without a
  // finished index is never searched on its own, the search covers all.
  if (kb_scope && !kb_text::is_ready(kbs, *kb_scope)) kb_scope.reset();
  // Scope and model are copied now, so a change made during the search affects neither the running
  // command nor the model named in its history entry.
  const std::optional<int64_t> scope = kb_scope;
  const std::string model = d_.models.model_for(data::Domain::Embed);
  const uint64_t gen = ++kb_search_gen;
  // Each search gets a new token, because drop_search may have cancelled the last one.
  search_cancel_ = CancelToken();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_search(self, query, scope, model, gen, search_cancel_), [self, gen] {
    // The generation test keeps the callback of an older search from clearing the busy flag of a
    // newer one.
    if (!self || self->kb.kb_search_gen != gen) return;
    self->kb.kb_searching = false;
    self->notify();
  });
}

// Returns false for a stale result and changes nothing; run_search relies on this to skip the
// history.
bool KnowledgeState::kb_search_done(uint64_t gen, quorvex::Result<serve::KbSearchResult> result) {
  if (gen != kb_search_gen) return false;
  kb_searching = false;
  if (!result) {
    kb_hits.clear();
    kb_timings.reset();
    kb_search_error = i18n::msg_of(result.error());
    d_.engine.note_request_failure(result.error().message());
  } else {
    kb_hits = std::move(result->hits);
    kb_timings = std::move(result->timings);
    kb_search_error.reset();
  }
  d_.notify();
  return true;
}

// Leaves the notify to its callers. The raised generation makes kb_search_done ignore what the
// cancelled command still returns, so stopping a search shows no error.
void KnowledgeState::drop_search() {
  ++kb_search_gen;
  kb_searching = false;
  search_cancel_.cancel();
}

void KnowledgeState::stop_search() {
  drop_search();
  d_.notify();
}

// Does not search again; the next do_search reads the scope. Choosing all bases stores an empty
// scope with kb_scope_set true, which tells it apart from no choice made yet.
void KnowledgeState::set_scope(std::optional<int64_t> scope) {
  kb_scope = scope;
  kb_scope_set = true;
  d_.notify();
}

void KnowledgeState::dismiss_search_error() {
  kb_search_error.reset();
  d_.notify();
}

void KnowledgeState::clear_search() {
  kb_search_input.set_text({});
  kb_hits.clear();
  kb_query.clear();
  kb_search_error.reset();
  kb_timings.reset();
  d_.notify();
}

void KnowledgeState::open_hit(size_t pos) {
  // The position comes from the page, and the hits may have been cleared or replaced since it was
  // drawn.
  if (pos >= kb_hits.size()) return;
  detach(run_reveal_hit(kbs, kb_hits[pos].file));
}

}  // namespace tavorin_desktop::app
