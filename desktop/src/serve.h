#pragma once
// The engine client: running the engine command `quorvex`, starting its local
// HTTP server, the shared pieces of every HTTP call, and the readers and
// setters of the engine's status and settings.
//
// Every function blocks its thread (a one-shot engine command for at most its
// time limit, see kCommandLimit; HTTP calls have the limits given per call), so
// call them from background threads, never from the UI thread.
//
// Failures that a page shows come back as text that is already the message to
// show, in the current UI language: runners return quorvex::Result<std::string>
// whose error has a single element, `error().message()`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/bench_view.h"
#include "desktop/src/data.h"
#include "desktop/src/model_records.h"
#include "desktop/src/process.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ runners

// Names the desktop's own process to the engine: set for long jobs and the
// device login, removed for the server and one-shot commands.
inline constexpr const char* kParentPidEnv = "QUORVEX_PARENT_PID";

// The engine program with no arguments, environment edits or redirections.
process::Command engine_cli_command();

// The locator behind engine_cli_command, for a given running executable: the
// program path or the bare name "quorvex". A candidate that is `exe` itself
// (compared canonically when both paths resolve) is skipped.
std::string resolve_engine_from(const std::filesystem::path& exe);

// A one-shot engine command (one that answers and exits, unlike the long jobs
// and the server) may run this long before it is killed and reaped and its
// caller gets "serve.err.timeout" (the captures: nothing). Generous, so only a
// hung engine reaches it; a command that may take longer names its own limit:
//   run_for_text(engine_cmd(args).time_limit(command_limit(std::chrono::minutes(10))))
inline constexpr std::chrono::milliseconds kCommandLimit{60'000};

// The limit applied for a nominal one: `nominal` times the scale below,
// at least 1 ms.
std::chrono::milliseconds command_limit(std::chrono::milliseconds nominal = kCommandLimit);
// Multiplies every command limit; 1 until set. Tests shrink it (a positive
// number; anything else is ignored).
void set_command_limit_scale(double scale);
double command_limit_scale();

// The message of a command killed at `limit`: "serve.err.timeout" with the
// limit in whole seconds (rounded up, at least 1).
std::string timeout_text(std::chrono::milliseconds limit);

// engine_cli_command + args, QUORVEX_PARENT_PID removed, all three standard
// streams on the null device, time limit command_limit(). The caller runs it
// (status(), output(), …; spawn() ignores the limit).
process::Command engine_cmd(const std::vector<std::string>& args);

// For long jobs and the device login: sets QUORVEX_PARENT_PID to our pid.
process::Command& with_parent_pid(process::Command& cmd);

// Standard output of the finished command when it started and exited with
// status 0 within its limit; nothing otherwise (standard error is discarded).
std::optional<std::string> engine_cmd_capture(const std::vector<std::string>& args);
// The same for an already built command (null input, captured output; the
// default limit when it has none).
std::optional<std::string> capture_output(const process::Command& cmd);

// Standard output as UTF-8 text (invalid sequences replaced), trimmed, when
// the command exited with status 0; otherwise the message to show: the cleaned
// standard error (see engine_error_text), "serve.err.unreachable_plain"
// when the command could not be started, or timeout_text when it ran out of
// time.
quorvex::Result<std::string> engine_run(const std::vector<std::string>& args);
// The same for an already built command (its stdio settings are replaced by
// null input and captured output; the default limit applies when it has none).
quorvex::Result<std::string> run_for_text(const process::Command& cmd);

// The message of a failed command's standard error: escape sequences removed;
// the panic message when there is one; otherwise the lines without the
// engine's log records and runtime advice, joined by "\n", a leading
// "Error:"/"error:" dropped, trimmed; "命令失败" when nothing is left.
std::string engine_error_text(std::string_view stderr_text);

// The message lines that follow the first panic header ("thread '…' panicked
// at …") up to the runtime's advice or the next header; nothing when none.
std::optional<std::string> panic_message(std::string_view text);

// Removes terminal control sequences (CSI, OSC and two-character escapes).
std::string strip_ansi(std::string_view text);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The engine server's port: serve_port of the shared configuration, read once
// per process on first use (11520 when the configuration cannot be loaded).
uint16_t engine_port();

// Starts `quorvex serve --port <engine_port>` detached (new session, no
// zombie, keeps running after we quit). Failures are silent: callers notice
// through the health probe.
void try_start_serve();

// ------------------------------------------------------------------ HTTP basics

// "http://127.0.0.1:<engine_port>", no trailing slash.
std::string base_url();

// "Bearer <key>", the key read anew from the configuration on every call (the
// fallback key when it cannot be loaded). Never log it.
std::string auth_header();

struct ErrorBody {
  std::optional<std::string> code;
  std::string message;
  bool operator==(const ErrorBody&) const = default;
};

// An HTTP error reply (status >= 400) as an optional error code and a message.
ErrorBody error_body(uint16_t status, std::string_view body);

// The message for a request that got no reply: "serve.err.slow" when the
// server still answers a health probe within 3 s, else "serve.err.unreachable".
std::string request_failed_msg();

// True when GET /health answered, within `limit` overall, a JSON object whose
// "service" text contains "quorvex".
bool health_within(std::chrono::milliseconds limit);
// The same against another base address.
bool health_within_at(const std::string& base, std::chrono::milliseconds limit);

// ------------------------------------------------------------------ status and settings

struct EngineStatusSnapshot {
  std::optional<std::string> loaded;
  std::optional<std::string> load_error;
  bool degraded = false;
  std::optional<bool> on_cpu;
  bool operator==(const EngineStatusSnapshot&) const = default;
};

// Result of api_key(): the engine answered with a usable key, with none, or
// could not be asked.
struct ApiKeyReply {
  enum class Kind { Key, NoKey, NotAsked };
  Kind kind = Kind::NotAsked;
  std::string key;  // Kind::Key only
  bool operator==(const ApiKeyReply&) const = default;
};

std::optional<data::SchedSnapshot> engine_sched();
EngineStatusSnapshot engine_status();
ApiKeyReply api_key();
// (effective folder, source)
std::optional<std::pair<std::string, std::string>> config_models_dir();
std::optional<bool> config_copy_input();
std::optional<uint32_t> config_idle_minutes();
std::optional<std::string> config_memory_guard();
std::optional<std::string> config_download_source();
std::map<std::string, std::string> engine_default_models();
std::map<std::string, double> memory_medians();
std::optional<double> model_avg_speed(const std::string& model_id);
std::optional<std::string> cuda_backend_recommendation();

// Setters: nothing on success, the message to show on failure.
std::optional<std::string> set_serve_port(uint16_t port);
std::optional<std::string> set_idle_unload(uint32_t minutes);
std::optional<std::string> set_engine_default_model(const std::string& capability,
                                                    const std::optional<std::string>& model_id);

// The readers above on a reply text (what the command printed), for callers
// that already hold one; failed results as above for invalid JSON.
namespace parse {
std::optional<data::SchedSnapshot> sched(std::string_view json);
EngineStatusSnapshot status(std::string_view json);
ApiKeyReply api_key(std::string_view json);
std::optional<std::pair<std::string, std::string>> models_dir(std::string_view json);
std::optional<bool> copy_input(std::string_view json);
std::optional<uint32_t> idle_minutes(std::string_view json);
std::optional<std::string> memory_guard(std::string_view json);
std::optional<std::string> download_source(std::string_view json);
std::map<std::string, std::string> default_models(std::string_view json);
std::map<std::string, double> memory_medians(std::string_view json);
std::optional<double> avg_speed(std::string_view json, const std::string& model_id);
std::optional<std::string> backend_recommendation(std::string_view json);
}  // namespace parse

// ------------------------------------------------------------------ tests only

namespace testing {
// Forgets the port read by engine_port(), so a test process that runs several
// cases against different servers reads the configuration again.
void reset_engine_port();
}  // namespace testing

}  // namespace tavorin_desktop::serve

