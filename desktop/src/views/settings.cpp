// The settings page: frame and engine section.
#include "desktop/src/views/settings.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::views::settings {
namespace {

using ui::qs;
using ui::say;

theme::Pair success_text() { return theme::ok_green(); }
theme::Pair selected_segment() { return theme::surface(); }
theme::Pair selected_shadow() { return theme::Pair("#1E1C281F", "#0806108A"); }
theme::Pair field_border() { return theme::hairline(); }
theme::Pair field_background() { return theme::surface(); }
theme::Pair dismiss_mark() { return theme::muted_text(); }

}  // namespace

// ---- colour roles and row pieces ------------------------------------------------------

theme::Pair primary_label() { return theme::strong_text(); }
theme::Pair muted() { return theme::secondary_text(); }
theme::Pair link_text() { return theme::primary_text(); }
theme::Pair warning_text() { return theme::Pair("#C2410C", "#E8804F"); }
theme::Pair segment_track() { return theme::soft_fill(); }

// The ignored width and the zero minimum let the label shrink below its text and elide, instead of
// forcing the row wider. The stretch gives it the free space, which pushes the control beside it
// to the right edge.
ui::Text* row_label() {
  auto* t = ui::label(14, -1, primary_label(), ui::Fit::Elide);
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  t->setSizePolicy(grow);
  t->setMinimumWidth(0);
  return t;
}

ui::Box* padded_row(int gap) {
  ui::Box* row = ui::hbox(gap);
  row->padding(4, 0);
  return row;
}

ui::Text* note(theme::Pair color) { return ui::label(12, -1, color, ui::Fit::Wrap); }

ui::Text* note() { return note(muted()); }

// The engine section sets the same gap, padding and radius on its memory guard track, so a change
// here needs the same change there to keep the two alike.
ui::Box* track() {
  ui::Box* t = ui::hbox(2);
  t->padding(2, 2)->radius(8)->background(segment_track());
  return t;
}

// With no margins and no radius the button looks like plain link text. The install button in the
// engine section is built with the same values.
ui::Box* text_button(const QString& id) {
  ui::Box* b = ui::button(id, {}, QMargins(0, 0, 0, 0), 0);
  b->text_color(link_text())->font(14, 500);
  return b;
}

// ---- derivations ----------------------------------------------------------------------

GuardStatus guard_status(bool busy, std::optional<bool> flash) {
  // A save in progress wins over the result of an earlier one, so an old "saved" or "failed" does
  // not show while a new save runs. With neither, there is no status at all.
  if (busy) return GuardStatus::Saving;
  if (!flash) return GuardStatus::None;
  return *flash ? GuardStatus::Saved : GuardStatus::Failed;
}

// Until the value is known no segment is lit, even if the stored text happens to equal a tier
// name.
bool tier_selected(std::string_view tier, std::string_view value, bool known) { return known && tier == value; }

bool custom_note_shown(std::string_view value, bool known) { return known && value == "custom"; }

// The busy flag counts just for a tool that is not installed: Installed with busy set still reads
// as Installed. The switch has no default, so a compiler that checks enum switches can point here
// when a status is added.
CliShown cli_shown(cli_install::CliStatus status, bool busy) {
  switch (status) {
    case cli_install::CliStatus::Installed: return CliShown::Installed;
    case cli_install::CliStatus::NotInstalled: return busy ? CliShown::Installing : CliShown::InstallButton;
    case cli_install::CliStatus::Absent: break;
  }
  return CliShown::Unavailable;
}

// The usage line takes precedence: once the tool is installed, a message left from an earlier
// attempt is no longer shown.
CliNote cli_note(cli_install::CliStatus status, const std::optional<std::string>& msg) {
  if (status == cli_install::CliStatus::Installed) return CliNote::Usage;
  return msg ? CliNote::Message : CliNote::None;
}

// The message replaces the hint rather than joining it, so the line under the port field is never
// blank for want of a message.
QString port_line(const std::optional<i18n::Msg>& port_msg) {
  return port_msg ? qs(port_msg->render()) : say("settings.port.hint");
}

