// The settings page's appearance, storage, logs and about sections.
#include "desktop/src/views/settings_sections.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/export_row.h"
#include "desktop/src/views/settings.h"
#include "desktop/src/views/update_row.h"

namespace tavorin_desktop::views::settings {

namespace {

using ui::qs;
using ui::say;

// A switch that shows the controller's state, never its own: a click is put
// back at once and `click` runs; the next sync moves it when the state changed.
ui::Box* switch_row(QObject* owner, const QString& id, ui::Text** label, ui::Switch** sw,
                    std::function<bool()> shown, std::function<void()> click) {
  // Both widgets are handed back through `label` and `sw`. Neither has its text or position yet,
  // so the calling section must run its sync before the row is shown.
  ui::Box* row = padded_row();
  *label = row_label();
  row->add(*label, 1);
  auto* s = new ui::Switch;
  s->setObjectName(id);
  row->add(s, 0, Qt::AlignVCenter);
  *sw = s;
  // `owner` is the connection's context, so the callbacks, which capture the section, end with it.
  // shown() is read before click() runs: with the state off, a click puts the switch back to off,
  // and it turns on at the sync that finds the state changed.
  QObject::connect(s, &ui::Switch::clicked, owner, [s, shown = std::move(shown), click = std::move(click)] {
    s->setChecked(shown());
    click();
  });
  return row;
}

// The body of a section: a column with 8 px between its rows.
ui::Box* body_column() { return ui::vbox(8); }

// Puts `body` in a titled section card inside `self`.
void hold_section(ui::Box* self, ui::Text** title, ui::Box* body) {
  // section() fills `title`, so each constructor calls this before its first sync, which sets the
  // title's text. The zero margins let the card use the section's full width.
  auto* l = new QVBoxLayout(self);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(section(title, body));
}

// Decides whether LogsSection may keep its outcome row. Presence is compared first, then success
// or failure, so value() and error() are read only when both sides hold that kind. Two empty
// outcomes are equal; a success and a failure differ whatever their texts.
bool same_outcome(const std::optional<quorvex::Result<std::string, i18n::Msg>>& a,
                  const std::optional<quorvex::Result<std::string, i18n::Msg>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->ok() != b->ok()) return false;
  return a->ok() ? a->value() == b->value() : a->error() == b->error();
}

}  // namespace

// ---- derivations ----------------------------------------------------------------------

std::string_view theme_selected(std::string_view theme) { return theme == "light" ? "light" : "dark"; }

// Like theme_selected, this returns a view of a string literal, never of the argument, so
// AppearSection can keep it in `lang_` after the settings string changes. An empty value or "fr"
// gives "zh".
std::string_view lang_selected(std::string_view lang) { return lang == "en" ? "en" : "zh"; }

// Whole strings are matched, so order and spacing count: "huggingface,modelscope" is a segment's
// value and gives Hint, "huggingface" alone gives LockedIntl, and the pair with a space after the
// comma gives Custom.
SourceNote source_note(std::string_view value) {
  for (std::string_view v : kSources)
    if (v == value) return SourceNote::Hint;
  if (value == "modelscope") return SourceNote::LockedCn;
  if (value == "huggingface") return SourceNote::LockedIntl;
  return SourceNote::Custom;
}

QString source_note_text(std::string_view value) {
  switch (source_note(value)) {
    case SourceNote::Hint: return say("settings.dl_source.hint");
    case SourceNote::LockedCn:
      return qs(i18n::trf("settings.dl_source.locked_note",
                          {{"platform", i18n::tr("settings.dl_source.cn_name")}}));
    case SourceNote::LockedIntl:
      return qs(i18n::trf("settings.dl_source.locked_note",
                          {{"platform", i18n::tr("settings.dl_source.intl_name")}}));
    // Custom leaves the switch for the return below it, which puts the raw value in the note so
    // that the user sees what is set.
    case SourceNote::Custom: break;
  }
  return qs(i18n::trf("settings.dl_source.custom_note", {{"value", value}}));
}

// The prefix is added without a check: "1.4.0" gives "v1.4.0", and an empty version gives a bare
// "v".
QString version_text(std::string_view version) { return QStringLiteral("v") + qs(version); }

