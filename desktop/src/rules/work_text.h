#pragma once
// Text derivations shared by the transcription and OCR work areas: the time
// label of a start time and the display paragraphs of a long text.
#include <string>
#include <string_view>
#include <vector>

namespace tavorin_desktop::work_text {

// Whole seconds (truncated; negative and not-a-number give 0, values beyond
// the 64-bit range saturate) as "mm:ss", or "h:mm:ss" from one hour on:
// 59.9 → "00:59", 754 → "12:34", 3725 → "1:02:05".
std::string time_label(double seconds);

// The paragraphs a long text is shown in, each with its ending character: a
// paragraph ends after a line feed; after "!", ";", "?", "。", "！", "；" or
// "？" once it holds at least 120 characters; and it never holds more than
// 360 characters: at that length it ends after its last space (a word is
// never split between two paragraphs), or at the 360th character when it
// holds no space. The full stop is not an ending. An empty text gives one
// empty paragraph; a text ending in an ending character gives no empty last
// one. The paragraphs joined give the text back. Characters are code points;
// an invalid byte counts as one and is kept.
std::vector<std::string> split_paragraphs(std::string_view text);

}  // namespace tavorin_desktop::work_text
