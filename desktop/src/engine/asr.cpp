/*
 * Sends audio to the engine over HTTP and turns the replies into transcripts, speaker segments or
 * plain JSON. Transcription is layered: transcribe_pcm supplies the request for one piece,
 * transcribe_once repeats it while the engine is busy, and resplit_transcribe halves the audio
 * when the piece is too large. Requests go through post_to, whose empty result means that no
 * complete reply came. no_reply then chooses the message from the cancel token and a per-thread
 * flag that post_to sets, so both have to run on the same thread. Failures travel back as values
 * in the result.
 */
#include "desktop/src/engine/asr.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/src/wav.h"
#include "desktop/src/system/http.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/json.h"
#include "desktop/src/engine/multipart.h"
#include "desktop/src/engine/ocr.h"

namespace tavorin_desktop::serve {
namespace {

using json = nlohmann::json;

constexpr std::uint32_t kRate = 16000;
// Samples are sent in memory order, which is the WAV byte order here.
static_assert(std::endian::native == std::endian::little);

quorvex::Error text_error(std::string_view msg) { return quorvex::Error(std::string(msg)); }
quorvex::Error stopped() { return text_error(i18n::tr("serve.err.stopped")); }

// Whether the last post_to request of this thread was ended by its health
// watch (the engine found stopped or hung): its verdict then stands, where a
// later probe could find a slow /health answering again.
thread_local bool t_watch_ended = false;

// The message for a request that got no reply: the stop, the watch's verdict,
// or the probe's.
quorvex::Error no_reply(const quorvex_common::CancelToken& cancel) {
  // The stop is tested first, so a request the user ended is not reported as an engine failure.
  if (cancel.cancelled()) return stopped();
  if (t_watch_ended) return text_error(i18n::tr("serve.err.unresponsive"));
  return text_error(request_failed_msg());
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Any JSON number as a 32-bit float (through a 64-bit one).
std::optional<float> seconds(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return static_cast<float>(it->get<double>());
}

}  // namespace

std::optional<subtitle::WordTs> word_ts_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto w = v.find("word");
  if (w == v.end() || !w->is_string()) return std::nullopt;
  // Both times are required: an entry with only one of them is dropped, not filled with zero.
  auto start = seconds(v, "start");
  auto end = seconds(v, "end");
  if (!start || !end) return std::nullopt;
  subtitle::WordTs out;
  out.word = w->get<std::string>();
  // An empty surface counts as absent and leaves the field at its default.
  if (auto s = v.find("surface"); s != v.end() && s->is_string() && !s->get_ref<const std::string&>().empty())
    out.surface = s->get<std::string>();
  out.start = *start;
  out.end = *end;
  return out;
}

std::optional<subtitle::SpeakerSeg> speaker_seg_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto t = v.find("text");
  if (t == v.end() || !t->is_string()) return std::nullopt;
  auto start = seconds(v, "start");
  auto end = seconds(v, "end");
  if (!start || !end) return std::nullopt;
  subtitle::SpeakerSeg out;
  // The speaker is optional, unlike the text and the two times; without it the segment is kept
  // with the default speaker.
  if (auto s = v.find("speaker"); s != v.end() && s->is_string()) out.speaker = s->get<std::string>();
  out.text = t->get<std::string>();
  out.start = *start;
  out.end = *end;
  return out;
}

quorvex::Result<TranscribeResult> parse_transcription(std::string_view body, bool word_timestamps) {
  auto parsed = read::parse(body);
  // A reply that is JSON but not an object is refused here, while parse_diarization takes the same
  // as an empty list.
  if (!parsed || !parsed->is_object()) return text_error(i18n::tr("serve.err.bad_response"));
  const json& j = *parsed;
  auto text = j.find("text");
  if (text == j.end() || !text->is_string()) return text_error(i18n::tr("serve.err.bad_response"));
  TranscribeResult r;
  r.text = text->get<std::string>();
  if (word_timestamps) {
    if (auto words = j.find("words"); words != j.end() && words->is_array())
      for (const json& w : *words)
        if (auto ws = word_ts_from_json(w)) r.words.push_back(std::move(*ws));
  }
  if (auto t = timings::Timings::parse(j)) r.timings.push_back(*t);
  return r;
}

