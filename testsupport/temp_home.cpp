/*
 * Gives tests throwaway folders, a temporary environment and a view of what child processes left
 * behind. Both folder classes get their directory from one mkdtemp helper and delete it in their
 * destructors. The argument log pairs such a folder with an environment variable naming a file in
 * it, and reads that file afresh on each query. Environment changes affect the whole process, so
 * nested guards must end in reverse order.
 */
#include "testsupport/temp_home.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace quorvex::testing {
namespace {
fs::path make_temp_dir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(tmpl);
}
}  // namespace

TempHome::TempHome() : dir_(make_temp_dir("qv-home-")) {
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  setenv("HOME", dir_.c_str(), 1);
  if (const char* r = std::getenv("XDG_RUNTIME_DIR")) {
    had_runtime_ = true;
    old_runtime_ = r;
  }
  unsetenv("XDG_RUNTIME_DIR");
}

TempHome::~TempHome() {
  if (had_home_)
    setenv("HOME", old_home_.c_str(), 1);
  else
    unsetenv("HOME");
  if (had_runtime_) setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

TempDir::TempDir() : dir_(make_temp_dir("qv-tmp-")) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one.
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path standin_path() { return bin_dir() / "quorvex"; }

void write_file(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (s.empty()) return true;
  // The command name in parentheses may itself contain spaces or ')', so the search runs from the
  // end. In "7 (sh) Z 1" the last ')' is at 5 and the state at 7; Z marks a zombie.
  auto p = s.rfind(')');
  return p != std::string::npos && p + 2 < s.size() && s[p + 2] == 'Z';
}

// Members are built in declaration order, so the folder exists before file_ uses its path; on
// destruction the variable is restored before the folder goes.
StandinArgLog::StandinArgLog()
    : file_(dir_.path() / "args.jsonl"), env_("QUORVEX_STANDIN_ARGLOG", file_.string()) {}

std::vector<std::vector<std::string>> StandinArgLog::runs() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(read_file(file_));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // With exceptions off, a malformed line yields a discarded value, which is not an array and is
    // skipped.
    auto words = nlohmann::json::parse(line, nullptr, false);
    if (!words.is_array()) continue;
    std::vector<std::string> run;
    for (const auto& w : words)
      if (w.is_string()) run.push_back(w.get<std::string>());
    out.push_back(std::move(run));
  }
  return out;
}

std::vector<std::vector<std::string>> StandinArgLog::runs_of(const std::vector<std::string>& prefix) const {
  std::vector<std::vector<std::string>> out;
  for (auto& run : runs()) {
    std::vector<std::string> words;
    for (auto& w : run)
      if (w != "--json") words.push_back(w);
    // Only the comparison ignores "--json"; the returned run keeps it. The size check stops
    // std::equal reading past words.
    if (words.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), words.begin()))
      out.push_back(std::move(run));
  }
  return out;
}

void StandinArgLog::clear() const {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

}  // namespace quorvex::testing
