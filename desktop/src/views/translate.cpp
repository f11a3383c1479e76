// The stream header comes before every Qt header (it names a member `emit`).
#include "desktop/src/flows/translation.h"

#include "desktop/src/views/translate.h"

#include <QBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/stream_text.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/capability.h"

namespace tavorin_desktop::views::translate {

namespace {
using ui::qs;
using ui::say;
constexpr int kPickerWidth = 220;
constexpr int kPickerMaxHeight = 320;
// Measured from the top of the direction slot, not its bottom, to the top of a list opened below
// it. place_picker takes the slot's height off this number to find the visible gap.
constexpr int kPickerDrop = 46;

theme::Pair muted() { return {"#8A857C", "#7A746B"}; }

// Fixed size policies hold the chip at the size of its content, so free room in the toolbar goes
// to the stretch and not to the chip. An empty id leaves the box unnamed.
ui::Box* chip_box(const QString& id) {
  ui::Box* b = ui::hbox(8);
  if (!id.isEmpty()) b->id(id);
  b->padding(QMargins(12, 6, 12, 6))->radius(10)->border(theme::hairline())->background(theme::surface());
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// The Ignored width policy with stretch 1 makes a column's width independent of its text. In an
// area 801 pixels wide the one-pixel divider leaves 400 for each side, and a long line on one side
// does not squeeze the other.
ui::Box* column() {
  ui::Box* c = ui::vbox(8);
  c->padding(QMargins(20, 20, 20, 20));
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp.setHorizontalStretch(1);
  c->setSizePolicy(sp);
  c->setMinimumWidth(0);
  return c;
}

ui::Box* divider(bool vertical) {
  ui::Box* b = ui::hbox(0);
  b->background(theme::hairline());
  if (vertical) b->setFixedWidth(1); else b->setFixedHeight(1);
  return b;
}
}  // namespace

// The tail is a message rendered on each call and put after the first translate_tail_at bytes of
// the output. With 5 bytes of output and an offset of 5, the whole output comes first and the tail
// follows; with an offset of 6 the tail is skipped. The tail is tested before the empty output, so
// a run that produced nothing can still show its tail in the normal colour.
ResultLine result_line(const app::Desktop& d) {
  const auto& t = d.translate;
  if (t.translate_tail && t.translate_tail_at <= t.translate_output.size())
    return {t.translate_output.substr(0, t.translate_tail_at) + t.translate_tail->render(), false};
  if (!t.translate_output.empty()) return {t.translate_output, false};
  return {std::string(i18n::tr(t.translate_busy ? "cap.translate.busy" : "cap.translate.output_placeholder")), true};
}

std::optional<std::string> direction_text(const app::Desktop& d) {
  auto f = d.translate.facet();
  if (!f) return std::nullopt;
  return translation::direction_label(*f, d.translate.translate_to_zh, d.translate.translate_target, i18n::english());
}

TranslateArea::TranslateArea(app::Desktop& d, QWidget* parent) : app::WorkArea(parent), d_(d) {
  setObjectName("translate-area");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  clear_row_ = new ui::Slot;
  root->addWidget(clear_row_);

  ui::Box* cols = ui::hbox(0);
  // Small enough that the whole page fits the window's smallest size.
  cols->setMinimumHeight(140);
  ui::Box* src = column();
  source_label_ = ui::label(12, 700, theme::secondary_text());
  src->add(source_label_);
  // The input gets a pointer to the translate_input string in the app state, which is why
  // do_translate needs no argument. That state has to outlive the widget.
  auto* input = new ui::TextInput(&d_.translate.translate_input);
  input->setObjectName("translate-input");
  input->setStyleSheet("QPlainTextEdit { background: transparent; border: none; padding: 0; }");
  // The input grows with its text up to its line limit; it starts at the top
  // of the column, under its label.
  src->add(input, 0, Qt::AlignTop);
  src->add_stretch();
  cols->add(src, 1);
  cols->add(divider(true));
  ui::Box* res = column();
  target_label_ = ui::label(12, 700, theme::secondary_text());
  res->add(target_label_);
  // The translation scrolls in its own area, which takes the column's height:
  // however long it grows, the toolbar with Stop stays in view.
  output_ = new ui::StreamText(14);
  output_->setObjectName("translate-output");
  // A few lines at the least: at the window's smallest size the column has
  // no more room once the readout is shown.
  output_->setMinimumHeight(64);
  res->add(output_, 1);
  truncated_ = ui::label(12, -1, theme::Pair("#C2410C", "#E8804F"), ui::Fit::Wrap);
  truncated_->id("translate-truncated");
  res->add(truncated_);
  readout_ = ui::label(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  readout_->id("translate-readout");
  res->add(readout_);
  cols->add(res, 1);
  root->addWidget(cols, 1);
  root->addWidget(divider(false));

  ui::Box* bar = ui::hbox(12);
  bar->padding(QMargins(20, 12, 20, 12));
  direction_ = new ui::Slot;
  bar->add(direction_, 0, Qt::AlignVCenter);
  bar->add_stretch();
  on_device_ = ui::label(12, -1, theme::secondary_text());
  bar->add(on_device_, 0, Qt::AlignVCenter);
  copy_ = new ui::Slot;
  bar->add(copy_, 0, Qt::AlignVCenter);
  primary_ = new ui::Slot;
  bar->add(primary_, 0, Qt::AlignVCenter);
  root->addWidget(bar);

  // The list is not added to the root layout, so it takes no room in the page and can lie over it.
  // place_picker sets its position.
  picker_ = ui::vbox(1);
  picker_->id("lang-picker");
  picker_->background(theme::surface())->border(theme::hairline())->radius(12)->padding(8, 8);
  picker_->shadow(ui::Shadow{theme::Pair("#1E1C281F", "#0806108A"), QPointF(0, 8), 28, 0});
  picker_->setFixedWidth(kPickerWidth);
  picker_->setMaximumHeight(kPickerMaxHeight);
  picker_list_ = picker_;
  picker_->setParent(this);
  picker_->hide();
  // Has to come last, because sync writes to the labels, the slots and the list created above. The
  // area is not visible yet at this point, so the list stays closed even if lang_picker_open is
  // set.
  sync(d_);
}

TranslateArea::~TranslateArea() {
  // Once place_picker has moved the list to the popup host, it is no longer a child of this area
  // and would outlive it. While it is still a child, Qt deletes it with the area. If the host went
  // first, the QPointer is null and there is nothing to delete.
  if (picker_ && picker_->parentWidget() != this) delete picker_.data();
}

// Moves the list under the popup host when there is one, else keeps it in this area, then
// positions it by the direction slot. It runs on every sync with the list open and on resizes, so
// it must stand being repeated.
void TranslateArea::place_picker() {
  if (!picker_) return;
  app::PopupHost* root = app::PopupHost::of(this);
  QWidget* parent = root ? static_cast<QWidget*>(root) : this;
  // Handing the list over only when its parent differs keeps repeated calls from registering it
  // with the host again.
  if (picker_->parentWidget() != parent) {
    if (root) root->show_popup(picker_); else picker_->setParent(this);
  }
  // The size has to be settled first, since the fit test below reads the list's height. The
  // mapping then gives the position in the parent's coordinates, the ones that move uses.
  picker_->adjustSize();
  QPoint at = direction_->mapTo(parent, QPoint(0, kPickerDrop));
  // The toolbar sits low in the window: a list that would run past the
  // bottom edge opens above the chip instead, the same gap away.
  if (at.y() + picker_->height() > parent->height()) {
    // Example: a slot 34 high with its top at 500, a list 300 high and a parent 640 high. Below,
    // the list would start at 546 and end at 846, so it goes above: the gap is 46 - 34 = 12 and
    // the top is 500 - 12 - 300 = 188.
    const int gap = kPickerDrop - direction_->height();
    const int above = direction_->mapTo(parent, QPoint(0, 0)).y() - gap - picker_->height();
    // When there is no room above either, the list keeps its place below the slot and runs past
    // the edge.
    if (above >= 0) at.setY(above);
  }
  picker_->move(at);
  picker_->show();
  picker_->raise();
}

// A list living under the popup host is not hidden along with this area, so it is hidden by hand.
// lang_picker_open stays as it was, and a later sync with the area visible opens the list again.
void TranslateArea::hideEvent(QHideEvent* e) {
  if (picker_) picker_->hide();
  app::WorkArea::hideEvent(e);
}

void TranslateArea::resizeEvent(QResizeEvent* e) {
  app::WorkArea::resizeEvent(e);
  if (picker_ && picker_->isVisible()) place_picker();
}

void TranslateArea::sync(const app::Desktop& d) {
  const auto& t = d.translate;
  const bool busy = t.translate_busy;
  const bool english = i18n::english();
  const QString lang_tag = english ? "en" : "zh";

  // The key names what the row depends on, the language and the busy flag: "en1" is English during
  // a run. The other slots below build their keys the same way, so anything new that a builder
  // reads must also go into its key.
  clear_row_->show_keyed(lang_tag + (busy ? "1" : "0"), [this, busy] {
    ui::Box* row = ui::hbox(8);
    row->padding(QMargins(16, 16, 16, 0));
    row->add(capability::clear_btn(data::Domain::Translate, busy, [this] { d_.translate.clear(); }));
    row->add_stretch();
    return row;
  });

  source_label_->set_text(say("cap.translate.source"));
  target_label_->set_text(say("cap.translate.target"));
  const ResultLine line = result_line(d);
  output_->set_colors(theme::strong_text(), muted());
  // A muted line goes in as the placeholder with empty text, which also takes the previous
  // translation off the screen when a new run starts with no output.
  if (line.muted) {
    output_->set_placeholder(qs(line.text));
    output_->show_text({});
  } else {
    output_->show_text(line.text);
  }
  truncated_->set_text(say("cap.translate.truncated"));
  // The truncation note and the timings wait for the end of the run, so values left from an
  // earlier run do not show beside a growing translation.
  truncated_->setVisible(t.translate_truncated && !busy);
  std::optional<std::string> readout;
  if (!busy && t.translate_timings) readout = timings::Timings::readout_line(*t.translate_timings, false);
  readout_->setVisible(readout.has_value());
  if (readout) readout_->set_text(qs(*readout));
  on_device_->set_text(say("cap.on_device_inference"));

  // Direction area.
  const auto facet = t.facet();
  const std::optional<std::string> label = direction_text(d);
  // The manual flag is part of the key because the same label can come from either mode, while the
  // last item in the row differs: a reset button when manual, a plain note when automatic.
  const QString dir_key = lang_tag + qs(label.value_or("")) + (t.translate_manual ? "m" : "a");
  direction_->show_keyed(dir_key, [this, label, manual = t.translate_manual] {
    if (!label) {
      ui::Box* chip = chip_box({});
      chip->add(ui::label(14, 700, theme::strong_text(), ui::Fit::Line))->set_text(say("cap.translate.dir"));
      return static_cast<QWidget*>(chip);
    }
    ui::Box* row = ui::hbox(8);
    ui::Box* chip = chip_box("translate-dir");
    chip->clickable()->hover(ui::hover_accent_text());
    chip->add(ui::label(14, 700, theme::strong_text(), ui::Fit::Line))->set_text(qs(*label));
    chip->add(ui::label(12, -1, muted(), ui::Fit::Line))->set_text(QString::fromUtf8("▾"));
    connect(chip, &ui::Box::clicked, this, [this] { d_.translate.toggle_lang_picker(); });
    row->add(chip, 0, Qt::AlignVCenter);
    ui::Box* swap = chip_box("translate-swap");
    swap->padding(QMargins(8, 6, 8, 6))->clickable()->hover(ui::hover_accent_text());
    swap->add(ui::label(14, -1, theme::strong_text(), ui::Fit::Line))->set_text(QString::fromUtf8("⇄"));
    connect(swap, &ui::Box::clicked, this, [this] { d_.translate.swap_direction(); });
    row->add(swap, 0, Qt::AlignVCenter);
    if (manual) {
      ui::Box* reset = ui::button("translate-auto-reset", say("cap.translate.auto_reset"), QMargins(8, 6, 8, 6), 10);
      reset->font(12)->text_color(theme::secondary_text())->hover(ui::hover_strong_text());
      connect(reset, &ui::Box::clicked, this, [this] { d_.translate.reset_auto_direction(); });
      row->add(reset, 0, Qt::AlignVCenter);
    } else {
      // Same margins and font size as the reset button, so the text sits in the same place when
      // the mode changes.
      ui::Text* autol = ui::label(12, -1, muted(), ui::Fit::Line);
      autol->id("translate-auto");
      autol->setContentsMargins(8, 6, 8, 6);
      autol->set_text(say("cap.translate.auto"));
      row->add(autol, 0, Qt::AlignVCenter);
    }
    return static_cast<QWidget*>(row);
  });

  // Language list.
  std::vector<std::string> codes;
  // The key holds the target, the interface language and each entry's code and name, such as
  // "en|en|de=German". The target belongs in it because its entry has a colour of its own. Without
  // a facet there are no entries, and the list is emptied.
  std::string key = t.translate_target + (english ? "|en" : "|zh");
  std::vector<data::TranslationLang> langs;
  if (facet) langs = translation::picker_langs(*facet);
  for (const auto& l : langs) key += "|" + l.code + "=" + translation::lang_name(l, english);
  if (key != picker_key_) {
    picker_key_ = key;
    // Taking an item out of a layout does not delete the widget it holds, so both are deleted
    // here.
    while (auto* item = picker_list_->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const auto& l : langs) {
      ui::Box* entry = ui::button(qs("lang-" + l.code), qs(translation::lang_name(l, english)), QMargins(12, 8, 12, 8), 8);
      entry->font(14)->hover(ui::hover_soft_fill());
      entry->text_color(l.code == t.translate_target ? theme::primary() : theme::strong_text());
      // Copied for the click handler, since langs is gone when sync returns.
      const std::string code = l.code;
      connect(entry, &ui::Box::clicked, this, [this, code] { d_.translate.pick_target(code); });
      picker_list_->add(entry);
      // A child added to a parent that is already visible does not appear at once by itself, and
      // place_picker measures the list just below.
      entry->show();
    }
  }
  // Comes after the rebuild so that the list is measured with its new entries. Without a facet
  // there is nothing to pick from, and the list closes whatever the flag says.
  if (t.lang_picker_open && facet && isVisible()) place_picker(); else if (picker_) picker_->hide();

  // Copy and the primary button.
  const bool copied = d.convo.copied_key && *d.convo.copied_key == "copy-translate";
  copy_->show_keyed(lang_tag + (copied ? "c" : "n"), [this, copied] {
    // The text is worked out at the click, not when the button is built, so the button need not be
    // rebuilt as the output grows.
    return capability::copy_btn("copy-translate", copied, [this] {
      d_.convo.do_copy("copy-translate", result_line(d_).text);
    });
  });
  primary_->show_keyed(lang_tag + (busy ? "s" : "t"), [this, busy] {
    if (busy)
      return capability::primary_btn(say("cap.btn.stop"), "btn-translate-stop", [this] { d_.translate.stop_translate(); });
    return capability::primary_btn(say("cap.btn.translate"), "btn-translate", [this] { d_.translate.do_translate(); });
  });
}

}  // namespace tavorin_desktop::views::translate
