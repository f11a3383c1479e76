#pragma once
// The engine calls behind the controller's engine lifecycle, and the blocking
// step sequences built from them.
//
// The sequences run on a background thread: they call the engine, pause
// between health probes (through the controller's time source, so tests run
// the 500 ms rule fast) and hand one value back to the UI thread. The calls
// are a table of functions so tests can count probes or fake a dead engine
// without spawning anything.
#include "desktop/src/serve.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/data.h"
#include "desktop/src/platform/os.h"

namespace tavorin_desktop::app {

class TimeSource;

struct EngineOps {
  std::function<void()> try_start_serve;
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

// Budget of one health probe, pause between probes, and the numbers of pauses.
inline constexpr std::chrono::milliseconds kProbeBudget{800};
inline constexpr std::chrono::milliseconds kProbePause{500};
inline constexpr int kUpPauses = 12;
inline constexpr int kGonePauses = 10;
inline constexpr std::chrono::milliseconds kSchedPollEvery{600};

// What one probe hands from its background steps to the UI thread.
struct EngineProbe {
  bool healthy = false;
  std::optional<std::vector<std::string>> installed;
  serve::EngineStatusSnapshot status;
  std::optional<double> avg_speed;
  std::optional<std::string> recommendation;  // refresh only
};

// Probe once, then up to `pauses` times: stop when the last probe gave
// `until`, else pause and probe again. The last probe's answer.
bool wait_health(const EngineOps& ops, bool until, int pauses);

// The step sequences of start, stop, refresh and restart.
EngineProbe start_steps(const EngineOps& ops);
EngineProbe stop_steps(const EngineOps& ops);
EngineProbe refresh_steps(const EngineOps& ops);
struct RestartOutcome {
  std::optional<std::string> error;
  bool healthy = false;
};
RestartOutcome restart_steps(const EngineOps& ops);

// The ids of the installed entries of a `list --json` reply; none when the
// reply is not JSON or has no `models` array.
std::optional<std::vector<std::string>> parse_installed(std::string_view json);

}  // namespace tavorin_desktop::app
