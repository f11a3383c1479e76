#pragma once
// The application's controller: one object that holds all state of the main
// window. Views read it when they sync; every click reaches it as a method
// call on the UI thread; every background result comes back to it on the UI
// thread (see app_task.h for the task pattern).
//
// Its fields are plain public members in groups. Each later feature adds its
// group here, with its fields, their initial values and its methods; a
// feature's methods live in app_<feature>.cpp.
#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/app_page.h"
#include "desktop/src/app_prefs.h"
#include "desktop/src/app_task.h"
#include "desktop/src/auth.h"
#include "desktop/src/data.h"
#include "desktop/src/history.h"
#include "desktop/src/timings.h"
#include "desktop/src/model_records.h"
#include "desktop/src/process.h"
#include "desktop/src/ui.h"

class QWidget;

namespace tavorin_desktop::serve {
struct StreamEvent;
struct ChatMessage;
}

namespace tavorin_desktop::app {

// The application's own version.
inline constexpr const char* kVersion = "0.4.9";

// Kinds of long engine job, each with its child slot. (The device sign-in
// has a slot of its own kind, `login_slot`, which also tracks its attempt.)
enum class Job : uint8_t {
  Migration,
  KbIndex,
  Import,
  FtDownload,
  ModelDownload,
  Bench,
  GpuBackend,
};
inline constexpr size_t kJobKinds = 7;

// The engine calls of the lifecycle (app_engine.h).
struct EngineOps;

class Desktop : public QObject {
  Q_OBJECT
 public:
  // Takes the preferences start-up loaded. Starts no task.
  explicit Desktop(Prefs prefs, QObject* parent = nullptr);
  // Kills and reaps the children of the sign-in, model download, tuned-model
  // download, knowledge-base index, migration and benchmark jobs, and deletes
  // the job files still recorded. The import and GPU backend downloads are
  // left running, and so is the engine server.
  ~Desktop() override;

  // ---- redraw -------------------------------------------------------------
  // Asks the views to sync: at most once per event-loop turn, however often
  // it is called.
  void notify();

  // ---- page and gates -------------------------------------------------------
  Page page = Page::Engine;
  // The account status says a user is signed in; while false the window shows
  // only the sign-in screen.
  bool signed_in = false;
  // The capability whose task was refused for lack of a usable model.
  std::optional<data::Domain> needs_model_domain;

  // Shows `p` and starts its refreshes.
  void navigate(Page p);

  // ---- text inputs ----------------------------------------------------------
  // Models of the five inputs; pages show them with ui::TextInput.
  ui::TextModel translate_input{4, 14, this};
  ui::TextModel chat_input{1, 6, this};  // shared by the chat and code pages
  ui::TextModel kb_search_input{1, 4, this};
  ui::TextModel models_search_input{1, 1, this};
  ui::TextModel port_input{1, 1, this};
  // The subscriptions to their events, kept for the controller's lifetime.
  std::vector<QMetaObject::Connection> input_subscriptions;
  // Looks the placeholders up again (start-up and language switch).
  void retranslate_inputs();

  // ---- settings mirror ------------------------------------------------------
  data::Settings settings;
  // The per-capability model choices saved in the preferences.
  data::OverrideMap& model_overrides() { return settings.model_overrides; }

  // Writes the preferences: builds the whole record from the controller's
  // values (a snapshot, nothing merged) and hands it to `prefs_writer`, which
  // replaces desktop.toml. Failures are silent; the values hold in memory.
  void save_prefs();
  Prefs prefs_snapshot() const;
  // Where save_prefs puts the record: `config::save` (a no-op until the file's
  // location was learnt by the start-up load). Tests record here instead.
  std::function<void(const Prefs&)> prefs_writer = [](const Prefs& p) { config::save(p); };

  // ---- engine status ---------------------------------------------------------
  data::EngineStatus engine_status;

  // ---- models ------------------------------------------------------------------
  data::Catalog catalog;
  data::InstalledSet installed_ids;
  // An empty installed list came while the set was not empty and was held
  // back once (see apply_installed).
  bool installed_empty_seen = false;
  std::vector<data::FtModel> ft_models;
  std::vector<data::ImportedModel> imported_models;
  // The engine's default model per capability name.
  std::map<std::string, std::string> engine_defaults;

