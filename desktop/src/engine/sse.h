#pragma once
// Reading a server-sent event stream: the line splitter of the event-stream
// format, coping with lines cut across network reads.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavorin_desktop::sse {

// Splits an event stream into lines. A line ends at CR LF, at LF or at a lone
// CR; a CR that ends one read and an LF that starts the next are one line end.
// A byte-order mark at the very start of the stream is skipped, however it
// was cut. Bytes of a line that is not finished yet are kept until the rest
// arrives. A line longer than `max_line` bytes (without its line end) stops
// the splitter for good: too_long() tells, and the stream cannot be read on.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = size_t{8} << 20;

  explicit LineSplitter(size_t max_line = kMaxLine) : max_line_(max_line) {}

  // Calls `on_line(std::string_view)` for every line completed by `bytes`, in
  // order. `on_line` returns false to stop: the rest of `bytes` is dropped
  // and feed returns false. It also returns false once a line is too long.
  template <class F>
  bool feed(std::string_view bytes, F&& on_line) {
    if (too_long_) return false;
    if (at_start_) skip_bom(bytes);
    while (!bytes.empty()) {
      if (after_cr_) {
        after_cr_ = false;
        if (bytes.front() == '\n') {
          bytes.remove_prefix(1);
          continue;
        }
      }
      const size_t end = line_end(bytes);
      const size_t len = end == std::string_view::npos ? bytes.size() : end;
      if (pending_.size() + len > max_line_) {
        too_long_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return false;
      }
      if (end == std::string_view::npos) {
        pending_.append(bytes);
        return true;
      }
      after_cr_ = bytes[end] == '\r';
      std::string_view line = bytes.substr(0, end);
      if (!pending_.empty()) {
        pending_.append(line);
        line = pending_;
      }
      bytes.remove_prefix(end + 1);
      const bool go = on_line(line);
      pending_.clear();
      if (!go) return false;
    }
    return true;
  }

  // The unfinished last line (no line end seen yet); empty when the stream
  // ended on a line end.
  std::string_view rest() const { return pending_; }
  bool has_rest() const { return !pending_.empty(); }
  bool too_long() const { return too_long_; }
  void clear() { pending_.clear(); }

 private:
  // Position of the first CR or LF, or npos.
  static size_t line_end(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '\n' || s[i] == '\r') return i;
    return std::string_view::npos;
  }

  // Takes the bytes of a leading byte-order mark off the front of `bytes`.
  // While the stream's first bytes could still be one, they wait in pending_;
  // once they cannot, they are ordinary text of the first line.
  void skip_bom(std::string_view& bytes) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (!bytes.empty()) {
      if (bytes.front() != kBom[pending_.size()]) {
        at_start_ = false;
        return;
      }
      pending_.push_back(bytes.front());
      bytes.remove_prefix(1);
      if (pending_.size() == kBom.size()) {
        pending_.clear();
        at_start_ = false;
        return;
      }
    }
  }

  std::string pending_;
  size_t max_line_;
  bool at_start_ = true;   // no byte past a possible byte-order mark seen yet
  bool after_cr_ = false;  // the last line ended in CR: an LF next belongs to it
  bool too_long_ = false;
};

}  // namespace tavorin_desktop::sse
