/*
 * Turns the controller's models-folder fields into label keys, a panel state, sentences and a bar
 * value. The functions keep no state, so the same fields in the same language give the same
 * result.
 */
#include "desktop/src/views/models_dir_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/src/numtext.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::views::models_dir {

std::string_view source_key(std::string_view source) {
  if (source == "config") return "settings.models_dir.src.config";
  if (source == "env") return "settings.models_dir.src.env";
  return "settings.models_dir.src.default";
}

// The order is the priority: a closed panel hides even a running migration, and a running
// migration wins over a pending prompt.
Panel panel_of(bool advanced, bool migrating, bool prompt_pending) {
  if (!advanced) return Panel::Closed;
  if (migrating) return Panel::Migrating;
  if (prompt_pending) return Panel::Confirm;
  return Panel::Idle;
}

std::string gb_text(double gb) {
  // NaN, infinities and negative sizes read as "0.0".
  if (!std::isfinite(gb) || gb < 0) gb = 0;
  return fmt::format("{:.1f}", gb);
}

std::string confirm_text(const app::MigratePrompt& p) {
  const std::string n = std::to_string(p.models);
  // Gigabytes are decimal here: 12.3 is passed on as 12,300,000,000 bytes.
  const std::string size = quorvex_common::numtext::size_text(p.size_gb * 1e9);
  return i18n::trf(p.to_default ? "settings.models_dir.migrate_confirm_default" : "settings.models_dir.migrate_confirm",
                   {{"n", n}, {"size", size}});
}

double bar_percent(const std::optional<std::pair<std::string, std::string>>& progress) {
  if (!progress) return 0;
  const std::string& t = progress->first;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text has to be a number: "45.5" gives 45.5, but "45%" leaves a character unread and
  // gives 0.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return 0;
  if (v < 0) return 0;
  if (v > 100) return 100;
  return v;
}

std::string unfinished_text(const app::UnfinishedMigration& u) {
  return i18n::trf("settings.models_dir.unfinished", {{"from", u.from}, {"to", u.to}});
}

std::string progress_line(const std::optional<std::pair<std::string, std::string>>& progress) {
  std::string line(i18n::tr("settings.models_dir.migrating"));
  if (progress && !progress->second.empty()) line += " · " + progress->second;
  return line;
}

}  // namespace tavorin_desktop::views::models_dir
