#pragma once
// The settings mirror: the controller's settings record (the preferences and
// the engine settings the settings pages show), the preferences' save, the
// engine settings' reads and changes, launch at login and the command-line
// tool's link.
//
// The engine's settings belong to the engine: they change only through
// `quorvex config set <key> <value>` and are read from `config show --json`.
// Each change checks its guard on the UI thread, runs the command on the
// background pool and applies the outcome on the UI thread; a read stores its
// value only when nothing changed the field since it started. Every engine
// command has the client's time limit, so a hung engine ends a change (and
// clears its busy flag) with the time-out text instead of never.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/app/prefs_saver.h"
#include "desktop/src/system/cli_install.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/engine/import.h"
#include "desktop/src/engine/status.h"
#include "desktop/src/ui/model.h"

namespace tavorin_desktop::app {

// The product's issue-tracker page, opened by the settings page's feedback row.
inline constexpr const char* kFeedbackUrl = "https://quorvex.example/feedback";

// How long the memory guard's saved / failed status stays.
inline constexpr std::chrono::milliseconds kMemoryGuardFlash{1800};

// The engine settings' calls; tests may replace single entries.
struct SettingsOps {
  // `config set <key> <value>`: nothing on success, the message to show.
  std::function<std::optional<std::string>(const std::string& key, const std::string& value)> config_set;
  // `serve restart`: nothing on success, the message.
  std::function<std::optional<std::string>()> restart;
  // The configured key (`config show --json`).
  std::function<serve::ApiKeyReply()> read_api_key;
  std::function<std::optional<std::string>()> read_download_source;
  std::function<std::optional<std::string>()> read_memory_guard;
  std::function<std::optional<uint32_t>()> read_idle_minutes;
  std::function<std::optional<bool>()> read_copy_input;
  // The launch-at-login switch: register or remove, the failure's text.
  std::function<std::optional<std::string>(bool on)> set_autostart;
  std::function<bool()> autostart_enabled;
  // Creates the command-line tool's link; the failure's text.
  std::function<std::optional<std::string>()> install_cli;
  std::function<cli_install::CliStatus()> cli_status;

  // The effective models folder and its source (`config show --json`).
  std::function<std::optional<std::pair<std::string, std::string>>()> read_models_dir;
  // The dry run of a migration to a folder ("default" for the default one).
  std::function<std::optional<serve::MigrateEstimate>(const std::string& folder)> migrate_estimate;

  static SettingsOps real();
};

// The pending confirmation of a models-folder migration.
struct MigratePrompt {
  std::string target_dir;  // the folder handed to the engine, or "default"
  uint64_t models = 0;     // never 0 in a prompt
  double size_gb = 0;      // decimal gigabytes
  bool to_default = false;
  bool space_ok = true;
  bool operator==(const MigratePrompt&) const = default;
};

// The prompt an estimate makes: none when nothing has to move.
std::optional<MigratePrompt> migrate_prompt_of(const std::string& folder, bool to_default,
                                               const serve::MigrateEstimate& e);

// A marker in the profile folder, present while a migration that stopped a
// running engine has not ended: a start that finds it restarts the engine once
// the migration child the marker names is gone.
std::filesystem::path migrate_marker_path();

// A second marker, present from a migration's start until it succeeds: its
// target (a folder, or "default"). A start that finds it while the models
// folder in use is still another one knows the models were left split
// between the two folders.
std::filesystem::path migrate_target_marker_path();

// What start-up found of a migration that did not finish.
struct UnfinishedMigration {
  std::string target;  // as handed to the engine: a folder, or "default"
  std::string from;    // the models folder in use, which still holds some models
  std::string to;      // the target folder, which holds the others
  bool operator==(const UnfinishedMigration&) const = default;
};

// Why a migration to `target` (a folder, or "default") cannot go ahead from the
// models folder `current`, as the key of its message: the same folder, a
// target inside the current folder, the current folder inside the target, or
// a target that cannot be written. Nothing when the move may be estimated.
// Touches the file system.
std::optional<std::string_view> migrate_target_refusal(const std::string& target, const std::string& current);
// The message of a failed migration whose log gave `reason`: a full disk in
// the UI language, any other reason as the engine wrote it.
std::string migrate_failure_text(const std::string& reason);

// Parses a port entry: white space around it dropped, an optional "+" and one
// or more digits, 1024 to 65535; none for anything else.
std::optional<uint16_t> parse_port_entry(std::string_view text);

// The record's fields are the settings' own (`d.settings.theme`, …).
class SettingsState : public data::Settings, public Feature {
 public:
  // Starts from the preferences read at start-up, the engine settings'
  // placeholders and the launch-at-login switch as the system has it.
  SettingsState(Desktop& d, const Prefs& prefs);

  // Writes the preferences: builds the whole record from the controller's
  // values (a snapshot, nothing merged) and hands it to `prefs_writer`, which
  // replaces desktop.toml. Failures are silent; the values hold in memory.
  void save_prefs();
  Prefs prefs_snapshot() const;
  // Where save_prefs puts the record: `config::save` on the background pool
  // (a no-op until the file's location was learnt by the start-up load); the
  // UI thread never waits for the write or its fsync. Tests record here instead.
  std::function<void(const Prefs&)> prefs_writer = [](const Prefs& p) { save_prefs_later(p); };

  SettingsOps ops = SettingsOps::real();

  // ---- engine settings -------------------------------------------------------------
  // The API key as last read; none: no usable key, the engine's default applies.
  std::optional<std::string> api_key;
  bool api_key_busy = false;
  std::optional<i18n::Msg> api_key_msg;
  bool api_key_reveal = false;

