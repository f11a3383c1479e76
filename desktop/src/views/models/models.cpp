// The models page's frame and the variant action, card and chip builders.
#include "desktop/src/views/models/models.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QPainter>

#include <algorithm>

#include "desktop/src/app/models.h"
#include "desktop/src/i18n.h"
#include "desktop/src/views/models/discover.h"
#include "desktop/src/views/models/menus.h"
#include "desktop/src/views/models/import_panel.h"
#include "desktop/src/views/models/my_models.h"

namespace tavorin_desktop::views::models {

using models_text::Action;
using ui::qs;
using ui::say;

namespace {

theme::Pair alert() { return {"#C2410C", "#E8804F"}; }
theme::Pair caution() { return {"#A9710A", "#D9A441"}; }

QString sq(const std::string& s) { return QString::fromStdString(s); }

// The shared shape of the pills and buttons: 16 px by 8 px inside, radius 11,
// 14 px bold text, never shrinking.
ui::Box* pill_box(const QString& id) {
  ui::Box* b = ui::hbox(0);
  if (!id.isEmpty()) b->id(id);
  b->padding(8, 16)->radius(11)->font(14, 700);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

ui::Box* with_text(ui::Box* b, const QString& text) {
  auto* t = new ui::Text(text);
  t->align(Qt::AlignCenter);
  b->add(t);
  return b;
}

theme::Pair outline() { return theme::hairline(); }

// The chip's copy mark, two joined squares, painted: the fonts the window
// ships with have no glyph for it.
class CopyMark : public QWidget {
 public:
  explicit CopyMark(theme::Pair color) : color_(std::move(color)) {
    setFixedSize(12, 12);
    setObjectName(QStringLiteral("idcopy-mark"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_.now(), 1.1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 3.5, 6.5, 6.5), 1.5, 1.5);
    p.drawRoundedRect(QRectF(4.0, 1.5, 6.5, 6.5), 1.5, 1.5);
  }

 private:
  theme::Pair color_;
};

}  // namespace

// ---- facts ---------------------------------------------------------------------------------

Facts facts_of(const app::Desktop& d) {
  Facts f;
  for (data::Domain dom : data::kAllDomains) f.current[size_t(data::Domain::Value(dom))] = d.models.model_for(dom);
  f.installed = &d.models.installed_ids;
  f.switching = d.models.switching_model;
  f.downloading = d.models.download_model;
  f.copied = d.models.copied_model_ref;
  f.expanded = d.models.expanded_group;
  f.english = i18n::english();
  return f;
}

Action action_of(const Facts& f, data::Domain cap, const data::CatalogModel& v) {
  models_text::ActionInputs in;
  in.installed = f.installed && f.installed->count(v.id) > 0;
  in.companion = v.companion;
  in.ready = v.ready;
  in.fit = v.fit.level;
  in.in_use = f.current_of(cap) == v.id;
  if (f.switching) in.switching = *f.switching;
  if (f.downloading) in.downloading = *f.downloading;
  return models_text::primary_action(v.id, in);
}

QString busy_pill_text(const app::ModelsState& m) {
  // The destination is a whole path: its middle goes, so the pill never
  // widens the page past the window.
  std::optional<std::string> dest;
  if (m.download_stalled()) return say("jobs.stalled_short");
  if (m.download_dest) dest = models_text::elide_middle(*m.download_dest, 36);
  return QString::fromStdString(app::download_busy_label(m.download_verifying, m.download_progress, dest));
}

void BusyLabels::set(const QString& text) {
  std::erase_if(labels_, [](const QPointer<ui::Text>& t) { return t.isNull(); });
  for (const QPointer<ui::Text>& t : labels_)
    if (t->text() != text) t->set_text(text);
}

// ---- pills and buttons ------------------------------------------------------------------

ui::Box* pill_muted(const QString& text) {
  ui::Box* b = pill_box({});
  b->background(theme::soft_fill())->text_color(theme::secondary_text());
  return with_text(b, text);
}

ui::Box* pill_muted_why(const QString& text, const QString& id, std::string_view tip_key) {
  ui::Box* b = pill_muted(text);
  b->id(id);
  b->setToolTip(say(tip_key));
  return b;
}

ui::Box* pill_cancel(const QString& id, app::Desktop& d) {
  ui::Box* b = pill_box(id);
  b->background(theme::surface())->border(outline())->text_color(theme::secondary_text());
  ui::Hover h;
  h.border = alert();
  h.text = alert();
  b->hover(h)->clickable();
  QObject::connect(b, &ui::Box::clicked, b, [&d] { d.models.cancel_download(); });
  return with_text(b, say("models.cancel"));
}

ui::Box* row_cta(const QString& id) {
  ui::Box* b = pill_box(id);
  b->background(ui::Fill(&theme::aqua_grad))->text_color(theme::Pair("#FFFFFF"))->hover(ui::hover_cta_dim());
  b->clickable();
  return b;
}

ui::Box* row_secondary(const QString& id) {
  ui::Box* b = pill_box(id);
  b->background(theme::surface())->border(outline())->text_color(theme::strong_text());
  ui::Hover h;
  h.border = theme::accent();
  h.text = theme::primary();
  b->hover(h)->clickable();
  return b;
}

ui::Box* in_use_chip(const QString& id, data::Domain cap, std::function<void()> on_click) {
  ui::Box* b = pill_box(id);
  b->box_layout()->setSpacing(6);
  b->background(theme::primary_tint())->text_color(theme::primary());
  ui::Hover h;
  h.background = theme::accent();
  b->hover(h)->clickable();
  auto* dot = ui::label(12, -1, theme::ok_green(), ui::Fit::Line);
  dot->set_text(QStringLiteral("●"));
  b->add(dot, 0, Qt::AlignVCenter);
  b->add(new ui::Text(say("models.in_use")), 0, Qt::AlignVCenter);
  auto* arrow = ui::label(12, -1, {}, ui::Fit::Line);
  arrow->set_text(QStringLiteral("›"));
  b->add(arrow, 0, Qt::AlignVCenter);
  const std::string name(i18n::tr("cap.name." + std::string(cap.capability_key())));
  b->setToolTip(sq(i18n::trf("models.in_use_goto", {{"d", name}})));
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

QWidget* primary_action(std::string_view prefix, data::Domain cap, app::Desktop& d, const Facts& f,
                        const data::CatalogModel& v, BusyLabels& busy) {
  const QString p = qs(prefix);
  const QString word = qs(cap.capability_key());
  const QString id = sq(v.id);
  const std::string model = v.id;
  auto start = [&d, cap, model] { d.models.start_using(cap, model); };
  switch (action_of(f, cap, v)) {
    case Action::CompanionReady: return pill_muted(say("models.companion_ready"));
    case Action::Switching: return pill_muted(say("models.switching"));
    case Action::StartDisabled: return pill_muted(say("models.action_start"));
    case Action::InUse: return in_use_chip("inuse-" + p + "-" + word + "-" + id, cap, start);
    case Action::Start: {
      const QString bid = "start-" + p + "-" + word + "-" + id;
      ui::Box* b = prefix == "mine" ? row_secondary(bid) : row_cta(bid);
      with_text(b, say("models.action_start"));
      QObject::connect(b, &ui::Box::clicked, b, start);
      return b;
    }
    case Action::ComingSoon: return pill_muted(say("models.action_soon"));
    case Action::CantRun: return pill_muted_why(say("models.cant_run_action"), "cantrun-" + p + "-" + id,
                                                "models.tip_cant_run");
    case Action::Downloading: {
      ui::Box* row = ui::hbox(8);
      row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      ui::Box* label = pill_muted(busy_pill_text(d.models));
      if (auto* t = label->findChild<ui::Text*>()) {
        t->setObjectName("dlbusy-" + p + "-" + id);
        busy.add(t);
      }
      row->add(label, 0, Qt::AlignVCenter);
      row->add(pill_cancel("dlcancel-" + p + "-" + id, d), 0, Qt::AlignVCenter);
      return row;
    }
    case Action::DownloadWait: return pill_muted_why(say("models.dl_wait"), "dlwait-" + p + "-" + id,
                                                     "models.tip_dl_wait");
    case Action::Install: {
      ui::Box* b = row_cta("dl-" + p + "-" + word + "-" + id);
      with_text(b, say("models.action_install"));
      QObject::connect(b, &ui::Box::clicked, b, [&d, model] { d.models.download_model_inner(model); });
      return b;
    }
  }
  return nullptr;
}

// ---- the card's pieces ------------------------------------------------------------------

namespace {

// The chip holds both marks and shows the one that applies: a Copy flips two
// chips' marks in place (see CopyChip::mark_all) and rebuilds no card.
class CopyChip : public ui::Box {
 public:
  CopyChip(std::string key, QWidget* idle, QWidget* done) : key_(std::move(key)), idle_(idle), done_(done) {}
  void set_copied(bool on) {
    if (on == copied_) return;
    copied_ = on;
    idle_->setVisible(!on);
    done_->setVisible(on);
  }
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  QWidget* idle_;
  QWidget* done_;
  bool copied_ = false;
};

}  // namespace

void mark_copied_chips(QWidget* page, const std::optional<std::string>& copied) {
  for (ui::Box* b : page->findChildren<ui::Box*>())
    if (auto* c = dynamic_cast<CopyChip*>(b)) c->set_copied(copied && *copied == c->key());
}

ui::Box* id_copy(std::string_view prefix, const std::string& text, const std::optional<std::string>& copied,
                 app::Desktop& d) {
  const std::string key = std::string(prefix) + "-" + text;
  ui::Text* done = ui::label(12, -1, theme::primary(), ui::Fit::Line);
  done->set_text(say("models.copied"));
  auto* idle = new CopyMark(theme::secondary_text());
  auto* b = new CopyChip(key, idle, done);
  b->setLayout(new QHBoxLayout);
  b->box_layout()->setContentsMargins(0, 0, 0, 0);
  b->box_layout()->setSpacing(5);
  b->id("idcopy-" + qs(prefix) + "-" + sq(text));
  b->clickable();
  ui::Hover h;
  h.opacity = 0.82;
  b->hover(h);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->setToolTip(sq(text) + QStringLiteral(" · ") + say("models.copy_id_tip"));
  ui::Text* chip = ui::trunc_capped(sq(text), 220);
  chip->px(12)->color(theme::secondary_text());
  b->add(chip, 0, Qt::AlignVCenter);
  b->add(idle, 0, Qt::AlignVCenter);
  b->add(done, 0, Qt::AlignVCenter);
  done->hide();
  b->set_copied(copied && *copied == key);
  // A chip whose text is wider than its cap still takes the capped width.
  b->setMaximumWidth(220 + 5 + std::max(idle->sizeHint().width(), done->sizeHint().width()));
  QObject::connect(b, &ui::Box::clicked, b, [&d, key, text] { d.models.copy_model_ref(key, text); });
  return b;
}

ui::Box* action_cluster(QWidget* primary, QWidget* menu, QWidget* extra) {
  ui::Box* row = ui::hbox(8);
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto slot = [&](QWidget* w, int width, Qt::Alignment align, bool at_least) {
    ui::Box* s = ui::hbox(0);
    if (at_least)
      s->setMinimumWidth(width);
    else
      s->setFixedWidth(width);
    s->setSizePolicy(at_least ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    if (w) s->add(w, 1, align | Qt::AlignVCenter);
    row->add(s, 0, Qt::AlignVCenter);
  };
  slot(primary, 104, Qt::AlignRight, true);
  slot(menu, 34, Qt::AlignHCenter, true);
  slot(extra, 22, Qt::AlignHCenter, false);
  return row;
}

QWidget* spec_line(std::string_view prefix, const data::CatalogModel& v) {
  ui::Box* row = ui::hbox(8);
  ui::Text* t = ui::label(12, -1, theme::secondary_text(), ui::Fit::Elide);
  t->set_text(sq(models_text::spec_text(v)));
  t->id("spec-" + qs(prefix) + "-" + sq(v.id));
  t->setToolTip(say("models.tip_spec"));
  t->setMinimumWidth(0);
  row->add(t, 1, Qt::AlignVCenter);
  return row;
}

QWidget* fit_exception(data::FitLevel level) {
  if (level != data::FitLevel::Strained && level != data::FitLevel::CantRun) return nullptr;
  const bool cant = level == data::FitLevel::CantRun;
  ui::Text* t = ui::label(12, 600, cant ? alert() : caution(), ui::Fit::Line);
  t->set_text(say(cant ? "models.fit.cant" : "models.fit.strained"));
  return t;
}

QWidget* tier_tag(bool frontier_any, bool experimental_any, data::MemoryTier tier, const QString& id_text) {
  const auto tag = models_text::tier_tag(frontier_any, experimental_any, tier);
  if (!tag) return nullptr;
  theme::Pair c;
  switch (tag->kind) {
    case models_text::TierKind::Frontier: c = {"#B4530A", "#F0A63C"}; break;
    case models_text::TierKind::Entry: c = theme::ok_green(); break;
    case models_text::TierKind::Main: c = caution(); break;
    case models_text::TierKind::High: c = theme::primary(); break;
  }
  auto alpha = [](theme::Pair p, double a) {
    p.light.setAlphaF(float(a));
    p.dark.setAlphaF(float(a));
    return p;
  };
  ui::Box* b = ui::hbox(0);
  b->id("tier-" + id_text);
  b->padding(QMargins(6, 1, 6, 1))->radius(6)->border(alpha(c, 0.45))->background(alpha(c, 0.08));
  b->text_color(c)->font(12, 600);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->add(new ui::Text(say(tag->label_key)));
  b->setToolTip(say("models.endorsed_by") + QStringLiteral(" · ") + say(tag->tip_key));
  return b;
}

ui::Box* model_headline(std::string_view prefix, const std::string& name, const std::string& chip, QWidget* tier,
                        const std::optional<std::string>& copied, app::Desktop& d) {
  ui::Box* row = ui::hbox(8);
  row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->setMinimumWidth(0);
  ui::Text* n = ui::label(14, 700, theme::strong_text(), ui::Fit::Line);
  n->set_text(sq(name));
  row->add(n, 0, Qt::AlignVCenter);
  if (tier) row->add(tier, 0, Qt::AlignVCenter);
  row->add(id_copy(prefix, chip, copied, d), 0, Qt::AlignVCenter);
  row->add_stretch();
  return row;
}

namespace {

// The left and right columns every card has.
struct CardFrame {
  ui::Box* card;
  ui::Box* left;
  ui::Box* right;
};

CardFrame card_frame() {
  CardFrame f;
  f.card = ui::card();
  f.card->padding(QMargins(14, 10, 14, 10));
  auto* l = new QHBoxLayout(f.card);
  l->setSpacing(12);
  f.left = ui::vbox(3);
  f.left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  f.left->setMinimumWidth(0);
  l->addWidget(f.left, 1);
  f.right = ui::vbox(8);
  f.right->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  l->addWidget(f.right, 0);
  return f;
}

void add_note(ui::Box* column, const std::string& note) {
  if (note.empty()) return;
  ui::Text* t = ui::label(12, -1, theme::secondary_text(), ui::Fit::Elide);
  t->set_text(sq(note));
  t->setMinimumWidth(0);
  column->add(t);
}

void add_spec_row(ui::Box* column, std::string_view prefix, const data::CatalogModel& v) {
  ui::Box* row = ui::hbox(8);
  row->add(spec_line(prefix, v), 0, Qt::AlignVCenter);
  if (QWidget* w = fit_exception(v.fit.level)) row->add(w, 0, Qt::AlignVCenter);
  row->add_stretch();
  column->add(row);
}

struct CardPlan {
  size_t p = 0, r = 0;
  std::string title;
  std::vector<size_t> rows;  // in order, after the search
  bool multi = false;
  bool open = false;
  bool searching = false;
};

CardPlan plan_of(data::Domain cap, const Facts& f, const models_text::Group& g, const std::string& search) {
  CardPlan c;
  c.p = models_text::reference_variant(g);
  c.r = models_text::header_variant(g, c.p, f.current_of(cap));
  c.title = models_text::chip_text(*g[c.p]);
  c.searching = !search.empty();
  for (size_t i : models_text::row_order(g, c.r))
    if (!c.searching || models_text::variant_matches(*g[i], search)) c.rows.push_back(i);
  c.multi = g.size() > 1;
  c.open = c.multi && (c.searching || f.expanded == c.title);
  return c;
}

// The variant rows of an open card, keyed by variant.
std::vector<KeyedColumn::Item> variant_items(data::Domain cap, app::Desktop& d, const Facts& f,
                                             const models_text::Group& g, const CardPlan& c, BusyLabels& busy) {
  std::vector<KeyedColumn::Item> items;
  const std::string& header = g[c.r]->id;
  for (size_t i : c.rows) {
    const data::CatalogModel* v = g[i];
    items.push_back({v->id, [&d, &f, &busy, cap, v, is_default = v->id == header] {
                       return quant_row(cap, d, f, *v, is_default, busy);
                     }});
  }
  return items;
}

}  // namespace

std::string card_key(data::Domain cap, const Facts& f, const app::Desktop& d, const models_text::Group& g,
                     const std::string& search) {
  const CardPlan c = plan_of(cap, f, g, search);
  if (c.rows.empty()) return {};
  std::string key = c.title;
  key += '\x1f';
  key += char('0' + int(data::Domain::Value(cap)));
  key += c.open ? 'o' : 'c';
  key += c.searching ? 's' : '-';
  key += f.english ? 'e' : 'z';
  key += char('0' + int(c.r));
  // The copied mark is not part of the key: it changes in place.
  key += '\x1f';
  const data::CatalogModel& p = *g[c.p];
  key += data::family_display_name(d.models.catalog, p) + p.note;
  for (size_t i : c.rows) {
    const data::CatalogModel& v = *g[i];
    key += '\x1f' + v.id + '\x1e' + char('a' + int(action_of(f, cap, v))) + char('a' + int(v.fit.level)) +
           models_text::spec_text(v) + (v.frontier ? 'F' : '-') + (v.experimental ? 'X' : '-') +
           char('a' + int(v.memoryTier));
  }
  return key;
}

QWidget* quant_row(data::Domain cap, app::Desktop& d, const Facts& f, const data::CatalogModel& v, bool is_default,
                   BusyLabels& busy) {
  ui::Box* row = ui::hbox(12);
  row->padding(QMargins(12, 8, 14, 8))->radius(9);
  if (is_default) {
    theme::Pair tint = theme::primary();
    tint.light.setAlphaF(0.12f);
    tint.dark.setAlphaF(0.12f);
    row->background(tint);
    ui::Box* badge = ui::hbox(0);
    badge->padding(QMargins(7, 2, 7, 2))->radius(6)->background(theme::primary_tint());
    badge->text_color(theme::primary())->font(12, 600);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    badge->add(new ui::Text(say("models.default_mark")));
    row->add(badge, 0, Qt::AlignVCenter);
  } else {
    row->background(theme::surface());
  }
  row->add(spec_line("sub", v), 0, Qt::AlignVCenter);
  row->add(id_copy("sub", v.family + ":" + v.variant, f.copied, d), 0, Qt::AlignVCenter);
  row->add_stretch();
  row->add(action_cluster(primary_action("sub", cap, d, f, v, busy), more_menu("sub", cap, d, v), nullptr), 0,
           Qt::AlignVCenter);
  return row;
}

QWidget* size_row(data::Domain cap, app::Desktop& d, const Facts& f, const models_text::Group& g,
                  const std::string& search, BusyLabels& busy) {
  const CardPlan c = plan_of(cap, f, g, search);
  if (c.rows.empty()) return nullptr;
  const data::CatalogModel& p = *g[c.p];
  const data::CatalogModel& r = *g[c.r];
  const std::string name = data::family_display_name(d.models.catalog, p);
  CardFrame frame = card_frame();

  if (!c.multi) {
    frame.left->add(model_headline("sub", name, c.title,
                                   tier_tag(p.frontier, p.experimental, p.memoryTier, sq("sub-" + c.title)),
                                   f.copied, d));
    add_note(frame.left, p.note);
    add_spec_row(frame.left, "sub", p);
    frame.right->add(action_cluster(primary_action("sub", cap, d, f, p, busy), more_menu("more", cap, d, p), nullptr),
                     0, Qt::AlignRight);
    return frame.card;
  }

  const bool frontier_any = std::any_of(g.begin(), g.end(), [](const auto* m) { return m->frontier; });
  const bool experimental_any = std::any_of(g.begin(), g.end(), [](const auto* m) { return m->experimental; });
  frame.left->add(model_headline("more", name, c.title,
                                 tier_tag(frontier_any, experimental_any, p.memoryTier, sq("more-" + c.title)),
                                 f.copied, d));
  add_note(frame.left, p.note);
  add_spec_row(frame.left, "more", r);
  if (!c.open)
    frame.right->add(action_cluster(primary_action("more", cap, d, f, r, busy), more_menu("more", cap, d, r), nullptr),
                     0, Qt::AlignRight);
  frame.right->add_stretch();

  ui::Box* exp = ui::hbox(6);
  exp->id(sq("more-exp-" + c.title));
  exp->font(12)->text_color(theme::secondary_text());
  exp->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const size_t count = c.searching ? c.rows.size() : g.size();
  exp->add(new ui::Text(sq(i18n::trf("models.quants_n", {{"n", std::to_string(count)}}))));
  if (!c.searching) {
    ui::Hover h;
    h.text = theme::strong_text();
    exp->hover(h)->clickable();
    exp->setToolTip(say("models.tip_expand"));
    exp->add(new ui::Text(c.open ? QStringLiteral("▴") : QStringLiteral("▾")));
    const std::string title = c.title;
    QObject::connect(exp, &ui::Box::clicked, exp, [&d, title] { d.models.toggle_expand(title); });
  }
  frame.right->add(exp, 0, Qt::AlignRight);
  if (!c.open) return frame.card;

  ui::Box* stack = ui::vbox(4);
  stack->add(frame.card);
  // An open card's rows are built over turns too (see continue_card).
  auto* list = new KeyedColumn(4);
  list->padding(QMargins(20, 0, 0, 0));
  list->defer_builds([&d] { d.notify(); }, kBuildBudget);
  list->set(variant_items(cap, d, f, g, c, busy));
  stack->add(list);
  return stack;
}

void continue_card(QWidget* card, data::Domain cap, app::Desktop& d, const Facts& f, const models_text::Group& g,
                   const std::string& search, BusyLabels& busy) {
  if (!card) return;
  auto* list = card->findChild<KeyedColumn*>(QString(), Qt::FindDirectChildrenOnly);
  if (!list || list->pending() == 0) return;
  list->set(variant_items(cap, d, f, g, plan_of(cap, f, g, search), busy));
}

// ---- keyed lists ---------------------------------------------------------------------------

namespace {

size_t g_pending_builds = 0;
}  // namespace

KeyedColumn::KeyedColumn(int gap, QWidget* parent) : ui::Box(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
}

KeyedColumn::~KeyedColumn() { set_pending(0); }

size_t KeyedColumn::pending_everywhere() { return g_pending_builds; }

QWidget* KeyedColumn::widget(const std::string& key) const {
  auto it = shown_.find(key);
  return it == shown_.end() ? nullptr : it->second.data();
}

void KeyedColumn::set_pending(size_t n) {
  g_pending_builds = g_pending_builds - pending_ + n;
  pending_ = n;
}

void KeyedColumn::defer_builds(std::function<void()> resume, std::chrono::microseconds budget) {
  resume_ = std::move(resume);
  budget_ = budget;
}

void KeyedColumn::number_repeats(std::vector<Item>& items) {
  // A key given twice stands for two widgets: the repeat is told apart by its count.
  std::map<std::string, size_t> seen;
  for (Item& it : items)
    if (size_t n = seen[it.key]++; n > 0) it.key += '\x1c' + std::to_string(n);
}

void KeyedColumn::set(std::vector<Item> items) {
  last_built_ = 0;
  number_repeats(items);
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const Item& it : items) keys.push_back(it.key);
  if (keys == keys_ && pending_ == 0) return;
  std::map<std::string, QPointer<QWidget>> next;
  QBoxLayout* l = box_layout();
  while (l->count() > 0) delete l->takeAt(0);
  const auto start = std::chrono::steady_clock::now();
  bool turn_over = false;
  size_t pending = 0;
  for (Item& it : items) {
    QPointer<QWidget> w;
    if (auto old = shown_.find(it.key); old != shown_.end()) {
      w = old->second;
      shown_.erase(old);
    } else if (!turn_over) {
      w = it.make ? it.make() : nullptr;
      ++last_built_;
      turn_over = resume_ && std::chrono::steady_clock::now() - start >= budget_;
    } else {
      // Its place stays empty until a later turn builds it.
      ++pending;
      continue;
    }
    if (w) {
      l->addWidget(w);
      w->show();
    }
    next.emplace(it.key, w);
  }
  // Later: a dropped widget may be the sender of the click that led here.
  // Until then it stays hidden in place without its element ids, so a search
  // by id never finds it. (Taking it out of the tree would cost more than
  // building it: under the window's style sheet every widget of a subtree
  // that changes parent is styled again.)
  for (auto& [key, w] : shown_) {
    if (!w) continue;
    w->hide();
    w->setObjectName(QString());
    for (QObject* o : w->findChildren<QObject*>()) o->setObjectName(QString());
    w->deleteLater();
  }
  shown_ = std::move(next);
  keys_ = std::move(keys);
  set_pending(pending);
  if (pending > 0 && !resume_asked_) {
    resume_asked_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          resume_asked_ = false;
          // A hidden column waits: the sync that shows it again goes on.
          if (pending_ > 0 && isVisible()) resume_();
        },
        Qt::QueuedConnection);
  }
}

// ---- the page ---------------------------------------------------------------------------------

std::string machine_subtitle(const app::Desktop& d) {
  return d.settings.computer_name + " · " + d.settings.machine;
}

std::vector<std::string> notice_order(const app::Desktop& d) {
  std::vector<std::string> out;
  if (d.models.remove_error) out.push_back("rm");
  if (d.models.download_error) out.push_back("dl");
  if (d.models.download_fit_warning) out.push_back("warn");
  if (d.models.switch_error) out.push_back("switch");
  return out;
}

std::vector<std::string> list_error_order(const app::Desktop& d) {
  std::vector<std::string> out;
  if (d.models.catalog_error) out.push_back("catalog");
  if (d.models.ft_models_error) out.push_back("ft");
  if (d.models.imported_models_error) out.push_back("imported");
  return out;
}

namespace {

ui::Box* retry_button(const QString& id, std::function<void()> on_click) {
  ui::Box* b = with_text(row_secondary(id), say("models.retry"));
  b->clickable();
  QObject::connect(b, &ui::Box::clicked, b, [f = std::move(on_click)] { f(); });
  return b;
}

// A failed listing keeps the list from before; these say so, each with the
// listing's retry, until a listing succeeds.
QWidget* build_list_errors(app::Desktop& d) {
  const app::ModelsState& m = d.models;
  ui::Box* col = ui::vbox(8);
  col->setObjectName(QStringLiteral("lib-list-errors"));
  auto add = [&](const std::optional<std::string>& error, const char* key, const char* id,
                 std::function<void()> retry) {
    if (!error) return;
    col->add(ui::Banner::error(say(key)).detail(sq(*error)).action(retry_button(id, std::move(retry))).build());
  };
  add(m.catalog_error, "models.catalog_err", "lib-catalog-err-retry", [&d] { d.models.refresh_catalog(); });
  add(m.ft_models_error, "models.ft_list_err", "lib-ft-list-err-retry", [&d] { d.models.ft_refresh_models(); });
  add(m.imported_models_error, "models.imported_list_err", "lib-imported-list-err-retry",
      [&d] { d.models.imported_refresh_models(); });
  return col;
}

QWidget* build_notices(app::Desktop& d) {
  const app::ModelsState& m = d.models;
  ui::Box* col = ui::vbox(8);
  if (m.remove_error) {
    ui::Banner b = ui::Banner::error(say("models.rm_err")).detail(sq(*m.remove_error));
    if (m.remove_error_id)
      b = std::move(b).action(retry_button("lib-rm-err-retry", [&d] { d.models.retry_remove(); }));
    col->add(std::move(b).dismiss("lib-rm-err-dismiss", [&d] { d.models.dismiss_remove_error(); }).build());
  }
  if (m.download_error)
    col->add(ui::Banner::error(say("models.dl_err"))
                 .detail(sq(*m.download_error))
                 .dismiss("lib-dl-err-dismiss", [&d] { d.models.dismiss_download_error(); })
                 .build());
  if (m.download_fit_warning) {
    const std::string id = m.download_fit_warning->first;
    ui::Box* force = with_text(row_cta("dl-warn-force"), say("models.dl_warn_force"));
    QObject::connect(force, &ui::Box::clicked, force, [&d, id] { d.models.download_model_inner(id, true); });
    ui::Box* cancel = with_text(row_cta("dl-warn-cancel"), say("models.dl_warn_cancel"));
    QObject::connect(cancel, &ui::Box::clicked, cancel, [&d] { d.models.cancel_fit_warning(); });
    col->add(ui::Banner::notice(sq(m.download_fit_warning->second)).action(force).action(cancel).build());
  }
  if (m.switch_error)
    col->add(ui::Banner::error(say("models.switch_err"))
                 .detail(sq(*m.switch_error))
                 .dismiss("lib-switch-err-dismiss", [&d] { d.models.dismiss_switch_error(); })
                 .build());
  return col;
}

QWidget* build_toggle(app::Desktop& d, bool discover) {
  ui::Box* row = ui::hbox(2);
  row->padding(3, 3)->radius(8)->background(theme::soft_fill());
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto button = [&](const char* word, const char* key, bool value) {
    ui::Box* b = ui::button("models-view-" + QString::fromLatin1(word), say(key), QMargins(16, 4, 16, 4), 6);
    b->font(14, 600);
    if (discover == value) {
      b->background(theme::surface())->text_color(theme::strong_text());
      b->shadow(ui::Shadow{theme::Pair("#1E1C281F", "#0806108A"), QPointF(0, 1), 2, 0});
    } else {
      b->text_color(theme::secondary_text())->hover(ui::hover_strong_text());
    }
    QObject::connect(b, &ui::Box::clicked, b, [&d, value] { d.models.set_models_view(value); });
    row->add(b);
  };
  button("mine", "models.view.mine", false);
  button("discover", "models.view.discover", true);
  return row;
}

}  // namespace

ModelsPage::ModelsPage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(d) {
  setObjectName(QStringLiteral("page-models"));
  QVBoxLayout* col = ui::page_column(this);
  ui::Box* header = ui::hbox(16);
  head_ = ui::page_head(say("models.title"), {});
  head_->setMinimumWidth(180);
  head_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->add(head_, 1, Qt::AlignTop);
  import_ = new import_panel::ImportButton(d);
  header->add(import_, 0, Qt::AlignTop);
  col->addWidget(header);
  notices_ = new ui::Slot;
  col->addWidget(notices_);
  list_errors_ = new ui::Slot;
  col->addWidget(list_errors_);
  toggle_ = new ui::Slot;
  col->addWidget(toggle_, 0, Qt::AlignLeft);
  mine_ = new MineList(d);
  col->addWidget(mine_);
  discover_ = new DiscoverList(d);
  col->addWidget(discover_);
  col->addStretch(1);
}

void ModelsPage::sync(const app::Desktop& d) {
  const app::ModelsState& m = d.models;
  const bool en = i18n::english();
  head_->set(say("models.title"), sq(machine_subtitle(d)));
  static_cast<import_panel::ImportButton*>(import_)->sync(d);

  std::string notice_key = en ? "e" : "z";
  for (const auto* text : {&m.remove_error, &m.download_error, &m.switch_error, &m.remove_error_id})
    notice_key += '\x1f' + text->value_or("\x1e");
  if (m.download_fit_warning) notice_key += '\x1f' + m.download_fit_warning->first + m.download_fit_warning->second;
  if (notice_order(d).empty()) {
    notices_->clear();
    notices_->hide();
  } else {
    notices_->show_keyed(QString::fromStdString(notice_key), [this] { return build_notices(d_); });
    notices_->show();
  }

  std::string list_key = en ? "e" : "z";
  for (const auto* text : {&m.catalog_error, &m.ft_models_error, &m.imported_models_error})
    list_key += '\x1f' + text->value_or("\x1e");
  if (list_error_order(d).empty()) {
    list_errors_->clear();
    list_errors_->hide();
  } else {
    list_errors_->show_keyed(QString::fromStdString(list_key), [this] { return build_list_errors(d_); });
    list_errors_->show();
  }

  const bool discover = m.models_view == app::ModelsState::ModelsView::Discover;
  toggle_->show_keyed(QString(discover ? "d" : "m") + (en ? "e" : "z"),
                      [this, discover] { return build_toggle(d_, discover); });

  const Facts f = facts_of(d);
  mine_->setVisible(!discover);
  discover_->setVisible(discover);
  if (discover)
    discover_->sync(d, f, busy_);
  else
    mine_->sync(d, f, busy_);
  busy_.set(busy_pill_text(m));
  mark_copied_chips(this, m.copied_model_ref);
}

}  // namespace tavorin_desktop::views::models
