#pragma once
// Translating a text between Chinese and one other language through the
// engine's chat endpoint, apart from the controller that shows it: the run's
// stream over all its chunks and what the shown result makes of the stream's
// events. What a run sends (direction, facet, prompts) and the names of the
// direction controls are rules of their own (rules/translation_text.h).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/cancel.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/rules/model_records.h"
#include "desktop/src/rules/translation_text.h"
#include "desktop/src/engine/stream.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::translation {

// One streamed chat request, as serve::chat_stream makes it (no token limit);
// tests put a double in its place.
using ChatFn = std::function<void(const std::string& model, const std::vector<serve::ChatMessage>& messages,
                                  const std::function<void(serve::StreamEvent)>& on_event,
                                  const quorvex_common::CancelToken& cancel)>;
// serve::chat_stream with no token limit and the default time limits.
ChatFn engine_chat();

// Where the run's events go; false when nobody listens any more.
using Sender = std::function<bool(serve::StreamEvent)>;

// The body of a run's stream thread. Sends each prompt as a request of its
// own (one user message, none of the earlier chunks), one after the other,
// and passes the answers on as one text: every Delta is sent, the first one of
// a chunk with "\n\n" in front when an earlier chunk gave text. A chunk's Done
// is not passed on: its truncated flag and timings are collected (unless a
// send has failed). An Error is passed on and ends the run, and so does a
// failed send or a cancelled token: no later chunk is sent. After the last
// chunk, when none of these happened, sends one Done with the collected
// timings merged, no model, and truncated when any chunk was.
void stream_run(const std::string& model, const std::vector<std::string>& prompts, const ChatFn& chat,
                const Sender& send, const quorvex_common::CancelToken& cancel);

// What one run has received, kept by the controller while it shows the run.
struct RunState {
  std::string translation;  // every Delta so far, without error lines
  bool truncated = false;
  std::optional<timings::Timings> timings;
  bool error = false;
  // The error line, kept by its key, and where it begins in the result.
  std::optional<i18n::Msg> error_line;
  size_t error_at = 0;

  // Applies one event to the run and to the text shown as its result: a Delta
  // is appended to both; a Done's timings and truncated flag are kept; an
  // Error shows "⚠ " and its message, on a line of its own below the text so
  // far (or as the whole result when there is none).
  void apply(const serve::StreamEvent& e, std::string& output);
  // What the result shows once the run is over.
  bool truncated_shown() const { return truncated && !error; }
  std::optional<timings::Timings> timings_shown() const { return error ? std::nullopt : timings; }
  // Worth a history row: no error and some text that is not blank.
  bool storable() const;
};

}  // namespace tavorin_desktop::translation
