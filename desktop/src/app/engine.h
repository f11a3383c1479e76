#pragma once
// The engine lifecycle: the controller's engine state (status, start, stop and
// restart with their health waits, the refreshes of engine facts, the
// scheduler poll), the engine calls behind it, and the blocking step sequences
// built from them.
//
// The sequences run on a background thread: they call the engine, pause
// between health probes (through the controller's time source, so tests run
// the 500 ms rule fast) and hand one value back to the UI thread. The calls
// are a table of functions so tests can count probes or fake a dead engine
// without spawning anything.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/status.h"
#include "desktop/src/ui/model.h"

namespace tavorin_desktop::app {

class TimeSource;

struct EngineOps {
  // Spawns the server: none, or why the program could not be started.
  std::function<std::optional<std::string>()> try_start_serve;
  // One health probe; answers within its 800 ms budget.
  std::function<bool()> health;
  // Whether the server's process is stopped (holds its port, answers nothing).
  std::function<bool()> server_stopped;
  // Ends a stopped server's process for good (it cannot act on a request to
  // stop); nothing when none is stopped.
  std::function<void()> end_stopped_server;
  // `serve stop`, its exit awaited and ignored.
  std::function<void()> stop;
  // `serve restart`: nothing on success, the message to show on failure.
  std::function<std::optional<std::string>()> restart;
  // Installed model ids; none when the engine gave no usable answer.
  std::function<std::optional<std::vector<std::string>>()> installed;
  std::function<serve::EngineStatusSnapshot()> status;
  std::function<std::optional<double>(const std::string& model_id)> avg_speed;
  std::function<std::optional<std::string>()> recommendation;
  std::function<std::map<std::string, std::string>()> default_models;
  std::function<std::optional<data::SchedSnapshot>()> sched;
  std::function<std::map<std::string, double>()> memory_medians;
  std::function<std::optional<os::MachineProfile>()> hardware;
  std::function<void()> dismiss_cuda_prompt;
  // Pauses the calling (background) thread.
  std::function<void(std::chrono::milliseconds)> pause;
  // Whether the server answering the port runs another program than our
  // engine (a swapped-out bundle's deleted file, another install's engine).
  // Unset: never.
  std::function<bool()> foreign_server;

  // The real engine, pauses scaled by `time` (kept alive by the table).
  static std::shared_ptr<const EngineOps> real(std::shared_ptr<const TimeSource> time);
};

struct EngineProbe;

// The engine's state as the pages show it, and the lifecycle's methods.
// Results of overlapping runs are sorted out by the generations.
class EngineState : public Feature {
 public:
  explicit EngineState(Desktop& d);

  data::EngineStatus engine_status;
  uint64_t engine_gen = 0;     // raised by start, stop, restart and engine-changing flows
  // The installed list's request counter is the models' installed_request_seq.
  uint64_t hardware_gen = 0;   // raised by refresh_hardware
  uint64_t defaults_gen = 0;   // raised by refresh_engine_defaults
  uint64_t memory_gen = 0;     // raised by refresh_mem_stats
  std::optional<double> avg_speed;                 // tokens/s of the loaded model
  std::optional<std::string> cuda_recommendation;  // GPU backend the engine suggests
  bool restarting = false;
  std::optional<i18n::Msg> restart_error;  // kept by its text's key, as are the other failures here
  // The server found running another program than our engine is being
  // replaced by ours: waiting for it to be idle, then restarting it.
  bool replacing = false;
  uint64_t replace_gen = 0;
  // Waits until the engine and this window run no work, then restarts the
  // server with our engine; does nothing while a replacement or a restart
  // runs.
  void replace_foreign_server();
  // A request of a capability page ended because the engine stopped answering
  // (stopped or hung): the pages offer a restart until one succeeds.
  // It ends as soon as the engine answers again: a start or restart that finds
  // it healthy, a health probe it answers, a request it serves.
  bool unresponsive = false;
  // Raised by each failure noted: a probe begun before it cannot end it.
  uint64_t unresponsive_seq = 0;
  // Notes a request's failure text: the engine-unresponsive text sets
  // `unresponsive`.
  void note_request_failure(std::string_view message);
  // Notes that the engine served a request (a reply began or came whole).
  void note_request_answered();
  // The last start did not bring the engine up: why (the spawn's error text;
  // empty when the server was started but never answered). Cleared by the
  // next start or stop, by a probe that finds the engine up, or dismissed.
  std::optional<i18n::Msg> start_error;
  // The periodic status refresh runs (started with the window, see
  // start_status_poll).
  bool status_polling = false;
  // Raised when the tray takes the refresh over: the running poll ends at its
  // next wake, and no other starts.
  uint64_t status_poll_gen = 0;
  bool status_by_tray = false;
  std::optional<data::SchedSnapshot> sched_snapshot;
  bool sched_polling = false;
  std::map<std::string, double> memory_medians;  // model label -> median MB
  // Written by the GPU backend download; the engine page shows them.
  bool cuda_download_running = false;
  std::optional<std::pair<std::string, std::string>> cuda_progress;  // (percent, MB/s)
  std::optional<i18n::Msg> cuda_error;
  // Set while a transcription / an OCR task runs (their flows own them); the
  // scheduler poll runs while either is set.
  bool asr_busy = false;
  bool ocr_busy = false;
  // The engine calls the lifecycle makes; tests install doubles. Made on
  // first use from the controller's time source.
  std::shared_ptr<const EngineOps> engine_ops;
  std::shared_ptr<const EngineOps> ops();

