/*
 * Offers the page buttons in two forms that follow the same rules: pager builds a fresh row for
 * one state, while PagerView rewrites the buttons it already has. Pages count from 0 in targets
 * and element ids and from 1 in the labels. models_text::pager_numbers supplies the middle part,
 * where an entry without a value stands for a gap. A click goes to go_to_page with the list's
 * kind, and the buttons change only when the owner builds or binds again.
 */
#include "desktop/src/views/models/paging.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/models_text.h"

namespace tavorin_desktop::views::models {

using PagerKind = app::ModelsState::PagerKind;
using ui::say;

const char* pager_word(PagerKind kind) { return kind == PagerKind::Mine ? "mine" : "discover"; }

// The caller works out target, and it matters only when enabled is true: a disabled button is
// never connected, so its target can be any harmless number.
ui::Box* nav_btn(PagerKind kind, std::string_view key, const QString& label, bool enabled, size_t target,
                 app::Desktop& d) {
  ui::Box* b = ui::hbox(0);
  b->id(QString::fromLatin1(pager_word(kind)) + "-page-" + QString::fromLatin1(key.data(), qsizetype(key.size())));
  b->padding(4, 8)->radius(6)->font(14);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->add(new ui::Text(label));
  if (enabled) {
    b->text_color(theme::strong_text())->hover(ui::hover_soft_fill())->clickable();
    QObject::connect(b, &ui::Box::clicked, b, [&d, kind, target] { d.models.go_to_page(kind, target); });
  } else {
    b->text_color(theme::secondary_text())->opacity(0.5);
    b->setEnabled(false);
  }
  return b;
}

ui::Box* pager(PagerKind kind, size_t current, size_t pages, app::Desktop& d) {
  ui::Box* row = ui::hbox(4);
  row->setObjectName(QString::fromLatin1(pager_word(kind)) + "-pager");
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const bool back = current != 0;
  // Adding 1 on the left avoids subtracting from an unsigned count. On page 2 of 3 pages, 3 < 3 is
  // false, so the last page has no way forward.
  const bool forward = current + 1 < pages;
  row->add(nav_btn(kind, "first", say("models.page.first"), back, 0, d));
  // The test on back keeps the unsigned current - 1 from wrapping round to a huge number on page
  // 0.
  row->add(nav_btn(kind, "prev", say("models.page.prev"), back, back ? current - 1 : 0, d));
  for (const auto& n : models_text::pager_numbers(current, pages)) {
    if (!n) {
      ui::Text* gap = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
      gap->set_text(QStringLiteral("…"));
      gap->setContentsMargins(4, 0, 4, 0);
      row->add(gap, 0, Qt::AlignVCenter);
      continue;
    }
    ui::Box* b = ui::hbox(0);
    // The id keeps the number from 0 and the label adds 1: the button "mine-page-num-3" reads "4".
    b->id(QString::fromLatin1(pager_word(kind)) + "-page-num-" + QString::number(qulonglong(*n)));
    b->padding(4, 8)->radius(6)->font(14)->clickable();
    b->setMinimumWidth(28);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* t = new ui::Text(QString::number(qulonglong(*n + 1)));
    t->align(Qt::AlignCenter);
    b->add(t, 1);
    if (*n == current) {
      b->background(theme::primary_tint())->text_color(theme::primary())->font(14, 600);
    } else {
      b->text_color(theme::secondary_text())->hover(ui::hover_strong_text());
    }
    // n refers to an element of the list being looped over, so the handler needs a copy of the
    // number.
    const size_t target = *n;
    QObject::connect(b, &ui::Box::clicked, b, [&d, kind, target] { d.models.go_to_page(kind, target); });
    row->add(b, 0, Qt::AlignVCenter);
  }
  row->add(nav_btn(kind, "next", say("models.page.next"), forward, forward ? current + 1 : current, d));
  row->add(nav_btn(kind, "last", say("models.page.last"), forward, pages - 1, d));
  return row;
}

// The four navigation buttons are created and connected once, without texts or ids; bind has to
// run before the pager shows anything useful. The number buttons are inserted later between prev_
// and next_, so this order of adding matters.
PagerView::PagerView(PagerKind kind, app::Desktop& d) : kind_(kind), d_(d) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  setObjectName(QString::fromLatin1(pager_word(kind)) + "-pager");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  for (Nav* n : {&first_, &prev_, &next_, &last_}) {
    n->box = ui::hbox(0);
    n->box->padding(4, 8)->font(14);
    n->box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    n->text = n->box->add(new ui::Text);
    // The handler holds a pointer to the Nav member and reads target at click time, so bind can
    // change the destination without connecting again. Since the connection is permanent, the
    // click is checked against the button's present state.
    QObject::connect(n->box, &ui::Box::clicked, n->box, [this, n] {
      if (n->box->is_clickable()) d_.models.go_to_page(kind_, n->target);
    });
  }
  add(first_.box);
  add(prev_.box);
  add(next_.box);
  add(last_.box);
}

