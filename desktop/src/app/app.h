#pragma once
// The application's controller: one object that holds all state of the main
// window. Views read it when they sync; every click reaches it as a method
// call on the UI thread; every background result comes back to it on the UI
// thread (see app/task.h for the task pattern).
//
// `Desktop` composes the features' parts, one object each with its state and
// methods in its own app/<feature>.{h,cpp} (see app/feature.h), and holds only
// what they share: the redraw request, the time source, the window, the text
// inputs' subscriptions, navigation and the start-up refreshes.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/src/app/account.h"
#include "desktop/src/app/bench.h"
#include "desktop/src/app/convo.h"
#include "desktop/src/app/engine.h"
#include "desktop/src/app/file_notices.h"
#include "desktop/src/app/finetune.h"
#include "desktop/src/app/jobs.h"
#include "desktop/src/app/knowledge.h"
#include "desktop/src/app/models.h"
#include "desktop/src/app/nav.h"
#include "desktop/src/app/ocr.h"
#include "desktop/src/app/page.h"
#include "desktop/src/app/params.h"
#include "desktop/src/app/prefs.h"
#include "desktop/src/app/settings.h"
#include "desktop/src/app/task.h"
#include "desktop/src/app/transcribe.h"
#include "desktop/src/app/translate.h"
#include "desktop/src/app/update.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/ui/model.h"

class QWidget;

namespace tavorin_desktop::app {

// The application's own version.
inline constexpr const char* kVersion = "0.4.9";

class Desktop : public QObject {
  Q_OBJECT
 public:
  // Takes the preferences start-up loaded. Starts no task.
  explicit Desktop(Prefs prefs, QObject* parent = nullptr);
  // Cancels the sign-in attempt and ends the jobs (JobsState::end_all). The
  // engine server keeps running.
  ~Desktop() override;

  // ---- the features ---------------------------------------------------------------
  // The time source of every timer and wait; tests install a shrunk one
  // before starting tasks.
  std::shared_ptr<const TimeSource> time = std::make_shared<TimeSource>();
  NavState nav{*this};
  SettingsState settings;
  AccountState account{*this};
  UpdateState update{*this};
  EngineState engine{*this};
  ModelsState models{*this};
  ConvoState convo{*this};
  TranslateState translate{*this};
  OcrState ocr{*this};
  TranscribeState transcribe{*this};
  KnowledgeState kb{*this};
  FinetuneState finetune{*this};
  BenchState bench{*this};
  ParamsState params{*this};
  JobsState jobs;
  FileNotices files{*this};

  // ---- redraw -----------------------------------------------------------------------
  // Asks the views to sync: at most once per event-loop turn, however often
  // it is called.
  void notify();

  // ---- memory at rest ---------------------------------------------------------------
  // What the window held only while it was changing is given back once
  // nothing has changed for kRestAfter (scaled): the allocator's free memory
  // (on the pool) and the pages the fonts' files left mapped around the
  // glyphs read (memory_rest.h). Every change restarts the wait.
  static constexpr std::chrono::milliseconds kRestAfter{2000};
  // Gives it back now (the wait's end; also called by tests).
  void rest();

  // ---- the window -------------------------------------------------------------------
  // The main window (dialog parent); set by the window builder.
  QPointer<QWidget> window;
  // Whether a tray icon can bring the window back; set by the window builder.
  bool tray_available = false;

  // ---- navigation ---------------------------------------------------------------------
  // Shows `p` and starts its refreshes.
  void navigate(Page p);
  // Closes the capability pages' popups (a click outside them).
  void close_capability_popups();

  // ---- the door of the triggered work -------------------------------------------------
  // Navigation, start-up and the Enter key of an input start the features'
  // refreshes and actions through here, each under its name ("refresh_engine",
  // "do_chat", …). It runs `work`; a test overrides it to record the names.
  virtual void trigger(std::string_view name, const std::function<void()>& work);

  // ---- text inputs ----------------------------------------------------------------------
  // Looks the inputs' placeholders up again (start-up and language switch).
  void retranslate_inputs();
  // The subscriptions to the inputs' events, kept for the controller's lifetime.
  std::vector<QMetaObject::Connection> input_subscriptions;

 signals:
  // The views sync (coalesced, see notify()).
  void changed();
  // The window is at rest (see rest()): views drop what they keep only to
  // draw a change faster.
  void rested();

 protected:
  // Input subscriptions (also called by tests).
  void on_enter(ui::TextModel* input, bool secondary, bool shift);

 private:
  void subscribe_inputs();

  bool notify_pending_ = false;
  QTimer rest_timer_;
};

// The start-up refreshes, in their fixed order.
void run_startup_refreshes(Desktop& d);

// One file or one folder from the dialogs, or none (also when the controller
// is gone before the dialog opens).
struct PickedFile {
  QString name;  // the display name: the last path component, or the fallback text
  QString path;
};
QCoro::Task<std::optional<PickedFile>> pick_one_file(QPointer<Desktop> d,
                                                    std::vector<platform::FileFilter> filters = {});
// The type lists of the file picks, each ending with every file (a type the
// list misses can still be chosen), named in the current UI language.
std::vector<platform::FileFilter> media_file_filters();
std::vector<platform::FileFilter> image_file_filters();
std::vector<platform::FileFilter> model_file_filters();
std::vector<platform::FileFilter> subtitle_file_filters();
// The window a dialog opens over, or none once the controller is gone. Take
// it into a named variable before the co_await that passes it on: g++ 12
// destroys a class-type temporary of a conditional expression inside a
// co_await twice, and a QPointer destroyed twice frees the window's guard
// block while the window and its other guards still use it (heap corruption).
QPointer<QWidget> dialog_parent(const QPointer<Desktop>& d);
QCoro::Task<std::optional<QString>> pick_one_dir(QPointer<Desktop> d);
// The display name of a chosen path: its last component, or the text of
// "app.file_fallback" when there is none or it was not valid UTF-8.
QString display_name(const QString& path);

}  // namespace tavorin_desktop::app
