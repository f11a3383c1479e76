#pragma once
// One line reporting what an export produced: where the file went, with a
// link that reveals it and one that dismisses the line, or why it failed,
// with the dismiss link only. The row holds no state: the caller passes the
// outcome it keeps and what the links do.
#include <functional>
#include <string>

#include "common/src/error.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::export_row {

// Element ids: "reveal-export-<name>" and "dismiss-export-<name>"; `name`
// keeps them apart when one page shows several rows.
// A failure is kept by its text's key: the row reads it in the language of the
// moment it is built.
ui::Box* export_result_row(const std::string& name, const quorvex::Result<std::string, i18n::Msg>& outcome,
                           std::function<void()> dismiss, std::function<void(const std::string&)> reveal);

}  // namespace tavorin_desktop::views::export_row
