/*
 * Shows how far an app update has come and offers the one action that takes it further. The step
 * function reduces the update state to a single Step, and Row::sync uses it to show either the
 * working text or the matching button. The buttons are built once and then only shown, hidden and
 * relabelled. A click calls into the app's update state, and the row made by make follows that
 * state through the changed signal.
 */
#include "desktop/src/views/update_row.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::views::update_row {

using ui::qs;
using ui::say;

// The order of the tests is the rule: the furthest stage wins. With both a found release and an
// installer present the answer is Install, and a running job hides every action.
Step step(bool busy, bool installed, bool installer, bool release) {
  if (busy) return Step::Working;
  if (installed) return Step::Restart;
  if (installer) return Step::Install;
  if (release) return Step::Download;
  return Step::Check;
}

QString button_id(Step s) {
  switch (s) {
    case Step::Working: break;
    case Step::Restart: return QStringLiteral("update-restart-settings");
    case Step::Install: return QStringLiteral("update-install");
    case Step::Download: return QStringLiteral("update-download");
    case Step::Check: return QStringLiteral("update-check");
  }
  return {};
}

namespace {
// The position in this array is also the index into buttons_, in the constructor and in sync.
// Working is left out because it has no button.
constexpr std::array<Step, 4> kButtons = {Step::Restart, Step::Install, Step::Download, Step::Check};
}

Row::Row(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(&d) {
  setObjectName(QStringLiteral("update-row"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);

  ui::Box* row = ui::hbox(12);
  row->padding(4, 0);
  label_ = ui::label(14, -1, theme::strong_text(), ui::Fit::Elide);
  // The title ignores its own text width and takes what the working text or button leaves over,
  // shortening itself when that is too little.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  label_->setSizePolicy(grow);
  label_->setMinimumWidth(0);
  row->add(label_, 1);
  working_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
  working_->setObjectName(QStringLiteral("update-working"));
  row->add(working_, 0, Qt::AlignVCenter);
  for (size_t i = 0; i < kButtons.size(); ++i) {
    const Step s = kButtons[i];
    buttons_[i] = ui::button(button_id(s), {}, QMargins(0, 0, 0, 0), 0);
    buttons_[i]->text_color(theme::primary_text())->font(14, 500);
    row->add(buttons_[i], 0, Qt::AlignVCenter);
    // Each button keeps its own step for good, so a click does what that button stands for and
    // does not depend on shown_.
    connect(buttons_[i], &ui::Box::clicked, this, [this, s] {
      if (!d_) return;
      switch (s) {
        case Step::Restart: d_->update.restart_for_update(); break;
        case Step::Install: d_->update.install_update(); break;
        case Step::Download: d_->update.download_update(); break;
        case Step::Check: d_->update.check_update(); break;
        case Step::Working: break;
      }
    });
  }
  col->addWidget(row);
  msg_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  msg_->setObjectName(QStringLiteral("update-msg"));
  col->addWidget(msg_);
  sync(d);
}

void Row::sync(const app::Desktop& d) {
  const app::UpdateState& u = d.update;
  shown_ = step(u.update_busy, u.update_installed.has_value(), u.update_installer.has_value(),
                u.update_found.has_value());
  label_->set_text(say("settings.update"));
  // The percentage appears once one is known, so 42 is passed as "42"; a job without one gets the
  // general working text.
  working_->set_text(u.update_busy && u.update_percent
                         ? qs(i18n::trf("update.downloading", {{"pct", std::to_string(*u.update_percent)}}))
                         : say("settings.update.working"));
  working_->setVisible(shown_ == Step::Working);
  for (size_t i = 0; i < kButtons.size(); ++i) {
    const Step s = kButtons[i];
    buttons_[i]->setVisible(shown_ == s);
    if (shown_ != s) continue;
    QString text;
    switch (s) {
      // Restart and Install share a label, but they are separate buttons with their own ids and
      // calls.
      case Step::Restart:
      case Step::Install: text = say("settings.update.install"); break;
      // Reading update_found is sound here because step returns Download only when it holds a
      // value.
      case Step::Download: text = qs(i18n::trf("settings.update.download", {{"v", u.update_found->version}})); break;
      case Step::Check: text = say("settings.update.check"); break;
      case Step::Working: break;
    }
    ui::button_label(buttons_[i])->set_text(text);
  }
  msg_->setVisible(u.update_msg.has_value());
  msg_->set_text(u.update_msg ? qs(u.update_msg->render()) : QString());
}

// isHidden tells whether the label itself was hidden, so the message is reported even while the
// window is not on screen.
QString Row::message_shown() const { return msg_->isHidden() ? QString() : msg_->text(); }

// The row is created without a parent, so the caller has to place it somewhere that owns it. Using
// the row as the connection's context ends the updates when the row is destroyed.
Row* make(app::Desktop& d) {
  auto* row = new Row(d);
  QPointer<app::Desktop> self(&d);
  QObject::connect(&d, &app::Desktop::changed, row, [row, self] {
    if (self) row->sync(*self);
  });
  return row;
}

}  // namespace tavorin_desktop::views::update_row