  // The model reference a capability uses now: a tuned model's path, an
  // imported model's file, or a catalog id; empty when none.
  std::string model_for(data::Domain d) const;
  // The display label of a model reference (the reference itself when it
  // names no known model).
  std::string model_label(const std::string& key) const;
  // The per-capability choices with the engine's defaults folded in.
  data::OverrideMap effective_overrides() const;
  std::optional<std::string> selected_ft_path(data::Domain d, const data::OverrideMap& eff) const;
  std::optional<std::string> selected_imported_path(data::Domain d, const data::OverrideMap& eff) const;
  bool capability_ready(data::Domain d) const;

  // ---- model menus -----------------------------------------------------------
  std::optional<std::string> model_menu_open;       // key of the open per-model menu
  std::optional<std::string> model_remove_confirm;  // its "remove" waits for confirmation
  std::optional<std::string> cap_picker_open;       // imported model whose capability picker is open
  // Opens the per-model menu of `key`, or closes it when it is open already.
  void toggle_model_popup(const std::string& key);

  // ---- popups of the capability pages -----------------------------------------
  bool lang_picker_open = false;    // translation target-language list
  bool convo_history_open = false;  // conversation history drawer

  // ---- conversations ---------------------------------------------------------
  ui::ScrollHandle convo_scroll{this};

  // ==== conversation panes (app_convo.cpp) ====================================
  // Pane 0 is the chat page's conversation, pane 1 the code page's; every
  // pair below is indexed by the pane.
  struct ConvoMessage {
    bool is_user = true;  // false: an assistant turn
    std::string text;
    // Set on an assistant turn that shows a failure ("⚠ …"): it is not the
    // model's reply, so it is neither sent back nor stored.
    bool failed = false;
    bool operator==(const ConvoMessage&) const = default;
  };
  std::array<std::vector<ConvoMessage>, 2> convo_messages;
  std::array<bool, 2> convo_busy{};
  std::array<bool, 2> convo_continue{};
  std::array<std::optional<int64_t>, 2> convo_session;
  std::array<std::optional<timings::Timings>, 2> convo_timings;
  std::array<uint64_t, 2> convo_generation{};
  std::array<std::vector<history::SessionSummary>, 2> convo_sessions;
  // Keys of the reasoning blocks the user opened, with one scroll handle each.
  std::set<std::string> thinking_expanded;
  std::map<std::string, std::shared_ptr<ui::ScrollHandle>> thinking_scroll;
  // The key of the copy button that copied last; cleared 1.4 s later.
  std::optional<std::string> copied_key;

  // The pane of the page shown: 1 on the code page, else 0.
  int convo_pane() const;
  static const char* convo_kind(int pane) { return pane == 1 ? "code" : "chat"; }
  static data::Domain convo_domain(int pane) { return pane == 1 ? data::Domain::CodeAgent : data::Domain::Chat; }

  // Starts one turn in the pane of the page shown; false when refused (busy,
  // or the capability has no usable model).
  bool submit_convo(const std::string& text);
  void continue_convo();
  void new_convo();
  void clear_convo();
  void restore_convo(int64_t id);
  void delete_convo_session(int64_t id);
  void toggle_convo_history();
  void toggle_thinking(const std::string& key);
  // The Stop button: abandons the pane's running turn.
  void stop_convo();
  // Puts `text` on the clipboard and marks `key` as copied for 1.4 s.
  void do_copy(const std::string& key, const std::string& text);
  // Runs one conversation stream on the stream thread; tests replace it.
  // It gets the conversation as the engine sees it (failure notices left out).
  std::function<void(const std::string& model, const std::vector<serve::ChatMessage>& messages,
                      const std::function<void(serve::StreamEvent)>& on_event)>
      convo_streamer;
  // ==== end of conversation panes ============================================

  // ---- account and update ------------------------------------------------------
  std::optional<auth::AuthStatus> auth_status;
  std::optional<std::string> pending_update_version;  // an update waits for a relaunch
  std::optional<std::string> pending_update_installer;
  void dismiss_update_pill();
  // Relaunches into the prepared update.
  virtual void restart_for_update();

