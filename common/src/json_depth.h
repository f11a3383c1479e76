#pragma once
// How deeply a JSON text nests, found without parsing it.
//
// Parsed JSON documents are walked recursively (copies, comparisons, dumps),
// so a reply nested a hundred thousand levels deep would overflow the stack
// of whoever touches it. Every reader of outside JSON checks the text against
// kMaxJsonDepth first and treats a deeper one as unreadable.
#include <cstddef>
#include <string_view>

namespace quorvex_common {

// Arrays and objects inside one another, the outermost counting as 1. No
// reply or file this program reads comes anywhere near it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether no bracket of `text` sits deeper than `limit` levels: one linear
// pass that honours strings and their escapes, so brackets inside strings do
// not count. The text need not be valid JSON (an invalid one is left to the
// parser to refuse).
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace quorvex_common
