/*
 * Shows a model's parameters in a modal card and sends each change to d_.params, keeping no values
 * of its own. The constructor builds the fixed frame; sync then fills it from the open panel and
 * calls build_body when the panel or the language is a new one. Number fields work directly on the
 * panel's text models, while the thinking and speech switches sit in slots that are rebuilt when
 * their key changes. The free functions above the dialog turn the state into labels, hints and the
 * set of switches to show.
 */
#include "desktop/src/views/models/params.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/models_text.h"
#include "desktop/src/rules/asr_options.h"

namespace tavorin_desktop::views::models::params {

using app::AsrSwitch;
using app::ModelParamsPanel;
using ui::say;

namespace {

constexpr int kCardWidth = 440;

theme::Pair accent() { return {"#C2410C", "#E8804F"}; }
theme::Pair warning() { return {"#A9710A", "#D9A441"}; }
theme::Pair input_fill() { return {"#FFFFFF", "#201F25"}; }

// The tone comes from source_tag. Whatever is neither "user" nor "factory" gets the built-in
// colour, so an unfamiliar source still has one.
theme::Pair tag_color(const std::string& tone) {
  if (tone == "user") return {"#5B7BB0", "#8FA8D0"};
  if (tone == "factory") return {"#5F5B53", "#A29D94"};
  return {"#8A857C", "#7A746B"};
}

QString qs_param(const std::string& s) { return QString::fromStdString(s); }

// Only the letters A to Z are folded, without regard to locale; other bytes must match exactly.
// "ASR-Large" equals "asr-large", and strings of different length never match.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns the first match in catalog order, or null. The pointer leads into the catalog itself, so
// it must not be kept beyond a change of that list.
const data::CatalogModel* entry_icase(const data::Catalog& catalog, const std::string& id) {
  for (const data::CatalogModel& m : catalog)
    if (same_ascii_case(m.id, id)) return &m;
  return nullptr;
}

// A labelled row: label and source tag on the left, the control in a
// 150-point column, the trailing element in a 40-point column.
ui::Box* label_row(const QString& label, ui::Text** tag_out, QWidget* control, QWidget* trailing) {
  ui::Box* row = ui::hbox(10);
  ui::Box* left = ui::hbox(6);
  ui::Text* l = ui::label(14, -1, theme::strong_text(), ui::Fit::Elide);
  l->set_text(label);
  left->add(l, 0, Qt::AlignVCenter);
  // The tag starts hidden because its source isn't known yet. The caller receives the label
  // through tag_out and shows it once there is a value; passing null gives a row without a tag.
  if (tag_out) {
    ui::Text* tag = ui::label(12, -1, {}, ui::Fit::Line);
    tag->hide();
    left->add(tag, 0, Qt::AlignVCenter);
    *tag_out = tag;
  }
  left->add_stretch();
  row->add(left, 1, Qt::AlignVCenter);
  ui::Box* ctl = ui::hbox(0);
  ctl->setMinimumWidth(150);  // wider when a pill group needs the room
  // The stretch pushes the control to the right edge of its column, so controls of different
  // widths end at the same line.
  ctl->add_stretch();
  if (control) ctl->add(control, 0, Qt::AlignVCenter);
  row->add(ctl, 0, Qt::AlignVCenter);
  if (trailing) {
    ui::Box* tail = ui::hbox(0);
    tail->setFixedWidth(40);
    tail->add_stretch();
    tail->add(trailing, 0, Qt::AlignVCenter);
    row->add(tail, 0, Qt::AlignVCenter);
  }
  return row;
}

ui::Box* pill_group() {
  ui::Box* g = ui::hbox(2);
  g->padding(2, 2)->radius(8)->background(theme::soft_fill());
  g->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return g;
}

// A pill doesn't remember or switch its state: active only picks the look at build time. The
// selection moves because the slot around the group is rebuilt under a new key after the click.
ui::Box* pill(const QString& id, const QString& label, bool active, std::function<void()> click) {
  ui::Box* b = ui::button(id, label, QMargins(12, 4, 12, 4), 6);
  if (active)
    b->background(input_fill())->text_color(theme::strong_text())->font(14, 500);
  else
    b->text_color(theme::secondary_text())->font(14);
  QObject::connect(b, &ui::Box::clicked, b, std::move(click));
  return b;
}

ui::Box* input_box(QMargins padding) {
  ui::Box* b = ui::hbox(0);
  b->padding(padding)->radius(7)->border(theme::hairline())->background(input_fill());
  return b;
}

// The style is tied to the object name, so the name set above and the one put into the selector
// must be the same, and the id must be usable as a style sheet identifier. The :focus rule repeats
// the settings so that no border appears while typing.
ui::TextInput* frameless(ui::TextModel* model, const QString& id) {
  auto* in = new ui::TextInput(model);
  in->setObjectName(id);
  in->setFrameShape(QFrame::NoFrame);
  in->setStyleSheet(QStringLiteral("QPlainTextEdit#%1, QPlainTextEdit#%1:focus "
                                   "{ border: none; background: transparent; padding: 0px; }")
                        .arg(id));
  return in;
}

// These short words go into both the element ids and the slot key, so they have to differ from one
// another.
const char* switch_word(AsrSwitch s) {
  switch (s) {
    case AsrSwitch::WordTimestamps: return "wts";
    case AsrSwitch::Diarization: return "diar";
    case AsrSwitch::Punctuation: return "punc";
    case AsrSwitch::Biasing: return "bias";
  }
  return "";
}

// No value means the user hasn't touched the switch since it was last settled, which is different
// from false. sync relies on this to decide between the pending choice and the one in effect.
std::optional<bool> pending_of(const ModelParamsPanel& p, AsrSwitch s) {
  switch (s) {
    case AsrSwitch::WordTimestamps: return p.pending_wts;
    case AsrSwitch::Diarization: return p.pending_diar;
    case AsrSwitch::Punctuation: return p.pending_punc;
    case AsrSwitch::Biasing: return p.pending_bias;
  }
  return std::nullopt;
}

}  // namespace

// ---- derivations ------------------------------------------------------------------

SourceTag source_tag(const std::string& src) {
  // Anything other than the two named sources counts as built in. The second member is the tone
  // that tag_color understands, so the two functions must use the same words.
  if (src == "user") return {"models.params.src_user", "user"};
  if (src == "factory") return {"models.params.src_factory", "factory"};
  return {"models.params.src_builtin", "builtin"};
}

// An optional without a value equals neither string, so a missing setting ends up as "def", and so
// does any text other than "true" and "false".
std::string thinking_active(const std::optional<std::string>& value) {
  if (value == "true") return "on";
  if (value == "false") return "off";
  return "def";
}

// busy is tested first: a new save that starts while saved is still set must read as saving.
std::string save_label_key(bool busy, bool saved) {
  if (busy) return "models.params.saving";
  if (saved) return "models.params.saved";
  return "models.params.save";
}

// Tells what the companion aligner for word timestamps still needs. The checks run from no
// companion or a download under way, through already installed, to a failed or outstanding
// download. The second member of Hint selects the warning colour, which a running download doesn't
// get.
std::optional<Hint> aligner_hint(const app::Desktop& d, const std::string& model_id) {
  const data::Catalog& catalog = d.models.catalog;
  const std::optional<std::string> aligner = transcribe::companion_aligner_for(catalog, model_id);
  if (!aligner) return std::nullopt;
  if (d.models.download_model == *aligner) return Hint{std::string(i18n::tr("models.params.wts_dl_downloading")), false};
  if (d.models.installed_ids.count(*aligner)) return std::nullopt;
  // The catalog is searched for the name and the size. An aligner that isn't listed there gives no
  // hint, because there would be nothing to name.
  for (const data::CatalogModel& m : catalog) {
    if (m.id != *aligner) continue;
    const std::string name = data::family_display_name(catalog, m);
    // A try that failed says why; Save tries again.
    if (auto failed = app::download_failure(d.models, *aligner)) {
      if (failed->reason)
        return Hint{i18n::trf("models.params.wts_dl_failed", {{"name", name}, {"e", failed->reason->render()}}), true};
      return Hint{i18n::trf("models.params.wts_dl_failed_plain", {{"name", name}}), true};
    }
    // A size of 0 means it isn't known, so a text without a size is used instead of promising a
    // download of zero bytes.
    if (m.size_bytes != 0)
      return Hint{i18n::trf("models.params.wts_dl_needed", {{"name", name}, {"size", models_text::human_size(m.size_bytes)}}),
                  true};
    return Hint{i18n::trf("models.params.wts_dl_needed_no_size", {{"name", name}}), true};
  }
  return std::nullopt;
}

AsrRows asr_rows(const app::Desktop& d, const std::string& model_id) {
  AsrRows r;
  // Word timestamps are decided by the transcription side, the other three by flags of the catalog
  // entry. Without such an entry those three keep the defaults of AsrRows.
  r.wts = d.transcribe.supports_word_timestamps(model_id);
  if (const data::CatalogModel* m = entry_icase(d.models.catalog, model_id)) {
    r.diar = m->diarization;
    r.punc = m->punctuation;
    r.bias = m->biasing;
  }
  return r;
}

// ---- the dialog --------------------------------------------------------------------

ParamsDialog::ParamsDialog(app::Desktop& d, QWidget* parent) : PageView(parent), d_(d) {
  // The frame is built once and most texts are left empty, since sync sets them and so follows a
  // language change. The cast below relies on modal_card giving the card a vertical box layout.
  card_ = ui::modal_card(this, QStringLiteral("params-card"), kCardWidth, 20, 16);
  auto* col = static_cast<QVBoxLayout*>(card_->layout());

  ui::Box* head = ui::hbox(10);
  ui::Box* titles = ui::vbox(2);
  titles->setMaximumWidth(346);
  title_ = ui::label(18, 700, theme::strong_text(), ui::Fit::Elide);
  title_->setObjectName(QStringLiteral("params-title"));
  titles->add(title_);
  subtitle_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  titles->add(subtitle_);
  head->add(titles, 1, Qt::AlignTop);
  ui::Box* close = ui::button(QStringLiteral("params-close"), QStringLiteral("✕"), QMargins(12, 4, 12, 4), 8);
  close->font(14)->text_color(theme::secondary_text())->hover(ui::hover_soft_fill());
  connect(close, &ui::Box::clicked, this, [this] { d_.params.close_model_params(); });
  head->add(close, 0, Qt::AlignTop);
  col->addWidget(head);

  loading_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
  loading_->setObjectName(QStringLiteral("params-loading"));
  col->addWidget(loading_);
  body_ = ui::vbox(12);
  body_->setObjectName(QStringLiteral("params-body"));
  col->addWidget(body_);
  invalid_ = ui::label(12, -1, accent(), ui::Fit::Wrap);
  invalid_->setObjectName(QStringLiteral("params-invalid"));
  col->addWidget(invalid_);
  error_ = ui::label(12, -1, accent(), ui::Fit::Wrap);
  error_->setObjectName(QStringLiteral("params-error"));
  col->addWidget(error_);

  footer_ = ui::hbox(10);
  reset_all_ = nullptr;
  ui::Box* reset = ui::button(QStringLiteral("params-reset-all"), {}, QMargins(), 0);
  reset->font(14)->text_color(accent());
  ui::Hover dim;
  dim.opacity = 0.8;
  reset->hover(dim);
  connect(reset, &ui::Box::clicked, this, [this] { d_.params.model_params_reset_all(); });
  // The label inside the button is kept so that sync can translate it without replacing the button
  // and its connection.
  reset_all_ = ui::button_label(reset);
  footer_->add(reset, 0, Qt::AlignVCenter);
  footer_->add_stretch();
  save_ = ui::button(QStringLiteral("params-save"), {}, QMargins(20, 8, 20, 8), 11);
  ui::cta(save_);
  connect(save_, &ui::Box::clicked, this, [this] { d_.params.model_params_apply(); });
  footer_->add(save_, 0, Qt::AlignVCenter);
  col->addWidget(footer_);

}


// Needs an open panel, which sync has checked before calling. It creates the rows but leaves tags
// and slots empty, so sync has to carry on after it and fill them in the same pass.
void ParamsDialog::build_body(const app::Desktop& d) {
  const ModelParamsPanel& p = *d.params.model_params;
  // The old rows go at once: a search by element id must find only the new ones.
  for (QWidget* w : body_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Taking the widget out of its parent removes it from searches immediately, while deleteLater
    // waits for the event loop, as the rebuild may have been set off by one of these very widgets.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  // takeAt hands over the layout item, which must be deleted here; deleting the item doesn't
  // delete its widget. Leftover items would keep their places above the new rows.
  QBoxLayout* bl = body_->box_layout();
  while (bl->count() > 0) delete bl->takeAt(0);
  // All of these point at widgets that are about to go, and sync uses a null slot as the sign that
  // the model has no such section. They must be reset before the new rows are made.
  tags_.clear();
  labels_.clear();
  think_ = nullptr;
  asr_ = nullptr;
  bias_hint_ = nullptr;
  hot_box_ = nullptr;

  if (p.thinking) {
    think_ = new ui::Slot;
    body_->add(think_);
  }
  for (const app::ParamSpec& s : p.specs) {
    const std::string key(s.key);
    // The text belongs to the panel, and the field only edits it. If the panel has no input for a
    // key, the row appears with an empty box.
    ui::TextModel* model = p.input(key);
    ui::Box* box = input_box(QMargins(8, 4, 8, 4));
    box->setFixedWidth(110);
    if (model) box->add(frameless(model, qs_param("param-" + key)), 1);
    ui::Box* rst = ui::button(qs_param("rst-" + key), say("models.params.reset_one"), QMargins(), 0);
    rst->font(12)->text_color(theme::secondary_text());
    ui::Hover h;
    h.text = accent();
    rst->hover(h);
    // No value asks for the parameter's own setting to be dropped, in the same way as the default
    // pill for thinking does. key is copied because the handler outlives the loop.
    connect(rst, &ui::Box::clicked, this, [this, key] { d_.params.model_params_set_one(key, std::nullopt); });
    ui::Text* tag = nullptr;
    body_->add(label_row(say(s.label_key), &tag, box, rst));
    tags_.emplace_back(key, tag);
  }
  if (p.is_asr) {
    asr_ = new ui::Slot;
    body_->add(asr_);
    bias_hint_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
    bias_hint_->setContentsMargins(0, 4, 0, 0);
    bias_hint_->set_text(say("models.params.biasing.hint"));
    body_->add(bias_hint_);
    // The hot words are free text in a model owned by the panel, so the dialog only lends a view
    // of it. The box is always made for a speech model, and sync decides whether it is seen.
    hot_box_ = input_box(QMargins(8, 6, 8, 6));
    hot_box_->add(frameless(p.hotwords_input.get(), QStringLiteral("params-hotwords")), 1);
    body_->add(hot_box_);
  }
}

void ParamsDialog::sync(const app::Desktop& d) {
  // Without an open panel the widgets stay as they were; the next panel brings its own number and
  // so a new body.
  if (!d.params.model_params) return;
  const ModelParamsPanel& p = *d.params.model_params;
  const bool en = i18n::english();
  title_->set_text(say("models.params.title") + QStringLiteral(" · ") + qs_param(p.label));
  subtitle_->set_text(say("models.params.subtitle"));

  // The fields hold pointers to the panel's text models, so a new panel needs new fields. Panel
  // number 3 in English gives "3e"; switching the language gives "3z" and also rebuilds, because
  // the row labels are written only in build_body.
  const std::string body_key = std::to_string(p.open_seq) + (en ? "e" : "z");
  if (body_key != body_key_) {
    build_body(d);
    body_key_ = body_key;
  }

  // Loading is shown only while the panel is busy and has no rows yet. During a save the rows are
  // already there, so the form stays in view.
  const bool show_body = !p.busy || !p.rows.empty();
  loading_->set_text(say("models.params.loading"));
  loading_->setVisible(!show_body);
  body_->setVisible(show_body);
  invalid_->setVisible(show_body && p.invalid.has_value());
  if (p.invalid) {
    // The raw key serves as the name until a spec with that key supplies a translated label. The
    // problem itself is a text key, filled in with this name and the rejected value.
    std::string label = p.invalid->key;
    for (const app::ParamSpec& spec : p.specs)
      if (spec.key == p.invalid->key) label = std::string(i18n::tr(spec.label_key));
    invalid_->set_text(qs_param(i18n::trf(p.invalid->problem, {{"name", label}, {"value", p.invalid->value}})));
  }
  error_->setVisible(show_body && p.error.has_value());
  if (p.error) error_->set_text(qs_param(i18n::trf("models.params.err", {{"e", p.error->render()}})));
  footer_->setVisible(show_body);
  if (reset_all_) reset_all_->set_text(say("models.params.reset_all"));
  if (ui::Text* t = ui::button_label(save_)) t->set_text(say(save_label_key(p.busy, p.saved)));

  // A parameter without a row has no stored value and so no source to name; its tag is hidden,
  // which also undoes a tag shown before a reset.
  for (auto& [key, tag] : tags_) {
    const data::ParamRow* r = p.row(key);
    tag->setVisible(r != nullptr);
    if (!r) continue;
    const SourceTag st = source_tag(r->src);
    tag->set_text(say(st.label_key));
    tag->color(tag_color(st.tone));
  }

  if (think_) {
    const data::ParamRow* r = p.row("thinking");
    const std::string active = thinking_active(r ? std::optional<std::string>(r->value) : std::nullopt);
    // The control character stands in for the source when there is no row, so that a missing row
    // and a row with an empty source give different keys. A value of "true" set by the user and a
    // default thus never share a key.
    const std::string src = r ? r->src : std::string("\x1e");
    think_->show_keyed(qs_param(active + '\x1f' + src + (en ? "e" : "z")), [this, active, r, src] {
      ui::Box* g = pill_group();
      g->add(pill("th-on", say("models.params.think_on"), active == "on",
                  [this] { d_.params.model_params_set_one("thinking", std::string("true")); }));
      g->add(pill("th-off", say("models.params.think_off"), active == "off",
                  [this] { d_.params.model_params_set_one("thinking", std::string("false")); }));
      g->add(pill("th-def", say("models.params.think_default"), active == "def",
                  [this] { d_.params.model_params_set_one("thinking", std::nullopt); }));
      ui::Text* tag = nullptr;
      ui::Box* row = label_row(say("models.params.thinking"), &tag, g, nullptr);
      if (r) {
        const SourceTag st = source_tag(src);
        tag->set_text(say(st.label_key));
        tag->color(tag_color(st.tone));
        tag->show();
      }
      return row;
    });
  }

  if (asr_) {
    const std::string model = p.model_id;
    const AsrRows rows = asr_rows(d, model);
    // A flat copy of what each switch shows. The slot's builder captures these copies and doesn't
    // have to read the panel again.
    struct Shown {
      AsrSwitch which;
      const char* label_key;
      bool value;
    };
    std::vector<Shown> shown;
    // A pending choice wins over the setting in effect, even if it is false. That is why the click
    // shows at once although nothing has been saved.
    auto value_of = [&](AsrSwitch s) { return pending_of(p, s).value_or(d.params.switch_in_effect(s, model)); };
    if (rows.wts) shown.push_back({AsrSwitch::WordTimestamps, "models.params.word_timestamps", value_of(AsrSwitch::WordTimestamps)});
    if (rows.diar) shown.push_back({AsrSwitch::Diarization, "models.params.diarization", value_of(AsrSwitch::Diarization)});
    if (rows.punc) shown.push_back({AsrSwitch::Punctuation, "models.params.punctuation", value_of(AsrSwitch::Punctuation)});
    if (rows.bias) shown.push_back({AsrSwitch::Biasing, "models.params.biasing", value_of(AsrSwitch::Biasing)});
    std::optional<Hint> hint;
    // The aligner matters only when word timestamps are supported and switched on, pending choice
    // included, so the hint comes and goes with the pill.
    if (rows.wts && value_of(AsrSwitch::WordTimestamps)) hint = aligner_hint(d, model);
    std::string key = en ? "e" : "z";
    // Word timestamps on and diarization off in English give "ewts1diar0". An unsupported switch
    // adds nothing, and the hint's text and colour are appended, so progress from needed to
    // downloading also renews the rows.
    for (const Shown& s : shown) key += std::string(switch_word(s.which)) + (s.value ? "1" : "0");
    if (hint) key += '\x1f' + hint->text + (hint->warning ? "w" : "m");
    asr_->show_keyed(qs_param(key), [this, shown, hint, model] {
      ui::Box* col = ui::vbox(12);
      for (const Shown& s : shown) {
        // The model id is part of the element id, as in "wts-", the model, then "-true" for the on
        // pill. which and model are copied into the handlers, which run after the builder has
        // finished.
        const std::string prefix = std::string(switch_word(s.which)) + "-" + model + "-";
        ui::Box* g = pill_group();
        const AsrSwitch which = s.which;
        g->add(pill(qs_param(prefix + "true"), say("models.params.toggle_on"), s.value,
                    [this, which, model] { d_.params.set_pending_switch(which, model, true); }));
        g->add(pill(qs_param(prefix + "false"), say("models.params.toggle_off"), !s.value,
                    [this, which, model] { d_.params.set_pending_switch(which, model, false); }));
        col->add(label_row(say(s.label_key), nullptr, g, nullptr));
        // The hint belongs directly below its own switch, so it is added inside the loop and not
        // after it.
        if (which == AsrSwitch::WordTimestamps && hint) {
          ui::Text* t = ui::label(12, -1, hint->warning ? warning() : theme::secondary_text(), ui::Fit::Wrap);
          t->setObjectName(QStringLiteral("params-wts-hint"));
          t->setContentsMargins(0, 4, 0, 0);
          t->set_text(qs_param(hint->text));
          col->add(t);
        }
      }
      return col;
    });
    // The slot is hidden when the model supports none of the switches. The hot words field depends
    // on support for biasing and not on the switch, so the words can be edited while biasing is
    // off.
    asr_->setVisible(!shown.empty());
    bias_hint_->setVisible(rows.bias);
    hot_box_->setVisible(rows.bias);
  }
}

}  // namespace tavorin_desktop::views::models::params
