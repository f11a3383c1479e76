#include "desktop/src/flows/transcribe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "audio/src/texts.h"
#include "common/src/utf8.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/work_text.h"

namespace tavorin_desktop::transcribe {
namespace {

namespace utf8 = quorvex_common::utf8;
namespace fs = std::filesystem;

}  // namespace

uint32_t segment_secs(bool words) { return words ? kWordSegmentSecs : kSegmentSecs; }

// ---------------------------------------------------------------- transcript

std::string failure_text(uint64_t index, std::string_view error) {
  return "[第" + std::to_string(index + 1) + "段 转写失败：" + std::string(error) + "]";
}

void add_segment(std::vector<Row>& rows, std::vector<subtitle::WordTs>& words,
                 std::vector<timings::Timings>& run_timings, uint64_t index, float start,
                 const quorvex::Result<serve::TranscribeResult>& outcome) {
  Row row;
  row.start = start;
  if (!outcome) {
    row.text = failure_text(index, outcome.error().message());
    row.failed = true;
  } else {
    const serve::TranscribeResult& r = outcome.value();
    run_timings.insert(run_timings.end(), r.timings.begin(), r.timings.end());
    const bool had_words = !words.empty();
    for (size_t i = 0; i < r.words.size(); ++i) {
      subtitle::WordTs w = r.words[i];
      w.start += start;
      w.end += start;
      if (i == 0 && had_words && w.surface) w.surface = "\n" + *w.surface;
      words.push_back(std::move(w));
    }
    row.text = r.text;
  }
  if (!utf8::is_blank(row.text)) rows.push_back(std::move(row));
}

std::string joined_text(const std::vector<Row>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i].text;
  }
  return out;
}

std::vector<history::TranscriptPiece> pieces(const std::vector<Row>& rows) {
  std::vector<history::TranscriptPiece> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back({r.text, r.failed});
  return out;
}

std::string words_json(const std::vector<subtitle::WordTs>& words) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const subtitle::WordTs& w : words) {
    nlohmann::ordered_json o;
    o["word"] = w.word;
    o["start"] = static_cast<double>(w.start);
    o["end"] = static_cast<double>(w.end);
    if (w.surface) o["surface"] = *w.surface;
    arr.push_back(std::move(o));
  }
  // Bytes that are not UTF-8 (a file's odd name never gets here, but an
  // engine's reply might) are replaced instead of losing every word.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---------------------------------------------------------------- OCR wait

OcrWait::Step OcrWait::check(bool ocr_busy, Clock::time_point now) {
  if (ocr_busy && !gave_up_) {
    if (!started_) {
      started_ = now;
      ++waited_;
    }
    if (now - *started_ < budget_) return Step::Sleep;
    gave_up_ = true;
  }
  started_.reset();
  return Step::Go;
}

// ---------------------------------------------------------------- background steps

SendFn engine_sender(double time_scale, quorvex_common::CancelToken cancel) {
  return [time_scale, cancel](std::span<const int16_t> samples, const Options& o) {
    return serve::transcribe_pcm(samples, o.model, o.words, o.punctuate, o.context, time_scale, cancel);
  };
}

std::optional<SegmentDone> next_segment(quorvex_audio::split::Splitter& splitter, const Options& options,
                                        const SendFn& send) {
  std::optional<quorvex_audio::split::Segment> seg = splitter.next_segment();
  if (!seg) return std::nullopt;
  return SegmentDone{seg->index, seg->start, send(seg->samples, options)};
}

// ---------------------------------------------------------------- texts

std::string copy_text(const std::vector<Row>& rows, const std::vector<subtitle::SpeakerSeg>& speakers) {
  std::string out;
  if (!speakers.empty()) {
    for (size_t i = 0; i < speakers.size(); ++i) {
      if (i) out += '\n';
      out += subtitle::speaker_label(speakers[i].speaker) + " [" + work_text::time_label(speakers[i].start) + "] " +
             speakers[i].text;
    }
    return out;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += "[" + work_text::time_label(rows[i].start) + "] " + rows[i].text;
  }
  return out;
}

std::string busy_text(uint64_t done, std::optional<int64_t> elapsed_s) {
  std::string t = done > 0 ? i18n::trf("cap.asr.busy_n", {{"n", std::to_string(done)}})
                           : std::string(i18n::tr("cap.asr.busy"));
  if (elapsed_s && *elapsed_s >= 1) t += " · " + std::to_string(*elapsed_s) + "s";
  return t;
}

// ---------------------------------------------------------------- subtitle export