SingleOutcome transcribe_once(const PostFn& post, const SleepFn& sleep, bool word_timestamps,
                              std::string_view body, const quorvex_common::CancelToken& cancel) {
  // The one-element array lives until the call returns, which is long enough because the request
  // finishes inside it.
  const std::string_view pieces[] = {body};
  return transcribe_once(post, sleep, word_timestamps, std::span<const std::string_view>(pieces), cancel);
}

SingleOutcome transcribe_once(const PostFn& post, const SleepFn& sleep, bool word_timestamps,
                              std::span<const std::string_view> pieces, const quorvex_common::CancelToken& cancel) {
  // Busy answers are retried after 1, 2 and 3 s: four attempts at most.
  static constexpr int kWaitsS[] = {1, 2, 3};
  for (int attempt = 0;; ++attempt) {
    // Tested on every round, so a stop during the busy wait ends the loop before another request
    // goes out.
    if (cancel.cancelled()) return stopped();
    std::optional<PostReply> reply = post(pieces);
    if (!reply) return no_reply(cancel);
    if (reply->status == 503) {
      // The fourth busy answer ends the loop before the wait table, which has three entries, is
      // indexed with 3. By then the waits have added up to 6 s.
      if (attempt == 3) return text_error(i18n::tr("serve.err.engine_busy_persistent"));
      sleep(std::chrono::seconds(kWaitsS[attempt]));
      continue;
    }
    if (reply->status >= 400) {
      ErrorBody e = error_body(static_cast<uint16_t>(reply->status), reply->body);
      // Only this error code leads to a split; it is told apart by type so that resplit_transcribe
      // need not compare messages. Other error replies end the transcription with the engine's own
      // text.
      if (e.code == "input_too_large") return TooLarge{};
      return text_error(std::move(e.message));
    }
    auto parsed = parse_transcription(reply->body, word_timestamps);
    if (!parsed) return std::move(parsed).error();
    return std::move(parsed).value();
  }
}

// Tries the whole span first and splits only after a TooLarge answer; success or another error
// returns at once. The halves go out one after the other, and a failure in either fails the whole,
// so no partial transcript is returned.
quorvex::Result<TranscribeResult> resplit_transcribe(std::span<const std::int16_t> samples,
                                                     int depth, const SingleRequest& request) {
  SingleOutcome whole = request(samples);
  if (auto* r = std::get_if<TranscribeResult>(&whole)) return std::move(*r);
  if (auto* e = std::get_if<quorvex::Error>(&whole)) return std::move(*e);
  const size_t n = samples.size();
  // Audio of one second or less is not split, nor is a piece at depth 2. The smallest piece is
  // therefore about a quarter of the input, and one input leads to at most 1 + 2 + 4 = 7 requests,
  // not counting busy retries.
  if (n <= kRate || depth >= 2) return text_error(i18n::tr("serve.err.input_too_large"));
  const size_t h = n / 2;
  // With an odd count the second half gets the extra sample: 40001 samples split into 20000 and
  // 20001, with none lost or sent twice.
  auto first = resplit_transcribe(samples.subspan(0, h), depth + 1, request);
  if (!first) return first;
  auto second = resplit_transcribe(samples.subspan(h), depth + 1, request);
  if (!second) return second;
  TranscribeResult out = std::move(first).value();
  TranscribeResult& b = *second;
  out.text += "\n";
  out.text += b.text;
  out.timings.insert(out.timings.end(), b.timings.begin(), b.timings.end());
  // Word times in the second half count from its own start, so they move by the length of the
  // first. For 100 s of audio, h is 800000 samples and the shift 50 s. Nested splits add up: words
  // of the last quarter move by 25 s inside the inner call and by 50 s here.
  const float shift = static_cast<float>(static_cast<double>(h) / 16000.0);
  for (subtitle::WordTs& w : b.words) {
    w.start += shift;
    w.end += shift;
    out.words.push_back(std::move(w));
  }
  return out;
}

