// POST /v1/audio/transcriptions and POST /v1/diarize.
//
// Both read the posted WAV strictly (16-bit mono PCM, the header's sizes
// matching the bytes that came) and derive everything from the audio: one
// word per voiced stretch (10 ms frames louder than a threshold, gaps under
// 80 ms bridged, stretches under 30 ms dropped), named after its pitch
// ("w440" for a 440 Hz tone), with its real start and end.
//
// Transcription takes the form fields an OpenAI-style client sends and
// honours "response_format": "json" (the default) gives {"text"}, "text" the
// plain text, "srt" and "vtt" subtitles with one cue per segment, and
// "verbose_json" adds "language" (the "language" field, "en" without one),
// "duration", "segments" (when "timestamp_granularities[]", which may come
// several times, names "segment" or is not sent) and "words" (when it names
// "word"). Segments are runs of words with gaps under 0.6 s. "prompt" is a
// hint that changes nothing here, "temperature" must be a number from 0 to 1
// when sent. Also "punctuate" ("true": a capital first letter and a full
// stop, the last word's surface form carries it) and "context" (echoed in
// front of the text as "(context: …) ").
// Diarization gives each distinct pitch its own speaker ("SPEAKER_00", … in
// order of appearance) and groups the posted words (the "words" field) into
// turns; without posted words it answers only "speaker_segments".
//
// Scenarios:
//   asr.busy=<n>            the first n transcription requests answer 503
//   asr.max-samples=<n>     more than n samples: 413 with code "input_too_large"
//   asr.fail[=<msg>]        500 with an error object
//   asr.fail-pitch=<hz>     500 for a request whose audio holds a word within 5 %
//                           of that pitch (so one chosen segment of a long file
//                           fails)
//   asr.instant             a valid request is answered at once with an empty
//                           text, without looking at the audio (for measuring
//                           the desktop's side of the exchange)
//   asr.slow=<ms>           a valid request takes that much longer (time-scaled),
//                           all of it while the scheduler reports it (sched.h)
//   asr.hold                a gate: a valid request waits, reported by the
//                           scheduler, for as long as the scenario stays active
//   diarize.max-samples=<n> more than n samples: 413
//   diarize.degraded=<why>  the reply carries "degraded_reason": <why>
//   diarize.fail[=<msg>]    500 with an error object
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/json_depth.h"
#include "engine-standin/src/http_forms.h"
#include "engine-standin/src/http_server.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/sched.h"

namespace http_asr {

using nlohmann::json;
using standin::http::reply_error;
using standin::http::reply_json;
namespace sc = standin::scenario;

std::atomic<long long> g_busy_answers{0};

struct Pcm {
  uint32_t rate = 16000;
  std::vector<int16_t> samples;
};

uint32_t u32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// A 16-bit mono PCM WAV whose RIFF and data sizes match the bytes present.
std::optional<Pcm> read_wav(const std::string& b, std::string& why) {
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    why = "not a WAV file";
    return std::nullopt;
  }
  if (u32(b, 4) != b.size() - 8) {
    why = "the WAV file is cut short or has bytes after it";
    return std::nullopt;
  }
  Pcm pcm;
  bool have_fmt = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = u32(b, at + 4);
    if (size > b.size() - at - 8) {
      why = "a WAV chunk runs past the end of the file";
      return std::nullopt;
    }
    if (id == "fmt ") {
      if (size < 16 || u16(b, at + 8) != 1 || u16(b, at + 10) != 1 || u16(b, at + 22) != 16) {
        why = "only 16-bit mono PCM is understood";
        return std::nullopt;
      }
      pcm.rate = u32(b, at + 12);
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt || size % 2 != 0 || at + 8 + size != b.size()) {
        why = "the WAV data chunk does not match the file";
        return std::nullopt;
      }
      pcm.samples.resize(size / 2);
      std::memcpy(pcm.samples.data(), b.data() + at + 8, size);
      return pcm;
    }
    at += 8 + size + (size & 1);
  }
  why = "the WAV file has no data";
  return std::nullopt;
}

