#pragma once
// Small operating-system services: the machine's description, the Downloads
// folder, showing a folder in the file manager, and a system tool's one-line
// answer.
//
// None of them reports a failure to the user: a failure gives an absent result
// or does nothing, and the caller decides what to show.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::os {

// The machine as the models and settings pages describe it.
struct MachineProfile {
  std::string name;     // the computer name
  std::string summary;  // "<processor> · <memory>[ · <disk>]"
  bool operator==(const MachineProfile&) const = default;
};

// Sizes for people: below 1000 GiB the nearest whole number of GiB and "G"
// (16 GiB → "16G"); from 1000 GiB on, TiB with one decimal and "T" (1.5T).
std::string size_text(uint64_t bytes);

// An unsigned decimal: digits only, one leading "+" allowed, no overflow.
std::optional<uint64_t> parse_u64(std::string_view text);

// What the machine description is built from, as the system gives it.
struct HardwareInputs {
  std::optional<std::string> hostname;
  std::optional<std::string> cpuinfo;  // text of /proc/cpuinfo
  std::optional<std::string> meminfo;  // text of /proc/meminfo
  std::optional<uint64_t> disk_bytes;  // total size of the root file system
};

// The processor's brand from /proc/cpuinfo ("model name", else "Hardware" or
// "Processor" as ARM kernels write it); none when absent.
std::optional<std::string> cpu_brand(std::string_view cpuinfo);
// MemTotal from /proc/meminfo, in bytes.
std::optional<uint64_t> mem_total(std::string_view meminfo);

// The profile from its inputs: none without a computer name, a processor or
// the memory; the disk part is left out when unknown.
std::optional<MachineProfile> hardware_from(const HardwareInputs& in);
// Reads the inputs from this machine (gethostname, /proc, statvfs of "/").
HardwareInputs read_hardware_inputs();
// hardware_from(read_hardware_inputs()). Blocks on file reads: call it off the
// UI thread except once at start-up.
std::optional<MachineProfile> hardware();

// The home folder from HOME, else USERPROFILE; none when neither is set.
std::optional<std::filesystem::path> home_from_env();
// The downloads folder a user-dirs.dirs text names (XDG_DOWNLOAD_DIR="$HOME/…"
// or an absolute path, shell quoting as the file writes it), whether or not
// it exists; none when the text names none.
std::optional<std::filesystem::path> xdg_download_dir(std::string_view user_dirs, const std::filesystem::path& home);
// The user's downloads folder when it exists as a folder: the one the XDG
// user folders name ($XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs; so "~/下载" and other localised names are
// found), else <home>/Downloads; nothing is created.
std::optional<std::filesystem::path> dirs_download();

// The folder that reveal_path would open for a text, or none when the text is
// refused: it holds a control character or "://", or names nothing that exists.
// A leading "~/" stands for the home folder. A folder is opened itself; for a
// file its containing folder is opened, so a file is never run or opened in
// another program.
std::optional<std::filesystem::path> reveal_target(std::string_view text);
// Opens reveal_target(text) in the file manager and returns at once.
void reveal_path(std::string_view text);

// Runs `program` (an absolute path) with exactly two arguments and empty
// input, and waits for it, at most `limit` (then it is killed: a hung tool
// never holds its caller). Its standard output as UTF-8 text (invalid
// sequences replaced) trimmed of white space at both ends; none when it cannot
// start, does not exit with status 0 (a signal or the limit included) or
// prints nothing but white space. Standard error is discarded.
std::optional<std::string> cmd_out(const std::string& program, const std::string& first, const std::string& second,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// What opens a folder in the file manager. Tests put a recorder here; an empty
// function restores the system's (xdg-open, else gio open, started detached).
using FolderOpener = std::function<void(const std::filesystem::path&)>;
void set_folder_opener(FolderOpener opener);
// Whether a folder can be opened at all: a test's opener is set, or the
// desktop names a file manager for folders (xdg-mime, else gio). Blocks on
// those tools: call it off the UI thread.
bool folder_opener_available();

// Opens a document (an absolute path to a regular file the caller has
// checked) in the user's default application for its type and returns at
// once. The caller decides what may be opened: a file that would be run
// rather than shown must be revealed instead.
void open_file(const std::filesystem::path& file);
// What opens a document. Tests put a recorder here; an empty function
// restores the system's (xdg-open, else gio open, started detached).
using FileOpener = std::function<void(const std::filesystem::path&)>;
void set_file_opener(FileOpener opener);

}  // namespace tavorin_desktop::os
