/*
 * Runs the benchmark of one model as a long job, lets its record be copied or exported, and
 * exports, opens and reveals the engine's logs. A button's method changes the state on the UI
 * thread and redraws; engine commands go to a coroutine that runs them through background() and,
 * where the window shows the answer, passes it to a hand-back method. Two counters decide whether
 * an answer still counts: bench_gen for the run, bench_action_gen for copies and exports. Log
 * exports have no counter; logs_exporting keeps a second one from starting.
 */
#include "desktop/src/app/bench.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "common/src/log.h"
#include "common/src/profile.h"
#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/bench.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"

namespace tavorin_desktop::app {

namespace {

quorvex::Result<std::string> copy_step(std::string record_id) {
  auto r = serve::export_json(record_id, false);
  if (!r) return std::move(r).error();
  return std::move(r).value().text;
}

quorvex::Result<std::string> export_logs_step() {
  const std::string dest = quorvex_common::log::default_export_dest(quorvex_common::now_millis()).string();
  // Checked before the engine runs, so a refused destination starts no command; the user then
  // reads the same text as for an engine that cannot be reached.
  if (!serve::positional_ok(dest)) return quorvex::Error(std::string(i18n::tr("serve.err.unreachable_plain")));
  auto r = serve::engine_run({"log", "export", dest});
  if (!r) return std::move(r).error();
  // The archive holds the logs, which are the owner's alone.
  (void)::chmod(dest.c_str(), 0600);
  return dest;
}

void open_logs_step() { (void)serve::engine_run({"log", "open"}); }

void reveal_step(std::string path) {
  // A path that reads as an option would change what the command does.
  if (!serve::positional_ok(path)) {
    std::fprintf(stderr, "[log-reveal] 在文件管理器中显示导出文件失败：%s\n", "not a file path");
    return;
  }
  if (auto r = serve::engine_run({"log", "reveal", path}); !r)
    std::fprintf(stderr, "[log-reveal] 在文件管理器中显示导出文件失败：%s\n", r.error().message().c_str());
}

QCoro::Task<> run_copy(QPointer<Desktop> self, uint64_t gen, std::string record_id) {
  auto text = co_await background(&copy_step, std::move(record_id));
  // The controller can be destroyed while the pool works, which empties the QPointer; without this
  // check the hand-back would go through a null pointer.
  if (!self) co_return;
  self->bench.bench_copied(gen, std::move(text));
}

QCoro::Task<> run_export(QPointer<Desktop> self, uint64_t gen, std::string record_id) {
  auto path = co_await background(&serve::bench_export_file, std::move(record_id));
  if (!self) co_return;
  self->bench.bench_exported(gen, std::move(path));
}

QCoro::Task<> run_export_logs(QPointer<Desktop> self) {
  auto outcome = co_await background(&export_logs_step);
  if (!self) co_return;
  self->bench.logs_exported(std::move(outcome));
}

QCoro::Task<> run_open_logs() { co_await background(&open_logs_step); }

QCoro::Task<> run_reveal(std::string path) { co_await background(&reveal_step, std::move(path)); }

}  // namespace

// ---- the benchmark ---------------------------------------------------------------

void BenchState::start_bench(const std::string& model_id) {
  // A second start would raise bench_gen and so drop the result of the run already under way.
  if (bench_running) return;
  bench_model = model_id;
  bench_export_path.reset();
  bench_action_error.reset();
  bench_running = true;
  bench_error.reset();
  bench_result.reset();
  // A copy or export of the previous record may still be answering; its old number keeps its path
  // or error out of the new run's dialog.
  ++bench_action_gen;
  // If the counter was 3, this run carries 4; a stop makes it 5, and an outcome arriving with 4 is
  // then dropped.
  const uint64_t gen = ++bench_gen;
  d_.notify();

  QPointer<Desktop> self(&d_);
  JobEvents events;
  // The runner ends a run by itself exactly once: with its result, with the
  // reason from its log, or with why it could not start; a run that could not
  // be read any more (its state lost) ends as a failure too.
  events.finished = [self, gen](jobs::Outcome outcome) {
    if (self) self->bench.bench_finished(gen, std::move(outcome));
  };
  d_.jobs.runner.set_time(d_.time);
  d_.jobs.runner.start(jobs::bench(model_id), std::move(events));
}

void BenchState::bench_finished(uint64_t gen, jobs::Outcome outcome) {
  // Tested before anything is written: a stopped run's late outcome must not clear bench_running
  // for the run that followed it.
  if (gen != bench_gen) return;
  bench_running = false;
  if (!outcome) {
    bench_error = i18n::msg_of(outcome.error());
  } else if (auto* view = std::get_if<serve::BenchView>(&outcome.value())) {
    bench_result = std::move(*view);
  } else {
    // The run succeeded but its outcome holds something other than a BenchView, so there are no
    // figures to show.
    bench_error = i18n::Msg::of("bench.unmeasured");
  }
  d_.notify();
}

void BenchState::stop_bench() {
  // Raised before the cancel, so whatever the runner still reports for this run is already stale.
  // The action counter stays, because the dialog remains open.
  ++bench_gen;
  bench_running = false;
  // Kills and reaps the job and deletes its files, now or, while its spawn is
  // still under way, the moment that spawn returns.
  d_.jobs.runner.cancel(jobs::Kind::Bench);
  d_.notify();
}

void BenchState::close_bench() {
  stop_bench();
  ++bench_action_gen;
  bench_model.reset();
  bench_result.reset();
  bench_error.reset();
  bench_export_path.reset();
  bench_action_error.reset();
  // The copied mark is shared with the conversations, so it is cleared only when it belongs to
  // this dialog.
  if (d_.convo.copied_key == "bench-copy") d_.convo.copied_key.reset();
  d_.notify();
}

// Drops the last action's error first, so an old notice does not outlive a new attempt. It does
// not redraw; copy_bench and export_bench do that after calling it.
std::optional<std::string> BenchState::bench_record() {
  bench_action_error.reset();
  if (bench_result && bench_result->record_id) return bench_result->record_id;
  bench_action_error = i18n::Msg::of("bench.no_record");
  return std::nullopt;
}

void BenchState::copy_bench() {
  auto id = bench_record();
  // Redraws before the id is tested, so that both a cleared error and a new "no record" notice
  // reach the screen.
  d_.notify();
  if (!id) return;
  detach(run_copy(&d_, bench_action_gen, std::move(*id)));
}

void BenchState::bench_copied(uint64_t action_gen, quorvex::Result<std::string> text) {
  if (action_gen != bench_action_gen) return;
  if (!text) {
    bench_action_error = i18n::msg_of(text.error());
    d_.notify();
    return;
  }
  // do_copy redraws by itself, so this path needs no notify.
  d_.convo.do_copy("bench-copy", text.value());
}

void BenchState::export_bench() {
  bench_export_path.reset();
  auto id = bench_record();
  d_.notify();
  if (!id) return;
  detach(run_export(&d_, bench_action_gen, std::move(*id)));
}

void BenchState::bench_exported(uint64_t action_gen, quorvex::Result<std::string> path) {
  if (action_gen != bench_action_gen) return;
  if (path)
    bench_export_path = std::move(path).value();
  else
    bench_action_error = i18n::msg_of(path.error());
  d_.notify();
}

void BenchState::dismiss_bench_error() {
  bench_action_error.reset();
  d_.notify();
}

void BenchState::dismiss_bench_path() {
  bench_export_path.reset();
  d_.notify();
}

// ---- the engine's logs -------------------------------------------------------------

void BenchState::export_logs() {
  if (logs_exporting) return;
  logs_exporting = true;
  log_export.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  // The second function runs when the task ends by an exception; without it logs_exporting would
  // stay true and block each later export.
  detach(run_export_logs(self), [self] {
    if (self) self->bench.logs_exported(quorvex::Error(std::string(i18n::tr("serve.err.unreachable_plain"))));
  });
}

void BenchState::logs_exported(quorvex::Result<std::string> outcome) {
  logs_exporting = false;
  if (outcome)
    log_export = std::move(outcome).value();
  else
    log_export = i18n::msg_of(outcome.error());
  d_.notify();
}

void BenchState::dismiss_log_export() {
  log_export.reset();
  d_.notify();
}

void BenchState::open_logs_dir() { detach(run_open_logs()); }

void BenchState::reveal_export(const std::string& path) { detach(run_reveal(path)); }

}  // namespace tavorin_desktop::app