struct Stretch {
  double start = 0, end = 0;  // seconds
  int pitch = 0;              // Hz, rounded to 10
  std::string word() const { return "w" + std::to_string(pitch); }
};

std::vector<Stretch> voiced_stretches(const Pcm& pcm) {
  const size_t frame = std::max<uint32_t>(1, pcm.rate / 100);
  const size_t frames = pcm.samples.size() / frame + (pcm.samples.size() % frame ? 1 : 0);
  std::vector<bool> loud(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = f * frame; i < std::min(pcm.samples.size(), (f + 1) * frame); ++i, ++n)
      sum += double(pcm.samples[i]) * pcm.samples[i];
    loud[f] = n && std::sqrt(sum / n) > 500.0;
  }
  std::vector<std::pair<size_t, size_t>> runs;  // frame ranges [a, b)
  for (size_t f = 0; f < frames;) {
    if (!loud[f]) {
      ++f;
      continue;
    }
    size_t e = f;
    while (e < frames && loud[e]) ++e;
    if (!runs.empty() && f - runs.back().second < 8)
      runs.back().second = e;
    else
      runs.push_back({f, e});
    f = e;
  }
  std::vector<Stretch> out;
  for (auto [a, b] : runs) {
    if (b - a < 3) continue;
    const size_t s0 = a * frame, s1 = std::min(pcm.samples.size(), b * frame);
    size_t crossings = 0;
    for (size_t i = s0 + 1; i < s1; ++i)
      if ((pcm.samples[i - 1] < 0) != (pcm.samples[i] < 0)) ++crossings;
    Stretch s;
    s.start = double(s0) / pcm.rate;
    s.end = double(s1) / pcm.rate;
    const double hz = crossings / 2.0 / (s.end - s.start);
    s.pitch = static_cast<int>(std::lround(hz / 10.0) * 10);
    out.push_back(s);
  }
  return out;
}

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

std::optional<Pcm> posted_wav(const httplib::Request& req, httplib::Response& res,
                              const standin::forms::Spec& spec) {
  if (auto bad = standin::forms::check(req, spec)) {
    reply_error(res, 400, "invalid_request", *bad);
    return std::nullopt;
  }
  std::string why;
  // Read where the library put it: a minute of audio is two megabytes.
  static const std::string kNone;
  const auto file = req.files.find("file");
  auto pcm = read_wav(file == req.files.end() ? kNone : file->second.content, why);
  if (!pcm) reply_error(res, 400, "invalid_audio", why);
  return pcm;
}

