/*
 * Builds the models-folder widgets once, then keeps their texts, colours and visibility in step
 * with the controller's settings state. sync() reduces that state to one panel value with
 * panel_of(), hides the optional buttons, and lets the branch for that value show the ones it
 * needs. Clicks go the other way: each handler calls one method of the controller's settings and
 * touches no widget, so a click's effect appears here with the next sync(). The constructor ends
 * with a first sync(), so the block never stands without its texts.
 */
#include "desktop/src/views/models_dir_block.h"

#include <QHBoxLayout>

#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::views::models_dir {

namespace {

using ui::qs;
using ui::say;

// Gives a button that reads like a link: zero margins and a look that sets a text colour but no
// background. The label is written by sync(), so a change of language reaches it without a
// rebuild.
ui::Box* text_button(const char* id) {
  ui::Box* b = ui::button(QString::fromUtf8(id), {}, QMargins(0, 0, 0, 0), 0);
  ui::Look look;
  look.text = theme::Pair("#27538F", "#8FA8D0");
  b->set_look(look);
  b->font(14, 500);
  return b;
}

}  // namespace

// The controller is held through a QPointer, which turns null when the controller is destroyed;
// that is why the click handlers below test d_ before using it. sync() doesn't depend on d_, since
// it is handed the state as its argument.
Block::Block(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(&d) {
  setObjectName(QStringLiteral("models-dir"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);

  ui::Box* head = ui::hbox(12);
  head->padding(4, 0);
  title_ = ui::label(14, -1, theme::Pair("#1B1A17", "#ECEBE6"), ui::Fit::Elide);
  // Ignored drops the title's own text width from the layout's sums, and the stretch gives it
  // whatever the other header items leave. A long title is therefore elided instead of pushing the
  // source label and the buttons out.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  title_->setSizePolicy(grow);
  head->add(title_, 1);
  source_ = head->add(ui::label(14, -1, theme::Pair("#5F5B53", "#A29D94"), ui::Fit::Line));
  open_ = head->add(text_button("md-open"));
  // The gear: a 20 px icon button in the muted colour.
  gear_ = ui::hbox(0);
  gear_->id(QStringLiteral("md-gear"))->clickable();
  gear_->setFixedSize(20, 20);
  gear_->add((new ui::Icon(QStringLiteral("settings"), 16))->color(theme::Pair("#5F5B53", "#A29D94")), 0,
             Qt::AlignCenter);
  head->add(gear_, 0, Qt::AlignVCenter);
  col->addWidget(head);

  line_ = ui::label(12, -1, theme::Pair("#5F5B53", "#A29D94"), ui::Fit::Wrap);
  line_->setObjectName(QStringLiteral("md-line"));
  col->addWidget(line_);
  no_space_ = ui::label(12, -1, theme::Pair("#C2410C", "#E8804F"), ui::Fit::Wrap);
  no_space_->setObjectName(QStringLiteral("md-no-space"));
  col->addWidget(no_space_);

  track_ = ui::hbox(0);
  track_->setObjectName(QStringLiteral("md-bar"));
  track_->setFixedHeight(6);
  ui::Look tl;
  tl.background = theme::Pair("#ECEAE5", "#131217");
  tl.radius = ui::FULL;
  track_->set_look(tl);
  fill_ = ui::hbox(0);
  ui::Look fl;
  fl.background = theme::Pair("#27538F", "#8FA8D0");
  fl.radius = ui::FULL;
  fill_->set_look(fl);
  rest_ = ui::hbox(0);
  // Neither half of the bar may claim a width of its own: with a zero minimum and an ignored size
  // hint, the stretch factors set in sync() alone decide where the filled part ends.
  for (ui::Box* b : {fill_, rest_}) {
    b->setMinimumWidth(0);
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  }
  track_->add(fill_);
  track_->add(rest_);
  col->addWidget(track_);

  buttons_ = ui::hbox(16);
  buttons_->padding(4, 0);
  choose_ = buttons_->add(text_button("md-choose"));
  reset_ = buttons_->add(text_button("md-reset"));
  go_ = buttons_->add(text_button("md-migrate-go"));
  no_ = buttons_->add(text_button("md-migrate-no"));
  cancel_ = buttons_->add(text_button("md-cancel"));
  stop_ = buttons_->add(text_button("md-migrate-cancel"));
  finish_ = buttons_->add(text_button("md-migrate-finish"));
  buttons_->add_stretch(1);
  col->addWidget(buttons_);

  connect(open_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.open_models_dir();
  });
  connect(gear_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.toggle_models_dir_panel();
  });
  connect(choose_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.pick_and_migrate_models_dir();
  });
  connect(reset_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.reset_and_migrate_models_dir();
  });
  connect(cancel_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.close_models_dir_panel();
  });
  connect(stop_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.cancel_migrate();
  });
  connect(go_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.start_migrate();
  });
  connect(finish_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.finish_unfinished_migration();
  });
  connect(no_, &ui::Box::clicked, this, [this] {
    if (d_) d_->settings.dismiss_migrate_prompt();
  });
  // Must come last, because sync() uses the widgets created above without null checks.
  sync(d);
}

