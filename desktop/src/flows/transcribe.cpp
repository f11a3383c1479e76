/*
 * Holds the steps one transcription run repeats for each segment, and the write of its subtitle
 * file. OcrWait::check says whether to cut now or sleep a step, next_segment cuts a piece and
 * passes it to a SendFn such as the one engine_sender makes, and add_segment folds the outcome
 * into lists the caller owns. A failed segment travels the same path as a good one and ends up as
 * a row, so one failure does not end the transcript here. write_file stands apart and reports
 * plain errno values.
 */
#include "desktop/src/flows/transcribe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/src/utf8.h"

namespace tavorin_desktop::transcribe {
namespace {

namespace utf8 = quorvex_common::utf8;
namespace fs = std::filesystem;

}  // namespace

// ---------------------------------------------------------------- transcript

void add_segment(std::vector<Row>& rows, std::vector<subtitle::WordTs>& words,
                 std::vector<timings::Timings>& run_timings, uint64_t index, float start,
                 const quorvex::Result<serve::TranscribeResult>& outcome) {
  Row row;
  row.start = start;
  if (!outcome) {
    row.text = failure_text(index, outcome.error().message());
    row.failed = true;
  } else {
    const serve::TranscribeResult& r = outcome.value();
    run_timings.insert(run_timings.end(), r.timings.begin(), r.timings.end());
    const bool had_words = !words.empty();
    for (size_t i = 0; i < r.words.size(); ++i) {
      // The result's times count from the segment's own beginning: a word starting at 1.5 in a
      // segment with start 30 ends up at 31.5.
      subtitle::WordTs w = r.words[i];
      w.start += start;
      w.end += start;
      if (i == 0 && had_words && w.surface) w.surface = "\n" + *w.surface;
      words.push_back(std::move(w));
    }
    row.text = r.text;
  }
  // Tested last, so a segment without text still leaves its timings and words behind.
  if (!utf8::is_blank(row.text)) rows.push_back(std::move(row));
}

std::vector<history::TranscriptPiece> pieces(const std::vector<Row>& rows) {
  std::vector<history::TranscriptPiece> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back({r.text, r.failed});
  return out;
}

// ---------------------------------------------------------------- OCR wait

OcrWait::Step OcrWait::check(bool ocr_busy, Clock::time_point now) {
  // With a budget of 30 s and OCR busy from 0 s on, a check at 29.8 s gives Sleep and one at 30 s
  // gives Go; gave_up_ then skips this branch for good.
  if (ocr_busy && !gave_up_) {
    if (!started_) {
      started_ = now;
      ++waited_;
    }
    if (now - *started_ < budget_) return Step::Sleep;
    gave_up_ = true;
  }
  started_.reset();
  return Step::Go;
}

// ---------------------------------------------------------------- background steps

SendFn engine_sender(double time_scale, quorvex_common::CancelToken cancel) {
  return [time_scale, cancel](std::span<const int16_t> samples, const Options& o) {
    return serve::transcribe_pcm(samples, o.model, o.words, o.punctuate, o.context, time_scale, cancel);
  };
}

std::optional<SegmentDone> next_segment(quorvex_audio::split::Splitter& splitter, const Options& options,
                                        const SendFn& send) {
  std::optional<quorvex_audio::split::Segment> seg = splitter.next_segment();
  if (!seg) return std::nullopt;
  // A failed send is still a SegmentDone with the error inside; nullopt means the end of the audio
  // and nothing else.
  return SegmentDone{seg->index, seg->start, send(seg->samples, options)};
}

// ---------------------------------------------------------------- subtitle export

quorvex::Result<void, std::error_code> write_file(const fs::path& path, std::string_view text) {
  auto fail = [](int e) { return std::error_code(e, std::generic_category()); };
  if (path.empty() || !path.has_filename()) return fail(EINVAL);
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // The same folder means the same file system, which rename needs. mkstemp fills in the six X in
  // place, so the string must be writable.
  std::string tmp = (dir / ("." + path.filename().string() + ".quorvex-XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close and unlink, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(e);
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; a subtitle is an ordinary document.
  (void)::fchmod(fd, 0644);
  // Synced before the rename, so the final name is not given to text the disk has yet to take. The
  // first error wins: close's counts if fsync had none.
  int e = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return fail(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(tmp.c_str());
    return fail(e);
  }
  return {};
}


}  // namespace tavorin_desktop::transcribe