// Copies what the engine section shows into a plain value, so the section can be drawn and
// compared without the controller. The text of the port field is not in it, because the input
// works on its own text model.
Fields fields_of(const app::Desktop& d) {
  const app::SettingsState& s = d.settings;
  Fields f;
  f.port_msg = s.port_msg;
  f.port_msg_error = s.port_msg_error;
  f.autostart = s.autostart;
  f.idle_sleep = s.idle_sleep;
  f.auto_update = s.auto_update;
  f.memory_guard = s.memory_guard;
  f.memory_guard_known = s.memory_guard_known;
  f.memory_guard_busy = s.memory_guard_busy;
  f.memory_guard_flash = s.memory_guard_flash;
  f.cli_status = s.cli_status();
  f.cli_busy = s.cli_busy;
  // Rendered to text here, in the language of this sync. EngineSection::sync() compares it with
  // the translated cancel text, which works as long as both come from the same language.
  if (s.cli_msg) f.cli_msg = s.cli_msg->render();
  return f;
}

// ---- row kinds ------------------------------------------------------------------------

ui::Box* section(ui::Text** title, ui::Box* body) {
  // Stacks the title above a card that holds the body. The title is created empty; a caller that
  // has to fill it passes an address to get the label back, and null is accepted from one that
  // does not.
  ui::Box* col = ui::vbox(8);
  auto* t = ui::label(14, 700, muted(), ui::Fit::Elide);
  col->add(t);
  ui::Box* card = ui::card();
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(0, 0, 0, 0);
  card->padding(20, 20);
  l->addWidget(body);
  col->add(card);
  if (title) *title = t;
  return col;
}

void set_segment(ui::Box* seg, const QString& label, bool selected, bool compact) {
  // Begins from a blank look each time, so the background and shadow of a selected segment are
  // gone once another one is chosen. That makes the function fit both for a new segment and for
  // updating an existing one.
  ui::Look look;
  look.radius = 6;
  if (selected) {
    look.background = selected_segment();
    look.text = primary_label();
    look.shadows.push_back(ui::Shadow{selected_shadow(), QPointF(0, 1), 2, 0});
  } else {
    look.text = muted();
    look.hover = ui::hover_strong_text();
  }
  seg->set_look(look);
  // Size follows compact and weight follows selection: a compact selected segment gets 12 and 600,
  // a regular unselected one 14 and 400.
  seg->font(compact ? 12 : 14, selected ? 600 : 400);
  if (compact)
    seg->padding(3, 8);
  else
    seg->padding(4, 12);
  if (auto* t = ui::button_label(seg)) t->set_text(label);
}

ui::Box* seg_shell_base(const QString& id, const QString& label, bool selected, bool compact) {
  ui::Box* seg = ui::button(id, label);
  set_segment(seg, label, selected, compact);
  return seg;
}

// ---- the engine section ---------------------------------------------------------------

ui::Box* EngineSection::switch_row(const QString& id, ui::Text** label, ui::Switch** sw,
                                   void (EngineSection::*signal)()) {
  // Builds a label and a switch and returns both through the out parameters, so that sync() can
  // set them later. The signal comes in as a member pointer, which lets three rows share one click
  // handler.
  ui::Box* row = padded_row();
  *label = row_label();
  row->add(*label, 1);
  auto* s = new ui::Switch;
  s->setObjectName(id);
  row->add(s, 0, Qt::AlignVCenter);
  *sw = s;
  // The switch shows the controller's state, never its own: a click is put
  // back at once and the next sync moves it when the state changed.
  connect(s, &ui::Switch::clicked, this, [this, s, signal] {
    // The switches are told apart by comparing pointers at click time, when the members have long
    // been set. Whatever is neither autostart nor idle counts as auto-update, so a fourth switch
    // made here needs its own case.
    const bool shown = s == autostart_ ? shown_.autostart : s == idle_ ? shown_.idle_sleep : shown_.auto_update;
    // This has to come before the signal. The signal may lead straight to a sync with the new
    // state, and putting the old value back afterwards would undo it.
    s->setChecked(shown);
    emit(this->*signal)();
  });
  return row;
}

