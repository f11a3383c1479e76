/*
 * Builds the widgets of the knowledge-search page and updates them from a plain state. The free
 * functions each make one piece (button, chip, list row, confirmation panel, hit card), and the
 * area's constructor lays out a fixed column of mostly empty slots. Each call that shows a state
 * then refills those slots, handing each a text key and a builder, so a slot whose key is
 * unchanged keeps its widgets. A value that a builder draws therefore has to be part of its key,
 * or a change to it would not reach the screen. Clicks travel back out through the callbacks the
 * owner passed in.
 */
#include "desktop/src/views/search.h"

#include <QBoxLayout>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/kb_text.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/bubble.h"
#include "desktop/src/views/capability.h"

namespace tavorin_desktop::views::search {

namespace {

using ui::qs;
using ui::say;

// Height cap, in pixels, for the scrolling knowledge-base list, so a long list can't push the
// search rows far down the page.
constexpr int kListMaxHeight = 360;
constexpr int kChipMaxWidth = 180;
// Stands between the fields of a key so that neighbours can't run together: without it, base 1
// with file "2a" and base 12 with file "a" would both read "12a". A control character is used
// because it is not expected in names or snippets.
constexpr QChar kSep(0x1f);

// Shared by the stalled progress text, status pills with the warning tone and the border of a
// confirmation that warns; changing it changes all three.
theme::Pair warning() { return {"#C2410C", "#E8804F"}; }
theme::Pair faint() { return theme::muted_text(); }
theme::Pair accent_text() { return theme::primary_text(); }
theme::Pair accent_fill() { return theme::primary_tint(); }

ui::Text* text(const QString& t, int px, int weight, theme::Pair color, ui::Fit fit = ui::Fit::Wrap) {
  ui::Text* l = ui::label(px, weight, std::move(color), fit);
  l->set_text(t);
  l->setMinimumWidth(0);
  return l;
}

// A column that takes the free width of its row and may shrink to nothing.
ui::Box* growing_column(int gap) {
  ui::Box* c = ui::vbox(gap);
  // Ignored drops the size hint, so a long folder path can't widen the row and push the buttons
  // out; the stretch then hands the column what is left. Height-for-width has to be set on the
  // policy for layouts to ask for more height when the text wraps.
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp.setHorizontalStretch(1);
  sp.setHeightForWidth(true);
  c->setSizePolicy(sp);
  c->setMinimumWidth(0);
  return c;
}

// Calling an empty std::function throws std::bad_function_call, so this check is what lets the
// owner leave an action unset.
void call(const std::function<void()>& f) {
  if (f) f();
}

// Goes into the keys of slots that show translated text, so switching the language rebuilds them
// even when the data is the same.
QString lang_key() { return QChar(i18n::english() ? 'e' : 'z'); }

// Holds the fields of an entry that a list row draws. A row that starts to show another field
// needs that field added here.
QString kb_key(const data::KbEntry& kb) {
  return QString::number(kb.id) + kSep + qs(kb.folder) + kSep + qs(kb.status) + kSep + QString::number(kb.chunks) +
         kSep + qs(kb.embedModel);
}

// An absent vector score is written as "-", which no number prints as, so it stays distinct from a
// score of 0. The two match flags need no separator because each is exactly one character: "10" is
// a vector match without a keyword match.
QString hit_key(const data::SearchHit& h) {
  return QString::number(h.kb) + kSep + qs(h.file) + kSep + qs(h.snippet) + kSep + QString::number(h.score) + kSep +
         (h.vectorScore ? QString::number(*h.vectorScore) : QStringLiteral("-")) + kSep +
         QChar(h.matchedVector ? '1' : '0') + QChar(h.matchedKeyword ? '1' : '0');
}

// The word "all" can't equal a printed id, so no scope and a numbered scope never share a key.
QString scope_key(std::optional<int64_t> scope) { return scope ? QString::number(*scope) : QStringLiteral("all"); }

}  // namespace

QString element_id(const char* name, int64_t number) { return QString::fromLatin1(name) + '-' + QString::number(number); }

// Base 3 gives "scope-3"; no scope gives "scope-18446744073709551615". The second is built by hand
// because element_id takes a signed number and would turn kAllScope into -1.
QString scope_chip_id(std::optional<int64_t> scope) {
  return scope ? element_id("scope", *scope) : QStringLiteral("scope-") + QString::number(kAllScope);
}

ui::Box* ghost_btn(const QString& id, const QString& label, std::function<void()> on_click) {
  ui::Box* b = ui::button(id, label, QMargins(12, 6, 12, 6), 9);
  b->border(theme::hairline())->text_color(theme::strong_text())->font(12, 700)->hover(ui::hover_accent_text());
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The callback is moved into the connection, which has the button as its context, so it lives as
  // long as the button and needs nothing from the caller afterwards.
  QObject::connect(b, &ui::Box::clicked, b, [f = std::move(on_click)] { call(f); });
  return b;
}

ui::Box* scope_chip(const QString& label, bool selected, const QString& id, std::function<void()> on_click) {
  ui::Box* chip = ui::hbox(0);
  chip->id(id)->clickable()->radius(8)->padding(QMargins(12, 4, 12, 4))->font(12);
  chip->border(selected ? theme::accent() : theme::hairline())
      ->background(selected ? accent_fill() : theme::soft_fill())
      ->text_color(selected ? accent_text() : theme::secondary_text());
  chip->setProperty("selected", selected);
  // The label's cap is the chip's maximum less its left and right padding: 180 - 24 = 156 pixels.
  // If the padding above changes, the 24 has to change with it.
  chip->add(ui::trunc_capped(label, float(kChipMaxWidth - 24)));
  chip->setMaximumWidth(kChipMaxWidth);
  chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  QObject::connect(chip, &ui::Box::clicked, chip, [f = std::move(on_click)] { call(f); });
  return chip;
}

// Draws the row in one of two forms. The base being indexed shows progress and Stop; the others
// show status, chunk count, model and their buttons. The callbacks are copied out of the actions,
// so the row does not depend on that reference later.
ui::Box* kb_row(const data::KbEntry& kb, const State& s, const Actions& a) {
  ui::Box* row = ui::hbox(12);
  row->id(element_id("kb-row", kb.id));
  row->padding(QMargins(16, 12, 16, 12))->radius(11)->border(theme::hairline());

  ui::Box* left = growing_column(4);
  ui::Text* name = ui::trunc_block(qs(kb_text::display_name(kb.folder)));
  name->px(14)->weight(700)->color(theme::strong_text());
  ui::Text* path = ui::trunc_block(qs(kb.folder));
  path->px(12)->color(theme::secondary_text());
  left->add(name);
  left->add(path);
  row->add(left, 1, Qt::AlignVCenter);

  ui::Box* right = ui::hbox(8);
  // Only the row whose id matches the running job takes this branch. With base 3 indexing, row 3
  // shows progress while row 5 goes to the branch below.
  if (s.indexing && *s.indexing == kb.id) {
    ui::Text* progress =
        s.index_stalled
            ? text(say("jobs.stalled_short"), 12, -1, warning(), ui::Fit::Line)
            : text(qs(i18n::trf("kb.indexing_progress", {{"n", std::to_string(s.index_done)}})), 12, -1,
                   accent_text(), ui::Fit::Line);
    progress->id(element_id("kb-progress", kb.id));
    // The visible text is the short form of the message, so the longer one is offered as a
    // tooltip.
    if (s.index_stalled) progress->setToolTip(say("jobs.stalled"));
    right->add(progress, 0, Qt::AlignVCenter);
    right->add(ghost_btn(element_id("kb-cancel", kb.id), say("cap.btn.stop"), a.cancel_index), 0, Qt::AlignVCenter);
  } else {
    const kb_text::StatusPill p = kb_text::status_pill(kb.status);
    ui::Fill fill = p.tone == kb_text::Tone::Accent ? ui::Fill(accent_fill()) : ui::Fill(theme::soft_fill());
    theme::Pair fg = p.tone == kb_text::Tone::Accent    ? accent_text()
                     : p.tone == kb_text::Tone::Warning ? warning()
                                                        : theme::secondary_text();
    ui::Pill* pill = ui::pill(say(p.key), fill, fg);
    pill->setObjectName(element_id("kb-status", kb.id));
    right->add(pill, 0, Qt::AlignVCenter);
    right->add(text(qs(i18n::trf("kb.chunks", {{"n", std::to_string(kb.chunks)}})), 12, -1, theme::secondary_text(),
                    ui::Fit::Line),
               0, Qt::AlignVCenter);
    if (!kb.embedModel.empty())
      right->add(text(qs(i18n::trf("kb.embed_model", {{"m", kb.embedModel}})), 12, -1, theme::secondary_text(),
                      ui::Fit::Line),
                 0, Qt::AlignVCenter);
    // The click handlers copy the id, because the entry is a reference into the caller's state and
    // may be gone by the time a button is pressed.
    const int64_t id = kb.id;
    right->add(ghost_btn(element_id("kb-open", id), say("kb.btn.open"),
                         [f = a.open_folder, id] {
                           if (f) f(id);
                         }),
               0, Qt::AlignVCenter);
    // While a job runs, for whichever base, the other rows lose Index and Delete but keep Open, so
    // a second job or a removal can't be started from the list.
    if (!s.indexing) {
      right->add(ghost_btn(element_id("kb-index", id), say(kb_text::index_button_key(kb.status)),
                           [f = a.start_index, id] {
                             if (f) f(id);
                           }),
                 0, Qt::AlignVCenter);
      right->add(ghost_btn(element_id("kb-del", id), say("kb.btn.delete"),
                           [f = a.remove, id] {
                             if (f) f(id);
                           }),
                 0, Qt::AlignVCenter);
    }
  }
  row->add(right, 0, Qt::AlignVCenter);
  return row;
}

// Asks before indexing. The panel appears for an estimate without a warning too; the warning only
// adds the size and time text and changes the border colour.
ui::Box* confirm_panel(const Confirm& c, const State& s, const Actions& a) {
  ui::Box* panel = ui::vbox(12);
  panel->id(QStringLiteral("kb-confirm-panel"));
  panel->padding(QMargins(16, 16, 16, 16))->radius(12)->background(theme::soft_fill());
  panel->border(c.estimate.warn ? warning() : theme::hairline());
  // The base may no longer be in the list, in which case the lookup gives null and the model note
  // is left out; the buttons still work since they don't need the entry.
  const data::KbEntry* kb = kb_text::find(s.kbs, c.id);
  if (kb && !kb->embedModel.empty()) {
    panel->add(text(qs(i18n::trf("kb.bind_note", {{"m", kb->embedModel}})), 14, -1, theme::strong_text()))
        ->id(QStringLiteral("kb-bind-note"));
  }
  if (c.estimate.warn) {
    const std::string body =
        i18n::trf("kb.confirm.body", {{"chunks", std::to_string(c.estimate.est_chunks)},
                                      {"time", kb_text::duration_text(c.estimate.est_seconds, i18n::english())}});
    panel->add(text(qs(body), 12, -1, theme::secondary_text()))->id(QStringLiteral("kb-confirm-body"));
  }
  ui::Box* buttons = ui::hbox(8);
  buttons->add(capability::primary_btn(say("kb.confirm.go"), QStringLiteral("kb-confirm"), a.confirm_index), 0,
               Qt::AlignVCenter);
  // There is one panel at a time, so the number is fixed and the id reads "kb-confirm-cancel-0".
  buttons->add(ghost_btn(element_id("kb-confirm-cancel", 0), say("kb.btn.cancel"), a.cancel_confirm), 0,
               Qt::AlignVCenter);
  buttons->add_stretch();
  panel->add(buttons);
  return panel;
}

// The position serves both as the number in the element ids and as the value reported on a click,
// so the first card is "kb-hit-0" and opens hit 0. It is only meaningful against the same list of
// hits the card was built from.
ui::Box* hit_card(const data::SearchHit& hit, size_t pos, const State& s, const Actions& a) {
  ui::Box* card = ui::hbox(12);
  card->id(element_id("kb-hit", int64_t(pos)))->clickable();
  card->padding(QMargins(16, 12, 16, 12))->radius(11)->border(theme::hairline())->hover(ui::hover_accent_text());

  ui::Box* left = growing_column(4);
  ui::Text* name = ui::trunc_block(qs(kb_text::display_name(hit.file)));
  name->px(14)->weight(700)->color(theme::strong_text());
  name->id(element_id("kb-hit-name", int64_t(pos)));
  left->add(name);
  // The base's name is worth a line only when searching across all of them; with one scope chosen
  // each card would repeat it. A hit whose base has no name to give simply goes without.
  if (!s.scope) {
    if (auto kb = kb_text::hit_kb_name(s.kbs, hit.kb))
      left->add(text(qs(*kb), 12, -1, faint(), ui::Fit::Elide))->id(element_id("kb-hit-kb", int64_t(pos)));
  }
  if (!hit.snippet.empty()) {
    left->add(text(qs(kb_text::snippet_line(hit.snippet)), 12, -1, theme::secondary_text()))
        ->id(element_id("kb-hit-snippet", int64_t(pos)));
  }
  card->add(left, 1, Qt::AlignTop);

  ui::Box* right = ui::hbox(6);
  // The percentage is optional: when none can be given for the hit, the column holds just the
  // keyword badge, or nothing.
  if (auto pct = kb_text::hit_percent(hit))
    right->add(text(qs(*pct), 12, 700, accent_text(), ui::Fit::Line), 0, Qt::AlignVCenter)
        ->id(element_id("kb-hit-pct", int64_t(pos)));
  if (hit.matchedKeyword) {
    ui::Box* badge = ui::hbox(0);
    badge->id(element_id("kb-hit-kw", int64_t(pos)));
    badge->padding(QMargins(6, 0, 6, 0))->radius(5)->background(theme::soft_fill())->font(12);
    badge->add(text(say("kb.search.kw_badge"), 12, -1, theme::secondary_text(), ui::Fit::Line));
    right->add(badge, 0, Qt::AlignVCenter);
  }
  card->add(right, 0, Qt::AlignTop);
  // The handler keeps its own copy of the callback and the position, not the hit, which belongs to
  // the state passed in for this call.
  QObject::connect(card, &ui::Box::clicked, card, [f = a.open_hit, pos] {
    if (f) f(pos);
  });
  return card;
}

// ------------------------------------------------------------------ the area

SearchArea::SearchArea(ui::TextModel* query, Actions actions, QWidget* parent)
    : QWidget(parent), a_(std::move(actions)) {
  setObjectName(QStringLiteral("search-area"));
  setMinimumHeight(220);
  // The capability card's body gives the area its padding.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);

  // The slots made here stay in place for the area's lifetime and only their content changes,
  // which fixes the order of the parts whatever is shown.
  confirm_ = new ui::Slot;
  col->addWidget(confirm_);

  // Knowledge-base section.
  ui::Box* section = ui::vbox(12);
  section->setObjectName(QStringLiteral("kb-section"));
  ui::Box* header = ui::hbox(8);
  // The title and the Add button start without text; show_state sets both on each call, so they
  // follow the language without being rebuilt.
  title_ = text({}, 14, 700, theme::strong_text(), ui::Fit::Elide);
  header->add(title_, 1, Qt::AlignVCenter);
  add_ = capability::primary_btn({}, QStringLiteral("kb-add"), [this] { call(a_.add_folder); });
  header->add(add_, 0, Qt::AlignVCenter);
  section->add(header);
  // Here until a page takes it for its notice strip (take_notices).
  kb_error_ = new ui::Slot;
  kb_error_->setObjectName(QStringLiteral("kb-err"));
  section->add(kb_error_);
  section_ = section;
  list_ = new ui::Slot;
  section->add(list_);
  col->addWidget(section);

  ui::Box* divider = ui::hbox(0);
  divider->setObjectName(QStringLiteral("search-divider"));
  divider->background(theme::hairline());
  divider->setFixedHeight(1);
  col->addWidget(divider);

  // Scope row.
  ui::Box* scope_row = ui::hbox(12);
  scope_row->setObjectName(QStringLiteral("kb-scope-row"));
  chips_ = new ui::Slot;
  // The chips wrap, so their slot takes the width that is left instead of asking for its own, and
  // its height follows from that width. With a fixed hint the chips would not give way to the
  // clear control beside them.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  grow.setHeightForWidth(true);
  chips_->setSizePolicy(grow);
  scope_row->add(chips_, 1, Qt::AlignTop);
  clear_ = new ui::Slot;
  // Aligned to the top so that it stays level with the first line of chips when they wrap onto
  // more.
  scope_row->add(clear_, 0, Qt::AlignTop);
  col->addWidget(scope_row);

  // Query row: the box with its clear control, then Search or Stop.
  ui::Box* query_row = ui::hbox(8);
  query_row->setObjectName(QStringLiteral("kb-query-row"));
  input_ = new ui::TextInput(query);
  input_->setObjectName(QStringLiteral("kb-search-input"));
  query_row->add(input_, 1, Qt::AlignVCenter);
  input_clear_ = ui::button(QStringLiteral("kb-search-input-clear"), QStringLiteral("✕"), QMargins(8, 4, 8, 4), 8);
  input_clear_->text_color(theme::secondary_text())->font(12, 700)->hover(ui::hover_strong_text());
  input_clear_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The text is cleared through the model, so the model's owner sees the same empty text as the
  // box. Focus goes back to the input because the click was on another widget and the user is
  // likely to type next.
  connect(input_clear_, &ui::Box::clicked, this, [this] {
    if (input_->model()) input_->model()->set_text({});
    input_->setFocus();
  });
  query_row->add(input_clear_, 0, Qt::AlignVCenter);
  // Typing does not go through show_state, so the model's own signal keeps the clear control in
  // step. The area is the connection's context, which ends it when the area is destroyed, even
  // though the model lives on.
  connect(query, &ui::TextModel::edited, this, [this] { sync_input_clear(); });
  action_ = new ui::Slot;
  query_row->add(action_, 0, Qt::AlignVCenter);
  col->addWidget(query_row);

  messages_ = new ui::Slot;
  col->addWidget(messages_);
  readout_ = new ui::Slot;
  col->addWidget(readout_);
  results_ = new ui::Slot;
  col->addWidget(results_);
  sync_input_clear();
}

// Hides the clear control when there is no model or no text. It reads both input_ and
// input_clear_, so the constructor may call it only after making them.
void SearchArea::sync_input_clear() {
  input_clear_->setVisible(input_->model() && !input_->model()->text().isEmpty());
}

// Removing the slot from the layout leaves its parent unchanged, so the caller has to place it in
// its own layout. The area keeps its pointer and goes on filling the slot from show_state, so the
// widget must live as long as states are shown.
QWidget* SearchArea::take_notices() {
  section_->box_layout()->removeWidget(kb_error_);
  return kb_error_;
}

// Brings the parts in line with the state. The builders capture this call's locals by reference
// and are valid only until it returns; click handlers made here capture `this` or copied values
// instead, and read the actions when clicked.
void SearchArea::show_state(const State& s) {
  const QString lang = lang_key();

  // Confirmation panel.
  if (s.confirm) {
    const data::KbEntry* kb = kb_text::find(s.kbs, s.confirm->id);
    // The model name is looked up as well because the panel's note shows it; a base that is not
    // found counts as having no model.
    const QString key = lang + kSep + QString::number(s.confirm->id) + kSep +
                        QString::number(s.confirm->estimate.est_chunks) + kSep +
                        QString::number(s.confirm->estimate.est_seconds) + kSep +
                        QChar(s.confirm->estimate.warn ? '1' : '0') + kSep + qs(kb ? kb->embedModel : std::string());
    confirm_->show_keyed(key, [&] { return confirm_panel(*s.confirm, s, a_); });
  } else {
    confirm_->clear();
  }

  // Section header and error.
  title_->set_text(say("kb.section.title"));
  // The label is looked up inside the button, and the button is left as it is if it has none.
  if (auto* l = ui::button_label(add_)) l->set_text(say("kb.add"));
  // Hidden during a job, in line with the rows, which drop their Index and Delete buttons then.
  add_->setVisible(!s.indexing);
  if (s.kb_error) {
    kb_error_->show_keyed(lang + kSep + qs(*s.kb_error), [&] {
      return capability::strip_card(ui::Banner::error(say("kb.err"))
                                        .detail(qs(*s.kb_error))
                                        .dismiss(QStringLiteral("kb-err-dismiss"), [this] { call(a_.dismiss_kb_error); })
                                        .build());
    });
  } else {
    kb_error_->clear();
  }

  // The list.
  if (s.kbs.empty()) {
    list_->show_keyed(lang + QStringLiteral("empty"), [] {
      return text(say("kb.empty"), 14, -1, faint())->id(QStringLiteral("kb-empty"));
    });
  } else {
    // Progress is drawn when a row is built, so the running id, the chunk count and the stalled
    // mark belong to the key. For base 3 at 40 chunks that part reads "3", separator, "40", with
    // "!" added once the job stalls.
    QString key = lang + kSep + (s.indexing ? QString::number(*s.indexing) : QStringLiteral("-")) + kSep +
                  QString::number(s.index_done) + (s.index_stalled ? QStringLiteral("!") : QString());
    for (const auto& kb : s.kbs) key += kSep + kb_key(kb);
    list_->show_keyed(key, [&] {
      auto* scroll = new capability::CappedScroll(kListMaxHeight);
      scroll->setObjectName(QStringLiteral("kb-list-scroll"));
      ui::Box* list = ui::vbox(12);
      list->setObjectName(QStringLiteral("kb-list"));
      for (const auto& kb : s.kbs) list->add(kb_row(kb, s, a_));
      scroll->setWidget(list);
      return scroll;
    });
  }

  // Scope chips: "All", then the ready knowledge bases.
  {
    // Only ready bases add to the key, so progress on another base leaves the chips alone, while
    // one becoming ready adds its chip.
    QString key = lang + kSep + scope_key(s.scope);
    for (const auto& kb : s.kbs)
      if (kb.status == "ready") key += kSep + QString::number(kb.id) + kSep + qs(kb.folder);
    chips_->show_keyed(key, [&] {
      auto* host = new QWidget;
      host->setObjectName(QStringLiteral("kb-scope-chips"));
      auto* flow = new ui::FlowLayout(host, 8, 8);
      flow->setContentsMargins(0, 0, 0, 0);
      // The label sits on the chips' text line: the same padding and border room.
      ui::Box* label = ui::hbox(0);
      label->padding(QMargins(0, 5, 0, 5));
      label->add(text(say("kb.scope.label"), 12, -1, faint(), ui::Fit::Line));
      label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      flow->addWidget(label);
      flow->addWidget(scope_chip(say("kb.scope.all"), !s.scope, scope_chip_id(std::nullopt), [this] {
        if (a_.set_scope) a_.set_scope(std::nullopt);
      }));
      for (const auto& kb : s.kbs) {
        if (kb.status != "ready") continue;
        const int64_t id = kb.id;
        // Comparing an optional with a number is false when it is empty, so with no scope only the
        // "All" chip is selected.
        flow->addWidget(scope_chip(qs(kb_text::display_name(kb.folder)), s.scope == id, scope_chip_id(id), [this, id] {
          if (a_.set_scope) a_.set_scope(id);
        }));
      }
      return host;
    });
  }
  // The control is built for one of the two search states, so the flag in the key swaps it when a
  // search starts or ends.
  clear_->show_keyed(lang + QChar(s.searching ? '1' : '0'),
                     [&] { return capability::clear_btn(data::Domain::Embed, s.searching, a_.clear); });

  // Search or Stop.
  action_->show_keyed(lang + QChar(s.searching ? '1' : '0'), [&]() -> QWidget* {
    if (s.searching)
      return capability::primary_btn(say("cap.btn.stop"), QStringLiteral("kb-search-stop"),
                                     [this] { call(a_.stop_search); });
    return capability::primary_btn(say("cap.btn.search"), QStringLiteral("kb-search"), [this] { call(a_.search); });
  });
  sync_input_clear();

  // Messages: the error (with the busy line under it while a new search
  // runs), the busy line, or the empty text.
  const size_t ready = kb_text::ready_count(s.kbs);
  // An error is tested first, so it stays visible while a new search runs until the owner drops it
  // from the state. The searching flag in its key is what adds and removes the busy line below the
  // banner.
  if (s.search_error) {
    messages_->show_keyed(lang + QStringLiteral("err") + QChar(s.searching ? '1' : '0') + kSep + qs(*s.search_error),
                          [&] {
                            ui::Box* box = ui::vbox(8);
                            box->add(ui::Banner::error(say("search.err"))
                                         .detail(qs(*s.search_error))
                                         .dismiss(QStringLiteral("search-err-dismiss"),
                                                  [this] { call(a_.dismiss_search_error); })
                                         .build());
                            if (s.searching)
                              box->add(text(say("cap.search.busy"), 14, -1, theme::secondary_text()))
                                  ->id(QStringLiteral("kb-search-busy"));
                            return box;
                          });
  } else if (s.searching) {
    messages_->show_keyed(lang + QStringLiteral("busy"), [] {
      return text(say("cap.search.busy"), 14, -1, theme::secondary_text())->id(QStringLiteral("kb-search-busy"));
    });
  } else if (s.hits.empty() && (ready == 0 || !s.query.empty())) {
    // "No matches." answers a search; before the first one there is nothing to say.
    const char* key = ready > 0 ? "kb.search.empty" : "kb.search.no_kb";
    messages_->show_keyed(lang + qs(key), [key] {
      return text(say(key), 14, -1, faint())->id(QStringLiteral("kb-search-empty"));
    });
  } else {
    messages_->clear();
  }

  // Timings (none while a search runs).
  const std::optional<timings::Timings> shown_timings = s.searching ? std::nullopt : s.timings;
  std::optional<std::string> readout;
  if (shown_timings) readout = timings::Timings::readout_line(*shown_timings, true);
  if (readout) {
    // The finished line is its own key: the same text means the same readout. The view may come
    // back null, hence the check before it is given an id.
    readout_->show_keyed(qs(*readout), [&] {
      ui::Text* t = capability::readout_view(shown_timings, true);
      if (t) t->id(QStringLiteral("kb-search-readout"));
      return t;
    });
  } else {
    readout_->clear();
  }

  // Results: the query lines, then one card per hit.
  if (s.query.empty() && s.hits.empty()) {
    results_->clear();
  } else {
    // Base names and the ready count are included because the cards and the "in all" line show
    // them. The searching flag is left out, so starting a search does not by itself rebuild cards
    // already on screen.
    QString key = lang + kSep + qs(s.query) + kSep + scope_key(s.scope) + kSep + QString::number(ready);
    for (const auto& kb : s.kbs) key += kSep + QString::number(kb.id) + kSep + qs(kb.folder);
    for (const auto& h : s.hits) key += kSep + hit_key(h);
    results_->show_keyed(key, [&] {
      ui::Box* block = ui::vbox(8);
      block->setObjectName(QStringLiteral("kb-results"));
      if (!s.query.empty()) {
        block->add(text(qs(i18n::trf("kb.search.query_label", {{"q", s.query}})), 12, -1, theme::secondary_text()))
            ->id(QStringLiteral("kb-query-label"));
        // Naming the number of bases searched says something only when there are at least two:
        // with 1 ready base, or with a scope chosen, the line is left out.
        if (!s.scope && ready >= 2)
          block->add(text(qs(i18n::trf("kb.search.in_all", {{"n", std::to_string(ready)}})), 12, -1, faint()))
              ->id(QStringLiteral("kb-in-all"));
        if (kb_text::short_query(s.query))
          block->add(text(say("kb.search.short_note"), 12, -1, faint()))->id(QStringLiteral("kb-short-note"));
      }
      // Cards keep the order of the hits, and the index handed to each is what open_hit gets back.
      // A change in the hits changes the key, which keeps shown positions matched to the list.
      for (size_t i = 0; i < s.hits.size(); ++i) block->add(hit_card(s.hits[i], i, s, a_));
      return block;
    });
  }
}

}  // namespace tavorin_desktop::views::search
