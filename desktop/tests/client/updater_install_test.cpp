// The install over a fake bundle from a tar archive: the atomic swap, the
// ".bak" route with both roll-backs, the lock against a second process, the
// archive's refusals, and the relaunch of the new executable.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "desktop/src/updater/updater.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
namespace up = tavorin_desktop::updater;
using quorvex::testing::LangGuard;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

std::string en(std::string_view key) { return std::string(tavorin_desktop::i18n::entry(key).en); }

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = tmp_.path() / "Apps" / "Quorvex.app";
    write_file(bundle_ / "bin" / "quorvex-desktop", "old");
    write_file(bundle_ / "VERSION", "0.4.9");
    env_.exe = bundle_ / "bin" / "quorvex-desktop";
    env_.runtime_dir = tmp_.path() / "run";
    fs::create_directories(env_.runtime_dir);
    image_ = make_image("Quorvex.app");
  }
  // A tar archive holding <app>/VERSION "0.5.0".
  fs::path make_image(const std::string& app) {
    const fs::path src = tmp_.path() / ("src-" + app);
    write_file(src / app / "VERSION", "0.5.0");
    write_file(src / app / "bin" / "quorvex-desktop", "new");
    const fs::path out = tmp_.path() / (app + ".tar");
    const std::string cmd = "tar -cf '" + out.string() + "' -C '" + src.string() + "' '" + app + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return out;
  }
  std::vector<std::string> apps_folder() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(bundle_.parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path with(const char* suffix) const { return fs::path(bundle_.string() + suffix); }
  bool runtime_clean() const {
    for (auto& e : fs::directory_iterator(env_.runtime_dir))
      if (e.path().filename() != ".quorvex-install.lock") return false;
    return true;
  }

  LangGuard lang_{true};
  TempDir tmp_;
  fs::path bundle_, image_;
  up::InstallEnv env_;
};

TEST_F(Install, SwapsAndFallsBackAndRollsBack) {
  auto fail_with = [](int e) { return [e](const fs::path&, const fs::path&) { return e; }; };
  // Fails only the rename whose source ends in `suffix`.
  auto fail_from = [](std::string suffix) {
    return [suffix](const fs::path& a, const fs::path& b) {
      if (a.string().ends_with(suffix)) return EIO;
      return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
    };
  };
  struct Case {
    const char* name;
    std::function<int(const fs::path&, const fs::path&)> swap, rename;
    const char* version_after;
    bool ok;
  };
  const Case cases[] = {
      {"atomic swap", {}, {}, "0.5.0", true},
      {".bak route", fail_with(EINVAL), {}, "0.5.0", true},
      {"bundle cannot move aside", fail_with(EINVAL), fail_with(EIO), "0.4.9", false},
      {"new copy cannot move in", fail_with(EINVAL), fail_from(".new"), "0.4.9", false},
  };
  for (const auto& c : cases) {
    write_file(bundle_ / "VERSION", "0.4.9");
    if (c.swap) write_file(with(".bak") / "stale", "x");  // a leftover is never reused
    up::InstallEnv env = env_;
    env.swap = c.swap;
    env.rename = c.rename;
    auto got = up::install(image_, env);
    EXPECT_EQ(got.ok(), c.ok) << c.name << ": " << got.error;
    if (c.ok) {
      EXPECT_EQ(*got.value, bundle_) << c.name;
    } else {
      const std::string why = std::strerror(EIO);
      const std::vector<tavorin_desktop::i18n::Arg> args{{"e", why}};
      EXPECT_EQ(got.error, tavorin_desktop::i18n::fill(en("update.err.install"), args)) << c.name;
    }
    EXPECT_EQ(read_file(bundle_ / "VERSION"), c.version_after) << c.name;
    EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"}) << c.name;
    EXPECT_FALSE(fs::exists(with(".new"))) << c.name;
    EXPECT_TRUE(runtime_clean()) << c.name;
    EXPECT_TRUE(fs::exists(image_)) << c.name;
    fs::remove_all(with(".bak"));
  }
}