bool tray_exists(const app::Desktop& d) { return d.tray_available; }

// ---- appearance -----------------------------------------------------------------------

AppearSection::AppearSection(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(&d) {
  setObjectName(QStringLiteral("settings-appear"));
  ui::Box* body = body_column();
  // Builds the theme row and the language row. `values` must not hold more than two entries, the
  // size of `segs`. The lambda is gone once the constructor ends, so its click handlers copy `v`
  // and `set` instead of capturing them by reference.
  auto seg_row = [&](ui::Text** label, const auto& values, std::array<ui::Box*, 2>& segs, const char* prefix,
                     void (app::SettingsState::*set)(const std::string&)) {
    ui::Box* row = padded_row();
    *label = row_label();
    row->add(*label, 1);
    ui::Box* t = track();
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string v(values[i]);
      // The id joins prefix and value: "th-" and "dark" give "th-dark". The label stays empty and
      // nothing is selected until sync restyles the segment at the same index.
      segs[i] = seg_shell_base(QString::fromUtf8(prefix) + qs(v), {}, false, false);
      t->add(segs[i]);
      connect(segs[i], &ui::Box::clicked, this, [this, v, set] {
        if (d_) (d_->settings.*set)(v);
      });
    }
    row->add(t, 0, Qt::AlignVCenter);
    body->add(row);
  };
  seg_row(&theme_label_, kThemes, theme_segs_, "th-", &app::SettingsState::set_theme);
  seg_row(&lang_label_, kLangs, lang_segs_, "lang-", &app::SettingsState::set_lang);
  // The row is kept in a member, unlike the copy-input row of StorageSection, because sync hides
  // it when there is no tray icon.
  dock_row_ = switch_row(
      this, QStringLiteral("sw-hide-dock"), &dock_label_, &dock_,
      [this] { return d_ && d_->settings.hide_dock_icon; },
      [this] {
        if (d_) d_->settings.toggle_hide_dock();
      });
  body->add(dock_row_);
  dock_hint_ = note();
  dock_hint_->setObjectName(QStringLiteral("hide-dock-hint"));
  body->add(dock_hint_);
  hold_section(this, &title_, body);
  // This comes last because sync writes to the title, labels, segments and switch, so each of them
  // must exist by now.
  sync(d);
}

void AppearSection::sync(const app::Desktop& d) {
  const app::SettingsState& s = d.settings;
  title_->set_text(say("settings.sec.appear"));
  theme_label_->set_text(say("settings.theme"));
  lang_label_->set_text(say("settings.lang"));
  // The reduced value is stored, not the raw setting, so one of the two segments is selected even
  // when the setting is empty or unknown.
  theme_ = theme_selected(s.theme);
  lang_ = lang_selected(s.lang);
  for (size_t i = 0; i < kThemes.size(); ++i)
    set_segment(theme_segs_[i], say("settings.theme." + std::string(kThemes[i])), kThemes[i] == theme_, false);
  for (size_t i = 0; i < kLangs.size(); ++i)
    set_segment(lang_segs_[i], say("settings.lang." + std::string(kLangs[i])), kLangs[i] == lang_, false);
  // Row and hint hide together, so the hint never stands without its switch.
  const bool tray = tray_exists(d);
  dock_row_->setVisible(tray);
  dock_hint_->setVisible(tray);
  dock_label_->set_text(ui::qs(i18n::tr_here("settings.hide_dock")));
  dock_->setChecked(s.hide_dock_icon);
  dock_hint_->set_text(ui::qs(i18n::tr_here("settings.hide_dock.hint")));
}

// isHidden() tells what sync asked for even while the page itself is off screen; isVisible() would
// be false then.
bool AppearSection::hide_dock_visible() const { return !dock_row_->isHidden() && !dock_hint_->isHidden(); }

// ---- download and storage -------------------------------------------------------------