// ------------------------------------------------------------------ streamed chat, transcription, diarization
// Declared in their own headers: StreamEvent, ChatMessage, chat_stream
// (serve_stream.h); TranscribeResult, transcribe_pcm, resplit_transcribe,
// build_multipart, multipart_json, diarize_audio (serve_asr.h). OCR is module
// serve_ocr (serve_ocr.h).
#include "desktop/src/serve_asr.h"
#include "desktop/src/serve_stream.h"

// ======================================================================
// Long jobs and the benchmark (serve_jobs.cpp, serve_bench.cpp)
// ======================================================================

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ long jobs
//
// A long job is the engine command started as a child process with
// QUORVEX_PARENT_PID set to our pid, standard input and output on the null
// device and standard error written to a log file. Job files live in the private
// folder of jobfiles::dir() (not the shared temporary folder); each is created
// empty, or emptied, just before its job starts. The caller owns the child and
// the files: it polls, kills and reaps the child and removes the files. Starters
// and readers block (file and process work): call them from background threads.

// A started job: the running child and its log.
struct Job {
  process::Child child;
  std::filesystem::path log;
};

// What a starter runs: the engine arguments and the log's file name.
struct JobSpec {
  std::vector<std::string> args;
  std::string log_name;
  bool operator==(const JobSpec&) const = default;
};

