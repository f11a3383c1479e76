/*
 * Separates a model's reasoning from its answer and turns display math into code fences.
 * StreamedReply::update gets the whole reply so far and takes one of two paths: text that merely
 * extends the previous one, with no reasoning opener or math in the addition, is appended;
 * otherwise split_think and, when needed, rewrite_display_math run over everything. The short path
 * relies on text_, answer_, plain_answer_ and answer_at_ agreeing from one call to the next.
 */
#include "desktop/src/rules/convo_text.h"

#include <algorithm>
#include <vector>

namespace tavorin_desktop::convo_text {

namespace {
constexpr std::string_view kWs = " \t\r\n\v\f";
constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// Trimming comes first, so a block of nothing but white space adds neither text nor a line break.
void add_thought(std::string& buf, std::string_view piece) {
  piece = trim(piece);
  if (piece.empty()) return;
  if (!buf.empty()) buf += '\n';
  buf += piece;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The first line at or after `from` that matches, remembered. The display
// math rewrite meets its openers in increasing line order, so each search
// resumes where the last one stopped and every line is looked at once per
// kind of line: an answer full of unclosed openers stays linear. `from` must
// never decrease from one call to the next.
struct NextLine {
  size_t at = 0;
  bool valid = false;
  template <class Match>
  size_t find(size_t from, size_t n, Match match) {
    // A remembered line at or after from is still the first match, since the search that found it
    // passed over everything before it. The result n is kept too, so a failed search is not
    // repeated.
    if (!valid || at < from) {
      at = from;
      while (at < n && !match(at)) ++at;
      valid = true;
    }
    return at;
  }
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
}  // namespace

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kWs);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kWs);
  return s.substr(b, e - b + 1);
}

ThinkSplit split_think(std::string_view text) {
  std::string answer;
  std::string thinking;
  std::string_view rest = text;
  while (true) {
    const size_t open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      answer += rest;
      break;
    }
    answer += rest.substr(0, open);
    rest = rest.substr(open + kOpen.size());
    const size_t close = rest.find(kClose);
    if (close == std::string_view::npos) {
      add_thought(thinking, rest);
      break;
    }
    add_thought(thinking, rest.substr(0, close));
    rest = rest.substr(close + kClose.size());
  }
  return ThinkSplit{std::string(trim(thinking)), std::string(trim(answer))};
}

std::string rewrite_display_math(std::string_view a) {
  if (a.find('[') == std::string_view::npos && a.find("$$") == std::string_view::npos) return std::string(a);
  constexpr std::string_view kFence = "```";
  const std::vector<std::string_view> lines = split_lines(a);
  const size_t n = lines.size();
  std::vector<std::string_view> trimmed;
  trimmed.reserve(n);
  for (auto l : lines) trimmed.push_back(trim(l));

  NextLine next_bracket, next_dollars, next_backslash_bracket, next_backslash;
  auto next_closer = [&](std::string_view closer, size_t from) {
    NextLine& memo = closer == "]" ? next_bracket : closer == "$$" ? next_dollars : next_backslash_bracket;
    return memo.find(from, n, [&](size_t k) { return trimmed[k] == closer; });
  };
  auto next_with_backslash = [&](size_t from) {
    return next_backslash.find(from, n, [&](size_t k) { return lines[k].find('\\') != std::string_view::npos; });
  };

  std::vector<std::string_view> out;
  out.reserve(n + 4);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = trimmed[i];
    // A whole formula on one line.
    auto single = [&](std::string_view open, std::string_view close) -> bool {
      // Both delimiters together take four characters; without this test a lone "$$" would serve
      // as its own opener and closer.
      if (t.size() < 4 || !starts_with(t, open) || !ends_with(t, close)) return false;
      const std::string_view inner = trim(t.substr(open.size(), t.size() - open.size() - close.size()));
      if (inner.empty()) return false;
      out.push_back(kFence);
      out.push_back(inner);
      out.push_back(kFence);
      return true;
    };
    if (single("$$", "$$") || single("\\[", "\\]")) continue;

    std::string_view closer;
    if (t == "[") closer = "]";
    else if (t == "$$") closer = "$$";
    else if (t == "\\[") closer = "\\]";
    if (closer.empty()) {
      out.push_back(line);
      continue;
    }
    const size_t j = next_closer(closer, i + 1);
    // An opener without a closer stays as typed, and the lines after it are looked at one by one
    // as usual.
    if (j == n) {
      out.push_back(line);
      continue;
    }
    // A "[" block is math only when a line inside it holds a backslash.
    if (t == "[" && (j == i + 1 || next_with_backslash(i + 1) >= j)) {
      out.push_back(line);
      continue;
    }
    out.push_back(kFence);
    for (size_t k = i + 1; k < j; ++k) out.push_back(lines[k]);
    out.push_back(kFence);
    // The closer's line is used up here; the loop's own step moves on to the line after it.
    i = j;
  }
  std::string joined;
  size_t total = 0;
  for (auto l : out) total += l.size() + 1;
  joined.reserve(total);
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '\n';
    joined += out[k];
  }
  return joined;
}

std::optional<std::string_view> StreamedReply::update(std::string_view text) {
  // An answer that has not begun takes the long path, because answer_at_ is only set once there is
  // one.
  if (taken_ && plain_answer_ && !answer_.empty() && text.size() >= text_.size() &&
      text.substr(0, text_.size()) == text_) {
    // An opener the new text completes may begin within the old text's end.
    const size_t from = text_.size() - std::min(text_.size(), kOpen.size() - 1);
    // The opener has 7 characters, so the search starts 6 before the old end: "<thi" kept earlier
    // and "nk>" arriving now are found together.
    if (text.find(kOpen, from) == std::string_view::npos) {
      // The answer ends at the text's last character that is not white space.
      const std::string_view rest = text.substr(answer_at_ + answer_.size());
      const size_t last = rest.find_last_not_of(kWs);
      const std::string_view added = last == std::string_view::npos ? std::string_view() : rest.substr(0, last + 1);
      // A "$$" may arrive as one "$" in each of two pieces, which neither piece shows by itself.
      const bool math = added.find('[') != std::string_view::npos || added.find("$$") != std::string_view::npos ||
                        (!added.empty() && added.front() == '$' && answer_.back() == '$');
      if (!math) {
        // text_ keeps trailing white space while answer_ stops before it. The next call picks it
        // up, because rest starts at the answer's end: "Hi " followed by "Hi there" adds " there".
        text_.append(text.substr(text_.size()));
        answer_.append(added);
        // The view points into answer_, so it holds only until the next update.
        return std::string_view(answer_).substr(answer_.size() - added.size());
      }
    }
  }
  taken_ = true;
  text_.assign(text);
  ThinkSplit split = split_think(text_);
  answer_ = std::move(split.answer);
  thinking_ = std::move(split.thinking);
  plain_answer_ = text_.find(kOpen) == std::string::npos && answer_.find('[') == std::string::npos &&
                  answer_.find("$$") == std::string::npos;
  shown_ = plain_answer_ ? std::string() : rewrite_display_math(answer_);
  // A non-empty answer proves that the text has a character other than white space, so the search
  // finds one.
  answer_at_ = plain_answer_ && !answer_.empty() ? text_.find_first_not_of(kWs) : 0;
  return std::nullopt;
}

}  // namespace tavorin_desktop::convo_text