StorageSection::StorageSection(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(&d) {
  setObjectName(QStringLiteral("settings-storage"));
  ui::Box* body = body_column();

  ui::Box* source_col = ui::vbox(4);
  ui::Box* source_row = padded_row();
  source_label_ = row_label();
  source_row->add(source_label_, 1);
  source_status_ = ui::label(12, -1, muted(), ui::Fit::Line);
  source_status_->setObjectName(QStringLiteral("dl-source-status"));
  source_row->add(source_status_, 0, Qt::AlignVCenter);
  source_row->add_spacing(8);
  ui::Box* t = track();
  t->setObjectName(QStringLiteral("dl-source-track"));
  for (size_t i = 0; i < kSources.size(); ++i) {
    const std::string v(kSources[i]);
    source_segs_[i] = seg_shell_base(qs(v), {}, false, true);
    t->add(source_segs_[i]);
    // A click only passes the value on. The selected segment, the saving text and an error come
    // from the controller's fields at a later sync.
    connect(source_segs_[i], &ui::Box::clicked, this, [this, v] {
      if (d_) d_->settings.set_download_source(v);
    });
  }
  source_row->add(t, 0, Qt::AlignVCenter);
  source_col->add(source_row);
  source_error_ = note(warning_text());
  source_error_->setObjectName(QStringLiteral("dl-source-error"));
  source_col->add(source_error_);
  source_note_ = note();
  source_note_->setObjectName(QStringLiteral("dl-source-note"));
  source_col->add(source_note_);
  body->add(source_col);

  models_dir_ = new models_dir::Block(d);
  body->add(models_dir_);

  body->add(switch_row(
      this, QStringLiteral("sw-copy-input"), &copy_label_, &copy_,
      [this] { return d_ && d_->settings.artifacts_copy_input; },
      [this] {
        if (d_) d_->settings.toggle_copy_input();
      }));
  copy_hint_ = note();
  copy_hint_->setObjectName(QStringLiteral("copy-input-hint"));
  body->add(copy_hint_);
  hold_section(this, &title_, body);
  sync(d);
}

void StorageSection::sync(const app::Desktop& d) {
  const app::SettingsState& s = d.settings;
  title_->set_text(say("settings.sec.storage"));
  source_label_->set_text(say("settings.dl_source"));
  source_status_->set_text(s.download_source_busy ? say("settings.dl_source.saving") : QString());
  source_status_->setVisible(s.download_source_busy);
  source_value_ = s.download_source;
  // Runs parallel to kSources: index 1 pairs "modelscope,huggingface" with the `cn` label. The
  // size follows kSources, so a value added there without a key here still compiles and gets an
  // empty key.
  static constexpr std::array<std::string_view, kSources.size()> kKeys = {
      "settings.dl_source.auto", "settings.dl_source.cn", "settings.dl_source.intl"};
  // The comparison uses the raw setting, so "modelscope" or a custom value selects no segment, and
  // the note below explains why.
  for (size_t i = 0; i < kSources.size(); ++i)
    set_segment(source_segs_[i], say(kKeys[i]), kSources[i] == s.download_source, true);
  source_error_->setVisible(s.download_source_msg.has_value());
  source_error_->set_text(s.download_source_msg ? qs(s.download_source_msg->render()) : QString());
  source_note_->set_text(source_note_text(s.download_source));

  models_dir_->sync(d);

  copy_label_->set_text(say("settings.copy_input"));
  copy_->setChecked(s.artifacts_copy_input);
  copy_hint_->set_text(say("settings.copy_input.hint"));
}

std::optional<std::string> StorageSection::source_shown() const {
  for (std::string_view v : kSources)
    if (v == source_value_) return std::string(v);
  return std::nullopt;
}
QString StorageSection::source_status_shown() const {
  return source_status_->isHidden() ? QString() : source_status_->text();
}
QString StorageSection::source_error_shown() const {
  return source_error_->isHidden() ? QString() : source_error_->text();
}
QString StorageSection::source_note_shown() const { return source_note_->text(); }

// ---- logs -----------------------------------------------------------------------------

LogsSection::LogsSection(app::Desktop& d, NoticeStrip* notices, QWidget* parent) : ui::Box(parent), d_(&d) {
  setObjectName(QStringLiteral("settings-logs"));
  ui::Box* body = body_column();
  hint_ = note();
  body->add(hint_);
  ui::Box* col = ui::vbox(4);
  ui::Box* row = padded_row(16);
  label_ = row_label();
  row->add(label_, 1);
  open_ = row->add(text_button(QStringLiteral("open-logs-dir")), 0, Qt::AlignVCenter);
  export_ = row->add(text_button(QStringLiteral("export-logs")), 0, Qt::AlignVCenter);
  col->add(row);
  outcome_holder_ = ui::vbox(0);
  outcome_holder_->setObjectName(QStringLiteral("log-export-outcome"));
  notices->add_part(outcome_holder_);
  body->add(col);
  connect(open_, &ui::Box::clicked, this, [this] {
    if (d_) d_->bench.open_logs_dir();
  });
  // Registered in both states: the controller ignores a click while an
  // export runs.
  connect(export_, &ui::Box::clicked, this, [this] {
    if (d_) d_->bench.export_logs();
  });
  hold_section(this, &title_, body);
  sync(d);
}

void LogsSection::sync(const app::Desktop& d) {
  const app::BenchState& b = d.bench;
  title_->set_text(say("settings.sec.logs"));
  hint_->set_text(say("settings.logs.hint"));
  label_->set_text(say("settings.logs"));
  ui::button_label(open_)->set_text(say("settings.logs.open"));
  ui::button_label(export_)->set_text(say(b.logs_exporting ? "settings.logs.exporting" : "settings.logs.export"));
  export_->text_color(b.logs_exporting ? muted() : link_text());

  // The row's texts are looked up when it is built: a language switch builds
  // it again as well.
  const bool english = i18n::english();
  // Keeps the row while outcome and language are unchanged, so repeated syncs do not rebuild it.
  // With no outcome `outcome_row_` is null, so this test fails and the code below just hides the
  // holder.
  if (outcome_row_ && same_outcome(outcome_shown_, b.log_export) && english_shown_ == english) return;
  if (outcome_row_) {
    // deleteLater() frees the row only when control is back in the event loop, so a sync reached
    // from the row's own dismiss click does not destroy it in mid-signal. Until then hide() keeps
    // the old row from showing beside a new one.
    outcome_row_->hide();
    outcome_row_->deleteLater();
    outcome_row_ = nullptr;
  }
  outcome_shown_ = b.log_export;
  english_shown_ = english;
  outcome_holder_->setVisible(b.log_export.has_value());
  if (!b.log_export) return;
  // The row stands in the strip, outside this section, so its callbacks hold a guarded pointer to
  // the controller instead of `this`.
  QPointer<app::Desktop> self = d_;
  outcome_row_ = export_row::export_result_row(
      "log", *b.log_export,
      [self] {
        if (self) self->bench.dismiss_log_export();
      },
      [self](const std::string& path) {
        if (self) self->bench.reveal_export(path);
      });
  outcome_holder_->add(outcome_row_);
}

// ---- about ----------------------------------------------------------------------------

AboutSection::AboutSection(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(&d) {
  setObjectName(QStringLiteral("settings-about"));
  ui::Box* body = body_column();
  ui::Box* version_row = padded_row();
  version_label_ = row_label();
  version_row->add(version_label_, 1);
  version_ = ui::label(14, 500, muted(), ui::Fit::Line);
  version_->setObjectName(QStringLiteral("settings-version"));
  version_row->add(version_, 0, Qt::AlignVCenter);
  body->add(version_row);
  // No pointer to the update row is kept, and this section's sync does not touch it.
  body->add(update_row::make(d));

  // The whole row is the click target.
  feedback_ = padded_row();
  feedback_->id(QStringLiteral("feedback"))->clickable();
  feedback_label_ = row_label();
  feedback_->add(feedback_label_, 1);
  feedback_open_ = ui::label(14, 500, link_text(), ui::Fit::Line);
  feedback_->add(feedback_open_, 0, Qt::AlignVCenter);
  body->add(feedback_);
  connect(feedback_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.open_feedback();
  });
  hold_section(this, &title_, body);
  sync(d);
}

void AboutSection::sync(const app::Desktop& d) {
  title_->set_text(say("settings.sec.about"));
  version_label_->set_text(say("settings.version"));
  version_->set_text(version_text(d.settings.version));
  feedback_label_->set_text(say("settings.feedback"));
  feedback_open_->set_text(say("settings.open"));
}

}  // namespace tavorin_desktop::views::settings
