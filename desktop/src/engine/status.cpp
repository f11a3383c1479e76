// The engine's status, scheduler and settings, read from its commands' JSON,
// and the settings changed through `config set`.
#include "common/src/config.h"
#include "common/src/profile.h"
#include "desktop/src/engine/status.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/config_read.h"
#include "desktop/src/engine/json.h"

namespace tavorin_desktop::serve {

using nlohmann::json;

namespace parse {

// Gives nothing when the text does not parse; JSON without the expected members still gives a
// snapshot, with an unknown "running" read as false.
std::optional<data::SchedSnapshot> sched(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  data::SchedSnapshot s;
  s.ability = read::text(read::member(read::member(*j, "current"), "ability"));
  s.running = read::yes_no(read::member(*j, "running")).value_or(false);
  s.queue_len = read::count(read::member(*j, "queue_len"));
  s.loading = read::text(read::member(*j, "loading"));
  return s;
}

EngineStatusSnapshot status(std::string_view text) {
  EngineStatusSnapshot s;
  auto j = read::parse(text);
  if (!j) return s;
  s.loaded = read::text(read::member(*j, "loaded"));
  // The order matters: a true "running" sets on_cpu first, then an explicit "on_cpu" overrides it.
  // With "running" true and "on_cpu" false the result is false; with "running" false and no
  // "on_cpu" the field keeps its default.
  if (auto running = read::yes_no(read::member(*j, "running")); running && *running) s.on_cpu = true;
  if (auto on_cpu = read::yes_no(read::member(*j, "on_cpu"))) s.on_cpu = *on_cpu;
  s.load_error = read::text(read::member(read::member(*j, "load_error"), "model"));
  s.degraded = read::yes_no(read::member(*j, "degraded")).value_or(false);
  return s;
}

// Keeps two cases apart: text that does not parse is NotAsked, while a parsed reply without a
// usable key is NoKey.
ApiKeyReply api_key(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return {ApiKeyReply::Kind::NotAsked, {}};
  auto key = read::text(read::member(*j, "api_key"));
  if (!key) return {ApiKeyReply::Kind::NoKey, {}};
  std::string_view t = quorvex_common::trim_unicode(*key);
  if (t.empty()) return {ApiKeyReply::Kind::NoKey, {}};
  // A key must be visible ASCII throughout, so an inner space (0x20), a control character or any
  // byte of a non-ASCII character turns the whole reply into NoKey.
  for (unsigned char c : t)
    if (c < 0x21 || c > 0x7E) return {ApiKeyReply::Kind::NoKey, {}};
  return {ApiKeyReply::Kind::Key, std::string(t)};
}

// The directory is required, while a missing source falls back to "default".
std::optional<std::pair<std::string, std::string>> models_dir(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  auto dir = read::text(read::member(*j, "models_dir_effective"));
  if (!dir) return std::nullopt;
  return std::make_pair(*dir, read::text(read::member(*j, "models_dir_source")).value_or("default"));
}

// No default is filled in here, so a caller can tell an unknown setting from one that is off.
std::optional<bool> copy_input(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  return read::yes_no(read::member(*j, "artifacts_copy_input"));
}

std::optional<uint32_t> idle_minutes(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  auto n = read::count(read::member(*j, "idle_unload_minutes"));
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);  // the low 32 bits, as the engine's own field is
}

std::optional<std::string> memory_guard(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  return read::text(read::member(*j, "memory_guard"));
}

std::optional<std::string> download_source(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  auto raw = read::text(read::member(*j, "download_source"));
  if (!raw) return std::nullopt;
  auto list = quorvex_common::config::parse_download_source(*raw);
  // A value the parser rejects is shown as the engine gave it.
  if (!list) return raw;
  // An empty list is written as "auto"; otherwise the parsed names are joined with commas and no
  // spaces, so "a" and "b" give "a,b".
  if (list->empty()) return std::string("auto");
  std::string joined;
  for (const auto& s : *list) joined += (joined.empty() ? "" : ",") + s;
  return joined;
}

std::map<std::string, std::string> default_models(std::string_view text) {
  std::map<std::string, std::string> out;
  auto j = read::parse(text);
  if (!j) return out;
  const json* obj = read::member(*j, "default_models");
  if (!obj || !obj->is_object()) return out;
  // An entry whose value is not a string is left out, and the others are kept.
  for (auto it = obj->begin(); it != obj->end(); ++it)
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  return out;
}

std::map<std::string, double> memory_medians(std::string_view text) {
  std::map<std::string, double> out;
  auto j = read::parse(text);
  if (!j || !j->is_array()) return out;
  for (const auto& e : *j) {
    auto label = read::text(read::member(e, "label"));
    auto median = read::number(read::member(e, "median"));
    // An entry needs both members to count. When a label repeats, the later median replaces the
    // earlier one.
    if (label && median) out[*label] = *median;
  }
  return out;
}

std::optional<double> avg_speed(std::string_view text, const std::string& model_id) {
  auto j = read::parse(text);
  if (!j || !j->is_array()) return std::nullopt;
  for (const auto& e : *j) {
    // An entry without a label compares unequal to the model and is passed over.
    if (read::text(read::member(e, "label")) != model_id) continue;
    auto mean = read::number(read::member(e, "mean"));
    // A mean of 0 or less is treated as no measurement.
    if (mean && *mean > 0) return mean;
    return std::nullopt;  // only the first entry of the model counts
  }
  return std::nullopt;
}

std::optional<std::string> backend_recommendation(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  return read::text(read::member(*j, "recommended_download"));
}

}  // namespace parse