quorvex::Result<std::vector<subtitle::SpeakerSeg>> parse_diarization(std::string_view body) {
  auto parsed = read::parse(body);
  if (!parsed) return text_error(i18n::tr("serve.err.bad_response"));
  const json& j = *parsed;
  // Valid JSON of another kind means no segments; only text that does not parse is an error.
  if (!j.is_object()) return std::vector<subtitle::SpeakerSeg>{};
  // A stated reason wins over any segments in the same reply and becomes the error message as it
  // stands. A blank one is ignored.
  if (auto d = j.find("degraded_reason"); d != j.end() && d->is_string() &&
                                          !blank(d->get_ref<const std::string&>()))
    return text_error(d->get<std::string>());
  std::vector<subtitle::SpeakerSeg> segs;
  if (auto s = j.find("segments"); s != j.end() && s->is_array())
    for (const json& e : *s)
      if (auto seg = speaker_seg_from_json(e)) segs.push_back(std::move(*seg));
  // One readable segment is enough for success, even if others were skipped.
  if (!segs.empty()) return segs;
  // Speaker turns without text-bearing segments get their own error; a reply with neither is a
  // success with an empty list.
  if (auto s = j.find("speaker_segments"); s != j.end() && s->is_array() && !s->empty())
    return text_error(i18n::tr("serve.err.diarize_no_word_ts"));
  return segs;
}

}  // namespace tavorin_desktop::serve

namespace tavorin_desktop::serve {

PostFn post_to(const std::string& url, const std::string& content_type,
              std::chrono::seconds timeout, bool explicit_length, const quorvex_common::CancelToken& cancel) {
  // Captures by value, so the returned function stays usable after the caller's strings are gone.
  // The body views are not copied and must stay valid during the call.
  return [=](std::span<const std::string_view> body) -> std::optional<PostReply> {
    if (cancel.cancelled()) return std::nullopt;
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", content_type}};
    if (explicit_length) {
      size_t total = 0;
      for (std::string_view p : body) total += p.size();
      req.headers.push_back({"Content-Length", std::to_string(total)});
    }
    req.headers.push_back({"Authorization", auth_header()});
    req.body_parts.assign(body.begin(), body.end());
    req.total_timeout = timeout;
    // A stopped or hung engine ends the request within seconds, not at its limit.
    HealthWatch watch;
    // The watch is held by reference, which works because perform returns before the watch leaves
    // scope. Each request has its own.
    req.cancel = [cancel, &watch] { return cancel.cancelled() || watch.unresponsive(); };
    // Cleared before every request, so an earlier verdict cannot explain a later failure.
    t_watch_ended = false;
    http::Outcome o = http::perform(req);
    if (!o.complete()) {
      t_watch_ended = watch.unresponsive() && !cancel.cancelled();
      return std::nullopt;
    }
    // A complete reply is returned whatever its status; the callers judge 413, 503 and the rest.
    return PostReply{o.response->status, std::move(o.response->body)};
  };
}

SleepFn scaled_sleep(double time_scale, const quorvex_common::CancelToken& cancel) {
  return [time_scale, cancel](std::chrono::milliseconds d) {
    // A scale of zero or less counts as 1. With 0.01, a busy wait of 2000 ms becomes 20 ms.
    const double ms = static_cast<double>(d.count()) * (time_scale > 0 ? time_scale : 1.0);
    cancel.wait_for(std::chrono::duration<double, std::milli>(ms));
  };
}

quorvex::Result<TranscribeResult> transcribe_pcm(std::span<const std::int16_t> samples,
                                                 const std::string& model, bool word_timestamps,
                                                 bool punctuate,
                                                 const std::optional<std::string>& context,
                                                 double time_scale, const quorvex_common::CancelToken& cancel) {
  const SleepFn sleep = scaled_sleep(time_scale, cancel);
  // Called again for every piece of a split, so each gets a WAV header with its own sample count
  // and a fresh set of busy attempts. The captures by reference hold because resplit_transcribe
  // finishes before this function returns.
  const SingleRequest request = [&](std::span<const std::int16_t> piece) -> SingleOutcome {
    if (cancel.cancelled()) return stopped();
    // The WAV goes out as its header and then the samples where they lie:
    // an hour of audio is otherwise copied twice more on its way out.
    const auto header = quorvex_audio::wav::header(static_cast<std::uint32_t>(piece.size()), kRate);
    const std::string_view file[] = {
        std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
        std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size() * sizeof(std::int16_t))};
    const MultipartPieces p = multipart_pieces(
        transcription_fields(model, word_timestamps, punctuate, context ? &*context : nullptr), file, "chunk.wav");
    // One body per piece, sent again unchanged on every retry.
    const std::string_view body[] = {p.head, file[0], file[1], p.tail};
    const PostFn post = post_to(base_url() + "/v1/audio/transcriptions", p.content_type(), std::chrono::seconds(300),
                                false, cancel);
    return transcribe_once(post, sleep, word_timestamps, body, cancel);
  };
  return resplit_transcribe(samples, 0, request);
}

