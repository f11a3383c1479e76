#pragma once
// Which program serves a local TCP port: the listening socket's inode from
// /proc/net/tcp{,6}, then the process (of this user: others' descriptors are
// not readable) holding that socket, then its executable. Used to tell an
// engine server started from another copy of the engine (an update's swapped
// out bundle, another install) from our own.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::port_owner {

// The inode of the socket listening on `port` in a /proc/net/tcp table's text.
std::optional<uint64_t> listening_inode(std::string_view table, uint16_t port);

// The process of ours that listens on `port` on any local address.
std::optional<pid_t> listener_pid(uint16_t port);

// /proc/<pid>/exe as the kernel names it (" (deleted)" at the end when the
// file was removed or replaced); none when unreadable.
std::optional<std::string> exe_link(pid_t pid);

// Whether a server whose executable reads `link` runs a program other than
// `ours`: a deleted file, or another file than `ours`.
bool other_program(const std::string& link, const std::filesystem::path& ours);

}  // namespace tavorin_desktop::port_owner
