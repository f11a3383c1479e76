/*
 * Shows the state of a benchmark in a modal card and hands the clicks to the controller. body()
 * and buttons() derive from that state what the card holds; sync() joins it all into one text key
 * and calls build() only when the key differs from the last one. build() empties the card and
 * fills it again from top to bottom: header, body, export rows, buttons. A click changes nothing
 * in the dialog itself; its effect appears with the next sync(). Whatever build() shows must
 * therefore be part of the key, or a change to it would leave the old card standing.
 */
#include "desktop/src/views/bench.h"

#include <QLayout>

#include <algorithm>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/bench_text.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/export_row.h"

namespace tavorin_desktop::views::bench {

namespace {

theme::Pair muted() { return theme::secondary_text(); }
theme::Pair strong() { return theme::strong_text(); }
theme::Pair alert() { return {"#C2410C", "#E8804F"}; }
theme::Pair confirm() { return {"#27538F", "#8FA8D0"}; }

// The mark is a single key kept in the conversation state, so it holds only until another key
// replaces it.
bool copied(const app::Desktop& d) { return d.convo.copied_key == "bench-copy"; }

// `color` is used for the text and for the border under the pointer; at rest the border is
// neutral.
ui::Box* dialog_button(const QString& id, std::string_view key, theme::Pair color) {
  ui::Box* b = ui::button(id, ui::say(key));
  ui::Look look;
  look.background = theme::Pair("#FFFFFF", "#201F25");
  look.border = theme::Pair("#0000001A", "#FFFFFF1F");
  look.border_width = QMargins(1, 1, 1, 1);
  look.radius = 11;
  look.text = color;
  look.hover.border = color;
  b->set_look(look);
  b->padding(8, 16)->font(14, 600);
  return b;
}

}  // namespace

// The order of the tests is the precedence: a run in progress hides an earlier error or result,
// and an error hides a result. build() relies on it when it dereferences `bench_error` for Failed
// and `bench_result` for Result without testing them.
Body body(const app::Desktop& d) {
  const auto& b = d.bench;
  if (b.bench_running) return Body::Running;
  if (b.bench_error) return Body::Failed;
  if (!b.bench_result) return Body::NoResult;
  return Body::Result;
}

// Follows the precedence of body(): copy and export are offered only where the measured rows show.
// After a failure, or without a result, rerun and close remain.
std::vector<std::string> buttons(const app::Desktop& d) {
  const auto& b = d.bench;
  if (b.bench_running) return {"bench-stop", "bench-close"};
  std::vector<std::string> out;
  if (b.bench_result && !b.bench_error) out = {"bench-copy", "bench-export"};
  out.push_back("bench-rerun");
  out.push_back("bench-close");
  return out;
}

// The card lives as long as the dialog; only its content is replaced. The first sync() fills it,
// since `shown_` starts empty and a key never is.
BenchDialog::BenchDialog(app::Desktop& d, QWidget* parent) : PageView(parent), d_(d) {
  card_ = ui::modal_card(this, QStringLiteral("bench-card"), 420, 20, 16);
}

// "\x01" stands for an absent action error or export path, so that an empty text still differs
// from none. `bench_error` needs no such mark, as the body number already tells.
void BenchDialog::sync(const app::Desktop& d) {
  const auto& b = d.bench;
  // Everything the card shows, in one text: the card is rebuilt only when it
  // changes (a language or theme switch included).
  std::string key = std::to_string(int(body(d))) + '\x1f' + (i18n::english() ? "en" : "zh") +
                    (theme::LIGHT ? "L" : "D") + (copied(d) ? "c" : "") + '\x1f' + b.bench_model.value_or("") +
                    '\x1f' + (b.bench_error ? b.bench_error->render() : "") + '\x1f' +
                    (b.bench_action_error ? b.bench_action_error->render() : "\x01") + '\x1f' +
                    b.bench_export_path.value_or("\x01") + '\x1f' + d.models.model_label(b.bench_model.value_or(""));
  if (b.bench_result) {
    key += '\x1f' + b.bench_result->task_label;
    for (const auto& r : bench_text::metric_rows(*b.bench_result)) key += '\x1f' + r.label_key + '=' + r.value;
  }
  for (const auto& id : buttons(d)) key += '\x1f' + id;
  // With an equal key the widgets stay as they are, so repeated calls cost only the building of
  // the key.
  if (key == shown_) return;
  shown_ = std::move(key);
  build(d);
}

void BenchDialog::build(const app::Desktop& d) {
  const auto& b = d.bench;
  auto* cl = card_->layout();
  // takeAt() hands over the layout item but not its widget, so both are disposed of here. A
  // rebuild may be set off by a click on one of these buttons, and deleteLater() keeps the sender
  // alive until its signal has returned. Until then the widget is still a child of the card, hence
  // hide().
  while (QLayoutItem* it = cl->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }

  // Header.
  auto* head = ui::vbox(4);
  head->add(ui::label(18, 600, strong())->set_text(ui::say("bench.title"))->id("bench-title"));
  auto* sub = ui::trunc_block(QString::fromStdString(d.models.model_label(b.bench_model.value_or(""))));
  sub->px(14)->color(muted())->id("bench-model");
  head->add(sub);
  cl->addWidget(head);

  // Body.
  switch (body(d)) {
    case Body::Running: {
      auto* t = ui::label(14, -1, muted(), ui::Fit::Wrap)->set_text(ui::say("bench.running_hint"));
      t->id("bench-running");
      cl->addWidget(t);
      break;
    }
    case Body::Failed: {
      auto* box = ui::vbox(0);
      // Keeps a long error text from stretching the card.
      box->setMaximumHeight(160);
      box->setObjectName("bench-error-box");
      auto* t = ui::label(14, -1, alert(), ui::Fit::Wrap)->set_text(QString::fromStdString(b.bench_error->render()));
      t->id("bench-error");
      box->add(t, 1, Qt::AlignTop);
      cl->addWidget(box);
      break;
    }
    case Body::NoResult:
      cl->addWidget(ui::label(14, -1, muted())->set_text(ui::say("bench.no_result"))->id("bench-no-result"));
      break;
    case Body::Result: {
      auto* rows = ui::vbox(4);
      rows->setObjectName("bench-metrics");
      auto* task = ui::trunc_block(QString::fromStdString(b.bench_result->task_label));
      task->px(12)->color(muted())->id("bench-task");
      rows->add(task);
      // The label column is 88 px, wider when a label needs it: a label is
      // never cut, and the values still line up.
      std::vector<ui::Text*> labels;
      int label_width = 88;
      for (const auto& m : bench_text::metric_rows(*b.bench_result)) {
        auto* row = ui::hbox(8);
        row->font(14);
        // The part after the last dot names the row: a key "x.y.speed" gives "bench-row-speed".
        // Without a dot, rfind() gives npos, npos + 1 wraps to 0, and the whole key is used.
        row->setObjectName(QString::fromStdString("bench-row-" + m.label_key.substr(m.label_key.rfind('.') + 1)));
        auto* label = ui::label(14, -1, muted(), ui::Fit::Line)->set_text(ui::say(m.label_key));
        label_width = std::max(label_width, label->sizeHint().width());
        labels.push_back(label);
        row->add(label);
        row->add(ui::label(14, -1, {})->set_text(QString::fromStdString(m.value))->id("bench-value"), 1);
        rows->add(row);
      }
      // The widest label is known only after the loop: width hints of 70, 95 and 60 raise the 88
      // to 95, and all three labels get 95.
      for (ui::Text* label : labels) label->setFixedWidth(label_width);
      cl->addWidget(rows);
      break;
    }
  }

  // The export rows.
  QPointer<app::Desktop> self(&d_);
  // `self` turns null once the controller is gone, so a handler that outlives it does nothing.
  // Both export rows share this one.
  auto reveal = [self](const std::string& path) {
    if (self) self->bench.reveal_export(path);
  };
  // Separate from `bench_error`: a failed action adds a row below the body and leaves the measured
  // rows in place. This row and the path row can show together.
  if (b.bench_action_error)
    cl->addWidget(export_row::export_result_row(
        "bench-err", *b.bench_action_error,
        [self] {
          if (self) self->bench.dismiss_bench_error();
        },
        reveal));
  if (b.bench_export_path)
    cl->addWidget(export_row::export_result_row(
        "bench-path", *b.bench_export_path,
        [self] {
          if (self) self->bench.dismiss_bench_path();
        },
        reveal));

  // Buttons.
  auto* row = new QWidget;
  row->setObjectName("bench-buttons");
  auto* flow = new ui::FlowLayout(row, 12, 12);
  for (const auto& id : buttons(d)) {
    ui::Box* btn = nullptr;
    const QString qid = QString::fromStdString(id);
    if (id == "bench-stop") {
      btn = dialog_button(qid, "bench.stop", alert());
      connect(btn, &ui::Box::clicked, this, [self] {
        if (self) self->bench.stop_bench();
      });
    } else if (id == "bench-copy") {
      // The label and colour change through a rebuild, which happens because copied() is part of
      // the key.
      btn = dialog_button(qid, copied(d) ? "bench.copied" : "bench.copy", copied(d) ? confirm() : strong());
      connect(btn, &ui::Box::clicked, this, [self] {
        if (self) self->bench.copy_bench();
      });
    } else if (id == "bench-export") {
      btn = dialog_button(qid, "bench.export", strong());
      connect(btn, &ui::Box::clicked, this, [self] {
        if (self) self->bench.export_bench();
      });
    } else if (id == "bench-rerun") {
      btn = dialog_button(qid, "bench.rerun", strong());
      // Copied into the handler, which runs long after this function has returned; it is empty
      // when no model is set.
      const std::string model = b.bench_model.value_or("");
      connect(btn, &ui::Box::clicked, this, [self, model] {
        if (self) self->bench.start_bench(model);
      });
    } else {
      // Takes "bench-close" and also any id without a branch above, so a new id in buttons() needs
      // its own branch here.
      btn = dialog_button(qid, "bench.close", muted());
      connect(btn, &ui::Box::clicked, this, [self] {
        if (self) self->bench.close_bench();
      });
    }
    flow->addWidget(btn);
  }
  cl->addWidget(row);
}

}  // namespace tavorin_desktop::views::bench
