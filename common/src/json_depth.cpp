#include "common/src/json_depth.h"

#include <cstring>

namespace quorvex_common {

bool json_depth_within(std::string_view text, std::size_t limit) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t depth = 0;
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '"':
        // Skip the string: to its closing quote, stepping over escapes.
        for (;;) {
          const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
          if (!q) return true;  // unterminated: nothing more can open
          const char* quote = static_cast<const char*>(q);
          // The quote is escaped when an odd number of backslashes precede it.
          std::size_t backslashes = 0;
          for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++backslashes;
          p = quote + 1;
          if (backslashes % 2 == 0) break;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quorvex_common
