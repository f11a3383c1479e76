#pragma once
// OCR: one image picked by the user, recognised by the engine's OCR endpoint,
// shown as text and table blocks with its Markdown text, recorded in the
// history when it holds text. An elapsed-time tick redraws the page once a
// second while a recognition runs.
//
// The busy flag is `EngineState::ocr_busy`: the scheduler poll runs while it
// (or the transcription's) is set, and a transcription waits on it before
// each of its segments.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/engine/ocr.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::app {

inline constexpr std::chrono::milliseconds kOcrTickEvery{1000};

class OcrState : public Feature {
 public:
  explicit OcrState(Desktop& d) : Feature(d) {}
  // Stops the request still in flight.
  ~OcrState();

  // Raised by every start and by Stop; results and ticks of an older run
  // are dropped.
  uint64_t ocr_generation = 0;
  // When the chosen image was handed to the engine; none while the file
  // prompt is open and whenever no run is busy.
  std::optional<std::chrono::steady_clock::time_point> ocr_started;
  std::string ocr_file_name;  // display name of the chosen file
  // The result's blocks in page order.
  std::vector<serve::OcrSegment> ocr_segments;
  // Why the last run shows no blocks (a refused file or a failed request),
  // kept by its text's key so it follows a language switch.
  std::optional<i18n::Msg> ocr_notice;
  std::string ocr_markdown;
  std::optional<timings::Timings> ocr_timings;

  // Runs one recognition on the pool; tests replace it.
  using Recognizer = std::function<quorvex::Result<serve::OcrResult>(
      const std::filesystem::path& image, const std::string& model, const quorvex_common::CancelToken& stop)>;
  Recognizer recognizer;

  bool busy() const;

  // The page's main button: refused while busy or without a usable model
  // (the page then offers one); otherwise asks for an image and recognises it.
  void pick_and_ocr();
  // The page's Stop: the run is abandoned and its request cut off.
  void cancel_ocr();
  // The page's Clear: forgets the shown result (not while busy).
  void clear_ocr();
  // Puts the Markdown text on the clipboard.
  void copy_ocr();

  // ---- the steps of a run (UI thread; `gen` is the run's generation) ----------------
  // The file prompt was closed.
  void ocr_pick_cancelled(uint64_t gen);
  // The chosen file is not an image by its extension: a notice, no request.
  void ocr_not_image(uint64_t gen, const std::string& name);
  // The chosen file was refused before any request: `notice` says why.
  void ocr_refused(uint64_t gen, const std::string& name, i18n::Msg notice);
  // The image goes to the engine now; false when the run is stale.
  bool ocr_file_chosen(uint64_t gen, const std::string& name);
  // The engine's answer; the Markdown text to record when current and
  // successful.
  std::optional<std::string> ocr_finished(uint64_t gen, quorvex::Result<serve::OcrResult> outcome);
  // One elapsed tick: redraws and answers true while the run is current and busy.
  bool ocr_tick(uint64_t gen);
  // The request in flight registers here, so Stop can cut it off.
  void ocr_request_started(uint64_t gen, quorvex_common::CancelToken stop);

 private:
  void end_busy();
  std::optional<quorvex_common::CancelToken> stop_;
};

}  // namespace tavorin_desktop::app
