#include "desktop/src/rules/subtitle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "desktop/src/rules/i18n.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::subtitle {

namespace utf8 = quorvex_common::utf8;

namespace {

// A cue closes at its punctuation once it is this long...
constexpr float SOFT_CLOSE_SECONDS = 6.0f;
constexpr size_t SOFT_CLOSE_CHARS = 16;
// ...and on a word once it reaches these limits.
constexpr float HARD_CLOSE_SECONDS = 12.0f;
constexpr size_t HARD_CLOSE_CHARS = 32;

// ! , : ; ? and their fullwidth forms, the ellipsis, 、 and 。
bool is_cue_punct(char32_t c) {
  switch (c) {
    case U'!': case U',': case U':': case U';': case U'?':
    case U'\uFF01': case U'\uFF0C': case U'\uFF1A': case U'\uFF1B': case U'\uFF1F':
    case U'\u2026': case U'\u3001': case U'\u3002':
      return true;
    default:
      return false;
  }
}

// These end a cue wherever they stand.
bool is_strong_stop(char32_t c) {
  switch (c) {
    case U'\u3002': case U'\uFF01': case U'\uFF1F': case U'\uFF1B':
    case U'!': case U'?': case U';':
      return true;
    default:
      return false;
  }
}

// Punctuation that may stand around a word: ASCII punctuation, the Latin-1
// marks (¡ « · » ¿), general punctuation, CJK symbols and punctuation, and the
// fullwidth and halfwidth forms' punctuation.
bool is_punct(char32_t c) {
  if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                       (c >= 0x7B && c <= 0x7E);
  return c == 0xA1 || c == 0xA7 || c == 0xAB || c == 0xB6 || c == 0xB7 || c == 0xBB || c == 0xBF ||
         (c >= 0x2010 && c <= 0x205E) || (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3001 && c <= 0x3003) ||
         (c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) || (c >= 0xFF01 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

// One code point at `pos`; an invalid byte reads as itself (never
// punctuation, never white space).
struct Char {
  char32_t c = 0;
  size_t len = 1;
  bool valid = false;
};
Char char_at(std::string_view s, size_t pos) {
  Char ch;
  ch.valid = utf8::decode(s, pos, ch.c, ch.len);
  if (!ch.valid) ch.len = 1;
  return ch;
}

// Case folding of one character for comparison: its lower-case form, with
// the final sigma folded like any other sigma.
std::string fold(std::string_view one) {
  std::string f = utf8::lower(one);
  if (f == "\u03C2") f = "\u03C3";
  return f;
}
std::string fold_all(std::string_view s) {
  std::string out;
  for (size_t at = 0; at < s.size();) {
    const Char ch = char_at(s, at);
    out += fold(s.substr(at, ch.len));
    at += ch.len;
  }
  return out;
}

// A recognised word as it is looked for in the text: without the
// punctuation around it, case-folded. The word itself when it is nothing but
// punctuation.
std::string word_key(std::string_view word) {
  size_t b = 0, e = word.size();
  while (b < e) {
    const Char ch = char_at(word, b);
    if (!ch.valid || !is_punct(ch.c)) break;
    b += ch.len;
  }
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
    const Char ch = char_at(word, start);
    if (!ch.valid || ch.len != e - start || !is_punct(ch.c)) break;
    e = start;
  }
  return fold_all(b < e ? word.substr(b, e - b) : word);
}

// The bytes of `text` from `pos` that spell `key` (a word_key) once folded;
// none when the text there spells something else.
std::optional<size_t> spelled_at(std::string_view text, size_t pos, std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::string got;
  size_t at = pos;
  while (at < text.size() && got.size() < key.size()) {
    const Char ch = char_at(text, at);
    got += fold(text.substr(at, ch.len));
    at += ch.len;
    if (!key.starts_with(got)) return std::nullopt;
  }
  if (got != key) return std::nullopt;
  return at - pos;
}

// The run of punctuation (not cue punctuation) that starts at `pos`: its
// length in bytes.
size_t punct_run(std::string_view text, size_t pos, bool (*cue_punct)(char32_t)) {
  size_t at = pos;
  while (at < text.size()) {
    const Char ch = char_at(text, at);
    if (!ch.valid || !is_punct(ch.c) || cue_punct(ch.c)) break;
    at += ch.len;
  }
  return at - pos;
}

class CueBuilder {
 public:
  explicit CueBuilder(std::vector<WordTs>& out) : out_(out) {}

  bool open() const { return open_; }
  float duration() const { return end_ - start_; }
  size_t chars() const { return chars_; }

  void append(std::string_view s) { text_ += s; }

  // A word, spelled as the text spells it: `before` and `after` are the
  // punctuation around it there, `form` the word itself (counted).
  void take_word(const WordTs& w, std::string_view before, std::string_view form, std::string_view after) {
    if (!open_) start_ = w.start;
    end_ = w.end;
    text_ += before;
    text_ += form;
    text_ += after;
    chars_ += utf8::char_count(form);
  }

  void mark_open() { open_ = true; }

  void close() {
    const std::string_view t = utf8::trim(text_);
    if (!t.empty()) out_.push_back(WordTs{std::string(t), std::nullopt, start_, std::fmax(end_, start_)});
    text_.clear();
    open_ = false;
    chars_ = 0;
  }

 private:
  std::vector<WordTs>& out_;
  std::string text_;
  bool open_ = false;
  float start_ = 0.0f;
  float end_ = 0.0f;
  size_t chars_ = 0;
};

// Milliseconds of a time stamp: max(t, 0) * 1000 in float arithmetic,
// rounded half away from zero, saturating at the largest unsigned value.
uint64_t stamp_ms(float t) {
  const float ms = std::round(std::fmax(t, 0.0f) * 1000.0f);
  if (!(ms > 0.0f)) return 0;
  if (ms >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

std::string stamp(float t, char sep) {
  const uint64_t ms = stamp_ms(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu%c%03llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>((ms / 60000) % 60), static_cast<unsigned long long>((ms / 1000) % 60),
                sep, static_cast<unsigned long long>(ms % 1000));
  return buf;
}

// The index of the speaker segment that holds the cue's midpoint. The last
// segment includes its end, so a cue ending the recording keeps its speaker.
std::optional<size_t> speaker_of(const WordTs& cue, const std::vector<SpeakerSeg>& speakers) {
  const float s = cue.start;
  const float e = std::fmax(cue.start, cue.end);
  const float m = (s + e) * 0.5f;
  for (size_t i = 0; i < speakers.size(); ++i) {
    const auto& seg = speakers[i];
    const bool last = i + 1 == speakers.size();
    if (seg.start <= m && (m < seg.end || (last && m <= seg.end))) return i;
  }
  return std::nullopt;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// A cue is one block ended by a blank line, so every line feed and carriage
// return in a cue's text or a speaker's name becomes a space: the cue stays
// on one line and no blank line can appear inside it.
std::string one_line(std::string_view text) {
  std::string s(text);
  for (auto& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// A cue whose text is blank would write an empty line where its text
// belongs, which ends the cue early in every reader.
bool blank(std::string_view text) { return utf8::trim(text).empty(); }

}  // namespace

std::vector<WordTs> group_sentences(const std::vector<WordTs>& words, std::string_view text) {
  std::vector<WordTs> cues;
  if (words.empty() || text.empty()) return cues;
  CueBuilder cue(cues);
  // Each word's key, worked out when the walk first reaches it.
  std::vector<std::optional<std::string>> keys(words.size());
  size_t i = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    size_t len;
    const bool valid = utf8::decode(text, pos, c, len);
    if (valid && utf8::is_white_space(c)) {
      if (cue.open()) cue.append(" ");
      pos += len;
      continue;
    }
    if (valid && is_cue_punct(c)) {
      if (cue.open()) {
        cue.append(text.substr(pos, len));
        if (is_strong_stop(c) || cue.duration() >= SOFT_CLOSE_SECONDS || cue.chars() >= SOFT_CLOSE_CHARS)
          cue.close();
      }
      pos += len;
      continue;
    }
    while (i < words.size() && words[i].word.empty()) ++i;
    if (i < words.size() && !keys[i]) keys[i] = word_key(words[i].word);
    if (i + 1 < words.size() && !keys[i + 1]) keys[i + 1] = word_key(words[i + 1].word);
    // Punctuation in front of a word goes with it ("(Hello" or "“Hello").
    const size_t lead = punct_run(text, pos, &is_cue_punct);
    const std::optional<size_t> spelled = i < words.size() ? spelled_at(text, pos + lead, *keys[i]) : std::nullopt;
    if (spelled) {
      const size_t at = pos + lead;
      const size_t trail = punct_run(text, at + *spelled, &is_cue_punct);
      cue.take_word(words[i], text.substr(pos, lead), text.substr(at, *spelled), text.substr(at + *spelled, trail));
      pos = at + *spelled + trail;
      ++i;
      if (cue.chars() >= HARD_CLOSE_CHARS) {
        cue.close();
      } else {
        cue.mark_open();
        if (cue.duration() >= HARD_CLOSE_SECONDS) cue.close();
      }
      continue;
    }
    if (i + 1 < words.size() && spelled_at(text, pos + lead, *keys[i + 1])) {
      ++i;  // word i never shows up in the text: give it up
      continue;
    }
    pos += len;  // text no word covers
  }
  if (cue.open()) cue.close();
  return cues;
}

std::vector<std::optional<Span>> word_spans(const std::vector<WordTs>& words, std::string_view text) {
  std::vector<std::optional<Span>> spans(words.size());
  std::vector<std::optional<std::string>> keys(words.size());
  size_t i = 0;
  size_t pos = 0;
  while (pos < text.size() && i < words.size()) {
    const Char ch = char_at(text, pos);
    if (ch.valid && (utf8::is_white_space(ch.c) || is_cue_punct(ch.c))) {
      pos += ch.len;
      continue;
    }
    if (words[i].word.empty()) {
      ++i;
      continue;
    }
    if (!keys[i]) keys[i] = word_key(words[i].word);
    if (i + 1 < words.size() && !keys[i + 1]) keys[i + 1] = word_key(words[i + 1].word);
    const size_t lead = punct_run(text, pos, &is_cue_punct);
    if (auto n = spelled_at(text, pos + lead, *keys[i])) {
      // Any punctuation after the word ends with it ("world." or "好。").
      size_t end = pos + lead + *n;
      while (end < text.size()) {
        const Char c = char_at(text, end);
        if (!c.valid || !(is_punct(c.c) || is_cue_punct(c.c))) break;
        end += c.len;
      }
      spans[i] = Span{pos, end};
      pos = spans[i]->end;
      ++i;
      continue;
    }
    if (i + 1 < words.size() && spelled_at(text, pos + lead, *keys[i + 1])) {
      ++i;
      continue;
    }
    pos += ch.len;
  }
  return spans;
}

std::vector<SpeakerSeg> respelled(std::vector<SpeakerSeg> speakers, const std::vector<WordTs>& words,
                                  std::string_view text) {
  const std::vector<std::optional<Span>> spans = word_spans(words, text);
  std::vector<std::optional<Span>> turn(speakers.size());
  for (size_t w = 0; w < words.size(); ++w) {
    if (!spans[w]) continue;
    const float m = (words[w].start + std::fmax(words[w].start, words[w].end)) * 0.5f;
    for (size_t s = 0; s < speakers.size(); ++s) {
      if (!(speakers[s].start <= m && m <= speakers[s].end)) continue;
      if (!turn[s])
        turn[s] = spans[w];
      else
        turn[s]->end = std::max(turn[s]->end, spans[w]->end);
      break;
    }
  }
  for (size_t s = 0; s < speakers.size(); ++s) {
    if (!turn[s]) continue;
    const std::string line = one_line(text.substr(turn[s]->begin, turn[s]->end - turn[s]->begin));
    speakers[s].text = std::string(utf8::trim(line));
  }
  return speakers;
}

std::string speaker_label(std::string_view speaker) {
  size_t digits_at = speaker.size();
  while (digits_at > 0 && speaker[digits_at - 1] >= '0' && speaker[digits_at - 1] <= '9') --digits_at;
  const std::string_view digits = speaker.substr(digits_at);
  if (!digits.empty()) {
    uint64_t n = 0;
    bool fits = true;
    for (char d : digits) {
      n = n * 10 + static_cast<uint64_t>(d - '0');
      if (n > 0xFFFFFFFFull) {
        fits = false;
        break;
      }
    }
    if (fits && n < 0xFFFFFFFFull) return i18n::trf("cap.asr.speaker_n", {{"n", std::to_string(n + 1)}});
  }
  if (!speaker.empty()) return std::string(speaker);
  return std::string(i18n::tr("cap.asr.speaker_unknown"));
}

std::string srt_safe_name(std::string_view text) {
  std::string s = one_line(text);
  // SRT has no escapes, so an arrow that would read as a timing line is
  // written as its fullwidth look-alike, and a "<" that would open a
  // formatting tag (players drop "<b & c>" as an unknown tag) becomes the
  // fullwidth "＜". A "<" before a blank or a digit opens nothing and stays.
  replace_all(s, "-->", "\uFF0D\uFF0D\uFF1E");
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    const bool opens_tag = s[i] == '<' && (next == '/' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'));
    if (opens_tag)
      out += "\uFF1C";
    else
      out += s[i];
  }
  return out;
}

std::string to_srt(const std::vector<WordTs>& cues, const std::vector<SpeakerSeg>& speakers) {
  std::vector<std::string> prefixes;
  prefixes.reserve(speakers.size());
  for (const auto& seg : speakers)
    prefixes.push_back(i18n::trf("subtitle.speaker_prefix", {{"name", srt_safe_name(speaker_label(seg.speaker))}}));

  std::string out;
  uint64_t number = 0;
  for (const auto& cue : cues) {
    const float s = cue.start;
    const float e = std::fmax(cue.start, cue.end);
    if (s >= e || blank(cue.word)) continue;
    ++number;
    out += std::to_string(number);
    out += '\n';
    out += stamp(s, ',');
    out += " --> ";
    out += stamp(e, ',');
    out += '\n';
    if (auto who = speaker_of(cue, speakers)) out += prefixes[*who];
    out += srt_safe_name(cue.word);
    out += "\n\n";
  }
  return out;
}

std::string to_vtt(const std::vector<WordTs>& cues, const std::vector<SpeakerSeg>& speakers) {
  std::vector<std::string> voices;
  voices.reserve(speakers.size());
  for (const auto& seg : speakers) {
    // The fullwidth forms keep the name readable and can neither end the
    // "<v …>" tag nor start an escape.
    std::string v = one_line(speaker_label(seg.speaker));
    replace_all(v, "&", "\uFF06");
    replace_all(v, "<", "\uFF1C");
    replace_all(v, ">", "\uFF1E");
    voices.push_back(std::move(v));
  }

  std::string out = "WEBVTT\n\n";
  for (const auto& cue : cues) {
    const float s = cue.start;
    const float e = std::fmax(cue.start, cue.end);
    if (s >= e || blank(cue.word)) continue;
    out += stamp(s, '.');
    out += " --> ";
    out += stamp(e, '.');
    out += '\n';
    // "&" first, so the other escapes are not escaped again. With ">"
    // escaped too, no "-->" is left to read as a timing line.
    std::string text = one_line(cue.word);
    replace_all(text, "&", "&amp;");
    replace_all(text, "<", "&lt;");
    replace_all(text, ">", "&gt;");
    if (auto who = speaker_of(cue, speakers)) {
      out += "<v ";
      out += voices[*who];
      out += '>';
      out += text;
      out += "</v>";
    } else {
      out += text;
    }
    out += "\n\n";
  }
  return out;
}

}  // namespace tavorin_desktop::subtitle