fs::path export_dir(const std::optional<fs::path>& downloads, const std::optional<fs::path>& home) {
  if (downloads) return *downloads;
  if (home) return *home;
  return {};
}

std::string suggested_name(std::string_view file_name) {
  const std::string stem = fs::path(std::string(file_name)).stem().string();
  if (stem.empty() || !utf8::valid(stem)) return "subtitle.srt";
  return stem + ".srt";
}

fs::path with_default_extension(const fs::path& chosen) {
  if (!chosen.has_extension()) {
    fs::path p = chosen;
    p += ".srt";
    return p;
  }
  return chosen;
}

bool wants_vtt(const fs::path& path) { return utf8::equal_ascii_nocase(path.extension().string(), ".vtt"); }

std::vector<subtitle::WordTs> cues_for(const std::vector<subtitle::WordTs>& words, const std::vector<Row>& rows) {
  std::vector<subtitle::WordTs> cues = subtitle::group_sentences(words, joined_text(rows));
  if (!cues.empty()) return cues;
  for (const subtitle::WordTs& w : words) {
    subtitle::WordTs c;
    c.word = w.surface ? std::string(utf8::trim(*w.surface)) : w.word;
    c.start = w.start;
    c.end = w.end;
    cues.push_back(std::move(c));
  }
  return cues;
}

std::string subtitle_file_text(const fs::path& path, const std::vector<subtitle::WordTs>& cues,
                               const std::vector<subtitle::SpeakerSeg>& speakers) {
  return wants_vtt(path) ? subtitle::to_vtt(cues, speakers) : subtitle::to_srt(cues, speakers);
}

quorvex::Result<void, std::error_code> write_file(const fs::path& path, std::string_view text) {
  auto fail = [](int e) { return std::error_code(e, std::generic_category()); };
  if (path.empty() || !path.has_filename()) return fail(EINVAL);
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string tmp = (dir / ("." + path.filename().string() + ".quorvex-XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(e);
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; a subtitle is an ordinary document.
  (void)::fchmod(fd, 0644);
  int e = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return fail(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(tmp.c_str());
    return fail(e);
  }
  return {};
}

i18n::Msg audio_error_msg(const quorvex::Error& error) {
  namespace t = quorvex_audio::texts;
  struct Known {
    std::string_view text;  // a text ending in ": " is followed by a reason
    const char* key;
  };
  static constexpr Known kKnown[] = {
      {t::kOpenFailed, "cap.asr.audio.open_failed"},
      {t::kMidway, "cap.asr.audio.midway"},
      {t::kEmpty, "cap.asr.audio.empty"},
      {t::kBadPath, "cap.asr.audio.bad_path"},
      {t::kTooLong, "cap.asr.audio.too_long"},
      {t::kTooBig, "cap.asr.audio.too_big"},
      {t::kTooLongWav, "cap.asr.audio.too_long_wav"},
      {t::kNoSamples, "cap.asr.audio.no_samples"},
      {t::kNoTrack, "cap.asr.audio.no_track"},
      {t::kNoRate, "cap.asr.audio.no_rate"},
      {t::kUnreadable, "cap.asr.audio.unreadable"},
      {t::kCannotOpen, "cap.asr.audio.cannot_open"},
      {t::kNoContainer, "cap.asr.audio.no_container"},
      {t::kUnsupportedCodec, "cap.asr.audio.unsupported_codec"},
      {t::kDamaged, "cap.asr.audio.damaged"},
      {t::kDecodeFailed, "cap.asr.audio.decode_failed"},
  };
  const std::string message = error.message();
  for (const Known& k : kKnown) {
    if (k.text.ends_with(": ")) {
      if (message.starts_with(k.text)) return i18n::Msg::of(k.key, {{"e", i18n::Msg::lit(message.substr(k.text.size()))}});
    } else if (message == k.text) {
      return i18n::Msg::of(k.key);
    }
  }
  // The temporary WAV's failures are contexts in front of the system's reason.
  for (const auto& [context, key] : {std::pair{t::kTempCreate, "cap.asr.audio.temp_create"},
                                     std::pair{t::kTempWrite, "cap.asr.audio.temp_write"}}) {
    const std::string head = std::string(context) + ": ";
    if (message.starts_with(head)) return i18n::Msg::of(key, {{"e", i18n::Msg::lit(message.substr(head.size()))}});
  }
  return i18n::Msg::lit(message);
}

std::string audio_error_text(const quorvex::Error& error) { return audio_error_msg(error).render(); }

}  // namespace tavorin_desktop::transcribe
