// The integrations page.
#include "desktop/src/views/integrations.h"

#include <QBoxLayout>

#include <algorithm>

#include "common/src/config.h"
#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/views/markdown_view.h"

namespace tavorin_desktop::views::integrations {
namespace {

using ui::qs;
using ui::say;

// Shows the local server's two base addresses and its API key, each with a copy button, and offers
// to generate or restore the key. State flows one way: fields_of takes a snapshot of the
// controller, the page's sync hands it to the view, and the view's sync rewrites the texts, looks
// and visibility from it. Clicks travel back as signals that the page turns into controller calls,
// so a click's effect shows at the next sync. These ids name the copy buttons, travel with
// copy_clicked and are compared with the copied id, so they must stay distinct.
const QString kOpenai = QStringLiteral("ep-openai");
const QString kAnthropic = QStringLiteral("ep-anthropic");
const QString kKey = QStringLiteral("ep-apikey");

// Each row is a layout of its own, so only this shared fixed width lines up their values.
constexpr int kLabelWidth = 150;

theme::Pair note_text() { return theme::muted_text(); }

// Starts from the label's current font and replaces only the families, so a size set earlier is
// kept.
void monospace(ui::Text* t) {
  QFont f = t->font();
  f.setFamilies(MarkdownView::mono_families());
  t->setFont(f);
}

ui::Text* label_cell() {
  ui::Text* t = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
  t->setFixedWidth(kLabelWidth);
  return t;
}

ui::Text* value_cell() {
  ui::Text* t = ui::trunc_cell({});
  t->px(14)->color(theme::strong_text());
  monospace(t);
  return t;
}

// A note is what gives way on a narrow window: it shortens (its whole text
// in the tooltip) before an address, the key or a button is cut.
ui::Text* note_cell() {
  ui::Text* t = ui::label(12, -1, note_text(), ui::Fit::ElideWords);
  // Ignored makes the layout disregard the text's own width. With the stretch the note takes the
  // spare room, and with a minimum of 0 it can shrink away entirely.
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp.setHorizontalStretch(1);
  t->setSizePolicy(sp);
  t->setMinimumWidth(0);
  t->align(Qt::AlignRight | Qt::AlignVCenter);
  return t;
}

// An address or the key in full while it is short enough; a revealed long key
// shortens.
void set_value(ui::Text* t, const QString& text) {
  t->set_text(text);
  // A text 180 pixels wide gets a minimum of 182 and stays whole, while one of 400 gets 260 and
  // may be shortened.
  t->setMinimumWidth(std::min(260, t->fontMetrics().horizontalAdvance(text) + 2));
}

void set_note(ui::Text* t, const QString& text) {
  t->set_text(text);
  t->setToolTip(text);
}

// The small outlined button of the copy and key actions.
ui::Box* outlined(const QString& id, theme::Pair text) {
  ui::Box* b = ui::button(id, {}, QMargins(12, 6, 12, 6), 9);
  b->border(theme::hairline())->background(theme::surface())->text_color(std::move(text));
  b->font(12, 700)->hover(ui::hover_accent_text());
  // Fixed in both directions, so a narrow row takes its room from the note and not from the
  // button.
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

}  // namespace

// The two bases differ on purpose of the protocols: OpenAI clients append paths such as
// /chat/completions to a base that already ends in /v1, while Anthropic clients add /v1/messages
// themselves.
std::string openai_address(uint16_t port) { return "http://localhost:" + std::to_string(port) + "/v1"; }
std::string anthropic_address(uint16_t port) { return "http://localhost:" + std::to_string(port); }

QString mask_key(std::string_view key) {
  // Counts code points rather than UTF-16 units, so a character outside the basic plane is not cut
  // in half.
  const QList<uint> chars = qs(key).toUcs4();
  const qsizetype n = chars.size();
  const QString dot = QString(QChar(0x2022));
  if (n == 0) return {};
  // Short keys show dots only, at least four: a key of 3 gives 4 dots, one of 8 gives 8.
  if (n <= 8) return dot.repeated(std::max<qsizetype>(n, 4));
  // From nine characters on, the middle is a fixed run of eight dots whatever its length:
  // "abcdefghijkl" shows "abcd", the dots, then "ijkl".
  const QList<uint> head = chars.mid(0, 4), tail = chars.mid(n - 4);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.data()), head.size()) + dot.repeated(8) +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.data()), tail.size());
}

