#pragma once
// Cutting a long text into chunks small enough for one translation request,
// along the text's own seams: paragraphs, then lines, then sentences.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin_desktop::translate_split {

// Chunks of at most `max_chars` characters (code points; 0 counts as 1).
// Paragraphs (split at "\n\n") are packed together; a longer paragraph is cut
// into lines, a longer line into sentences, a longer sentence into runs of
// `max_chars`. Paragraphs are never trimmed. Never empty: a text with nothing
// but white space comes back whole as the one chunk.
std::vector<std::string> split_for_translation(std::string_view text, size_t max_chars);

}  // namespace tavorin_desktop::translate_split
