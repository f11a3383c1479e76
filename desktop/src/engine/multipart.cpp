/*
 * Builds multipart/form-data bodies as text that goes around a file's bytes. multipart_pieces()
 * escapes the file name, draws boundaries until one clashes with nothing in the body, then writes
 * the fields and the file part's header into the head and the closing delimiter into the tail.
 * build_multipart() joins head, file and tail in one buffer. The shared state is a generator per
 * thread and one atomic counter, so drawing a boundary takes no lock.
 */
#include "desktop/src/engine/multipart.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace tavorin_desktop::serve {
namespace {

std::atomic<std::uint64_t> g_diarize_counter{0};

// An empty string counts as blank too, since the search then finds nothing.
bool all_space(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

void append_field(std::string& out, const std::string& boundary, const FormField& f) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += f.name;
  out += "\"\r\n\r\n";
  out += f.value;
  out += "\r\n";
}

}  // namespace

std::string random_boundary() {
  thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    // One draw of random_device gives 32 bits, so two are joined to fill the 64-bit seed.
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }()};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rng()));
  return std::string("----quorvexDesktopBoundary") + hex;
}

std::string diarize_boundary() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  // A clock set before the epoch leaves the time at 0, and the counter alone then tells boundaries
  // apart.
  if (since.count() > 0) {
    // Whole seconds and the remainder are converted apart, so the large multiplication runs in
    // unsigned 64-bit: 1.5 s gives 1 * 1,000,000,000 + 500,000,000.
    const auto secs = duration_cast<std::chrono::seconds>(since);
    nanos = static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ull +
            static_cast<std::uint64_t>(duration_cast<nanoseconds>(since - secs).count());
  }
  const std::uint64_t n = g_diarize_counter.fetch_add(1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "----quorvexDiarize%016llx%08llx",
                static_cast<unsigned long long>(nanos), static_cast<unsigned long long>(n));
  return buf;
}

std::string pick_boundary(const std::function<std::string()>& draw,
                          std::initializer_list<std::string_view> parts) {
  // A random draw clashes about never; only a draw that is not random can
  // fail this often.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string b = draw();
    // An empty draw counts as a clash, because an empty string is found in any text.
    bool clash = b.empty();
    for (std::string_view p : parts)
      if (!clash && p.find(b) != std::string_view::npos) clash = true;
    if (!clash) return b;
  }
  throw std::logic_error("no multipart boundary absent from the body");
}

// A percent sign already in the name stays as it is, so `a"b` and `a%22b` both come out as
// `a%22b`.
std::string quote_safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

MultipartPieces multipart_pieces(const std::vector<FormField>& fields, std::string_view file,
                                 std::string_view file_name,
                                 const std::function<std::string()>& draw) {
  // With a single piece there is no join, so the span overload skips its join check.
  const std::string_view one[] = {file};
  return multipart_pieces(fields, one, file_name, draw);
}

MultipartPieces multipart_pieces(const std::vector<FormField>& fields, std::span<const std::string_view> file,
                                 std::string_view file_name,
                                 const std::function<std::string()>& draw) {
  const std::string safe_name = quote_safe_file_name(file_name);
  // Everything but the file bytes, joined, so one search covers the fields.
  std::string texts;
  for (const FormField& f : fields) {
    // The newlines keep the end of one text and the start of the next from matching a boundary
    // together, as the default draw holds no newline.
    texts += f.name;
    texts += '\n';
    texts += f.value;
    texts += '\n';
  }
  texts += safe_name;
  // A boundary must occur in no piece and span no join between pieces: the
  // bytes within one boundary's length either side of each join (across
  // short pieces too) are checked as one text.
  auto clashes = [&](const std::string& b) {
    if (b.empty() || texts.find(b) != std::string::npos) return true;
    for (std::string_view piece : file)
      if (piece.find(b) != std::string_view::npos) return true;
    // A match across a join has at least one byte on each side, so one side holds at most size - 1
    // bytes: 41 for the 42 characters of random_boundary(). The empty case has returned above, so
    // this cannot wrap.
    const size_t w = b.size() - 1;
    for (size_t i = 0; i + 1 < file.size(); ++i) {
      std::string before, after;
      // Walks back from the piece before the join, putting each tail in front to keep the byte
      // order. With w = 5 and pieces "ab", "c", "defgh", the second join gives "abc" before and
      // "defgh" after.
      for (size_t k = i + 1; k-- > 0 && before.size() < w;) {
        const size_t take = std::min(w - before.size(), file[k].size());
        before.insert(0, file[k].substr(file[k].size() - take));
      }
      for (size_t k = i + 1; k < file.size() && after.size() < w; ++k)
        after += file[k].substr(0, w - after.size());
      if ((before + after).find(b) != std::string::npos) return true;
    }
    return false;
  };
  MultipartPieces p;
  for (int attempt = 0;; ++attempt) {
    // A random draw clashes about never; only a draw that is not random can
    // fail this often.
    if (attempt == 64) throw std::logic_error("no multipart boundary absent from the body");
    p.boundary = draw();
    if (!clashes(p.boundary)) break;
  }
  for (const FormField& f : fields) append_field(p.head, p.boundary, f);
  p.head += "--";
  p.head += p.boundary;
  p.head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  p.head += safe_name;
  p.head += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  // The leading CR LF belongs to the delimiter, not to the file, so the file's bytes arrive
  // unchanged.
  p.tail = "\r\n--" + p.boundary + "--\r\n";
  return p;
}

std::vector<FormField> transcription_fields(const std::string& model, bool word_timestamps, bool punctuate,
                                            const std::string* context) {
  std::vector<FormField> fields;
  fields.push_back({"model", model});
  if (word_timestamps) {
    fields.push_back({"response_format", "verbose_json"});
    fields.push_back({"timestamp_granularities[]", "word"});
  }
  if (punctuate) fields.push_back({"punctuate", "true"});
  // A null or blank context sends no field; any other is sent untrimmed.
  if (context && !all_space(*context)) fields.push_back({"context", *context});
  return fields;
}

std::pair<std::string, std::string> build_multipart(const std::string& model, std::string_view file,
                                                    std::string_view file_name,
                                                    bool word_timestamps, bool punctuate,
                                                    const std::string* context) {
  MultipartPieces p =
      multipart_pieces(transcription_fields(model, word_timestamps, punctuate, context), file, file_name);
  std::string body;
  body.reserve(file.size() + 512 + p.head.size());
  body += p.head;
  body += file;
  body += p.tail;
  return {std::move(body), p.content_type()};
}

}  // namespace tavorin_desktop::serve