// The specs of the six jobs. Ids and names that go into a file name are reduced
// to ASCII letters, digits, '-', '.' and '_' first (jobfiles::safe_name).
// download <id> [--to <dest>] [-y]                  quorvex-download-<id>.log
JobSpec download_job(const std::string& model_id, bool confirm, const std::optional<std::string>& dest);
// config set models-dir <dir> --migrate -y          quorvex-migrate.log
JobSpec migrate_job(const std::string& models_dir);
// kb index <id> -y                                  quorvex-kb-index-<id>.log
JobSpec kb_index_job(int64_t kb_id);
// import add <path> [--move -y]                     quorvex-import-<our pid>-<seq>.log
JobSpec import_add_job(const std::string& path, bool move, uint64_t seq);
// backends download <name> -y                       quorvex-backend-<name>.log
JobSpec backends_download_job(const std::string& name);
// finetune download <job>                           quorvex-ft-download-<job>.log
JobSpec finetune_download_job(const std::string& job_id);

// Creates (or empties) the log, then starts the engine with the job's
// arguments. Errors are the operating system's: the log could not be created
// (no child is started) or the engine could not be started (the empty log is
// left in place).
quorvex::Result<Job> start_job(const JobSpec& spec);

quorvex::Result<Job> download_spawn(const std::string& model_id, bool confirm,
                                    const std::optional<std::string>& dest);
quorvex::Result<Job> migrate_spawn(const std::string& models_dir);
quorvex::Result<Job> kb_index_spawn(int64_t kb_id);
quorvex::Result<Job> import_add_spawn(const std::string& path, bool move, uint64_t seq);
quorvex::Result<Job> backends_download_spawn(const std::string& name);
quorvex::Result<Job> finetune_download_spawn(const std::string& job_id);

// Starts a job into a shared slot. A child still held there is killed and
// reaped first: jobs of one kind share a log name, and an old child left
// running would keep writing into the log the new job has just emptied (and
// would never be reaped). `start` is a starter call such as
// `[&] { return download_spawn(id, true, {}); }`; on success its child moves
// into the slot and the returned job's `child` is left empty.
template <class Start>
auto spawn_into(process::ChildSlot& slot, Start&& start) -> decltype(start()) {
  (void)slot.kill_and_reap();
  auto job = start();
  if (job) (void)slot.put(std::move(job->child));
  return job;
}

// Progress of a download, GPU-backend download or import: the percentage
// (ASCII digits) and the speed in MB/s as the engine wrote it.
struct DownloadProgress {
  std::string pct;
  std::string speed;
  bool operator==(const DownloadProgress&) const = default;
};

// Progress of a models-folder migration: the percentage (digits, possibly with
// a decimal fraction such as "37.5") and a detail text (possibly empty).
struct MigrateProgress {
  std::string pct;
  std::string detail;
  bool operator==(const MigrateProgress&) const = default;
};

// Log readers. Logs are cut into segments at every "\r" and every "\n"; the
// current line is the last segment that is not blank, trimmed. The parsers take
// the log's text (read once per poll by the caller); the readers read the file
// themselves. None of them reports an error: a missing or unreadable file, text
// that is not UTF-8 or no matching line all give nothing.

