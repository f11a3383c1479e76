// The settings mirror: its start from the preferences, the preferences' save,
// the engine settings' reads and changes, launch at login and the
// command-line tool's link.
#include "desktop/src/app/settings.h"
#include "desktop/src/app/startup.h"
#include "desktop/src/engine/config_read.h"

#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string_view>

#include "common/src/utf8.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/autostart.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/qt_texts.h"
#include "desktop/src/system/self_place.h"
#include "desktop/src/platform/macwin.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/engine/import.h"

namespace tavorin_desktop::app {

namespace {

// One line on standard error: the tag and description, then the error text.
void print_line(std::string_view prefix, std::string_view error = {}) {
  std::string line(prefix);
  line += error;
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// `text` with every occurrence of the keys in `keys` cut out: an engine's
// error text may quote the configuration it read, and a key never goes to
// standard error.
std::string without_keys(std::string text, std::initializer_list<const std::optional<std::string>*> keys) {
  for (const auto* k : keys) {
    // Skips an absent key and an empty one: find() matches an empty string at each position, so
    // the loop below would insert marks without end.
    if (!k->has_value() || (*k)->empty()) continue;
    // Each search resumes after the mark just inserted, so replaced text is not scanned again.
    // With the key "abc", "bad abc, want abc" becomes "bad …, want …".
    for (size_t at = text.find(**k); at != std::string::npos; at = text.find(**k, at)) {
      text.replace(at, (*k)->size(), "…");
      at += std::string_view("…").size();
    }
  }
  return text;
}

// The real `config_set` entry. It blocks until the engine command ends, so the tasks below call it
// on the background pool. A refused key or value starts no command and comes back as an ordinary
// error text.
std::optional<std::string> run_config_set(const std::string& key, const std::string& value) {
  // A value that reads as an option would change what the command does.
  if (!serve::positional_ok(key) || !serve::positional_ok(value)) return std::string(i18n::tr("serve.err.bad_value"));
  auto r = serve::engine_run({"config", "set", key, value});
  if (r) return std::nullopt;
  return r.error().message();
}

std::optional<std::string> run_restart() {
  auto r = serve::engine_run({"serve", "restart"});
  if (r) return std::nullopt;
  return r.error().message();
}

// ---- tasks: each takes copies, runs the blocking calls, applies on the UI thread.

struct ApiKeyOutcome {
  // After a failed write the other two fields keep their defaults, and the apply step returns on
  // `write_error` before it changes the shown key.
  std::optional<std::string> write_error;
  std::optional<std::string> restart_error;
  serve::ApiKeyReply reread;
};

// The order matters. A failed write stops here, so the running engine is not restarted for
// nothing. A failed restart does not stop the steps: the new value is already written, so the
// configuration is still read again to show what it now holds.
ApiKeyOutcome api_key_steps(SettingsOps ops, std::string value) {
  ApiKeyOutcome o;
  o.write_error = ops.config_set("api-key", value);
  if (o.write_error) return o;
  o.restart_error = ops.restart();
  o.reread = ops.read_api_key();
  return o;
}

// The pattern of the change tasks: the parameters are copies kept in the coroutine's frame, the
// blocking steps run on the pool, and the `*_apply` method then changes the state.
QCoro::Task<> run_set_api_key(QPointer<Desktop> self, SettingsOps ops, std::string value) {
  ApiKeyOutcome o = co_await background(&api_key_steps, ops, value);
  // The QPointer turns null when the window's controller is destroyed during the wait; without
  // this test the next line would use a dead object.
  if (!self) co_return;
  self->settings.set_api_key_apply(std::move(o.write_error), std::move(o.restart_error), std::move(o.reread));
}

// Runs on the pool. The scope is a named local so that it still exists while the read below runs;
// as an unnamed temporary it would end before the read began. The other read helpers do the same.
serve::ApiKeyReply read_key(SettingsOps ops, std::shared_ptr<serve::SharedConfigRead> shared) {
  serve::ConfigReadScope scope(std::move(shared));
  return ops.read_api_key();
}

// `seen` is the key shown when the refresh began. It is compared after the wait to tell whether
// something else changed the field meanwhile.
QCoro::Task<> run_refresh_api_key(QPointer<Desktop> self, SettingsOps ops, std::optional<std::string> seen) {
  serve::ApiKeyReply r = co_await background(&read_key, ops, startup_config_read());
  // NotAsked means there is no answer to show, so the present key stays instead of being cleared.
  if (!self || r.kind == serve::ApiKeyReply::Kind::NotAsked) co_return;
  SettingsState& s = self->settings;
  // A key stored while this read was under way is newer than the reply, so the reply is dropped.
  if (s.api_key != seen) co_return;
  // A reply that was obtained but holds no key clears the field, which stands for the engine's
  // default.
  s.api_key = r.kind == serve::ApiKeyReply::Kind::Key ? std::optional<std::string>(r.key) : std::nullopt;
  self->notify();
}

// Takes its strings by value, so the call on the pool owns them and does not depend on the
// caller's frame.
std::optional<std::string> set_one(SettingsOps ops, std::string key, std::string value) {
  return ops.config_set(key, value);
}

QCoro::Task<> run_save_port(QPointer<Desktop> self, SettingsOps ops, uint16_t port) {
  auto err = co_await background(&set_one, ops, std::string("serve-port"), std::to_string(port));
  if (!self) co_return;
  self->settings.save_port_apply(std::move(err));
}

QCoro::Task<> run_set_download_source(QPointer<Desktop> self, SettingsOps ops, std::string value) {
  auto err = co_await background(&set_one, ops, std::string("download-source"), value);
  if (!self) co_return;
  self->settings.set_download_source_apply(value, std::move(err));
}

std::optional<std::string> read_source(SettingsOps ops, std::shared_ptr<serve::SharedConfigRead> shared) {
  serve::ConfigReadScope scope(std::move(shared));
  return ops.read_download_source();
}

// Carries two marks of the starting state: `seen`, the value shown then, and `gen`, the count of
// changes begun by then.
QCoro::Task<> run_refresh_download_source(QPointer<Desktop> self, SettingsOps ops, std::string seen,
                                          uint64_t gen) {
  std::optional<std::string> v = co_await background(&read_source, ops, startup_config_read());
  if (!self || !v) co_return;
  SettingsState& s = self->settings;
  // set_download_source raises the count as it starts, before its command runs. A read begun
  // earlier is therefore dropped even when that change is still running, failed, or set the same
  // value again.
  if (s.download_source_gen != gen) co_return;
  // The value counts as known once a read succeeds, even when it equals the placeholder and the
  // field itself needs no change.
  s.download_source_known = true;
  if (s.download_source == seen && s.download_source != *v) s.download_source = *v;
  self->notify();
}

// Applies the change, then waits out the status display and clears it. The busy flag is already
// cleared by the apply step, so another change may start during the wait.
QCoro::Task<> run_set_memory_guard(QPointer<Desktop> self, SettingsOps ops, std::string value) {
  auto err = co_await background(&set_one, ops, std::string("memory-guard"), value);
  if (!self) co_return;
  const uint64_t ticket = self->settings.set_memory_guard_apply(value, std::move(err));
  // Holds its own reference to the clock, so the sleep does not depend on the controller staying
  // alive.
  std::shared_ptr<const TimeSource> time = self->time;
  co_await time->sleep(kMemoryGuardFlash);
  // Tested again because the controller may have gone during the sleep, after the first test
  // passed.
  if (!self) co_return;
  self->settings.memory_guard_flash_clear(ticket);
}

std::optional<std::string> read_guard(SettingsOps ops, std::shared_ptr<serve::SharedConfigRead> shared) {
  serve::ConfigReadScope scope(std::move(shared));
  return ops.read_memory_guard();
}

QCoro::Task<> run_refresh_memory_guard(QPointer<Desktop> self, SettingsOps ops, std::string seen, bool known) {
  std::optional<std::string> v = co_await background(&read_guard, ops, startup_config_read());
  if (!self || !v) co_return;
  SettingsState& s = self->settings;
  // A change applied since the read started wins.
  if (s.memory_guard != seen || s.memory_guard_known != known) co_return;
  s.memory_guard = *v;
  s.memory_guard_known = true;
  self->notify();
}

// The switch is written as a number of minutes: on is "20", off is "0".
QCoro::Task<> run_toggle_idle(QPointer<Desktop> self, SettingsOps ops, bool wanted) {
  auto err = co_await background(&set_one, ops, std::string("idle-unload-minutes"), std::string(wanted ? "20" : "0"));
  if (!self) co_return;
  self->settings.toggle_idle_sleep_apply(wanted, std::move(err));
}

std::optional<uint32_t> read_idle(SettingsOps ops, std::shared_ptr<serve::SharedConfigRead> shared) {
  serve::ConfigReadScope scope(std::move(shared));
  return ops.read_idle_minutes();
}

QCoro::Task<> run_refresh_idle(QPointer<Desktop> self, SettingsOps ops, bool seen) {
  std::optional<uint32_t> minutes = co_await background(&read_idle, ops, startup_config_read());
  if (!self || !minutes) co_return;
  SettingsState& s = self->settings;
  // Any count but 0 shows as on, so an engine set to 45 minutes keeps its 45 and the switch reads
  // on.
  const bool on = *minutes != 0;
  // Leaves without saving or redrawing when the engine agrees with the switch, or when the switch
  // was changed since the read began.
  if (on == s.idle_sleep || s.idle_sleep != seen) co_return;
  s.idle_sleep = on;
  s.save_prefs();
  self->notify();
}

QCoro::Task<> run_toggle_copy_input(QPointer<Desktop> self, SettingsOps ops, bool wanted) {
  auto err = co_await background(&set_one, ops, std::string("artifacts-copy-input"),
                                 std::string(wanted ? "true" : "false"));
  if (!self) co_return;
  self->settings.toggle_copy_input_apply(wanted, std::move(err));
}

std::optional<bool> read_copy(SettingsOps ops, std::shared_ptr<serve::SharedConfigRead> shared) {
  serve::ConfigReadScope scope(std::move(shared));
  return ops.read_copy_input();
}

QCoro::Task<> run_refresh_copy_input(QPointer<Desktop> self, SettingsOps ops, bool seen) {
  std::optional<bool> v = co_await background(&read_copy, ops, startup_config_read());
  if (!self || !v) co_return;
  SettingsState& s = self->settings;
  // Stores only a real difference on an untouched field: with `seen` false, a read of true is
  // stored if the field is still false.
  if (s.artifacts_copy_input != seen || s.artifacts_copy_input == *v) co_return;
  s.artifacts_copy_input = *v;
  self->notify();
}

// The legacy cleanup comes before the switch itself, both when turning launch at login on and when
// turning it off.
std::optional<std::string> autostart_steps(SettingsOps ops, bool wanted) {
  autostart::imp::cleanup_legacy();
  return ops.set_autostart(wanted);
}

QCoro::Task<> run_toggle_autostart(QPointer<Desktop> self, SettingsOps ops, bool wanted) {
  auto err = co_await background(&autostart_steps, ops, wanted);
  if (!self) co_return;
  self->settings.autostart_finished(std::move(err));
}

// Turns an exception into an error text in the UI language, so the apply step handles it like any
// other failure to create the link.
std::optional<std::string> install_steps(SettingsOps ops) {
  try {
    return ops.install_cli();
  } catch (...) {
    return std::string(i18n::tr(cli_install::kInternalError));
  }
}

QCoro::Task<> run_install_cli(QPointer<Desktop> self, SettingsOps ops) {
  auto err = co_await background(&install_steps, ops);
  if (!self) co_return;
  self->settings.install_cli_finished(std::move(err));
}

}  // namespace

void SettingsState::set_theme(const std::string& value) {
  // Choosing the current theme ends here too, which spares a palette rebuild, a save and a
  // repaint.
  if ((value != "light" && value != "dark") || value == theme) return;
  theme = value;
  theme::LIGHT = value == "light";
  theme::inject();
  save_prefs();
  // update() only queues a repaint for the event loop, so the window is painted after the new
  // palette is in place.
  if (d_.window) d_.window->update();
  d_.notify();
}

void SettingsState::set_lang(const std::string& value) {
  if ((value != "zh" && value != "en") || value == lang) return;
  lang = value;
  // The language has to switch before the steps below, because the window title is looked up with
  // tr() in the language then in force.
  i18n::set_lang(value);
  qt_texts::follow(value);
  // The inputs hold their placeholders as text, not as keys.
  d_.retranslate_inputs();
  if (d_.window) {
    const std::string_view title = i18n::tr("brand.name");
    // The length is passed along because a string_view need not end in a null character.
    d_.window->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
  }
  save_prefs();
  d_.notify();
}

void SettingsState::toggle_hide_dock() {
  hide_dock_icon = !hide_dock_icon;
  save_prefs();
  // The taskbar entry goes only while the tray can bring the window back.
  macwin::set_dock_icon_hidden(hide_dock_icon && d_.tray_available, d_.window.data());
  d_.notify();
}

namespace {
// The feedback page: $QUORVEX_FEEDBACK_URL (an organisation's own tracker)
// when it is an https:// address, else the product's.
std::string feedback_url() {
  const char* v = std::getenv("QUORVEX_FEEDBACK_URL");
  if (v && std::string_view(v).starts_with("https://")) return v;
  return kFeedbackUrl;
}
}  // namespace

void SettingsState::open_feedback() { d_.account.open_link(feedback_url()); }

// A new member of SettingsOps needs its entry here: calling an empty std::function throws. Most
// entries are run by pool tasks, but `autostart_enabled` is called directly on the UI thread, by
// the constructor and by autostart_finished.
SettingsOps SettingsOps::real() {
  SettingsOps o;
  o.config_set = &run_config_set;
  o.restart = &run_restart;
  o.read_api_key = [] { return serve::api_key(); };
  o.read_download_source = [] { return serve::config_download_source(); };
  o.read_memory_guard = [] { return serve::config_memory_guard(); };
  o.read_idle_minutes = [] { return serve::config_idle_minutes(); };
  o.read_copy_input = [] { return serve::config_copy_input(); };
  o.read_models_dir = [] { return serve::config_models_dir(); };
  o.migrate_estimate = [](const std::string& folder) { return serve::migrate_estimate(folder); };
  o.set_autostart = [](bool on) { return autostart::imp::set_enabled(on); };
  o.autostart_enabled = [] { return autostart::imp::is_enabled(); };
  o.install_cli = [] { return cli_install::install(); };
  o.cli_status = [] { return cli_install::status(); };
  return o;
}

std::optional<uint16_t> parse_port_entry(std::string_view text) {
  std::string_view t = quorvex_common::utf8::trim(text);
  // One plus sign is dropped, so " +8080 " gives 8080. A second sign, or a space after the first,
  // fails the digit test below.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so the number cannot overflow: it is at most 65535 before the next
    // step, which makes at most 655359. "70000" fails at its fifth digit, while leading zeros are
    // harmless and "08080" gives 8080.
    if (v > 65535) return std::nullopt;
  }
  // Checked after the loop, since a valid port passes through smaller values on the way: 8080 is
  // 8, 80 and 808 first.
  if (v < 1024) return std::nullopt;
  return static_cast<uint16_t>(v);
}

SettingsState::SettingsState(Desktop& d, const Prefs& prefs) : Feature(d), port_input(1, 1, &d) {
  // Assigns the preferences part of the record alone; the engine settings keep their initial
  // values until a refresh reads them. `ops` is already filled by its member initialiser, so the
  // next line may call it.
  static_cast<Prefs&>(*this) = prefs;
  autostart = ops.autostart_enabled();
  version = self_place::version();
  port_input.set_text(QString::number(serve::engine_port()));
  // The machine's name and summary come from the start-up refreshes, on the
  // pool: reading /proc/cpuinfo makes the kernel ask every core for its clock,
  // tens of milliseconds on a busy machine, which the first frame would wait for.
}

// The cast copies just the preferences part. The result is independent of this object, so later
// changes on the UI thread do not reach a write in progress.
Prefs SettingsState::prefs_snapshot() const { return static_cast<const Prefs&>(*this); }

void SettingsState::save_prefs() {
  // An empty writer turns saving off without an error.
  if (prefs_writer) prefs_writer(prefs_snapshot());
}

// ---- API key --------------------------------------------------------------------------

void SettingsState::set_api_key(const std::string& value) {
  // A change requested while another is running is dropped, not queued.
  if (api_key_busy) return;
  api_key_busy = true;
  api_key_msg.reset();
  // Masks the key row again, so the new key does not appear in full because the old one was
  // revealed.
  api_key_reveal = false;
  d_.notify();
  QPointer<Desktop> self(&d_);
  // The callback clears the busy flag itself, not relying on the apply step having run. It
  // captures the QPointer rather than `this`, which may be gone by then. The other changes with a
  // busy flag do the same.
  detach(run_set_api_key(self, ops, value), [self] {
    if (!self) return;
    self->settings.api_key_busy = false;
    self->notify();
  });
}

void SettingsState::set_api_key_apply(std::optional<std::string> write_error,
                                      std::optional<std::string> restart_error, serve::ApiKeyReply reread) {
  api_key_busy = false;
  // Copied before `api_key` is replaced below, because the restart's error text must have both the
  // old and the new key cut out.
  const std::optional<std::string> old_key = api_key;
  const std::optional<std::string> new_key =
      reread.kind == serve::ApiKeyReply::Kind::Key ? std::optional<std::string>(reread.key) : std::nullopt;
  // The shown key stays as it was, and the failure goes to standard error without setting a
  // notice.
  if (write_error) {
    print_line("[api-key] 设置失败：", without_keys(*write_error, {&old_key, &new_key}));
    d_.notify();
    return;
  }
  if (reread.kind == serve::ApiKeyReply::Kind::NotAsked) {
    print_line("[api-key] 已写入但重读失败，保留旧显示（下次刷新校正）");
  } else {
    api_key = new_key;
  }
  // A failed restart does not undo the change: the key is stored and shown, and the notice tells
  // that the engine was not restarted.
  if (restart_error) {
    print_line("[api-key] 已写入密钥但重启引擎失败（请手动重启引擎生效）：",
               without_keys(*restart_error, {&old_key, &new_key}));
    api_key_msg = i18n::Msg::of("connect.apikey.restart_failed");
  }
  // Reached after each successful write, whether or not the restart worked, so the engine's shown
  // state is brought up to date in both cases.
  d_.engine.refresh_engine();
  d_.notify();
}

void SettingsState::refresh_api_key() { detach(run_refresh_api_key(&d_, ops, api_key)); }

void SettingsState::toggle_api_key_reveal() {
  api_key_reveal = !api_key_reveal;
  d_.notify();
}

void SettingsState::dismiss_api_key_msg() {
  if (!api_key_msg) return;
  api_key_msg.reset();
  d_.notify();
}

// ---- port -----------------------------------------------------------------------------

void SettingsState::save_port() {
  const std::string text = port_input.text().toStdString();
  // The entry is checked before the busy flag, so a bad number is reported even while an earlier
  // save is running.
  std::optional<uint16_t> port = parse_port_entry(text);
  if (!port) {
    port_msg = i18n::Msg::of("settings.port.invalid");
    port_msg_error = true;
    d_.notify();
    return;
  }
  if (port_busy) return;
  port_busy = true;
  QPointer<Desktop> self(&d_);
  // Only the setting is written; unlike a key change, this does not restart the engine.
  detach(run_save_port(self, ops, *port), [self] {
    if (!self) return;
    self->settings.port_busy = false;
    self->notify();
  });
}

void SettingsState::save_port_apply(std::optional<std::string> error) {
  port_busy = false;
  // An engine error is kept as its literal text, while the saved note is kept by key and can
  // follow a language switch.
  port_msg = error ? i18n::Msg::from_text(std::move(*error)) : i18n::Msg::of("settings.port.saved");
  // Moving the string out above leaves the optional engaged, so has_value() still tells a failure
  // from a success.
  port_msg_error = error.has_value();
  d_.notify();
}

// ---- download source ------------------------------------------------------------------

void SettingsState::set_download_source(const std::string& value) {
  if (download_source_busy) return;
  // Until the engine's value is known, the shown one is a placeholder, so choosing it still writes
  // it.
  if (download_source_known && download_source == value) return;
  download_source_busy = true;
  download_source_msg.reset();
  // Raised before the command starts, which makes reads already under way discard their result.
  ++download_source_gen;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_set_download_source(self, ops, value), [self] {
    if (!self) return;
    self->settings.download_source_busy = false;
    self->notify();
  });
}