// Safe to call repeatedly: the visibility flags and the line's colour are put back to a base state
// before the switch, so nothing from the previous panel state lingers.
void Block::sync(const app::Desktop& d) {
  const app::SettingsState& s = d.settings;
  title_->set_text(say("settings.models_dir"));
  source_->set_text(say(source_key(s.models_dir_source)));
  ui::button_label(open_)->set_text(say("settings.open"));
  gear_->setToolTip(say("settings.models_dir"));
  ui::button_label(choose_)->set_text(say("settings.models_dir.choose"));
  ui::button_label(reset_)->set_text(say("settings.models_dir.reset"));
  ui::button_label(cancel_)->set_text(say("settings.models_dir.cancel"));
  ui::button_label(go_)->set_text(say("settings.models_dir.migrate_go"));
  // Same text as cancel_, but a different action: no_ dismisses the migration prompt, while
  // cancel_ closes the panel. They are never shown together, as no_ belongs to Confirm and cancel_
  // to Idle.
  ui::button_label(no_)->set_text(say("settings.models_dir.cancel"));
  ui::button_label(stop_)->set_text(say("jobs.cancel"));
  ui::button_label(finish_)->set_text(say("settings.models_dir.finish"));

  panel_ = panel_of(s.models_dir_advanced, s.migrating, s.migrate_prompt.has_value());
  layout()->setSpacing(panel_ == Panel::Migrating ? 8 : 4);
  const bool env = s.models_dir_source == "env";
  line_->setVisible(true);
  no_space_->setVisible(false);
  track_->setVisible(panel_ == Panel::Migrating);
  // A stalled migration says so, with its cancel, whether the panel is open or not.
  const bool stalled = s.migrate_stalled();
  // A migration the run before left unfinished is offered to finish while
  // nothing else is under way.
  const bool unfinished = s.migrate_unfinished && !s.migrating && !s.migrate_prompt && !s.models_dir_busy;
  // The row itself has to be visible for stalled and unfinished migrations as well, since a child
  // of a hidden widget does not show whatever its own flag says.
  buttons_->setVisible(panel_ == Panel::Confirm || panel_ == Panel::Idle || stalled || unfinished);
  // Start from none, so a branch below names just the buttons it wants.
  for (ui::Box* b : {choose_, reset_, cancel_, go_, no_, stop_, finish_}) b->setVisible(false);
  line_->color(theme::Pair("#5F5B53", "#A29D94"));
  switch (panel_) {
    case Panel::Closed:
      // With the panel closed the single line serves three messages in this order: a stalled
      // migration, an unfinished one, then the notice.
      if (stalled) {
        line_->color(theme::Pair("#C2410C", "#E8804F"));
        line_->set_text(say("jobs.stalled"));
        stop_->setVisible(true);
        break;
      }
      // A pending notice keeps the line; the offer to finish takes it once the notice is gone.
      if (unfinished && !s.models_dir_notice) {
        line_->color(theme::Pair("#C2410C", "#E8804F"));
        line_->set_text(qs(unfinished_text(*s.migrate_unfinished)));
        finish_->setVisible(true);
        break;
      }
      // With no notice either, the line is hidden so that the closed block shrinks to its header.
      line_->setVisible(s.models_dir_notice.has_value());
      line_->set_text(s.models_dir_notice ? qs(s.models_dir_notice->render()) : QString());
      break;
    case Panel::Migrating: {
      line_->set_text(stalled ? say("jobs.stalled") : qs(progress_line(s.migrate_progress)));
      if (stalled) line_->color(theme::Pair("#C2410C", "#E8804F"));
      stop_->setVisible(stalled);
      bar_ = bar_percent(s.migrate_progress);
      // The percentage becomes thousandths, rounded to the nearest: 37.26 gives 372.6 + 0.5, cut
      // to 373, and the rest gets 627. bar_percent() keeps its result within 0 to 100, so neither
      // stretch can be negative.
      const int filled = static_cast<int>(bar_ * 10 + 0.5);
      auto* l = track_->box_layout();
      // Indices 0 and 1 are fill_ and rest_, in the order the constructor added them to the track.
      l->setStretch(0, filled);
      l->setStretch(1, 1000 - filled);
      fill_->setVisible(filled > 0);
      break;
    }
    case Panel::Confirm:
      line_->color(theme::Pair("#1B1A17", "#ECEBE6"));
      // Dereferencing the prompt is sound here because panel_of() returns Confirm only when it was
      // told that a prompt exists.
      line_->set_text(qs(confirm_text(*s.migrate_prompt)));
      no_space_->setVisible(!s.migrate_prompt->space_ok);
      no_space_->set_text(say("settings.models_dir.migrate_no_space"));
      // Without enough space the migration can't be started from here: the warning shows and no_
      // is the one button left.
      go_->setVisible(s.migrate_prompt->space_ok);
      no_->setVisible(true);
      break;
    case Panel::Idle:
      // A folder set by the environment can't be changed here, so its hint takes precedence over
      // the notice and the unfinished offer, and cancel_ is the only button left.
      if (env)
        line_->set_text(say("settings.models_dir.env_hint"));
      else if (unfinished && !s.models_dir_notice)
        line_->set_text(qs(unfinished_text(*s.migrate_unfinished)));
      else
        line_->set_text(s.models_dir_notice ? qs(s.models_dir_notice->render()) : say("settings.models_dir.warn"));
      finish_->setVisible(unfinished && !env);
      choose_->setVisible(!env);
      // Reset is offered only when the folder comes from the config; with the default folder there
      // is nothing to reset.
      reset_->setVisible(s.models_dir_source == "config");
      cancel_->setVisible(true);
      break;
  }
}

}  // namespace tavorin_desktop::views::models_dir