// The current line when it starts with "⬇ " and holds "%" and "MB/s": the
// digits right before the first "%" and the last word before " MB/s".
std::optional<DownloadProgress> parse_download_progress(std::string_view log);
// The first line starting "⬇ 落位：" that names a folder: the rest of the line,
// cut before its last "（/" (a line with "（" but no "（/" is skipped), trimmed.
std::optional<std::string> parse_download_destination(std::string_view log);
// The current line when it holds "%" and "模型": the number before the first
// "%" and the trimmed text after the first "·".
std::optional<MigrateProgress> read_migrate_progress(const std::filesystem::path& log);
std::optional<MigrateProgress> parse_migrate_progress(std::string_view log);
// The digits before the first "%" of the latest segment holding a "%", 0–255.
std::optional<uint8_t> read_ft_download_pct(const std::filesystem::path& log);
std::optional<uint8_t> parse_ft_download_pct(std::string_view log);
// The failure text of a finished job: the panic message when the log holds a
// panic report; otherwise the last line that is not blank or runtime advice,
// with a leading "Error:" dropped; nothing when that leaves nothing.
std::optional<std::string> read_index_error(const std::filesystem::path& log);

// ------------------------------------------------------------------ benchmark

// A started benchmark: `--json bench <model id>` with its standard output in
// `result` and its standard error in `log`, both job files named
// quorvex-bench-<our pid>-<run>.json / .log.
struct BenchJob {
  process::Child child;
  std::filesystem::path result;
  std::filesystem::path log;
};

// The benchmark job of jobs.h (jobs::bench_named) started under the run's
// names. Errors are the operating system's (a job file could not be created,
// or the engine could not be started); nothing is left behind then.
quorvex::Result<BenchJob> bench_spawn(const std::string& model_id, uint64_t run);

// One benchmark result: BenchView (bench_view.h).

// The result file of a finished run: a JSON object, or an array whose first
// element is one, with a `summary` object. Nothing otherwise. The task label is
// looked up in the UI language current at the call.
std::optional<BenchView> bench_read(const std::filesystem::path& result);

// What `--json bench export <record id> [--out]` reported.
struct BenchExport {
  std::string text;
  std::optional<std::string> path;  // the file the engine wrote, when asked for one
  bool operator==(const BenchExport&) const = default;
};

// Exports a recorded run as text, and as a file when `write_file` is set. The
// error is a message ready to show (fixed Chinese texts, or the engine's
// standard error without its "warn:" lines).
quorvex::Result<BenchExport> export_json(const std::string& record_id, bool write_file);
// export_json with a file; the path of that file, or a message to show.
quorvex::Result<std::string> bench_export_file(const std::string& record_id);

}  // namespace tavorin_desktop::serve

// ======================================================================
// Catalog, imports, volumes, pre-checks, knowledge bases and fine-tuning
// (serve_catalog.cpp, serve_import.cpp, serve_kb.cpp)
// ======================================================================
//
// One engine command each, read leniently member by member (serve_json.h): a
// missing or mistyped member takes the field's default; only a few members are
// required (a catalog entry's `id`, a knowledge base's integer `id`, a search
// hit's `file`, a pre-check row's `id`, a volume's `id`), and a list element
// without one is dropped. Errors are messages ready to show.

#include <variant>

#include "desktop/src/timings.h"

namespace tavorin_desktop::views::models::params {

// One engine parameter of one model, in the engine's order.
struct ParamRow {
  std::string key;
  std::string value;
  std::string src;  // "user", "factory", "builtin" (also when the engine gives none), …
  bool operator==(const ParamRow&) const = default;
};

}  // namespace tavorin_desktop::views::models::params

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ catalog and parameters

// `list --json --view discover --sort <sort>`, then `--task`, `--memory`,
// `--maturity`, `--installed` (each with its value, only when set, in that
// order) and `--runnable` when set. An unusable reply is an empty list; a
// failed command gives engine_run's message.
quorvex::Result<std::vector<data::CatalogModel>> discover(const data::DiscoverQuery& query);
// The arguments discover() runs.
std::vector<std::string> discover_args(const data::DiscoverQuery& query);

// The entries of a catalog reply's `models` array; empty when the text is not
// such JSON. Entries without a text `id` are dropped.
std::vector<data::CatalogModel> models_from_json(std::string_view json);

// Ids of the `models` whose `installed` is true (`list --json`); nothing when
// the engine gave no usable answer (not the same as an empty list).
std::optional<std::vector<std::string>> installed_models();