// A fresh Look is filled in on each call, so the hover or the dimming of the previous state
// doesn't linger when a button changes between enabled and disabled. Texts are set here too, which
// lets a language change through.
void PagerView::bind_nav(Nav& n, std::string_view key, const char* label_key, bool enabled, size_t target) {
  n.box->id(QString::fromLatin1(pager_word(kind_)) + "-page-" + QString::fromLatin1(key.data(), qsizetype(key.size())));
  n.text->set_text(say(label_key));
  n.target = target;
  ui::Look look;
  look.radius = 6;
  if (enabled) {
    look.text = theme::strong_text();
    look.hover = ui::hover_soft_fill();
  } else {
    look.text = theme::secondary_text();
    look.opacity = 0.5;
  }
  n.box->set_look(look);
  n.box->clickable(enabled);
  n.box->setEnabled(enabled);
}

void PagerView::bind(size_t current, size_t pages) {
  const bool back = current != 0;
  const bool forward = current + 1 < pages;
  bind_nav(first_, "first", "models.page.first", back, 0);
  bind_nav(prev_, "prev", "models.page.prev", back, back ? current - 1 : 0);
  bind_nav(next_, "next", "models.page.next", forward, forward ? current + 1 : current);
  bind_nav(last_, "last", "models.page.last", forward, pages - 1);
  const auto numbers = models_text::pager_numbers(current, pages);
  const QString word = QString::fromLatin1(pager_word(kind_));
  // The list of entries grows to the largest number ever needed and doesn't shrink. Each entry
  // owns both a gap label and a number button, because the same position can be a gap on one page
  // and a number on another.
  while (entries_.size() < numbers.size()) {
    Entry e;
    e.gap = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
    e.gap->setContentsMargins(4, 0, 4, 0);
    e.num = ui::hbox(0);
    e.num->padding(4, 8)->clickable();
    e.num->setMinimumWidth(28);
    e.num->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    e.num_text = new ui::Text;
    e.num_text->align(Qt::AlignCenter);
    e.num->add(e.num_text, 1);
    // Numbers and gaps stand between "previous" and "next".
    const int at = 2 + 2 * int(entries_.size());
    // The first two layout places belong to "first" and "prev", and each entry takes two more.
    // With three entries present the new gap goes to place 8 and the new button to place 9, just
    // before "next".
    box_layout()->insertWidget(at, e.gap, 0, Qt::AlignVCenter);
    box_layout()->insertWidget(at + 1, e.num, 0, Qt::AlignVCenter);
    // The handler keeps an index and not a pointer to the entry, since push_back can move the
    // entries in memory.
    const size_t index = entries_.size();
    QObject::connect(e.num, &ui::Box::clicked, e.num,
                     [this, index] { d_.models.go_to_page(kind_, entries_[index].target); });
    entries_.push_back(e);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const bool used = i < numbers.size();
    const bool is_gap = used && !numbers[i];
    const bool is_num = used && numbers[i];
    e.gap->set_text(is_gap ? QStringLiteral("…") : QString());
    e.gap->setVisible(is_gap);
    e.num->setVisible(is_num);
    // A hidden button gives up its id, so a page's id isn't found on an entry that showed that
    // page earlier.
    if (!is_num) {
      e.num->id(QString());
      e.num_text->set_text(QString());
      continue;
    }
    const size_t n = *numbers[i];
    e.target = n;
    e.num->id(word + "-page-num-" + QString::number(qulonglong(n)));
    e.num_text->set_text(QString::number(qulonglong(n + 1)));
    ui::Look look;
    look.radius = 6;
    // Both branches set the font weight, because the button may have been the current page at the
    // previous bind and would otherwise stay bold.
    if (n == current) {
      look.background = theme::primary_tint();
      look.text = theme::primary();
      e.num->font(14, 600);
    } else {
      look.text = theme::secondary_text();
      look.hover = ui::hover_strong_text();
      e.num->font(14, 400);
    }
    e.num->set_look(look);
  }
}

}  // namespace tavorin_desktop::views::models
