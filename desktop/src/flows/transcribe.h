#pragma once
// The plain parts of a transcription run (no Qt): the transcript as segment
// results arrive, the wait for a running OCR task, the
// background step that cuts and sends one segment, the texts the transcription
// work area shows, and the file rules of the subtitle export.
//
// The per-model options a run sends are rules of their own
// (rules/asr_options.h). The controller (app/transcribe.cpp) strings these
// together; everything here is testable without a window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "audio/src/split.h"
#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/rules/asr_options.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/engine/asr.h"
#include "desktop/src/rules/subtitle.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::transcribe {

// Segments are about this long, each cut at the quietest point within
// kSearchSecs of its target; word timestamps want the longer segments.
inline constexpr uint32_t kSegmentSecs = 60;
inline constexpr uint32_t kWordSegmentSecs = 90;
inline constexpr uint32_t kSearchSecs = 15;
uint32_t segment_secs(bool words);

// ---- the transcript -------------------------------------------------------------

// One row of the transcript: a segment's text, or the notice of a segment
// that failed.
struct Row {
  float start = 0;  // seconds from the start of the file
  std::string text;
  bool failed = false;
  bool operator==(const Row&) const = default;
};

// "[第3段 转写失败：<error>]" for the segment of 0-based index 2.
std::string failure_text(uint64_t index, std::string_view error);

// Adds one segment's outcome. A success appends its timings to `run_timings`
// and its words to `words` shifted by `start` (the first word gets a line
// feed in front of its surface form when words were there before); a failure
// becomes its notice. A row is appended unless its text is blank.
void add_segment(std::vector<Row>& rows, std::vector<subtitle::WordTs>& words,
                 std::vector<timings::Timings>& run_timings, uint64_t index, float start,
                 const quorvex::Result<serve::TranscribeResult>& outcome);

// The row texts joined with "\n" (failure notices included): what is shown
// and copied as the whole transcript.
std::string joined_text(const std::vector<Row>& rows);
// The rows as the history recording sees them.
std::vector<history::TranscriptPiece> pieces(const std::vector<Row>& rows);

// The words as the diarization endpoint takes them: a JSON array of
// {"word", "start", "end"[, "surface"]}.
std::string words_json(const std::vector<subtitle::WordTs>& words);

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

// ---- texts of the work area -----------------------------------------------------

// The copied transcript: one "<speaker> [mm:ss] text" line per speaker turn,
// or one "[mm:ss] text" line per row without speakers.
std::string copy_text(const std::vector<Row>& rows, const std::vector<subtitle::SpeakerSeg>& speakers);

// The status beside the Stop button: "Transcribing…", with the count of
// segments done once there is one, and the whole seconds elapsed from 1 s on.
std::string busy_text(uint64_t done, std::optional<int64_t> elapsed_s);

// The audio library's failure in the UI language: its fixed texts are
// recognised (with the system's reason after them kept as written); any
// other text is shown as it stands.
std::string audio_error_text(const quorvex::Error& error);
// The same text kept by its key, to follow a language switch while shown.
i18n::Msg audio_error_msg(const quorvex::Error& error);

// ---- subtitle export ------------------------------------------------------------

// Where the save dialog opens: the Downloads folder, else the home folder,
// else nowhere in particular (empty).
std::filesystem::path export_dir(const std::optional<std::filesystem::path>& downloads,
                                 const std::optional<std::filesystem::path>& home);
// "<stem>.srt" for the transcribed file's display name, "subtitle.srt" when
// it has no stem.
std::string suggested_name(std::string_view file_name);
// The chosen path with ".srt" added when it has no extension.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen);
// WebVTT for a "vtt" extension in any letter case; SRT for everything else.
bool wants_vtt(const std::filesystem::path& path);
// The cues of a transcript: grouped into sentences, or one cue per word when
// grouping finds none.
std::vector<subtitle::WordTs> cues_for(const std::vector<subtitle::WordTs>& words, const std::vector<Row>& rows);
// The file text for `path`'s format.
std::string subtitle_file_text(const std::filesystem::path& path, const std::vector<subtitle::WordTs>& cues,
                               const std::vector<subtitle::SpeakerSeg>& speakers);
// Writes the whole file through a temporary name in the same folder, so a
// failure never leaves a half-written subtitle or damages the old one. The
// error is the system's code, for a reason in the UI language.
quorvex::Result<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavorin_desktop::transcribe