// `config model show <id> --json`: "serve.err.unreachable_plain" without
// output, "serve.err.bad_response" for anything but a `params` array.
quorvex::Result<std::vector<views::models::params::ParamRow>> model_params_show(const std::string& model_id);
// `config model reset <id> [<key>]`: every parameter, or the one key.
std::optional<std::string> model_param_reset(const std::string& model_id, const std::optional<std::string>& key);

namespace parse {
std::optional<std::vector<std::string>> installed_ids(std::string_view json);
quorvex::Result<std::vector<views::models::params::ParamRow>> param_rows(std::string_view json);
}  // namespace parse

// ------------------------------------------------------------------ imports, volumes, pre-checks

struct ImportCandidate {
  std::string source;
  std::string displayName;
  std::string quant;
  std::string ggufPath;
  uint64_t sizeBytes = 0;
  bool alreadyImported = false;
  bool ignored = false;
  bool importable = true;  // true when the engine does not say
  std::optional<std::string> rejectReason;
  bool operator==(const ImportCandidate&) const = default;
};

using ImportedModel = data::ImportedModel;

struct VolumeChoice {
  std::string id;
  std::string label;
  std::string status = "unavailable";  // "online" when usable
  std::string mountPoint;
  bool is_default = false;
  bool operator==(const VolumeChoice&) const = default;
};

struct PreCheck {
  std::string id;
  std::string message;
  bool ok = false;
  bool pending = false;
  bool advisory = false;
  bool operator==(const PreCheck&) const = default;
};

// The answer of a download pre-check that asks for something: the self-check
// rows of a frontier model, or why the model does not fit this machine.
struct Preflight {
  struct Frontier {
    std::vector<PreCheck> checks;
    // At least one row other than "risk_ack" and the advisory ones, and all of
    // those ok (a pending row is not ok).
    bool all_passed = false;
    bool operator==(const Frontier&) const = default;
  };
  struct DoesNotFit {
    std::string message;
    bool operator==(const DoesNotFit&) const = default;
  };
  std::variant<Frontier, DoesNotFit> form;
  bool operator==(const Preflight&) const = default;
};

struct MigrateEstimate {
  uint64_t models = 0;
  uint64_t bytes = 0;
  uint64_t needed = 0;  // `bytes` when the engine does not say
  std::optional<uint64_t> avail;
  bool operator==(const MigrateEstimate&) const = default;
};

// `--json import scan`: engine_run's message, or the JSON reader's message for
// a reply that is not JSON; no `candidates` array is an empty list.
quorvex::Result<std::vector<ImportCandidate>> import_scan();
// `--json import ignore <path>… [--undo]`.
std::optional<std::string> import_ignore(const std::vector<std::string>& paths, bool undo);
// `--json import list`; empty on any failure.
std::vector<ImportedModel> imported_models();
// `--json volume list`: the roots whose `role` is exactly "frontier"; empty on
// any failure.
std::vector<VolumeChoice> frontier_volumes();
// `--json volume register <folder> --frontier`: the new volume (online, its id
// the reply's `nonce`), engine_run's message, "注册结果解析失败" for a reply
// that is not JSON or "注册结果缺少盘编号" for one without a `nonce`.
quorvex::Result<VolumeChoice> register_frontier_volume(const std::string& folder);
// `--json download <id> --check [--probe-path <p>] [--speed-probe]`. Nothing
// means no objection (also when the check itself failed).
std::optional<Preflight> preflight_download(const std::string& model_id,
                                            const std::optional<std::string>& probe_path, bool speed_probe);
// `config set models-dir <dir> --migrate --dry-run --json`; nothing on any
// failure or without the counts `models` and `bytes`.
std::optional<MigrateEstimate> migrate_estimate(const std::string& dest);

// The readers above on a reply text, for tests and callers holding one.
namespace parse {
quorvex::Result<std::vector<ImportCandidate>> import_candidates(std::string_view json);
std::vector<ImportedModel> imported_models(std::string_view json);
std::vector<VolumeChoice> frontier_volumes(std::string_view json);
quorvex::Result<VolumeChoice> registered_volume(std::string_view json);
std::optional<Preflight> preflight(std::string_view json);
std::optional<MigrateEstimate> migrate_estimate(std::string_view json);
}  // namespace parse

