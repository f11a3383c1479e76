/*
 * Derives what the import window should show from the model store's import state and builds the
 * widgets for it. Small functions turn that state into groups, counts, a footer case and texts;
 * the two sync methods read them and fill the opening button and the dialog. The dialog's
 * constructor lays out a fixed column of slots and a scrolling list, and sync then gives each slot
 * and row a key made from what it displays. Click handlers go straight to the store through a
 * guarded pointer, so new state becomes visible only with a later sync.
 */
#include "desktop/src/views/models/import_panel.h"

#include <QLayout>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <set>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/models_text.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/models/models.h"

namespace tavorin_desktop::views::models::import_panel {

using ui::say;

namespace {

constexpr int kCardWidth = 560;
// Also taken off twice from the card's width to size the list: 560 - 2 * 20 leaves 520 px for the
// rows.
constexpr int kCardPadding = 20;
constexpr int kListMaxHeight = 360;

theme::Pair strong() { return theme::strong_text(); }
theme::Pair muted() { return theme::secondary_text(); }
theme::Pair accent() { return theme::primary(); }
theme::Pair warn() { return {"#C2410C", "#E8804F"}; }
theme::Pair box_hover() { return {"#5B7BB0", "#8FA8D0"}; }

QString qs(const std::string& s) { return QString::fromStdString(s); }
// Goes into the slot and row keys below, so that a language switch changes them even when the
// state stays the same.
std::string lang() { return i18n::english() ? "en" : "zh"; }

// A text that acts as a link: muted, with the hover colour given.
ui::Box* link(const QString& id, const QString& text, int px, theme::Pair hover_text, std::function<void()> on_click) {
  // The colours are set on the box, and the label inside gets an empty colour pair, so normal and
  // hover colours are handled in one place.
  ui::Box* b = ui::hbox(0);
  b->id(id)->clickable()->text_color(muted());
  ui::Hover h;
  h.text = std::move(hover_text);
  b->hover(h);
  b->add(ui::label(px, -1, theme::Pair(), ui::Fit::Line)->set_text(text));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The box is its own context object, so the connection ends together with the widget.
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

// The outlined quiet button of "Dismiss all" and "Cancel".
ui::Box* outline_button(const QString& id, const QString& text, std::function<void()> on_click) {
  ui::Box* b = ui::hbox(0);
  b->id(id)->clickable()->padding(8, 12)->radius(11)->border(theme::hairline())->text_color(muted());
  ui::Hover h;
  h.text = strong();
  b->hover(h);
  b->add(ui::label(14, -1, theme::Pair(), ui::Fit::Line)->set_text(text));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

// The selection box: 18 px, ticked with the accent gradient and a white check.
ui::Box* tick_box(const QString& id, bool ticked, std::function<void()> on_click) {
  // The tick is fixed when the box is built: a click runs the handler and does not redraw anything
  // here. The callers therefore put the ticked state into the key of the row or footer that holds
  // the box.
  ui::Box* b = ui::hbox(0);
  b->id(id)->clickable()->radius(5);
  b->setFixedSize(18, 18);
  ui::Hover h;
  h.border = box_hover();
  b->hover(h);
  if (ticked) {
    b->background(ui::Fill(&theme::aqua_grad))->border(accent());
    auto* check = ui::label(12, 700, theme::Pair("#FFFFFF"), ui::Fit::Line)->set_text(QStringLiteral("✓"));
    check->align(Qt::AlignCenter);
    b->add(check, 1, Qt::AlignCenter);
  } else {
    b->border(theme::hairline());
  }
  // Makes the state readable from outside as a Qt dynamic property, since the check mark itself is
  // only a child label.
  b->setProperty("ticked", ticked);
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

ui::Pill* soft_pill(const QString& text, theme::Pair fg) { return ui::pill(text, theme::soft_fill(), std::move(fg)); }

// Stands where a button would be while its action is not available. It gets an object name but no
// click handler.
ui::Box* muted_pill(const QString& id, const QString& text) {
  ui::Box* b = models::pill_muted(text);
  b->setObjectName(id);
  return b;
}

// Hides an empty slot, so the card's spacing closes up around it.
void show_or_hide(ui::Slot* slot, bool show, const std::string& key, const std::function<QWidget*()>& make) {
  // On this path the maker is not run at all. Callers rely on that: the banner's and the done
  // line's makers dereference optionals that are set only when show is true.
  if (!show) {
    slot->clear();
    slot->hide();
    return;
  }
  slot->show_keyed(qs(key), make);
  slot->show();
}

// The arrow and the text are two labels in one clickable box, so the whole line folds or unfolds
// the group. The open state comes from the caller; the header does not keep it.
QWidget* fold_header(const QString& id, bool open, const QString& text, std::function<void()> on_click) {
  ui::Box* b = ui::hbox(8);
  b->id(id)->clickable()->text_color(muted())->padding(QMargins(0, 4, 0, 0));
  ui::Hover h;
  h.text = strong();
  b->hover(h);
  b->add(ui::label(12, -1, theme::Pair(), ui::Fit::Line)->set_text(open ? QStringLiteral("▾") : QStringLiteral("▸")));
  b->add(ui::label(12, -1, theme::Pair(), ui::Fit::Line)->set_text(text));
  b->add_stretch();
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

QWidget* dismissed_row(app::Desktop& d, const serve::ImportCandidate& c, bool busy) {
  ui::Box* row = ui::hbox(12);
  row->setObjectName(qs("import-row-" + c.ggufPath));
  // Dismissed rows are dimmed even when nothing runs, and a little more while an operation is
  // under way.
  row->opacity(busy ? 0.6 : 0.7);
  row->setMinimumWidth(0);
  row->add(name_spec_col(c), 1, Qt::AlignVCenter);
  QPointer<app::Desktop> self(&d);
  // The handler keeps its own copy of the path, because the candidate is only borrowed for the
  // length of this call and the click comes later.
  const std::string path = c.ggufPath;
  row->add(link(qs("import-restore-" + path), say("models.import.restore"), 12, accent(),
                [self, path] {
                  if (self) self->models.import_set_ignored({path}, false);
                }),
           0, Qt::AlignVCenter);
  return row;
}

}  // namespace

// ---- derivations -------------------------------------------------------------------

bool pending(const serve::ImportCandidate& c) { return c.importable && !c.alreadyImported && !c.ignored; }

// The result holds pointers into the list that was passed in, so it is valid only while that
// vector lives and is not changed. sync uses it within one call and copies the candidates it hands
// on.
Groups groups(const std::vector<serve::ImportCandidate>& list) {
  Groups g;
  for (const auto& c : list) {
    // Importability is tested first, so a candidate that is both dismissed and not importable
    // lands in the rejected group, and no candidate appears in two groups.
    if (!c.importable)
      g.rejected.push_back(&c);
    else if (c.ignored)
      g.dismissed.push_back(&c);
    else
      g.main.push_back(&c);
  }
  return g;
}

size_t pending_count(const app::ModelsState& m) {
  return size_t(std::count_if(m.import_candidates.begin(), m.import_candidates.end(), pending));
}

std::vector<std::string> pending_paths(const app::ModelsState& m) {
  std::vector<std::string> out;
  for (const auto& c : m.import_candidates)
    if (pending(c)) out.push_back(c.ggufPath);
  return out;
}

// Adds up sizes by path, not by list entry. The chosen paths go into a set for lookup, and a
// second set remembers those already added. With path a listed twice at 4 GB and path b once at 1
// GB, both chosen, the total is 5 GB and not 9. A chosen path that is not in the list adds
// nothing.
uint64_t selected_total(const app::ModelsState& m) {
  const std::vector<std::string> chosen = m.import_effective_selection();
  const std::set<std::string> paths(chosen.begin(), chosen.end());
  std::set<std::string> counted;
  uint64_t total = 0;
  for (const auto& c : m.import_candidates)
    if (paths.count(c.ggufPath) && counted.insert(c.ggufPath).second) total += c.sizeBytes;
  return total;
}

std::string spec_line(const serve::ImportCandidate& c) {
  std::string out = c.quant;
  // A size of 0 is treated as unknown and left out. The separator is added only after a
  // quantization, so a candidate with just a size does not start with a dot.
  if (c.sizeBytes != 0) {
    if (!out.empty()) out += " · ";
    out += models_text::human_size(c.sizeBytes);
  }
  return out;
}

std::string button_label(const app::ModelsState& m) {
  // The scanning text needs the panel to be open as well; an operation that runs while the window
  // is closed leaves the normal label on the button.
  return "+ " + std::string(i18n::tr(m.import_busy && m.import_panel_open ? "models.import.scanning"
                                                                          : "models.import.button"));
}

bool shows_badge(const app::ModelsState& m) { return !m.import_panel_open && pending_count(m) > 0; }

// The order of the tests matters when several conditions hold. With a file counter and the busy
// flag both set, the counter wins; testing busy first would show the plain pill and take away the
// progress text and Cancel.
Footer footer(const app::ModelsState& m) {
  if (m.import_file_step) return Footer::Progress;
  if (m.import_busy) return Footer::Busy;
  if (m.import_effective_selection().empty()) return Footer::Nothing;
  return Footer::Import;
}

std::string progress_text(const app::ModelsState& m) {
  if (!m.import_file_step) return {};
  const std::string i = std::to_string(m.import_file_step->first), n = std::to_string(m.import_file_step->second);
  // A file counter can be there before any progress figures. A counter of 2 and 5 then fills i = 2
  // and n = 5 into the starting text, and the percentage and speed join in once import_progress is
  // set.
  if (!m.import_progress)
    return i18n::trf(m.import_copying ? "models.import.progress_copy_start" : "models.import.progress_start",
                     {{"i", i}, {"n", n}});
  return i18n::trf(m.import_copying ? "models.import.progress_copy" : "models.import.progress",
                   {{"i", i}, {"n", n}, {"pct", m.import_progress->first}, {"speed", m.import_progress->second}});
}

std::string move_confirm_text(const app::ModelsState& m) {
  const size_t n = m.import_effective_selection().size();
  // The flag alone is not enough: if the selection becomes empty while the question is pending,
  // the text is empty and sync hides the confirmation.
  if (!m.import_move_confirm || n == 0) return {};
  return i18n::trf("models.import.move_confirm",
                   {{"n", std::to_string(n)}, {"size", models_text::human_size(selected_total(m))}});
}

// ---- the candidate's pieces --------------------------------------------------------

QWidget* name_spec_col(const serve::ImportCandidate& c) {
  ui::Box* col = ui::vbox(2);
  col->setObjectName(QStringLiteral("import-name-spec"));
  col->setMinimumWidth(0);
  // An ignored horizontal size hint and a minimum width of 0 keep a long name from widening the
  // row. The column takes the space its neighbours leave, and the name is cut to fit.
  col->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ui::Text* name = ui::trunc_block(qs(c.displayName));
  name->px(14)->color(strong())->id("import-name");
  col->add(name);
  if (std::string spec = spec_line(c); !spec.empty())
    col->add(ui::label(12, -1, muted(), ui::Fit::Elide)->set_text(qs(spec))->id("import-spec"));
  // The reason is optional, so a candidate that cannot be imported may show no third line.
  if (!c.importable && c.rejectReason)
    col->add(ui::label(12, -1, warn(), ui::Fit::Wrap)->set_text(qs(*c.rejectReason))->id("import-reject"));
  return col;
}

// Builds one row from left to right: state, source, name column and, for a pending candidate, the
// link that dismisses it. The row is a snapshot of the arguments, and its handlers keep only the
// path and a guarded pointer to the application.
QWidget* candidate_row(app::Desktop& d, const serve::ImportCandidate& c, bool selected, bool busy) {
  ui::Box* row = ui::hbox(12);
  row->setObjectName(qs("import-row-" + c.ggufPath));
  row->opacity(busy || !c.importable ? 0.6 : 1.0);
  row->setMinimumWidth(0);
  QPointer<app::Desktop> self(&d);
  const std::string path = c.ggufPath;
  // Tested before importable, because an imported candidate may still count as importable. In the
  // other order it would get a tick box instead of the pill.
  if (c.alreadyImported) {
    row->add(soft_pill(say("models.import.imported"), muted()), 0, Qt::AlignVCenter);
  } else if (c.importable) {
    row->add(tick_box(qs("import-cb-" + path), selected,
                      [self, path] {
                        if (self) self->models.toggle_import_select(path);
                      }),
             0, Qt::AlignVCenter);
  } else {
    row->add(soft_pill(say("models.import.skip"), muted()), 0, Qt::AlignVCenter);
  }
  row->add(soft_pill(qs(c.source), strong()), 0, Qt::AlignVCenter);
  row->add(name_spec_col(c), 1, Qt::AlignVCenter);
  // Uses the same test as the badge and "Dismiss all", so an imported or rejected candidate gets
  // no such link.
  if (pending(c))
    row->add(link(qs("import-later-" + path), say("models.import.later"), 12, strong(),
                  [self, path] {
                    if (self) self->models.import_set_ignored({path}, true);
                  }),
             0, Qt::AlignVCenter);
  return row;
}

// ---- the Models page button ----------------------------------------------------------

ImportButton::ImportButton(app::Desktop& d, QWidget* parent) : ui::Box(parent) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  id(QStringLiteral("import-open"))->clickable()->padding(6, 12)->radius(9);
  background(theme::surface())->border(theme::hairline())->text_color(strong());
  ui::Hover h;
  h.border = box_hover();
  h.text = accent();
  hover(h);
  label_ = ui::label(14, -1, theme::Pair(), ui::Fit::Line);
  label_->id("import-open-label");
  add(label_, 0, Qt::AlignVCenter);
  badge_ = ui::pill(QString(), accent(), theme::Pair("#FFFFFF"));
  badge_->setObjectName(QStringLiteral("import-badge"));
  add(badge_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QPointer<app::Desktop> self(&d);
  // The handler checks the guarded pointer first, since QPointer becomes null when the application
  // object is destroyed.
  connect(this, &ui::Box::clicked, this, [self] {
    if (self) self->models.toggle_import_panel();
  });
  // The label and the badge were created without text, so the first sync runs here and the button
  // is complete before the page syncs it.
  sync(d);
}

void ImportButton::sync(const app::Desktop& d) {
  const QString text = qs(button_label(d.models));
  // Sets the text only when it differs, so repeated syncs with the same state leave the label
  // alone.
  if (label_->text() != text) label_->set_text(text);
  const bool badge = shows_badge(d.models);
  // The number is refreshed only while the badge shows. A hidden badge may hold an old count, but
  // it passes through this branch again before it becomes visible.
  if (badge) {
    const QString n = QString::number(pending_count(d.models));
    if (badge_->label()->text() != n) badge_->label()->set_text(n);
  }
  // Runs after the text is set, so the badge does not appear with an outdated number.
  badge_->setVisible(badge);
}

// ---- the window ----------------------------------------------------------------------

ImportDialog::ImportDialog(app::Desktop& d, QWidget* parent) : PageView(parent), d_(d) {
  // Only the skeleton is made here: the layer, the card, its slots and the list. The contents come
  // from sync.
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(24, 24, 24, 24);
  background(theme::Pair("#0A1714B3"));
  // The layer itself is the scrim: a click that reaches it closes the window.
  clickable();
  unsetCursor();
  QPointer<app::Desktop> self(&d);
  // The store offers a toggle and no plain close, so the open flag is tested first. Without the
  // test, a click arriving after the window was closed would open it again.
  connect(this, &ui::Box::clicked, this, [self] {
    if (self && self->models.import_panel_open) self->models.toggle_import_panel();
  });

  card_ = ui::card();
  card_->setObjectName(QStringLiteral("import-modal-card"));
  card_->setFixedWidth(kCardWidth);
  // Takes every click that lands on it, controls aside, so none reaches the scrim.
  card_->clickable();
  card_->unsetCursor();
  auto* cl = new QVBoxLayout(card_);
  cl->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  cl->setSpacing(12);
  // Each call appends a slot to the card's layout, so the order of the calls below is the order on
  // screen. The list goes in between the empty line and the move confirmation.
  auto slot = [cl] {
    auto* s = new ui::Slot;
    cl->addWidget(s);
    return s;
  };
  head_ = slot();
  actions_ = slot();
  banner_ = slot();
  done_ = slot();
  empty_ = slot();
  // As tall as its rows, up to the list's height; it fits again as rows come and go.
  auto* scroll = new ui::FitScroll(kCardWidth - 2 * kCardPadding, kListMaxHeight, true);
  scroll->setObjectName(QStringLiteral("import-candidates-scroll"));
  auto* rows = new models::KeyedColumn(8);
  rows->setObjectName(QStringLiteral("import-candidates"));
  scroll->setWidget(rows);
  // Lets the scroll area see the events of the column inside it, which it could not observe
  // otherwise when rows change the column's size.
  rows->installEventFilter(scroll);
  scroll_ = scroll;
  rows_ = rows;
  cl->addWidget(scroll_);
  confirm_ = slot();
  footer_ = slot();
  // With a centre alignment the card keeps its own size in the middle of the layer and is not
  // stretched over it.
  l->addWidget(card_, 0, Qt::AlignCenter);
}

void ImportDialog::sync(const app::Desktop& d) {
  const app::ModelsState& m = d.models;
  if (!m.import_panel_open) return;  // the layer hides itself
  const std::string lg = lang();
  const bool busy = m.import_busy;
  // The parameter is const, but the handlers call methods that change the store, so they are given
  // the member reference to the application instead.
  QPointer<app::Desktop> self(&d_);

  // The title and hint depend on nothing but the language, so the language alone is the key.
  show_or_hide(head_, true, lg, [self] {
    ui::Box* row = ui::hbox(10);
    ui::Box* text = ui::vbox(2);
    text->setMaximumWidth(470);
    text->add(ui::label(18, 700, strong(), ui::Fit::Wrap)->set_text(say("models.import.title"))->id("import-title"));
    text->add(ui::label(12, -1, muted(), ui::Fit::Wrap)->set_text(say("models.import.modal_hint"))->id("import-hint"));
    row->add(text, 1, Qt::AlignTop);
    ui::Box* close = ui::hbox(0);
    close->id(QStringLiteral("import-modal-close"))->clickable()->padding(4, 8)->radius(8)->text_color(muted());
    ui::Hover h;
    h.background = theme::soft_fill();
    h.text = strong();
    close->hover(h);
    close->add(ui::label(14, -1, theme::Pair(), ui::Fit::Line)->set_text(QStringLiteral("✕")));
    close->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(close, &ui::Box::clicked, close, [self] {
      if (self && self->models.import_panel_open) self->models.toggle_import_panel();
    });
    row->add(close, 0, Qt::AlignTop);
    return row;
  });

  // The busy flag is in the key because it swaps the content: links for rescanning and browsing
  // when idle, plain labels without handlers while an operation runs, so neither can be started
  // from here a second time.
  show_or_hide(actions_, true, lg + (busy ? "b" : "i"), [self, busy] {
    ui::Box* row = ui::hbox(12);
    const QString browse = QStringLiteral("📂 ") + say("models.import.browse");
    if (busy) {
      row->add(ui::label(12, -1, muted(), ui::Fit::Line)->set_text(say("models.import.scanning"))->id("import-scanning"));
      row->add(ui::label(12, -1, theme::muted_text(), ui::Fit::Line)->set_text(browse)->id("import-browse-inert"));
    } else {
      row->add(link(QStringLiteral("import-rescan"), QStringLiteral("↻ ") + say("models.import.rescan"), 12, accent(),
                    [self] {
                      if (self) self->models.import_scan();
                    }));
      row->add(link(QStringLiteral("import-browse"), browse, 12, accent(), [self] {
        if (self) self->models.import_pick_files();
      }));
    }
    row->add_stretch();
    return row;
  });

  // The rendered message is part of the key, so one error following another gives a new key
  // although the banner was already showing. The empty string only stands in when there is no
  // error and the slot is hidden.
  show_or_hide(banner_, m.import_error.has_value(), lg + '\x1f' + (m.import_error ? m.import_error->render() : std::string()), [self, &m] {
    return ui::Banner::error(say("models.import.err"))
        .detail(qs(m.import_error->render()))
        .dismiss(QStringLiteral("import-err-dismiss"),
                 [self] {
                   if (self) self->models.dismiss_import_error();
                 })
        .build();
  });

  // Visibility depends on the count being set, not on its value: a finished import of 0 files
  // still shows the line.
  show_or_hide(done_, m.import_done_count.has_value(),
               lg + std::to_string(m.import_done_count.value_or(0)), [&m] {
                 return ui::label(14, -1, accent(), ui::Fit::Wrap)
                     ->set_text(qs(i18n::trf("models.import.done", {{"n", std::to_string(*m.import_done_count)}})))
                     ->id("import-done");
               });

  // The list: a line when there are no candidates, else the rows and the
  // group headers, kept by key so the scroll position stays.
  const bool none = m.import_candidates.empty();
  show_or_hide(empty_, none, lg + (busy ? "b" : "i"), [busy] {
    return ui::label(14, -1, muted(), ui::Fit::Wrap)
        ->set_text(say(busy ? "models.import.scanning" : "models.import.none"))
        ->id("import-empty");
  });
  // With no candidates the list is hidden, and the items stay empty, so the rows of an earlier
  // list are dropped further down.
  scroll_->setVisible(!none);
  std::vector<models::KeyedColumn::Item> items;
  if (!none) {
    const Groups g = groups(m.import_candidates);
    // Collects in one string what a row draws or depends on. In English, while busy, a selected
    // importable candidate that is neither imported nor dismissed starts with "enbsI--". A field
    // newly shown in a row has to be added here too, or its change will not alter the key.
    auto flags = [&](const serve::ImportCandidate& c) {
      std::string k = lg + (busy ? "b" : "i") + (m.import_selected.count(c.ggufPath) ? "s" : "-");
      k += c.importable ? 'I' : 'x';
      k += c.alreadyImported ? 'A' : '-';
      k += c.ignored ? 'G' : '-';
      // The separators keep neighbouring fields apart: without them "ab" and "c" would read the
      // same as "a" and "bc". The "\x01" sets a missing reason apart from an empty one.
      k += '\x1f' + c.source + '\x1f' + c.displayName + '\x1f' + c.quant + '\x1f' + std::to_string(c.sizeBytes) +
           '\x1f' + c.rejectReason.value_or("\x01");
      return k;
    };
    for (const auto* c : g.main) {
      // The tick follows the stored selection itself, while the footer's count and the total size
      // use the effective selection.
      const bool selected = m.import_selected.count(c->ggufPath) > 0;
      // The builder captures a copy of the candidate, because the groups and their pointers end
      // with this block. The prefix differs by group, so a candidate that moves from one group to
      // another gets a new key.
      items.push_back({"row\x1f" + c->ggufPath + '\x1f' + flags(*c),
                       [this, c = *c, selected, busy] { return candidate_row(d_, c, selected, busy); }});
    }
    // Adds one foldable header. The translated text with its count is in the key next to the open
    // state, so the header's key changes when the group grows, shrinks or is folded. The flip
    // function gets the store only at the click, and the id may be kept as a pointer because the
    // callers pass string literals.
    auto group = [&](const char* id, bool open, const char* text_key, size_t n, auto flip) {
      const QString text = qs(i18n::trf(text_key, {{"n", std::to_string(n)}}));
      items.push_back({std::string("fold\x1f") + id + (open ? "o" : "c") + text.toStdString(),
                       [id, open, text, self, flip] {
                         return fold_header(QString::fromLatin1(id), open, text, [self, flip] {
                           if (self) flip(self->models);
                         });
                       }});
    };
    if (!g.dismissed.empty()) {
      group("import-fold-ignored", m.import_ignored_open, "models.import.ignored_n", g.dismissed.size(),
            [](app::ModelsState& s) { s.toggle_import_ignored_open(); });
      // A folded group adds its header only; its rows are not built at all.
      if (m.import_ignored_open)
        for (const auto* c : g.dismissed)
          items.push_back({"ign\x1f" + c->ggufPath + '\x1f' + flags(*c),
                           [this, c = *c, busy] { return dismissed_row(d_, c, busy); }});
    }
    if (!g.rejected.empty()) {
      group("import-fold-rejected", m.import_rejected_open, "models.import.rejected_n", g.rejected.size(),
            [](app::ModelsState& s) { s.toggle_import_rejected_open(); });
      // Passing false for the selection has no effect on the drawing, since these candidates
      // cannot be imported and their rows have no tick box.
      if (m.import_rejected_open)
        for (const auto* c : g.rejected)
          items.push_back({"rej\x1f" + c->ggufPath + '\x1f' + flags(*c),
                           [this, c = *c, busy] { return candidate_row(d_, c, false, busy); }});
    }
  }
  // The casts hold because the constructor stores exactly these two types in the base pointers.
  // The refit comes after the new rows are set, so that the height follows them and not the
  // previous ones.
  static_cast<models::KeyedColumn*>(rows_)->set(std::move(items));
  static_cast<ui::FitScroll*>(scroll_)->refit();

  // One text decides whether the question shows, serves as its key and is what the user reads, so
  // a changed count or size leads to a new key.
  const std::string confirm = move_confirm_text(m);
  show_or_hide(confirm_, !confirm.empty(), lg + confirm, [self, confirm] {
    ui::Box* col = ui::vbox(8);
    col->setObjectName(QStringLiteral("import-move-confirm"));
    col->add(ui::label(14, -1, warn(), ui::Fit::Wrap)->set_text(qs(confirm))->id("import-move-text"));
    ui::Box* row = ui::hbox(12);
    ui::Box* go = models::row_cta(QStringLiteral("import-move-go"));
    auto* go_text = new ui::Text(say("models.import.move_go"));
    go->add(go_text);
    // Neither answer carries a selection along; the store works from its own state when the click
    // arrives.
    QObject::connect(go, &ui::Box::clicked, go, [self] {
      if (self) self->models.confirm_import_move();
    });
    row->add(go, 0, Qt::AlignVCenter);
    ui::Box* no = ui::hbox(0);
    no->id(QStringLiteral("import-move-no"))->clickable()->text_color(muted());
    ui::Hover h;
    h.text = strong();
    no->hover(h);
    no->add(ui::label(14, -1, theme::Pair(), ui::Fit::Line)->set_text(say("models.cancel")));
    QObject::connect(no, &ui::Box::clicked, no, [self] {
      if (self) self->models.refuse_import_move();
    });
    row->add(no, 0, Qt::AlignVCenter);
    row->add_stretch();
    col->add(row);
    return col;
  });

  const Footer f = footer(m);
  const size_t n = m.import_effective_selection().size();
  // Matches what the button sends: it appears only when at least one path is pending and nothing
  // is running.
  const bool can_dismiss_all = !busy && pending_count(m) > 0;
  const std::string progress = progress_text(m);
  // The footer case is written as a digit, 0 for Progress up to 3 for Import. In English, with the
  // import button, deletion of sources ticked, something to dismiss and 3 files chosen, the key is
  // "en3DA3" and a separator. The progress text comes last, so each new percentage or speed also
  // changes the key.
  const std::string footer_key = lg + char('0' + int(f)) + (m.import_delete_source ? "D" : "-") +
                                 (can_dismiss_all ? "A" : "-") + std::to_string(n) + '\x1f' + progress;
  show_or_hide(footer_, true, footer_key, [self, f, n, can_dismiss_all, progress, &m] {
    ui::Box* row = ui::hbox(12);
    row->setObjectName(QStringLiteral("import-footer"));
    ui::Box* left = ui::hbox(8);
    left->add(tick_box(QStringLiteral("import-del-src"), m.import_delete_source,
                       [self] {
                         if (self) self->models.toggle_import_delete_source();
                       }),
              0, Qt::AlignVCenter);
    left->add(ui::label(12, -1, muted(), ui::Fit::Wrap)->set_text(say("models.import.delete_source_opt")), 1,
              Qt::AlignVCenter);
    row->add(left, 1, Qt::AlignVCenter);
    ui::Box* right = ui::hbox(8);
    if (can_dismiss_all)
      right->add(outline_button(QStringLiteral("import-ignore-all"), say("models.import.ignore_all"),
                                [self] {
                                  // The paths are collected at the click and not when the button
                                  // is built, because the key records only that something is
                                  // pending, not which candidates.
                                  if (!self) return;
                                  self->models.import_set_ignored(pending_paths(self->models), true);
                                }),
                 0, Qt::AlignVCenter);
    // Each case fills the right side after the optional "Dismiss all". Only Progress and Import
    // add something to click; the other two add muted pills.
    switch (f) {
      case Footer::Progress:
        right->add(ui::label(14, -1, muted(), ui::Fit::Line)->set_text(qs(progress))->id("import-progress"), 0,
                   Qt::AlignVCenter);
        right->add(outline_button(QStringLiteral("import-cancel"), say("models.cancel"),
                                  [self] {
                                    if (self) self->models.cancel_import();
                                  }),
                   0, Qt::AlignVCenter);
        break;
      case Footer::Busy:
        right->add(muted_pill(QStringLiteral("import-importing"), say("models.import.importing")), 0,
                   Qt::AlignVCenter);
        break;
      case Footer::Nothing:
        right->add(muted_pill(QStringLiteral("import-do-muted"),
                              qs(i18n::trf("models.import.do", {{"n", "0"}}))),
                   0, Qt::AlignVCenter);
        break;
      case Footer::Import: {
        ui::Box* go = models::row_cta(QStringLiteral("import-do"));
        go->add(new ui::Text(qs(i18n::trf("models.import.do", {{"n", std::to_string(n)}}))));
        // No paths are passed: the count on the button is for display, and the store decides what
        // is imported.
        QObject::connect(go, &ui::Box::clicked, go, [self] {
          if (self) self->models.import_selected_now();
        });
        right->add(go, 0, Qt::AlignVCenter);
        break;
      }
    }
    row->add(right, 0, Qt::AlignVCenter);
    return row;
  });
}

}  // namespace tavorin_desktop::views::models::import_panel
