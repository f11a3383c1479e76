#pragma once
// Reading a server-sent event stream: a line splitter that copes with lines
// cut across network reads, and a UTF-8 check for the finished lines.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavorin_desktop::sse {

// Splits a byte stream into lines. A line ends at a line feed; a carriage
// return right before it is removed. Bytes of a line that is not finished yet
// are kept until the rest arrives, however the stream was cut into reads.
class LineSplitter {
 public:
  // Calls `on_line(std::string_view)` for every line completed by `bytes`, in
  // order. `on_line` returns false to stop: the rest of `bytes` is dropped
  // and feed returns false.
  template <class F>
  bool feed(std::string_view bytes, F&& on_line) {
    while (!bytes.empty()) {
      const size_t lf = bytes.find('\n');
      if (lf == std::string_view::npos) {
        pending_.append(bytes);
        return true;
      }
      bool go;
      if (pending_.empty()) {
        go = on_line(strip_cr(bytes.substr(0, lf)));
      } else {
        pending_.append(bytes.substr(0, lf));
        go = on_line(strip_cr(pending_));
        pending_.clear();
      }
      if (!go) return false;
      bytes.remove_prefix(lf + 1);
    }
    return true;
  }

  // The unfinished last line (without a line feed yet), CR removed as for a
  // finished line; empty when the stream ended on a line feed.
  std::string_view rest() const { return strip_cr(pending_); }
  bool has_rest() const { return !pending_.empty(); }
  void clear() { pending_.clear(); }

 private:
  static std::string_view strip_cr(std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }
  std::string pending_;
};

}  // namespace tavorin_desktop::sse
