#pragma once
// The hardware self-check a frontier model passes before it downloads: the
// engine's check rows, the external drives offered, the one chosen and the
// user's acknowledgements. The engine decides every check; the controller
// only stores the rows and combines a few flags.
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/engine/import.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::app {

// One check row as the engine sent it.
struct SelfCheckItem {
  std::string id;
  std::string message;
  bool ok = false;
  bool pending = false;
  bool operator==(const SelfCheckItem&) const = default;
};

struct FrontierSelfCheck {
  std::string model_id;
  std::vector<SelfCheckItem> items;            // the last applied answer's rows, in the engine's order
  std::vector<serve::VolumeChoice> volumes;    // the drives offered
  std::optional<std::string> selected_volume;  // id of the chosen drive
  std::optional<i18n::Msg> notice;  // a registration error or the no-response text, kept by key
  bool experimental = true;                    // the catalog entry's flag (chooses the risk text)
  bool checks_passed = false;                  // all_passed of the last build or recheck
  bool risk_acknowledged = false;
  bool volume_checks_ok = false;               // volume_checks_pass over items, after a recheck or probe
  bool volume_busy = false;                    // a registration or a recheck runs
  bool probing = false;                        // a speed probe runs
  bool slow_speed_acknowledged = false;
};

std::vector<SelfCheckItem> self_check_items(const std::vector<serve::PreCheck>& checks);

// True when some row is a drive check ("volume_…") and every drive check is
// ok and no longer pending.
bool volume_checks_pass(const std::vector<SelfCheckItem>& items);

// The first row "download_eligible" that is neither ok nor pending: the drive
// is slow and the download needs the slow-drive acknowledgement.
bool drive_is_slow(const std::vector<SelfCheckItem>& items);

// Whether the self-check's download button may start the download: the
// engine's checks passed, the risk is acknowledged, the chosen drive passed
// its checks (false while a recheck runs), a slow drive is acknowledged, and
// no speed probe runs.
bool self_check_allows_download(const FrontierSelfCheck& c);

}  // namespace tavorin_desktop::app