void transcribe(const httplib::Request& req, httplib::Response& res) {
  const auto started = std::chrono::steady_clock::now();
  if (auto msg = sc::param("asr.fail"))
    return reply_error(res, 500, "internal", msg->empty() ? "the recogniser crashed" : *msg);
  if (const long long busy = sc::param_int("asr.busy", 0); busy > 0 && g_busy_answers.fetch_add(1) < busy)
    return reply_error(res, 503, "busy", "the engine is busy with another request");
  auto pcm = posted_wav(req, res,
                        {{"model", "file"},
                         {"response_format", "punctuate", "context", "language", "prompt", "temperature"},
                         {"timestamp_granularities[]"}});
  if (!pcm) return;
  std::string format = standin::forms::field(req, "response_format");
  if (format.empty()) format = "json";
  if (format != "json" && format != "text" && format != "srt" && format != "vtt" && format != "verbose_json")
    return reply_error(res, 400, "invalid_request", "unknown response_format \"" + format + "\"");
  const auto granularities = standin::forms::fields(req, "timestamp_granularities[]");
  for (const std::string& g : granularities)
    if (g != "word" && g != "segment")
      return reply_error(res, 400, "invalid_request", "unknown timestamp granularity \"" + g + "\"");
  if (req.files.count("temperature")) {
    const std::string t = standin::forms::field(req, "temperature");
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || !end || *end != '\0' || !(v >= 0.0 && v <= 1.0))
      return reply_error(res, 400, "invalid_request", "temperature must be a number from 0 to 1");
  }
  if (auto max = sc::param_int("asr.max-samples", -1); max >= 0 && (long long)pcm->samples.size() > max)
    return reply_error(res, 413, "input_too_large", "the audio exceeds the recognition window");
  if (sc::active("asr.instant"))
    return reply_json(res, 200, {{"text", ""}, {"model", standin::forms::field(req, "model")}});
  standin::sched::Job job("asr", standin::forms::field(req, "model"));
  if (const long long ms = sc::param_int("asr.slow", 0); ms > 0) sc::sleep_scaled(std::chrono::milliseconds(ms));
  sc::hold_while("asr.hold");

  auto named = [&](const char* g) { return std::find(granularities.begin(), granularities.end(), g) != granularities.end(); };
  const bool verbose = format == "verbose_json";
  const bool word_times = verbose && named("word");
  const bool segment_times = verbose && (granularities.empty() || named("segment"));
  const bool punctuate = standin::forms::field(req, "punctuate") == "true";
  const std::string context = standin::forms::field(req, "context");

  const auto stretches = voiced_stretches(*pcm);
  if (const long long hz = sc::param_int("asr.fail-pitch", -1); hz > 0)
    for (const Stretch& s : stretches)
      if (std::abs(s.pitch - hz) * 20 <= hz) return reply_error(res, 500, "internal", "the recogniser failed on this audio");
  std::string text;
  json words = json::array();
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& s = stretches[i];
    text += (i ? " " : "") + s.word();
    json w = {{"word", s.word()}, {"start", round3(s.start)}, {"end", round3(s.end)}};
    if (punctuate && i + 1 == stretches.size()) w["surface"] = s.word() + ".";
    words.push_back(std::move(w));
  }
  if (punctuate && !text.empty()) {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text += ".";
  }
  if (!context.empty()) text = "(context: " + context + ") " + text;

  // Runs of words with short gaps between them.
  struct Seg {
    double start, end;
    std::string text;
  };
  std::vector<Seg> segs;
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& s = stretches[i];
    std::string w = words[i].value("surface", s.word());
    if (!segs.empty() && s.start - segs.back().end < 0.6) {
      segs.back().end = s.end;
      segs.back().text += " " + w;
    } else {
      segs.push_back({s.start, s.end, w});
    }
  }
  if (format == "text") return res.set_content(text + "\n", "text/plain; charset=utf-8");
  if (format == "srt" || format == "vtt") {
    const bool srt = format == "srt";
    auto stamp = [srt](double t) {
      const long long ms = std::llround(t * 1000.0);
      char b[32];
      std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                    srt ? ',' : '.', ms % 1000);
      return std::string(b);
    };
    std::string out = srt ? "" : "WEBVTT\n\n";
    for (size_t i = 0; i < segs.size(); ++i) {
      if (srt) out += std::to_string(i + 1) + "\n";
      out += stamp(segs[i].start) + " --> " + stamp(segs[i].end) + "\n" + segs[i].text + "\n\n";
    }
    return res.set_content(out, srt ? "application/x-subrip; charset=utf-8" : "text/vtt; charset=utf-8");
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started).count();
  json reply = {{"text", text},
                {"model", standin::forms::field(req, "model")},
                {"timings", {{"tok_per_s", stretches.size() / (std::max<double>(elapsed, 1) / 1000.0)},
                             {"elapsed_ms", elapsed}, {"load_ms", 0}}}};
  if (verbose) {
    reply["task"] = "transcribe";
    const std::string lang = standin::forms::field(req, "language");
    reply["language"] = lang.empty() ? "en" : lang;
    reply["duration"] = round3(double(pcm->samples.size()) / pcm->rate);
  }
  if (segment_times) {
    json list = json::array();
    for (size_t i = 0; i < segs.size(); ++i)
      list.push_back({{"id", i}, {"seek", 0}, {"start", round3(segs[i].start)}, {"end", round3(segs[i].end)},
                      {"text", segs[i].text}, {"tokens", json::array()}, {"temperature", 0.0},
                      {"avg_logprob", 0.0}, {"compression_ratio", 1.0}, {"no_speech_prob", 0.0}});
    reply["segments"] = list;
  }
  if (word_times) reply["words"] = words;
  reply_json(res, 200, reply);
}

