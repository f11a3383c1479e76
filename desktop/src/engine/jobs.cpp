/*
 * Describes long engine jobs as JobSpec values and carries them through start, observation and
 * end. A factory picks arguments, parser, finish reader and teardown; spawn() creates the files
 * and starts the engine writing into them, and the resulting child and files go into a RunSlot.
 * While the run lasts, read_log_tail() feeds the spec's progress parser; afterwards finish() turns
 * exit status and files into an Outcome and deletes the files. RunSlot's state leaves Open at most
 * once, and that single step under its mutex decides who cleans up when a cancel races with a
 * spawn.
 */
#include "desktop/src/engine/jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "common/src/profile.h"
#include "common/src/utf8.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/engine.h"

namespace fs = std::filesystem;

namespace tavorin_desktop::jobs {
namespace {

using namespace std::chrono_literals;

// Relaxed ordering is enough: the atomic increment alone keeps the numbers distinct, and no other
// data is published through this counter.
std::atomic<uint64_t> g_stems{0};

std::optional<Progress> download_progress(std::string_view log) {
  auto p = serve::parse_download_progress(log);
  if (!p) return std::nullopt;
  // Filled by position: pct, speed, detail, verifying, dest. Reordering the fields of Progress
  // would silently change what these initializers mean.
  return Progress{p->pct, p->speed, {}, false, std::nullopt};
}

// The current line: the last segment between "\r"s and "\n"s that is not
// blank once trimmed.
std::string_view current_line(std::string_view log) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  // Walks backwards one segment at a time. For "a\rb\r\n" the first two segments, after "\n" and
  // between "\r" and "\n", are empty, and the third yields "b". A log of blanks alone gives an
  // empty view.
  size_t end = log.size();
  while (end > 0) {
    size_t start = log.find_last_of("\r\n", end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view seg = log.substr(start, end - start);
    size_t a = seg.find_first_not_of(kBlank);
    if (a != std::string_view::npos) {
      size_t b = seg.find_last_not_of(kBlank);
      return seg.substr(a, b - a + 1);
    }
    // No separator is left before this segment; without the break, start - 1 would wrap around to
    // a huge index.
    if (start == 0) break;
    end = start - 1;
  }
  return {};
}

std::optional<Progress> migrate_progress(std::string_view log) {
  auto p = serve::parse_migrate_progress(log);
  if (!p) return std::nullopt;
  return Progress{p->pct, {}, p->detail, false, std::nullopt};
}

std::optional<Progress> ft_progress(std::string_view log) {
  auto p = serve::parse_ft_download_pct(log);
  if (!p) return std::nullopt;
  return Progress{std::to_string(*p), {}, {}, false, std::nullopt};
}

// The reason a failed run gives in its log, or the kind's fallback text.
quorvex::Error failure(const Files& files, std::string_view fallback_key) {
  if (auto reason = serve::read_index_error(files.log)) return quorvex::Error(std::move(*reason));
  return quorvex::Error(std::string(i18n::tr(fallback_key)));
}

// A finish reader whose success carries nothing.
FinishReader plain_finish(std::string_view fallback_key) {
  // The lambda keeps only a view of the key, so the key must outlive the spec; the callers here
  // pass string literals. It is translated when the run ends, not when the spec is built.
  return [fallback_key](const process::ExitStatus& st, const Files& files) -> Outcome {
    if (!st.success()) return failure(files, fallback_key);
    return Value{};
  };
}

}  // namespace

std::optional<Progress> model_download_progress(std::string_view log) {
  Progress out;
  bool any = false;
  if (auto p = serve::parse_download_progress(log)) {
    out.pct = p->pct;
    out.speed = p->speed;
    any = true;
  }
  if (current_line(log).find("校验中") != std::string_view::npos) {
    out.verifying = true;
    any = true;
  }
  // Only a destination named before the first progress line counts: the
  // engine names it up front, and a later line is some other message. A
  // progress line starts with the arrow and holds a percent sign.
  constexpr std::string_view kDestHead = "⬇ 落位：";
  // Stays npos when no progress line is found, and substr(0, npos) below then searches the whole
  // text for a destination.
  size_t first_progress = std::string_view::npos;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(at, end - at);
    // The destination line starts with the same arrow and its path may contain a percent sign, so
    // it has to be excluded by its own head. Otherwise a folder such as "/m/50%" would count as
    // progress and cut off the very line that names it.
    if (line.starts_with("⬇ ") && !line.starts_with(kDestHead) && line.find('%') != std::string_view::npos) {
      first_progress = at;
      break;
    }
    // Steps over one separator. A "\r\n" pair yields an empty line, which matches nothing, and at
    // the end of the text this moves past size() and ends the loop.
    at = end + 1;
  }
  if (auto dest = serve::parse_download_destination(log.substr(0, first_progress))) {
    out.dest = std::move(*dest);
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<Progress> import_progress(std::string_view log) {
  Progress out;
  bool any = false;
  if (auto p = serve::parse_download_progress(log)) {
    out.pct = p->pct;
    out.speed = p->speed;
    any = true;
  }
  if (current_line(log).starts_with("⬇ 复制中")) {
    out.copying = true;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

namespace {

// A success whose log names no destination, or cannot be read, is still a success, with an empty
// value.
Outcome download_finish(const process::ExitStatus& st, const Files& files) {
  if (!st.success()) return failure(files, "models.dl_failed");
  auto text = jobfiles::read_utf8(files.log);
  if (text)
    if (auto dest = serve::parse_download_destination(*text)) return Value{std::move(*dest)};
  return Value{};
}

Outcome bench_finish(const process::ExitStatus& st, const Files& files) {
  if (!st.success()) return failure(files, "bench.failed_unknown");
  // Exit status zero is not enough here: without a readable measurement the run is reported as an
  // error.
  if (files.result)
    if (auto view = serve::bench_read(*files.result)) return Value{std::move(*view)};
  return quorvex::Error(std::string(i18n::tr("bench.unmeasured")));
}

// Leaves result_name and refused unset; a factory that needs them adds them to the returned spec.
JobSpec make(Kind kind, std::vector<std::string> args, std::chrono::milliseconds period, ProgressParser progress,
             FinishReader finish, Teardown teardown = Teardown::KillAndDelete) {
  JobSpec s;
  s.kind = kind;
  s.args = std::move(args);
  s.log_name = unique_stem(kind) + ".log";
  s.period = period;
  s.progress = std::move(progress);
  s.finish = std::move(finish);
  s.teardown = teardown;
  return s;
}

// The error_code overload keeps a failed removal from throwing, so cleanup paths can go on to the
// next file.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts; 0 for a byte no sequence starts with.
size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong encodings, and leads above 0xF4 would pass U+10FFFF,
  // so neither starts a valid sequence.
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// `text` without a character cut off at its end.
std::string_view whole_chars_at_end(std::string_view text) {
  size_t n = text.size();
  // Looks back at most four bytes, the longest UTF-8 sequence, for the last lead byte. If the text
  // ends in E6 A0, the lead at back = 2 announces 3 bytes, so both go; with E6 A0 A1 the lead is
  // at back = 3 and the text stays whole. Malformed bytes are left in place for the caller's
  // validity check.
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(text[n - back]);
    if (is_continuation(c)) continue;
    size_t len = sequence_length(c);
    if (len > back) return text.substr(0, n - back);
    break;
  }
  return text;
}

}  // namespace

std::string_view kind_word(Kind k) {
  switch (k) {
    case Kind::Migration: return "migrate";
    case Kind::KbIndex: return "kb-index";
    case Kind::Import: return "import";
    case Kind::FtDownload: return "ft-download";
    case Kind::ModelDownload: return "download";
    case Kind::Bench: return "bench";
    case Kind::GpuBackend: return "backend";
  }
  // Reached only by a value outside the enumerators, as the switch covers all of them.
  return "job";
}

std::string unique_stem(Kind k) {
  // fetch_add returns the old value, so the first stem of a process carries 1.
  uint64_t n = g_stems.fetch_add(1, std::memory_order_relaxed) + 1;
  return "quorvex-" + std::string(kind_word(k)) + "-" + std::to_string(process::self_pid()) + "-" +
         std::to_string(n) + "-" + std::to_string(quorvex_common::now_millis());
}

// ------------------------------------------------------------------ the seven kinds

JobSpec model_download(const std::string& model_id, bool confirm, const std::optional<std::string>& dest) {
  JobSpec s = make(Kind::ModelDownload, serve::download_job(model_id, confirm, dest).args, 1s,
                   model_download_progress, download_finish);
  // A refusal is only recorded here; spawn() reports it before touching the disk. A bad model id
  // takes precedence over a bad destination.
  if (!serve::positional_ok(model_id)) s.refused = std::string(i18n::tr("serve.err.bad_model_ref"));
  else if (dest && !serve::positional_ok(*dest)) s.refused = std::string(i18n::tr("serve.err.bad_value"));
  return s;
}

JobSpec migration(const std::string& models_dir) {
  JobSpec s = make(Kind::Migration, serve::migrate_job(models_dir).args, 1s, migrate_progress,
                   plain_finish("settings.models_dir.migrate_failed"));
  if (!serve::positional_ok(models_dir)) s.refused = std::string(i18n::tr("serve.err.bad_value"));
  return s;
}

JobSpec kb_index(int64_t kb_id) {
  // The empty parser marks a kind whose log is not read for progress.
  return make(Kind::KbIndex, serve::kb_index_job(kb_id).args, 2s, {}, plain_finish("kb.status.failed"));
}

// Imports and GPU-backend downloads outlive the desktop: quitting (or the
// relaunch of an update) would otherwise throw away a copy or a download
// half done. What they leave is the engine's to tell: the next start reads the
// imported models and the installed backends from it, and the orphan sweep
// removes the logs once their runs are over.
JobSpec import_add(const std::string& path, bool move) {
  return make(Kind::Import, serve::import_add_job(path, move).args, 500ms, import_progress,
              plain_finish("models.import.err"), Teardown::LeaveRunning);
}

JobSpec gpu_backend(const std::string& name) {
  JobSpec s = make(Kind::GpuBackend, serve::backends_download_job(name).args, 1s, download_progress,
                   plain_finish("engine.cuda_dl_failed"), Teardown::LeaveRunning);
  if (!serve::positional_ok(name)) s.refused = std::string(i18n::tr("serve.err.bad_value"));
  return s;
}

JobSpec ft_download(const std::string& job_id) {
  return make(Kind::FtDownload, serve::finetune_download_job(job_id).args, 1s, ft_progress,
              plain_finish("finetune.err.download"));
}

// Takes two counter values per run, one here and one inside make() whose name is then replaced.
// Gaps in the numbering do no harm, since only uniqueness counts.
JobSpec bench(const std::string& model_id) { return bench_named(model_id, unique_stem(Kind::Bench)); }

JobSpec bench_named(const std::string& model_id, const std::string& stem) {
  JobSpec s = make(Kind::Bench, {"--json", "bench", model_id}, 1s, {}, bench_finish);
  // Both names must come from the same stem, so this overrides the log name make() has chosen.
  s.log_name = stem + ".log";
  s.result_name = stem + ".json";
  return s;
}

// ------------------------------------------------------------------ mechanics

quorvex::Result<Started> spawn(const JobSpec& spec) {
  if (spec.refused) return quorvex::Error(*spec.refused);
  auto dir = jobfiles::dir();
  if (!dir) return std::move(dir).error();
  Files files{*dir / jobfiles::safe_name(spec.log_name), std::nullopt};
  if (spec.result_name) files.result = *dir / jobfiles::safe_name(*spec.result_name);

  // Files are created one by one; whatever was made goes again on a failure.
  std::vector<fs::path> made;
  // Captures the list by reference, so it also sees files added after this point.
  auto undo = [&made] {
    for (const auto& p : made) remove_quietly(p);
  };
  // The result file comes first, and a null pointer stands for a kind without one.
  for (const fs::path* p : {files.result ? &*files.result : nullptr, &files.log}) {
    if (!p) continue;
    if (auto r = jobfiles::create_empty(*p); !r) {
      undo();
      return std::move(r).error();
    }
    // Recorded only after creation succeeded, so undo never deletes a file this call did not make.
    made.push_back(*p);
  }

  process::Command cmd = serve::engine_cli_command();
  cmd.args(spec.args);
  // A run that outlives us must not be ended by the engine when we go.
  if (spec.teardown == Teardown::KillAndDelete)
    serve::with_parent_pid(cmd);
  else
    cmd.env_remove(serve::kParentPidEnv);
  cmd.set_stdin(process::Stdio::null())
      .set_stdout(files.result ? process::Stdio::file(*files.result) : process::Stdio::null())
      .set_stderr(process::Stdio::file(files.log));
  auto child = cmd.spawn();
  if (!child) {
    undo();
    return std::move(child).error();
  }
  // From here the caller owns both the child and the files; nothing in spawn() removes them any
  // more.
  return Started{std::move(*child), std::move(files)};
}

std::optional<std::string> read_log_tail(const fs::path& log, size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before fstat can reject it, and O_NOFOLLOW
  // fails on a symbolic link as the last path component.
  int fd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // For a log of 100000 bytes and a limit of 65536, reading starts at 34464; a shorter log is read
  // from 0.
  off_t start = st.st_size > static_cast<off_t>(max_bytes) ? st.st_size - static_cast<off_t>(max_bytes) : 0;
  std::string out;
  out.resize(static_cast<size_t>(st.st_size - start));
  size_t got = 0;
  // The length was fixed by fstat, so bytes the engine appends meanwhile wait for the next
  // reading. If the file shrank, pread returns 0 and the buffer is cut to what arrived.
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  std::string_view text = out;
  // At offset 0 nothing was cut, so a leading continuation byte is truly malformed and is left for
  // the validity check to reject.
  if (start > 0) {
    // The cut may have landed inside a character: its remaining bytes go.
    size_t skip = 0;
    while (skip < 3 && skip < text.size() && is_continuation(static_cast<unsigned char>(text[skip]))) ++skip;
    text.remove_prefix(skip);
  }
  // Must precede the validity check: a character the engine has half written would otherwise
  // discard the whole tail.
  text = whole_chars_at_end(text);
  if (!quorvex_common::utf8::valid(text)) return std::nullopt;
  return std::string(text);
}

void remove_files(const Files& files) {
  remove_quietly(files.log);
  if (files.result) remove_quietly(*files.result);
}

Outcome finish(const JobSpec& spec, const process::ExitStatus& status, const Files& files) {
  // The outcome has to own its data, because the files it was read from are gone when this
  // returns.
  Outcome out = spec.finish ? spec.finish(status, files) : plain_finish("jobs.failed_unknown")(status, files);
  remove_files(files);
  return out;
}

// ------------------------------------------------------------------ RunSlot

bool RunSlot::adopt(Started started) {
  std::unique_lock lock(mu_);
  if (state_ == State::Open) {
    files_ = started.files;
    child_ = std::move(started.child);
    return true;
  }
  // Copied under the lock and still right after unlocking, since no state leads back to Open.
  // Unlocking matters because kill_and_reap() waits, and would hold up every other member of the
  // slot.
  const bool kill = state_ == State::Cancelled;
  lock.unlock();
  // The files go first: once the child is seen gone, its files are too.
  if (kill) {
    remove_files(started.files);
    (void)started.child.kill_and_reap();
  }
  return false;
}

RunSlot::Poll RunSlot::poll() {
  std::lock_guard lock(mu_);
  // Tested before the child, because cancel() and release() also empty child_ and the slot would
  // otherwise look as if it were still starting.
  if (state_ != State::Open) return {Poll::Kind::Gone, {}};
  if (!child_) return {Poll::Kind::Starting, {}};
  auto r = child_->try_wait();
  if (!r) return {Poll::Kind::Ended, {}};
  // Two layers: the outer result says whether the query worked, the inner optional is empty while
  // the process runs.
  if (!*r) return {Poll::Kind::Running, {}};
  return {Poll::Kind::Ended, **r};
}

void RunSlot::cancel() {
  std::optional<process::Child> child;
  std::optional<Files> files;
  {
    std::lock_guard lock(mu_);
    if (state_ != State::Open) return;
    // Set even when no child has arrived yet; this is what makes a later adopt() clean up.
    state_ = State::Cancelled;
    child = std::move(child_);
    // A moved-from optional still counts as engaged, so without the reset pid() would ask an
    // emptied handle.
    child_.reset();
    files = std::move(files_);
    files_.reset();
  }
  if (files) remove_files(*files);
  if (child) (void)child->kill_and_reap();
}

void RunSlot::release() {
  std::lock_guard lock(mu_);
  if (state_ != State::Open) return;
  state_ = State::Released;
  child_.reset();  // dropping a handle leaves the process alone
  files_.reset();
}

bool RunSlot::cancelled() const {
  std::lock_guard lock(mu_);
  return state_ == State::Cancelled;
}

std::optional<pid_t> RunSlot::pid() const {
  std::lock_guard lock(mu_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

std::optional<Files> RunSlot::files() const {
  std::lock_guard lock(mu_);
  // Returns a copy that can be used without the lock, though the files it names may be deleted at
  // any moment.
  return files_;
}

}  // namespace tavorin_desktop::jobs
