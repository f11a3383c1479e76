/*
 * Builds the texts that come out of a transcription: the copied transcript, the words as JSON, the
 * busy line, subtitle files and audio error messages. For subtitles, cues_for groups the words
 * against the joined rows, and subtitle_file_text then picks the format from the path's extension.
 * Nothing here touches the disk or keeps state; paths are only computed and texts returned.
 */
#include "desktop/src/rules/transcript_text.h"

#include <nlohmann/json.hpp>

#include "audio/src/texts.h"
#include "common/src/utf8.h"
#include "desktop/src/rules/work_text.h"

namespace tavorin_desktop::transcribe {

namespace utf8 = quorvex_common::utf8;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- transcript

std::string failure_text(uint64_t index, std::string_view error) {
  // `index` counts from 0 and the shown number from 1, so index 0 reads 第1段.
  return "[第" + std::to_string(index + 1) + "段 转写失败：" + std::string(error) + "]";
}

// An empty row still adds its separator. group_sentences treats the line feed as white space, so
// words of neighbouring rows do not run together in a cue.
std::string joined_text(const std::vector<Row>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i].text;
  }
  return out;
}

std::string words_json(const std::vector<subtitle::WordTs>& words) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const subtitle::WordTs& w : words) {
    nlohmann::ordered_json o;
    o["word"] = w.word;
    // Widening keeps the float's exact value, so 0.1f is written as 0.10000000149011612 and not as
    // 0.1.
    o["start"] = static_cast<double>(w.start);
    o["end"] = static_cast<double>(w.end);
    // The key is left out, not written as null, when a word has no surface form.
    if (w.surface) o["surface"] = *w.surface;
    arr.push_back(std::move(o));
  }
  // Bytes that are not UTF-8 (a file's odd name never gets here, but an
  // engine's reply might) are replaced instead of losing every word.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---------------------------------------------------------------- texts

std::string copy_text(const std::vector<Row>& rows, const std::vector<subtitle::SpeakerSeg>& speakers) {
  std::string out;
  // Speaker turns replace the rows entirely; the rows are used only when there are no turns.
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
  // Zero and negative times are not shown, so the seconds appear from the first full second on.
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
  // Only the last extension goes: "talk.part1.mp3" becomes "talk.part1.srt". A name that is empty
  // or not valid UTF-8 gets the fixed name instead.
  const std::string stem = fs::path(std::string(file_name)).stem().string();
  if (stem.empty() || !utf8::valid(stem)) return "subtitle.srt";
  return stem + ".srt";
}

fs::path with_default_extension(const fs::path& chosen) {
  if (!chosen.has_extension()) {
    fs::path p = chosen;
    // += appends to the file name itself, where /= would add a new path component. A name like
    // "v1.5" already counts as having an extension and stays unchanged.
    p += ".srt";
    return p;
  }
  return chosen;
}

// The extension includes its dot, and "talk.VTT" matches too. Every other extension, or none,
// means SRT, which agrees with the default added above.
bool wants_vtt(const fs::path& path) { return utf8::equal_ascii_nocase(path.extension().string(), ".vtt"); }

std::vector<subtitle::WordTs> cues_for(const std::vector<subtitle::WordTs>& words, const std::vector<Row>& rows) {
  std::vector<subtitle::WordTs> cues = subtitle::group_sentences(words, joined_text(rows));
  // Grouping yields nothing when the rows are empty or spell none of the words. Each word then
  // becomes its own cue, so the times are not lost; to_srt and to_vtt later skip those that are
  // blank or have no duration.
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

// Maps an audio error to a translatable message by comparing its text with the audio library's own
// constants. The first match wins, and a text that matches nothing is passed on literally, so no
// error is swallowed.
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
    // A text ending in ": " is matched as a prefix and the rest of the message becomes the
    // parameter "e", untranslated. Other texts must equal the whole message, so added detail makes
    // them miss.
    if (k.text.ends_with(": ")) {
      if (message.starts_with(k.text)) return i18n::Msg::of(k.key, {{"e", i18n::Msg::lit(message.substr(k.text.size()))}});
    } else if (message == k.text) {
      return i18n::Msg::of(k.key);
    }
  }
  // The temporary WAV's failures are contexts in front of the system's reason.
  for (const auto& [context, key] : {std::pair{t::kTempCreate, "cap.asr.audio.temp_create"},
                                     std::pair{t::kTempWrite, "cap.asr.audio.temp_write"}}) {
    // These constants are joined with the separator here, so a message holding only the context
    // does not match and falls through to the literal return.
    const std::string head = std::string(context) + ": ";
    if (message.starts_with(head)) return i18n::Msg::of(key, {{"e", i18n::Msg::lit(message.substr(head.size()))}});
  }
  return i18n::Msg::lit(message);
}

std::string audio_error_text(const quorvex::Error& error) { return audio_error_msg(error).render(); }

}  // namespace tavorin_desktop::transcribe
