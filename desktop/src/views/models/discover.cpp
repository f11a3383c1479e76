#include "desktop/src/views/models/discover.h"

#include <QBoxLayout>

#include "desktop/src/app.h"
#include "desktop/src/i18n.h"
#include "desktop/src/views/models/paging.h"

namespace tavorin_desktop::views::models {

using ui::say;

std::string search_of(const app::Desktop& d) {
  return d.models.models_search_input.text().trimmed().toLower().toStdString();
}

DiscoverList::DiscoverList(app::Desktop& d, QWidget* parent) : ui::Box(parent), d_(d) {
  setObjectName(QStringLiteral("discover-list"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  error_ = ui::label(14, -1, theme::Pair("#C2410C", "#E8804F"), ui::Fit::Wrap);
  error_->setObjectName(QStringLiteral("discover-error"));
  l->addWidget(error_);
  cards_ = new KeyedColumn(8);
  cards_->setObjectName(QStringLiteral("discover-cards"));
  l->addWidget(cards_);
  pager_ = new ui::Slot;
  l->addWidget(pager_, 0, Qt::AlignLeft);
  empty_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  empty_->setObjectName(QStringLiteral("discover-empty"));
  empty_->setContentsMargins(0, 32, 0, 32);
  l->addWidget(empty_);
}

void DiscoverList::sync(const app::Desktop& d, const Facts& f, BusyLabels& busy) {
  const app::ModelsState& m = d.models;
  if (m.discover_error)
    error_->set_text(QString::fromStdString(i18n::trf("discover.query_err", {{"e", *m.discover_error}})));
  error_->setVisible(m.discover_error.has_value());

  const std::string search = search_of(d);
  const std::vector<models_text::DiscoverGroup> groups =
      models_text::discover_groups(m.discover_rows, search, m.discover_reversed);
  const models_text::PageSlice page = models_text::page_slice(groups.size(), m.discover_page);
  std::vector<KeyedColumn::Item> items;
  for (size_t i = page.begin; i < page.end; ++i) {
    const models_text::DiscoverGroup& g = groups[i];
    const data::Domain cap = models_text::card_capability(m.discover_query.task, g);
    std::string key = card_key(cap, f, d, g.rows, search);
    if (key.empty()) continue;
    key = g.family + '\x1d' + g.tier + '\x1d' + key;
    items.push_back({std::move(key), [this, &f, &busy, cap, rows = g.rows, search] {
                       return size_row(cap, d_, f, rows, search, busy);
                     }});
  }
  cards_->set(std::move(items));
  cards_->setVisible(!groups.empty());

  if (page.pages >= 2) {
    const QString key = QString("%1/%2/%3").arg(page.page).arg(page.pages).arg(f.english ? "e" : "z");
    pager_->show_keyed(key, [this, page] {
      return pager(app::ModelsState::PagerKind::Discover, page.page, page.pages, d_);
    });
  } else {
    pager_->clear();
  }

  empty_->set_text(say(m.discover_loaded ? "discover.empty" : "discover.loading"));
  empty_->setVisible(groups.empty());
}

}  // namespace tavorin_desktop::views::models
