#pragma once
// The runs of a transcription (no Qt): the transcript as segment results
// arrive, the wait for a running OCR task, the background step that cuts and
// sends one segment, and the subtitle file's write.
//
// What the rows and texts read as and the export's file rules are
// rules/transcript_text.h; the per-model options a run sends are
// rules/asr_options.h. The controller (app/transcribe.cpp) strings these
// together; everything here is testable without a window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/src/split.h"
#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/engine/asr.h"
#include "desktop/src/rules/asr_options.h"
#include "desktop/src/rules/subtitle.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/rules/transcript_text.h"
#include "desktop/src/system/history_rows.h"

namespace tavorin_desktop::transcribe {

// ---- the transcript -------------------------------------------------------------

// Adds one segment's outcome. A success appends its timings to `run_timings`
// and its words to `words` shifted by `start` (the first word gets a line
// feed in front of its surface form when words were there before); a failure
// becomes its notice. A row is appended unless its text is blank.
void add_segment(std::vector<Row>& rows, std::vector<subtitle::WordTs>& words,
                 std::vector<timings::Timings>& run_timings, uint64_t index, float start,
                 const quorvex::Result<serve::TranscribeResult>& outcome);

// The rows as the history recording sees them.
std::vector<history::TranscriptPiece> pieces(const std::vector<Row>& rows);

// ---- waiting for OCR ------------------------------------------------------------

// Before each segment the run lets a running OCR task finish first, in short
// steps, for at most a budget per segment; once a wait ran out the run never
// waits again.
class OcrWait {
 public:
  enum class Step { Go, Sleep };
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kStep{200};
  static constexpr std::chrono::seconds kBudget{30};

  // `budget` is kBudget on the time scale in use.
  explicit OcrWait(std::chrono::milliseconds budget = kBudget) : budget_(budget) {}
  // Go: cut the next segment now (the segment's wait clock starts afresh for
  // the next one). Sleep: wait one step and ask again.
  Step check(bool ocr_busy, Clock::time_point now);
  bool gave_up() const { return gave_up_; }
  // How many segments waited (for at least one step).
  uint32_t waited() const { return waited_; }

 private:
  std::chrono::milliseconds budget_;
  std::optional<Clock::time_point> started_;
  bool gave_up_ = false;
  uint32_t waited_ = 0;
};

// ---- the background steps -------------------------------------------------------

// One segment cut and sent.
struct SegmentDone {
  uint64_t index = 0;
  float start = 0;
  quorvex::Result<serve::TranscribeResult> outcome;
};
// Sends one run of samples (serve::transcribe_pcm in the app; a double in tests).
using SendFn = std::function<quorvex::Result<serve::TranscribeResult>(std::span<const int16_t> samples,
                                                                       const Options& options)>;
SendFn engine_sender(double time_scale, quorvex_common::CancelToken cancel);

// Cuts the next segment and sends it; none once the audio is used up. Only
// this segment's samples are in memory. Blocks: background threads only.
std::optional<SegmentDone> next_segment(quorvex_audio::split::Splitter& splitter, const Options& options,
                                        const SendFn& send);

// ---- the subtitle file ------------------------------------------------------------

// Writes the whole file through a temporary name in the same folder, so a
// failure never leaves a half-written subtitle or damages the old one. The
// error is the system's code, for a reason in the UI language.
quorvex::Result<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavorin_desktop::transcribe