quorvex::Result<std::vector<subtitle::SpeakerSeg>> diarize_audio(const std::string& model,
                                                                 std::span<const std::uint8_t> wav,
                                                                 const std::string& words_json,
                                                                 const quorvex_common::CancelToken& cancel) {
  const std::string_view file(reinterpret_cast<const char*>(wav.data()), wav.size());
  std::vector<FormField> fields = {{"model", model}};
  // Without words the field is left out instead of being sent empty.
  if (!words_json.empty()) fields.push_back({"words", words_json});
  // The boundary is drawn again until neither the words nor the audio hold it,
  // so the words always go out.
  const MultipartPieces p = multipart_pieces(fields, file, "audio.wav", diarize_boundary);
  const PostFn post =
      post_to(base_url() + "/v1/diarize", p.content_type(), std::chrono::seconds(2280), true, cancel);
  const std::string_view pieces[] = {p.head, file, p.tail};
  std::optional<PostReply> reply = post(pieces);
  if (!reply) return no_reply(cancel);
  // The recording is not split here as it is for transcription, so a size refusal is final and
  // gets its own message.
  if (reply->status == 413) return text_error(i18n::tr("serve.err.diarize_too_large"));
  if (reply->status >= 400)
    return text_error(error_body(static_cast<uint16_t>(reply->status), reply->body).message);
  return parse_diarization(reply->body);
}

namespace {

// The whole file, or the system's text for why it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal can interrupt a read before any data arrives; that is no failure, and the read is
      // repeated.
      if (errno == EINTR) continue;
      // The text is taken before the close, which may overwrite errno.
      why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

quorvex::Result<nlohmann::json> multipart_json(const std::string& url, const std::string& model,
                                               const std::filesystem::path& path,
                                               std::chrono::seconds timeout,
                                               const quorvex_common::CancelToken& cancel) {
  std::string why;
  std::optional<std::string> bytes = read_whole(path, why);
  // An unreadable file ends here, before any request is made.
  if (!bytes) return text_error(i18n::trf("serve.err.read_file", {{"e", why}}));
  auto [body, type] = build_multipart(model, *bytes, serve::upload_file_name(path), false, false, nullptr);
  const std::string_view pieces[] = {body};
  // Sent once: unlike in transcribe_once, a busy answer (503) is returned as an error straight
  // away.
  std::optional<PostReply> reply = post_to(url, type, timeout, false, cancel)(pieces);
  if (!reply) return no_reply(cancel);
  if (reply->status >= 400)
    return text_error(error_body(static_cast<uint16_t>(reply->status), reply->body).message);
  auto j = read::parse(reply->body);
  if (!j) return text_error(i18n::tr("serve.err.bad_response"));
  return std::move(*j);
}

}  // namespace tavorin_desktop::serve