// Asks a default configuration, not the user's settings, so a configured key does not change the
// result.
std::string default_key() { return quorvex_common::config::Config::defaults().effective_api_key(); }

Fields fields_of(const app::Desktop& d) {
  Fields f;
  f.port = serve::engine_port();
  f.configured_key = d.settings.api_key;
  f.default_key = default_key();
  f.busy = d.settings.api_key_busy;
  f.revealed = d.settings.api_key_reveal;
  // The message is rendered at each sync, so the view receives finished text; without a message
  // the field stays unset.
  if (d.settings.api_key_msg) f.msg = d.settings.api_key_msg->render();
  f.copied = d.convo.copied_key;
  return f;
}

// Busy is tested first, so neither button is offered while a key change is under way.
KeyAction key_action(const Fields& f) {
  if (f.busy) return KeyAction::Working;
  return f.configured_key ? KeyAction::Restore : KeyAction::Generate;
}

// Builds the widgets without their texts, which sync fills in, so a change of language needs only
// another sync.
IntegrationsView::IntegrationsView(QWidget* parent) : ui::Box(parent) {
  setObjectName(QStringLiteral("integrations-view"));
  shadow_host(true);
  auto* root = ui::page_column(this);

  head_ = ui::page_head({}, {});
  root->addWidget(head_);

  ui::Box* card = ui::vbox(12);
  card->setObjectName(QStringLiteral("connect-endpoints"));
  card->set_look(ui::card_look());
  card->padding(QMargins(20, 20, 20, 20));
  section_ = ui::label(14, 700, theme::strong_text(), ui::Fit::Elide);
  card->add(section_);
  openai_ = endpoint_row(card, kOpenai);
  anthropic_ = endpoint_row(card, kAnthropic);
  // Each button copies the text of the last sync.
  connect(openai_.copy, &ui::Box::clicked, this, [this] { emit copy_clicked(kOpenai, openai_.text); });
  connect(anthropic_.copy, &ui::Box::clicked, this, [this] { emit copy_clicked(kAnthropic, anthropic_.text); });

  // The key block: the key row and the notice under it.
  ui::Box* block = ui::vbox(4);
  ui::Box* row = ui::hbox(12);
  row->setObjectName(QStringLiteral("connect-key-row"));
  key_.label = label_cell();
  row->add(key_.label, 0, Qt::AlignVCenter);
  key_.value = value_cell();
  key_.value->setObjectName(QStringLiteral("ak-value"));
  row->add(key_.value, 0, Qt::AlignVCenter);
  reveal_ = ui::button(QStringLiteral("ak-reveal"), {}, QMargins(8, 6, 8, 6), 0);
  reveal_->text_color(theme::secondary_text())->font(12)->hover(ui::hover_strong_text());
  reveal_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(reveal_, &ui::Box::clicked, this, &IntegrationsView::reveal_clicked);
  row->add(reveal_, 0, Qt::AlignVCenter);
  key_.note = note_cell();
  key_.note->setObjectName(QStringLiteral("ak-note"));
  row->add(key_.note, 1, Qt::AlignVCenter);
  working_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Line);
  working_->setObjectName(QStringLiteral("ak-working"));
  // The same margins as the padding of the outlined buttons, so the row keeps its shape when this
  // label takes a button's place.
  working_->setContentsMargins(12, 6, 12, 6);
  row->add(working_, 0, Qt::AlignVCenter);
  generate_ = outlined(QStringLiteral("ak-generate"), {"#27538F", "#8FA8D0"});
  connect(generate_, &ui::Box::clicked, this, &IntegrationsView::generate_clicked);
  row->add(generate_, 0, Qt::AlignVCenter);
  restore_ = outlined(QStringLiteral("ak-restore"), {"#C2410C", "#E8804F"});
  connect(restore_, &ui::Box::clicked, this, &IntegrationsView::restore_clicked);
  row->add(restore_, 0, Qt::AlignVCenter);
  key_.copy = outlined(kKey, theme::strong_text());
  connect(key_.copy, &ui::Box::clicked, this, [this] { emit copy_clicked(kKey, key_.text); });
  row->add(key_.copy, 0, Qt::AlignVCenter);
  block->add(row);
  banner_ = new ui::Slot;
  block->add(banner_);
  card->add(block);
  root->addWidget(card);

  ui::Box* hint = ui::vbox(0);
  hint->setObjectName(QStringLiteral("connect-hint"));
  hint->set_look(ui::card_look());
  hint->background(theme::Pair("#22417E16", "#4F6EA826"))->border(theme::Pair("#5B7BB0", "#8FA8D0"));
  hint->padding(QMargins(20, 12, 20, 12));
  hint_ = ui::label(14, -1, {"#27538F", "#8FA8D0"}, ui::Fit::Wrap);
  hint->add(hint_);
  root->addWidget(hint);
  // Takes the spare height, which keeps the cards together at the top.
  root->addStretch(1);

  // Gives the widgets a consistent first state, with one of the working label and the two key
  // buttons visible. It must come last, since sync uses the widgets created above.
  sync(Fields{});
}

