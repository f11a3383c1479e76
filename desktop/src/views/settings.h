#pragma once
// The settings page: its frame (page head, one titled card per section: engine,
// appearance, storage, logs, about), the row kinds it repeats (switch row,
// segmented control, text-input row) and the engine section: the server port,
// launch at login, sleep when idle, automatic updates, the memory guard and
// the command-line tool. The other sections are in settings_sections.h.
//
// The section keeps no state of its own: `sync` shows the fields as they are,
// and clicks are reported as signals that the page turns into controller
// calls. A switch keeps its old position after a click until the controller's
// state changes.
#include <QPointer>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/app/view.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/prefs.h"
#include "desktop/src/system/cli_install.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/models_dir_block.h"
#include "desktop/src/views/notice_strip.h"
#include "desktop/src/views/settings_sections.h"

namespace tavorin_desktop::views::settings {

// The memory guard's tiers, in the control's order (element id = value).
inline constexpr std::array<std::string_view, 4> kTiers = {"off", "relaxed", "balanced", "strict"};

// The status text beside the memory guard's label.
enum class GuardStatus { None, Saving, Saved, Failed };
GuardStatus guard_status(bool busy, std::optional<bool> flash);
// Whether the segment of `tier` is selected: only once the engine's value is
// known, and only for the tier equal to it (a custom or unknown value selects
// none).
bool tier_selected(std::string_view tier, std::string_view value, bool known);
// The custom-tier note shows for exactly "custom".
bool custom_note_shown(std::string_view value, bool known);

// What the command-line row shows at its right, and below it.
enum class CliShown { Installed, InstallButton, Installing, Unavailable };
CliShown cli_shown(cli_install::CliStatus status, bool busy);
enum class CliNote { None, Usage, Message };
CliNote cli_note(cli_install::CliStatus status, const std::optional<std::string>& msg);

// The line under the port field: the last message, else the hint.
QString port_line(const std::optional<i18n::Msg>& port_msg);

// The controller's fields that the engine section shows (the preferences
// start as the preference record's defaults).
struct Fields {
  std::optional<i18n::Msg> port_msg;
  bool port_msg_error = false;
  bool autostart = false;
  bool idle_sleep = data::DesktopPrefs{}.idle_sleep;
  bool auto_update = data::DesktopPrefs{}.auto_update;
  std::string memory_guard;
  bool memory_guard_known = false;
  bool memory_guard_busy = false;
  std::optional<bool> memory_guard_flash;
  cli_install::CliStatus cli_status = cli_install::CliStatus::Absent;
  bool cli_busy = false;
  std::optional<std::string> cli_msg;
};
Fields fields_of(const app::Desktop& d);

// The page's colour roles.
theme::Pair primary_label();
theme::Pair muted();
theme::Pair link_text();
theme::Pair warning_text();
theme::Pair segment_track();
// A row label that takes the free room of its row.
ui::Text* row_label();
// A row with 4 px above and below.
ui::Box* padded_row(int gap = 0);
// A 12 px line that wraps (muted unless a colour is given).
ui::Text* note();
ui::Text* note(theme::Pair color);
// The track of a segmented control.
ui::Box* track();
// A text button: link text, 14 px, weight 500, no padding.
ui::Box* text_button(const QString& id);

// A section: the title above a card that holds `body`.
ui::Box* section(ui::Text** title, ui::Box* body);
// One segment of a segmented control (its id is its element id).
ui::Box* seg_shell_base(const QString& id, const QString& label, bool selected, bool compact);
// Restyles a segment made by seg_shell_base.
void set_segment(ui::Box* seg, const QString& label, bool selected, bool compact);

class EngineSection : public ui::Box {
  Q_OBJECT
 public:
  // Shows `port` (the controller's model) in the port field; the
  // command-line tool's message stands in `notices` (the page's strip), so
  // it moves none of the page's controls.
  EngineSection(ui::TextModel* port, NoticeStrip* notices, QWidget* parent = nullptr);

  void sync(const Fields& f);

  // What is shown (for tests).
  QString cli_text_shown() const;
  bool usage_visible() const;
  bool message_visible() const;

 signals:
  void autostart_clicked();
  void idle_clicked();
  void auto_update_clicked();
  void tier_clicked(const QString& tier);
  void install_clicked();
  void dismiss_clicked();

 private:
  ui::Box* switch_row(const QString& id, ui::Text** label, ui::Switch** sw, void (EngineSection::*signal)());

  ui::Text* title_ = nullptr;
  ui::Text* port_label_ = nullptr;
  ui::TextInput* port_input_ = nullptr;
  ui::Text* port_line_ = nullptr;
  ui::Text* autostart_label_ = nullptr;
  ui::Switch* autostart_ = nullptr;
  ui::Text* idle_label_ = nullptr;
  ui::Switch* idle_ = nullptr;
  ui::Text* update_label_ = nullptr;
  ui::Switch* update_ = nullptr;
  ui::Text* guard_label_ = nullptr;
  ui::Text* guard_status_ = nullptr;
  std::array<ui::Box*, kTiers.size()> tiers_{};
  ui::Text* custom_note_ = nullptr;
  ui::Text* guard_hint_ = nullptr;
  ui::Text* cli_label_ = nullptr;
  ui::Text* cli_state_ = nullptr;
  ui::Box* install_ = nullptr;
  ui::Text* usage_ = nullptr;
  ui::Box* msg_row_ = nullptr;
  ui::Text* msg_ = nullptr;
  ui::Box* dismiss_ = nullptr;
  Fields shown_;
};

// The page as the root view shows it.
class SettingsPage : public app::PageView {
  Q_OBJECT
 public:
  explicit SettingsPage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  EngineSection* engine() const { return engine_; }
  AppearSection* appear() const { return appear_; }
  StorageSection* storage() const { return storage_; }
  models_dir::Block* models_dir() const { return storage_->models_dir(); }
  QWidget* notice_strip() override;

 private:
  QPointer<app::Desktop> d_;
  ui::PageHead* head_;
  EngineSection* engine_;
  AppearSection* appear_;
  StorageSection* storage_;
  LogsSection* logs_;
  AboutSection* about_;
  NoticeStrip* strip_;
};

}  // namespace tavorin_desktop::views::settings
