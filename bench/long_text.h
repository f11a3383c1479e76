#pragma once
// The long input the streaming benchmarks send.
#include <string>

namespace quorvex::bench {

// Paragraphs of about 600 characters of four-letter words.
inline std::string long_text(size_t bytes) {
  std::string out;
  out.reserve(bytes + 700);
  const char* words[] = {"time ", "word ", "page ", "text ", "line ", "book ", "file ", "note "};
  size_t i = 0;
  while (out.size() < bytes) {
    for (int w = 0; w < 120; ++w) out += words[i++ % 8];
    out.back() = '.';
    out += "\n\n";
  }
  return out;
}

}  // namespace quorvex::bench
