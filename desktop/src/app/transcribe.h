#pragma once
// Speech transcription: a media file chosen (picker or drop), cut at quiet
// points and sent to the engine segment by segment, the rows shown as they
// arrive, speakers told apart after the last segment, the run recorded in the
// history; stop and clear; subtitle export of the transcript.
//
// The busy flag is the engine state's `asr_busy` (the scheduler poll and the
// OCR flow read it there); everything else of the run lives here.
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/cancel.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/subtitle.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/flows/transcribe.h"

namespace tavorin_desktop::app {

class TranscribeState : public Feature {
 public:
  explicit TranscribeState(Desktop& d);
  // Stops the request of a run still going.
  ~TranscribeState();

  bool asr_diarizing = false;  // speakers are being told apart (the transcript is done)
  // Raised when a file is chosen, by stop and by clear: a run whose
  // generation moved on shows nothing more.
  uint64_t asr_generation = 0;
  uint64_t asr_done = 0;  // segments handled by the running task, failed ones included
  std::string asr_file_name;
  std::vector<transcribe::Row> asr_segments;
  std::vector<subtitle::WordTs> asr_words;  // times from the start of the file
  std::vector<subtitle::SpeakerSeg> asr_speakers;
  std::optional<timings::Timings> asr_timings;
  // Why the run failed or ended early, kept by its key (the page words it in
  // the language of the moment).
  std::optional<i18n::Msg> asr_error;
  std::optional<i18n::Msg> asr_diar_notice;  // why no speakers came, kept by key
  // When the running task's file was chosen (the elapsed-time readout).
  std::optional<std::chrono::steady_clock::time_point> asr_started;
  // The running task's wait for OCR before each segment (made afresh when a
  // file is chosen).
  transcribe::OcrWait ocr_wait;
  // Why the last subtitle file could not be written; the system's own words
  // beside it, shown as a detail.
  std::optional<i18n::Msg> export_error;
  std::string export_error_detail;
  // Where the last subtitle file was written (the export row).
  std::optional<std::string> export_path;
  // The user stopped the run that made the transcript shown: it is partial.
  bool asr_stopped = false;

  // The transcribe button: asks for a file and transcribes it.
  void pick_and_transcribe();
  // The drop zone: transcribes a file the user dropped (no dialog).
  void transcribe_path(const QString& path);
  // The Stop button: the run shows nothing more, its request is cancelled.
  void stop();
  // The clear button: forgets the transcript and the file; a run still going
  // ends as with stop.
  void clear_transform();
  // Empties the transcript, its words, speakers, notices and timings.
  void clear_asr_results();
  void dismiss_error();
  void dismiss_diar_notice();
  void dismiss_export_error();
  // The export row's links: hides the row; shows the file in the file manager.
  void dismiss_export();
  void reveal_export();
  // Copies the transcript (speaker turns when there are some).
  void copy_transcript();
  // Asks where to save the subtitles and writes them; nothing without words.
  void export_subtitle();

  // The per-model options in effect (the map's choice, else the catalog's).
  bool word_ts_enabled(const std::string& model) const;
  bool punc_enabled(const std::string& model) const;
  bool diar_enabled(const std::string& model) const;
  bool supports_word_timestamps(const std::string& model) const;

  // ---- steps of the running task (UI thread) -------------------------------------
  // A file was chosen: a new generation, results cleared, busy; `cancel`
  // becomes the run's stop request. Returns the generation the task keeps.
  uint64_t file_chosen(const std::string& name, quorvex_common::CancelToken cancel);
  bool current(uint64_t gen) const { return asr_generation == gen; }
  // Applies one segment's outcome when current; false when stale.
  bool segment_done(uint64_t gen, uint64_t count, std::vector<timings::Timings>& run_timings,
                    transcribe::SegmentDone done);
  // The last segment: busy off, timings stored. The transcript pieces when
  // current.
  std::optional<std::vector<history::TranscriptPiece>> finished(uint64_t gen, const std::optional<std::string>& read_error,
                                                                const std::vector<timings::Timings>& run_timings);
  void speakers_done(uint64_t gen, quorvex::Result<std::vector<subtitle::SpeakerSeg>> outcome);
  // Ends the busy state of run `seq` after an unexpected failure of its task.
  void task_failed(uint64_t seq);

  // The stop request of the running task's blocking work.
  quorvex_common::CancelToken run_cancel = quorvex_common::CancelToken::none();
  // Counts started runs (the failure step's key); the last one the user
  // stopped or cleared.
  uint64_t run_seq = 0;
  uint64_t stopped_run = 0;

 private:
  void start(std::optional<QString> dropped);
  void end_run();
};

}  // namespace tavorin_desktop::app
