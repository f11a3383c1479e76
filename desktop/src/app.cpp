// The controller: construction, teardown, redraw requests, navigation, the
// text-input subscriptions and the pickers.
//
// The engine client comes first: one of its headers names a member `emit`,
// which Qt's keyword macro would otherwise swallow.
#include "desktop/src/serve.h"

#include "desktop/src/app.h"

#include <QFileInfo>
#include <QMetaObject>

#include <system_error>

#include "desktop/src/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"

namespace tavorin_desktop::app {

using ui::qs;

Desktop::Desktop(Prefs prefs, QObject* parent) : QObject(parent) {
  // The slots are filled first because the destructor calls into them without a null check.
  for (auto& slot : job_slots_) slot = std::make_shared<process::ChildSlot>();

  // Inputs (translation, chat, knowledge search, models search, port), then
  // their subscriptions in the same order.
  engine_status.port = serve::engine_port();
  port_input.set_text(QString::number(engine_status.port));
  retranslate_inputs();
  // The handlers are connected after the initial port text and the placeholders are set, so
  // nothing set above can trigger them.
  subscribe_inputs();

  // The mock object supplies a starting value for the fields, and the saved preferences then
  // overwrite theirs. A field that is not assigned below keeps its mock value, as do the computer
  // name and summary when the hardware query returns nothing.
  settings = data::Settings::mock();
  settings.theme = prefs.theme;
  settings.lang = prefs.lang;
  settings.hotwords = prefs.hotwords;
  settings.model_overrides = prefs.model_overrides;
  settings.word_timestamps = prefs.word_timestamps;
  settings.diarization = prefs.diarization;
  settings.punctuation = prefs.punctuation;
  settings.biasing = prefs.biasing;
  // Launch at login is read from the system by its own module; until it is
  // built the switch shows off.
  settings.autostart = false;
  settings.idle_sleep = prefs.idle_sleep;
  settings.auto_update = prefs.auto_update;
  settings.hide_dock_icon = prefs.hide_dock_icon;
  settings.version = kVersion;
  if (auto hw = os::hardware()) {
    settings.computer_name = hw->name;
    settings.machine = hw->summary;
  }
}

Desktop::~Desktop() {
  // Children the controller still holds, in this order. Import and GPU
  // backend downloads are left to finish on their own.
  login_slot->cancel();
  // The children are stopped before the files below are removed, so that none of them is still
  // writing to one.
  for (Job j : {Job::ModelDownload, Job::FtDownload, Job::KbIndex, Job::Migration, Job::Bench}) {
    (void)job_slot(j)->kill_and_reap();
  }
  for (auto* f : {&download_log, &ft_download_log, &kb_log, &migrate_log, &bench_result_file, &bench_log_file}) {
    // The exchange empties the member while taking the path out, so a path is handed to remove
    // only once. The error_code overload reports a failure without throwing, which matters in a
    // destructor; the result is ignored.
    if (auto p = std::exchange(*f, std::nullopt)) {
      std::error_code ec;
      std::filesystem::remove(*p, ec);
    }
  }
}

// Merges a burst of requests into one signal. The first call queues the emission and later ones
// return until it has run, so five calls in one handler cause one redraw. Because the call is
// queued, changed() is not emitted from inside the caller, and Qt drops it if this object is
// destroyed first.
void Desktop::notify() {
  if (notify_pending_) return;
  notify_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the signal goes out: a slot that calls notify() again can then queue
        // another round instead of having its request swallowed.
        notify_pending_ = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

void Desktop::retranslate_inputs() {
  translate_input.set_placeholder(qs(i18n::tr("app.placeholder.translate")));
  chat_input.set_placeholder(qs(i18n::tr("app.placeholder.chat")));
  kb_search_input.set_placeholder(qs(i18n::tr("app.placeholder.search")));
  models_search_input.set_placeholder(qs(i18n::tr("models.search_ph")));
}

void Desktop::subscribe_inputs() {
  // The five fields share one handler, so the lambda captures the field's pointer to tell it which
  // one was used.
  for (ui::TextModel* in : {&translate_input, &chat_input, &kb_search_input, &models_search_input, &port_input}) {
    input_subscriptions.push_back(connect(in, &ui::TextModel::entered, this,
                                          [this, in](bool secondary, bool shift) { on_enter(in, secondary, shift); }));
  }
  input_subscriptions.push_back(connect(&translate_input, &ui::TextModel::edited, this, [this] { on_translate_edited(); }));
  // An edit in the models search only asks for a redraw; no state is computed here.
  input_subscriptions.push_back(connect(&models_search_input, &ui::TextModel::edited, this, [this] { notify(); }));
}

void Desktop::on_enter(ui::TextModel* input, bool /*secondary*/, bool shift) {
  // Enter and Ctrl/Cmd+Enter act; Shift+Enter only breaks the line.
  if (shift) return;
  // The models search field matches none of these branches, so Enter does nothing there.
  if (input == &chat_input) {
    do_chat();
  } else if (input == &kb_search_input) {
    do_search();
  } else if (input == &port_input) {
    save_port();
  } else if (input == &translate_input) {
    do_translate();
  }
}

// Guesses the direction from the text unless it was chosen by hand. "hello" has no CJK character
// and sets translate_to_zh to true; "你好" sets it to false. Blank text leaves the last direction
// alone, so clearing the field does not flip it.
void Desktop::on_translate_edited() {
  if (translate_manual) return;
  const QString text = translate_input.text();
  if (text.trimmed().isEmpty()) return;
  translate_to_zh = !text_has_cjk(text.toStdString());
  notify();
}

// ---- navigation ---------------------------------------------------------------

uint8_t Desktop::ft_step_on_arrival(uint8_t current, bool download_running,
                                    const std::optional<std::string>& job_status) {
  // A running download outranks the job status. With no status, or one not named below, the user
  // stays on the current step.
  if (download_running) return 4;
  if (job_status == "done") return 4;
  if (job_status == "queued" || job_status == "training") return 3;
  return current;
}

void Desktop::navigate(Page p) {
  page = p;
  switch (p.kind) {
    case Page::Engine:
      refresh_engine();
      break;
    case Page::Capability:
      if (p.domain == data::Domain::Chat || p.domain == data::Domain::CodeAgent) {
        refresh_convo_sessions();
        convo_scroll.scroll_to_bottom();
      }
      break;
    case Page::Models:
      refresh_hardware();
      refresh_installed();
      // While an import is busy the flag stays false, so the first scan is put off to a later
      // visit and not lost.
      if (!models_scanned_once && !import_busy) {
        models_scanned_once = true;
        import_scan();
      }
      refresh_mem_stats();
      break;
    case Page::Finetune:
      refresh_auth();
      if (!ft_recipes_loaded) ft_open();
      // The step is worked out from the download and job state held at this moment, before the
      // model refresh below is started.
      ft_step = ft_step_on_arrival(ft_step, ft_download_running, ft_job_status);
      ft_refresh_models();
      break;
    case Page::Account:
      refresh_auth();
      break;
    default:
      break;
  }
  notify();
}

void Desktop::toggle_model_popup(const std::string& key) {
  if (model_menu_open == key) {
    // Closing the menu also drops a pending removal confirmation, so it does not reappear when the
    // menu is opened again.
    model_menu_open.reset();
    model_remove_confirm.reset();
  } else {
    model_menu_open = key;
  }
  cap_picker_open.reset();
  notify();
}

void Desktop::dismiss_update_pill() {
  pending_update_version.reset();
  pending_update_installer.reset();
  notify();
}

// ---- preferences -----------------------------------------------------------------

Prefs Desktop::prefs_snapshot() const {
  // Mirrors the assignments in the constructor. A new preference has to be added in both places,
  // or it is lost either on saving or on the next start. Autostart is left out because it does not
  // come from the preferences.
  Prefs p;
  p.idle_sleep = settings.idle_sleep;
  p.auto_update = settings.auto_update;
  p.hide_dock_icon = settings.hide_dock_icon;
  p.theme = settings.theme;
  p.lang = settings.lang;
  p.model_overrides = settings.model_overrides;
  p.word_timestamps = settings.word_timestamps;
  p.diarization = settings.diarization;
  p.punctuation = settings.punctuation;
  p.biasing = settings.biasing;
  p.hotwords = settings.hotwords;
  return p;
}

void Desktop::save_prefs() {
  // The writer receives a complete snapshot, not a change; without a writer, saving does nothing.
  if (prefs_writer) prefs_writer(prefs_snapshot());
}

// ---- start-up --------------------------------------------------------------------

void run_startup_refreshes(Desktop& d) {
  d.refresh_engine();
  d.refresh_auth();
  d.refresh_catalog();
  d.refresh_kbs();
  d.ft_refresh_models();
  d.imported_refresh_models();
  d.refresh_idle_toggle();
  d.refresh_copy_input_toggle();
  d.refresh_memory_guard();
  d.refresh_download_source();
  d.refresh_models_dir();
  d.refresh_api_key();
  d.refresh_engine_defaults();
  d.preload_convo_sessions();
  d.auto_update_check();
}

// ---- text helpers and pickers -------------------------------------------------------

bool text_has_cjk(std::string_view text) {
  // Decodes UTF-8 by hand and looks at no more than 4096 characters, which bounds the cost on long
  // text. The lead byte gives the length and the first bits: for E4 B8 AD, 0x4 becomes 0x138 and
  // then 0x4E2D, which lies in the second range.
  size_t i = 0;
  for (int n = 0; n < 4096 && i < text.size(); ++n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    char32_t cp = lead;
    if (lead >= 0xF0) {
      len = 4;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      len = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      len = 2;
      cp = lead & 0x1F;
    }
    // A character cut off at the end stops the scan before any byte past the text is read; the
    // answer is then false.
    if (i + len > text.size()) break;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // The ranges cover ideographs only, so text written purely in kana or Hangul does not count.
    if ((cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF))
      return true;
  }
  return false;
}

QString display_name(const QString& path) {
  // fileName() is empty for a path ending in a slash, so such a path shows the fallback text as
  // well.
  const QString name = QFileInfo(path).fileName();
  // Bytes that were not UTF-8 arrive as replacement characters.
  if (name.isEmpty() || name.contains(QChar::ReplacementCharacter)) return qs(i18n::tr("app.file_fallback"));
  return name;
}

QCoro::Task<std::optional<PickedFile>> pick_one_file(QPointer<Desktop> d) {
  if (!d) co_return std::nullopt;
  // Held in the coroutine's frame, this shared pointer keeps the dialog object alive while the
  // coroutine is suspended. The controller may disappear during that wait, so d is read before it
  // and not touched afterwards.
  std::shared_ptr<platform::Dialogs> dialogs = platform::dialogs();
  platform::DialogRequest req;
  req.kind = platform::DialogRequest::Kind::OpenFile;
  std::optional<QString> path = co_await dialogs->ask(d->window, req);
  if (!path) co_return std::nullopt;
  co_return PickedFile{display_name(*path), *path};
}

QCoro::Task<std::optional<QString>> pick_one_dir(QPointer<Desktop> d) {
  if (!d) co_return std::nullopt;
  std::shared_ptr<platform::Dialogs> dialogs = platform::dialogs();
  platform::DialogRequest req;
  req.kind = platform::DialogRequest::Kind::OpenDir;
  // Unlike the file picker, this hands back the path without a display name; an empty result
  // passes straight through.
  co_return co_await dialogs->ask(d->window, req);
}

}  // namespace tavorin_desktop::app
