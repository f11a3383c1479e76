/*
 * Builds the Discover page's filter bar and card list from the app's model state. Controls never
 * change their own look: a click calls into the models state, and a later sync() compares keys
 * made from that state and rebuilds only the slots whose key differs. The list's sync() runs the
 * bar's first, then groups the rows, cuts out one page and hands it to the cards and the pager. An
 * open dropdown's panel lives outside the bar, under the popup host or the window, so the bar has
 * to place, hide and delete it itself.
 */
#include "desktop/src/views/models/discover.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QEvent>

#include "desktop/src/app/app.h"
#include "desktop/src/app/view.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/models/paging.h"

namespace tavorin_desktop::views::models {

using ui::say;

std::string search_of(const app::Desktop& d) {
  return models_text::search_text(d.models.models_search_input.text().toStdString());
}

namespace {

constexpr int kSearchWidth = 220;
constexpr int kPanelDrop = 34;
constexpr int kPanelWidth = 170;
const char* const kInstalledId = "discover-installed";
const char* const kSortId = "discover-sort";

theme::Pair accent() { return {"#22417E", "#4569B8"}; }
theme::Pair muted() { return {"#5F5B53", "#A29D94"}; }
theme::Pair strong() { return {"#1B1A17", "#ECEBE6"}; }
// Alpha runs from 0 to 255 and is given for each theme on its own: 0x16 is 22, about 9% opaque,
// and 0x26 is 38, about 15%.
theme::Pair with_alpha(const char* l, int la, const char* d, int da) {
  theme::Pair p(l, d);
  p.light.setAlpha(la);
  p.dark.setAlpha(da);
  return p;
}
theme::Pair accent_tint() { return with_alpha("#22417E", 0x16, "#4F6EA8", 0x26); }
theme::Pair hairline() { return with_alpha("#000000", 0x1A, "#FFFFFF", 0x1F); }
theme::Pair track() { return {"#ECEAE5", "#131217"}; }
theme::Pair raised() { return {"#FFFFFF", "#201F25"}; }
theme::Pair shadow_color() { return with_alpha("#1E1C28", 0x1F, "#080610", 0x8A); }
constexpr int kSmall = 14;

QString q(const std::string& s) { return QString::fromStdString(s); }

ui::Box* text_box(const QString& id, const QString& text, theme::Pair color, int weight) {
  ui::Box* b = ui::hbox(0);
  b->id(id);
  b->add(ui::label(kSmall, weight, color, ui::Fit::Line))->set_text(text);
  return b;
}

// The box is the connection's context object, so a chip that is rebuilt takes its click handler
// with it. Only an unselected chip gets a border and a hover look.
ui::Box* chip(const QString& id, const QString& text, bool selected, std::function<void()> on_click) {
  ui::Box* b = text_box(id, text, selected ? accent() : muted(), selected ? 600 : -1);
  b->padding(4, 12)->radius(8)->clickable();
  if (selected)
    b->background(ui::Fill{accent_tint()})->text_color(accent())->font(kSmall, 600);
  else
    b->border(hairline())->text_color(muted())->hover(ui::hover_strong_text())->font(kSmall);
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

// `active` and `open` are independent: `active` emphasises the label because the filter or sort is
// set, `open` only turns the arrow. The id doubles as the popup key, and FacetBar::sync() compares
// model_menu_open with the same ids, so the two must stay equal. The handler keeps a reference to
// `d`, which must outlive the box.
ui::Box* dropdown_trigger(const QString& id, const QString& text, bool active, bool open, app::Desktop& d) {
  ui::Box* b = ui::hbox(6);
  b->id(id);
  b->padding(4, 12)->radius(8)->border(hairline())->clickable()->hover(ui::hover_accent_text());
  b->text_color(active ? accent() : muted())->font(kSmall, active ? 600 : -1);
  ui::Text* label = b->add(ui::label(kSmall, active ? 600 : -1, active ? accent() : muted(), ui::Fit::Line));
  label->set_text(text);
  ui::Text* marker = b->add(ui::label(12, -1, muted(), ui::Fit::Line));
  marker->set_text(open ? QStringLiteral("\u25B4") : QStringLiteral("\u25BE"));
  const std::string key = id.toStdString();
  QObject::connect(b, &ui::Box::clicked, b, [&d, key] { d.models.toggle_model_popup(key); });
  return b;
}

// Returned without a parent: the caller has to give it one before it is placed.
ui::Box* dropdown_panel() {
  ui::Box* p = ui::vbox(0);
  p->setFixedWidth(kPanelWidth);
  p->background(ui::Fill{raised()})->border(hairline())->radius(12)->padding(8, 8);
  p->shadow({shadow_color(), QPointF(0, 8), 28});
  p->shadow_host();
  return p;
}

// An item closes nothing itself. The panel goes away when a sync finds that its key has changed or
// that no dropdown is open.
ui::Box* dropdown_item(const QString& id, const QString& text, bool selected, std::function<void()> on_click) {
  ui::Box* b = ui::hbox(0);
  b->id(id);
  b->padding(8, 12)->radius(8)->clickable()->hover(ui::hover_soft_fill());
  ui::Text* label = b->add(ui::label(kSmall, selected ? 600 : -1, selected ? accent() : strong(), ui::Fit::Line));
  label->set_text(text);
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

// No value stands for "All" and matches only a query without a maturity. The id then ends in
// "all", so the three segments are mat-seg-all, mat-seg-stable and mat-seg-frontier.
ui::Box* maturity_seg_item(app::Desktop& d, const std::optional<std::string>& value, const char* label_key) {
  const bool selected = d.models.discover_query.maturity == value;
  ui::Box* b = text_box(QStringLiteral("mat-seg-") + q(value.value_or("all")), q(std::string(i18n::tr(label_key))),
                        selected ? strong() : muted(), selected ? 600 : -1);
  b->padding(3, 12)->radius(6)->clickable();
  if (selected) {
    b->background(ui::Fill{raised()})->text_color(strong())->font(kSmall, 600);
    b->shadow({shadow_color(), QPointF(0, 1), 2});
  } else {
    b->text_color(muted())->hover(ui::hover_strong_text())->font(kSmall);
  }
  QObject::connect(b, &ui::Box::clicked, b, [&d, value] { d.models.set_discover_maturity(value); });
  return b;
}

}  // namespace

// Creates only what lasts as long as the bar: the two slots and the search field. Chips, segments
// and dropdown triggers are put into the slots by sync(), so the bar shows none of them until the
// first sync.
FacetBar::FacetBar(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(d) {
  setObjectName(QStringLiteral("discover-facets"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(12);
  auto* first = ui::hbox(12);
  chips_ = new ui::Slot;
  chips_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  first->add(chips_, 1);
  // The box is the field's frame, with the clear button inside it; the input
  // draws no frame or padding of its own, so the field keeps the one-line
  // height of the controls beside it.
  auto* box = ui::hbox(4);
  box->setObjectName(QStringLiteral("discover-search-box"));
  box->setFixedWidth(kSearchWidth);
  box->padding(2, 10)->radius(8)->border(hairline())->background(ui::Fill{raised()});
  search_ = new ui::TextInput(&d.models.models_search_input);
  search_->setObjectName(QStringLiteral("models-search"));
  search_->setFrameShape(QFrame::NoFrame);
  // The rules select the field by its object name, so the name set above has to match the one in
  // this string.
  search_->setStyleSheet(QStringLiteral("QPlainTextEdit#models-search, QPlainTextEdit#models-search:focus "
                                        "{ border: none; background: transparent; padding: 0px; }"));
  search_->document()->setDocumentMargin(2);
  box->add(search_, 1, Qt::AlignVCenter);
  ui::Box* clear = ui::button(QStringLiteral("models-search-clear"), QStringLiteral("\u00D7"), {0, 4, 0, 4}, 6);
  clear->text_color(muted())->hover(ui::hover_strong_text());
  // The text is cleared through the bound input state rather than the widget. Focus goes back to
  // the field because the click was made on the button.
  QObject::connect(clear, &ui::Box::clicked, this, [this] {
    d_.models.models_search_input.set_text(QString());
    search_->setFocus();
  });
  box->add(clear, 0, Qt::AlignVCenter);
  first->add(box, 0, Qt::AlignTop);
  l->addWidget(first);
  controls_ = new ui::Slot;
  l->addWidget(controls_);
}

// The panel is a child of the popup host or the window, so it would outlive the bar if it were not
// deleted here. The QPointer is null when that parent has already destroyed it.
FacetBar::~FacetBar() {
  if (panel_) panel_->deleteLater();
}

// Runs in a fixed order: tasks, chips, control row, sort trigger, panel. Each later step uses
// widgets or keys made by an earlier one.
void FacetBar::sync(const app::Desktop& d) {
  const app::ModelsState& m = d.models;
  const data::DiscoverQuery& query = m.discover_query;
  const bool english = i18n::english();
  const QString lang = english ? "e" : "z";
  const QString ph = q(std::string(i18n::tr("models.search_ph")));
  // Written only when it differs, so a sync in an unchanged language leaves the input state alone.
  if (m.models_search_input.placeholder() != ph) d_.models.models_search_input.set_placeholder(ph);

  // The chips' tasks, gathered again only when the catalog's tasks change:
  // taken from the catalog read when they were worked out with it (checked
  // once against the catalog, then kept while it stays where it is).
  const auto& ahead = m.catalog_tasks;
  if (!(ahead && ahead == tasks_ahead_ && m.catalog.data() == tasks_at_ && m.catalog.size() == tasks_n_)) {
    // Reached when the catalog has moved or changed size, when the prepared tasks are another
    // object, or when there are none. In the last case the fingerprint is taken on every sync, but
    // the task list is still gathered only when it differs.
    const size_t h = models_text::tasks_fingerprint(m.catalog);
    if (ahead && ahead->fingerprint == h) {
      tasks_ = ahead->tasks;
      tasks_ahead_ = ahead;
    } else if (!tasks_valid_ || h != tasks_fingerprint_) {
      tasks_ = models_text::facet_tasks(m.catalog);
      // With no prepared tasks remembered, the shortcut above cannot match, and the next sync
      // compares fingerprints again.
      tasks_ahead_ = nullptr;
    }
    tasks_fingerprint_ = h;
    tasks_valid_ = true;
    tasks_at_ = m.catalog.data();
    tasks_n_ = m.catalog.size();
  }
  const std::vector<std::string>& tasks = tasks_;
  // The row of chips is built again only when the tasks or the language
  // change; choosing a task rebuilds just the two chips whose look changes.
  QString chips_key = lang;
  for (const std::string& t : tasks) chips_key += '\x1d' + q(t);
  chips_->show_keyed(chips_key, [this, &tasks] {
    auto* area = new QWidget;
    auto* flow = new ui::FlowLayout(area, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    chip_slots_.clear();
    // One slot more than there are tasks: three tasks give four slots, with "All" in slot 0 and
    // task i - 1 in slot i.
    for (size_t i = 0; i <= tasks.size(); ++i) {
      auto* slot = new ui::Slot;
      flow->addWidget(slot);
      chip_slots_.emplace_back(slot);
    }
    return area;
  });
  for (size_t i = 0; i < chip_slots_.size(); ++i) {
    ui::Slot* slot = chip_slots_[i];
    if (!slot) continue;
    // The index stays in range because the row's key holds every task: a changed list has already
    // rebuilt chip_slots_ to the matching length.
    const std::optional<std::string> t = i == 0 ? std::nullopt : std::optional<std::string>(tasks[i - 1]);
    const bool selected = query.task == t;
    slot->show_keyed(selected ? QStringLiteral("on") : QStringLiteral("off"), [this, &t, selected] {
      if (!t)
        return chip(QStringLiteral("discover-chip-task-all"), q(std::string(i18n::tr("discover.facet.all"))), selected,
                    [this] { d_.models.clear_discover_task(); });
      return chip(QStringLiteral("discover-chip-task-") + q(*t), q(models_text::task_label(*t)), selected,
                  [this, task = *t] { d_.models.set_discover_task(task); });
    });
  }

  const std::optional<std::string>& open = m.model_menu_open;
  const bool inst_open = open == kInstalledId, sort_open = open == kSortId;
  // "\x1f" marks an unset filter and "\x1d" separates the fields, so an unset maturity cannot be
  // mistaken for a named one. The installed dropdown's open state belongs here because its
  // trigger, arrow included, is built with the row.
  const QString row_key = QStringList{lang, q(query.maturity.value_or("\x1f")), q(query.installed.value_or("\x1f")),
                                      query.runnable ? "r" : "-", inst_open ? "I" : "-"}
                              .join('\x1d');
  const QString sort_key =
      QStringList{lang, q(query.sort), m.discover_reversed ? "v" : "^", sort_open ? "S" : "-"}.join('\x1d');
  const QString controls_key = row_key + '\x1c' + sort_key;
  // The sort trigger has a slot of its own in the row: a change of the sort
  // rebuilds it alone.
  controls_->show_keyed(row_key, [this, &query, inst_open] {
    ui::Box* row = ui::hbox(12);
    ui::Box* seg = ui::hbox(2);
    seg->setObjectName(QStringLiteral("discover-maturity"));
    seg->padding(3, 3)->radius(8)->background(ui::Fill{track()});
    seg->add(maturity_seg_item(d_, std::nullopt, "discover.facet.all"));
    seg->add(maturity_seg_item(d_, std::string("stable"), "discover.maturity.stable"));
    seg->add(maturity_seg_item(d_, std::string("frontier"), "discover.maturity.frontier"));
    row->add(seg, 0, Qt::AlignVCenter);
    row->add(dropdown_trigger(kInstalledId, q(std::string(i18n::tr(models_text::installed_trigger_key(query.installed)))),
                              query.installed.has_value(), inst_open, d_),
             0, Qt::AlignVCenter);
    ui::Box* runnable = ui::hbox(8);
    runnable->id(QStringLiteral("discover-runnable"));
    runnable->clickable()->font(kSmall);
    const theme::Pair c = query.runnable ? accent() : muted();
    runnable->add(ui::label(kSmall, -1, c, ui::Fit::Line))
        ->set_text(query.runnable ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
    runnable->add(ui::label(kSmall, -1, c, ui::Fit::Line))->set_text(q(std::string(i18n::tr("discover.runnable"))));
    QObject::connect(runnable, &ui::Box::clicked, runnable, [this] { d_.models.toggle_discover_runnable(); });
    row->add(runnable, 0, Qt::AlignVCenter);
    row->add_stretch(1);
    // A rebuilt row brings a new, empty sort slot, so the sort trigger has to be filled after the
    // row and never before it.
    sort_slot_ = new ui::Slot;
    row->add(sort_slot_, 0, Qt::AlignVCenter);
    return row;
  });
  sort_slot_->show_keyed(sort_key, [this, &query, &m, sort_open] {
    return dropdown_trigger(kSortId, q(models_text::sort_trigger_text(query.sort, m.discover_reversed)),
                            models_text::sort_active(query.sort, m.discover_reversed), sort_open, d_);
  });

  // The open dropdown's panel floats over the page and its dismiss layer.
  QString panel_key;
  // An empty key means no panel. While one is open the key covers both controls, so any change of
  // a filter, the sort or the language builds the panel anew, with fresh check states and with its
  // filters on the new trigger.
  if (inst_open || sort_open) panel_key = controls_key;
  if (panel_key != panel_key_) {
    // deleteLater() waits for the event loop, so an item whose click is still being handled is not
    // destroyed under its own handler.
    if (panel_) panel_->deleteLater();
    panel_ = nullptr;
    panel_key_ = panel_key;
    if (!panel_key.isEmpty()) {
      ui::Box* p = dropdown_panel();
      p->setObjectName(inst_open ? QStringLiteral("discover-installed-panel") : QStringLiteral("discover-sort-panel"));
      if (inst_open) {
        const std::pair<std::optional<std::string>, const char*> opts[] = {
            {std::nullopt, "discover.facet.all"},
            {std::string("no"), "discover.installed.no"},
            {std::string("yes"), "discover.installed.yes"}};
        // Each handler copies its value, because the array ends with this block. The unset option
        // is the one highlighted when the query has no installed filter.
        for (const auto& [value, key] : opts)
          p->add(dropdown_item(QStringLiteral("inst-opt-") + q(value.value_or("all")), q(std::string(i18n::tr(key))),
                               value == query.installed, [this, v = value] { d_.models.set_discover_installed(v); }));
      } else {
        for (const char* key : models_text::kSortKeys) {
          const bool current = query.sort == key;
          std::string text = models_text::sort_label(key);
          if (current) text += std::string(" ") + models_text::direction_arrow(m.discover_reversed);
          p->add(dropdown_item(QStringLiteral("sort-opt-") + key, q(text), current,
                               [this, k = std::string(key)] { d_.models.choose_discover_sort(k); }));
        }
      }
      // Set before placing: place_panel() reads it to choose both the trigger and the edge to
      // align with.
      panel_right_ = sort_open;
      panel_ = p;
      // The parent has to be set before follow(), which ends its walk at the panel's parent.
      if (app::PopupHost* root = app::PopupHost::of(this)) root->show_popup(p); else p->setParent(window());
      follow(controls_->findChild<QWidget*>(sort_open ? kSortId : kInstalledId));
    }
  }
  // Done on every sync, not just for a new panel, since new chips or labels can shift the trigger.
  place_panel();
}

// The filters are not taken off when the panel closes; eventFilter() does nothing with their
// events while there is no panel. Installing the same filter again on a widget does not make it
// run twice. A null trigger ends the loop at once.
void FacetBar::follow(QWidget* trigger) {
  // Every widget between the trigger and the panel's parent: a move or resize
  // of any of them moves the trigger on the screen.
  QWidget* top = panel_ ? panel_->parentWidget() : nullptr;
  for (QWidget* w = trigger; w && w != top; w = w->parentWidget()) w->installEventFilter(this);
}

// Safe to call at any time: without a panel it returns, and with a missing trigger or a hidden bar
// it hides the panel until a later call finds both. The panel's parent must be an ancestor of the
// trigger, as mapTo() requires.
void FacetBar::place_panel() {
  if (!panel_) return;
  QWidget* trigger = controls_->findChild<QWidget*>(panel_right_ ? kSortId : kInstalledId);
  if (!trigger || !isVisible()) {
    panel_->hide();
    return;
  }
  QWidget* parent = panel_->parentWidget();
  panel_->adjustSize();
  QPoint at = trigger->mapTo(parent, QPoint(0, kPanelDrop));
  // Lines up the right edges. A sort trigger at x = 600 and 110 wide puts the 170 wide panel at
  // 600 + 110 - 170 = 540, so it ends at 710 like the trigger.
  if (panel_right_) at.setX(at.x() + trigger->width() - panel_->width());
  panel_->move(at);
  // A trigger scrolled out of the page's view takes its panel with it, so the
  // panel never floats over the window's frame; scrolled back, both return.
  bool in_view = true;
  for (QWidget* w = trigger->parentWidget(); w && w != parent; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
      const QRect r(trigger->mapTo(area->viewport(), QPoint(0, 0)), trigger->size());
      // One visible pixel of the trigger is enough to keep the panel. Only the nearest scroll area
      // is asked; with none on the way up, the panel counts as in view.
      in_view = area->viewport()->rect().intersects(r);
      break;
    }
  }
  panel_->setVisible(in_view);
  if (in_view) panel_->raise();
}

// Only observes: the event goes on to the base class and its usual receiver. The panel is not
// among the watched widgets, so moving it here does not call this again.
bool FacetBar::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      if (panel_) place_panel();
      break;
    default: break;
  }
  return ui::Box::eventFilter(watched, e);
}

// Hiding the bar does not hide a panel that has another parent, so it is done by hand. The panel
// is kept, and place_panel() can show it again.
void FacetBar::hideEvent(QHideEvent* e) {
  ui::Box::hideEvent(e);
  if (panel_) panel_->hide();
}

// The widgets are all created once, in their order from top to bottom; sync() then only fills,
// shows or hides them.
DiscoverList::DiscoverList(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(d) {
  setObjectName(QStringLiteral("discover-list"));
  // It paints nothing itself: grown by other cards it repaints what moved in
  // it, not the filter bar.
  keep_contents_on_height_change(this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  facets_ = new FacetBar(d);
  l->addWidget(facets_);
  l->addSpacing(8);
  error_ = ui::label(14, -1, theme::Pair("#C2410C", "#E8804F"), ui::Fit::Wrap);
  error_->setObjectName(QStringLiteral("discover-error"));
  l->addWidget(error_);
  // Groups of rows gone are freed on the pool: thousands of them take a
  // good part of a frame to free.
  groups_.set_disposer([](std::shared_ptr<const models_text::GroupedRows> old) {
    ui::run_on(&app::background_pool(), [](std::shared_ptr<const models_text::GroupedRows>) {}, std::move(old));
  });
  cards_ = new DiscoverCards(d, [&d] { d.notify(); });
  cards_->setObjectName(QStringLiteral("discover-cards"));
  l->addWidget(cards_);
  pager_ = new PagerView(app::ModelsState::PagerKind::Discover, d);
  // Hidden until sync() has bound a page count of two or more.
  pager_->hide();
  l->addWidget(pager_, 0, Qt::AlignLeft);
  empty_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  empty_->setObjectName(QStringLiteral("discover-empty"));
  empty_->setContentsMargins(0, 32, 0, 32);
  l->addWidget(empty_);
}

// The bar is synced first, then the error line, the cards, the pager and the empty line. The error
// is independent of the rest: rows already held stay on show beneath it.
void DiscoverList::sync(const app::Desktop& d, const Facts& f, BusyLabels& busy) {
  const app::ModelsState& m = d.models;
  facets_->sync(d);
  if (m.discover_error)
    error_->set_text(QString::fromStdString(i18n::trf("discover.query_err", {{"e", m.discover_error->render()}})));
  error_->setVisible(m.discover_error.has_value());

  const std::string search = search_of(d);
  const models_text::DiscoverGroupsCache::Picked& groups =
      groups_.get(m.discover_rows, search, m.discover_reversed, m.discover_grouped);
  const models_text::PageSlice page = models_text::page_slice(groups.size(), m.discover_page);
  std::vector<DiscoverCards::Item> items;
  // The items point at rows owned by the cached groups, so the groups must stay in place until the
  // cards have been set.
  for (size_t i = page.begin; i < page.end; ++i)
    items.push_back({&groups[i]->rows, models_text::card_capability(m.discover_query.task, *groups[i])});
  cards_->set(items, f, search, busy);
  cards_->setVisible(!groups.empty());

  // Bound in place: a keystroke that changes the number of pages, or a page
  // turn, builds no button (unless the pager needs more numbers than ever).
  if (page.pages >= 2) {
    const QString key = QString("%1/%2/%3").arg(page.page).arg(page.pages).arg(f.english ? "e" : "z");
    // The key reads like "2/5/e": page, page count, language. It is kept while the pager is
    // hidden, so coming back to the same page needs no new binding.
    if (key != pager_key_) pager_->bind(page.page, page.pages);
    pager_key_ = key;
    pager_->show();
  } else {
    pager_->hide();
  }

  // An empty list before the first result reads as loading, and after it as no match.
  empty_->set_text(say(m.discover_loaded ? "discover.empty" : "discover.loading"));
  empty_->setVisible(groups.empty());
}

}  // namespace tavorin_desktop::views::models