// Creates the widgets once, mostly without text; sync() writes the wording and the state, so a
// change of language needs no rebuild. The notice strip must exist already, because the message
// row is handed to it during construction.
EngineSection::EngineSection(ui::TextModel* port, NoticeStrip* notices, QWidget* parent) : ui::Box(parent) {
  setObjectName(QStringLiteral("settings-engine"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  ui::Box* body = ui::vbox(8);

  // Service port.
  ui::Box* port_col = ui::vbox(4);
  ui::Box* port_row = padded_row(12);
  port_label_ = row_label();
  port_row->add(port_label_, 1);
  ui::Box* field = ui::hbox(0);
  field->setObjectName(QStringLiteral("port-field"));
  field->setFixedWidth(96);
  field->padding(4, 8)->radius(7)->border(field_border())->background(field_background());
  port_input_ = new ui::TextInput(port);
  // The style sheet below selects the input by this name, so the two have to change together.
  port_input_->setObjectName(QStringLiteral("input-port"));
  port_input_->setFrameShape(QFrame::NoFrame);
  // The box around it is the field's frame: the input draws none of its own.
  port_input_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit#input-port, QPlainTextEdit#input-port:focus "
      "{ border: none; background: transparent; padding: 0px; }"));
  field->add(port_input_, 1);
  port_row->add(field, 0, Qt::AlignVCenter);
  port_col->add(port_row);
  port_line_ = note();
  port_line_->setObjectName(QStringLiteral("port-msg"));
  port_col->add(port_line_);
  body->add(port_col);

  body->add(switch_row(QStringLiteral("sw-autostart"), &autostart_label_, &autostart_,
                       &EngineSection::autostart_clicked));
  body->add(switch_row(QStringLiteral("sw-idle"), &idle_label_, &idle_, &EngineSection::idle_clicked));
  body->add(switch_row(QStringLiteral("sw-auto-update"), &update_label_, &update_,
                       &EngineSection::auto_update_clicked));

  // Memory guard.
  ui::Box* guard_col = ui::vbox(4);
  ui::Box* guard_row = padded_row();
  guard_label_ = row_label();
  guard_row->add(guard_label_, 1);
  guard_status_ = ui::label(12, 500, muted(), ui::Fit::Line);
  guard_status_->setObjectName(QStringLiteral("memory-guard-status"));
  guard_row->add(guard_status_, 0, Qt::AlignVCenter);
  guard_row->add_spacing(8);
  ui::Box* track = ui::hbox(2);
  track->setObjectName(QStringLiteral("memory-guard-track"));
  track->padding(2, 2)->radius(8)->background(segment_track());
  // tiers_[i] belongs to kTiers[i], and sync() relies on that pairing. The handler copies the tier
  // name because it outlives the loop. A click merely reports the tier; the selection moves when a
  // later sync brings the new value.
  for (size_t i = 0; i < kTiers.size(); ++i) {
    const QString tier = qs(kTiers[i]);
    tiers_[i] = seg_shell_base(tier, {}, false, true);
    connect(tiers_[i], &ui::Box::clicked, this, [this, tier] { emit tier_clicked(tier); });
    track->add(tiers_[i]);
  }
  guard_row->add(track, 0, Qt::AlignVCenter);
  guard_col->add(guard_row);
  custom_note_ = note();
  custom_note_->setObjectName(QStringLiteral("memory-guard-custom"));
  guard_col->add(custom_note_);
  guard_hint_ = note();
  guard_col->add(guard_hint_);
  body->add(guard_col);

  // Command-line tool.
  ui::Box* cli_col = ui::vbox(4);
  ui::Box* cli_row = padded_row();
  cli_label_ = row_label();
  cli_row->add(cli_label_, 1);
  cli_state_ = ui::label(14, 500, muted(), ui::Fit::Line);
  cli_state_->setObjectName(QStringLiteral("cli-state"));
  cli_row->add(cli_state_, 0, Qt::AlignVCenter);
  install_ = ui::button(QStringLiteral("install-cli"), {}, QMargins(0, 0, 0, 0), 0);
  install_->text_color(link_text())->font(14, 500);
  // Forwards the click as the section's own signal, so the section needs no access to the
  // controller.
  connect(install_, &ui::Box::clicked, this, &EngineSection::install_clicked);
  cli_row->add(install_, 0, Qt::AlignVCenter);
  cli_col->add(cli_row);
  usage_ = note();
  usage_->setObjectName(QStringLiteral("cli-usage"));
  cli_col->add(usage_);
  msg_row_ = ui::hbox(8);
  msg_row_->setObjectName(QStringLiteral("cli-msg"));
  msg_ = note();
  // As in row_label(), the text takes whatever width is left instead of demanding its own, so a
  // long message wraps beside the dismiss button and does not push it out.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  msg_->setSizePolicy(grow);
  msg_->setMinimumWidth(0);
  msg_row_->add(msg_, 1, Qt::AlignTop);
  dismiss_ = ui::button(QStringLiteral("cli-msg-dismiss"), QString::fromUtf8("✕"), QMargins(4, 0, 4, 0), 0);
  dismiss_->text_color(dismiss_mark())->font(12)->hover(ui::hover_strong_text());
  dismiss_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(dismiss_, &ui::Box::clicked, this, &EngineSection::dismiss_clicked);
  msg_row_->add(dismiss_, 0, Qt::AlignTop);
  // The message row goes to the notice strip and not into the column with the rest of the tool's
  // rows. This section keeps the pointers and goes on setting its text and visibility.
  notices->add_part(msg_row_);
  body->add(cli_col);

  outer->addWidget(section(&title_, body));
  // Has to stay last, since sync() writes to widgets made all through this constructor. The
  // default fields give the section a definite state before real data arrives.
  sync(Fields{});
}

