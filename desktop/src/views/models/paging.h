#pragma once
// The pager under the Mine and Discover lists: first, previous, the page
// numbers with "…" where some are left out, next and last. It keeps nothing:
// a click stores the page in the controller, and the list limits it.
#include <QString>

#include <string_view>

#include "desktop/src/app/models.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::views::models {

// One navigation button ("first", "prev", "next", "last"): disabled ones are
// dimmed and take no click.
ui::Box* nav_btn(app::ModelsState::PagerKind kind, std::string_view key, const QString& label, bool enabled,
                 size_t target, app::Desktop& d);
// The pager of `pages` (2 or more) showing `current` (already limited).
ui::Box* pager(app::ModelsState::PagerKind kind, size_t current, size_t pages, app::Desktop& d);
// The word of the pager's element ids: "mine" or "discover".
const char* pager_word(app::ModelsState::PagerKind kind);

// The same pager kept for a list's life: a page turn or a new number of pages
// is written into its buttons in place (more number buttons are built only
// when a pager needs more than it ever had).
class PagerView : public ui::Box {
 public:
  PagerView(app::ModelsState::PagerKind kind, app::Desktop& d);
  void bind(size_t current, size_t pages);

 private:
  struct Entry {
    ui::Box* num;
    ui::Text* num_text;
    ui::Text* gap;
    size_t target = 0;
  };
  struct Nav {
    ui::Box* box;
    ui::Text* text;
    size_t target = 0;
  };
  void bind_nav(Nav& n, std::string_view key, const char* label_key, bool enabled, size_t target);
  app::ModelsState::PagerKind kind_;
  app::Desktop& d_;
  Nav first_, prev_, next_, last_;
  std::vector<Entry> entries_;
};

}  // namespace tavorin_desktop::views::models
