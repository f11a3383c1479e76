#pragma once
// The readers and setters of the engine's status and settings.
//
// Every function blocks its thread: call it from a background thread, never
// from the UI thread. Failures that a page shows come back as text that is
// already the message to show, in the current UI language.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/src/rules/records.h"

namespace tavorin_desktop::serve {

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

}  // namespace tavorin_desktop::serve
