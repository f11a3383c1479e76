/*
 * Turns the controller's model lists into rows and rebuilds a part only when what it shows has
 * changed. Each sync groups the models, settles the tab and the page, and makes a string key for
 * each row, the tab bar and the pager; the slots and the keyed column take that key together with
 * a builder. row_note and row_detail feed both the key and the widgets, so a changed text changes
 * the key as well. Clicks don't touch the widgets here: they call the controller or navigate, and
 * a later sync shows the outcome.
 */
#include "desktop/src/views/models/my_models.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/models/menus.h"
#include "desktop/src/views/models/paging.h"

namespace tavorin_desktop::views::models {

using models_text::EntryKind;
using models_text::MineEntry;
using ui::qs;
using ui::say;

namespace {

QString qs_mine(const std::string& s) { return QString::fromStdString(s); }

// The text key is put together at run time from the capability's own key, so a new capability
// needs a matching "cap.name." text too.
std::string cap_name(data::Domain cap) { return std::string(i18n::tr("cap.name." + std::string(cap.capability_key()))); }

// The tag doubles as a link to the capability's page. cap is captured by value because the click
// comes after this call has returned, while d is held by reference and has to outlive the row.
ui::Box* cap_tag(data::Domain cap, const std::string& row_key, app::Desktop& d) {
  ui::Box* b = ui::hbox(0);
  b->id(qs_mine("cap-" + row_key));
  b->font(12, 600)->text_color(theme::primary())->clickable();
  ui::Hover h;
  h.text = theme::Pair("#1A3466", "#5B7BB0");
  b->hover(h);
  b->setMinimumWidth(40);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const std::string name = cap_name(cap);
  b->add(new ui::Text(qs_mine(name)));
  b->setToolTip(qs_mine(i18n::trf("models.in_use_goto", {{"d", name}})));
  QObject::connect(b, &ui::Box::clicked, b, [&d, cap] { d.navigate(app::Page::capability(cap)); });
  return b;
}

// 'u' in use, 's' switching to it, 'n' neither.
char use_state(const Facts& f, data::Domain cap, const std::string& ref) {
  // The in-use test comes first, so a reference that is both current and named by f.switching
  // shows as in use. Only this first test depends on cap; f.switching is compared by the reference
  // alone.
  if (f.current_of(cap) == ref) return 'u';
  if (f.switching == ref) return 's';
  return 'n';
}

// id only names the widget, while ref is what the controller is asked to start using. The chip and
// the plain button share one start callback. The switching label gets no click handler, so the
// same request can't be sent twice from it.
QWidget* use_button(const char* prefix, const std::string& id, data::Domain cap, const std::string& ref,
                    app::Desktop& d, const Facts& f) {
  const QString p = QString::fromLatin1(prefix);
  auto start = [&d, cap, ref] { d.models.start_using(cap, ref); };
  switch (use_state(f, cap, ref)) {
    case 'u': return in_use_chip(p + "-inuse-" + qs_mine(id), cap, start);
    case 's': {
      ui::Box* b = ui::hbox(0);
      b->padding(8, 16)->radius(10)->background(theme::soft_fill())->text_color(theme::secondary_text());
      b->font(14, 700);
      b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      b->add(new ui::Text(say("models.switching")));
      return b;
    }
    default: {
      ui::Box* b = row_secondary(p + "-use-" + qs_mine(id));
      b->add(new ui::Text(say("models.use")));
      QObject::connect(b, &ui::Box::clicked, b, start);
      return b;
    }
  }
}

ui::Box* flat_card() {
  ui::Box* row = ui::hbox(12);
  row->padding(QMargins(16, 12, 16, 12))->radius(12)->background(theme::surface())->border(theme::hairline());
  return row;
}

// A missing note still gives a column, with empty text and a minimum width of 130, so the row
// keeps that space whether or not there is something to say.
QWidget* note_col(const std::optional<std::string>& note) {
  ui::Box* col = ui::vbox(0);
  col->setMinimumWidth(130);
  col->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  ui::Text* t = ui::label(12, -1, theme::secondary_text(), ui::Fit::Line);
  t->set_text(note ? qs_mine(*note) : QString());
  t->align(Qt::AlignRight | Qt::AlignVCenter);
  col->add(t, 0, Qt::AlignRight);
  return col;
}

// e.kind decides which pointer may be followed: catalog for Catalog and Unknown, tuned for Tuned,
// imported for Imported. Anything added here that changes with the state must also go into
// entry_key, or a row already built keeps its old look.
QWidget* entry_row(app::Desktop& d, const Facts& f, const MineEntry& e, bool in_use_tab, BusyLabels& busy) {
  const std::optional<std::string> note = row_note(d, e, in_use_tab);
  if (e.kind == EntryKind::Unknown) {
    ui::Box* row = flat_card();
    ui::Text* tag = ui::label(12, 600, theme::secondary_text(), ui::Fit::Line);
    tag->set_text(say("models.mine.unrecognized"));
    tag->setMinimumWidth(40);
    row->add(tag, 0, Qt::AlignVCenter);
    ui::Box* name_col = ui::vbox(0);
    // Ignored with a minimum width of 0 lets the layout disregard the name's natural width, so a
    // long name takes the space left by its neighbours and can't widen the row. The text column of
    // the other kinds does the same.
    name_col->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_col->setMinimumWidth(0);
    ui::Text* name = ui::trunc_block(qs_mine(e.name));
    name->px(14)->weight(600)->color(theme::strong_text());
    name_col->add(name);
    row->add(name_col, 1, Qt::AlignVCenter);
    row->add(note_col(note), 0, Qt::AlignVCenter);
    row->add(orphan_more_menu(d, *e.catalog), 0, Qt::AlignVCenter);
    return row;
  }

  ui::Box* row = flat_card();
  row->add(cap_tag(e.capability, e.row_key(), d), 0, Qt::AlignVCenter);
  ui::Box* text = ui::vbox(2);
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->setMinimumWidth(0);
  ui::Box* head = ui::hbox(8);
  ui::Text* name = ui::label(14, 600, theme::strong_text(), ui::Fit::Line);
  name->set_text(qs_mine(e.name));
  head->add(name, 0, Qt::AlignVCenter);
  // A catalog model's chip carries its chip text, the two custom kinds carry their id. The
  // prefixes mine, myft and myimp return in the action buttons below and tell the kinds apart in
  // element ids.
  switch (e.kind) {
    case EntryKind::Catalog: head->add(id_copy("mine", models_text::chip_text(*e.catalog), f.copied, d)); break;
    case EntryKind::Tuned: head->add(id_copy("myft", e.tuned->id, f.copied, d)); break;
    case EntryKind::Imported: head->add(id_copy("myimp", e.imported->id, f.copied, d)); break;
    case EntryKind::Unknown: break;
  }
  head->add_stretch();
  text->add(head);
  if (const std::string detail = row_detail(d, e); !detail.empty()) {
    ui::Text* t = ui::trunc_block(qs_mine(detail));
    t->px(12)->color(theme::secondary_text());
    text->add(t);
  }
  row->add(text, 1, Qt::AlignVCenter);
  row->add(note_col(note), 0, Qt::AlignVCenter);
  ui::Box* actions = ui::hbox(8);
  actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Unknown entries have already returned, so the Unknown cases from here on only complete the
  // switches. Tuned and imported models go through use_button with their file path as the
  // reference; catalog models have their own action, which also needs busy.
  QWidget* action = nullptr;
  switch (e.kind) {
    case EntryKind::Catalog: action = primary_action("mine", e.capability, d, f, *e.catalog, busy); break;
    case EntryKind::Tuned: action = use_button("myft", e.tuned->id, e.capability, e.tuned->path, d, f); break;
    case EntryKind::Imported:
      action = use_button("myimp", e.imported->id, e.capability, e.imported->ggufPath, d, f);
      break;
    case EntryKind::Unknown: break;
  }
  if (action) actions->add(action, 0, Qt::AlignVCenter);
  QWidget* menu = nullptr;
  switch (e.kind) {
    case EntryKind::Catalog: menu = more_menu("mine", e.capability, d, *e.catalog); break;
    case EntryKind::Tuned: menu = ft_more_menu(e.capability, d, *e.tuned); break;
    case EntryKind::Imported: menu = imported_more_menu(e.capability, d, *e.imported); break;
    case EntryKind::Unknown: break;
  }
  if (menu) actions->add(menu, 0, Qt::AlignVCenter);
  row->add(actions, 0, Qt::AlignVCenter);
  return row;
}

// Everything a row shows: it is built again when this changes.
std::string entry_key(const app::Desktop& d, const Facts& f, const MineEntry& e, bool in_use_tab) {
  // The fixed part is the entry's name in the list, then one character each for kind, capability,
  // tab, language and action state. For a tuned model outside the first tab, in English, it ends
  // in "-es" during the switch and in "-eu" once the model is in use, and that difference gets the
  // row built again.
  std::string key = e.kind == EntryKind::Unknown ? "unknown-" + e.catalog->id : e.row_key();
  key += '\x1f';
  key += char('0' + int(e.kind));
  key += char('0' + int(data::Domain::Value(e.capability)));
  key += in_use_tab ? 'i' : '-';
  key += f.english ? 'e' : 'z';
  // For the custom kinds, e.reference() has to agree with the path that entry_row hands to
  // use_button; otherwise the state letter would describe another button than the one shown.
  switch (e.kind) {
    case EntryKind::Catalog: key += char('a' + int(action_of(f, e.capability, *e.catalog))); break;
    case EntryKind::Tuned:
    case EntryKind::Imported: key += use_state(f, e.capability, e.reference()); break;
    case EntryKind::Unknown: break;
  }
  // The separators keep neighbouring texts apart: without them the name "ab" with detail "c" would
  // give the same key as "a" with "bc". A missing note counts as an empty one.
  key += '\x1f' + e.name + '\x1f' + row_detail(d, e) + '\x1f' + row_note(d, e, in_use_tab).value_or("");
  return key;
}

// i indexes g.tabs, kTabWords and kTabKeys alike, so these must keep the same order. The counts
// are written once at build time, which is why the caller's key includes the size of each group.
QWidget* build_tabs(app::Desktop& d, const models_text::MineGroups& g, size_t shown) {
  ui::Box* bar = ui::hbox(20);
  bar->border_sides(theme::hairline(), QMargins(0, 0, 0, 1));
  for (size_t i = 0; i < 3; ++i) {
    const bool selected = i == shown;
    ui::Box* tab = ui::hbox(6);
    tab->id(QString::fromLatin1("mine-tab-") + models_text::kTabWords[i]);
    tab->padding(QMargins(0, 4, 0, 4))->clickable();
    // An unselected tab has a transparent line of the same thickness as the selected one, so the
    // texts don't shift when the selection moves.
    tab->border_sides(selected ? theme::primary() : theme::Pair(QColor(Qt::transparent)), QMargins(0, 0, 0, 2));
    tab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tab->text_color(selected ? theme::primary() : theme::secondary_text());
    // Other tabs' texts turn strong on hover.
    if (!selected) tab->hover(ui::hover_strong_text());
    ui::Text* label = ui::label(14, 600, {}, ui::Fit::Line);
    label->set_text(say(models_text::kTabKeys[i]));
    tab->add(label, 0, Qt::AlignVCenter);
    ui::Text* count = ui::label(12, -1, {}, ui::Fit::Line);
    count->set_text(QString::number(qulonglong(g.tabs[i].size())));
    tab->add(count, 0, Qt::AlignVCenter);
    // Each handler captures its own copy of the index; the loop counter is gone by the time a tab
    // is clicked.
    const auto index = uint8_t(i);
    QObject::connect(tab, &ui::Box::clicked, tab, [&d, index] { d.models.select_tab(index); });
    bar->add(tab, 0, Qt::AlignBottom);
  }
  bar->add_stretch();
  return bar;
}

// Nothing here depends on the models, only on the language, so the language alone is enough as the
// key for this state.
QWidget* build_empty(app::Desktop& d) {
  ui::Box* col = ui::vbox(12);
  col->padding(QMargins(0, 72, 0, 72));
  ui::Text* title = ui::label(18, 600, theme::strong_text(), ui::Fit::Wrap);
  title->set_text(say("models.mine.empty_title"));
  title->align(Qt::AlignCenter);
  col->add(title);
  ui::Text* hint = ui::label(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  hint->set_text(say("models.mine.empty_hint"));
  hint->align(Qt::AlignCenter);
  col->add(hint);
  ui::Box* cta = ui::button(QStringLiteral("mine-empty-cta"), say("models.mine.empty_cta"), QMargins(20, 8, 20, 8), 11);
  ui::cta(cta);
  QObject::connect(cta, &ui::Box::clicked, cta, [&d] { d.models.open_discover(); });
  col->add(cta, 0, Qt::AlignHCenter);
  return col;
}

}  // namespace

std::optional<std::string> row_note(const app::Desktop& d, const MineEntry& e, bool in_use_tab) {
  // In the first tab a catalog model shows its typical memory if a median is recorded under its
  // name, and falls back to storage place and size if not. Tuned models carry no storage root of
  // their own, so "builtin" is passed for them.
  switch (e.kind) {
    case EntryKind::Catalog: {
      if (in_use_tab) {
        const auto& medians = d.engine.memory_medians;
        if (auto it = medians.find(e.name); it != medians.end())
          return i18n::trf("models.mine.mem_typical", {{"size", models_text::median_size(it->second)}});
      }
      return models_text::right_meta(e.catalog->storageRoot, e.catalog->size_bytes);
    }
    case EntryKind::Tuned: return models_text::right_meta(std::string("builtin"), e.tuned->bytes);
    case EntryKind::Imported:
      // A size of 0 means there is nothing to report for an import, so the note is left out
      // instead of reading as zero bytes.
      if (e.imported->sizeBytes == 0) return std::nullopt;
      return models_text::human_size(e.imported->sizeBytes);
    case EntryKind::Unknown: return models_text::right_meta(e.catalog->storageRoot, e.catalog->size_bytes);
  }
  return std::nullopt;
}

std::string row_detail(const app::Desktop& d, const MineEntry& e) {
  if (e.kind == EntryKind::Tuned && !e.tuned->baseId.empty()) {
    // The base id is the fallback text: it stays if the base model isn't in the catalog, and gives
    // way to the family's display name if it is. A tuned model with an empty base id gets no
    // detail line, like a catalog model.
    std::string base = e.tuned->baseId;
    for (const data::CatalogModel& m : d.models.catalog)
      if (m.id == e.tuned->baseId) {
        base = data::family_display_name(d.models.catalog, m);
        break;
      }
    return i18n::trf("models.mine.ft_based_on", {{"base", base}});
  }
  if (e.kind == EntryKind::Imported) return e.imported->source;
  return {};
}

// empty_ and list_ are siblings in the outer layout, and sync fills one and hides or clears the
// other. The parts inside list_ are created once, in the order they appear from top to bottom, and
// later only get new contents.
MineList::MineList(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(d) {
  setObjectName(QStringLiteral("mine-list"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  empty_ = new ui::Slot;
  empty_->setObjectName(QStringLiteral("mine-empty"));
  l->addWidget(empty_);
  list_ = ui::vbox(16);
  l->addWidget(list_);
  tabs_ = new ui::Slot;
  list_->add(tabs_);
  empty_tab_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
  empty_tab_->setObjectName(QStringLiteral("mine-empty-tab"));
  list_->add(empty_tab_);
  rows_ = new KeyedColumn(8);
  rows_->setObjectName(QStringLiteral("mine-rows"));
  // Building the rows spreads over turns, at most this long in each.
  rows_->defer_builds([&d] { d.notify(); }, std::chrono::microseconds(2000), app::build_clock(d));
  list_->add(rows_);
  total_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Line);
  total_->setObjectName(QStringLiteral("mine-total"));
  list_->add(total_);
  pager_ = new ui::Slot;
  list_->add(pager_, 0, Qt::AlignLeft);
}

void MineList::sync(const app::Desktop& d, const Facts& f, BusyLabels& busy) {
  const app::ModelsState& m = d.models;
  // The entries point into the controller's lists; the rows built from them
  // copy what their clicks need.
  const std::shared_ptr<const models_text::MineGroups> groups =
      groups_.get(m.catalog, m.installed_ids, m.ft_models, m.imported_models, f.current);
  const std::optional<size_t> tab = models_text::effective_tab(*groups, m.mine_tab);
  // No tab means there is no model to list at all. A tab that is merely empty while others have
  // entries still gets the tab bar, with the empty_tab_ line below it.
  if (!tab) {
    list_->hide();
    empty_->show_keyed(f.english ? "e" : "z", [this] { return build_empty(d_); });
    // The rows are dropped as well as hidden, so none built from an earlier list stays behind in
    // the column.
    rows_->set({});
    return;
  }
  empty_->clear();
  list_->show();

  // With the second tab shown in English and groups of 2, 7 and 0 models the key is "1e/2/7/0".
  // Adding a model to any tab changes a count and so renews the bar.
  std::string tab_key = std::to_string(*tab) + (f.english ? "e" : "z");
  for (const auto& g : groups->tabs) tab_key += "/" + std::to_string(g.size());
  // The builder shares ownership of groups, so the counts it reads stay alive for as long as the
  // builder does.
  tabs_->show_keyed(qs_mine(tab_key), [this, groups, t = *tab] { return build_tabs(d_, *groups, t); });

  const std::vector<MineEntry>& shown = groups->tabs[*tab];
  empty_tab_->set_text(say("models.mine.empty_tab"));
  empty_tab_->setVisible(shown.empty());

  // mine_page is only the page asked for. Everything below uses the slice, whose page number fits
  // the present list: with 12 models at five to a page, the last page covers the indexes 10 and
  // 11.
  const models_text::PageSlice page = models_text::page_slice(shown.size(), m.mine_page);
  const bool in_use_tab = *tab == 0;
  std::vector<KeyedColumn::Item> items;
  for (size_t i = page.begin; i < page.end; ++i) {
    const MineEntry& e = shown[i];
    // The key is worked out on each sync for every row of the page, while the widgets are made in
    // the builder. Copying e into the builder copies its pointers, not the models.
    items.push_back({entry_key(d, f, e, in_use_tab),
                     [this, &f, &busy, e, in_use_tab] { return entry_row(d_, f, e, in_use_tab, busy); }});
  }
  rows_->set(std::move(items));
  rows_->setVisible(!shown.empty());

  // Only the second tab has a total, and it covers the whole tab, not just the current page. A sum
  // of 0 hides the line, so the text left from an earlier sync isn't seen.
  const uint64_t total = *tab == 1 ? models_text::total_size(shown) : 0;
  if (total > 0)
    total_->set_text(qs_mine(i18n::trf("models.mine.total_disk", {{"size", models_text::human_size(total)}})));
  total_->setVisible(total > 0);

  // A single page needs no pager. The second of three pages in English has the key "1/3/e", since
  // page numbers count from 0 inside the program.
  if (page.pages >= 2) {
    const QString key = QString("%1/%2/%3").arg(page.page).arg(page.pages).arg(f.english ? "e" : "z");
    pager_->show_keyed(key, [this, page] { return pager(app::ModelsState::PagerKind::Mine, page.page, page.pages, d_); });
  } else {
    pager_->clear();
  }
}

}  // namespace tavorin_desktop::views::models