  // ---- account and sign-in (app_auth.cpp) ------------------------------------
  // `signed_in` and `auth_status` above are written by apply_auth_status and
  // by a successful sign-out only.
  // The last sign-in or account error; shown by the sign-in screen and the
  // account page.
  std::optional<std::string> auth_error;
  bool login_busy = false;                        // a sign-in attempt is under way
  std::optional<std::string> login_code;          // the user code of the attempt
  std::optional<std::string> login_uri;           // the verification address (the link's text)
  std::optional<std::string> login_uri_complete;  // the address the link opens
  uint64_t login_generation = 0;                  // raised by each start and each cancel
  // Where open_link hands an address; empty: the system browser. Tests record here.
  std::function<void(const std::string&)> link_opener;

  void start_device_login();
  void cancel_login();
  void logout();
  void dismiss_auth_error();
  // Result steps of the account tasks (UI thread).
  void apply_auth_status(auth::StatusPair s);
  // Applies one event of attempt `gen`; false ends the attempt's reading.
  bool apply_login_event(uint64_t gen, auth::LoginEvent ev);
  void login_start_failed(uint64_t gen, std::string text);
  void logout_finished(quorvex::Result<void> r);
  // Opens an address in the browser when auth::openable_link allows it.
  void open_link(const std::string& url);

  // ---- job children and files ----------------------------------------------------
  std::shared_ptr<process::ChildSlot> job_slot(Job j) const { return job_slots_[size_t(j)]; }
  std::shared_ptr<auth::LoginSlot> login_slot = std::make_shared<auth::LoginSlot>();
  // Job files to delete when the controller ends while the job runs.
  std::optional<std::filesystem::path> download_log;
  std::optional<std::filesystem::path> ft_download_log;
  std::optional<std::filesystem::path> kb_log;
  std::optional<std::filesystem::path> migrate_log;
  std::optional<std::filesystem::path> bench_result_file;
  std::optional<std::filesystem::path> bench_log_file;

  // ---- waits -----------------------------------------------------------------
  // The time source of every timer and wait; tests install a shrunk one
  // before starting tasks.
  std::shared_ptr<const TimeSource> time = std::make_shared<TimeSource>();

  // ---- the window ----------------------------------------------------------
  // The main window (dialog parent); set by the window builder.
  QPointer<QWidget> window;

  // ---- refreshes -------------------------------------------------------------
  // Each starts its own background work and returns at once. Those whose
  // feature is not built yet do nothing (app_pending.cpp lists them).
  virtual void refresh_engine();
  virtual void refresh_auth();
  virtual void refresh_catalog();
  virtual void refresh_kbs();
  virtual void ft_refresh_models();
  virtual void imported_refresh_models();
  virtual void refresh_idle_toggle();
  virtual void refresh_copy_input_toggle();
  virtual void refresh_memory_guard();
  virtual void refresh_download_source();
  virtual void refresh_models_dir();
  virtual void refresh_api_key();
  virtual void refresh_engine_defaults();
  virtual void preload_convo_sessions();
  virtual void auto_update_check();
  virtual void refresh_convo_sessions();
  virtual void refresh_hardware();
  virtual void refresh_installed();
  virtual void refresh_mem_stats();
  virtual void import_scan();
  virtual void ft_open();

  // ---- input actions ----------------------------------------------------------
  virtual void do_chat();
  virtual void do_search();
  virtual void do_translate();
  virtual void save_port();

  // ---- navigation state of the models and fine-tune pages ----------------------
  bool models_scanned_once = false;  // the local-model scan ran in this run
  bool import_busy = false;
  uint8_t ft_step = 0;  // 0 hub, 1 recipe list, 2 recipe detail, 3 job progress, 4 done
  bool ft_recipes_loaded = false;
  std::optional<std::string> ft_job_status;  // status text of the current fine-tune job
  bool ft_download_running = false;
  // The fine-tune step shown when the page is entered.
  static uint8_t ft_step_on_arrival(uint8_t current, bool download_running,
                                    const std::optional<std::string>& job_status);

