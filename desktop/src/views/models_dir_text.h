#pragma once
// What the models-folder block shows, as plain functions of the controller's
// fields: the source label, the panel state, the confirmation line and the
// migration's progress line and bar.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/src/app/settings.h"

namespace tavorin_desktop::views::models_dir {

// "config" and "env" have their own labels; any other text reads as the
// default folder.
std::string_view source_key(std::string_view source);

enum class Panel { Closed, Migrating, Confirm, Idle };
Panel panel_of(bool advanced, bool migrating, bool prompt_pending);

// A size in decimal gigabytes with exactly one digit after the point, the
// nearest tenth, whatever the locale ("12.3").
std::string gb_text(double gb);

// The confirmation of a pending migration, in the current language.
std::string confirm_text(const app::MigratePrompt& p);

// The bar's percentage: the percent text read as a decimal number, 0 when
// there is none or it is not a number, then held to 0–100.
double bar_percent(const std::optional<std::pair<std::string, std::string>>& progress);

// Where the models of a migration left unfinished are, and the offer to
// finish it, in the current language.
std::string unfinished_text(const app::UnfinishedMigration& u);

// "Migrating…", followed by " · " and the detail when there is one.
std::string progress_line(const std::optional<std::pair<std::string, std::string>>& progress);

}  // namespace tavorin_desktop::views::models_dir