TEST_F(Install, Refusals) {
  write_file(tmp_.path() / "broken.tar", "this is not a tar archive at all");
  const fs::path wrong = make_image("Other.app");
  struct Case {
    const char* name;
    fs::path image, exe;
    const char* error;
  };
  const Case cases[] = {
      {"damaged archive", tmp_.path() / "broken.tar", {}, "update.err.mount"},
      {"missing archive", tmp_.path() / "none.tar", {}, "update.err.mount"},
      {"other app name", wrong, {}, "update.err.no_app_in_dmg"},
      {"no bundle", image_, tmp_.path() / "build" / "bin" / "quorvex-desktop", "update.err.not_bundled"},
      {"removable media", image_, "/media/usb/Quorvex.app/bin/quorvex-desktop", "update.err.from_dmg"},
      {"user media", image_, "/run/media/me/Quorvex.app/bin/quorvex-desktop", "update.err.from_dmg"},
      {"image volume", image_, "/Volumes/Q/Quorvex.app/bin/quorvex-desktop", "update.err.from_dmg"},
  };
  for (const auto& c : cases) {
    up::InstallEnv env = env_;
    if (!c.exe.empty()) env.exe = c.exe;
    auto got = up::install(c.image, env);
    EXPECT_EQ(got.error, en(c.error)) << c.name;
    EXPECT_EQ(read_file(bundle_ / "VERSION"), "0.4.9") << c.name;
    EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"}) << c.name;
    EXPECT_TRUE(runtime_clean()) << c.name;
  }
}

TEST_F(Install, LockHeldByAnotherProcess) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string lock = (env_.runtime_dir / ".quorvex-install.lock").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(up::install(image_, env_).error, en("update.err.in_progress"));
  EXPECT_EQ(read_file(bundle_ / "VERSION"), "0.4.9");
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_TRUE(up::install(image_, env_).ok());  // free again
}

// The lock file is opened without following links: a link planted in its
// place stops the install and its target stays as it was.
TEST_F(Install, RefusesALinkedLockFile) {
  const fs::path target = tmp_.path() / "elsewhere";
  write_file(target, "keep");
  fs::create_symlink(target, env_.runtime_dir / ".quorvex-install.lock");
  auto got = up::install(image_, env_);
  EXPECT_EQ(got.error, tavorin_desktop::i18n::fill(en("update.err.install"), std::vector<tavorin_desktop::i18n::Arg>{
                                                                                    {"e", std::strerror(ELOOP)}}));
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(read_file(bundle_ / "VERSION"), "0.4.9");
}

// The runtime folder is ours alone: $XDG_RUNTIME_DIR only when it is a real
// 0700 folder of ours, else a 0700 folder of ours in the temporary folder,
// and none when that name is taken by a link.
TEST(RuntimeDir, OnlyAPrivateFolderOfOurs) {
  TempDir tmp;
  const fs::path priv = tmp.path() / "priv", open = tmp.path() / "open", link = tmp.path() / "link";
  fs::create_directories(priv);
  fs::permissions(priv, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::create_directory_symlink(priv, link);
  const fs::path fallback = tmp.path() / "t" / ("quorvex-" + std::to_string(::getuid()));
  fs::create_directories(fallback.parent_path());

  const char* old_xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", fallback.parent_path().c_str(), 1);
  struct Case {
    const char* name;
    std::optional<fs::path> xdg;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"private folder", priv, priv},
      {"readable by others", open, fallback},
      {"a link to a private folder", link, fallback},
      {"unset", std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    if (c.xdg) ::setenv("XDG_RUNTIME_DIR", c.xdg->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(up::private_runtime_dir(), c.want) << c.name;
  }
  // The fallback's name taken by a link: no folder at all.
  fs::remove_all(fallback);
  fs::create_directory_symlink(priv, fallback);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(up::private_runtime_dir(), std::nullopt);

  if (old_xdg) ::setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  if (old_tmp) ::setenv("TMPDIR", saved_tmp.c_str(), 1); else ::unsetenv("TMPDIR");
}

TEST_F(Install, NoWritePermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::permissions(bundle_.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
  auto got = up::install(image_, env_);
  fs::permissions(bundle_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(got.error, tavorin_desktop::i18n::fill(en("update.err.install_noperm"),
                                                   std::vector<tavorin_desktop::i18n::Arg>{
                                                       {"dir", bundle_.parent_path().string()}}));
}

TEST_F(Install, RelaunchStartsTheBundlesExecutable) {
  const fs::path marker = tmp_.path() / "marker";
  const fs::path exe = bundle_ / "bin" / "quorvex-desktop";
  write_file(exe, "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  fs::permissions(exe, fs::perms::owner_all);
  auto got = up::restart(env_);
  ASSERT_TRUE(got.ok()) << got.error;
  quorvex::testing::eventually([&] { return read_file(marker) == "started\n"; }, std::chrono::seconds(10),
                               std::chrono::milliseconds(1));
  EXPECT_EQ(read_file(marker), "started\n");

  up::InstallEnv loose = env_;
  loose.exe = tmp_.path() / "build" / "quorvex-desktop";
  EXPECT_EQ(up::restart(loose).error, en("update.err.not_bundled"));
  fs::remove(exe);
  EXPECT_EQ(up::restart(env_).error, en("update.err.relaunch"));
}

}  // namespace
