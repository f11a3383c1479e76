#include "desktop/src/ui/keyed_list.h"

#include <QBoxLayout>
#include <QTimer>

#include <algorithm>

namespace tavorin_desktop::ui {

BuildClock steady_build_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// ---- builds still to make -----------------------------------------------------------

namespace {
size_t g_pending_builds = 0;
}  // namespace

PendingBuilds::PendingBuilds(QWidget* owner, std::function<void()> resume)
    : owner_(owner), resume_(std::move(resume)) {}

PendingBuilds::~PendingBuilds() { g_pending_builds -= n_; }

size_t PendingBuilds::everywhere() { return g_pending_builds; }

void PendingBuilds::set(size_t n) {
  g_pending_builds = g_pending_builds - n_ + n;
  n_ = n;
  if (n == 0 || asked_ || !resume_) return;
  asked_ = true;
  // The owner holds this object: the call goes with it.
  QMetaObject::invokeMethod(
      owner_,
      [this] {
        asked_ = false;
        if (n_ > 0 && owner_->isVisible()) resume_();
      },
      Qt::QueuedConnection);
}

// ---- the list that keeps its rows while keys are appended ---------------------------

KeyedList::KeyedList(int gap, BuildClock clock, QWidget* parent)
    : Box(parent), gap_(gap), clock_(std::move(clock)) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  column_ = new_column();
}

QWidget* KeyedList::new_column() {
  auto* c = new QWidget;
  auto* l = new QVBoxLayout(c);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap_);
  box_layout()->addWidget(c);
  // Shown at once: rows built into a hidden column would all be shown in
  // one turn when it is.
  if (isVisible()) c->show();
  return c;
}

QWidget* KeyedList::new_block() {
  auto* b = new QWidget;
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(0, 0, 0, 0);
  // The same gap within a block as between blocks: the rows read as one column.
  l->setSpacing(gap_);
  // Hidden (a new child of a shown column) until build_batch shows it.
  static_cast<QVBoxLayout*>(column_->layout())->addWidget(b);
  blocks_.push_back(b);
  return b;
}

size_t KeyedList::dropping() const {
  size_t n = 0;
  for (QWidget* c : dropped_columns_) {
    for (QWidget* b : c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      n += size_t(b->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
  }
  return n;
}

void KeyedList::set(const std::vector<QString>& keys, const std::function<QWidget*(size_t)>& make) {
  // Only keys appended keep the rows; any other change rebuilds the list.
  const bool keep = keys.size() >= keys_.size() && std::equal(keys_.begin(), keys_.end(), keys.begin());
  if (!keep && !rows_.empty()) {
    // The old rows go with their column, hidden whole; a new one takes its place.
    column_->hide();
    box_layout()->removeWidget(column_);
    dropped_columns_.push_back(column_);
    column_ = new_column();
    rows_.clear();
    blocks_.clear();
  }
  keys_ = keys;
  make_ = make;
  last_built_ = 0;
  build_batch();
}

void KeyedList::build_batch() {
  const BuildTimer timer(clock_);
  // As many rows as fit in the budget at what a row cost the last turn, its
  // styling and layout included.
  size_t n = kBatch;
  if (row_cost_.count() > 0) n = std::clamp<size_t>(size_t(kBudget / row_cost_), 1, kBatch);
  n = std::min(n, pending());
  if (n > 0) {
    // The turn's rows go into a block of their own, shown once they are all
    // in: a row shown into a shown block has Qt activate every layout above
    // it at once (the column's, the page's, the window's), so showing each
    // row made a batch lay the window out as many times as it had rows.
    QWidget* block = new_block();
    for (size_t built = 0; built < n; ++built) {
      QWidget* w = make_(rows_.size());
      rows_.push_back(w);
      static_cast<QVBoxLayout*>(block->layout())->addWidget(w);
      ++last_built_;
    }
    // Shown (styled, laid out) now, so its cost counts in this turn rather
    // than in events the next turn would run for the whole batch at once.
    if (column_->isVisible()) block->show();
    row_cost_ = timer.elapsed() / n;
  }
  if (pending() == 0) make_ = nullptr;
  counted_.set(pending());
  schedule();
}

void KeyedList::delete_batch() {
  size_t n = 0;
  while (n < kBatch && !dropped_columns_.empty()) {
    QWidget* c = dropped_columns_.front();
    const QList<QWidget*> blocks = c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (blocks.isEmpty()) {
      delete c;
      dropped_columns_.erase(dropped_columns_.begin());
      continue;
    }
    // From the end: the layout finds each at its last place.
    QWidget* block = blocks.back();
    const QList<QWidget*> rows = block->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    qsizetype i = rows.size();
    for (; i > 0 && n < kBatch; ++n) delete rows[--i];
    if (i == 0) delete block;
  }
}

void KeyedList::schedule() {
  if (scheduled_ || (pending() == 0 && dropped_columns_.empty())) return;
  // The rest after this frame (a zero timer: the next turn of the loop).
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    if (pending() > 0) {
      build_batch();
    } else {
      delete_batch();
      schedule();
    }
  });
}

// ---- the column that keeps the widgets of the keys that stay -----------------------

KeyedColumn::KeyedColumn(int gap, QWidget* parent) : Box(parent), pending_(this) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
}

KeyedColumn::~KeyedColumn() = default;

QWidget* KeyedColumn::widget(const std::string& key) const {
  auto it = shown_.find(key);
  return it == shown_.end() ? nullptr : it->second.data();
}

void KeyedColumn::defer_builds(std::function<void()> resume, std::chrono::microseconds budget, BuildClock clock) {
  defers_ = bool(resume);
  pending_.set_resume(std::move(resume));
  budget_ = budget;
  clock_ = std::move(clock);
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
  if (keys == keys_ && pending_.get() == 0) return;
  std::map<std::string, QPointer<QWidget>> next;
  QBoxLayout* l = box_layout();
  while (l->count() > 0) delete l->takeAt(0);
  BuildBudget budget(clock_, defers_ ? std::chrono::steady_clock::duration(budget_)
                                     : std::chrono::steady_clock::duration::max());
  size_t pending = 0;
  for (Item& it : items) {
    QPointer<QWidget> w;
    if (auto old = shown_.find(it.key); old != shown_.end()) {
      w = old->second;
      shown_.erase(old);
    } else if (budget.take()) {
      w = it.make ? it.make() : nullptr;
      ++last_built_;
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
  for (auto& [key, w] : shown_)
    if (w) drop_later(w);
  shown_ = std::move(next);
  keys_ = std::move(keys);
  pending_.set(pending);
}

}  // namespace tavorin_desktop::ui