  void start_engine();
  void stop_engine();
  void restart_engine();
  // With `installed` (the installed ids of a catalog reply just read), the
  // refresh takes them instead of running `list --json` again.
  void refresh_engine(std::optional<std::vector<std::string>> installed = std::nullopt);
  // The refresh after one of our own lists changed (the catalog, the tuned
  // or the imported models), not the engine, so the engine's answers need not
  // be read again: while a refresh is reading the engine, its answers serve
  // this one too; otherwise the last refresh's answers (what the window shows)
  // are applied again with the new lists, unless the engine changed since
  // (then it is refresh_engine). Either way with this one's installed ids and
  // ticket. The start-up's three list replies so read the engine once.
  void refresh_engine_for_lists(std::optional<std::vector<std::string>> installed = std::nullopt);
  // Refreshes reading the engine now, and the one waiting for the next of
  // them to end (the latest request wins).
  struct RefreshJoin {
    uint64_t installed_epoch = 0;
    uint64_t installed_seq = 0;
    std::optional<std::vector<std::string>> installed;
  };
  int refreshes_running = 0;
  std::optional<RefreshJoin> refresh_join;
  // The answers of the last refresh applied, and the engine generation they
  // belong to.
  std::shared_ptr<const EngineProbe> last_refresh;
  uint64_t last_refresh_gen = 0;
  void refresh_engine_defaults();
  void refresh_hardware();
  void refresh_mem_stats();
  void refresh_installed();
  void start_sched_poll();
  // Refreshes the engine status every kStatusPollEvery for as long as the
  // controller lives, so a server that died shows as stopped within that
  // period. Starting it twice starts one; once the tray polls, none starts.
  void start_status_poll();
  // The tray's poll refreshes the status from now on: ends the controller's
  // own, so the status is never polled twice.
  void hand_status_poll_to_tray();
  void dismiss_start_error();
  // Hides the GPU backend card and tells the engine not to offer it again.
  void dismiss_cuda_card();
  // Starts the GPU backend download (wired by the model-management flows).
  void download_cuda_backend(const std::string& name);
  // Hides the restart failure under the degraded notice.
  void dismiss_restart_error();
};

// Budget of one health probe, pause between probes, and the numbers of pauses.
inline constexpr std::chrono::milliseconds kProbeBudget{800};
inline constexpr std::chrono::milliseconds kProbePause{500};
inline constexpr int kUpPauses = 12;
inline constexpr int kGonePauses = 10;
// How long a stopped server, woken and asked to end, has before SIGKILL.
inline constexpr std::chrono::milliseconds kStoppedServerGrace{1500};
inline constexpr std::chrono::milliseconds kSchedPollEvery{600};
// 53 ticks of the tray's 150 ms poll.
inline constexpr std::chrono::milliseconds kStatusPollEvery{7950};

// What one probe hands from its background steps to the UI thread.
struct EngineProbe {
  bool healthy = false;
  bool stopped = false;  // not healthy because the server's process is stopped
  std::optional<std::vector<std::string>> installed;
  serve::EngineStatusSnapshot status;
  std::optional<double> avg_speed;
  std::optional<std::string> recommendation;  // refresh only
  std::optional<std::string> start_error;     // start only: see EngineState::start_error
  bool foreign = false;                       // healthy, but another program than our engine
};

// Whether a scheduler snapshot shows no work running, queued or loading.
bool sched_idle(const std::optional<data::SchedSnapshot>& s);
// The replacement of a foreign server: our engine's restart and its health
// wait, then whether the answering server is still foreign.
struct ReplaceOutcome {
  std::optional<std::string> error;
  bool healthy = false;
  bool still_foreign = false;
};
ReplaceOutcome replace_steps(const EngineOps& ops);

// Probe once, then up to `pauses` times: stop when the last probe gave
// `until`, else pause and probe again. The last probe's answer.
bool wait_health(const EngineOps& ops, bool until, int pauses);

// The step sequences of start, stop, refresh and restart. Start, stop and
// restart end a stopped server's process first: it holds its port and acts on
// no request.
EngineProbe start_steps(const EngineOps& ops);
EngineProbe stop_steps(const EngineOps& ops);
EngineProbe refresh_steps(const EngineOps& ops,
                          std::optional<std::vector<std::string>> installed = std::nullopt);
struct RestartOutcome {
  std::optional<std::string> error;
  bool healthy = false;
};
RestartOutcome restart_steps(const EngineOps& ops);

// The ids of the installed entries of a `list --json` reply; none when the
// reply is not JSON or has no `models` array.
std::optional<std::vector<std::string>> parse_installed(std::string_view json);

}  // namespace tavorin_desktop::app
