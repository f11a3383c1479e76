#pragma once
// The settings page's sections after the engine: appearance (theme, language,
// menu-bar-only mode), download and storage (download source, the models
// folder, input copies), logs (open the folder, export an archive and its
// outcome) and about (version, feedback).
//
// Like the engine section they keep no state of their own: `sync` shows the
// controller's fields, and every click calls one controller method. A switch
// is put back at once after a click; the next sync moves it when the
// controller's state changed.
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/error.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/models_dir_block.h"
#include "desktop/src/views/notice_strip.h"

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::views::settings {

// ---- derivations ----------------------------------------------------------------------

// The theme segments, in their order (element id "th-<v>"); "light" selects
// the light one, anything else (an empty value included) the dark one.
inline constexpr std::array<std::string_view, 2> kThemes = {"dark", "light"};
std::string_view theme_selected(std::string_view theme);
// The language segments ("lang-<v>"); "en" selects English, anything else Chinese.
inline constexpr std::array<std::string_view, 2> kLangs = {"zh", "en"};
std::string_view lang_selected(std::string_view lang);

// The download-source segments; each one's element id is also its value.
inline constexpr std::array<std::string_view, 3> kSources = {"auto", "modelscope,huggingface",
                                                              "huggingface,modelscope"};
// What shows under the download-source row: the hint for one of the three
// values, a note for a value set from the command line.
enum class SourceNote { Hint, LockedCn, LockedIntl, Custom };
SourceNote source_note(std::string_view value);
// That line's text in the current language.
QString source_note_text(std::string_view value);

// The version row's value: "v" and the version.
QString version_text(std::string_view version);

// Whether the menu-bar icon exists, so the menu-bar-only row is offered: asked
// of the main window that holds the controller (none in a bare controller).
bool tray_exists(const app::Desktop& d);

// ---- sections -------------------------------------------------------------------------

class AppearSection : public ui::Box {
  Q_OBJECT
 public:
  explicit AppearSection(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

  // What is shown (for tests).
  std::string_view theme_shown() const { return theme_; }
  std::string_view lang_shown() const { return lang_; }
  bool hide_dock_visible() const;

 private:
  QPointer<app::Desktop> d_;
  ui::Text* title_ = nullptr;
  ui::Text* theme_label_ = nullptr;
  ui::Text* lang_label_ = nullptr;
  std::array<ui::Box*, 2> theme_segs_{};
  std::array<ui::Box*, 2> lang_segs_{};
  ui::Box* dock_row_ = nullptr;
  ui::Text* dock_label_ = nullptr;
  ui::Switch* dock_ = nullptr;
  ui::Text* dock_hint_ = nullptr;
  std::string_view theme_;
  std::string_view lang_;
};

class StorageSection : public ui::Box {
  Q_OBJECT
 public:
  explicit StorageSection(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);
  models_dir::Block* models_dir() const { return models_dir_; }

  // What is shown (for tests).
  std::optional<std::string> source_shown() const;
  QString source_status_shown() const;
  QString source_error_shown() const;
  QString source_note_shown() const;

 private:
  QPointer<app::Desktop> d_;
  ui::Text* title_ = nullptr;
  ui::Text* source_label_ = nullptr;
  ui::Text* source_status_ = nullptr;
  std::array<ui::Box*, kSources.size()> source_segs_{};
  ui::Text* source_error_ = nullptr;
  ui::Text* source_note_ = nullptr;
  models_dir::Block* models_dir_ = nullptr;
  ui::Text* copy_label_ = nullptr;
  ui::Switch* copy_ = nullptr;
  ui::Text* copy_hint_ = nullptr;
  std::string source_value_;
};

class LogsSection : public ui::Box {
  Q_OBJECT
 public:
  // The export's outcome stands in `notices` (the page's strip), not under
  // the row: coming or going, it moves none of the page's controls.
  LogsSection(app::Desktop& d, NoticeStrip* notices, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

 private:
  QPointer<app::Desktop> d_;
  ui::Text* title_ = nullptr;
  ui::Text* hint_ = nullptr;
  ui::Text* label_ = nullptr;
  ui::Box* open_ = nullptr;
  ui::Box* export_ = nullptr;
  // The outcome row, rebuilt when the outcome it shows changes.
  ui::Box* outcome_holder_ = nullptr;
  ui::Box* outcome_row_ = nullptr;
  std::optional<quorvex::Result<std::string, i18n::Msg>> outcome_shown_;
  bool english_shown_ = false;
};

class AboutSection : public ui::Box {
  Q_OBJECT
 public:
  explicit AboutSection(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

 private:
  QPointer<app::Desktop> d_;
  ui::Text* title_ = nullptr;
  ui::Text* version_label_ = nullptr;
  ui::Text* version_ = nullptr;
  ui::Box* feedback_ = nullptr;
  ui::Text* feedback_label_ = nullptr;
  ui::Text* feedback_open_ = nullptr;
};

}  // namespace tavorin_desktop::views::settings
