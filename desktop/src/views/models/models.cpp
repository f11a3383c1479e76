// The models page's frame and the variant action, card and chip builders.
#include "desktop/src/views/models/models.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "desktop/src/app/models.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/models/discover.h"
#include "desktop/src/views/models/menus.h"
#include "desktop/src/views/models/import_panel.h"
#include "desktop/src/views/models/my_models.h"
#include "desktop/src/views/notice_strip.h"

namespace tavorin_desktop::views::models {

using models_text::Action;
using ui::qs;
using ui::say;

namespace {

// The colour of a refusal: the hover of a download's Cancel and the remark on a model that cannot
// run. The milder caution() below serves strained models and the tag of the main tier.
theme::Pair alert() { return {"#C2410C", "#E8804F"}; }
theme::Pair caution() { return {"#A9710A", "#D9A441"}; }

QString qs_of(const std::string& s) { return QString::fromStdString(s); }

// The shared shape of the pills and buttons: 16 px by 8 px inside, radius 11,
// 14 px bold text, never shrinking.
ui::Box* pill_box(const QString& id) {
  // With an empty id the box gets none at all: the muted pills start that way, and pill_muted_why
  // names its pill afterwards.
  ui::Box* b = ui::hbox(0);
  if (!id.isEmpty()) b->id(id);
  b->padding(8, 16)->radius(11)->font(14, 700);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// Hands back the box it was given, so a builder can end with it and a caller can wrap it around
// row_cta or row_secondary.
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
  // The 12 by 12 size is repeated by the picture in paintEvent, whose squares are placed for it;
  // change them together.
  explicit CopyMark(theme::Pair color) : color_(std::move(color)) {
    setFixedSize(12, 12);
    setObjectName(QStringLiteral("idcopy-mark"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Every mark of a colour looks the same: stroked once into a picture
    // that all of them copy (a page shows a mark on every chip, and a search
    // repaints them all).
    const QColor c = color_.now();
    // The scale is part of the picture's key, so a mark shown on a screen of another scale gets a
    // picture of its own instead of a stretched one. At a ratio of 2 the image holds 24 by 24
    // pixels and is still drawn as 12 by 12.
    const qreal ratio = devicePixelRatioF();
    // (Never destroyed: pixmaps must not outlive the application object.)
    static auto* pictures = new std::map<std::pair<QRgb, qreal>, QPixmap>;
    // Looking up a new colour and scale inserts a null pixmap, which is how the next line tells a
    // picture still to be drawn. The reference holds while the map grows, as a std::map does not
    // move its entries.
    QPixmap& pm = (*pictures)[{c.rgba(), ratio}];
    if (pm.isNull()) {
      QImage img(QSize(12, 12) * ratio, QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(ratio);
      img.fill(Qt::transparent);
      QPainter q(&img);
      q.setRenderHint(QPainter::Antialiasing);
      q.setPen(QPen(c, 1.1));
      q.setBrush(Qt::NoBrush);
      q.drawRoundedRect(QRectF(1.5, 3.5, 6.5, 6.5), 1.5, 1.5);
      q.drawRoundedRect(QRectF(4.0, 1.5, 6.5, 6.5), 1.5, 1.5);
      // The painter has to let go of the image before the image is moved into the pixmap.
      q.end();
      pm = QPixmap::fromImage(std::move(img));
    }
    QPainter p(this);
    p.drawPixmap(0, 0, pm);
  }

 private:
  theme::Pair color_;
};

}  // namespace

// ---- facts ---------------------------------------------------------------------------------

const std::string& DisplayNames::name(const app::Desktop& d, const data::CatalogModel& m) {
  // Another list (a new read, which also brings new chip tasks) starts afresh.
  const data::Catalog& c = d.models.catalog;
  // A list is recognised by its address, its length and the address of its chip tasks, without
  // reading a single model. The names are kept while all three stay the same, so a change to the
  // catalog has to show in at least one of them.
  if (c.data() != at_ || c.size() != n_ || d.models.catalog_tasks.get() != version_) {
    names_.clear();
    at_ = c.data();
    n_ = c.size();
    version_ = d.models.catalog_tasks.get();
  }
  // The separator keeps the parts from running together: without it the parts "ab" and "c" would
  // give the same key as "a" and "bc".
  std::string key = m.id + '\x1f' + m.family + '\x1f' + m.tier;
  auto it = names_.find(key);
  // The name is worked out only for a key not met before. The reference returned to the caller is
  // good until a changed list empties the map, so it should be copied if it is to be kept.
  if (it == names_.end()) it = names_.emplace(std::move(key), data::family_display_name(c, m)).first;
  return it->second;
}

// With a cache attached, as ModelsPage::sync does, a name is worked out once per list; without one
// it is worked out at each call. Either way the caller gets a string of its own.
std::string Facts::display_name(const app::Desktop& d, const data::CatalogModel& m) const {
  return names ? names->name(d, m) : data::family_display_name(d.models.catalog, m);
}

// Gathers what the builders compare against, so that one sync decides everything from the same
// values. The installed ids are pointed to, not copied, so the result must not outlive the
// controller's set. The name cache is left to the caller.
Facts facts_of(const app::Desktop& d) {
  Facts f;
  // The domain's number is the index, so the array needs a place for the highest number in
  // kAllDomains.
  for (data::Domain dom : data::kAllDomains) f.current[size_t(data::Domain::Value(dom))] = d.models.model_for(dom);
  f.installed = &d.models.installed_ids;
  f.switching = d.models.switching_model;
  f.downloading = d.models.download_model;
  f.download_ended = d.models.download_ended_model;
  f.copied = d.models.copied_model_ref;
  f.expanded = d.models.expanded_group;
  f.english = i18n::english();
  return f;
}

// The single place that turns the facts into an action. The keys, the menus, primary_action and
// ActionView::bind all ask here, so with the same facts they agree on what a variant offers.
Action action_of(const Facts& f, data::Domain cap, const data::CatalogModel& v) {
  models_text::ActionInputs in;
  // Without a set of installed ids nothing counts as installed.
  in.installed = f.installed && f.installed->count(v.id) > 0;
  in.companion = v.companion;
  in.ready = v.ready;
  in.fit = v.fit.level;
  // In use is judged for this domain alone: a model that runs for one domain can still offer Start
  // in another.
  in.in_use = f.current_of(cap) == v.id;
  if (f.switching) in.switching = *f.switching;
  if (f.downloading) in.downloading = *f.downloading;
  return models_text::primary_action(v.id, in);
}

// The widest a download's progress text grows in a card.
constexpr int kBusyLabelMax = 240;

// The text for the download in progress, shared by all the labels that BusyLabels holds. A stalled
// download says only that; otherwise verification, progress and, when it is known, the destination
// make up the text.
QString busy_pill_text(const app::ModelsState& m) {
  // The destination is a whole path: its middle goes, so the pill never
  // widens the page past the window.
  std::optional<std::string> dest;
  if (m.download_stalled()) return say("jobs.stalled_short");
  if (m.download_dest) dest = models_text::elide_middle(*m.download_dest, 36);
  return QString::fromStdString(app::download_busy_label(m.download_verifying, m.download_progress, dest));
}

// Adding a label that is already held changes nothing. ActionView::bind relies on this, as it adds
// its label again at each bind during a download.
void BusyLabels::add(ui::Text* t) {
  for (const QPointer<ui::Text>& l : labels_)
    if (l == t) return;
  labels_.emplace_back(t);
}

// Also drops the entries of labels destroyed in the meantime, which the QPointers have turned to
// null.
void BusyLabels::remove(ui::Text* t) {
  std::erase_if(labels_, [t](const QPointer<ui::Text>& l) { return l.isNull() || l == t; });
}

// Brings the progress to cards that were not bound again. A card's key holds the action but not
// the progress, so a download that moves on leaves the key as it was and DiscoverCard::bind
// returns early. Labels that already show the text are not touched.
void BusyLabels::set(const QString& text) {
  std::erase_if(labels_, [](const QPointer<ui::Text>& t) { return t.isNull(); });
  for (const QPointer<ui::Text>& t : labels_)
    if (t->text() != text) t->set_text(text);
}

// ---- pills and buttons ------------------------------------------------------------------

ui::Box* pill_muted(const QString& text) {
  // For states that offer nothing to press: the pill has no id, no hover and no click.
  ui::Box* b = pill_box({});
  b->background(theme::soft_fill())->text_color(theme::secondary_text());
  return with_text(b, text);
}

// A muted pill that tells in its tooltip why there is nothing to press; the tip is given as a
// translation key, not as text.
ui::Box* pill_muted_why(const QString& text, const QString& id, std::string_view tip_key) {
  ui::Box* b = pill_muted(text);
  b->id(id);
  b->setToolTip(say(tip_key));
  return b;
}

// The model is asked for at the press, not when the button is built. ActionView keeps one Cancel
// and binds it to one model after another, so an id fixed here would cancel the wrong download;
// primary_action passes a function that returns one fixed id.
ui::Box* pill_cancel(const QString& id, app::Desktop& d, std::function<std::string()> model) {
  ui::Box* b = pill_box(id);
  b->background(theme::surface())->border(outline())->text_color(theme::secondary_text());
  ui::Hover h;
  h.border = alert();
  h.text = alert();
  b->hover(h)->clickable();
  QObject::connect(b, &ui::Box::clicked, b, [&d, model = std::move(model)] { d.models.cancel_download_of(model()); });
  return with_text(b, say("models.cancel"));
}

// The filled button, without text or action: the caller adds the words with with_text and connects
// the click.
ui::Box* row_cta(const QString& id) {
  ui::Box* b = pill_box(id);
  b->background(ui::Fill(&theme::aqua_grad))->text_color(theme::Pair("#FFFFFF"))->hover(ui::hover_cta_dim());
  b->clickable();
  return b;
}

// The quieter, outlined button: Start among one's own models and the Retry of the notices. As with
// row_cta, text and click are the caller's part.
ui::Box* row_secondary(const QString& id) {
  ui::Box* b = pill_box(id);
  b->background(theme::surface())->border(outline())->text_color(theme::strong_text());
  ui::Hover h;
  h.border = theme::accent();
  h.text = theme::primary();
  b->hover(h)->clickable();
  return b;
}

// Unlike the muted states this pill can be pressed: the tooltip names the domain, and
// primary_action_unguarded hands it the same start_using call as Start.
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
  b->setToolTip(qs_of(i18n::trf("models.in_use_goto", {{"d", name}})));
  QObject::connect(b, &ui::Box::clicked, b, std::move(on_click));
  return b;
}

namespace {

// The control that took the place of a download's Cancel takes a press only
// once the pointer has moved or a moment has passed since the download ended:
// a click meant for the Cancel must not start the model.
std::optional<ui::ClickGuard> guard_after_download(app::Desktop& d, const Facts& f, const data::CatalogModel& v) {
  // An unset optional differs from any id, so without an ended download there is no guard. Nor is
  // there one when the same model is downloading again, for then the Cancel is back in its place.
  if (f.download_ended != v.id || f.downloading == v.id) return std::nullopt;
  ui::ClickGuard g;
  // The clock is held by the closure itself because the guard lives on in the button and reads the
  // time at each check, long after this function has returned.
  g.now = [time = d.time] { return time->now(); };
  g.since = d.models.download_ended_at;
  g.wait = ui::kClickGuard;
  // If the guard would let a press through already, there is no point in installing it.
  if (g.open()) return std::nullopt;
  return g;
}

// Only a ui::Box can hold back clicks; any other widget, and null, is handed back as it came.
QWidget* guarded_after_download(QWidget* w, app::Desktop& d, const Facts& f, const data::CatalogModel& v) {
  auto* b = qobject_cast<ui::Box*>(w);
  if (!b) return w;
  if (auto g = guard_after_download(d, f, v)) b->guard_clicks(std::move(*g));
  return w;
}

// Declared ahead so that primary_action, which stands outside the unnamed namespace, can wrap it.
QWidget* primary_action_unguarded(std::string_view prefix, data::Domain cap, app::Desktop& d, const Facts& f,
                                  const data::CatalogModel& v, BusyLabels& busy);

}  // namespace

// Builds a new control for one variant, for places that do not reuse their widgets.
// ActionView::bind makes the same choice in place, with the same ids and texts, so a change to a
// case here belongs there and in pill_look too.
QWidget* primary_action(std::string_view prefix, data::Domain cap, app::Desktop& d, const Facts& f,
                        const data::CatalogModel& v, BusyLabels& busy) {
  return guarded_after_download(primary_action_unguarded(prefix, cap, d, f, v, busy), d, f, v);
}

namespace {

QWidget* primary_action_unguarded(std::string_view prefix, data::Domain cap, app::Desktop& d, const Facts& f,
                                  const data::CatalogModel& v, BusyLabels& busy) {
  const QString p = qs(prefix);
  const QString word = qs(cap.capability_key());
  const QString id = qs_of(v.id);
  // The handlers keep a copy of the id, since v belongs to a catalog that may be replaced before
  // the button is pressed.
  const std::string model = v.id;
  auto start = [&d, cap, model] { d.models.start_using(cap, model); };
  switch (action_of(f, cap, v)) {
    case Action::CompanionReady: return pill_muted(say("models.companion_ready"));
    case Action::Switching: return pill_muted(say("models.switching"));
    case Action::StartDisabled: return pill_muted(say("models.action_start"));
    case Action::InUse: return in_use_chip("inuse-" + p + "-" + word + "-" + id, cap, start);
    // Under the prefix "mine" Start is the outlined button, elsewhere the filled one; pill_look
    // makes the same distinction.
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
      label->setToolTip(busy_pill_text(d.models));
      // The pill's one text is fetched back to be made shrinkable. It may take up to kBusyLabelMax
      // pixels and is then cut after a word, while the tooltip set above holds it whole. Once in
      // busy it follows the progress without the row being built again.
      if (auto* t = label->findChild<ui::Text*>()) {
        t->fit(ui::Fit::ElideWords);
        t->setMaximumWidth(kBusyLabelMax);
        t->setObjectName("dlbusy-" + p + "-" + id);
        busy.add(t);
      }
      row->add(label, 0, Qt::AlignVCenter);
      row->add(pill_cancel("dlcancel-" + p + "-" + id, d, [model] { return model; }), 0, Qt::AlignVCenter);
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
  // Reached only by a value outside the enumeration, as each case returns.
  return nullptr;
}

}  // namespace

// ---- the card's pieces ------------------------------------------------------------------

// The chip holds both marks and shows the one that applies: a Copy flips two
// chips' marks in place (see mark_copied_chips) and rebuilds no card.
class CopyChip : public ui::Box {
 public:
  // Text, idle mark and copied mark are all created here; bind and set_copied only change or swap
  // them. The copied mark starts hidden, which matches the initial value of copied_.
  explicit CopyChip(app::Desktop& d) : d_(d) {
    done_ = ui::label(12, -1, theme::primary(), ui::Fit::Line);
    idle_ = new CopyMark(theme::secondary_text());
    setLayout(new QHBoxLayout);
    box_layout()->setContentsMargins(0, 0, 0, 0);
    box_layout()->setSpacing(5);
    clickable();
    ui::Hover h;
    h.opacity = 0.82;
    hover(h);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The cap of 220 appears again in the maximum width that bind sets, as does the layout's
    // spacing of 5.
    chip_ = ui::trunc_capped(QString(), 220);
    chip_->px(12)->color(theme::secondary_text());
    add(chip_, 0, Qt::AlignVCenter);
    add(idle_, 0, Qt::AlignVCenter);
    add(done_, 0, Qt::AlignVCenter);
    done_->hide();
    QObject::connect(this, &ui::Box::clicked, this, [this] {
      // Copies: the click may lead to this chip being bound to another model.
      const std::string key = key_, text = text_;
      d_.models.copy_model_ref(key, text);
    });
  }
  // Points the chip at another model. What is compared with the copied reference is the key, not
  // the text: the prefix "sub" and the text "a:b" give "sub-a:b", so chips with the same text
  // under different prefixes are marked apart.
  void bind(std::string_view prefix, const std::string& text, const std::optional<std::string>& copied) {
    key_ = std::string(prefix) + "-" + text;
    text_ = text;
    id("idcopy-" + qs(prefix) + "-" + qs_of(text));
    setToolTip(qs_of(text) + QStringLiteral(" · ") + say("models.copy_id_tip"));
    chip_->set_text(qs_of(text));
    // Set even while the mark is hidden, because the width worked out next needs its size: room
    // for the wider of the two marks means that a swap never asks for a new limit.
    done_->set_text(say("models.copied"));
    // A chip whose text is wider than its cap still takes the capped width.
    setMaximumWidth(220 + 5 + std::max(idle_->sizeHint().width(), done_->sizeHint().width()));
    // Set to the opposite on purpose, so that set_copied cannot return early and does set both
    // marks. For a chip that is the copied one, copied_ becomes false here and set_copied(true)
    // then shows the right mark.
    copied_ = !(copied && *copied == key_);
    set_copied(!copied_);
  }
  // An empty key takes the chip out of mark_copied_chips until it is bound again.
  void unbind() {
    key_.clear();
    text_.clear();
    chip_->set_text(QString());
    set_copied(false);
  }
  // Does nothing when the state is the same, so a walk over the page's chips touches only those
  // whose mark changes.
  void set_copied(bool on) {
    if (on == copied_) return;
    copied_ = on;
    idle_->setVisible(!on);
    done_->setVisible(on);
  }
  const std::string& key() const { return key_; }

 private:
  app::Desktop& d_;
  std::string key_, text_;
  ui::Text* chip_;
  QWidget* idle_;
  ui::Text* done_;
  bool copied_ = false;
};

// Moves the copied mark without binding anything. The chips are picked out with dynamic_cast
// because CopyChip has no meta-object of its own to search by. With no copied reference the mark
// goes from all bound chips.
void mark_copied_chips(QWidget* page, const std::optional<std::string>& copied) {
  for (ui::Box* b : page->findChildren<ui::Box*>())
    if (auto* c = dynamic_cast<CopyChip*>(b); c && !c->key().empty()) c->set_copied(copied && *copied == c->key());
}

// A chip made and bound in one step, for rows that are built anew; the cards keep their CopyChip
// and bind it again. It has no parent until the caller adds it to a layout.
ui::Box* id_copy(std::string_view prefix, const std::string& text, const std::optional<std::string>& copied,
                 app::Desktop& d) {
  auto* b = new CopyChip(d);
  b->bind(prefix, text, copied);
  return b;
}

// Lays out the controls at a row's right end in columns of a common least width, so that they line
// up from row to row. Both menu and extra may be null.
ui::Box* action_cluster(QWidget* primary, QWidget* menu, QWidget* extra) {
  ui::Box* row = ui::hbox(8);
  // As wide as its controls, narrower only where one of them shortens (a
  // download's progress).
  row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // One column. With at_least the width is a minimum and the column can grow with its control;
  // otherwise it is exact.
  auto slot = [&](QWidget* w, int width, Qt::Alignment align, bool at_least) {
    ui::Box* s = ui::hbox(0);
    if (at_least)
      s->setMinimumWidth(width);
    else
      s->setFixedWidth(width);
    s->setSizePolicy(at_least ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Without a widget the column stays and keeps its width, so a row with no menu still lines up
    // with the others.
    if (w) s->add(w, 1, align | Qt::AlignVCenter);
    row->add(s, 0, Qt::AlignVCenter);
  };
  // A control narrower than 104 pixels sits at the right edge of its column; a wider one, such as
  // a download with its Cancel, widens it.
  slot(primary, 104, Qt::AlignRight, true);
  slot(menu, 34, Qt::AlignHCenter, true);
  // No cluster of a card has one: an empty column would only take the room a
  // download's progress needs at the least window width.
  if (extra) slot(extra, 22, Qt::AlignHCenter, false);
  return row;
}

// The line of a variant's facts. VariantRow and DiscoverCard also use it as a template: they build
// it for an empty model, fetch its text and set words and id at each bind.
QWidget* spec_line(std::string_view prefix, const data::CatalogModel& v) {
  ui::Box* row = ui::hbox(8);
  ui::Text* t = ui::label(12, -1, theme::secondary_text(), ui::Fit::ElideWords);
  t->set_text(qs_of(models_text::spec_text(v)));
  t->id("spec-" + qs(prefix) + "-" + qs_of(v.id));
  t->setToolTip(say("models.tip_spec"));
  // Lets the line shrink to nothing, so that it gives way before the name and the controls do.
  t->setMinimumWidth(0);
  row->add(t, 1, Qt::AlignVCenter);
  return row;
}

// Speaks up only for strained models and those that cannot run; for other levels it returns null,
// which the caller has to expect. DiscoverCard::bind makes the same choice on a label it keeps.
QWidget* fit_exception(data::FitLevel level) {
  if (level != data::FitLevel::Strained && level != data::FitLevel::CantRun) return nullptr;
  const bool cant = level == data::FitLevel::CantRun;
  ui::Text* t = ui::label(12, 600, cant ? alert() : caution(), ui::Fit::Line);
  t->set_text(say(cant ? "models.fit.cant" : "models.fit.strained"));
  return t;
}

namespace {

// The colour of a tier's tag, and the same colour see-through.
theme::Pair tier_colour(models_text::TierKind kind) {
  switch (kind) {
    case models_text::TierKind::Frontier: return {"#B4530A", "#F0A63C"};
    case models_text::TierKind::Entry: return theme::ok_green();
    case models_text::TierKind::Main: return caution();
    case models_text::TierKind::High: return theme::primary();
  }
  // For a value outside the enumeration.
  return theme::primary();
}

// Works on its own copy of the pair, so the colour passed in stays opaque and can still be used
// for the text.
theme::Pair alpha(theme::Pair p, double a) {
  p.light.setAlphaF(float(a));
  p.dark.setAlphaF(float(a));
  return p;
}

}  // namespace

// Null when the rules give no tag for these flags and this tier. DiscoverCard::bind draws the same
// tag in place, with the same radius, padding and opacities, so the two have to be changed
// together.
QWidget* tier_tag(bool frontier_any, bool experimental_any, data::MemoryTier tier, const QString& id_text) {
  const auto tag = models_text::tier_tag(frontier_any, experimental_any, tier);
  if (!tag) return nullptr;
  const theme::Pair c = tier_colour(tag->kind);
  ui::Box* b = ui::hbox(0);
  b->id("tier-" + id_text);
  // One colour in three strengths: the border at 45 percent, the fill at 8 percent and the text in
  // full.
  b->padding(QMargins(6, 1, 6, 1))->radius(6)->border(alpha(c, 0.45))->background(alpha(c, 0.08));
  b->text_color(c)->font(12, 600);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->add(new ui::Text(say(tag->label_key)));
  b->setToolTip(say("models.endorsed_by") + QStringLiteral(" · ") + say(tag->tip_key));
  return b;
}

// Name, tier tag and reference chip on one line, all built anew. The tag may be null, as tier_tag
// returns it.
ui::Box* model_headline(std::string_view prefix, const std::string& name, const std::string& chip, QWidget* tier,
                        const std::optional<std::string>& copied, app::Desktop& d) {
  ui::Box* row = ui::hbox(8);
  // The row does not press its own width on the layout but takes what it is given, so a long name
  // cannot widen the page.
  row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->setMinimumWidth(0);
  ui::Text* n = ui::label(14, 700, theme::strong_text(), ui::Fit::Line);
  n->set_text(qs_of(name));
  row->add(n, 0, Qt::AlignVCenter);
  if (tier) row->add(tier, 0, Qt::AlignVCenter);
  row->add(id_copy(prefix, chip, copied, d), 0, Qt::AlignVCenter);
  row->add_stretch();
  return row;
}

namespace {

// What a card shows, worked out before any widget is touched. p is the group's reference variant,
// which gives title, name and note; r is the variant the header stands for, which depends on the
// model in use. Both, like the rows, are positions in the group.
struct CardPlan {
  size_t p = 0, r = 0;
  std::string title;
  std::vector<size_t> rows;  // in order, after the search
  bool multi = false;
  bool open = false;
  bool searching = false;
};

// Called by card_key and by DiscoverCard::bind with the same arguments, so the key describes
// exactly the plan that is drawn. The group must hold at least one variant.
CardPlan plan_of(data::Domain cap, const Facts& f, const models_text::Group& g, const std::string& search) {
  CardPlan c;
  c.p = models_text::reference_variant(g);
  c.r = models_text::header_variant(g, c.p, f.current_of(cap));
  c.title = models_text::chip_text(*g[c.p]);
  c.searching = !search.empty();
  // The search thins out the rows but keeps their order. When nothing matches, rows is empty and
  // card_key turns that into an empty key.
  for (size_t i : models_text::row_order(g, c.r))
    if (!c.searching || models_text::variant_matches(*g[i], search)) c.rows.push_back(i);
  // Counts the whole group, not the matches: if a search leaves one of three variants, the card
  // keeps its shape with the toggle and shows that one row.
  c.multi = g.size() > 1;
  // A search opens each group of several variants; without one, only the group whose title is the
  // expanded one is open. A single variant has nothing to open.
  c.open = c.multi && (c.searching || f.expanded == c.title);
  return c;
}

// The pill's look for each kind of action, as the builders above give it.
ui::Look pill_look(Action a, bool mine) {
  ui::Look l;
  // The same rounding as pill_box gives the built pills.
  l.radius = 11;
  switch (a) {
    case Action::InUse:
      l.background = theme::primary_tint();
      l.text = theme::primary();
      l.hover.background = theme::accent();
      break;
    case Action::Start:
      if (mine) {
        l.background = theme::surface();
        l.border = outline();
        l.border_width = QMargins(1, 1, 1, 1);
        l.text = theme::strong_text();
        l.hover.border = theme::accent();
        l.hover.text = theme::primary();
        break;
      }
      // A Start outside one's own models looks just like Install.
      [[fallthrough]];
    case Action::Install:
      l.background = ui::Fill(&theme::aqua_grad);
      l.text = theme::Pair("#FFFFFF");
      l.hover = ui::hover_cta_dim();
      break;
    // The states for which ActionView::bind sets no click handler, a running download among them.
    default:
      l.background = theme::soft_fill();
      l.text = theme::secondary_text();
      break;
  }
  return l;
}

// What a variant's menu depends on; empty when it has none (the variant is not installed).
QString menu_key(std::string_view placement, data::Domain cap, const Facts& f, const data::CatalogModel& v) {
  // The empty key makes bind_menu clear the slot instead of asking for a menu.
  if (!f.installed || !f.installed->count(v.id)) return {};
  // The domain's number and the action and fit levels go in as single characters: an action of
  // value 2 becomes 'c'. Anything else about the variant that a menu comes to depend on has to be
  // added here, or a kept menu would go on showing the old state.
  return qs(placement) + '\x1f' + char('0' + int(data::Domain::Value(cap))) + '\x1f' + qs_of(v.id) + '\x1f' +
         qs_of(models_text::spec_text(v)) + char('a' + int(action_of(f, cap, v))) + char('a' + int(v.fit.level));
}

// Keeps the slot in step with the variant. The slot is cleared as soon as the variant is no longer
// installed, so no menu stays behind from the model bound before.
void bind_menu(ui::Slot* slot, std::string_view placement, data::Domain cap, app::Desktop& d, const Facts& f,
               const data::CatalogModel& v) {
  const QString key = menu_key(placement, cap, f, v);
  if (key.isEmpty()) {
    slot->clear();
    return;
  }
  slot->show_keyed(key, [&] { return more_menu(placement, cap, d, v); });
}

}  // namespace

// Spells out what a card would show. DiscoverCard::bind returns early on an equal key, so whatever
// it draws must either be part of this text or, like a download's progress and the copied mark, be
// updated in place by someone else.
std::string card_key(data::Domain cap, const Facts& f, const app::Desktop& d, const models_text::Group& g,
                     const std::string& search) {
  const CardPlan c = plan_of(cap, f, g, search);
  // No row passed the search: the empty key tells DiscoverCards::set to leave the group out.
  if (c.rows.empty()) return {};
  std::string key = c.title;
  key += '\x1f';
  key += char('0' + int(data::Domain::Value(cap)));
  // Open and searching are noted separately because a card opened by a search differs from one
  // opened by hand: its toggle has no arrow and counts only the matches.
  key += c.open ? 'o' : 'c';
  key += c.searching ? 's' : '-';
  key += f.english ? 'e' : 'z';
  key += char('0' + int(c.r));
  // The copied mark is not part of the key: it changes in place.
  key += '\x1f';
  const data::CatalogModel& p = *g[c.p];
  // Name and note come from the reference variant, while the loop below covers the facts of each
  // row.
  key += f.display_name(d, p) + p.note;
  for (size_t i : c.rows) {
    const data::CatalogModel& v = *g[i];
    // The action is included as a whole, so a download that starts, ends or fills the wait state
    // elsewhere changes the key of the cards it touches.
    key += '\x1f' + v.id + '\x1e' + char('a' + int(action_of(f, cap, v))) + char('a' + int(v.fit.level)) +
           models_text::spec_text(v) + (v.frontier ? 'F' : '-') + (v.experimental ? 'X' : '-') +
           char('a' + int(v.memoryTier));
    // What the menu offers depends on whether the variant is installed.
    key += f.installed && f.installed->count(v.id) ? 'I' : '-';
  }
  return key;
}

namespace {

// Repaints a widget whose width changed (see keep_contents_on_height_change).
class RepaintOnWidthChange : public QObject {
 public:
  using QObject::QObject;
  // One filter serves all the widgets. It belongs to the application object and goes with it; the
  // QPointer then turns null, so a later application object would get a new filter.
  static RepaintOnWidthChange* get() {
    static QPointer<RepaintOnWidthChange> one;
    if (!one) one = new RepaintOnWidthChange(QCoreApplication::instance());
    return one;
  }

 protected:
  // Only watches: by returning false it lets each event go on to its widget.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Resize) {
      auto* r = static_cast<QResizeEvent*>(e);
      // The cast holds because keep_contents_on_height_change, which takes a QWidget, is where the
      // filter gets installed.
      if (r->oldSize().width() != r->size().width()) static_cast<QWidget*>(watched)->update();
    }
    return false;
  }
};

}  // namespace

// The attribute makes Qt repaint only the newly uncovered part when the widget is resized. That is
// right for a change of height, but a new width moves the right edge of what is painted, so the
// filter then asks for a full repaint.
void keep_contents_on_height_change(QWidget* w) {
  w->setAttribute(Qt::WA_StaticContents);
  w->installEventFilter(RepaintOnWidthChange::get());
}

// ---- the action, bound in place --------------------------------------------------------

ActionView::ActionView(app::Desktop& d) : d_(d) {
  setLayout(new QHBoxLayout);
  box_layout()->setContentsMargins(0, 0, 0, 0);
  box_layout()->setSpacing(8);
  // Only a download's progress text shortens: every other label is one
  // that never cuts, so the view stays as wide as it asks.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // All the parts that any action could need are made once; bind shows those that apply. The
  // padding and font are those of pill_box.
  pill_ = ui::hbox(0);
  pill_->padding(8, 16)->font(14, 700);
  pill_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  dot_ = ui::label(12, -1, theme::ok_green(), ui::Fit::Line);
  label_ = new ui::Text;
  label_->align(Qt::AlignCenter);
  arrow_ = ui::label(12, -1, {}, ui::Fit::Line);
  pill_->add(dot_, 0, Qt::AlignVCenter);
  pill_->add(label_, 0, Qt::AlignVCenter);
  pill_->add(arrow_, 0, Qt::AlignVCenter);
  add(pill_, 0, Qt::AlignVCenter);
  // The function reads cancel_model_ at the press, so one button serves whichever model the view
  // is bound to by then.
  cancel_ = pill_cancel(QString(), d, [this] { return cancel_model_; });
  cancel_label_ = cancel_->findChild<ui::Text*>();
  add(cancel_, 0, Qt::AlignVCenter);
  // Connected once for good. Binding replaces on_click_ rather than the connection, so handlers
  // cannot pile up, and an empty on_click_ makes the press do nothing.
  QObject::connect(pill_, &ui::Box::clicked, this, [this] {
    // A copy: the click may lead to this element being bound again.
    if (std::function<void()> f = on_click_) f();
  });
}

// Turns the same widgets into the control for another variant or state. Since they carry over
// whatever the last bind left, each property is set in both directions here: a new one also needs
// its value for the cases that do not use it.
void ActionView::bind(std::string_view prefix, data::Domain cap, const Facts& f, const data::CatalogModel& v,
                      BusyLabels& busy) {
  const QString p = qs(prefix);
  const QString word = qs(cap.capability_key());
  const QString id = qs_of(v.id);
  // Copied for the handlers below, which may run after the catalog that v belongs to has been
  // replaced.
  const std::string model = v.id;
  app::Desktop& d = d_;
  const Action a = action_of(f, cap, v);
  // The text begins as Start's, which is why Start and StartDisabled do not set it. Id and tooltip
  // begin empty, so a case that gives none wipes those of the previous bind.
  QString pill_id, text = say("models.action_start"), tip;
  // Emptied before the choice, or a state without an action would keep the press of the model
  // bound before.
  on_click_ = nullptr;
  switch (a) {
    case Action::CompanionReady: text = say("models.companion_ready"); break;
    case Action::Switching: text = say("models.switching"); break;
    case Action::StartDisabled: break;
    case Action::ComingSoon: text = say("models.action_soon"); break;
    case Action::CantRun:
      text = say("models.cant_run_action");
      pill_id = "cantrun-" + p + "-" + id;
      tip = say("models.tip_cant_run");
      break;
    case Action::DownloadWait:
      text = say("models.dl_wait");
      pill_id = "dlwait-" + p + "-" + id;
      tip = say("models.tip_dl_wait");
      break;
    case Action::InUse: {
      text = say("models.in_use");
      pill_id = "inuse-" + p + "-" + word + "-" + id;
      const std::string name(i18n::tr("cap.name." + std::string(cap.capability_key())));
      tip = qs_of(i18n::trf("models.in_use_goto", {{"d", name}}));
      // The model in use can be pressed as well, with the same call as Start.
      on_click_ = [&d, cap, model] { d.models.start_using(cap, model); };
      break;
    }
    case Action::Start:
      pill_id = "start-" + p + "-" + word + "-" + id;
      on_click_ = [&d, cap, model] { d.models.start_using(cap, model); };
      break;
    case Action::Install:
      text = say("models.action_install");
      pill_id = "dl-" + p + "-" + word + "-" + id;
      on_click_ = [&d, model] { d.models.download_model_inner(model); };
      break;
    case Action::Downloading: text = busy_pill_text(d.models); break;
  }
  const bool in_use = a == Action::InUse, downloading = a == Action::Downloading;
  pill_->set_look(pill_look(a, prefix == "mine"));
  // The pill can be pressed exactly when the case above has set a handler.
  pill_->clickable(bool(on_click_));
  pill_->id(pill_id);
  pill_->setToolTip(tip);
  // The gap is for the dot and the arrow, which only the in-use state shows.
  pill_->box_layout()->setSpacing(in_use ? 6 : 0);
  dot_->set_text(in_use ? QStringLiteral("●") : QString());
  dot_->setVisible(in_use);
  arrow_->set_text(in_use ? QStringLiteral("›") : QString());
  arrow_->setVisible(in_use);
  // The in-use chip's text stands beside its marks; every other pill centres it.
  label_->align(in_use ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
  // A download's progress is the one text here that can grow long: it
  // shortens after a whole word (whole in the tooltip), so the card's name
  // and facts beside it keep their room.
  label_->fit(downloading ? ui::Fit::ElideWords : ui::Fit::Line);
  label_->setMaximumWidth(downloading ? kBusyLabelMax : QWIDGETSIZE_MAX);
  // Takes the place of the empty tip from above, as the label may be cut short.
  if (downloading) pill_->setToolTip(text);
  label_->set_text(text);
  label_->setObjectName(downloading ? "dlbusy-" + p + "-" + id : QString());
  if (downloading)
    busy.add(label_);
  else
    busy.remove(label_);
  // The guard has to be lifted as well as set: one left over from another model would hold back
  // presses on this one.
  if (auto g = guard_after_download(d, f, v))
    pill_->guard_clicks(std::move(*g));
  else
    pill_->clear_click_guard();
  // Kept only during a download; the Cancel below is hidden in the other states.
  cancel_model_ = downloading ? model : std::string();
  cancel_->id(downloading ? "dlcancel-" + p + "-" + id : QString());
  cancel_label_->set_text(downloading ? say("models.cancel") : QString());
  cancel_->setVisible(downloading);
  // Undoes the hide of an earlier unbind.
  show();
}

// Puts the view aside for reuse. Taking the label out of busy matters: otherwise the next progress
// would write its text into a hidden control.
void ActionView::unbind(BusyLabels& busy) {
  busy.remove(label_);
  on_click_ = nullptr;
  label_->set_text(QString());
  cancel_label_->set_text(QString());
  ui::clear_ids(this);
  hide();
}

// ---- a variant row of an open card -----------------------------------------------------

class VariantRow : public ui::Box {
 public:
  // Builds the row's parts without a model; bind fills them in, and a card can pass the row from
  // one variant to another.
  explicit VariantRow(app::Desktop& d) : d_(d) {
    setLayout(new QHBoxLayout);
    box_layout()->setContentsMargins(0, 0, 0, 0);
    box_layout()->setSpacing(12);
    padding(QMargins(12, 8, 14, 8))->radius(9);
    badge_ = ui::hbox(0);
    badge_->padding(QMargins(7, 2, 7, 2))->radius(6)->background(theme::primary_tint());
    badge_->text_color(theme::primary())->font(12, 600);
    badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    badge_text_ = badge_->add(new ui::Text);
    add(badge_, 0, Qt::AlignVCenter);
    // An empty model gives the line its look only; its text is fetched here and filled at each
    // bind.
    QWidget* spec = spec_line("sub", data::CatalogModel{});
    spec_ = spec->findChild<ui::Text*>();
    add(spec, 0, Qt::AlignVCenter);
    chip_ = new CopyChip(d);
    add(chip_, 0, Qt::AlignVCenter);
    add_stretch();
    action_ = new ActionView(d);
    menu_ = new ui::Slot;
    add(action_cluster(action_, menu_, nullptr), 0, Qt::AlignVCenter);
  }
  // Fills the row for one variant. is_default marks the variant that the card's header stands for:
  // it gets the badge and a tinted ground.
  void bind(data::Domain cap, const Facts& f, const data::CatalogModel& v, bool is_default, BusyLabels& busy) {
    if (is_default) {
      // The tint is a copy of the primary colour at 12 percent, for the light and the dark theme
      // alike.
      theme::Pair tint = theme::primary();
      tint.light.setAlphaF(0.12f);
      tint.dark.setAlphaF(0.12f);
      background(tint);
    } else {
      background(theme::surface());
    }
    badge_text_->set_text(is_default ? say("models.default_mark") : QString());
    badge_->setVisible(is_default);
    spec_->set_text(qs_of(models_text::spec_text(v)));
    spec_->id("spec-sub-" + qs_of(v.id));
    spec_->setToolTip(say("models.tip_spec"));
    // The reference is family and variant joined by a colon: family "abc" with variant "7b" shows
    // "abc:7b" and has the key "sub-abc:7b".
    chip_->bind("sub", v.family + ":" + v.variant, f.copied);
    action_->bind("sub", cap, f, v, busy);
    bind_menu(menu_, "sub", cap, d_, f, v);
    show();
  }
  // Lets go of the model but keeps the widgets. The action leaves busy, the menu goes, and the
  // chip no longer takes part in marking.
  void unbind(BusyLabels& busy) {
    action_->unbind(busy);
    menu_->clear();
    chip_->unbind();
    spec_->set_text(QString());
    badge_text_->set_text(QString());
    ui::clear_ids(this);
    hide();
  }

 private:
  app::Desktop& d_;
  ui::Box* badge_;
  ui::Text* badge_text_;
  ui::Text* spec_;
  CopyChip* chip_;
  ActionView* action_;
  ui::Slot* menu_;
};

// ---- the card ---------------------------------------------------------------------------

DiscoverCard::DiscoverCard(app::Desktop& d, bool multi) : d_(d), multi_(multi) {
  // It paints nothing itself (its frame does).
  keep_contents_on_height_change(this);
  setLayout(new QVBoxLayout);
  box_layout()->setContentsMargins(0, 0, 0, 0);
  box_layout()->setSpacing(4);
  frame_ = ui::card();
  // A search rewrites what the card holds but seldom its size: its fill and
  // border are kept as a picture and copied.
  frame_->cache_look();
  frame_->padding(QMargins(14, 10, 14, 10));
  auto* l = new QHBoxLayout(frame_);
  l->setSpacing(12);
  // At least as wide as the headline (name, tier, reference chip), which is
  // never cut: the lines below it and a download's progress beside it
  // shorten instead.
  ui::Box* left = ui::vbox(3);
  left->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  l->addWidget(left, 1);
  ui::Box* right = ui::vbox(8);
  right->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  l->addWidget(right, 0);

  // The headline: name, tier tag and reference chip.
  ui::Box* head = ui::hbox(8);
  name_ = ui::label(14, 700, theme::strong_text(), ui::Fit::Line);
  head->add(name_, 0, Qt::AlignVCenter);
  tier_ = ui::hbox(0);
  tier_->padding(QMargins(6, 1, 6, 1))->font(12, 600);
  tier_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tier_text_ = tier_->add(new ui::Text);
  head->add(tier_, 0, Qt::AlignVCenter);
  chip_ = new CopyChip(d);
  head->add(chip_, 0, Qt::AlignVCenter);
  head->add_stretch();
  left->add(head);
  note_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::ElideWords);
  note_->setMinimumWidth(0);
  left->add(note_);
  ui::Box* spec_row = ui::hbox(8);
  // Built for an empty model just to get the styled text, as in VariantRow; bind gives it its
  // words and its id.
  QWidget* spec = spec_line("sub", data::CatalogModel{});
  spec_ = spec->findChild<ui::Text*>();
  spec_row->add(spec, 0, Qt::AlignVCenter);
  fit_ = ui::label(12, 600, {}, ui::Fit::Line);
  spec_row->add(fit_, 0, Qt::AlignVCenter);
  spec_row->add_stretch();
  left->add(spec_row);

  action_ = new ActionView(d);
  menu_ = new ui::Slot;
  cluster_ = action_cluster(action_, menu_, nullptr);
  right->add(cluster_, 0, Qt::AlignRight);
  // Only a card of several variants has the toggle; for the others the three pointers must stay
  // null, which unbind checks for. As the shape is settled here, DiscoverCards::set reuses a card
  // only for a group of the same shape.
  if (multi_) {
    right->add_stretch();
    exp_ = ui::hbox(6);
    exp_->font(12);
    exp_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    exp_count_ = exp_->add(new ui::Text);
    exp_arrow_ = exp_->add(new ui::Text);
    QObject::connect(exp_, &ui::Box::clicked, exp_, [this] {
      // During a search the toggle is switched off, and a press that arrives all the same is
      // dropped.
      if (!exp_->is_clickable()) return;
      // A copy, as the toggle may lead to this card being bound to another group while the call is
      // running.
      const std::string title = title_;
      d_.models.toggle_expand(title);
    });
    right->add(exp_, 0, Qt::AlignRight);
  }
  add(frame_);
  rows_ = ui::vbox(4);
  rows_->padding(QMargins(20, 0, 0, 0));
  add(rows_);
  rows_->hide();
}

// Shows a group in this card and returns how many of its rows still wait to be built. may_build is
// asked once for each row that needs a new widget; rows that exist already are bound again without
// asking.
size_t DiscoverCard::bind(const std::string& key, data::Domain cap, const Facts& f, const models_text::Group& g,
                          const std::string& search, BusyLabels& busy, const std::function<bool()>& may_build) {
  // An equal key means nothing to draw, unless rows are still waiting: then the bind has to run
  // again to build them.
  if (key == key_ && waiting_ == 0) {
    show();
    return 0;
  }
  key_ = key;
  const CardPlan c = plan_of(cap, f, g, search);
  const data::CatalogModel& p = *g[c.p];
  const data::CatalogModel& r = *g[c.r];
  // The prefix goes into ids and chip keys and sets a group's header apart from the rows below it,
  // which use "sub".
  const std::string prefix = multi_ ? "more" : "sub";
  title_ = c.title;

  name_->set_text(qs_of(f.display_name(d_, p)));
  // The tag of a group takes in all its variants: one frontier or experimental member is enough.
  // The memory tier is always that of the reference variant.
  const bool frontier_any = multi_ ? std::any_of(g.begin(), g.end(), [](const auto* m) { return m->frontier; })
                                   : p.frontier;
  const bool experimental_any =
      multi_ ? std::any_of(g.begin(), g.end(), [](const auto* m) { return m->experimental; }) : p.experimental;
  if (const auto tag = models_text::tier_tag(frontier_any, experimental_any, p.memoryTier)) {
    const theme::Pair col = tier_colour(tag->kind);
    ui::Look look;
    look.radius = 6;
    look.border = alpha(col, 0.45);
    look.border_width = QMargins(1, 1, 1, 1);
    look.background = alpha(col, 0.08);
    look.text = col;
    tier_->set_look(look);
    tier_->id(qs_of("tier-" + prefix + "-" + c.title));
    tier_text_->set_text(say(tag->label_key));
    tier_->setToolTip(say("models.endorsed_by") + QStringLiteral(" · ") + say(tag->tip_key));
    tier_->show();
  } else {
    // Id and text are cleared along with hiding, so no trace of the previous group's tag can be
    // found in the card.
    tier_->id(QString());
    tier_text_->set_text(QString());
    tier_->hide();
  }
  chip_->bind(prefix, c.title, f.copied);
  note_->set_text(qs_of(p.note));
  note_->setVisible(!p.note.empty());
  // The facts, the remark on fit and the closed card's action all speak of the variant the header
  // stands for, while name, note and chip stay with the reference variant.
  const data::CatalogModel& shown = multi_ ? r : p;
  spec_->set_text(qs_of(models_text::spec_text(shown)));
  spec_->id("spec-" + qs(prefix) + "-" + qs_of(shown.id));
  spec_->setToolTip(say("models.tip_spec"));
  const bool strained = shown.fit.level == data::FitLevel::Strained, cant = shown.fit.level == data::FitLevel::CantRun;
  fit_->color(cant ? alert() : caution());
  fit_->set_text(strained || cant ? say(cant ? "models.fit.cant" : "models.fit.strained") : QString());
  fit_->setVisible(strained || cant);

  // Closed, the header carries action and menu for the variant shown. Open, each row has its own,
  // so the header's are released and the whole cluster hidden.
  if (!c.open) {
    action_->bind(multi_ ? "more" : "sub", cap, f, shown, busy);
    bind_menu(menu_, "more", cap, d_, f, shown);
    cluster_->show();
  } else {
    action_->unbind(busy);
    menu_->clear();
    cluster_->hide();
  }

  if (multi_) {
    exp_->id(qs_of("more-exp-" + c.title));
    // A search counts the matches, otherwise the whole group counts: of five variants with two
    // matching it says 2 during the search and 5 after it.
    const size_t count = c.searching ? c.rows.size() : g.size();
    exp_count_->set_text(qs_of(i18n::trf("models.quants_n", {{"n", std::to_string(count)}})));
    ui::Look look;
    look.text = theme::secondary_text();
    // No hover during a search, when the toggle cannot be pressed.
    if (!c.searching) look.hover.text = theme::strong_text();
    exp_->set_look(look);
    exp_->clickable(!c.searching);
    exp_->setToolTip(c.searching ? QString() : say("models.tip_expand"));
    exp_arrow_->set_text(c.searching ? QString() : c.open ? QStringLiteral("▴") : QStringLiteral("▾"));
    exp_arrow_->setVisible(!c.searching);
  }

  // The open card's rows: the rows kept are bound again, more are built
  // within the budget and the rest wait.
  waiting_ = 0;
  // The first used entries of row_views_ are the rows bound in this pass; the ones after them are
  // spare.
  size_t used = 0;
  if (c.open) {
    const std::string& header = r.id;
    for (size_t i : c.rows) {
      // All existing rows are taken, so one more needs a new widget. With six rows to show, two
      // widgets at hand and a budget for three more, five are bound and one is counted as waiting.
      if (used == row_views_.size()) {
        if (!may_build()) {
          ++waiting_;
          continue;
        }
        auto* row = new VariantRow(d_);
        rows_->add(row);
        row_views_.push_back(row);
      }
      const data::CatalogModel& v = *g[i];
      row_views_[used++]->bind(cap, f, v, v.id == header, busy);
    }
  }
  // Releases the spare rows, passing over those already released. It has to come before rows_ is
  // hidden: a row inside a hidden parent no longer counts as visible to the card, and would be
  // taken for released.
  for (size_t i = used; i < row_views_.size(); ++i)
    if (row_views_[i]->isVisibleTo(this) || !row_views_[i]->objectName().isEmpty()) row_views_[i]->unbind(busy);
  rows_->setVisible(c.open && used > 0);
  show();
  return waiting_;
}

// Empties the card and hides it, but keeps it and its rows for another group of the same shape. A
// card that is already idle is left alone.
void DiscoverCard::unbind(BusyLabels& busy) {
  if (key_.empty() && isHidden()) return;
  // Without this, binding the same group again would be taken for no change, and the emptied card
  // would be shown.
  key_.clear();
  waiting_ = 0;
  title_.clear();
  action_->unbind(busy);
  menu_->clear();
  chip_->unbind();
  for (VariantRow* row : row_views_) row->unbind(busy);
  for (ui::Text* t : {name_, tier_text_, note_, spec_, fit_}) t->set_text(QString());
  if (exp_count_) exp_count_->set_text(QString());
  if (exp_arrow_) exp_arrow_->set_text(QString());
  ui::clear_ids(this);
  hide();
}

// ---- the cards of a page ---------------------------------------------------------------

DiscoverCards::DiscoverCards(app::Desktop& d, std::function<void()> resume)
    : d_(d), pending_(this, std::move(resume)) {
  keep_contents_on_height_change(this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
}

// Can be called before each change of one sync: the first call stops the paints, the others do
// nothing until the queued call has started them again. That call is tied to this widget, so it is
// dropped if the widget is destroyed first.
void DiscoverCards::hold_paints() {
  // The sync runs in the same turn as the paint the key press asked for, and
  // the layouts the new texts ask for run on the next one: painted at once,
  // the cards would be drawn in their old places and again in their new ones
  // a turn later. Their paints wait for the next turn, where the layouts run
  // first (a paint that still reaches them draws them as they are).
  if (held_) return;
  held_ = true;
  setUpdatesEnabled(false);
  QMetaObject::invokeMethod(
      this,
      [this] {
        held_ = false;
        setUpdatesEnabled(true);
      },
      Qt::QueuedConnection);
}

// Lines the cards up with the items, reusing what it can. Cards before slot are settled for this
// pass and in their final order; those from slot on are free to be taken. What the budget does not
// allow is counted and left for a later pass.
void DiscoverCards::set(const std::vector<Item>& items, const Facts& f, const std::string& search,
                        BusyLabels& busy) {
  last_built_ = 0;
  const ui::BuildClock clock = app::build_clock(d_);
  ui::BuildBudget budget(clock, kBuildBudget);
  // New cards and new rows inside the cards draw on this one budget.
  const std::function<bool()> may_build = [&] { return budget.take(); };
  size_t pending = 0, slot = 0;
  for (const Item& it : items) {
    std::string key = card_key(it.cap, f, d_, *it.group, search);
    if (key.empty()) continue;
    const bool multi = it.group->size() > 1;
    // The card that shows this group already, else the card in this place
    // when it has the shape, else one of the shape further down, else a new one.
    size_t at = cards_.size();
    // Looks for a card with exactly this key first, since binding it costs next to nothing. Both
    // searches begin at slot, so a card already given away in this pass cannot be taken twice, and
    // both stop at the first hit.
    for (size_t i = slot; i < cards_.size() && at == cards_.size(); ++i)
      if (cards_[i]->key() == key && cards_[i]->multi() == multi) at = i;
    for (size_t i = slot; i < cards_.size() && at == cards_.size(); ++i)
      if (cards_[i]->multi() == multi) at = i;
    if (at == cards_.size()) {
      // The item is left out for now and slot stays where it is, so the items after it can still
      // use the existing cards.
      if (!may_build()) {
        ++pending;
        continue;
      }
      hold_paints();
      auto* card = new DiscoverCard(d_, multi);
      // The list and the layout are changed at the same index and must stay in the same order, as
      // later moves use one position for both.
      cards_.insert(cards_.begin() + std::ptrdiff_t(slot), card);
      box_layout()->insertWidget(int(slot), card);
      ++last_built_;
    } else if (at != slot) {
      hold_paints();
      // Keep the order on screen: the card moves up to the place of the next one shown.
      box_layout()->removeWidget(cards_[at]);
      box_layout()->insertWidget(int(slot), cards_[at]);
      // Brings the card forward and moves those between back by one: with slot 1 and at 3, the
      // order A B C D becomes A D B C, as the layout has it after the two calls above.
      std::rotate(cards_.begin() + std::ptrdiff_t(slot), cards_.begin() + std::ptrdiff_t(at),
                  cards_.begin() + std::ptrdiff_t(at) + 1);
    }
    // Paints are held only if the card is about to change; a card that already shows this key can
    // go on painting.
    if (!cards_[slot]->shows(key)) hold_paints();
    pending += cards_[slot]->bind(key, it.cap, f, *it.group, search, busy, may_build);
    ++slot;
  }
  shown_ = slot;
  // The cards left over are emptied but not destroyed, so a search that is cleared finds them
  // ready.
  for (size_t i = slot; i < cards_.size(); ++i) {
    if (!cards_[i]->idle()) hold_paints();
    cards_[i]->unbind(busy);
  }
  pending_.set(pending);
}

// ---- the page ---------------------------------------------------------------------------------

std::string machine_subtitle(const app::Desktop& d) {
  return d.settings.computer_name + " · " + d.settings.machine;
}

// Which notices are due, in the order build_notices stacks them. ModelsPage::sync hides the slot
// when the list is empty, so a new kind of notice has to be added here, in build_notices and in
// the sync's key.
std::vector<std::string> notice_order(const app::Desktop& d) {
  std::vector<std::string> out;
  if (d.models.remove_error) out.push_back("rm");
  if (d.models.download_error) out.push_back("dl");
  if (d.models.download_fit_warning) out.push_back("warn");
  if (d.models.switch_error) out.push_back("switch");
  return out;
}

// The same for failed listings, in the order of build_list_errors; an empty list hides their slot.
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
  auto add = [&](const std::optional<i18n::Msg>& error, const char* key, const char* id,
                 std::function<void()> retry) {
    // A listing without an error adds nothing, so the column holds only the banners that apply.
    if (!error) return;
    col->add(ui::Banner::error(say(key)).detail(qs_of(error->render())).action(retry_button(id, std::move(retry))).build());
  };
  add(m.catalog_error, "models.catalog_err", "lib-catalog-err-retry", [&d] { d.models.refresh_catalog(); });
  add(m.ft_models_error, "models.ft_list_err", "lib-ft-list-err-retry", [&d] { d.models.ft_refresh_models(); });
  add(m.imported_models_error, "models.imported_list_err", "lib-imported-list-err-retry",
      [&d] { d.models.imported_refresh_models(); });
  return col;
}

// Builds all the current notices in one go. The texts are fixed at this point, which is why
// ModelsPage::sync puts the rendered messages into the slot's key.
QWidget* build_notices(app::Desktop& d) {
  const app::ModelsState& m = d.models;
  ui::Box* col = ui::vbox(8);
  if (m.remove_error) {
    ui::Banner b = ui::Banner::error(say("models.rm_err")).detail(qs_of(m.remove_error->render()));
    // Retry is offered only when the failed removal is known by id; Dismiss is there either way.
    if (m.remove_error_id)
      b = std::move(b).action(retry_button("lib-rm-err-retry", [&d] { d.models.retry_remove(); }));
    col->add(std::move(b).dismiss("lib-rm-err-dismiss", [&d] { d.models.dismiss_remove_error(); }).build());
  }
  if (m.download_error)
    col->add(ui::Banner::error(say("models.dl_err"))
                 .detail(qs_of(m.download_error->render()))
                 .dismiss("lib-dl-err-dismiss", [&d] { d.models.dismiss_download_error(); })
                 .build());
  if (m.download_fit_warning) {
    // The button keeps its own copy of the id, since the warning in the controller may be gone or
    // replaced by the time of the press.
    const std::string id = m.download_fit_warning->first;
    ui::Box* force = with_text(row_cta("dl-warn-force"), say("models.dl_warn_force"));
    // The same call as Install makes, with true as its second argument.
    QObject::connect(force, &ui::Box::clicked, force, [&d, id] { d.models.download_model_inner(id, true); });
    ui::Box* cancel = with_text(row_cta("dl-warn-cancel"), say("models.dl_warn_cancel"));
    QObject::connect(cancel, &ui::Box::clicked, cancel, [&d] { d.models.cancel_fit_warning(); });
    col->add(ui::Banner::notice(qs_of(m.download_fit_warning->second)).action(force).action(cancel).build());
  }
  if (m.switch_error)
    col->add(ui::Banner::error(say("models.switch_err"))
                 .detail(qs_of(m.switch_error->render()))
                 .dismiss("lib-switch-err-dismiss", [&d] { d.models.dismiss_switch_error(); })
                 .build());
  return col;
}

// The switch between the two lists. Which half stands out is settled when it is built, so the page
// builds it again for each change of view or language.
QWidget* build_toggle(app::Desktop& d, bool discover) {
  ui::Box* row = ui::hbox(2);
  row->padding(3, 3)->radius(8)->background(theme::soft_fill());
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // value is the view the button asks for; the one equal to the current view gets the raised look,
  // and both can be pressed.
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
  // The page paints only the shadows of the cards in it, none of which
  // hangs on its height: grown or shrunk (a card opened, a sort that shows
  // other cards), it repaints where its children moved and what came into
  // view, not all of itself.
  keep_contents_on_height_change(this);
  QVBoxLayout* col = ui::page_column(this);
  ui::Box* header = ui::hbox(16);
  head_ = ui::page_head(say("models.title"), {});
  // The heading takes the room the import button leaves, but never less than 180 pixels.
  head_->setMinimumWidth(180);
  head_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->add(head_, 1, Qt::AlignTop);
  import_ = new import_panel::ImportButton(d);
  header->add(import_, 0, Qt::AlignTop);
  col->addWidget(header);
  // Failures and the fit warning stand below the page, in view while the
  // list scrolls and moving none of its cards.
  strip_ = new NoticeStrip(this, QStringLiteral("models-notices"));
  // The notices of actions and those of failed listings have a slot each, so a change in one does
  // not rebuild the other.
  notices_ = strip_->add_slot();
  list_errors_ = strip_->add_slot();
  toggle_ = new ui::Slot;
  col->addWidget(toggle_, 0, Qt::AlignLeft);
  // Both lists are created once and stay; sync shows one and hides the other.
  mine_ = new MineList(d);
  col->addWidget(mine_);
  discover_ = new DiscoverList(d);
  col->addWidget(discover_);
  col->addStretch(1);
}

QWidget* ModelsPage::notice_strip() { return strip_; }

// Brings the page in line with the controller and can be called after any change. The lists come
// before the busy labels and the copied marks, because binding decides which labels and chips
// there are to update.
void ModelsPage::sync(const app::Desktop& d) {
  const app::ModelsState& m = d.models;
  const bool en = i18n::english();
  head_->set(say("models.title"), qs_of(machine_subtitle(d)));
  // The member is held under a more general type; the constructor always makes it an ImportButton.
  static_cast<import_panel::ImportButton*>(import_)->sync(d);

  // The key holds the language and the rendered texts, so the banners are built again just when
  // one of them would read differently. A missing error is written as a control character of its
  // own, which keeps it apart from an error with an empty text.
  std::string notice_key = en ? "e" : "z";
  for (const auto* text : {&m.remove_error, &m.download_error, &m.switch_error})
    notice_key += '\x1f' + (*text ? (*text)->render() : std::string("\x1e"));
  notice_key += '\x1f' + m.remove_error_id.value_or("\x1e");
  if (m.download_fit_warning) notice_key += '\x1f' + m.download_fit_warning->first + m.download_fit_warning->second;
  if (notice_order(d).empty()) {
    notices_->clear();
    notices_->hide();
  } else {
    notices_->show_keyed(QString::fromStdString(notice_key), [this] { return build_notices(d_); });
    notices_->show();
  }

  // Built like the key above, from the three listing errors.
  std::string list_key = en ? "e" : "z";
  for (const auto* text : {&m.catalog_error, &m.ft_models_error, &m.imported_models_error})
    list_key += '\x1f' + (*text ? (*text)->render() : std::string("\x1e"));
  if (list_error_order(d).empty()) {
    list_errors_->clear();
    list_errors_->hide();
  } else {
    list_errors_->show_keyed(QString::fromStdString(list_key), [this] { return build_list_errors(d_); });
    list_errors_->show();
  }
  strip_->refresh();

  const bool discover = m.models_view == app::ModelsState::ModelsView::Discover;
  // Two letters for view and language, such as "de" for Discover in English, make four possible
  // keys.
  toggle_->show_keyed(QString(discover ? "d" : "m") + (en ? "e" : "z"),
                      [this, discover] { return build_toggle(d_, discover); });

  // Taken once for the whole sync. The page's name cache is attached here, so names worked out in
  // one sync serve the next while the catalog stays the same.
  Facts f = facts_of(d);
  f.names = &names_;
  mine_->setVisible(!discover);
  discover_->setVisible(discover);
  // Only the list in view is synced; the hidden one catches up in the sync that shows it.
  if (discover)
    discover_->sync(d, f, busy_);
  else
    mine_->sync(d, f, busy_);
  // Comes after the lists, so that labels just released are no longer held and cards whose key did
  // not change still get the new progress.
  busy_.set(busy_pill_text(m));
  // A chip bound or built in this sync got its mark there; the others keep
  // the mark they had, right as long as the copied reference is the same
  // (a walk over every widget of the page is most of a keystroke's sync).
  if (!marked_ || *marked_ != m.copied_model_ref) {
    // While marked_ is unset the walk takes place in any case; afterwards only a different copied
    // reference, or its end, calls for one.
    mark_copied_chips(this, m.copied_model_ref);
    marked_ = m.copied_model_ref;
  }
}

}  // namespace tavorin_desktop::views::models
