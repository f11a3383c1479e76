#pragma once
// Small UTF-8 helpers shared by every layer: decoding to code points, Unicode
// White_Space, trimming, lower-casing, lossy display.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex_common::utf8 {

// Decodes one code point at `pos`. On success stores the code point and its
// encoded length and returns true; on an invalid sequence returns false and
// sets `len` to 1 (so a caller can step over the bad byte).
bool decode(std::string_view s, size_t pos, char32_t& cp, size_t& len);

// Whether the whole text is well-formed UTF-8.
bool valid(std::string_view s);

// Appends the UTF-8 encoding of `cp` to `out`.
void append(std::string& out, char32_t cp);

// Unicode White_Space (tab .. carriage return, space, NEL, no-break space,
// ogham space, the U+2000 range, separators, narrow no-break, medium
// mathematical and ideographic space).
bool is_white_space(char32_t cp);

// Removes Unicode white space from both ends. Invalid bytes count as text.
std::string_view trim(std::string_view s);

// Unicode lower-casing: every code point by its lower-case mapping (the
// capital I with dot above becomes "i" and a combining dot), a capital sigma
// at the end of a word becomes the final sigma. Invalid bytes stay as they are.
std::string lower(std::string_view s);

// Whether the texts are equal with ASCII letters compared without case;
// every other byte compares as it is.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

// True when the text is empty once trimmed.
bool is_blank(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t char_count(std::string_view s);

// The first `n` code points of `s` (all of it when shorter).
std::string_view take_chars(std::string_view s, size_t n);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

}  // namespace quorvex_common::utf8
