#include "desktop/src/views/models/paging.h"

#include "desktop/src/app/app.h"
#include "desktop/src/models_text.h"

namespace tavorin_desktop::views::models {

using Kind = app::ModelsState::PagerKind;
using ui::say;

const char* pager_word(Kind kind) { return kind == Kind::Mine ? "mine" : "discover"; }

ui::Box* nav_btn(Kind kind, std::string_view key, const QString& label, bool enabled, size_t target,
                 app::Desktop& d) {
  ui::Box* b = ui::hbox(0);
  b->id(QString::fromLatin1(pager_word(kind)) + "-page-" + QString::fromLatin1(key.data(), qsizetype(key.size())));
  b->padding(4, 8)->radius(6)->font(14);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->add(new ui::Text(label));
  if (enabled) {
    b->text_color(theme::strong_text())->hover(ui::hover_soft_fill())->clickable();
    QObject::connect(b, &ui::Box::clicked, b, [&d, kind, target] { d.models.go_to_page(kind, target); });
  } else {
    b->text_color(theme::secondary_text())->opacity(0.5);
    b->setEnabled(false);
  }
  return b;
}

ui::Box* pager(Kind kind, size_t current, size_t pages, app::Desktop& d) {
  ui::Box* row = ui::hbox(4);
  row->setObjectName(QString::fromLatin1(pager_word(kind)) + "-pager");
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const bool back = current != 0;
  const bool forward = current + 1 < pages;
  row->add(nav_btn(kind, "first", say("models.page.first"), back, 0, d));
  row->add(nav_btn(kind, "prev", say("models.page.prev"), back, back ? current - 1 : 0, d));
  for (const auto& n : models_text::pager_numbers(current, pages)) {
    if (!n) {
      ui::Text* gap = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
      gap->set_text(QStringLiteral("…"));
      gap->setContentsMargins(4, 0, 4, 0);
      row->add(gap, 0, Qt::AlignVCenter);
      continue;
    }
    ui::Box* b = ui::hbox(0);
    b->id(QString::fromLatin1(pager_word(kind)) + "-page-num-" + QString::number(qulonglong(*n)));
    b->padding(4, 8)->radius(6)->font(14)->clickable();
    b->setMinimumWidth(28);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* t = new ui::Text(QString::number(qulonglong(*n + 1)));
    t->align(Qt::AlignCenter);
    b->add(t, 1);
    if (*n == current) {
      b->background(theme::primary_tint())->text_color(theme::primary())->font(14, 600);
    } else {
      b->text_color(theme::secondary_text())->hover(ui::hover_strong_text());
    }
    const size_t target = *n;
    QObject::connect(b, &ui::Box::clicked, b, [&d, kind, target] { d.models.go_to_page(kind, target); });
    row->add(b, 0, Qt::AlignVCenter);
  }
  row->add(nav_btn(kind, "next", say("models.page.next"), forward, forward ? current + 1 : current, d));
  row->add(nav_btn(kind, "last", say("models.page.last"), forward, pages - 1, d));
  return row;
}

}  // namespace tavorin_desktop::views::models
