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

}  // namespace tavorin_desktop::views::models
