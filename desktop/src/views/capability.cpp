// The capability page frame and the widgets the work areas share.
#include "desktop/src/views/capability.h"

#include <QBoxLayout>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/convo.h"
#include "desktop/src/views/notice_strip.h"

namespace tavorin_desktop::views::capability {
namespace {

using ui::qs;

using ui::say;
// Joins a translation prefix and a domain's suffix: "cap.name." with Embed gives
// "cap.name.search".
std::string key_of(std::string_view prefix, data::Domain d) { return std::string(prefix) + std::string(suffix(d)); }

theme::Pair warning() { return {"#C2410C", "#E8804F"}; }

// A block with a 16 px margin around `inner`.
QWidget* margined(QWidget* inner) {
  // The returned block has no parent yet; its layout makes `inner` a child of it, so deleting the
  // block deletes both.
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(16, 16, 16, 16);
  l->setSpacing(8);
  l->addWidget(inner);
  return w;
}

}  // namespace

// These words end up in translation keys and in widget ids such as "cap-tab-search", so changing
// one means changing the translations and whatever looks the widgets up. Two differ from the
// enum's own name: Embed is "search" and CodeAgent is "code".
std::string_view suffix(data::Domain d) {
  switch (d) {
    case data::Domain::Translate: return "translate";
    case data::Domain::Asr: return "asr";
    case data::Domain::Ocr: return "ocr";
    case data::Domain::Chat: return "chat";
    case data::Domain::Embed: return "search";
    case data::Domain::CodeAgent: return "code";
  }
  // Reached only for a value outside the cases above; icon() falls back to the Translate entry in
  // the same way.
  return "translate";
}

QString icon(data::Domain d) {
  switch (d) {
    case data::Domain::Translate: return QStringLiteral("globe");
    case data::Domain::Asr: return QStringLiteral("file");
    case data::Domain::Ocr: return QStringLiteral("book-open");
    case data::Domain::Chat: return QStringLiteral("bot");
    case data::Domain::Embed: return QStringLiteral("search");
    case data::Domain::CodeAgent: return QStringLiteral("frame");
  }
  return QStringLiteral("globe");
}

std::string name(data::Domain d) {
  const std::string key = key_of("cap.name.", d);
  return std::string(i18n::tr(key));
}

// ------------------------------------------------------------------ derivations

std::optional<ui::ClickGuard> guard_after_download(const app::Desktop& d, const std::string& model) {
  const app::ModelsState& m = d.models;
  // Only the model whose download ended last gets a guard, and not while that same model is
  // downloading again. If "a" ended last, a gate offering "b" gets none.
  if (m.download_ended_model != model || m.download_model == model) return std::nullopt;
  ui::ClickGuard g;
  // The clock is captured by value, so the guard can go on asking for the time after this function
  // has returned.
  g.now = [time = d.time] { return time->now(); };
  g.since = m.download_ended_at;
  g.wait = ui::kClickGuard;
  // A guard that is already open has nothing left to hold back, so the caller is told to attach
  // none.
  if (g.open()) return std::nullopt;
  return g;
}

std::string model_line(const app::Desktop& d, data::Domain dom) {
  // A running switch takes precedence over the usual line, but only on the page of the domain
  // being switched. The other pages go on showing their own model and blurb.
  if (d.models.switching_domain == dom && d.models.switching_model)
    return i18n::trf("cap.switching_to", {{"model", d.models.model_label(*d.models.switching_model)}});
  const std::string blurb_key = key_of("cap.blurb.", dom);
  return i18n::join_parts({d.models.model_label(d.models.model_for(dom)), i18n::tr(blurb_key)});
}

// The hint needs a running engine on the CPU whose loaded model belongs to this very page.
// `s.loaded` is tested before it is dereferenced, so an engine with nothing loaded gives false.
// Embed is left out whatever the engine reports.
bool cpu_hint_shown(const app::Desktop& d, data::Domain dom) {
  const data::EngineStatus& s = d.engine.engine_status;
  return dom != data::Domain::Embed && s.running && s.on_cpu && s.loaded && s.loaded->domain == dom;
}

// Gives the id of the model the gate should offer, or nothing when no gate is due. The request for
// this domain may still be set after a model has become ready, so readiness is checked here as
// well. An empty catalog gives nothing too, and the answer can change once the catalog is read.
std::optional<std::string> gate_offer(const app::Desktop& d, data::Domain dom) {
  const app::ModelsState& m = d.models;
  if (m.needs_model_domain != dom || m.catalog.empty() || m.capability_ready(dom)) return std::nullopt;
  // The first match in catalog order wins, so the order of the catalog decides what is offered.
  // Derived and companion entries are passed over even when their category fits.
  for (const data::CatalogModel& c : m.catalog) {
    if (dom.accepts_category(c.category) && !c.derived && !c.companion) return c.id;
  }
  return std::nullopt;
}

// Tells whether to say that there is no model to offer. Like the gate, it goes away as soon as the
// capability is ready, even if the request is still recorded.
bool no_model_notice(const app::Desktop& d, data::Domain dom) {
  const app::ModelsState& m = d.models;
  if (m.no_model_domain != dom || m.capability_ready(dom)) return false;
  // An offer that came with a later catalog read takes the gate's place.
  return !(m.needs_model_domain == dom && gate_offer(d, dom));
}

// The first entry with this id decides. Its size is added only when `params` is filled in; an id
// that is not in the catalog, or has no size, is shown bare.
std::string gate_label(const data::Catalog& catalog, const std::string& id) {
  for (const data::CatalogModel& m : catalog) {
    if (m.id != id) continue;
    return m.params.empty() ? id : i18n::trf("cap.model_gate.label", {{"model", id}, {"size", m.params}});
  }
  return id;
}

// A value here means the offered model is the one downloading now, and sync() then draws the
// progress form of the gate. With no download, or one of another model, the result is empty and
// the gate keeps its offer form.
std::optional<std::string> gate_progress_line(const app::Desktop& d, const std::string& offered) {
  if (d.models.download_model != offered) return std::nullopt;
  const std::string label = gate_label(d.models.catalog, offered);
  std::string status;
  // A stalled job says so in place of a percentage that no longer moves.
  if (d.models.download_stalled()) return std::string(i18n::tr("jobs.stalled"));
  // Verifying is tested before the progress pair, so a leftover percentage is not shown during
  // that step. Without a pair yet, the line names only the model; with one, `first` fills the
  // percentage and `second` the speed.
  if (d.models.download_verifying)
    status = i18n::trf("cap.model_gate.verifying", {{"model", label}});
  else if (!d.models.download_progress)
    status = i18n::trf("cap.model_gate.downloading", {{"model", label}});
  else
    status = i18n::trf("cap.model_gate.downloading_pct",
                       {{"model", label},
                        {"pct", d.models.download_progress->first},
                        {"speed", d.models.download_progress->second}});
  // The destination is added to the verifying and downloading lines alike; the stalled line
  // returned earlier goes without it.
  if (!d.models.download_dest) return status;
  return status + i18n::trf("models.downloading_dest", {{"dest", *d.models.download_dest}});
}

// Builds the failure as a message with arguments rather than finished text, so sync() can render
// it afresh in the current language. Nothing is returned when no failure is recorded for the
// offered model.
std::optional<GateFailure> gate_failure(const app::Desktop& d, const std::string& offered) {
  const std::optional<app::DownloadFailure> f = app::download_failure(d.models, offered);
  if (!f) return std::nullopt;
  // Named as gate_label names it, by key: the name follows a switch too.
  std::vector<i18n::MsgArg> args;
  // This must stay the first argument: the loop below replaces args[0] with the fuller label when
  // the catalog knows the model's size. Otherwise the bare id remains.
  args.push_back({"model", i18n::Msg::lit(offered)});
  for (const data::CatalogModel& c : d.models.catalog) {
    if (c.id != offered || c.params.empty()) continue;
    std::vector<i18n::MsgArg> label;
    label.push_back({"model", i18n::Msg::lit(offered)});
    label.push_back({"size", i18n::Msg::lit(c.params)});
    args[0].value = i18n::Msg::of("cap.model_gate.label", std::move(label));
    break;
  }
  // The "e" argument and the message key chosen below depend on the same test. With a reason the
  // "failed" text is used and has its argument; without one, "failed_plain" is used and gets none.
  if (f->reason) args.push_back({"e", *f->reason});
  GateFailure out;
  out.text = i18n::Msg::of(f->reason ? "cap.model_gate.failed" : "cap.model_gate.failed_plain", std::move(args));
  out.detail = f->detail;
  return out;
}

// Says what the engine is busy with when that is not this page's own work. The checks run in
// order: no running scheduler gives nothing, a model being loaded comes before any running
// ability, and an idle scheduler gives nothing.
std::optional<std::string> sched_status_line(const app::Desktop& d, data::Domain dom) {
  if (!d.engine.sched_snapshot || !d.engine.sched_snapshot->running) return std::nullopt;
  const data::SchedSnapshot& s = *d.engine.sched_snapshot;
  if (s.loading) {
    // model_line() already announces this switch on the same page, so the loading line would say
    // it twice.
    if (d.models.switching_domain == dom && d.models.switching_model) return std::nullopt;
    return i18n::trf("cap.sched.loading_to", {{"model", *s.loading}});
  }
  if (!s.ability) return std::nullopt;
  const std::string& cur = *s.ability;
  // An ability that matches none of the names below is still reported, under this general label.
  std::string_view label_key = "cap.sched.ab.other";
  if (cur == "asr") {
    // On the speech page an "asr" run is the page's own work, so there is no line; the "ocr"
    // branch does the same for its page. The chat, embed and diarize labels are shown on whichever
    // page asks.
    if (dom == data::Domain::Asr) return std::nullopt;
    label_key = "cap.sched.ab.asr";
  } else if (cur == "ocr") {
    if (dom == data::Domain::Ocr) return std::nullopt;
    label_key = "cap.sched.ab.ocr";
  } else if (cur == "chat") {
    label_key = "cap.sched.ab.chat";
  } else if (cur == "embed") {
    label_key = "cap.sched.ab.embed";
  } else if (cur == "diarize") {
    label_key = "cap.sched.ab.diarize";
  }
  std::string line = i18n::trf("cap.sched.other_busy", {{"cap", i18n::tr(label_key)}});
  // The queue is mentioned only when its length is known and above zero: 2 adds a part with n = 2,
  // while 0 or no length leaves the line as it is.
  if (s.queue_len && *s.queue_len > 0)
    line += " · " + i18n::trf("cap.sched.queue_n", {{"n", std::to_string(*s.queue_len)}});
  return line;
}

// ------------------------------------------------------------------ shared widgets

ui::Hover restart_hover_style() {
  ui::Hover h;
  h.border = theme::strong_text();
  h.text = theme::strong_text();
  return h;
}

// The button is also the context of the connection, so the callback is dropped together with the
// button. What the callback captures must live at least as long as the button. An empty callback
// is allowed; the click then does nothing.
ui::Box* primary_btn(const QString& label, const QString& id, std::function<void()> on_click) {
  ui::Box* b = ui::cta(ui::button(id, label, QMargins(20, 8, 20, 8), 11));
  QObject::connect(b, &ui::Box::clicked, b, [f = std::move(on_click)] {
    if (f) f();
  });
  return b;
}

// The label and colours are fixed from `copied` when the button is made. Later changes of that
// state do not reach it, so the caller has to build a new button or restyle this one.
ui::Box* copy_btn(const QString& id, bool copied, std::function<void()> on_click) {
  ui::Box* b = ui::button(id, say(copied ? "cap.btn.copied" : "cap.btn.copy"), QMargins(16, 8, 16, 8), 11);
  b->border(copied ? theme::accent() : theme::hairline())
      ->background(theme::surface())
      ->text_color(copied ? theme::primary() : theme::strong_text())
      ->font(14, 700)
      ->hover(ui::hover_accent_text());
  QObject::connect(b, &ui::Box::clicked, b, [f = std::move(on_click)] {
    if (f) f();
  });
  return b;
}

// The id carries the domain's suffix, for instance "transform-clear-ocr", so the buttons of
// different work areas can be told apart. As with copy_btn(), the state is read once, at creation.
ui::Box* clear_btn(data::Domain d, bool disabled, std::function<void()> on_click) {
  const QString id = qs("transform-clear-" + std::string(suffix(d)));
  ui::Box* b = ui::button(id, say("cap.transform.clear"), QMargins(12, 5, 12, 5), 9);
  b->border(theme::hairline())->background(theme::surface())->font(12, 700);
  // A disabled button is more than dimmed: its callback is never connected, so it cannot run.
  // Enabling it later therefore takes a new button, not just a call to clickable().
  if (disabled) {
    b->text_color(theme::muted_text())->opacity(0.5);
    b->clickable(false);
    b->unsetCursor();
  } else {
    b->text_color(theme::strong_text())->hover(ui::hover_accent_text());
    QObject::connect(b, &ui::Box::clicked, b, [f = std::move(on_click)] {
      if (f) f();
    });
  }
  return b;
}

ui::Text* sched_note(const QString& t) {
  ui::Text* n = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  n->set_text(t);
  return n;
}

// May return null, either because there are no timings or because they yield no readable line. The
// caller must check before adding the result to a layout.
ui::Text* readout_view(const std::optional<timings::Timings>& t, bool throughput) {
  if (!t) return nullptr;
  auto line = timings::Timings::readout_line(*t, throughput);
  if (!line) return nullptr;
  return sched_note(qs(*line));
}

ui::Box* model_gate_banner() {
  ui::Box* b = ui::vbox(8);
  b->setObjectName(QStringLiteral("model-gate"));
  b->padding(QMargins(16, 16, 16, 16))->radius(12)->border(theme::accent())->background(theme::soft_fill());
  return b;
}

// The strip stands outside the page's card, so a notice placed there needs a surface and border of
// its own.
ui::Box* strip_card(QWidget* notice) {
  ui::Box* b = ui::vbox(0);
  b->padding(QMargins(16, 16, 16, 16));
  b->background(theme::surface())->border(theme::hairline())->radius(16);
  b->add(notice);
  return b;
}

// ------------------------------------------------------------------ page

CapabilityPage::CapabilityPage(app::Desktop& d, data::Domain dom, QWidget* parent)
    : app::PageView(parent), d_(d), dom_(dom) {
  // The constructor builds the fixed frame and leaves the texts empty; sync() fills them in and
  // decides which notices show. Members that sync() uses without a check, such as the tabs, the
  // slots and the gate, must therefore all be made here.
  setObjectName(qs("page-" + app::page_name(app::Page::capability(dom))));
  shadow_host(true);
  auto* root = ui::page_column(this);

  head_ = ui::page_head({}, {});
  root->addWidget(head_);

  // Tabs.
  auto* tab_row = new QWidget;
  // The flow layout wraps the tabs onto further lines when the page is too narrow for them all.
  auto* flow = new ui::FlowLayout(tab_row, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  for (data::Domain t : data::kAllDomains) {
    ui::Box* tab = ui::hbox(8);
    tab->id(qs("cap-tab-" + std::string(suffix(t))))->clickable()->radius(11)->padding(QMargins(16, 8, 16, 8));
    tab->font(14, 700);
    tab->add(new ui::Icon(icon(t), 15), 0, Qt::AlignVCenter);
    // sync() finds this label by its type among the tab's direct children. A second ui::Text added
    // to the tab, or a wrapper around this one, could make it miss the label or pick the wrong
    // one.
    tab->add(new ui::Text, 0, Qt::AlignVCenter);
    tab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The current tab has the gradient and no hover effect, and it never changes: each page marks
    // its own domain once, here. The click handler is still connected for every tab, this one
    // included.
    if (t == dom) {
      tab->background(ui::Fill(&theme::aqua_grad))->text_color(theme::Pair("#FFFFFF"));
    } else {
      tab->background(theme::surface())->border(theme::hairline())->text_color(theme::strong_text());
      tab->hover(ui::hover_accent_text());
    }
    connect(tab, &ui::Box::clicked, this, [this, t] {
      d_.nav.show(app::Page::capability(t));
    });
    flow->addWidget(tab);
    // Indexed by the domain's numeric value, not by its place in the row; sync() reads the array
    // in the same way.
    tabs_[size_t(data::Domain::Value(t))] = tab;
  }
  root->addWidget(tab_row);

  // The card.
  ui::Box* card = ui::card();
  card->setObjectName(QStringLiteral("cap-card"));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  ui::Box* header = ui::hbox(12);
  header->padding(QMargins(20, 16, 20, 16));
  ui::Box* badge = ui::hbox(0);
  badge->setFixedSize(36, 36);
  badge->radius(11)->background(theme::primary_tint())->text_color(theme::primary());
  badge->add(new ui::Icon(icon(dom), 18), 0, Qt::AlignCenter);
  header->add(badge, 0, Qt::AlignVCenter);
  ui::Box* texts = ui::vbox(2);
  title_ = ui::trunc_block({});
  title_->px(14)->weight(700)->color(theme::strong_text());
  model_ = ui::trunc_block({});
  model_->px(12)->color(theme::secondary_text());
  model_->id(QStringLiteral("cap-model-line"));
  texts->add(title_);
  texts->add(model_);
  // Ignoring the width hint lets a long model line be cut short instead of pushing the pill out of
  // the header.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  texts->setSizePolicy(grow);
  header->add(texts, 1, Qt::AlignVCenter);
  pill_ = ui::pill({}, theme::primary_tint(), theme::primary_text());
  header->add(pill_, 0, Qt::AlignVCenter);
  col->addWidget(header);

  ui::Box* divider = ui::hbox(0);
  divider->background(theme::hairline());
  divider->setFixedHeight(1);
  col->addWidget(divider);

  // The strip's notices stand on their own below the page, each a card of
  // its own; until the window places it the strip is the page's.
  strip_ = new NoticeStrip(this, QStringLiteral("cap-notices"));
  // Both slots are made once and stay for the life of the page; sync() fills, clears and hides
  // them. They are added before the work area's own notices, which join the strip at the end of
  // the constructor.
  degraded_ = strip_->add_slot();
  switch_err_ = strip_->add_slot();
  // sync() shows or hides this box through the label's parent widget, so the label must stay its
  // direct child. Hiding only the label would leave the box's padding behind.
  ui::Box* cpu = ui::hbox(0);
  cpu->setObjectName(QStringLiteral("cap-cpu-hint"));
  cpu->padding(QMargins(16, 8, 16, 8));
  cpu_hint_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  cpu->add(cpu_hint_, 1, Qt::AlignVCenter);
  col->addWidget(cpu);
  // The gate sits between the header and the work area, so it pushes the area down instead of
  // covering it.
  gate_ = new ui::Slot;
  col->addWidget(gate_);

  body_ = ui::vbox(12);
  body_->setObjectName(qs("cap-body-" + std::string(suffix(dom))));
  col->addWidget(body_, 1);
  // The capability's own work area, when one is registered. One that fills
  // the window's height (a conversation) makes the card grow; its content
  // scrolls inside it.
  if (const app::WorkAreaFactory* make = app::ViewRegistry::instance().work_area(dom)) area_ = (*make)(d_, dom);
  // area_ stays null when no factory is registered for the domain; this and the later uses test
  // for that. The frame then shows an empty body of at least 160 px.
  if (area_ && area_->fills_height()) {
    body_->add(area_, 1);
    root->addWidget(card, 1);
  } else {
    // An area that does not fill the window gets padding from the frame, and the stretch below the
    // card takes the page's spare height. An area that does fill it gets neither, since the card
    // itself has to grow.
    body_->padding(QMargins(20, 16, 20, 20));
    body_->setMinimumHeight(160);
    if (area_) body_->add(area_);
    root->addWidget(card);
    root->addStretch(1);
  }
  // The area may have no notices of its own and return null; nothing is added then.
  if (area_)
    if (QWidget* notices = area_->notices()) strip_->add_part(notices);
}

// The strip is handed out as a plain widget so that it can be placed outside the page. sync() goes
// on updating it through strip_ wherever it stands.
QWidget* CapabilityPage::notice_strip() { return strip_; }

int CapabilityPage::heightForWidth(int width) const {
  // A page that fills the window takes the window's height. With the model
  // gate shown it takes no less than its parts need at this width: at the
  // minimum size the gate above a conversation would otherwise be squeezed
  // over its own buttons; the page scrolls instead (the area below is not in
  // use until a model is there).
  if (area_ && area_->fills_height())
    return gate_->isVisibleTo(this) && layout() ? layout()->totalMinimumHeightForWidth(width) : -1;
  return app::PageView::heightForWidth(width);
}

// Null when the work area is of another kind, and also when there is none, since qobject_cast
// passes a null pointer through.
ConvoView* CapabilityPage::convo() const { return qobject_cast<ConvoView*>(area_); }

// Brings the whole frame in line with the state and can be run as often as needed. Plain texts are
// simply set again. The notices and the gate go through keyed slots, which keep their widgets
// while the key is unchanged, so a button is not replaced under the pointer for nothing. For that
// to work, a key must cover everything its builder draws from the state.
void CapabilityPage::sync(const app::Desktop& d) {
  const std::string subtitle_key = key_of("cap.subtitle.", dom_);
  head_->set(qs(name(dom_)), say(subtitle_key));
  for (data::Domain t : data::kAllDomains) {
    ui::Box* tab = tabs_[size_t(data::Domain::Value(t))];
    if (auto* label = tab->findChild<ui::Text*>(QString(), Qt::FindDirectChildrenOnly)) label->set_text(qs(name(t)));
  }
  title_->set_text(qs(name(dom_)));
  model_->set_text(qs(model_line(d, dom_)));
  pill_->set(say("cap.badge.on_device"), theme::primary_tint(), theme::primary_text());

  // Degraded notice with the restart button and the restart failure; the
  // same offer follows a request that ended because the engine stopped
  // answering.
  if (d.engine.engine_status.degraded || d.engine.unresponsive) {
    const bool busy = d.engine.restarting;
    // Degraded wins when both conditions hold; the text for an engine that stopped answering is
    // used only without it.
    const QString msg = say(d.engine.engine_status.degraded ? "cap.degraded.msg" : "cap.degraded.unresponsive");
    const std::optional<std::string> err =
        d.engine.restart_error ? std::optional(d.engine.restart_error->render()) : std::nullopt;
    // Made of the message, a busy digit and the error after a separator: idle with error "x" ends
    // in "0", the separator and "x". The builder's own labels are not in the key, but the message
    // is translated too, so a language switch that changes it rebuilds them as well.
    const QString key = msg + QChar(busy ? '1' : '0') + qs(err ? "\x1f" + *err : std::string());
    degraded_->show_keyed(key, [this, busy, msg, err] {
      ui::Box* btn = ui::button(QStringLiteral("engine-degraded-restart"),
                                say(busy ? "cap.degraded.restarting" : "cap.degraded.restart"), QMargins(12, 5, 12, 5), 9);
      btn->border(warning())->background(theme::surface())->text_color(warning())->font(12, 700);
      // While a restart runs the button is dimmed and has no click handler, so a second restart
      // cannot be asked for from here. The key holds the busy state, so the end of the restart
      // brings back a working button.
      if (busy) {
        btn->opacity(0.5);
        btn->clickable(false);
        btn->unsetCursor();
      } else {
        btn->hover(restart_hover_style());
        connect(btn, &ui::Box::clicked, this, [this] { d_.engine.restart_engine(); });
      }
      ui::Box* notice = ui::vbox(8);
      notice->setObjectName(QStringLiteral("engine-degraded"));
      notice->padding(QMargins(16, 16, 16, 16));
      notice->background(theme::surface())->border(theme::hairline())->radius(16);
      notice->add(ui::Banner::error(msg).action(btn).build());
      // A failed restart is shown below the first notice, which keeps its button, so the user can
      // try again or dismiss only the error.
      if (err) {
        notice->add(ui::Banner::error(say("cap.degraded.restart_err"))
                        .detail(qs(*err))
                        .dismiss(QStringLiteral("engine-restart-err-dismiss"),
                                 [this] { d_.engine.dismiss_restart_error(); })
                        .build());
      }
      return notice;
    });
  } else {
    degraded_->clear();
    degraded_->setVisible(false);
  }

  cpu_hint_->set_text(say("cap.cpu_slow_hint"));
  // The label's box is hidden, padding included, so no gap stays above the gate.
  cpu_hint_->parentWidget()->setVisible(cpu_hint_shown(d, dom_));

  // Model gate.
  if (auto offered = gate_offer(d, dom_)) {
    const std::string label = gate_label(d.models.catalog, *offered);
    auto progress = gate_progress_line(d, *offered);
    const std::string title = i18n::trf("cap.model_gate.title", {{"cap", name(dom_)}});
    const std::string body = i18n::trf("cap.model_gate.body", {{"model", label}});
    // A failure is looked up only when nothing is downloading, so a new try hides the error of the
    // one before at once.
    const std::optional<GateFailure> failed = progress ? std::nullopt : gate_failure(d, *offered);
    const std::string failed_text = failed ? failed->text.render() : std::string();
    const std::string failed_detail = failed ? failed->detail : std::string();
    const QString key =
        qs(progress ? "p" + *progress : "o" + title + body + "\x1f" + failed_text + "\x1f" + failed_detail);
    // The click handlers run long after `offered` is gone, so they need a copy of the id.
    const std::string model = *offered;
    gate_->show_keyed(key, [this, progress, title, body, model, failed_text, failed_detail] {
      ui::Box* g = model_gate_banner();
      if (progress) {
        // The whole progress line is part of the key, so each new percentage or speed builds this
        // form again, its Cancel button included.
        g->add(ui::label(14, 700, theme::strong_text(), ui::Fit::Wrap))->set_text(qs(*progress));
        // The download can be given up from where it was asked for; what the
        // user typed stays in the input.
        ui::Box* row = ui::hbox(8);
        ui::Box* cancel = ui::button(QStringLiteral("model-gate-dl-cancel"), say("cap.model_gate.cancel"),
                                     QMargins(16, 8, 16, 8), 11);
        cancel->border(theme::hairline())->text_color(theme::strong_text())->font(14, 700)->hover(ui::hover_accent_text());
        // A click that lands after the download ended (the gate not yet
        // redrawn) stops nothing and keeps the gate.
        connect(cancel, &ui::Box::clicked, this, [this, model] {
          if (d_.models.download_model != model) return;
          // Cancelling names the model, and dismissing then withdraws the request, so the offer
          // does not take the progress line's place.
          d_.models.cancel_download_of(model);
          d_.models.dismiss_model_gate();
        });
        row->add(cancel, 0, Qt::AlignVCenter);
        row->add_stretch();
        g->add(row);
      } else {
        g->add(ui::label(14, 700, theme::strong_text(), ui::Fit::Wrap))->set_text(qs(title));
        // After a failed try, why it failed takes the invitation's place, in
        // the error colour, the engine's own words as its tooltip: the gate
        // keeps its height, which a page that fills the window (a
        // conversation) cannot grow at the least window size.
        if (failed_text.empty()) {
          g->add(ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap))->set_text(qs(body));
        } else {
          ui::Text* why = g->add(ui::label(12, 500, ui::Banner::tone(true), ui::Fit::Wrap));
          why->id(QStringLiteral("model-gate-dl-err"))->set_text(qs(failed_text));
          if (!failed_detail.empty()) why->setToolTip(qs(failed_detail));
        }
        ui::Box* row = ui::hbox(8);
        ui::Box* dl = ui::cta(ui::button(QStringLiteral("model-gate-dl"), say("cap.model_gate.download"),
                                         QMargins(20, 8, 20, 8), 11));
        // No model is passed: which one to download is settled in the models state, not by the id
        // this gate was drawn with.
        connect(dl, &ui::Box::clicked, this, [this] { d_.models.confirm_model_download(); });
        ui::Box* cancel = ui::button(QStringLiteral("model-gate-cancel"), say("cap.model_gate.cancel"),
                                     QMargins(16, 8, 16, 8), 11);
        cancel->border(theme::hairline())->text_color(theme::strong_text())->font(14, 700)->hover(ui::hover_accent_text());
        connect(cancel, &ui::Box::clicked, this, [this] { d_.models.dismiss_model_gate(); });
        // Both stand where the download's Cancel stood a moment ago.
        if (auto g = guard_after_download(d_, model)) {
          // Each button needs a guard of its own, so the first gets a copy and the second takes
          // the original. The order matters, since `g` must not be used once it has been moved
          // from.
          dl->guard_clicks(*g);
          cancel->guard_clicks(std::move(*g));
        }
        row->add(dl, 0, Qt::AlignVCenter);
        row->add(cancel, 0, Qt::AlignVCenter);
        row->add_stretch();
        g->add(row);
      }
      // The card's column has no margins, so the gate brings its own and stays 16 px clear of the
      // card's edges.
      return margined(g);
    });
  } else if (no_model_notice(d, dom_)) {
    const QString title = qs(i18n::trf("cap.model_gate.title", {{"cap", name(dom_)}}));
    const QString why = say("cap.model_gate.none");
    // The leading letter keeps the three forms of the gate apart: "p" for progress, "o" for an
    // offer and "n" for no model. Two forms with the same text would still get different keys.
    gate_->show_keyed(QStringLiteral("n") + title + why, [this, title, why] {
      return margined(ui::Banner::notice(title)
                          .detail(why)
                          .dismiss(QStringLiteral("model-none-dismiss"), [this] { d_.models.dismiss_model_gate(); })
                          .build());
    });
    gate_->setVisible(true);
  } else {
    // Clearing drops the old widgets and hiding frees their space. heightForWidth() also reads
    // this visibility to decide whether the page asks for a minimum height.
    gate_->clear();
    gate_->setVisible(false);
  }

  // Switch failure of this capability.
  if (d.models.switch_error_domain == dom_ && d.models.switch_error) {
    const std::string err = d.models.switch_error->render();
    // The title is in the key beside the error, so a language switch redraws the card even when
    // the error text itself reads the same in both languages.
    const QString key = say("models.switch_err") + QChar(0x1f) + qs(err);
    switch_err_->show_keyed(key, [this, err] {
      return strip_card(ui::Banner::error(say("models.switch_err"))
                            .detail(qs(err))
                            .dismiss(QStringLiteral("switch-err-dismiss"), [this] { d_.models.dismiss_switch_error(); })
                            .build());
    });
  } else {
    switch_err_->clear();
    switch_err_->setVisible(false);
  }

  // The area is synced after the frame's own slots and before the strip is refreshed, so the
  // refresh sees this round's state of the page's notices and of the area's. Refreshing earlier
  // would work from the area's previous state.
  if (area_) area_->sync(d);
  strip_->refresh();
}

}  // namespace tavorin_desktop::views::capability
