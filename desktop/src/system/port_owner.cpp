/*
 * Traces a TCP port to the process listening on it by joining two views of /proc: the socket
 * tables give an inode, and the descriptor links of each process show who holds it. Separate
 * helpers read a process's executable link and compare it with a given file. Each lookup reads
 * /proc afresh, so an answer can be outdated once the process exits.
 */
#include "desktop/src/system/port_owner.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace tavorin_desktop::port_owner {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which the table parser treats as no
// listener.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// The views point into the caller's text and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<uint64_t> listening_inode(std::string_view table, uint16_t port) {
  constexpr std::string_view kListen = "0A";
  size_t at = table.find('\n');  // the header line
  while (at != std::string_view::npos && at < table.size()) {
    size_t end = table.find('\n', at + 1);
    std::string_view line = table.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    // Advances before the checks below, since each continue would otherwise repeat the same line
    // forever.
    at = end;
    const auto f = fields(line);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (f.size() < 10 || f[3] != kListen) continue;
    const std::string_view local = f[1];
    // The port is the hex after the last colon: "0100007F:1F90" gives 0x1F90, port 8080.
    const size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    unsigned p = 0;
    const std::string_view hex = local.substr(colon + 1);
    auto [pe, pec] = std::from_chars(hex.data(), hex.data() + hex.size(), p, 16);
    if (pec != std::errc() || pe != hex.data() + hex.size() || p != port) continue;
    uint64_t inode = 0;
    auto [ie, iec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (iec != std::errc() || ie != f[9].data() + f[9].size() || inode == 0) continue;
    return inode;
  }
  return std::nullopt;
}

std::optional<pid_t> listener_pid(uint16_t port) {
  std::optional<uint64_t> inode = listening_inode(read_all("/proc/net/tcp"), port);
  // The IPv6 table is consulted only when the IPv4 one has no match.
  if (!inode) inode = listening_inode(read_all("/proc/net/tcp6"), port);
  if (!inode) return std::nullopt;
  const std::string want = "socket:[" + std::to_string(*inode) + "]";
  std::error_code ec;
  fs::directory_iterator procs("/proc", ec), end;
  for (; !ec && procs != end; procs.increment(ec)) {
    const std::string name = procs->path().filename().string();
    pid_t pid = 0;
    auto [pe, pec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only all-digit names are processes; entries such as "self" are skipped.
    if (pec != std::errc() || pe != name.data() + name.size()) continue;
    // A separate error code, so an unreadable descriptor folder skips that process without ending
    // the outer loop.
    std::error_code fec;
    fs::directory_iterator fds(procs->path() / "fd", fec);
    for (; !fec && fds != end; fds.increment(fec)) {
      std::error_code lec;
      // A descriptor closed meanwhile yields an empty path, which cannot equal the wanted text.
      if (fs::read_symlink(fds->path(), lec).string() == want) return pid;
    }
  }
  return std::nullopt;
}

std::optional<std::string> exe_link(pid_t pid) {
  std::error_code ec;
  fs::path link = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return link.string();
}

bool other_program(const std::string& link, const fs::path& ours) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(link).ends_with(kDeleted)) return true;
  std::error_code ec;
  // Compares file identity rather than spelling, so two paths to one file count as the same
  // program.
  const bool same = fs::equivalent(fs::path(link), ours, ec);
  // A failed comparison, such as a missing file, counts as another program.
  return ec || !same;
}

}  // namespace tavorin_desktop::port_owner