void diarize(const httplib::Request& req, httplib::Response& res) {
  if (auto msg = sc::param("diarize.fail"))
    return reply_error(res, 500, "internal", msg->empty() ? "the diarizer crashed" : *msg);
  if (req.get_header_value("Content-Length").empty())
    return reply_error(res, 411, "length_required", "the upload must state its length");
  auto pcm = posted_wav(req, res, {{"model", "file"}, {"words"}, {}});
  if (!pcm) return;
  if (auto max = sc::param_int("diarize.max-samples", -1); max >= 0 && (long long)pcm->samples.size() > max)
    return reply_error(res, 413, "too_large", "the recording is too long to diarize");
  standin::sched::Job job("diarize", standin::forms::field(req, "model"));

  // Speakers by pitch, numbered in order of first appearance.
  const auto stretches = voiced_stretches(*pcm);
  std::map<int, int> speaker_of_pitch;
  auto speaker_at = [&](double t) -> std::optional<std::string> {
    for (const Stretch& s : stretches) {
      if (t < s.start - 0.02 || t > s.end + 0.02) continue;
      auto [it, fresh] = speaker_of_pitch.emplace(s.pitch / 100, (int)speaker_of_pitch.size());
      char id[32];
      std::snprintf(id, sizeof id, "SPEAKER_%02d", it->second);
      return std::string(id);
    }
    return std::nullopt;
  };
  json speaker_turns = json::array();
  for (const Stretch& s : stretches)
    speaker_turns.push_back({{"speaker", *speaker_at((s.start + s.end) / 2)},
                             {"start", round3(s.start)}, {"end", round3(s.end)}});

  json segments = json::array();
  const std::string words_text = standin::forms::field(req, "words");
  if (!words_text.empty()) {
    json words = quorvex_common::json_depth_within(words_text) ? json::parse(words_text, nullptr, false)
                                                               : json(json::value_t::discarded);
    if (words.is_discarded() || !words.is_array())
      return reply_error(res, 400, "invalid_request", "\"words\" must be a JSON array");
    for (const json& w : words) {
      if (!w.is_object() || !w.value("word", json()).is_string() || !w.value("start", json()).is_number() ||
          !w.value("end", json()).is_number() || (w.contains("surface") && !w["surface"].is_string()))
        return reply_error(res, 400, "invalid_request", "each word needs word, start and end");
      const double a = w["start"].get<double>(), b = w["end"].get<double>();
      const std::string speaker = speaker_at((a + b) / 2).value_or("");
      const std::string text = w.value("surface", w["word"].get<std::string>());
      if (!segments.empty() && segments.back()["speaker"] == speaker) {
        json& seg = segments.back();
        seg["text"] = seg["text"].get<std::string>() + " " + text;
        seg["end"] = b;
      } else {
        segments.push_back({{"speaker", speaker}, {"text", text}, {"start", a}, {"end", b}});
      }
    }
  }
  json reply = {{"segments", segments}, {"speaker_segments", speaker_turns},
                {"num_speakers", speaker_of_pitch.size()}};
  if (auto why = sc::param("diarize.degraded")) reply["degraded_reason"] = *why;
  reply_json(res, 200, reply);
}

standin::http::Route transcribe_route({"POST", "/v1/audio/transcriptions"}, transcribe);
standin::http::Route diarize_route({"POST", "/v1/diarize"}, diarize);

}  // namespace http_asr
