#pragma once
// Self-update, the network half: the release manifest, the version compare,
// and the installer's download with its SHA-256 check into the staging
// folder. Every function blocks (background threads only) and answers a value
// or a text ready to show, in the current UI language.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <functional>
#include <variant>

#include "desktop/src/rules/version.h"
#include "desktop/src/system/self_place.h"

namespace tavorin_desktop::updater {

using data::parse_ver;
using data::Version;

struct Release {
  std::string version;  // as the manifest wrote it
  std::string url;      // https:// only
  std::optional<std::string> sha256;
  bool operator==(const Release&) const = default;
};

struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct Newer {
  Release release;
  bool operator==(const Newer&) const = default;
};
// A newer version exists but its installer for this platform is not out yet.
struct PendingPlatform {
  std::string version;
  bool operator==(const PendingPlatform&) const = default;
};
using CheckOutcome = std::variant<UpToDate, Newer, PendingPlatform>;

template <typename T>
struct Answer {
  std::optional<T> value;
  std::string error;  // set when value is empty
  bool ok() const { return value.has_value(); }
};

// Where updates come from, and their limits. The built-in manifest address
// is a deployment setting; tests point it at a loopback server with a CA of
// their own.
struct Source {
  std::string manifest_url;
  std::string ca_file;  // "" = the system's trust store
  uint64_t max_installer = 1ull << 30;
  std::string platform_key = "mac_x86_64";
};
Source& source();

// The body of one GET (15 s, https only, at most `cap` bytes), or the text of
// update.err.network.
Answer<std::string> http_get_string(const std::string& url, uint64_t cap = 1u << 20);

// Reads the manifest and compares it with `current` (the application's version).
Answer<CheckOutcome> check(std::string_view current);
// The reading of a manifest body (the part of check() after the fetch).
Answer<CheckOutcome> read_manifest(std::string_view body, std::string_view current);

// Told the bytes received and the announced length while an installer
// downloads (only when the server announced one); on the downloading thread.
using Progress = std::function<void(uint64_t received, uint64_t total)>;

// Downloads, verifies and stores the installer in `folder`; the installer's
// final path ("quorvex-desktop-<version><suffix>"). A download that ends
// before its announced length says so (update.err.short); nothing is left in
// `folder` on any failure.
Answer<std::filesystem::path> download_and_verify(const Release& release, const std::filesystem::path& folder,
                                                  const Progress& progress = {});

// Whether a manifest's version is a plain version number ("0.5.0"): three
// numbers and two dots, nothing around them.
bool plain_version(std::string_view text);

// ".dmg" from ".../Installer-0.5.0.dmg?x#y", ".tar.gz" from "….tar.gz"; ""
// without a usable one.
std::string file_suffix(std::string_view url);

// $HOME/.quorvex/updates, created, with earlier installers and part files
// removed (nothing else); the temporary folder, untouched, without a home or
// when the folder cannot be made.
std::filesystem::path staging_dir();

}  // namespace tavorin_desktop::updater

// ---- the install (Linux) -------------------------------------------------------------
// The installer is a tar archive holding "<Name>.app/": "attaching" it extracts
// it under a private mount root, "detaching" removes that again. The bundle
// is the nearest folder named "*.app" around the running executable; the new
// copy goes to "<bundle>.new" and is swapped in atomically, or through
// "<bundle>.bak" where the file system cannot swap.
namespace tavorin_desktop::updater {

// The running executable, read once per process (later reads would name a
// swapped-out file).
std::filesystem::path running_exe();
// The nearest folder (the path itself or a parent) whose extension is "app".
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& exe);
// The user's private runtime folder (self_place::private_runtime_dir).
using self_place::private_runtime_dir;

// What an install works on; tests replace parts of it.
struct InstallEnv {
  std::filesystem::path exe;          // "" = running_exe()
  std::filesystem::path runtime_dir;  // "" = private_runtime_dir()
  // The atomic exchange (renameat2 RENAME_EXCHANGE); 0 or an errno.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> swap;
  // A plain rename; 0 or an errno.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};
int swap_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Installs the archive over the running bundle; the bundle's path.
Answer<std::filesystem::path> install(const std::filesystem::path& image, const InstallEnv& env = {});

// Starts the bundle's executable (the running one's place inside the bundle)
// detached, in a session of its own; the caller then ends the process.
Answer<bool> launch(const std::filesystem::path& bundle, const InstallEnv& env = {});
// launch() on the running bundle.
Answer<bool> restart(const InstallEnv& env = {});

}  // namespace tavorin_desktop::updater
