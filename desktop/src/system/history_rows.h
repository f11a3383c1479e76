#pragma once
// The desktop's bridge to the history store: it records finished task runs
// and reads conversation sessions back.
//
// History is an extra, never a precondition. Every function opens its own
// store of the active profile, closes it before returning, and turns every
// failure into at most one "[history]" line on standard error; nothing here
// ever stops a task. All functions block on SQLite and file work: call them
// from background tasks, never on the UI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/src/types.h"

namespace tavorin_desktop::history {

using quorvex_history::NewArtifact;
using quorvex_history::RecordTurn;
using quorvex_history::SessionDetail;
using quorvex_history::SessionSummary;

// Session kinds.
inline constexpr std::string_view KIND_ASR = "asr";
inline constexpr std::string_view KIND_OCR = "ocr";
inline constexpr std::string_view KIND_CHAT = "chat";
inline constexpr std::string_view KIND_CODE = "code";
inline constexpr std::string_view KIND_TRANSLATE = "translate";
inline constexpr std::string_view KIND_SEARCH = "search";

// Artifact kinds.
inline constexpr std::string_view ART_TEXT = "text";
inline constexpr std::string_view ART_AUDIO = "audio";
inline constexpr std::string_view ART_IMAGE = "image";
inline constexpr std::string_view ART_TRANSCRIPT = "transcript";
inline constexpr std::string_view ART_MARKDOWN = "markdown";
inline constexpr std::string_view ART_TRANSLATION = "translation";

// Opens the store, records the turn, closes the store. The session id, or
// nothing after a failure (printed).
std::optional<int64_t> record(RecordTurn turn);

// One media run (a transcription or an OCR result) as a new session of
// `kind`, titled with the file's name, the file as input artifact of
// `media_kind` and `text` as output artifact of `output_kind`. Nothing is
// recorded when `text` is blank.
void record_media(std::string_view kind, std::string_view media_kind, std::string_view output_kind,
                  std::string_view model_id, const std::filesystem::path& path, std::string_view text);

// One piece of a transcript as the transcription produced it: the text of a
// segment, or a segment that failed (its text is then the notice shown in
// the transcript, not something the engine recognised).
struct TranscriptPiece {
  std::string text;
  bool failed = false;
};

// The transcript to record, as the page shows it: the texts of the pieces
// that are not blank, failure notices included, joined with "\n".
std::string transcript_text(const std::vector<TranscriptPiece>& pieces);

// Records a finished transcription ("asr", "audio", "transcript") with its
// whole text: a segment that failed keeps its notice in the record, so a run
// whose every segment failed still leaves its row (saying why).
void record_transcript(std::string_view model_id, const std::filesystem::path& path,
                       const std::vector<TranscriptPiece>& pieces);

// One conversation turn into `session`, or into a new session of `kind`
// ("chat" or "code") titled by the store from the user's text. Returns the
// session the conversation continues with: the stored one, or `session`
// unchanged when nothing was recorded (a blank side or a failure).
std::optional<int64_t> record_chat_turn(std::optional<int64_t> session, std::string_view kind,
                                        std::string_view model_id, std::string_view user_text,
                                        std::string_view answer_text);

// One translation as a new "translate" session; meta members in the order
// source, to_zh, tgt. Nothing is recorded when either text is blank.
void record_translate(std::string_view model_id, std::string_view source_text, std::string_view translated_text,
                      bool to_zh, std::string_view tgt);

// One knowledge search as a new "search" session titled with the first 40
// characters of the query as typed: the query as input text, `summary` as
// output text. Nothing is recorded when the query or the summary is blank.
void record_search(std::string_view model_id, std::string_view query, std::string_view summary);

// What the last open of the store found, for the window to say: a history
// that cannot be read, or can be read but not written, loses every new turn.
struct Health {
  enum class Access { Unknown, Writable, ReadOnly, Unreadable };
  Access access = Access::Unknown;  // Unknown: not opened yet, or no profile folder
  std::filesystem::path db;         // the database file, when known
  bool operator==(const Health&) const = default;
};
// Thread-safe; updated by every function below that opens the store.
Health health();

// Sessions of one kind, newest first, at most `limit`; empty after a failure.
std::vector<SessionSummary> list(std::string_view kind, int64_t limit);

// One session with its messages and artifacts; nothing after a failure.
std::optional<SessionDetail> load(int64_t id);

// Deletes a session with its messages and artifacts (`delete` is a keyword).
void delete_session(int64_t id);

}  // namespace tavorin_desktop::history
