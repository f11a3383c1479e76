#pragma once
// The Mine list: the user's models in the tabs In use, Downloaded and Custom
// models, one flat row each (capability tag, name and reference chip, details,
// storage or memory note, action), five to a page, the Downloaded tab's disk
// total, or the empty state that leads to the catalog.
#include <optional>
#include <string>

#include "desktop/src/views/models/models.h"

namespace tavorin_desktop::views::models {

// The right-hand note of a Mine row.
std::optional<std::string> row_note(const app::Desktop& d, const models_text::MineEntry& e, bool in_use_tab);
// The detail line of a Mine row ("Fine-tuned from …", an import's source); empty for none.
std::string row_detail(const app::Desktop& d, const models_text::MineEntry& e);

class MineList : public ui::Box {
  Q_OBJECT
 public:
  explicit MineList(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d, const Facts& f, BusyLabels& busy);

  KeyedColumn* rows() const { return rows_; }
  ui::Text* total() const { return total_; }

 private:
  app::Desktop& d_;
  ui::Slot* empty_;
  ui::Box* list_;
  ui::Slot* tabs_;
  ui::Text* empty_tab_;
  KeyedColumn* rows_;
  ui::Text* total_;
  ui::Slot* pager_;
  models_text::MineGroupsCache groups_;
};

}  // namespace tavorin_desktop::views::models
