// The transcription task and the subtitle export.
//
// One run: the file (picker or drop), then on the pool the splitter opens the
// file and hands out one segment at a time; each segment is sent and its row
// shown before the next is cut, so a long recording is never held whole. With
// diarization on, the whole file goes to the diarizer after the last segment.
// Every step checks the run's generation; stop and clear raise it and cancel
// the run's token, which ends the HTTP exchange in flight.
#include "desktop/src/app/transcribe.h"

#include <QFile>

#include "audio/src/decode.h"
#include "desktop/src/system/readable.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/asr.h"
#include "desktop/src/engine/status.h"

namespace tavorin_desktop::app {
namespace {

namespace fs = std::filesystem;
using quorvex_audio::split::Splitter;
using quorvex_common::CancelToken;
using SplitterPtr = std::shared_ptr<Splitter>;

fs::path local_path(const QString& p) { return fs::path(QFile::encodeName(p).toStdString()); }

quorvex::Result<SplitterPtr> open_step(fs::path path, uint32_t secs) {
  auto s = Splitter::open(path, secs, transcribe::kSearchSecs);
  if (!s) return std::move(s).error();
  return std::make_shared<Splitter>(std::move(*s));
}

// The next segment and its engine answer; none at the end of the audio.
std::optional<transcribe::SegmentDone> next_step(SplitterPtr s, transcribe::Options o, transcribe::SendFn send) {
  return transcribe::next_segment(*s, o, send);
}

// The turns come back with the engine's own texts, built from the bare
// words; they are spelled again as the transcript spells them (case and
// punctuation), so the speakers' view reads as the rows did.
// The words' JSON and the joined text are made here too: for a recording of
// hours they are megabytes, too much for one turn of the UI thread.
quorvex::Result<std::vector<subtitle::SpeakerSeg>> diarize_step(fs::path path, std::string model,
                                                                 std::vector<subtitle::WordTs> word_list,
                                                                 std::vector<transcribe::Row> rows,
                                                                 CancelToken cancel) {
  const std::string words = transcribe::words_json(word_list);
  const std::string text = transcribe::joined_text(rows);
  auto wav = quorvex_audio::decode::decode_file_to_wav16k(path);
  if (!wav) return std::move(wav).error();
  if (cancel.cancelled()) return quorvex::Error(std::string(i18n::tr("serve.err.stopped")));
  auto turns = serve::diarize_audio(model, *wav, words, cancel);
  if (!turns) return turns;
  return subtitle::respelled(std::move(*turns), word_list, text);
}

void record_step(std::string model, fs::path path, std::vector<history::TranscriptPiece> pieces) {
  history::record_transcript(model, path, pieces);
}

// Redraws once a second while the run lasts, for the elapsed-time readout.
QCoro::Task<> run_ticker(QPointer<Desktop> self, uint64_t gen) {
  while (self) {
    std::shared_ptr<const TimeSource> time = self->time;
    co_await time->sleep(std::chrono::seconds(1));
    if (!self || !self->transcribe.current(gen) || !self->engine.asr_busy) co_return;
    self->notify();
  }
}

QCoro::Task<> run_transcribe(QPointer<Desktop> self, uint64_t seq, transcribe::Options opts,
                             std::optional<QString> dropped, CancelToken cancel) {
  std::optional<PickedFile> file;
  if (dropped)
    file = PickedFile{display_name(*dropped), *dropped};
  else
    file = co_await pick_one_file(self, media_file_filters());
  if (!self) co_return;
  if (!file) {
    if (self->transcribe.run_seq == seq) {
      self->engine.asr_busy = false;
      self->notify();
    }
    co_return;
  }
  const uint64_t gen = self->transcribe.file_chosen(file->name.toStdString(), cancel);
  detach(run_ticker(self, gen));
  const fs::path path = local_path(file->path);

  // A file it cannot read would fail as one that cannot be decoded.
  const bool can_read = co_await background(&readable::can_read, path);
  if (!self || !self->transcribe.current(gen)) co_return;
  if (!can_read) {
    self->engine.asr_busy = false;
    self->transcribe.asr_started.reset();
    self->transcribe.asr_error =
        i18n::Msg::of("app.unreadable.source", {{"file", i18n::Msg::lit(file->name.toStdString())}});
    self->notify();
    co_return;
  }
  auto opened = co_await background(&open_step, path, transcribe::segment_secs(opts.words));
  if (!self || !self->transcribe.current(gen)) co_return;
  if (!opened) {
    self->engine.asr_busy = false;
    self->transcribe.asr_started.reset();
    self->transcribe.asr_error = transcribe::audio_error_msg(opened.error());
    self->notify();
    co_return;
  }
  SplitterPtr splitter = *opened;

  const transcribe::SendFn send = transcribe::engine_sender(self->time->scale(), cancel);
  std::vector<timings::Timings> run_timings;
  uint64_t count = 0;
  for (;;) {
    if (!self || !self->transcribe.current(gen)) co_return;
    const bool ocr_busy = self->engine.ocr_busy;
    if (self->transcribe.ocr_wait.check(ocr_busy, self->time->now()) == transcribe::OcrWait::Step::Sleep) {
      std::shared_ptr<const TimeSource> time = self->time;
      co_await time->sleep(transcribe::OcrWait::kStep);
      continue;
    }
    auto done = co_await background(&next_step, splitter, opts, send);
    if (!self || !self->transcribe.current(gen)) co_return;
    if (!done) break;
    // An engine that stopped answering would cost every further segment the
    // same wait: the run ends here with what it has.
    std::optional<std::string> unresponsive;
    if (!done->outcome && done->outcome.error().message() == i18n::tr("serve.err.unresponsive"))
      unresponsive = done->outcome.error().message();
    if (done->outcome) self->engine.note_request_answered();
    if (!self->transcribe.segment_done(gen, ++count, run_timings, std::move(*done))) co_return;
    if (unresponsive) {
      self->transcribe.asr_error = i18n::Msg::of("serve.err.unresponsive");
      self->engine.note_request_failure(*unresponsive);
      break;
    }
  }

  const std::optional<std::string> read_error = splitter->read_error();
  splitter.reset();
  std::optional<std::vector<history::TranscriptPiece>> pieces =
      self->transcribe.finished(gen, read_error, run_timings);
  if (!pieces) co_return;

  if (opts.diarize && self->transcribe.current(gen)) {
    self->transcribe.asr_diarizing = true;
    self->notify();
    auto speakers = co_await background(&diarize_step, path, opts.model, self->transcribe.asr_words,
                                        self->transcribe.asr_segments, cancel);
    if (!self) co_return;
    self->transcribe.speakers_done(gen, std::move(speakers));
  }
  // A run the user stopped or cleared is not recorded; one that a newer run
  // overtook while it was telling speakers apart still is.
  if (!self || self->transcribe.stopped_run == seq) co_return;
  co_await background(&record_step, opts.model, path, *pieces);
}

QCoro::Task<> run_export(QPointer<Desktop> self, QString dir, QString name, std::vector<subtitle::WordTs> cues) {
  std::shared_ptr<platform::Dialogs> dialogs = platform::dialogs();
  platform::DialogRequest req;
  req.kind = platform::DialogRequest::Kind::SaveFile;
  req.start_dir = dir;
  req.suggested_name = name;
  req.filters = subtitle_file_filters();
  // Named first: see dialog_parent().
  const QPointer<QWidget> parent = dialog_parent(self);
  std::optional<QString> chosen = co_await dialogs->ask(parent, req);
  if (!self || !chosen) co_return;
  const fs::path path = transcribe::with_default_extension(local_path(*chosen));
  // Taken now, so speakers found while the dialog was open are included.
  const std::vector<subtitle::SpeakerSeg> speakers = self->transcribe.asr_speakers;
  const std::string text = transcribe::subtitle_file_text(path, cues, speakers);
  auto written = co_await background(
      [](fs::path p, std::string t) { return transcribe::write_file(p, t); }, path, text);
  if (!self) co_return;
  if (!written) {
    self->transcribe.export_path.reset();
    const i18n::SysError why = i18n::sys_error(written.error());
    self->transcribe.export_error =
        i18n::Msg::of("cap.asr.export_failed", {{"path", i18n::Msg::lit(path.string())}, {"e", why.text}});
    self->transcribe.export_error_detail = why.text.key.empty() ? std::string() : why.system_words;
    self->notify();
    co_return;
  }
  // The row confirms the export even where no file manager opens.
  self->transcribe.export_error.reset();
  self->transcribe.export_path = path.string();
  self->notify();
  co_await background([](std::string p) { os::reveal_path(p); }, path.string());
}

QCoro::Task<> run_reveal(std::string path) {
  co_await background([](std::string p) { os::reveal_path(p); }, std::move(path));
}

}  // namespace

TranscribeState::TranscribeState(Desktop& d) : Feature(d) {}

TranscribeState::~TranscribeState() { run_cancel.cancel(); }

bool TranscribeState::word_ts_enabled(const std::string& model) const {
  return transcribe::word_ts_enabled(d_.models.catalog, d_.settings.word_timestamps, model);
}
bool TranscribeState::punc_enabled(const std::string& model) const {
  return transcribe::punc_enabled(d_.models.catalog, d_.settings.punctuation, model);
}
bool TranscribeState::diar_enabled(const std::string& model) const {
  return transcribe::diar_enabled(d_.models.catalog, d_.settings.diarization, model);
}
bool TranscribeState::supports_word_timestamps(const std::string& model) const {
  return transcribe::supports_word_timestamps(d_.models.catalog, model);
}

void TranscribeState::pick_and_transcribe() { start(std::nullopt); }

void TranscribeState::transcribe_path(const QString& path) {
  if (path.isEmpty()) return;
  start(path);
}

void TranscribeState::start(std::optional<QString> dropped) {
  if (d_.engine.asr_busy) return;
  if (!d_.models.gate(data::Domain::Asr)) {
    d_.notify();
    return;
  }
  d_.engine.asr_busy = true;
  d_.engine.start_sched_poll();
  d_.notify();

  const std::string model = d_.models.model_for(data::Domain::Asr);
  const transcribe::Options opts = transcribe::options_for(d_.models.catalog, d_.settings, model);
  if (opts.words) {
    const std::optional<std::string> aligner = transcribe::companion_aligner_for(d_.models.catalog, model);
    if (aligner && !d_.models.installed_ids.count(*aligner) && d_.models.download_model != *aligner)
      d_.trigger("download_model_inner", [this, id = *aligner] { d_.models.download_model_inner(id); });
  }

  const uint64_t seq = ++run_seq;
  QPointer<Desktop> self(&d_);
  detach(run_transcribe(self, seq, opts, std::move(dropped), CancelToken()), [self, seq] {
    if (self) self->transcribe.task_failed(seq);
  });
}

void TranscribeState::task_failed(uint64_t seq) {
  if (run_seq != seq) return;
  end_run();
  d_.notify();
}

void TranscribeState::end_run() {
  ++asr_generation;
  run_cancel.cancel();
  d_.engine.asr_busy = false;
  asr_diarizing = false;
  asr_started.reset();
}

void TranscribeState::stop() {
  if (d_.engine.asr_busy || asr_diarizing) asr_stopped = true;
  stopped_run = run_seq;
  end_run();
  d_.notify();
}

void TranscribeState::clear_transform() {
  // The page offers clear only between runs; a run still going ends here
  // too, so nothing stays busy once its results are gone.
  stopped_run = run_seq;
  end_run();
  asr_file_name.clear();
  clear_asr_results();
  d_.notify();
}

void TranscribeState::clear_asr_results() {
  asr_segments.clear();
  asr_words.clear();
  asr_speakers.clear();
  asr_diarizing = false;
  asr_diar_notice.reset();
  asr_error.reset();
  asr_timings.reset();
  asr_done = 0;
  asr_stopped = false;
  export_error.reset();
  export_path.reset();
}

uint64_t TranscribeState::file_chosen(const std::string& name, quorvex_common::CancelToken cancel) {
  // The previous run (perhaps still telling speakers apart) is overtaken:
  // its work is stopped, its results would be dropped anyway.
  run_cancel.cancel();
  run_cancel = std::move(cancel);
  ++asr_generation;
  asr_file_name = name;
  clear_asr_results();
  d_.engine.asr_busy = true;
  asr_started = d_.time->now();
  ocr_wait = transcribe::OcrWait(d_.time->scaled(transcribe::OcrWait::kBudget));
  d_.notify();
  return asr_generation;
}

bool TranscribeState::segment_done(uint64_t gen, uint64_t count, std::vector<timings::Timings>& run_timings,
                                   transcribe::SegmentDone done) {
  if (!current(gen)) return false;
  asr_done = count;
  transcribe::add_segment(asr_segments, asr_words, run_timings, done.index, done.start, done.outcome);
  d_.notify();
  return true;
}

std::optional<std::vector<history::TranscriptPiece>> TranscribeState::finished(
    uint64_t gen, const std::optional<std::string>& read_error, const std::vector<timings::Timings>& run_timings) {
  if (!current(gen)) return std::nullopt;
  if (read_error) asr_error = i18n::Msg::of("cap.asr.midway_notice");
  d_.engine.asr_busy = false;
  asr_started.reset();
  asr_timings = timings::Timings::merge(run_timings);
  d_.notify();
  return transcribe::pieces(asr_segments);
}

void TranscribeState::speakers_done(uint64_t gen, quorvex::Result<std::vector<subtitle::SpeakerSeg>> outcome) {
  if (!current(gen)) return;
  asr_diarizing = false;
  if (outcome)
    asr_speakers = std::move(outcome).value();
  else
    asr_diar_notice = i18n::msg_of(outcome.error());
  d_.notify();
}

void TranscribeState::dismiss_error() {
  asr_error.reset();
  d_.notify();
}

void TranscribeState::dismiss_diar_notice() {
  asr_diar_notice.reset();
  d_.notify();
}

void TranscribeState::dismiss_export_error() {
  export_error.reset();
  d_.notify();
}

void TranscribeState::copy_transcript() {
  d_.convo.do_copy("copy-transcribe", transcribe::copy_text(asr_segments, asr_speakers));
}

void TranscribeState::dismiss_export() {
  export_path.reset();
  d_.notify();
}

void TranscribeState::reveal_export() {
  if (export_path) detach(run_reveal(*export_path));
}

void TranscribeState::export_subtitle() {
  if (asr_words.empty()) return;
  std::vector<subtitle::WordTs> cues = transcribe::cues_for(asr_words, asr_segments);
  const fs::path dir = transcribe::export_dir(os::dirs_download(), os::home_from_env());
  const std::string name = transcribe::suggested_name(asr_file_name);
  detach(run_export(&d_, QString::fromStdString(dir.string()), QString::fromStdString(name), std::move(cues)));
}

}  // namespace tavorin_desktop::app
