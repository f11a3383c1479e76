#pragma once
// Subtitles of a finished transcription: words grouped into cues of readable
// length, written as SRT or WebVTT with the speaker of each cue.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin_desktop::subtitle {

// A recognised word with its times in seconds. A cue is a WordTs too: `word`
// holds the cue text, `surface` is absent, and `end` is never before `start`.
struct WordTs {
  std::string word;
  std::optional<std::string> surface;
  float start = 0.0f;
  float end = 0.0f;

  bool operator==(const WordTs&) const = default;
};

// One speaker turn of the diarization: the engine's speaker id (empty when it
// gives none), the turn's text and its times in seconds.
struct SpeakerSeg {
  std::string speaker;
  std::string text;
  float start = 0.0f;
  float end = 0.0f;

  bool operator==(const SpeakerSeg&) const = default;
};

// Walks `text` (the transcript's segment texts joined with "\n") and the
// words (in time order) together and groups the words into cues, closing a cue
// at sentence punctuation, at a length limit or at a duration limit. Text that
// no word covers is dropped. A word matches the text whatever its case
// (compared case-folded) and without the punctuation around it; the cue
// carries the text's own spelling, with the punctuation that stands around
// the word there ("Hello, world." from the words `hello`, `world`).
std::vector<WordTs> group_sentences(const std::vector<WordTs>& words, std::string_view text);

// Where each word stands in `text`, found as group_sentences finds it: the
// bytes of the word with the punctuation around it; none for a word the text
// does not spell.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};
std::vector<std::optional<Span>> word_spans(const std::vector<WordTs>& words, std::string_view text);

// The speaker turns with their texts as the transcript spells them: each
// turn's text becomes the stretch of `text` from its first word to its last
// (a word belongs to the first turn that holds its midpoint), on one line. A
// turn none of whose words the text spells keeps the engine's text.
std::vector<SpeakerSeg> respelled(std::vector<SpeakerSeg> speakers, const std::vector<WordTs>& words,
                                  std::string_view text);

// SRT: numbered cues with "," before the milliseconds, the speaker as a
// prefix of the text, text and prefix made safe by srt_safe_name. Cues without
// duration or without text are left out.
std::string to_srt(const std::vector<WordTs>& cues, const std::vector<SpeakerSeg>& speakers);

// WebVTT: "WEBVTT" header, cues with "." before the milliseconds, the speaker
// as a voice span, the text on one line with "&", "<" and ">" escaped. Cues
// without duration or without text are left out.
std::string to_vtt(const std::vector<WordTs>& cues, const std::vector<SpeakerSeg>& speakers);

// "Speaker 3" for an id ending in 02 (numbers count from 1), the id itself
// when it ends in no usable number, "Speaker" for an empty id; in the current
// UI language.
std::string speaker_label(std::string_view speaker);

// The text made safe for one SRT line: line breaks become spaces, "-->"
// becomes fullwidth characters and so does a "<" that would open a tag.
std::string srt_safe_name(std::string_view text);

}  // namespace tavorin_desktop::subtitle
