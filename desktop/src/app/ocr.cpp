// The OCR task: the file prompt, the image test, the request on the pool, the
// result and its history record, and the elapsed-time tick.
#include "desktop/src/app/ocr.h"

#include <QFile>

#include "common/src/utf8.h"
#include "desktop/src/system/readable.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/ocr_text.h"

namespace tavorin_desktop::app {

namespace {

using quorvex_common::CancelToken;

// Used when the state's `recognizer` is empty. It runs through `background`, so it gets everything
// by argument and touches no state.
quorvex::Result<serve::OcrResult> recognize(const std::filesystem::path& image, const std::string& model,
                                                const CancelToken& stop) {
  return serve::ocr(image, model, stop);
}

void record(std::string model, std::filesystem::path image, std::string markdown) {
  history::record_media("ocr", "image", "markdown", model, image, markdown);
}

// One loop per run, started before the file prompt opens. It ends when `ocr_tick` returns false or
// the desktop is gone; the local copy of the time source keeps it alive across the sleep.
QCoro::Task<> run_tick(QPointer<Desktop> self, uint64_t gen) {
  while (self) {
    std::shared_ptr<const TimeSource> time = self->time;
    co_await time->sleep(kOcrTickEvery);
    if (!self || !self->ocr.ocr_tick(gen)) co_return;
  }
}

// The desktop can go away during any wait, so `self` is tested after each `co_await` before it is
// used.
QCoro::Task<> run_ocr(QPointer<Desktop> self, std::string model, uint64_t gen) {
  std::optional<PickedFile> picked = co_await pick_one_file(self, image_file_filters());
  if (!self) co_return;
  if (!picked) {
    self->ocr.ocr_pick_cancelled(gen);
    co_return;
  }
  const std::string name = picked->name.toStdString();
  // The file system's own bytes for the name, whatever the locale.
  const std::filesystem::path image(QFile::encodeName(picked->path).toStdString());
  if (!ocr_text::is_image_file(image)) {
    self->ocr.ocr_not_image(gen, name);
    co_return;
  }
  const bool can_read = co_await background(&readable::can_read, image);
  if (!self) co_return;
  if (!can_read) {
    self->ocr.ocr_refused(gen, name, i18n::Msg::of("app.unreadable.source", {{"file", i18n::Msg::lit(name)}}));
    co_return;
  }
  // False means Stop was pressed during the prompt or the read test, so no request is sent.
  if (!self->ocr.ocr_file_chosen(gen, name)) co_return;

  OcrState::Recognizer rec = self->ocr.recognizer ? self->ocr.recognizer : OcrState::Recognizer(&recognize);
  CancelToken stop;
  // The state keeps a copy of the token, through which Stop and the destructor reach the request
  // while it runs.
  self->ocr.ocr_request_started(gen, stop);
  quorvex::Result<serve::OcrResult> outcome = co_await background(rec, image, model, stop);
  if (!self) co_return;
  std::optional<std::string> markdown = self->ocr.ocr_finished(gen, std::move(outcome));
  // Empty for a failed or abandoned run. A blank result is still shown on the page but leaves no
  // history record.
  if (!markdown || quorvex_common::utf8::is_blank(*markdown)) co_return;
  co_await background(&record, model, image, std::move(*markdown));
}

}  // namespace

// A request still running in the background is told to stop, since nobody is left to take its
// result.
OcrState::~OcrState() {
  if (stop_) stop_->cancel();
}

bool OcrState::busy() const { return d_.engine.ocr_busy; }

void OcrState::pick_and_ocr() {
  if (busy()) return;
  if (!d_.models.gate(data::Domain::Ocr)) {
    d_.notify();
    return;
  }
  // Set before the prompt opens, so a second call while the user is choosing a file returns at
  // once.
  d_.engine.ocr_busy = true;
  d_.engine.start_sched_poll();  // does nothing while the poll runs
  ocr_started.reset();
  // With the counter at 4 this run is 5, Stop makes it 6 and the next run is 7, so late steps of
  // run 5 no longer match.
  const uint64_t gen = ++ocr_generation;
  d_.notify();
  detach(run_tick(&d_, gen));
  QPointer<Desktop> self(&d_);
  detach(run_ocr(self, d_.models.model_for(data::Domain::Ocr), gen), [self, gen] {
    if (!self || self->ocr.ocr_generation != gen) return;
    self->ocr.end_busy();
    self->notify();
  });
}

// The counter moves first, so whatever the abandoned run still delivers is dropped. Stopping
// during the prompt leaves the previous result on the page.
void OcrState::cancel_ocr() {
  ++ocr_generation;
  end_busy();
  d_.notify();
}

void OcrState::clear_ocr() {
  if (busy()) return;
  ocr_file_name.clear();
  ocr_segments.clear();
  ocr_notice.reset();
  ocr_markdown.clear();
  ocr_timings.reset();
  ocr_started.reset();
  d_.notify();
}

void OcrState::copy_ocr() {
  if (ocr_markdown.empty()) return;
  d_.convo.do_copy("copy-ocr", ocr_markdown);
}

// Doesn't notify; callers do that once their other fields are set.
void OcrState::end_busy() {
  d_.engine.ocr_busy = false;
  ocr_started.reset();
  if (stop_) stop_->cancel();
  stop_.reset();
}

// The prompt and the image test of a run that Stop has abandoned (and that a
// newer run may have replaced) must not end the newer run or overwrite what it
// shows, so every step checks the generation.
void OcrState::ocr_pick_cancelled(uint64_t gen) {
  if (gen != ocr_generation) return;
  end_busy();
  d_.notify();
}

void OcrState::ocr_not_image(uint64_t gen, const std::string& name) {
  ocr_refused(gen, name, i18n::Msg::of("cap.ocr.not_image"));
}

void OcrState::ocr_refused(uint64_t gen, const std::string& name, i18n::Msg notice) {
  if (gen != ocr_generation) return;
  ocr_file_name = name;
  ocr_segments.clear();
  ocr_notice = std::move(notice);
  ocr_markdown.clear();
  ocr_timings.reset();
  end_busy();
  d_.notify();
}

bool OcrState::ocr_file_chosen(uint64_t gen, const std::string& name) {
  if (gen != ocr_generation) return false;
  ocr_file_name = name;
  ocr_segments.clear();
  ocr_notice.reset();
  ocr_markdown.clear();
  ocr_timings.reset();
  d_.engine.ocr_busy = true;
  // The clock starts here, so time spent in the file prompt isn't counted.
  ocr_started = d_.time->now();
  d_.notify();
  return true;
}

void OcrState::ocr_request_started(uint64_t gen, quorvex_common::CancelToken stop) {
  if (gen != ocr_generation) {
    stop.cancel();
    return;
  }
  stop_ = std::move(stop);
}

std::optional<std::string> OcrState::ocr_finished(uint64_t gen, quorvex::Result<serve::OcrResult> outcome) {
  if (gen != ocr_generation) return std::nullopt;
  // Dropped before `end_busy`, which would otherwise cancel the token of a request that has
  // already ended.
  stop_.reset();
  end_busy();
  std::optional<std::string> markdown;
  if (outcome) {
    d_.engine.note_request_answered();
    ocr_timings = outcome->timings;
    ocr_segments = std::move(outcome->segments);
    ocr_notice.reset();
    ocr_markdown = std::move(outcome->markdown);
    // A copy, because the page keeps its own text while the caller moves this one into the history
    // record.
    markdown = ocr_markdown;
  } else {
    ocr_segments.clear();
    ocr_notice = i18n::Msg::of("app.failure_line", {{"e", i18n::msg_of(outcome.error())}});
    d_.engine.note_request_failure(outcome.error().message());
    ocr_markdown.clear();
    ocr_timings.reset();
  }
  d_.notify();
  return markdown;
}

// A run that ends normally leaves the counter unchanged, so the busy test is what stops its tick.
bool OcrState::ocr_tick(uint64_t gen) {
  if (gen != ocr_generation || !busy()) return false;
  d_.notify();
  return true;
}

}  // namespace tavorin_desktop::app
