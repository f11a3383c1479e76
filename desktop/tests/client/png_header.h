#pragma once
// An image file as small as the engine reads: the PNG signature and the
// header chunk that give its size.
#include <cstdint>
#include <string>

namespace quorvex::testing {

// The smallest PNG prefix the engine reads the size from.
inline std::string png(uint32_t w, uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
  b += std::string("\x08\x06\0\0\0", 5);
  return b;
}

}  // namespace quorvex::testing