void EngineSection::sync(const Fields& f) {
  // Stored so that a clicked switch can be put back to the value that was last shown.
  shown_ = f;
  title_->set_text(say("settings.sec.engine"));
  port_label_->set_text(say("settings.port"));
  port_line_->set_text(port_line(f.port_msg));
  // The error colour needs both a message and the error flag; a flag without a message leaves the
  // hint muted.
  port_line_->color(f.port_msg && f.port_msg_error ? ui::Banner::tone(true) : muted());

  autostart_label_->set_text(say("settings.autostart"));
  autostart_->setChecked(f.autostart);
  idle_label_->set_text(say("settings.idle_sleep"));
  idle_->setChecked(f.idle_sleep);
  update_label_->set_text(say("settings.auto_update"));
  update_->setChecked(f.auto_update);

  guard_label_->set_text(say("settings.memory_guard"));
  switch (guard_status(f.memory_guard_busy, f.memory_guard_flash)) {
    case GuardStatus::None: guard_status_->set_text({}); break;
    case GuardStatus::Saving: guard_status_->set_text(say("settings.memory_guard.saving"))->color(muted()); break;
    case GuardStatus::Saved: guard_status_->set_text(say("settings.memory_guard.saved"))->color(success_text()); break;
    case GuardStatus::Failed:
      guard_status_->set_text(say("settings.memory_guard.save_failed"))->color(warning_text());
      break;
  }
  // Visibility follows the text set just above: the None case empties it, and so hides the label.
  guard_status_->setVisible(!guard_status_->text().isEmpty());
  for (size_t i = 0; i < kTiers.size(); ++i) {
    // The text key is built from the tier name, so a tier added to kTiers also needs a text under
    // "settings.memory_guard." plus that name.
    const std::string key = "settings.memory_guard." + std::string(kTiers[i]);
    set_segment(tiers_[i], say(key), tier_selected(kTiers[i], f.memory_guard, f.memory_guard_known), true);
  }
  custom_note_->set_text(say("settings.memory_guard.custom_note"));
  custom_note_->setVisible(custom_note_shown(f.memory_guard, f.memory_guard_known));
  guard_hint_->set_text(say("settings.memory_guard.hint"));

  cli_label_->set_text(say("settings.cli"));
  const CliShown shown = cli_shown(f.cli_status, f.cli_busy);
  // The install button and the state text share one place in the row, and these two opposite
  // conditions make sure that one of them is shown and the other hidden. For the button case the
  // state text is left as it was, since it cannot be seen.
  install_->setVisible(shown == CliShown::InstallButton);
  cli_state_->setVisible(shown != CliShown::InstallButton);
  ui::button_label(install_)->set_text(say("settings.cli.install"));
  switch (shown) {
    case CliShown::Installed: cli_state_->set_text(say("settings.cli.installed"))->weight(500); break;
    case CliShown::Installing: cli_state_->set_text(say("settings.cli.installing"))->weight(400); break;
    case CliShown::Unavailable: cli_state_->set_text(say("settings.cli.unavailable"))->weight(400); break;
    case CliShown::InstallButton: break;
  }
  const CliNote n = cli_note(f.cli_status, f.cli_msg);
  usage_->set_text(say("settings.cli.usage"));
  usage_->setVisible(n == CliNote::Usage);
  // At most one of the usage line and the message row is visible, because both depend on the same
  // CliNote value.
  msg_row_->setVisible(n == CliNote::Message);
  msg_->set_text(f.cli_msg ? qs(*f.cli_msg) : QString());
  // A failure reads in the error colour; the user's own cancel does not.
  msg_->color(f.cli_msg && *f.cli_msg != i18n::tr(cli_install::kCancelled) ? warning_text() : muted());
  dismiss_->setToolTip(say("settings.cli.dismiss"));
}

