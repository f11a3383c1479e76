#include "desktop/src/platform/macwin.h"

#include <atomic>

namespace tavorin_desktop::macwin {

namespace {
std::atomic<int> policy{int(ActivationPolicy::Regular)};
}  // namespace

void disable_native_fullscreen(QWidget*) {}

void set_dock_icon_hidden(bool hidden) {
  policy.store(int(hidden ? ActivationPolicy::Accessory : ActivationPolicy::Regular));
}

ActivationPolicy activation_policy() { return ActivationPolicy(policy.load()); }

}  // namespace tavorin_desktop::macwin
