// Long engine jobs: their engine arguments and the readers of their logs.
#include <string>
#include <vector>

#include "common/src/profile.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/job_args.h"
#include "desktop/src/engine/cmd.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::serve {
namespace {

using quorvex_common::trim_unicode;

// kDestMarker begins with these same bytes, so a destination line also passes a test for kArrow.
// The progress parser tells them apart by requiring "%" and "MB/s" as well.
constexpr std::string_view kArrow = "\xE2\xAC\x87 ";            // "⬇ "
constexpr std::string_view kDestMarker = "\xE2\xAC\x87 落位：";  // "⬇ 落位："

// A log cut at every carriage return and every line feed, each on its own, so a
// progress bar redrawn with "\r" yields one segment per redraw.
std::vector<std::string_view> segments(std::string_view text) {
  // The pieces are views into `text`, so the text must outlive them.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last break is always added, even when empty: "a\r\nb" gives "a", "" and
  // "b", and an empty text gives one empty segment. Readers therefore have to skip blanks
  // themselves.
  out.push_back(text.substr(start));
  return out;
}

// The last segment that is not blank, trimmed.
std::optional<std::string_view> current_line(std::string_view text) {
  auto segs = segments(text);
  // Searching from the end passes over the empty piece that a closing line break leaves behind.
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    auto t = trim_unicode(*it);
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of ASCII digits that ends right before the line's first '%' (possibly
// empty; the whole line when there is no '%').
std::string_view digits_before_pct(std::string_view line) {
  size_t end = line.find('%');
  if (end == std::string_view::npos) end = line.size();
  size_t b = end;
  while (b > 0 && is_digit(line[b - 1])) --b;
  return line.substr(b, end - b);
}

// As digits_before_pct, but a decimal fraction stays whole: "37.5%" gives
// "37.5" rather than the "5" after the point.
std::string_view decimal_before_pct(std::string_view line) {
  std::string_view frac = digits_before_pct(line);
  // digits_before_pct returns a part of `line` itself, even when empty, so the pointer difference
  // is its index in the line.
  size_t b = static_cast<size_t>(frac.data() - line.data());
  // `b < 2` guards the two look-backs. A point without a digit before it is not taken as a
  // fraction, so ".5%" gives "5".
  if (frac.empty() || b < 2 || line[b - 1] != '.' || !is_digit(line[b - 2])) return frac;
  // For "37.5%", `frac` is "5" at index 3; `a` starts at the point, index 2, and moves back to 0,
  // so the result is the 4 characters "37.5".
  size_t a = b - 1;
  while (a > 0 && is_digit(line[a - 1])) --a;
  return line.substr(a, b + frac.size() - a);
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

}  // namespace

// ------------------------------------------------------------------ arguments

JobSpec download_job(const std::string& model_id, bool confirm, const std::optional<std::string>& dest) {
  // `-y` is added only when `confirm` is set, whereas the migrate, index, import and backend jobs
  // below always pass it.
  JobSpec s{{"download", model_id}};
  if (dest) {
    s.args.push_back("--to");
    s.args.push_back(*dest);
  }
  if (confirm) s.args.push_back("-y");
  return s;
}

JobSpec migrate_job(const std::string& models_dir) {
  return {{"config", "set", "models-dir", models_dir, "--migrate", "-y"}};
}

JobSpec kb_index_job(int64_t kb_id) { return {{"kb", "index", std::to_string(kb_id), "-y"}}; }

JobSpec import_add_job(const std::string& path, bool move) {
  JobSpec s{{"import", "add", path}};
  if (move) s.args.push_back("--move");
  s.args.push_back("-y");
  return s;
}

JobSpec backends_download_job(const std::string& name) { return {{"backends", "download", name, "-y"}}; }

JobSpec finetune_download_job(const std::string& job_id) { return {{"finetune", "download", job_id}}; }

// ------------------------------------------------------------------ readers

std::optional<DownloadProgress> parse_download_progress(std::string_view log) {
  auto line = current_line(log);
  if (!line || !line->starts_with(kArrow) || !contains(*line, "%") || !contains(*line, "MB/s"))
    return std::nullopt;
  std::string_view pct = digits_before_pct(*line);
  std::string_view head = *line;
  // For "⬇ 42% 3.1 MB/s" the head is "⬇ 42% 3.1", and the text after its last space is "3.1".
  if (size_t u = head.find(" MB/s"); u != std::string_view::npos) head = head.substr(0, u);
  std::string_view speed = head;
  if (size_t sp = head.rfind(' '); sp != std::string_view::npos) speed = head.substr(sp + 1);
  // Two spaces before "MB/s" leave the speed empty, which counts as no progress.
  if (pct.empty() || speed.empty()) return std::nullopt;
  return DownloadProgress{std::string(pct), std::string(speed)};
}

std::optional<std::string> parse_download_destination(std::string_view log) {
  // Searches from the start, unlike the progress readers, so the destination is still found after
  // many redraws of the bar.
  for (std::string_view seg : segments(log)) {
    // Leading white space goes; trailing white space is trimmed off the
    // candidate below anyway.
    seg = trim_unicode(seg);
    if (!seg.starts_with(kDestMarker)) continue;
    std::string_view rest = seg.substr(kDestMarker.size());
    std::string_view candidate;
    // The last "（/" is used so that an earlier one inside the folder name survives:
    // "/mnt/a（/dev/sdb1）" gives "/mnt/a".
    if (size_t p = rest.rfind("（/"); p != std::string_view::npos)
      candidate = rest.substr(0, p);
    else if (contains(rest, "（"))
      continue;
    else
      candidate = rest;
    candidate = trim_unicode(candidate);
    // A marker with no folder after it does not end the search.
    if (!candidate.empty()) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<MigrateProgress> parse_migrate_progress(std::string_view text) {
  auto line = current_line(text);
  if (!line || !contains(*line, "%") || !contains(*line, "模型")) return std::nullopt;
  std::string_view pct = decimal_before_pct(*line);
  if (pct.empty()) return std::nullopt;
  std::string detail;
  // The dot takes more than one byte in UTF-8, so its full length is skipped. "模型 37.5% · 3/8"
  // gives the detail "3/8"; without a dot the detail stays empty.
  if (size_t dot = line->find("·"); dot != std::string_view::npos)
    detail = std::string(trim_unicode(line->substr(dot + std::string_view("·").size())));
  return MigrateProgress{std::string(pct), std::move(detail)};
}

std::optional<uint8_t> parse_ft_download_pct(std::string_view text) {
  auto segs = segments(text);
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    // Segments without "%" are passed over, so the last percentage remains readable after other
    // output follows it.
    if (it->empty() || !contains(*it, "%")) continue;
    std::string_view digits = digits_before_pct(*it);
    // Stops here instead of falling back to an older segment, which would report outdated
    // progress.
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so a long run of digits cannot overflow `value`: "255" is
      // accepted, "256" gives nothing.
      if (value > 255) return std::nullopt;
    }
    return static_cast<uint8_t>(value);
  }
  return std::nullopt;
}

std::optional<std::string> read_index_error(const fs::path& log) {
  auto text = jobfiles::read_utf8(log);
  if (!text) return std::nullopt;
  // Asked before the search from the end, which could otherwise pick a line printed after the
  // panic message.
  if (auto panic = panic_message(*text)) return panic;
  auto segs = segments(*text);
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    std::string_view line = trim_unicode(*it);
    if (line.empty() || line.starts_with("note: run with") || line.starts_with("note: Some details are omitted") ||
        line == "stack backtrace:")
      continue;
    if (line.starts_with("Error:")) line = trim_unicode(line.substr(6));
    // A bare "Error:" ends the search, so an earlier, unrelated line is not shown as the cause.
    if (line.empty()) return std::nullopt;
    return std::string(line);
  }
  return std::nullopt;
}

}  // namespace tavorin_desktop::serve