// Asks isHidden() and not isVisible(): the first tells whether this widget itself was hidden, so
// the answer is also right while the page around it is not on screen. The two functions below rely
// on the same thing.
QString EngineSection::cli_text_shown() const {
  return install_->isHidden() ? cli_state_->text() : ui::button_label(install_)->text();
}
bool EngineSection::usage_visible() const { return !usage_->isHidden(); }
bool EngineSection::message_visible() const { return !msg_row_->isHidden(); }

// ---- the page -------------------------------------------------------------------------

SettingsPage::SettingsPage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(&d) {
  setObjectName(QStringLiteral("page-settings"));
  shadow_host(true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(32, 28, 32, 28);
  col->setSpacing(20);
  head_ = ui::page_head({}, {});
  col->addWidget(head_);
  // Made before the engine and logs sections, which both receive it. It is not added to this
  // column; notice_strip() gives it out for placing elsewhere.
  strip_ = new NoticeStrip(this, QStringLiteral("settings-notices"));
  // The port input gets the settings' own text model, so typing there goes through neither a
  // signal of the section nor its Fields.
  engine_ = new EngineSection(&d.settings.port_input, strip_);
  col->addWidget(engine_);
  appear_ = new AppearSection(d);
  col->addWidget(appear_);
  storage_ = new StorageSection(d);
  col->addWidget(storage_);
  logs_ = new LogsSection(d, strip_);
  col->addWidget(logs_);
  about_ = new AboutSection(d);
  col->addWidget(about_);
  // Takes up the spare height, so the sections stay together at the top of a tall page.
  col->addStretch(1);

  // From here on the section's signals become calls on the settings state. The section reports
  // what was clicked and does not learn the outcome until sync() passes it new fields.
  connect(engine_, &EngineSection::autostart_clicked, this, [this] {
    if (d_) d_->settings.toggle_autostart();
  });
  connect(engine_, &EngineSection::idle_clicked, this, [this] {
    if (d_) d_->settings.toggle_idle_sleep();
  });
  connect(engine_, &EngineSection::auto_update_clicked, this, [this] {
    if (d_) d_->settings.toggle_auto_update();
  });
  connect(engine_, &EngineSection::tier_clicked, this, [this](const QString& tier) {
    if (d_) d_->settings.set_memory_guard(tier.toStdString());
  });
  connect(engine_, &EngineSection::install_clicked, this, [this] {
    if (d_) d_->settings.install_cli();
  });
  connect(engine_, &EngineSection::dismiss_clicked, this, [this] {
    if (d_) d_->settings.dismiss_cli_msg();
  });
  // Fills in the texts and states at once; it comes last because it goes through the head, the
  // strip and all five sections.
  sync(d);
}

void SettingsPage::sync(const app::Desktop& d) {
  head_->set(say("settings.title"), say("settings.subtitle"));
  engine_->sync(fields_of(d));
  appear_->sync(d);
  storage_->sync(d);
  logs_->sync(d);
  about_->sync(d);
  // Refreshed after the sections, because the engine section has by then set the text and
  // visibility of the message row it gave to the strip. Done earlier, the strip would work from
  // the previous state.
  strip_->refresh();
}

QWidget* SettingsPage::notice_strip() { return strip_; }

}  // namespace tavorin_desktop::views::settings
