#pragma once
// What the last account answer of this profile said, kept beside the
// desktop's preferences: a start whose account was signed in last time holds
// the sign-in screen back until the engine has answered (within a bound), so
// a signed-in user does not see it flash before the pages. Only a hint: the
// engine's answer alone decides whether the window is signed in.
#include <filesystem>
#include <optional>

namespace tavorin_desktop::account_hint {

// The marker file in the active profile's folder; nothing without a profile.
std::optional<std::filesystem::path> path();

// Whether the marker is there (one stat; a folder, a link or anything
// unreadable reads as no).
bool was_signed_in();
bool was_signed_in_at(const std::filesystem::path& marker);

// Writes or removes the marker; false when that failed (the hint then stays
// as it was, which only costs a sign-in screen shown or held once more).
// Never removes or writes through anything else at that name.
// File work: call it on the background pool.
bool remember(bool signed_in);
bool remember_at(const std::filesystem::path& marker, bool signed_in);

}  // namespace tavorin_desktop::account_hint
