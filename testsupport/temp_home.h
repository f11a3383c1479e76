#pragma once
// Test helpers: a private HOME per test, free loopback ports, built programs.
#include <filesystem>
#include <string>

namespace quorvex::testing {

// Points HOME at a fresh temporary folder for the lifetime of the object and
// clears XDG_RUNTIME_DIR, so per-user files (job logs included) stay private to
// the test; restores both after.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // $HOME/.quorvex
  std::filesystem::path product() const { return dir_ / ".quorvex"; }

 private:
  std::filesystem::path dir_;
  std::string old_home_;
  bool had_home_ = false;
  std::string old_runtime_;
  bool had_runtime_ = false;
};

// A fresh empty temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Folder of the running test executable (build/bin), where `quorvex` sits too.
std::filesystem::path bin_dir();

// Path of the stand-in engine next to the test executable.
std::filesystem::path standin_path();

// Writes text to a file, creating parent folders.
void write_file(const std::filesystem::path& p, const std::string& text);
// Reads a whole file; empty when missing.
std::string read_file(const std::filesystem::path& p);

// A process that has ended counts as gone even while nobody has reaped it yet.
bool process_gone(int pid);

}  // namespace quorvex::testing
