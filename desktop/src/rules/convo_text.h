#pragma once
// Text transforms of a conversation answer, shared by the chat bubble and its
// tests: separating the model's reasoning from the answer, and turning display
// math into code blocks before the answer is rendered as Markdown.
#include <optional>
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

// A reply as its bubble shows it: the answer and the reasoning that
// split_think makes of it and the answer with its display math rewritten,
// kept up to date as the reply streams. While the reply holds no reasoning
// opener and its begun answer no "[" or "$$", the answer only grows at its
// end as the reply does, and a piece costs what it adds rather than two
// passes and three copies of the whole reply (a long answer streams in
// hundreds of pieces).
class StreamedReply {
 public:
  // Takes the reply's whole text. What the shown answer gained at its end
  // when nothing else changed (maybe nothing); none when the answer, what is
  // shown or the reasoning must be taken whole.
  std::optional<std::string_view> update(std::string_view text);
  const std::string& text() const { return text_; }
  const std::string& answer() const { return answer_; }
  const std::string& thinking() const { return thinking_; }
  // The answer as shown: its display math rewritten.
  const std::string& shown() const { return plain_answer_ ? answer_ : shown_; }

 private:
  std::string text_, answer_, thinking_, shown_;
  bool taken_ = false;
  // The answer is the text trimmed and is shown as it is.
  bool plain_answer_ = false;
  // Where the answer starts in the text (when plain and begun).
  size_t answer_at_ = 0;
};

}  // namespace tavorin_desktop::convo_text
