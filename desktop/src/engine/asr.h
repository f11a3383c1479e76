#pragma once
// Transcription and diarization requests to the engine's media endpoints.
// Part of the engine client `serve` (gathered by engine.h). Every call blocks its thread
// for the whole exchange: run them on background threads only.
//
// The calls that take a CancelToken stop when it is cancelled: the exchange
// under way closes its connection within about 50 ms, waits between retries
// end at once, no further request is sent, and the call fails with the
// "serve.err.stopped" text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/rules/subtitle.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::serve {

// The transcript of one piece of audio.
struct TranscribeResult {
  std::string text;
  // One element for every engine reply that carried timings, in request order.
  std::vector<timings::Timings> timings;
  // Word times in seconds from the start of the audio sent; empty unless word
  // timestamps were asked for.
  std::vector<subtitle::WordTs> words;
};

// Posts 16 kHz mono samples to /v1/audio/transcriptions. While the engine is
// busy (503) the same body is sent again after 1, 2 and 3 s (times
// `time_scale`, for tests); when the engine calls the audio too large it is
// sent in halves, and those in halves again, never smaller than quarters or
// one second. Failures come back as the message to show.
quorvex::Result<TranscribeResult> transcribe_pcm(std::span<const std::int16_t> samples,
                                                 const std::string& model, bool word_timestamps,
                                                 bool punctuate,
                                                 const std::optional<std::string>& context,
                                                 double time_scale = 1.0,
                                                 const quorvex_common::CancelToken& cancel =
                                                     quorvex_common::CancelToken::none());

// What one request for one run of samples came to.
struct TooLarge {};
using SingleOutcome = std::variant<TranscribeResult, TooLarge, quorvex::Error>;
using SingleRequest = std::function<SingleOutcome(std::span<const std::int16_t>)>;

// Sends `samples` with `request`; on TooLarge sends the halves at depth + 1
// (only above one second of audio and below depth 2) and joins them: texts
// with "\n", timings in order, the second half's words shifted by its start.
quorvex::Result<TranscribeResult> resplit_transcribe(std::span<const std::int16_t> samples,
                                                     int depth, const SingleRequest& request);

// A reply to a POST, or nothing when no reply came (refused, reset, time-out).
struct PostReply {
  long status = 0;
  std::string body;
};
// Posts one body (given as pieces sent in order) and returns the reply.
using PostFn = std::function<std::optional<PostReply>(std::span<const std::string_view> body)>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;

// Posts to `url` with the headers "Content-Type", "Content-Length" (only with
// `explicit_length`) and "Authorization", within `timeout` overall. Nothing
// comes back once `cancel` is cancelled (no request is sent then).
PostFn post_to(const std::string& url, const std::string& content_type, std::chrono::seconds timeout,
               bool explicit_length,
               const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());
// Sleeps for the duration times `time_scale`, or until `cancel` is cancelled.
SleepFn scaled_sleep(double time_scale,
                     const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());

// One transcription request with its retries on 503, posting through `post`
// and waiting through `sleep`. The reply is read as described for
// transcribe_pcm; "input_too_large" becomes TooLarge. Once `cancel` is
// cancelled, no retry follows and the outcome is the stop error.
SingleOutcome transcribe_once(const PostFn& post, const SleepFn& sleep, bool word_timestamps,
                              std::string_view body,
                              const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());
// The same with the body given as pieces sent in order.
SingleOutcome transcribe_once(const PostFn& post, const SleepFn& sleep, bool word_timestamps,
                              std::span<const std::string_view> body,
                              const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());

// The reading of a successful transcription reply.
quorvex::Result<TranscribeResult> parse_transcription(std::string_view body, bool word_timestamps);

// One element of "words" / "segments"; nothing when it is not an object or
// misses a required member.
std::optional<subtitle::WordTs> word_ts_from_json(const nlohmann::json& v);
std::optional<subtitle::SpeakerSeg> speaker_seg_from_json(const nlohmann::json& v);

// Reads the whole file at `path`, posts it as the "file" part next to
// "model" and returns the reply as JSON. An unreadable file is reported before
// anything is sent; no retry.
quorvex::Result<nlohmann::json> multipart_json(const std::string& url, const std::string& model,
                                               const std::filesystem::path& path,
                                               std::chrono::seconds timeout,
                                               const quorvex_common::CancelToken& cancel =
                                                   quorvex_common::CancelToken::none());

// Posts the whole recording with its words (a JSON array text, may be empty)
// to /v1/diarize and returns the speaker turns. The body is streamed from its
// pieces with an explicit length; no retry.
quorvex::Result<std::vector<subtitle::SpeakerSeg>> diarize_audio(const std::string& model,
                                                                 std::span<const std::uint8_t> wav,
                                                                 const std::string& words_json,
                                                                 const quorvex_common::CancelToken& cancel =
                                                                     quorvex_common::CancelToken::none());

// The reading of a diarization reply (status below 400).
quorvex::Result<std::vector<subtitle::SpeakerSeg>> parse_diarization(std::string_view body);

}  // namespace tavorin_desktop::serve
