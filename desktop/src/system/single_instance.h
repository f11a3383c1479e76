#pragma once
// One window per user and profile. The first start holds a lock (flock on a
// file in the user's private runtime folder) for its whole life and answers on
// a local socket beside it; a later start that finds the lock held asks the
// holder, over that socket, to show and raise its window, then ends. The
// kernel drops the lock with its holder, so a crashed instance never blocks
// the next start; the lock file is opened close-on-exec, so the engine server
// we spawn (which outlives us) never inherits it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::single_instance {

// The request a later start sends and the holder's answer, one line each.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kShownReply = "ok\n";
// Set by the relaunch after an update to the pid of the instance being
// replaced: the new one waits for that instance's lock instead of asking it
// to show a window it is about to close.
inline constexpr const char* kReplacesEnv = "QUORVEX_REPLACES_PID";

struct Place {
  std::filesystem::path lock;
  std::filesystem::path socket;
};
// The lock and socket of the instance for this product folder and profile,
// inside `runtime_dir`; none when the socket's path would be too long.
std::optional<Place> place_in(const std::filesystem::path& runtime_dir, const std::filesystem::path& product,
                              std::string_view profile);
// place_in() for the user's runtime folder, $HOME/.quorvex and the active
// profile; none without a private runtime folder.
std::optional<Place> current_place();

enum class Role {
  First,    // we hold the lock: serve the socket, run the window
  Shown,    // the holder showed its window: end with success
  Unknown,  // neither within the wait (a hung holder, no runtime folder)
};
struct Claim {
  Role role = Role::Unknown;
  int lock_fd = -1;  // held for the process's life when First
};

// Takes the lock, or asks its holder to show itself, whichever comes first,
// for at most `wait`. With `replacing` the holder is never asked: the lock is
// waited for.
Claim claim(const Place& place, std::chrono::milliseconds wait, bool replacing);

// Sends the show request to the socket and waits (at most `wait`) for the
// answer; true when it came.
bool ask_to_show(const std::filesystem::path& socket, std::chrono::milliseconds wait);

}  // namespace tavorin_desktop::single_instance
