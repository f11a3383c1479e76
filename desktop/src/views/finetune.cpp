// The fine-tune page: hub, recipe list, recipe detail, job and done steps.
#include "desktop/src/views/finetune.h"

#include <QBoxLayout>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>
#include <span>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/export_row.h"
#include "desktop/src/views/finetune_text.h"

namespace tavorin_desktop::views::finetune {
namespace {

using ui::qs;
using ui::say;
using Act = QPointer<app::Desktop>;

// The page's colours (light / dark).
theme::Pair strong() { return theme::strong_text(); }
theme::Pair muted() { return theme::secondary_text(); }
theme::Pair accent_border() { return theme::accent(); }
theme::Pair deep_accent() { return {"#1A3466", "#5B7BB0"}; }
theme::Pair warn() { return {"#C2410C", "#E8804F"}; }
theme::Pair surface() { return theme::surface(); }
theme::Pair firm() { return theme::hairline(); }
theme::Pair tint() { return theme::primary_tint(); }
theme::Pair soft() { return theme::soft_fill(); }

// Sets the text colour only; the other fields of the hover style keep their defaults, so border
// and background are not named here.
ui::Hover hover_deep_accent_text() {
  ui::Hover h;
  h.text = deep_accent();
  return h;
}
ui::Hover card_hover_style() {
  ui::Hover h;
  h.border = deep_accent();
  return h;
}
ui::Hover hover_warn_text() {
  ui::Hover h;
  h.text = warn();
  return h;
}
ui::Hover hover_warn_outline() {
  ui::Hover h;
  h.text = warn();
  h.border = warn();
  return h;
}

QString s(const std::string& text) { return qs(text); }

// A text of `px` in `color` that wraps (or stays on one line).
ui::Text* text(const QString& t, int px, int weight, theme::Pair color, ui::Fit fit = ui::Fit::Wrap) {
  ui::Text* l = ui::label(px, weight, std::move(color), fit);
  l->set_text(t);
  if (fit == ui::Fit::Wrap) {
    // Ignoring the width hint lets a long text wrap to whatever width its parent gives it. With
    // the hint in force, one long sentence could widen the whole column.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(0);
  }
  return l;
}

// Grows and shrinks with its siblings from a basis of 0.
template <class W>
W* grow(W* w) {
  // Ignored drops the widget's own width hint, so equal stretches give equal widths however long
  // the texts are. The minimum of 0 clears any explicit one that would upset this on a narrow
  // page.
  QSizePolicy p(QSizePolicy::Ignored, QSizePolicy::Preferred);
  p.setHorizontalStretch(1);
  w->setSizePolicy(p);
  w->setMinimumWidth(0);
  return w;
}

// A clickable text: its colour turns by `hover` under the pointer.
ui::Box* link(const QString& id, const QString& label, int px, int weight, theme::Pair color, ui::Hover hover) {
  // No padding and no radius: the box is as large as its label, so links line up with plain text
  // beside them.
  ui::Box* b = ui::button(id, label, QMargins(0, 0, 0, 0), 0);
  b->text_color(std::move(color))->font(px, weight)->hover(std::move(hover));
  return b;
}

ui::Box* primary(const QString& id, const QString& label, QMargins pad = {20, 8, 20, 8}, qreal radius = 11) {
  return ui::cta(ui::button(id, label, pad, radius));
}

ui::Box* outline_btn(const QString& id, const QString& label) {
  ui::Box* b = ui::button(id, label, QMargins(16, 8, 16, 8), 10);
  b->border(firm())->background(surface())->text_color(muted())->font(14)->hover(hover_warn_outline());
  return b;
}

// A card of the page: a surface, a border colour, padding on every side.
ui::Box* card_box(ui::Box* b, theme::Pair bg, theme::Pair border, int pad) {
  // The look goes on first, so that the colours and padding given by the caller are applied over
  // it and not the other way round.
  b->set_look(ui::card_look());
  b->background(std::move(bg));
  b->border(std::move(border));
  b->padding(QMargins(pad, pad, pad, pad));
  return b;
}

// The box is also the connection's context object, so the handler goes away with the box when the
// page is rebuilt. Handlers in these builders capture `act`, a QPointer that turns null once the
// Desktop is destroyed, which is why each one tests it before use. Other data they need is
// captured by value, since the state they were built from can change before the click.
template <class F>
void on_click(ui::Box* b, F f) {
  QObject::connect(b, &ui::Box::clicked, b, std::move(f));
}

// The fine-tune error banner; its close control clears the error only.
QWidget* error_banner(const QString& message, Act act) {
  return ui::Banner::error(say("finetune.err"))
      .detail(message)
      .dismiss(QStringLiteral("ft-err-dismiss"),
               [act] {
                 if (act) act->finetune.ft_dismiss_error();
               })
      .build();
}

// The root column of every step.
ui::Box* step_root() {
  auto* root = new ui::Box;
  ui::page_column(root);
  return root;
}

// "‹ <text>" back link and the step's title in one row.
ui::Box* header_row(const QString& back_label, uint8_t back_to, const QString& title, Act act) {
  // `back_to` is the step number handed to ft_goto: the recipe list passes 0 for the hub, the
  // recipe detail passes 1 for the list. The title takes the width left by the back link and is
  // elided when it does not fit.
  ui::Box* row = ui::hbox(12);
  ui::Box* back = link(QStringLiteral("ft-back"), QStringLiteral("‹ ") + back_label, 14, -1, muted(),
                       hover_deep_accent_text());
  on_click(back, [act, back_to] {
    if (act) act->finetune.ft_goto(back_to);
  });
  row->add(back, 0, Qt::AlignVCenter);
  row->add(grow(text(title, 18, 700, strong(), ui::Fit::Elide)), 1, Qt::AlignVCenter);
  return row;
}

// ---- the hub ----------------------------------------------------------------------------------

ui::Box* step_card(const Step& st, Act act) {
  // The card's flags act independently: `current` picks the accent border, a step not yet reached
  // is dimmed with a muted title, and only a clickable one gets a hover style and a handler.
  ui::Box* c = grow(card_box(ui::vbox(8), surface(), firm(), 20));
  c->setObjectName(QStringLiteral("ft-card-%1").arg(st.number));
  if (st.current) c->border(accent_border());
  if (!st.reached) c->opacity(0.5);
  if (st.clickable) {
    c->id(QStringLiteral("ft-step-%1").arg(st.number));
    c->clickable()->hover(card_hover_style());
    // The target is copied out because `st` lives in the temporary list that hub() loops over,
    // which is gone when the loop ends.
    const uint8_t target = st.target_step;
    on_click(c, [act, target] {
      if (act) act->finetune.ft_goto(target);
    });
  }
  ui::Box* badge = ui::hbox(0);
  badge->setFixedSize(28, 28);
  badge->radius(ui::FULL)->background(&theme::aqua_grad);
  ui::Text* n = text(QString::number(st.number), 14, 700, theme::Pair("#FFFFFF"), ui::Fit::Line);
  n->align(Qt::AlignCenter);
  badge->add(n, 1);
  c->add(badge, 0, Qt::AlignLeft);
  c->add(text(say(st.title_key), 14, 700, st.reached ? strong() : muted()));
  c->add(text(say(st.desc_key), 12, -1, muted()));
  // The cards of the row can differ in text length; the stretch takes the spare height at the
  // bottom, so badges and titles stay at the top.
  c->add_stretch(1);
  return c;
}

// A card has two forms. While `confirming`, it offers the confirm and cancel links and returns
// early, so run and delete cannot be clicked at the same time. Otherwise it offers delete, and run
// as well when the model is installed. The switch happens through the state: ft_ask_delete is
// called here, and view_key includes the id awaiting confirmation, so the page is built anew with
// the other form.
ui::Box* model_card(const data::FtModel& m, bool confirming, Act act) {
  ui::Box* c = card_box(ui::hbox(12), surface(), firm(), 16);
  c->setObjectName(s("ft-model-" + m.id));
  ui::Box* col = grow(ui::vbox(4));
  col->add(text(s(m.name), 14, 700, strong(), ui::Fit::Elide));
  if (!m.baseId.empty())
    col->add(text(s(i18n::trf("finetune.model_meta", {{"base", m.baseId}})), 12, -1, muted(), ui::Fit::Elide));
  c->add(col, 1, Qt::AlignVCenter);
  if (confirming) {
    // The same confirmation as the models page's remove entry.
    ui::Box* yes = link(s("ft-del-confirm-" + m.id), say("models.confirm_remove"), 14, 700, warn(), {});
    on_click(yes, [act, id = m.id] {
      if (act) act->finetune.ft_confirm_delete(id);
    });
    ui::Box* no = link(s("ft-del-cancel-" + m.id), say("models.cancel"), 14, -1, muted(), ui::hover_strong_text());
    on_click(no, [act] {
      if (act) act->finetune.ft_cancel_delete();
    });
    c->add(yes, 0, Qt::AlignVCenter);
    c->add(no, 0, Qt::AlignVCenter);
    return c;
  }
  if (m.installed) {
    ui::Box* run = primary(s("ft-run-" + m.id), say("finetune.run"), QMargins(16, 8, 16, 8), 10);
    // Path and category are copied into the handler, as the model list may be replaced while the
    // card is still on screen.
    on_click(run, [act, path = m.path, category = m.category] {
      if (act) act->finetune.ft_run_model(path, category);
    });
    c->add(run, 0, Qt::AlignVCenter);
  }
  ui::Box* del = outline_btn(s("ft-del-" + m.id), say("finetune.delete"));
  on_click(del, [act, id = m.id] {
    if (act) act->finetune.ft_ask_delete(id);
  });
  c->add(del, 0, Qt::AlignVCenter);
  return c;
}

ui::Box* empty_models_card() {
  ui::Box* c = card_box(ui::vbox(12), surface(), firm(), 32);
  c->setObjectName(QStringLiteral("ft-no-models"));
  c->box_layout()->setContentsMargins(0, 24, 0, 24);
  ui::Box* circle = ui::hbox(0);
  circle->setFixedSize(56, 56);
  circle->radius(ui::FULL)->background(tint())->text_color(deep_accent());
  circle->add(new ui::Icon(QStringLiteral("bot"), 26), 1, Qt::AlignCenter);
  c->add(circle, 0, Qt::AlignHCenter);
  ui::Text* t = text(say("finetune.no_models"), 14, -1, muted());
  t->align(Qt::AlignHCenter | Qt::AlignTop);
  // At most 420 wide and centred: a row that hands the text its width, so
  // the text's height follows the width it really gets.
  t->setMaximumWidth(420);
  ui::Box* row = ui::hbox(0);
  row->add_stretch(1);
  // A stretch of 100 against 1 on either side gives the text nearly all the width: in a row of 306
  // px it gets about 300. Once it reaches its 420 px maximum, the side stretches share the rest
  // equally and keep it centred.
  row->add(t, 100);
  row->add_stretch(1);
  c->add(row);
  return c;
}

// Builds the landing step from top to bottom: heading, call to action, step cards, the error if
// there is one, then the models. Like the other steps, it only reads `d` and leaves every change
// to the handlers' `act`.
QWidget* hub(const app::Desktop& d, Act act) {
  const auto& f = d.finetune;
  ui::Box* root = step_root();
  root->add(ui::page_head(say("finetune.title"), say("finetune.subtitle")));

  ui::Box* cta = card_box(ui::hbox(16), tint(), accent_border(), 24);
  cta->setObjectName(QStringLiteral("ft-cta"));
  ui::Box* cta_text = grow(ui::vbox(4));
  cta_text->add(text(say("finetune.cta_title"), 18, 700, strong()));
  cta_text->add(text(say("finetune.cta_desc"), 14, -1, muted()));
  cta->add(cta_text, 1, Qt::AlignVCenter);
  ui::Box* start = primary(QStringLiteral("ft-start"), say("finetune.new_button"));
  on_click(start, [act] {
    if (act) act->finetune.ft_goto(1);
  });
  cta->add(start, 0, Qt::AlignVCenter);
  root->add(cta);

  ui::Box* steps = ui::hbox(16);
  // The cards depend on the job and on whether a download exists, not on how far it has come;
  // view_key stores the same two facts for this step.
  for (const Step& st : step_cards(f.ft_job, f.ft_download_id.has_value())) steps->add(step_card(st, act), 1);
  root->add(steps);

  if (f.ft_error) root->add(error_banner(s(f.ft_error->render()), act));

  ui::Box* models = ui::vbox(12);
  models->add(text(say("finetune.your_models"), 16, 700, strong(), ui::Fit::Elide));
  if (d.models.ft_models.empty()) {
    models->add(empty_models_card());
  } else {
    // Only a card whose id equals the one awaiting confirmation shows the confirm links.
    for (const data::FtModel& m : d.models.ft_models)
      models->add(model_card(m, d.models.model_remove_confirm == m.id, act));
  }
  root->add(models);
  root->add_stretch(1);
  return root;
}

// ---- the recipe list -----------------------------------------------------------------------------

ui::Box* section_title(const QString& t) {
  ui::Box* b = ui::vbox(0);
  b->padding(QMargins(0, 8, 0, 0));
  b->add(text(t, 14, 700, strong(), ui::Fit::Elide));
  return b;
}

ui::Box* recipe_grid_card(const serve::FtRecipe& r, Act act) {
  ui::Box* c = card_box(ui::vbox(12), surface(), accent_border(), 20);
  c->id(s("ft-recipe-" + r.id));
  // A starting width that equals CardRow's minimum column; CardRow::fit replaces it once the row
  // knows its own width.
  c->setFixedWidth(300);
  c->clickable()->hover(card_hover_style());
  // The id is copied so that the handler does not depend on how long `r` lives after the list is
  // built.
  on_click(c, [act, id = r.id] {
    if (act) act->finetune.ft_select_recipe(id);
  });
  ui::Box* head = ui::hbox(8);
  head->add(grow(text(s(card_title(r)), 16, 700, strong())), 1, Qt::AlignTop);
  head->add(ui::pill(s(std::string(capability_label(r.capability))), tint(), deep_accent()), 0, Qt::AlignTop);
  c->add(head);
  c->add(text(s(card_desc(r)), 14, -1, strong()));
  c->add(text(s(i18n::trf("finetune.recipe_needs", {{"hint", r.inputHint}})), 12, -1, muted()));
  c->add(text(s(card_meta(r)), 12, -1, muted()));
  c->add_stretch(1);
  return c;
}

QWidget* flow_of(int gap) {
  auto* w = new QWidget;
  new ui::FlowLayout(w, gap, gap);
  return w;
}

// The recipe cards of a section share the row's width: as many columns as
// fit at 300 px or more (never more than there are cards), each card one
// column wide, so a row is filled at every window width.
class CardRow final : public QWidget {
 public:
  explicit CardRow(int gap) : gap_(gap) { new ui::FlowLayout(this, gap, gap); }
  // Adding a card does not size it; that waits for the next resize or show event, when the number
  // of cards is known.
  void add(QWidget* card) {
    cards_.push_back(card);
    layout()->addWidget(card);
  }
  // As narrow as one card at its least, whatever width the cards have now.
  QSize minimumSizeHint() const override { return {300, QWidget::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    fit(width());
  }
  // Cards may have been added since the last resize event, so the columns are worked out again
  // before the row is seen.
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    fit(width());
  }