  // The server-port field (the engine port in decimal at start).
  ui::TextModel port_input;
  bool port_busy = false;
  // The line under the port field, kept by its key so a switch of language
  // rewords it; `port_msg_error` tells an error from the saved note.
  std::optional<i18n::Msg> port_msg;
  bool port_msg_error = false;

  // `download_source` (the record's) as last read or set.
  bool download_source_known = false;
  bool download_source_busy = false;
  std::optional<i18n::Msg> download_source_msg;
  uint64_t download_source_gen = 0;

  // `memory_guard` (the record's) as last read or set. Until the engine's value
  // is known the control selects nothing and no tier counts as the current one.
  bool memory_guard_known = false;
  bool memory_guard_busy = false;
  std::optional<bool> memory_guard_flash;  // saved (true) / failed (false) while shown
  uint64_t memory_guard_flash_ticket = 0;

  // `artifacts_copy_input` (the record's) mirrors the engine's switch.
  bool copy_input_busy = false;

  // `autostart` (the record's) is the system's registration, read at start.
  bool autostart_busy = false;

  bool cli_busy = false;
  std::optional<i18n::Msg> cli_msg;

  // Appearance: applied at once (palette, texts on the next sync) and saved;
  // choosing the current value, or a value that is neither, does nothing.
  void set_theme(const std::string& value);
  void set_lang(const std::string& value);
  // Menu-bar-only mode: flips `hide_dock_icon`, saves it and hides or shows
  // the Dock icon at once. The page offers it only while a tray icon exists.
  void toggle_hide_dock();
  // Opens the issue-tracker page in the browser; changes no state.
  void open_feedback();

  void set_api_key(const std::string& value);
  void refresh_api_key();
  // The integrations page's key row: show the key in full or masked, and
  // dismiss the notice a key change left.
  void toggle_api_key_reveal();
  void dismiss_api_key_msg();
  void save_port();
  void set_download_source(const std::string& value);
  void refresh_download_source();
  void set_memory_guard(const std::string& value);
  void refresh_memory_guard();
  void toggle_idle_sleep();
  void refresh_idle_toggle();
  void toggle_copy_input();
  void refresh_copy_input_toggle();
  // ---- models folder ----------------------------------------------------------------
  // `models_dir_effective` / `models_dir_source` (the record's) as last read.
  // Kept by its text's key, so the line follows a language switch.
  std::optional<i18n::Msg> models_dir_notice;
  bool models_dir_busy = false;
  bool migrating = false;
  bool migrate_stopped_engine = false;  // the running migration stopped the engine first
  bool migrate_cancelling = false;      // cancelled; the engine is being restarted
  std::optional<MigratePrompt> migrate_prompt;
  std::optional<std::pair<std::string, std::string>> migrate_progress;  // percent, detail
  std::optional<std::filesystem::path> migrate_log_path;
  // The block's advanced panel is open.
  bool models_dir_advanced = false;
  // A migration the run before did not finish; the block offers to finish it.
  std::optional<UnfinishedMigration> migrate_unfinished;

  void refresh_models_dir();
  void pick_and_migrate_models_dir();
  void reset_and_migrate_models_dir();
  void migrate_pick_cancelled();
  // A target refused before the estimate: the message of `key`, nothing changed.
  void migrate_target_refused(const std::string& key);
  void apply_migrate_estimate(const std::string& folder, bool to_default,
                              std::optional<serve::MigrateEstimate> estimate);
  void apply_models_dir_set(const std::string& value);
  void models_dir_set_apply(std::optional<std::string> error);
  void refresh_models_dir_apply(const std::string& seen, std::optional<std::pair<std::string, std::string>> read);
  // The confirmation's "no" and the folder options' open / close.
  void dismiss_migrate_prompt();
  // The gear flips the panel (opening it clears the notice); Cancel closes it.
  void toggle_models_dir_panel();
  void close_models_dir_panel();
  // Shows the effective folder in the file manager (local folders only).
  // Opens the models folder in the file manager; a folder that is gone, or no
  // file manager to open it, shows in the notice.
  void open_models_dir();
  void start_migrate();
  void migrate_started(const std::filesystem::path& log);
  void migrate_progress_apply(std::optional<std::pair<std::string, std::string>> p);
  void migrate_finished(std::optional<std::string> failure);
  // The running migration's job is stalled (its log still and its child
  // stopped or gone); cancel ends it, restarts the engine it stopped and says
  // that running it again finishes the move.
  bool migrate_stalled() const;
  void cancel_migrate();
  // At start: restarts the engine a migration stopped when the run before
  // ended in the middle of it, and finds a migration left unfinished.
  void resume_after_unfinished_migration();
  // Runs the unfinished migration's estimate again: its confirmation follows.
  void finish_unfinished_migration();
  void unfinished_migration_found(std::optional<UnfinishedMigration> found);
  void toggle_auto_update();
  void toggle_autostart();
  void install_cli();
  void dismiss_cli_msg();
  cli_install::CliStatus cli_status() const { return ops.cli_status(); }

  // Result steps (UI thread; public for the tasks and for tests).
  void save_port_apply(std::optional<std::string> error);
  void set_api_key_apply(std::optional<std::string> write_error, std::optional<std::string> restart_error,
                         serve::ApiKeyReply reread);
  void set_download_source_apply(const std::string& value, std::optional<std::string> error);
  // Returns the flash ticket the clear step must carry.
  uint64_t set_memory_guard_apply(const std::string& value, std::optional<std::string> error);
  void memory_guard_flash_clear(uint64_t ticket);
  void toggle_idle_sleep_apply(bool wanted, std::optional<std::string> error);
  void toggle_copy_input_apply(bool wanted, std::optional<std::string> error);
  void autostart_finished(std::optional<std::string> error);
  void install_cli_finished(std::optional<std::string> error);
};

}  // namespace tavorin_desktop::app
