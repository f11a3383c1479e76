/*
 * Copies the engine's check rows into the controller's own records and folds them, together with
 * the user's acknowledgements, into one yes or no for the download. Each function depends on its
 * arguments alone.
 */
#include "desktop/src/app/selfcheck.h"

namespace tavorin_desktop::app {

std::vector<SelfCheckItem> self_check_items(const std::vector<serve::PreCheck>& checks) {
  std::vector<SelfCheckItem> out;
  out.reserve(checks.size());
  for (const auto& c : checks) out.push_back({c.id, c.message, c.ok, c.pending});
  return out;
}

bool volume_checks_pass(const std::vector<SelfCheckItem>& items) {
  // Stays false when no drive row is found, so an empty list does not count as passed.
  bool any = false;
  for (const auto& i : items) {
    // The bare prefix names no check.
    if (i.id.size() <= 7 || !i.id.starts_with("volume_")) continue;
    any = true;
    if (!i.ok || i.pending) return false;
  }
  return any;
}

bool drive_is_slow(const std::vector<SelfCheckItem>& items) {
  for (const auto& i : items)
    if (i.id == "download_eligible" && !i.ok && !i.pending) return true;
  return false;
}

bool self_check_allows_download(const FrontierSelfCheck& c) {
  return c.checks_passed && c.risk_acknowledged && c.volume_checks_ok &&
         (!drive_is_slow(c.items) || c.slow_speed_acknowledged) && !c.probing;
}

}  // namespace tavorin_desktop::app
