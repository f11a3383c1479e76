/*
 * Builds the row that reports an export, choosing its content by whether the outcome holds a
 * value. A failure becomes a wrapping error text, a success becomes a path cell followed by a
 * reveal link, and both paths then end in the same dismiss link. The two links are made by one
 * helper and connected to the caller's callbacks, which are copied into the handlers.
 */
#include "desktop/src/views/export_row.h"

#include <QObject>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::views::export_row {

namespace {

theme::Pair warning() { return {"#C2410C", "#E8804F"}; }
theme::Pair accent() { return {"#27538F", "#8FA8D0"}; }

ui::Box* link(const QString& id, std::string_view text, theme::Pair color) {
  ui::Box* b = ui::hbox(0);
  b->id(id)->clickable()->font(12, 500)->text_color(color);
  b->add(new ui::Text(QString::fromUtf8(text.data(), qsizetype(text.size()))));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

}  // namespace

ui::Box* export_result_row(const std::string& name, const quorvex::Result<std::string, i18n::Msg>& outcome,
                           std::function<void()> dismiss, std::function<void(const std::string&)> reveal) {
  ui::Box* row = ui::hbox(12);
  row->setObjectName(QString::fromStdString("export-row-" + name));
  const QString n = QString::fromStdString(name);
  if (!outcome) {
    auto* box = ui::vbox(0);
    // A long error wraps within the row's width, and this cap stops it from pushing the page's
    // other content far down.
    box->setMaximumHeight(120);
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* t = ui::label(12, -1, warning(), ui::Fit::Wrap);
    t->set_text(QStringLiteral("⚠ ") + QString::fromStdString(outcome.error().render()));
    t->id(QStringLiteral("export-error-") + n);
    box->add(t, 1, Qt::AlignTop);
    row->add(box, 1);
  } else {
    // Copied, because the reveal handler runs long after the reference to `outcome` may have
    // ended.
    const std::string path = outcome.value();
    auto* cell = ui::trunc_cell(QString::fromStdString(i18n::trf("settings.logs.exported", {{"path", path}})));
    cell->px(12)->color(theme::secondary_text());
    cell->id(QStringLiteral("export-path-") + n);
    row->add(cell, 1);
    ui::Box* rv = row->add(link(QStringLiteral("reveal-export-") + n, i18n::tr_here("settings.logs.reveal.mac"), accent()));
    QObject::connect(rv, &ui::Box::clicked, rv, [reveal, path] {
      // Calling an empty std::function throws, so a caller may pass none and the link then does
      // nothing.
      if (reveal) reveal(path);
    });
  }
  ui::Box* dm = row->add(link(QStringLiteral("dismiss-export-") + n, i18n::tr("settings.logs.dismiss"), theme::secondary_text()));
  QObject::connect(dm, &ui::Box::clicked, dm, [dismiss] {
    if (dismiss) dismiss();
  });
  return row;
}

}  // namespace tavorin_desktop::views::export_row
