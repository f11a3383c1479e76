// Opening the history store of the active profile.
#include <cstdio>

#include "common/src/config.h"
#include "common/src/profile.h"
#include "history/src/store.h"

namespace quorvex_history::store {

Result<Store> Store::open_profile() {
  auto dir = quorvex_common::profile::dir();
  // Without a profile folder there is no database path, so this failure ends the call. A
  // configuration failure below only prints a warning, and the store still opens with copying off.
  if (!dir) return HistoryError::profile(std::move(dir).error());

  bool copy_input = false;
  auto cfg = quorvex_common::config::Config::load();
  if (cfg) {
    copy_input = cfg->artifacts_copy_input;
  } else {
    std::fprintf(stderr, "[history] 读配置失败，artifacts 暂按默认（只引用不复制）：%s\n",
                 cfg.error().message().c_str());
  }
  return open_at(*dir / DB_FILE, copy_input);
}

}  // namespace quorvex_history::store