// Leaves the copy button unconnected: the constructor connects it once the row is stored in its
// member, because the handler reads the member's text at the time of the click.
IntegrationsView::Row IntegrationsView::endpoint_row(ui::Box* column, const QString& id) {
  Row r;
  ui::Box* row = ui::hbox(12);
  row->setObjectName(id + QStringLiteral("-row"));
  r.label = label_cell();
  row->add(r.label, 0, Qt::AlignVCenter);
  r.value = value_cell();
  r.value->setObjectName(id + QStringLiteral("-address"));
  row->add(r.value, 0, Qt::AlignVCenter);
  r.note = note_cell();
  row->add(r.note, 1, Qt::AlignVCenter);
  r.copy = outlined(id, theme::strong_text());
  row->add(r.copy, 0, Qt::AlignVCenter);
  column->add(row);
  return r;
}

void IntegrationsView::set_copy(Row& row, const QString& id, const QString& text, const Fields& f) {
  // Kept for the click handler, which copies this and not the text on display.
  row.text = text;
  // The snapshot holds one copied id, so at most one row has the copied look, and the next sync
  // with another id resets it.
  const bool copied = f.copied && qs(*f.copied) == id;
  ui::button_label(row.copy)->set_text(say(copied ? "connect.copied" : "connect.copy"));
  row.copy->border(copied ? theme::accent() : theme::hairline());
  row.copy->text_color(copied ? theme::primary() : theme::strong_text());
  // Records the state on the button itself, where copied_look reads it back.
  row.copy->setProperty("qv_copied", copied);
}

