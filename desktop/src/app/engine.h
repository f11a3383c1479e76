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

  // The real engine, pauses scaled by `time` (kept alive by the table).
  static std::shared_ptr<const EngineOps> real(std::shared_ptr<const TimeSource> time);
};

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
  std::optional<std::string> restart_error;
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
  std::optional<std::string> start_error;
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
  std::optional<std::string> cuda_error;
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
inline constexpr std::chrono::milliseconds kSchedPollEvery{600};
// 53 ticks of the tray's 150 ms poll.
inline constexpr std::chrono::milliseconds kStatusPollEvery{7950};

// What one probe hands from its background steps to the UI thread.
struct EngineProbe {
  bool healthy = false;
  std::optional<std::vector<std::string>> installed;
  serve::EngineStatusSnapshot status;
  std::optional<double> avg_speed;
  std::optional<std::string> recommendation;  // refresh only
  std::optional<std::string> start_error;     // start only: see EngineState::start_error
};

// Probe once, then up to `pauses` times: stop when the last probe gave
// `until`, else pause and probe again. The last probe's answer.
bool wait_health(const EngineOps& ops, bool until, int pauses);

// The step sequences of start, stop, refresh and restart.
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
