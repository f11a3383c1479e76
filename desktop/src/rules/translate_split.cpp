/*
 * Cuts a text into chunks in order, working from coarse seams to fine ones. Short paragraphs
 * gather in a pending chunk until the next one would overflow it; an overlong paragraph first
 * flushes that chunk, then is broken into lines, sentences and fixed runs, which are packed again
 * by the same greedy rule. Sizes are counted in code points, while the cutting uses byte offsets
 * taken from decoding, so a cut does not land inside a character.
 */
#include "desktop/src/rules/translate_split.h"

#include "common/src/utf8.h"

namespace tavorin_desktop::translate_split {

namespace utf8 = quorvex_common::utf8;

namespace {

// One code point of a line: where it starts in the text and how long it is.
struct Char {
  size_t pos;
  size_t len;
  char32_t cp;
  bool valid;
};

std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  size_t pos = 0;
  while (pos < s.size()) {
    Char c{pos, 0, 0, false};
    // The loop moves on by the length reported here, so an undecodable byte must also report a
    // non-zero length or the scan would not end.
    c.valid = utf8::decode(s, pos, c.cp, c.len);
    out.push_back(c);
    pos += c.len;
  }
  return out;
}

bool ends_sentence_anywhere(const Char& c) {
  return c.valid && (c.cp == U'\u3002' || c.cp == U'\uFF1F' || c.cp == U'\uFF01');
}

bool is_ascii_stop(const Char& c) { return c.valid && (c.cp == U'.' || c.cp == U'!' || c.cp == U'?'); }

// Sentences of one line; a sentence longer than `m` is cut into runs of `m`.
void sentence_pieces(std::string_view line, size_t m, std::vector<std::string>& pieces) {
  const std::vector<Char> cs = chars_of(line);
  std::vector<std::pair<size_t, size_t>> sentences;  // [first, last) char indexes
  size_t first = 0;
  for (size_t i = 0; i < cs.size(); ++i) {
    const bool last = i + 1 == cs.size();
    bool end = ends_sentence_anywhere(cs[i]);
    // An ASCII stop counts only at the line's end or before white space, so "3.14" stays whole
    // while "Yes. No" is cut after the stop.
    if (!end && is_ascii_stop(cs[i]))
      end = last || (cs[i + 1].valid && utf8::is_white_space(cs[i + 1].cp));
    if (end) {
      sentences.emplace_back(first, i + 1);
      first = i + 1;
    }
  }
  if (first < cs.size()) sentences.emplace_back(first, cs.size());

  auto text_of = [&](size_t a, size_t b) {
    const size_t from = cs[a].pos;
    const size_t to = cs[b - 1].pos + cs[b - 1].len;
    return std::string(line.substr(from, to - from));
  };
  for (const auto& [a, b] : sentences) {
    if (b - a <= m) {
      pieces.push_back(text_of(a, b));
      continue;
    }
    // With m = 10 a 25-character sentence gives runs of 10, 10 and 5; m must not be 0, or run
    // would never advance.
    for (size_t run = a; run < b; run += m) pieces.push_back(text_of(run, std::min(b, run + m)));
  }
}

// A paragraph longer than `m`: lines, then sentences, packed into parts
// joined by "\n".
void cut_paragraph(std::string_view para, size_t m, std::vector<std::string>& out) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t nl = para.find('\n', start);
    const std::string_view line = para.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (utf8::char_count(line) <= m)
      pieces.emplace_back(line);
    else
      sentence_pieces(line, m, pieces);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  std::string part;
  for (auto& piece : pieces) {
    if (part.empty()) {
      part = std::move(piece);
    } else if (utf8::char_count(part) + utf8::char_count(piece) + 1 <= m) {
      part += '\n';
      part += piece;
    } else {
      out.push_back(std::move(part));
      part = std::move(piece);
    }
  }
  if (!part.empty()) out.push_back(std::move(part));
}

}  // namespace

std::vector<std::string> split_for_translation(std::string_view text, size_t max_chars) {
  const size_t m = max_chars == 0 ? 1 : max_chars;
  std::vector<std::string> out;
  std::string pending;

  size_t start = 0;
  for (;;) {
    const size_t sep = text.find("\n\n", start);
    const std::string_view para =
        text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!utf8::is_blank(para)) {
      const size_t c = utf8::char_count(para);
      if (c <= m) {
        // The 2 is the separator: with m = 10, a pending 4 and a new 5 make 11, so the 4 goes out
        // alone.
        if (!pending.empty() && utf8::char_count(pending) + 2 + c > m) {
          out.push_back(std::move(pending));
          pending.clear();
        }
        if (!pending.empty()) pending += "\n\n";
        pending += para;
      } else {
        // Flushed before the cut parts are added, so the chunks keep the text's order.
        if (!pending.empty()) {
          out.push_back(std::move(pending));
          pending.clear();
        }
        cut_paragraph(para, m, out);
      }
    }
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  if (!pending.empty()) out.push_back(std::move(pending));
  // Blank paragraphs are skipped above, so a blank or empty text arrives here without a chunk and
  // is returned unchanged.
  if (out.empty()) out.emplace_back(text);
  return out;
}

}  // namespace tavorin_desktop::translate_split