void SettingsState::set_download_source_apply(const std::string& value, std::optional<std::string> error) {
  download_source_busy = false;
  // On failure the shown source and its known flag stay as they were; only the message changes.
  if (error) {
    download_source_msg = i18n::Msg::from_text(std::move(*error));
  } else {
    download_source = value;
    download_source_known = true;
  }
  d_.notify();
}

void SettingsState::refresh_download_source() {
  // Value and count are taken now, at the start, for the comparison after the read.
  detach(run_refresh_download_source(&d_, ops, download_source, download_source_gen));
}

// ---- memory guard ---------------------------------------------------------------------

void SettingsState::set_memory_guard(const std::string& value) {
  if (memory_guard_busy) return;
  // As with the download source, an unconfirmed placeholder may be chosen and is then written.
  if (memory_guard_known && memory_guard == value) return;
  memory_guard_busy = true;
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_set_memory_guard(self, ops, value), [self] {
    if (!self) return;
    self->settings.memory_guard_busy = false;
    self->notify();
  });
}

uint64_t SettingsState::set_memory_guard_apply(const std::string& value, std::optional<std::string> error) {
  memory_guard_busy = false;
  if (error) {
    print_line("[memguard] 设置内存护栏档位失败：", *error);
  } else {
    memory_guard = value;
    memory_guard_known = true;
  }
  // Raised for failures as well as successes, since both show a status that a later step must
  // clear.
  ++memory_guard_flash_ticket;
  memory_guard_flash = !error.has_value();
  d_.notify();
  return memory_guard_flash_ticket;
}

