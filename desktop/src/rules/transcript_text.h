#pragma once
// What a transcript reads as: its rows as segment results make them, the
// texts the transcription work area shows and copies, the audio library's
// failures in the UI language, and the file rules of the subtitle export.
// Pure derivations; the run that produces the rows and writes the file is
// flows/transcribe.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/subtitle.h"

namespace tavorin_desktop::transcribe {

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

// The row texts joined with "\n" (failure notices included): what is shown
// and copied as the whole transcript.
std::string joined_text(const std::vector<Row>& rows);

// The words as the diarization endpoint takes them: a JSON array of
// {"word", "start", "end"[, "surface"]}.
std::string words_json(const std::vector<subtitle::WordTs>& words);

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

}  // namespace tavorin_desktop::transcribe
