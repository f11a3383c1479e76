#pragma once
// Text transforms of a conversation answer, shared by the chat bubble and its
// tests: separating the model's reasoning from the answer, and turning display
// math into code blocks before the answer is rendered as Markdown.
#include <string>
#include <string_view>

namespace tavorin_desktop::convo_text {

struct ThinkSplit {
  std::string thinking;  // the reasoning blocks' texts, one per line; empty = none
  std::string answer;    // the text outside the blocks, trimmed
  bool operator==(const ThinkSplit&) const = default;
};

// Splits an answer at its `<think>` … `</think>` blocks. An unclosed block (a
// reply still streaming) takes the rest of the text. Each block is trimmed and
// empty blocks are dropped; the answer pieces around blocks are joined as is.
ThinkSplit split_think(std::string_view text);

// Rewrites display-math lines ("$$…$$", "\[…\]", and multi-line blocks opened
// by "$$", "\[" or "[") into fenced code blocks; a "[" block counts as math
// only when one of its lines holds a backslash. Text without "[" or "$$" is
// returned unchanged.
std::string rewrite_display_math(std::string_view answer);

// White space (space, tab, CR, LF, VT, FF) removed at both ends.
std::string_view trim(std::string_view s);

}  // namespace tavorin_desktop::convo_text