void SettingsState::memory_guard_flash_clear(uint64_t ticket) {
  // Keeps an older timer from clearing a newer status. If a change takes ticket 1 and another
  // takes 2 within the display time, the clear carrying 1 does nothing and the one carrying 2 ends
  // the display.
  if (memory_guard_flash_ticket != ticket) return;
  memory_guard_flash.reset();
  d_.notify();
}

void SettingsState::refresh_memory_guard() {
  detach(run_refresh_memory_guard(&d_, ops, memory_guard, memory_guard_known));
}

// ---- idle unload ----------------------------------------------------------------------

void SettingsState::toggle_idle_sleep() { detach(run_toggle_idle(&d_, ops, !idle_sleep)); }

// The switch moves, and the preferences are saved, only after the engine accepted the value; on
// failure it keeps its old position.
void SettingsState::toggle_idle_sleep_apply(bool wanted, std::optional<std::string> error) {
  if (error) {
    print_line("[idle] 设置空闲自动歇失败：", *error);
  } else {
    idle_sleep = wanted;
    save_prefs();
  }
  d_.notify();
}

void SettingsState::refresh_idle_toggle() { detach(run_refresh_idle(&d_, ops, idle_sleep)); }

// ---- input copies ---------------------------------------------------------------------

void SettingsState::toggle_copy_input() {
  if (copy_input_busy) return;
  copy_input_busy = true;
  QPointer<Desktop> self(&d_);
  // The wanted value is fixed here from the current field, which itself flips only when the apply
  // step gets no error.
  detach(run_toggle_copy_input(self, ops, !artifacts_copy_input), [self] {
    if (!self) return;
    self->settings.copy_input_busy = false;
    self->notify();
  });
}