namespace {
// Shared by the direct read and SharedConfigRead::get(), so both run the same command.
const std::vector<std::string> kConfigShow = {"config", "show", "--json"};

// Set by ConfigReadScope for the current thread alone. Threads that should share one reply each
// need their own scope around the same SharedConfigRead.
thread_local std::shared_ptr<SharedConfigRead> t_config_read;

// Inside a scope the config readers below share one reply; outside it each call runs the command
// again.
std::optional<std::string> config_show() {
  if (t_config_read) return t_config_read->get();
  return engine_cmd_capture(kConfigShow);
}

// The result is inverted: nothing means success, and a value is the error message to show.
std::optional<std::string> setter(const std::vector<std::string>& args) {
  auto r = engine_run(args);
  if (r) return std::nullopt;
  return r.error().message();
}
}  // namespace

// The lock is held while the command runs, so threads that ask meanwhile wait and then take the
// same reply. A failed read is kept as well and not tried again. A setting changed after the first
// read does not show here; that takes a new SharedConfigRead.
std::optional<std::string> SharedConfigRead::get() {
  std::lock_guard lock(m_);
  if (!done_) {
    reply_ = engine_cmd_capture(kConfigShow);
    done_ = true;
  }
  return reply_;
}

// Moving the thread's current read into outer_ empties the thread's pointer, so the body must set
// it again. A null `read` copies the outer one back, which leaves an enclosing scope in force.
ConfigReadScope::ConfigReadScope(std::shared_ptr<SharedConfigRead> read) : outer_(std::move(t_config_read)) {
  t_config_read = read ? std::move(read) : outer_;
}

// Puts the enclosing read back. Scopes must therefore end on the thread that opened them, in
// reverse order of opening.
ConfigReadScope::~ConfigReadScope() { t_config_read = std::move(outer_); }

std::optional<data::SchedSnapshot> engine_sched() {
  auto out = engine_cmd_capture({"serve", "sched", "--json"});
  return out ? parse::sched(*out) : std::nullopt;
}

// A command without output and a reply that does not parse look the same to the caller: a default
// snapshot.
EngineStatusSnapshot engine_status() {
  auto out = engine_cmd_capture({"serve", "status", "--json"});
  return out ? parse::status(*out) : EngineStatusSnapshot{};
}

ApiKeyReply api_key() {
  auto out = config_show();
  return out ? parse::api_key(*out) : ApiKeyReply{};
}

std::optional<std::pair<std::string, std::string>> config_models_dir() {
  auto out = config_show();
  return out ? parse::models_dir(*out) : std::nullopt;
}

std::optional<bool> config_copy_input() {
  auto out = config_show();
  return out ? parse::copy_input(*out) : std::nullopt;
}

std::optional<uint32_t> config_idle_minutes() {
  auto out = config_show();
  return out ? parse::idle_minutes(*out) : std::nullopt;
}

std::optional<std::string> config_memory_guard() {
  auto out = config_show();
  return out ? parse::memory_guard(*out) : std::nullopt;
}

std::optional<std::string> config_download_source() {
  auto out = config_show();
  return out ? parse::download_source(*out) : std::nullopt;
}

std::map<std::string, std::string> engine_default_models() {
  auto out = config_show();
  return out ? parse::default_models(*out) : std::map<std::string, std::string>{};
}

// Runs its own command, so a ConfigReadScope has no effect on it.
std::map<std::string, double> memory_medians() {
  auto out = engine_cmd_capture({"--json", "log", "stats", "memory"});
  return out ? parse::memory_medians(*out) : std::map<std::string, double>{};
}

// The model is named to the command and matched again in the reply, so an entry for another model
// is not taken.
std::optional<double> model_avg_speed(const std::string& model_id) {
  auto out = engine_cmd_capture({"--json", "log", "stats", "speed", "--model", model_id});
  return out ? parse::avg_speed(*out, model_id) : std::nullopt;
}

std::optional<std::string> cuda_backend_recommendation() {
  auto out = engine_cmd_capture({"--json", "backends", "list"});
  return out ? parse::backend_recommendation(*out) : std::nullopt;
}

std::optional<std::string> set_serve_port(uint16_t port) {
  return setter({"config", "set", "serve-port", std::to_string(port)});
}

std::optional<std::string> set_idle_unload(uint32_t minutes) {
  return setter({"config", "set", "idle-unload-minutes", std::to_string(minutes)});
}

// The capability becomes part of the setting's name: "chat" sets "default-chat-model". Without a
// model the value sent is "none".
std::optional<std::string> set_engine_default_model(const std::string& capability,
                                                    const std::optional<std::string>& model_id) {
  return setter({"config", "set", "default-" + capability + "-model", model_id.value_or("none")});
}

}  // namespace tavorin_desktop::serve
