// The packaged update, end to end. The bundle step packs this build twice,
// stamped A (1.0.0, installed) and B (1.1.0, offered); A is unpacked into an
// install folder of the test and its quorvex-desktop runs offscreen against a
// loopback HTTPS update server whose CA is trusted only through
// CURL_CA_BUNDLE. A driver loaded into the window (update_driver.cpp) clicks
// the settings page's update row and reports what the window shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/src/system/port_owner.h"
#include "desktop/src/system/prefs_file.h"
#include "desktop/src/system/single_instance.h"
#include "desktop/src/updater/updater.h"
#include "desktop/tests/client/tls_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvex::testing::eventually;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::TlsServer;

constexpr const char* kA = "1.0.0";
constexpr const char* kB = "1.1.0";
constexpr auto kLimit = std::chrono::seconds(120);

std::string tarball(const char* version) {
  return std::string("quorvex-desktop-") + version + "-linux-x86_64.tar.gz";
}

// Runs argv with the environment `env` (added to ours), output to `out`;
// the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& out) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // Everything the child needs is made before the fork: another thread may
  // hold the allocator's lock at that moment, and a child that allocates
  // then waits for it forever. The child only opens, duplicates and execs.
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : vars) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const std::string out_path = out.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  return pid;
}

int run(const std::vector<std::string>& argv, const fs::path& out, const std::map<std::string, std::string>& env = {}) {
  pid_t pid = spawn(argv, env, out);
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The exit status of `pid` once it ended within the limit; -1 otherwise.
int wait_exit(pid_t pid) {
  int status = -1;
  eventually(
      [&] {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      kLimit, std::chrono::milliseconds(20));
  return status;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What one window reported: the line "<pid> shown about=… cli=… exe=…".
struct Shown {
  pid_t pid = 0;
  std::string about, cli, exe;
};
std::vector<Shown> shown_lines(const fs::path& log) {
  std::vector<Shown> out;
  std::istringstream in(read_file(log));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Shown s;
    std::string kind;
    words >> s.pid >> kind;
    if (kind != "shown") continue;
    std::string rest;
    std::getline(words, rest);
    auto field = [&](const std::string& key, const std::string& next) {
      size_t at = rest.find(key + "=");
      if (at == std::string::npos) return std::string();
      at += key.size() + 1;
      size_t end = next.empty() ? rest.size() : rest.find(" " + next + "=", at);
      return rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    s.about = field("about", "cli");
    s.cli = field("cli", "exe");
    s.exe = field("exe", "");
    out.push_back(s);
  }
  return out;
}

// The two bundles, made once for the suite by the build's bundle step.
struct Bundles {
  TempDir dir;
  fs::path a, b;  // the folders holding Quorvex.app and the tarball
};
Bundles* g_bundles = nullptr;

class UpdateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The relaunched window and the engine servers the windows start are
    // orphans once their parent ends: they come to us, to be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    g_bundles = new Bundles;
    g_bundles->a = g_bundles->dir.path() / "a";
    g_bundles->b = g_bundles->dir.path() / "b";
    for (auto [out, version] : {std::pair{g_bundles->a, kA}, std::pair{g_bundles->b, kB}}) {
      std::vector<std::string> cmd = {QV_CMAKE, "-DDESKTOP=" QV_DESKTOP_EXE, "-DENGINE=" QV_ENGINE_EXE,
                                      "-DLIBS=" QV_BUNDLE_LIBS, "-DOUT=" + out.string(),
                                      std::string("-DVERSION=") + version,
                                      "-DSTRIP=" QV_STRIP, "-DENTRY=" QV_DESKTOP_ENTRY, "-DLOGO=" QV_LOGO,
                                      "-DICON_TOOL=" QV_ICON_TOOL, "-P", QV_BUNDLE_SCRIPT};
      ASSERT_EQ(run(cmd, g_bundles->dir.path() / "bundle.out"), 0) << read_file(g_bundles->dir.path() / "bundle.out");
    }
  }
  static void TearDownTestSuite() {
    delete g_bundles;
    g_bundles = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(g_bundles);
    install_ = work_.path() / "install";
    runtime_ = work_.path() / "run";
    fs::create_directories(install_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(run({"/bin/tar", "-xzf", (g_bundles->a / tarball(kA)).string(), "-C", install_.string()}, out()), 0);
    app_ = install_ / "Quorvex.app";
    // The engine's server address is a free port of this test's own, and the
    // automatic loop stays off: the driver clicks every step itself.
    port_ = quorvex::testing::free_port();
    ASSERT_EQ(run({(app_ / "bin" / "quorvex").string(), "config", "set", "serve-port", std::to_string(port_)},
                  out()),
              0);
    // Signed in to the stand-in engine, so the window shows its pages.
    quorvex::testing::write_file(home_.product() / "profiles" / "default" / "standin" / "auth.json",
                                 R"({"logged_in": true, "email": "a@example.com"})");
    namespace cfg = tavorin_desktop::config;
    cfg::DesktopPrefs prefs;
    prefs.auto_update = false;
    prefs.lang = "en";
    auto file = cfg::path();
    ASSERT_TRUE(file);
    ASSERT_TRUE(cfg::save_to(*file, prefs));

    const std::string body = read_file(g_bundles->b / tarball(kB));
    const std::string sum = read_file(g_bundles->b / (tarball(kB) + ".sha256"));
    const std::string manifest = std::string(R"({"version":")") + kB + R"(","linux_x86_64":{"desktop":")" +
                                 server_.url("/dl/" + tarball(kB)) + "\"}}";
    server_.get("/quorvex/version.json", [manifest](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server_.get("/dl/" + tarball(kB), [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/gzip");
    });
    server_.get("/dl/" + tarball(kB) + ".sha256", [sum](const httplib::Request&, httplib::Response& res) {
      res.set_content(sum, "text/plain");
    });
    server_.start();
  }

  void TearDown() override {
    // Whatever of ours still runs (a window that failed a step, the engine
    // servers the windows started) ends with the test.
    for (auto& e : fs::directory_iterator("/proc")) {
      const std::string n = e.path().filename().string();
      if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
      std::istringstream stat(read_file(e.path() / "stat"));
      std::string pid, comm, state;
      pid_t ppid = 0;
      stat >> pid >> comm >> state >> ppid;
      if (ppid == ::getpid()) {
        ::kill(std::stoi(n), SIGKILL);
        ::waitpid(std::stoi(n), nullptr, 0);
      }
    }
  }

  fs::path out() const { return work_.path() / "out.txt"; }
  fs::path log() const { return work_.path() / "driver.log"; }
  std::map<std::string, std::string> window_env() const {
    // A sanitizer build's runtime wants to be the first library; the driver
    // comes before it, which is harmless here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = (asan && *asan ? std::string(asan) + ":" : std::string()) +
                                     "verify_asan_link_order=0";
    return {{"LD_PRELOAD", QV_DRIVER_SO},
            {"ASAN_OPTIONS", asan_options},
            {"QV_DRIVER_LOG", log().string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_DATA_HOME", (home_.path() / ".local" / "share").string()},
            {"QUORVEX_UPDATE_URL", server_.url("/quorvex/version.json")},
            {"CURL_CA_BUNDLE", server_.ca_file()},
            {"NO_COLOR", "1"}};
  }
  std::string diagnostics() const { return "--- driver\n" + read_file(log()) + "--- output\n" + read_file(out()); }

  TempHome home_;
  TempDir work_;
  TlsServer server_;
  fs::path install_, runtime_, app_;
  uint16_t port_ = 0;
};

// What the runtime folder holds once every window ended: the install lock
// and the one-instance lock of this profile (its socket goes with the window).
std::vector<std::string> runtime_left(const fs::path& runtime, const fs::path& product) {
  auto place = tavorin_desktop::single_instance::place_in(runtime, product, "default");
  std::vector<std::string> want = {".quorvex-install.lock", place->lock.filename().string()};
  std::sort(want.begin(), want.end());
  return want;
}

TEST_F(UpdateEndToEnd, ChecksDownloadsInstallsAndRelaunchesIntoB) {
  // The libraries of ours that the programs open from their own folder are
  // beside them in the bundle.
  std::istringstream libs(QV_BUNDLE_LIBS);
  for (std::string lib; std::getline(libs, lib, '|');) {
    if (!lib.empty()) {
      EXPECT_TRUE(fs::is_regular_file(app_ / "bin" / fs::path(lib).filename())) << lib;
    }
  }
  // The unpacked bundle runs its own engine through the desktop.
  ASSERT_EQ(run({(app_ / "bin" / "quorvex-desktop").string(), "__cli", "--help"}, work_.path() / "help.txt"), 0);
  EXPECT_NE(read_file(work_.path() / "help.txt").find("Usage: quorvex"), std::string::npos);

  // A's engine serves the port when the update starts.
  const pid_t server = spawn({(app_ / "bin" / "quorvex").string(), "serve"}, {}, out());
  ASSERT_GT(server, 0);
  ASSERT_TRUE(eventually([&] { return tavorin_desktop::port_owner::listener_pid(port_) == server; }, kLimit))
      << read_file(out());

  auto env = window_env();
  env["QV_DRIVER_TARGET"] = kB;
  // B, relaunched, quits once its own engine serves the port.
  env["QV_DRIVER_ENGINE"] = (app_ / "bin" / "quorvex").string();
  env["QV_DRIVER_PORT"] = std::to_string(port_);
  const pid_t a = spawn({(app_ / "bin" / "quorvex-desktop").string()}, env, out());
  ASSERT_GT(a, 0);
  // A installs B and relaunches: the relaunch ends A with 0.
  EXPECT_EQ(wait_exit(a), 0) << diagnostics();
  ASSERT_TRUE(eventually([&] { return shown_lines(log()).size() >= 2; }, kLimit)) << diagnostics();
  const auto shown = shown_lines(log());
  EXPECT_EQ(shown[0].pid, a);
  EXPECT_EQ(shown[0].about, std::string("v") + kA);
  const Shown& b = shown[1];
  EXPECT_NE(b.pid, a);
  EXPECT_EQ(b.about, std::string("v") + kB) << diagnostics();
  // B runs from the install folder, not from a swapped-out copy, and finds
  // the engine inside its bundle (the command-line row offers the link).
  EXPECT_EQ(b.exe, (app_ / "bin" / "quorvex-desktop").string());
  EXPECT_EQ(b.cli, "install");
  EXPECT_EQ(wait_exit(b.pid), 0) << diagnostics();
  // A's server ran from the swapped-out (deleted) bundle; B restarted it with
  // the engine of the bundle now at the install path.
  const std::string engine_line = "engine exe=" + (app_ / "bin" / "quorvex").string();
  EXPECT_NE(read_file(log()).find(std::to_string(b.pid) + " " + engine_line), std::string::npos) << diagnostics();
  const auto now_serving = tavorin_desktop::port_owner::listener_pid(port_);
  ASSERT_TRUE(now_serving);
  EXPECT_NE(*now_serving, server);
  EXPECT_EQ(tavorin_desktop::port_owner::exe_link(*now_serving), (app_ / "bin" / "quorvex").string());

  EXPECT_EQ(read_file(app_ / "VERSION"), std::string(kB) + "\n");
  EXPECT_EQ(names_in(install_), std::vector<std::string>{"Quorvex.app"});
  EXPECT_EQ(names_in(runtime_), runtime_left(runtime_, home_.product()));
  // The installed installer is gone; B's launcher entry names the bundle.
  EXPECT_TRUE(names_in(home_.product() / "updates").empty());
  const std::string entry = read_file(home_.path() / ".local" / "share" / "applications" / "quorvex-desktop.desktop");
  EXPECT_NE(entry.find("\nExec=" + (app_ / "bin" / "quorvex-desktop").string() + "\n"), std::string::npos) << entry;
}

TEST_F(UpdateEndToEnd, KilledBetweenTheRenamesTheNextStartRestoresA) {
  auto env = window_env();
  env["QV_DRIVER_TARGET"] = kB;
  env["QV_DRIVER_HOLD"] = (work_.path() / "held").string();
  const pid_t a = spawn({(app_ / "bin" / "quorvex-desktop").string()}, env, out());
  ASSERT_GT(a, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(work_.path() / "held"); }, kLimit)) << diagnostics();
  ::kill(a, SIGKILL);
  EXPECT_EQ(wait_exit(a), 128 + SIGKILL);
  // No application at its path: A moved aside, B staged beside it.
  EXPECT_EQ(names_in(install_),
            (std::vector<std::string>{".Quorvex.app.journal", "Quorvex.app.bak", "Quorvex.app.new"}));

  // The next start (of the copy that is left) puts A back and runs from the
  // bundle's path; the killed install's extraction folder is gone.
  env.erase("QV_DRIVER_TARGET");
  env.erase("QV_DRIVER_HOLD");
  const pid_t next = spawn({(install_ / "Quorvex.app.bak" / "bin" / "quorvex-desktop").string()}, env, out());
  EXPECT_EQ(wait_exit(next), 0) << diagnostics();
  const auto shown = shown_lines(log());
  ASSERT_EQ(shown.size(), 2u) << diagnostics();
  EXPECT_EQ(shown[1].about, std::string("v") + kA);
  EXPECT_EQ(shown[1].exe, (app_ / "bin" / "quorvex-desktop").string());
  EXPECT_EQ(shown[1].cli, "install");
  EXPECT_EQ(read_file(app_ / "VERSION"), std::string(kA) + "\n");
  EXPECT_EQ(names_in(install_), std::vector<std::string>{"Quorvex.app"});
  EXPECT_EQ(names_in(runtime_), runtime_left(runtime_, home_.product()));
}

}  // namespace
