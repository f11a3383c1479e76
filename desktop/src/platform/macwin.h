#pragma once
// What the window system of macOS offers and Linux does not: the native
// full-screen behaviour of a window and the Dock activation policy.
#include <cstdint>

class QWidget;

namespace tavorin_desktop::macwin {

// Window collection behaviour bits.
inline constexpr uint64_t kFullScreenBits = 0x1B80;  // primary, auxiliary, none, allows and disallows tiling
inline constexpr uint64_t kNoFullScreen = 0x1200;    // none + disallows tiling

// A behaviour with native full screen and tiling switched off; other bits kept.
constexpr uint64_t without_native_fullscreen(uint64_t behavior) {
  return (behavior & ~kFullScreenBits) | kNoFullScreen;
}

// Takes the window out of native full-screen handling. Linux window managers
// have no such per-window switch, so nothing changes here; never fails.
void disable_native_fullscreen(QWidget* window);

// Whether the application shows in the Dock (regular) or not (accessory).
enum class ActivationPolicy : int { Regular = 0, Accessory = 1 };

// Records the policy. Linux has no Dock: with a window given, its taskbar
// entry goes (the skip-taskbar state of the X11 window manager, kept across
// the window being hidden and shown again) or comes back. Without an X11
// display only the choice is kept.
void set_dock_icon_hidden(bool hidden, QWidget* window = nullptr);
ActivationPolicy activation_policy();

}  // namespace tavorin_desktop::macwin