// Sets every part anew from the snapshot and reads nothing from the previous one, so it can be
// called repeatedly and in any state.
void IntegrationsView::sync(const Fields& f) {
  head_->set(say("connect.title"), say("connect.subtitle"));
  section_->set_text(say("connect.endpoint_title"));

  const QString openai = qs(openai_address(f.port)), anthropic = qs(anthropic_address(f.port));
  openai_.label->set_text(say("connect.openai"));
  set_value(openai_.value, openai);
  set_note(openai_.note, say("connect.for_openai"));
  set_copy(openai_, kOpenai, openai, f);
  anthropic_.label->set_text(say("connect.anthropic"));
  set_value(anthropic_.value, anthropic);
  set_note(anthropic_.note, say("connect.for_claude"));
  set_copy(anthropic_, kAnthropic, anthropic, f);

  const QString key = qs(f.key_in_use());
  key_.label->set_text(say("connect.apikey"));
  set_value(key_.value, f.revealed ? key : mask_key(f.key_in_use()));
  ui::button_label(reveal_)->set_text(say(f.revealed ? "connect.apikey.hide" : "connect.apikey.reveal"));
  set_note(key_.note, say(f.configured_key ? "connect.apikey.custom" : "connect.apikey.default"));
  // A single action decides all three visibilities, so the working label and the two buttons never
  // show together.
  const KeyAction action = key_action(f);
  working_->set_text(say("connect.apikey.working"));
  working_->setVisible(action == KeyAction::Working);
  ui::button_label(generate_)->set_text(say("connect.apikey.generate"));
  generate_->setVisible(action == KeyAction::Generate);
  ui::button_label(restore_)->set_text(say("connect.apikey.restore"));
  restore_->setVisible(action == KeyAction::Restore);
  // Receives the full key even while the row shows it masked, so copying does not require
  // revealing it.
  set_copy(key_, kKey, key, f);

  if (f.msg) {
    const QString msg = qs(*f.msg);
    banner_->setVisible(true);
    // The builder holds its own copy of msg, a local of this branch, so it does not depend on when
    // the slot runs it.
    banner_->show_keyed(msg, [this, msg] {
      return ui::Banner::notice(msg)
          .dismiss(QStringLiteral("apikey-msg-dismiss"), [this] { emit dismiss_clicked(); })
          .build();
    });
  } else {
    banner_->clear();
    // A hidden widget takes no room in the layout, so no gap is left under the key row.
    banner_->setVisible(false);
  }
  hint_->set_text(say("connect.hint"));
}

// Reads what the widget displays, not the stored copy text. The key's id gives an empty string
// here, as key_shown answers for it.
QString IntegrationsView::address_shown(const QString& id) const {
  if (id == kOpenai) return openai_.value->text();
  if (id == kAnthropic) return anthropic_.value->text();
  return {};
}
QString IntegrationsView::key_shown() const { return key_.value->text(); }
QString IntegrationsView::key_note_shown() const { return key_.note->text(); }

QString IntegrationsView::copy_label(const QString& id) const {
  // Finds the button by its object name, so an id without a button yields an empty label.
  const auto* b = findChild<ui::Box*>(id);
  return b ? ui::button_label(b)->text() : QString();
}

bool IntegrationsView::copied_look(const QString& id) const {
  const auto* b = findChild<ui::Box*>(id);
  // Wants both the recorded flag and the border actually set, so a flag without the matching look
  // does not count.
  return b && b->property("qv_copied").toBool() && b->look().border == theme::accent();
}

// isHidden reports the widget's own hidden flag, so the answer also holds before the window is on
// screen, when isVisible would be false.
bool IntegrationsView::banner_shown() const { return !banner_->isHidden() && banner_->content(); }

IntegrationsPage::IntegrationsPage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(&d) {
  setObjectName(QStringLiteral("page-integrations"));
  shadow_host(true);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  view_ = new IntegrationsView;
  l->addWidget(view_);
  // The id goes along with the text because the copied look is decided by comparing ids, not the
  // copied contents.
  connect(view_, &IntegrationsView::copy_clicked, this, [this](const QString& id, const QString& text) {
    if (d_) d_->convo.do_copy(id.toStdString(), text.toStdString());
  });
  connect(view_, &IntegrationsView::reveal_clicked, this, [this] {
    if (d_) d_->settings.toggle_api_key_reveal();
  });
  connect(view_, &IntegrationsView::generate_clicked, this, [this] {
    if (d_) d_->settings.set_api_key("generate");
  });
  connect(view_, &IntegrationsView::restore_clicked, this, [this] {
    if (d_) d_->settings.set_api_key("none");
  });
  connect(view_, &IntegrationsView::dismiss_clicked, this, [this] {
    if (d_) d_->settings.dismiss_api_key_msg();
  });
  // Replaces the view's default state with the controller's, so the page is right before its first
  // outside sync. Called from a constructor, this resolves to the sync of this class.
  sync(d);
}

void IntegrationsPage::sync(const app::Desktop& d) { view_->sync(fields_of(d)); }

}  // namespace tavorin_desktop::views::integrations