  // ---- translation direction (the input's change handler writes it) -----------
  bool translate_to_zh = true;
  bool translate_manual = false;
  std::string translate_target = "en";


  // ---- engine lifecycle (app_engine.cpp) --------------------------------------
  // Start, stop and restart of the engine server with their health waits, the
  // engine refresh and the smaller refreshes of engine facts, the scheduler
  // poll. Results of overlapping runs are sorted out by the generations.
  uint64_t engine_gen = 0;     // raised by start, stop, restart and engine-changing flows
  uint64_t installed_gen = 0;  // raised by start, stop, refresh_engine, refresh_installed
  uint64_t hardware_gen = 0;   // raised by refresh_hardware
  std::optional<double> avg_speed;                 // tokens/s of the loaded model
  std::optional<std::string> cuda_recommendation;  // GPU backend the engine suggests
  bool restarting = false;
  std::optional<std::string> restart_error;
  std::optional<data::SchedSnapshot> sched_snapshot;
  bool sched_polling = false;
  std::map<std::string, double> memory_medians;  // model label -> median MB
  // Written by the GPU backend download; the engine page shows them.
  bool cuda_download_running = false;
  std::optional<std::pair<std::string, std::string>> cuda_progress;  // (percent, MB/s)
  std::optional<std::string> cuda_error;
  // Set while a transcription / an OCR task runs (their flows own them).
  bool asr_busy = false;
  bool ocr_busy = false;
  // Model switch and model download state the capability pages show (the
  // model-management flows write them).
  std::optional<data::Domain> switching_domain;
  std::optional<std::string> switching_model;
  std::optional<data::Domain> switch_error_domain;
  std::optional<std::string> switch_error;
  std::optional<std::string> download_model;
  std::optional<std::string> download_error;
  std::optional<std::pair<std::string, std::string>> download_progress;  // (percent, MB/s)
  std::optional<std::string> download_dest;
  bool download_verifying = false;
  // Downloads the model the gate offers (wired by the model-management flows).
  virtual void confirm_model_download();
  // The engine calls the lifecycle makes; tests install doubles.
  std::shared_ptr<const EngineOps> engine_ops;

  virtual void start_engine();
  virtual void stop_engine();
  virtual void restart_engine();
  void start_sched_poll();
  // Hides the GPU backend card and tells the engine not to offer it again.
  virtual void dismiss_cuda_card();
  // Starts the GPU backend download (wired by the model-management flows).
  virtual void download_cuda_backend(const std::string& name);
  // Replaces the installed set with a read list; none keeps it, and so does
  // the first empty list that would empty a non-empty set (a second one in a
  // row is believed). True when the set changed.
  bool apply_installed(const std::optional<std::vector<std::string>>& ids);
  // The engine's loaded model id as the pages show it (catalog, tuned or
  // imported entry and its capability); none for no id.
  std::optional<data::LoadedModel> resolve_loaded(const std::optional<std::string>& id) const;
  // How many of the six capabilities have a usable model.
  uint32_t count_ready() const;

 signals:
  // The views sync (coalesced, see notify()).
  void changed();

 protected:
  // Input subscriptions (also called by tests).
  void on_enter(ui::TextModel* input, bool secondary, bool shift);
  void on_translate_edited();

 private:
  void subscribe_inputs();

  std::array<std::shared_ptr<process::ChildSlot>, kJobKinds> job_slots_;
  bool notify_pending_ = false;
};

// Whether a text holds a Chinese, Japanese or Korean character within its
// first 4096 characters.
bool text_has_cjk(std::string_view text);

// The start-up refreshes, in their fixed order.
void run_startup_refreshes(Desktop& d);

// One file or one folder from the dialogs, or none (also when the controller
// is gone before the dialog opens).
struct PickedFile {
  QString name;  // the display name: the last path component, or the fallback text
  QString path;
};
QCoro::Task<std::optional<PickedFile>> pick_one_file(QPointer<Desktop> d);
QCoro::Task<std::optional<QString>> pick_one_dir(QPointer<Desktop> d);
// The display name of a chosen path: its last component, or the text of
// "app.file_fallback" when there is none or it was not valid UTF-8.
QString display_name(const QString& path);

}  // namespace tavorin_desktop::app
