#pragma once
// Test helpers: a private HOME per test, free loopback ports, built programs.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Sets (or, given nullopt, removes) an environment variable for the lifetime
// of the object and puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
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

// The stand-in engine's argument log: while the object lives, every stand-in
// run appends its arguments (one JSON array a line) to a file of its own.
class StandinArgLog {
 public:
  StandinArgLog();
  StandinArgLog(const StandinArgLog&) = delete;
  StandinArgLog& operator=(const StandinArgLog&) = delete;
  // Every run so far, in order, each as its argument list.
  std::vector<std::vector<std::string>> runs() const;
  // The runs whose arguments start with `prefix` (after dropping "--json").
  std::vector<std::vector<std::string>> runs_of(const std::vector<std::string>& prefix) const;
  void clear() const;
  const std::filesystem::path& path() const { return file_; }

 private:
  TempDir dir_;
  std::filesystem::path file_;
  ScopedEnv env_;
};

// A process that has ended counts as gone even while nobody has reaped it yet.
bool process_gone(int pid);

}  // namespace quorvex::testing