// ------------------------------------------------------------------ knowledge bases and fine-tuning

using FtModel = data::FtModel;

struct FtRecipe {
  std::string id;
  std::string title;
  std::string inputHint;
  std::string capability;
  std::string outcome;
  std::string example;
  std::string caveat;
  std::string kind;  // `input.kind`
  std::string etaText;
  std::string dataHint;
  uint64_t estimatedMc = 0;
  bool operator==(const FtRecipe&) const = default;
};

struct FtValidation {
  bool ok = false;
  uint64_t count = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  uint64_t estimatedMc = 0;
  bool operator==(const FtValidation&) const = default;
};

struct FtJob {
  std::string id;
  std::string status;  // "queued", "training", "done", "failed", "canceled", …
  std::optional<std::string> error;
  std::optional<std::string> phase;
  bool operator==(const FtJob&) const = default;
};

struct KbSearchResult {
  std::vector<data::SearchHit> hits;
  std::optional<timings::Timings> timings;
  bool operator==(const KbSearchResult&) const = default;
};

// `kb list --json`: "serve.err.unreachable_plain" without output,
// "serve.err.bad_response" for anything but a `kbs` array.
quorvex::Result<std::vector<data::KbEntry>> kb_list();
// `--json kb index <id> --estimate`: the first of `estimates`; the same two
// failure texts.
quorvex::Result<data::KbEstimate> kb_estimate(int64_t kb_id);
// `--json kb search -k <k> [--kb <id>] -- <query>`: the query stands after
// `--`, so a query that looks like an option is searched for. The command
// cannot start: "serve.err.unreachable_plain"; a failure exit: its standard
// error, trimmed, without a leading "Error:" ("serve.err.bad_response" when
// empty); a reply that is not JSON with a `hits` array: "serve.err.bad_response".
// Cancelling `cancel` kills the command at once: "serve.err.stopped".
quorvex::Result<KbSearchResult> kb_search(const std::string& query, uint64_t k, std::optional<int64_t> kb_id,
                                          const quorvex_common::CancelToken& cancel =
                                              quorvex_common::CancelToken::none());
// The arguments kb_search() runs.
std::vector<std::string> kb_search_args(const std::string& query, uint64_t k, std::optional<int64_t> kb_id);
// `kb rm <id>`.
std::optional<std::string> kb_rm(int64_t kb_id);

// `--json finetune models`; empty on any failure.
std::vector<FtModel> finetune_models();
// `--json finetune recipes`: engine_run's message, or the JSON reader's for a
// reply that is not JSON; no `recipes` array is an empty list.
quorvex::Result<std::vector<FtRecipe>> finetune_recipes();
// `--json finetune validate <recipe> <file>`; failures as finetune_recipes().
quorvex::Result<FtValidation> finetune_validate(const std::string& recipe_id, const std::string& data_file);
// `finetune create <recipe> <file> --request-id <rid> -y [--confirmed-mc <mc>]`
// (the cost only when it is not 0): the command's output (the job id).
quorvex::Result<std::string> finetune_submit(const std::string& recipe_id, const std::string& data_file,
                                             const std::string& request_id, uint64_t confirmed_mc);
// The arguments finetune_submit() runs.
std::vector<std::string> finetune_submit_args(const std::string& recipe_id, const std::string& data_file,
                                              const std::string& request_id, uint64_t confirmed_mc);
// `--json finetune status <job>`; failures as finetune_recipes().
quorvex::Result<FtJob> finetune_status(const std::string& job_id);

namespace parse {
quorvex::Result<std::vector<data::KbEntry>> kb_entries(std::string_view json);
quorvex::Result<data::KbEstimate> kb_estimate(std::string_view json);
quorvex::Result<KbSearchResult> kb_hits(std::string_view json);
// What a failed search's standard error says.
std::string kb_search_error(std::string_view stderr_text);
std::vector<FtModel> ft_models(std::string_view json);
quorvex::Result<std::vector<FtRecipe>> ft_recipes(std::string_view json);
quorvex::Result<FtValidation> ft_validation(std::string_view json);
quorvex::Result<FtJob> ft_job(std::string_view json);
}  // namespace parse

}  // namespace tavorin_desktop::serve