 private:
  // Works out the columns with one gap added to the width, because n cards need only n - 1 gaps.
  // With a gap of 16, a width of 960 and five cards: 976 / 316 gives 3 columns of (960 - 32) / 3 =
  // 309 px. With two cards it is 2 columns of 472 px. At a width of 250 the division gives 0,
  // which is raised to 1, and the card stays at 300 px. The widths set here are fixed, so without
  // the minimumSizeHint override they would keep the row from becoming narrower again.
  void fit(int w) {
    constexpr int kMin = 300;
    if (cards_.empty() || w <= 0) return;
    int cols = std::max(1, (w + gap_) / (kMin + gap_));
    cols = std::min<int>(cols, int(cards_.size()));
    const int each = std::max(kMin, (w - gap_ * (cols - 1)) / cols);
    // Cards that already fit are left alone, so a pass that changes nothing does not start another
    // layout round. Both values are tested because a card can have the right width at the moment
    // while its fixed width is still the old one.
    for (QWidget* c : cards_)
      if (c->width() != each || c->minimumWidth() != each) c->setFixedWidth(each);
  }
  int gap_;
  // Not owned here: the layout makes each card a child of this widget, which deletes it.
  std::vector<QWidget*> cards_;
};

// Groups the recipes first, then draws a title and a CardRow for each section. The capabilities
// listed as coming soon follow as plain pills without a handler, and their title is left out when
// there are none.
QWidget* recipe_list(const app::Desktop& d, Act act) {
  const auto& f = d.finetune;
  ui::Box* root = step_root();
  root->setObjectName(QStringLiteral("ft-recipe-list"));
  root->add(header_row(say("finetune.back"), 0, say("finetune.pick_recipe_title"), act));
  if (f.ft_error) root->add(error_banner(s(f.ft_error->render()), act));
  const RecipeGroups g = group_recipes(f.ft_recipes);
  for (const RecipeSection& sec : g.sections) {
    // A section without a capability collects the remaining recipes and gets a general title, as
    // there is no label to put into the usual one.
    const QString title =
        sec.capability.empty()
            ? say("finetune.more_recipes")
            : s(i18n::trf("finetune.cap_section", {{"cap", capability_label(sec.capability)}}));
    root->add(section_title(title));
    auto* row = new CardRow(16);
    row->setObjectName(QStringLiteral("ft-recipe-row"));
    for (const serve::FtRecipe& r : sec.recipes) row->add(recipe_grid_card(r, act));
    root->add(row);
  }
  if (!g.coming_soon.empty()) {
    root->add(section_title(say("finetune.cap_soon_title")));
    QWidget* row = flow_of(8);
    row->setObjectName(QStringLiteral("ft-soon"));
    for (const std::string& id : g.coming_soon)
      row->layout()->addWidget(ui::pill(s(std::string(capability_label(id))), soft(), muted()));
    root->add(row);
  }
  root->add_stretch(1);
  return root;
}

// ---- the recipe detail -----------------------------------------------------------------------------

ui::Box* revalidate_link(Act act) {
  // Runs the same ft_validate as the first start button. It appears in the result box whether the
  // validation passed or not, so changed data can be checked again.
  ui::Box* b = link(QStringLiteral("ft-revalidate"), say("finetune.revalidate"), 14, -1, muted(),
                    hover_deep_accent_text());
  on_click(b, [act] {
    if (act) act->finetune.ft_validate();
  });
  return b;
}

ui::Box* about_card(const serve::FtRecipe& r) {
  ui::Box* c = card_box(ui::vbox(8), surface(), firm(), 20);
  c->setObjectName(QStringLiteral("ft-about"));
  c->add(text(say("finetune.about"), 14, 700, strong()));
  c->add(text(s(r.inputHint), 14, -1, strong()));
  ui::Text* meta = text(s(about_meta(r)), 12, -1, muted());
  meta->setObjectName(QStringLiteral("ft-about-meta"));
  c->add(meta);
  // A recipe without a caveat gets no line at all, so no lone warning sign appears.
  if (!r.caveat.empty()) c->add(text(s("⚠ " + r.caveat), 12, -1, warn()));
  return c;
}

// Without files, the whole zone is one large click target that opens the picker. With files, it
// gives way to one row per file and a link that opens the same picker for more. `chat` only
// changes the format hint in the empty zone.
ui::Box* files_block(const app::FinetuneState& f, bool chat, Act act) {
  if (f.ft_data_files.empty()) {
    ui::Box* zone = ui::vbox(8);
    zone->id(QStringLiteral("ft-dropzone"));
    zone->padding(QMargins(16, 32, 16, 32))->radius(12)->border(accent_border())->background(tint());
    zone->clickable()->hover(card_hover_style());
    on_click(zone, [act] {
      if (act) act->finetune.ft_pick_terms();
    });
    ui::Box* circle = ui::hbox(0);
    circle->setFixedSize(40, 40);
    circle->radius(ui::FULL)->background(surface())->text_color(deep_accent());
    circle->add(new ui::Icon(QStringLiteral("file"), 20), 1, Qt::AlignCenter);
    zone->add(circle, 0, Qt::AlignHCenter);
    ui::Text* a = text(say("finetune.dropzone"), 14, 500, strong());
    a->align(Qt::AlignHCenter | Qt::AlignTop);
    zone->add(a);
    ui::Text* b = text(say(chat ? "finetune.dropzone_fmt_chat" : "finetune.dropzone_fmt"), 12, -1, muted());
    b->align(Qt::AlignHCenter | Qt::AlignTop);
    zone->add(b);
    return zone;
  }
  ui::Box* col = ui::vbox(8);
  for (size_t i = 0; i < f.ft_data_files.size(); ++i) {
    ui::Box* row = ui::hbox(12);
    row->setObjectName(QStringLiteral("ft-file-%1").arg(i));
    row->padding(QMargins(12, 12, 12, 12))->radius(10)->border(firm())->background(tint());
    row->add(grow(text(QStringLiteral("📄  ") + s(f.ft_data_files[i].first), 14, -1, strong(), ui::Fit::Elide)), 1,
             Qt::AlignVCenter);
    ui::Box* rm = link(QStringLiteral("ft-rm-file-%1").arg(i), QStringLiteral("✕"), 14, -1, muted(), hover_warn_text());
    // The file is known by its position only, so the index must match the current list. It does
    // because view_key includes every file's name and path: a changed list gives another key, and
    // with it new rows with new indexes.
    on_click(rm, [act, i] {
      if (act) act->finetune.ft_remove_terms_file(i);
    });
    row->add(rm, 0, Qt::AlignVCenter);
    col->add(row);
  }
  ui::Box* more = link(QStringLiteral("ft-add-more"), say("finetune.add_more"), 14, 500, deep_accent(),
                       ui::hover_strong_text());
  on_click(more, [act] {
    if (act) act->finetune.ft_pick_terms();
  });
  ui::Box* more_row = ui::hbox(0);
  more_row->padding(QMargins(0, 4, 0, 0));
  more_row->add(more);
  more_row->add_stretch(1);
  col->add(more_row);
  return col;
}

// A few lines of the recipe's own sample, as the file holds them.
struct SampleLine {
  const char* left;
  const char* right;
};
// A fixed preview compiled into the page, in UTF-8. The download link does not write these lines
// itself but calls ft_download_sample.
constexpr SampleLine kGlossaryLines[] = {
    {"莫尔瓦勒教育", "Morvalle Education"}, {"内在动机", "Intrinsic Motivation"}, {"三个世界", "Three Worlds"}};
constexpr SampleLine kChatLines[] = {{"卡片应该多久写一次？", "每天写几张就够，重在持续而不是数量。"},
                                     {"一张卡片写多长合适？", "一张只写一个想法，通常三五句话，能在一分钟内读完。"},
                                     {"卡片要不要写标题？", "要，标题用一句完整的判断，日后一眼就知道它说什么。"}};

ui::Box* sample_block(const app::FinetuneState& f, bool chat, Act act) {
  ui::Box* col = ui::vbox(8);
  col->padding(QMargins(0, 4, 0, 0));
  ui::Box* head = ui::hbox(12);
  head->add(grow(text(say(chat ? "finetune.sample_title_chat" : "finetune.sample_title"), 12, 700, muted())), 1,
            Qt::AlignVCenter);
  ui::Box* dl = link(QStringLiteral("ft-sample-download"), say("finetune.sample_download"), 12, 500, deep_accent(),
                     ui::hover_strong_text());
  on_click(dl, [act] {
    if (act) act->finetune.ft_download_sample();
  });
  head->add(dl, 0, Qt::AlignVCenter);
  col->add(head);
  ui::Box* table = ui::vbox(4);
  table->setObjectName(chat ? QStringLiteral("ft-sample-chat") : QStringLiteral("ft-sample-glossary"));
  // Wrapping both tables in spans gives the two branches one type, so the tables may differ in
  // length. The spans point at static arrays and stay valid throughout the loop.
  for (const SampleLine& p : chat ? std::span<const SampleLine>(kChatLines) : std::span<const SampleLine>(kGlossaryLines)) {
    ui::Box* row = ui::hbox(8);
    ui::Text* left = text(QString::fromUtf8(p.left), 12, -1, muted(), ui::Fit::Elide);
    // One fixed width per table lines the arrows up under each other; the questions of the chat
    // sample get more room than the glossary terms.
    left->setFixedWidth(chat ? 160 : 110);
    row->add(left, 0, Qt::AlignVCenter);
    row->add(text(chat ? QStringLiteral("→") : QStringLiteral("⇥"), 12, -1, muted(), ui::Fit::Line), 0,
             Qt::AlignVCenter);
    row->add(grow(text(QString::fromUtf8(p.right), 12, -1, muted(), ui::Fit::Elide)), 1, Qt::AlignVCenter);
    table->add(row);
  }
  col->add(table);
  col->add(text(say(chat ? "finetune.sample_attribution_chat" : "finetune.sample_attribution"), 12, -1, muted()));
  if (f.ft_sample_path) {
    // The row is there only while ft_sample_path holds a value. The path handed to the reveal
    // callback is dropped, because ft_reveal_sample takes no argument.
    col->add(export_row::export_result_row(
        "ft-sample", *f.ft_sample_path,
        [act] {
          if (act) act->finetune.ft_dismiss_sample();
        },
        [act](const std::string&) {
          if (act) act->finetune.ft_reveal_sample();
        }));
  }
  return col;
}

// Shows one of three areas, chosen by action_area from the validation, the files and the two busy
// flags: an inert button, a button that validates, or the validation's result with the way to
// submit. Starting is thus two clicks: the first one labelled start only validates, and the
// confirm button in the result box submits.
ui::Box* action_box(const app::FinetuneState& f, const serve::FtRecipe& r, Act act) {
  const ActionArea area =
      action_area(f.ft_validation.has_value(), !f.ft_data_files.empty(), f.ft_submitting, f.ft_validating);
  if (area == ActionArea::Inert) {
    ui::Box* col = ui::vbox(8);
    // Looks like a button but has neither an id nor a handler. It stands for two cases: a
    // validation in progress, told by its label, and missing data, told by the hint added below
    // it.
    ui::Box* inert = ui::button(QString(), say(f.ft_validating ? "finetune.validating" : "finetune.start"),
                                QMargins(20, 8, 20, 8), 11);
    inert->clickable(false);
    inert->setCursor(Qt::ArrowCursor);
    inert->border(firm())->background(soft())->text_color(muted())->font(14, 700);
    col->add(inert, 0, Qt::AlignLeft);
    if (!f.ft_validating) col->add(text(say("finetune.need_data_hint"), 12, -1, muted()));
    return col;
  }
  if (area == ActionArea::Validate) {
    ui::Box* row = ui::hbox(0);
    ui::Box* b = primary(QStringLiteral("ft-validate"), say("finetune.start"));
    on_click(b, [act] {
      if (act) act->finetune.ft_validate();
    });
    row->add(b);
    row->add_stretch(1);
    return row;
  }
  // Reached only when the area is neither Inert nor Validate. action_area must give that answer
  // only when a validation exists, since reading an empty optional here would be undefined
  // behaviour.
  const serve::FtValidation& v = *f.ft_validation;
  ui::Box* box = ui::vbox(8);
  box->setObjectName(QStringLiteral("ft-result"));
  box->padding(QMargins(16, 16, 16, 16))->radius(11)->background(surface())->border(v.ok ? accent_border() : warn());
  ui::Text* head = text(s(i18n::trf("finetune.validation_head", {{"count", std::to_string(v.count)}})), 14, 700,
                        strong());
  head->setObjectName(QStringLiteral("ft-validation-head"));
  box->add(head);
  // Errors and warnings are listed whatever `ok` says, so a validation that passed can still show
  // its warnings above the confirm button.
  for (const std::string& e : v.errors) box->add(text(s("✗  " + e), 14, -1, warn()));
  for (const std::string& w : v.warnings) box->add(text(s("⚠  " + w), 12, -1, muted()));
  ui::Box* row = ui::hbox(12);
  if (v.ok) {
    ui::Text* cost = text(s(validation_cost(v)), 12, -1, deep_accent());
    cost->setObjectName(QStringLiteral("ft-cost-line"));
    box->add(cost);
    ui::Box* confirm = primary(QStringLiteral("ft-confirm"), say(f.ft_submitting ? "finetune.submitting"
                                                                                  : "finetune.confirm_submit"));
    // While submitting, the button stays in place but is dimmed and gets no handler, so a second
    // click on it cannot submit the job again.
    if (f.ft_submitting) {
      confirm->opacity(0.5)->clickable(false);
    } else {
      on_click(confirm, [act] {
        if (act) act->finetune.ft_confirm_submit();
      });
    }
    row->add(confirm, 0, Qt::AlignVCenter);
  } else {
    // Without a passed validation there is no confirm button at all: the only way on is to correct
    // the data and validate again.
    row->add(text(say("finetune.fix_then_revalidate"), 14, -1, muted(), ui::Fit::Line), 0, Qt::AlignVCenter);
  }
  row->add(revalidate_link(act), 0, Qt::AlignVCenter);
  row->add_stretch(1);
  box->add(row);
  return box;
}

QWidget* recipe_detail(const app::Desktop& d, const serve::FtRecipe& r, Act act) {
  const auto& f = d.finetune;
  ui::Box* root = step_root();
  root->setObjectName(QStringLiteral("ft-recipe-detail"));
  root->add(header_row(say("finetune.back_to_list"), 1, s(r.title), act));
  if (f.ft_error) root->add(error_banner(s(f.ft_error->render()), act));
  root->add(about_card(r));
  ui::Box* data = card_box(ui::vbox(12), surface(), firm(), 20);
  data->setObjectName(QStringLiteral("ft-data"));
  data->add(text(say("finetune.your_data"), 14, 700, strong()));
  // The recipe's kind decides this once for the whole step; the flag then picks the format hint,
  // the sample table and their texts.
  const bool chat = r.kind == "chat_samples";
  data->add(files_block(f, chat, act));
  data->add(sample_block(f, chat, act));
  root->add(data);
  root->add(action_box(f, r, act));
  root->add_stretch(1);
  return root;
}

// ---- the job and done steps ------------------------------------------------------------------------

ui::Box* step_frame(const QString& heading, ui::Box** content) {
  // Returns the root and hands the inner card out through `content`. The card already belongs to
  // the root, so callers fill the card but return only the root.
  ui::Box* root = step_root();
  root->add(text(heading, 18, 700, strong(), ui::Fit::Elide));
  ui::Box* c = card_box(ui::vbox(16), surface(), firm(), 32);
  c->setObjectName(QStringLiteral("ft-step-card"));
  root->add(c);
  root->add_stretch(1);
  *content = c;
  return root;
}

ui::Text* centred(ui::Text* t) {
  t->align(Qt::AlignHCenter | Qt::AlignTop);
  return t;
}

QWidget* job_step(const app::Desktop& d, Act act) {
  const auto& f = d.finetune;
  ui::Box* c = nullptr;
  ui::Box* root = step_frame(say("finetune.step2_title"), &c);
  root->setObjectName(QStringLiteral("ft-job"));
  // An ended job is shown as failed, with one way out: back to the hub. The early return leaves
  // out the status line and the cancel button, which make sense only for a job still under way.
  if (job_ended(f.ft_job)) {
    c->add(centred(text(say("finetune.failed_title"), 18, 700, warn())));
    // Without a stored error the reason is an empty text, and the title alone reports the failure.
    ui::Text* why = centred(text(s(f.ft_error ? f.ft_error->render() : std::string()), 14, -1, muted()));
    why->setObjectName(QStringLiteral("ft-failed-reason"));
    c->add(why);
    ui::Box* back = primary(QStringLiteral("ft-back-hub"), say("finetune.back_home"));
    on_click(back, [act] {
      if (act) act->finetune.ft_to_hub();
    });
    c->add(back, 0, Qt::AlignHCenter);
    return root;
  }
  // May be null when no recipe in the list matches the chosen id. The step still works then, with
  // an empty title, because the job does not need the recipe to be shown or cancelled.
  const serve::FtRecipe* r = chosen_recipe(f.ft_recipes, f.ft_recipe_id);
  c->add(centred(text(r ? s(r->title) : QString(), 18, 700, strong())));
  ui::Text* status = centred(text(say(status_key(f.ft_job)), 14, -1, deep_accent()));
  status->setObjectName(QStringLiteral("ft-status-line"));
  c->add(status);
  c->add(centred(text(say("finetune.progress_hint"), 12, -1, muted())));
  // A poll that gave up (or any other failure) is said, not left to look like progress.
  if (f.ft_error) c->add(error_banner(s(f.ft_error->render()), act));
  ui::Box* cancel = outline_btn(QStringLiteral("ft-cancel-job"), say("finetune.cancel"));
  on_click(cancel, [act] {
    if (act) act->finetune.ft_cancel_job();
  });
  c->add(cancel, 0, Qt::AlignHCenter);
  return root;
}

// Has two forms, told apart by ft_download_id: without a download it offers to start one and to go
// back, with one it shows the progress and a cancel button. An error is shown in either form.
QWidget* done_step(const app::Desktop& d, Act act) {
  const auto& f = d.finetune;
  ui::Box* c = nullptr;
  ui::Box* root = step_frame(say("finetune.step3_title"), &c);
  root->setObjectName(QStringLiteral("ft-done"));
  c->add(centred(text(say("finetune.done_title"), 18, 700, deep_accent())));
  c->add(centred(text(say("finetune.done_desc"), 14, -1, muted())));
  if (!f.ft_download_id) {
    // Without a job there is nothing to download: no button that could only fail.
    if (f.ft_job && !f.ft_job->id.empty()) {
      ui::Box* dl = primary(QStringLiteral("ft-download"), say("finetune.download_btn"));
      on_click(dl, [act, id = f.ft_job->id] {
        if (act) act->finetune.ft_download(id);
      });
      c->add(dl, 0, Qt::AlignHCenter);
    }
  } else {
    // Before the first progress report there is no percentage, and the line starts at 0. A stalled
    // download replaces the number by a text of its own.
    const std::string pct = std::to_string(f.ft_download_pct.value_or(0));
    ui::Text* line = centred(text(f.ft_download_stalled() ? say("jobs.stalled")
                                                         : s(i18n::trf("finetune.downloading", {{"pct", pct}})),
                                  14, -1, strong()));
    line->setObjectName(QStringLiteral("ft-dl-pct"));
    c->add(line);
    ui::Box* cancel = outline_btn(QStringLiteral("ft-cancel-dl"), say("finetune.cancel"));
    on_click(cancel, [act] {
      if (act) act->finetune.ft_cancel_download();
    });
    c->add(cancel, 0, Qt::AlignHCenter);
  }
  if (f.ft_error) c->add(error_banner(s(f.ft_error->render()), act));
  // The way back is left out while a download runs, so cancel is the only button of the step until
  // the download ends.
  if (!f.ft_download_id) {
    ui::Box* back = outline_btn(QStringLiteral("ft-done-back"), say("finetune.back_home"));
    on_click(back, [act] {
      if (act) act->finetune.ft_to_hub();
    });
    c->add(back, 0, Qt::AlignHCenter);
  }
  return root;
}

// ---- the key ----------------------------------------------------------------------------------------

struct Key {
  std::string k;
  // Every value is closed by a separator, so neighbouring fields cannot run together: "ab", "c"
  // and "a", "bc" would otherwise both read "abc" and hide a change.
  Key& operator<<(std::string_view v) {
    k += v;
    k += '\x1f';
    return *this;
  }
  // Needed for literals: without it a `const char*` would pick the bool overload, since a pointer
  // converts to bool more readily than to string_view, and every literal would be written as "1".
  Key& operator<<(const char* v) { return *this << std::string_view(v); }
  // Without this overload a std::string would be ambiguous, as it converts equally well to
  // string_view and to an optional string.
  Key& operator<<(const std::string& v) { return *this << std::string_view(v); }
  Key& operator<<(uint64_t v) { return *this << std::string_view(std::to_string(v)); }
  Key& operator<<(bool v) { return *this << std::string_view(v ? "1" : "0"); }
  // The sign keeps an absent value apart from an empty one: none writes "-", an empty string
  // writes "+" and then an empty field.
  Key& operator<<(const std::optional<std::string>& v) { return v ? *this << "+" << std::string_view(*v) : *this << "-"; }
};

// Lists recipe fields that the cards and the detail step draw from. A field newly shown there has
// to be added here too, or a change in it alone leaves the old text on screen.
void add_recipe(Key& k, const serve::FtRecipe& r) {
  k << std::string_view(r.id) << std::string_view(r.title) << std::string_view(r.inputHint)
    << std::string_view(r.capability) << std::string_view(r.outcome) << std::string_view(r.example)
    << std::string_view(r.caveat) << std::string_view(r.etaText) << std::string_view(r.dataHint)
    << r.estimatedMc;
}

// Writes first whether a job exists, so that no job and a job with empty fields give different
// keys.
void add_job(Key& k, const std::optional<serve::FtJob>& j) {
  k << j.has_value();
  if (j) k << std::string_view(j->id) << std::string_view(j->status) << j->phase << j->error;
}

}  // namespace

// Turns what the shown step draws into one string, by which sync's slot tells a view that must be
// rebuilt from one that can stay. Each case mirrors its builder: leaving out a value shows stale
// content, while adding one that is not drawn rebuilds the step for nothing and may lose passing
// state such as hover.
std::string view_key(const app::Desktop& d) {
  const auto& f = d.finetune;
  const uint8_t step = shown_step(f.ft_step, f.ft_recipes, f.ft_recipe_id, f.ft_job);
  Key k;
  const std::optional<std::string> error_shown = f.ft_error ? std::optional(f.ft_error->render()) : std::nullopt;
  // The step comes first, so two steps with otherwise equal values do not share a key. The
  // language is included because the texts are translated while the widgets are built. The cast is
  // needed: a uint8_t converts equally well to uint64_t and to bool, and the call would be
  // ambiguous.
  k << uint64_t{step} << i18n::english() << error_shown;
  switch (step) {
    case 0:
      add_job(k, f.ft_job);
      // Only whether a download exists goes in, not its percentage, so the hub is not rebuilt at
      // every progress step.
      k << f.ft_download_id.has_value() << d.models.model_remove_confirm;
      for (const data::FtModel& m : d.models.ft_models)
        k << std::string_view(m.id) << std::string_view(m.name) << std::string_view(m.baseId)
          << std::string_view(m.category) << std::string_view(m.path) << m.installed;
      break;
    case 1:
      for (const serve::FtRecipe& r : f.ft_recipes) add_recipe(k, r);
      break;
    case 2: {
      // Reads through the pointer without a test, so shown_step must answer 2 only when the chosen
      // recipe is in the list. The builder for this step in sync relies on the same rule.
      add_recipe(k, *chosen_recipe(f.ft_recipes, f.ft_recipe_id));
      for (const auto& [name, path] : f.ft_data_files) k << std::string_view(name) << std::string_view(path);
      k << f.ft_sample_path;
      k << f.ft_validating << f.ft_submitting << f.ft_validation.has_value();
      if (const auto& v = f.ft_validation) {
        k << v->ok << v->count << v->estimatedMc;
        for (const std::string& e : v->errors) k << std::string_view(e);
        // Marks where the errors end. Without it, one message "x" would give the same key as an
        // error and as a warning, although the two are drawn differently.
        k << "|";
        for (const std::string& w : v->warnings) k << std::string_view(w);
      }
      break;
    }
    case 3:
      add_job(k, f.ft_job);
      // The job step shows nothing of the recipe but its title, so the other fields are left out.
      if (const serve::FtRecipe* r = chosen_recipe(f.ft_recipes, f.ft_recipe_id)) k << std::string_view(r->title);
      break;
    default:
      add_job(k, f.ft_job);
      // A missing percentage is written as 0, just as done_step draws it. A new percentage or a
      // change to stalled gives a new key, which is how the progress line moves on.
      k << f.ft_download_id << uint64_t{f.ft_download_pct.value_or(0)} << f.ft_download_stalled();
      break;
  }
  // The explicit move matters: a member of a local object is not moved on return by itself, and
  // the whole string would be copied.
  return std::move(k.k);
}

FinetunePage::FinetunePage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(&d) {
  setObjectName(QStringLiteral("page-finetune"));
  shadow_host(true);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  body_ = new ui::Slot;
  l->addWidget(body_);
  // Comes last because sync fills `body_`, which must exist by then. The page thus has content
  // before its first outside sync.
  sync(d);
}

// Works out the step, then hands the slot a key and a builder for it. view_key derives the step
// from the same arguments, so the key and the builder agree on what is shown.
void FinetunePage::sync(const app::Desktop& d) {
  const auto& f = d.finetune;
  step_ = shown_step(f.ft_step, f.ft_recipes, f.ft_recipe_id, f.ft_job);
  const Act act = d_;
  // The builder captures local variables by reference and reads `step_`, which is why the step is
  // set above and the builder must not be kept beyond this call.
  body_->show_keyed(qs(view_key(d)), [&]() -> QWidget* {
    switch (step_) {
      case 1: return recipe_list(d, act);
      case 2: return recipe_detail(d, *chosen_recipe(f.ft_recipes, f.ft_recipe_id), act);
      case 3: return job_step(d, act);
      case 4: return done_step(d, act);
      // Step 0, and any number without a case of its own, leads to the hub.
      default: return hub(d, act);
    }
  });
}

}  // namespace tavorin_desktop::views::finetune