void SettingsState::toggle_copy_input_apply(bool wanted, std::optional<std::string> error) {
  copy_input_busy = false;
  if (error)
    print_line("[artifacts] 设置复制输入失败：", *error);
  else
    artifacts_copy_input = wanted;
  d_.notify();
}

void SettingsState::refresh_copy_input_toggle() {
  detach(run_refresh_copy_input(&d_, ops, artifacts_copy_input));
}

// ---- preferences switches -------------------------------------------------------------

void SettingsState::toggle_auto_update() {
  auto_update = !auto_update;
  save_prefs();
  d_.notify();
}

// ---- launch at login ------------------------------------------------------------------

void SettingsState::toggle_autostart() {
  if (autostart_busy) return;
  autostart_busy = true;
  QPointer<Desktop> self(&d_);
  detach(run_toggle_autostart(self, ops, !autostart), [self] {
    if (!self) return;
    self->settings.autostart_busy = false;
    self->notify();
  });
}

// After a success the state is read back from the system instead of assuming the wanted value took
// effect. After a failure the old state stays.
void SettingsState::autostart_finished(std::optional<std::string> error) {
  autostart_busy = false;
  if (error)
    print_line("[autostart] 设置开机自启失败：", *error);
  else
    autostart = ops.autostart_enabled();
  d_.notify();
}

// ---- the command-line tool ------------------------------------------------------------

void SettingsState::install_cli() {
  if (cli_busy) return;
  cli_busy = true;
  cli_msg.reset();
  // Redraws at once, so the old message disappears and the busy state shows while the link is
  // being created.
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_install_cli(self, ops), [self] {
    if (!self) return;
    self->settings.cli_busy = false;
    self->settings.cli_msg = i18n::Msg::of(std::string(cli_install::kInternalError));
    self->notify();
  });
}

// A failure shows its text until dismissed or until the next attempt; a success leaves no message.
void SettingsState::install_cli_finished(std::optional<std::string> error) {
  cli_busy = false;
  if (error)
    cli_msg = i18n::Msg::from_text(std::move(*error));
  else
    cli_msg.reset();
  d_.notify();
}

void SettingsState::dismiss_cli_msg() {
  cli_msg.reset();
  d_.notify();
}

}  // namespace tavorin_desktop::app
