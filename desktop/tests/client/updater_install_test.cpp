// The install over a fake bundle from a tar archive: the atomic swap, the
// ".bak" route with both roll-backs, the lock against a second process, the
// archive's refusals, and the relaunch of the new executable.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "desktop/src/updater/install_journal.h"
#include "desktop/src/updater/updater.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace updater_install_test {

namespace {

namespace fs = std::filesystem;
namespace up = tavorin_desktop::updater;
using quorvex::testing::LangGuard;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

std::string en(std::string_view key) { return std::string(tavorin_desktop::i18n::entry(key).en); }
// As this platform words it (the English run of the tests).
std::string en_here(std::string_view key) { return std::string(tavorin_desktop::i18n::tr_here(key)); }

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

// An archive whose digest matched may still carry what no app has: those
// entries never reach the bundle's folder. A link that stays inside the app
// is kept as it is.
TEST_F(Install, RefusesSpecialFilesAndLinksOutOfTheApp) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& app)> add;
    bool ok;
  };
  const Case cases[] = {
      {"a pipe", [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0600), 0); }, false},
      {"an absolute link", [](const fs::path& app) { fs::create_symlink("/etc/passwd", app / "bin" / "p"); }, false},
      {"a link that climbs out",
       [](const fs::path& app) { fs::create_symlink("../../../outside", app / "bin" / "up"); }, false},
      {"a link that climbs out and back",
       [](const fs::path& app) { fs::create_symlink("../../Quorvex.app/VERSION", app / "bin" / "v"); }, false},
      {"a link inside the app", [](const fs::path& app) { fs::create_symlink("../VERSION", app / "bin" / "v"); },
       true},
  };
  for (const auto& c : cases) {
    write_file(bundle_ / "VERSION", "0.4.9");
    const fs::path src = tmp_.path() / "odd";
    fs::remove_all(src);
    write_file(src / "Quorvex.app" / "VERSION", "0.5.0");
    write_file(src / "Quorvex.app" / "bin" / "quorvex-desktop", "new");
    c.add(src / "Quorvex.app");
    const fs::path image = tmp_.path() / "odd.tar";
    const std::string cmd = "tar -cf '" + image.string() + "' -C '" + src.string() + "' Quorvex.app";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
    auto got = up::install(image, env_);
    EXPECT_EQ(got.ok(), c.ok) << c.name << ": " << got.error;
    if (!c.ok) {
      EXPECT_EQ(got.error, en("update.err.unsafe_archive")) << c.name;
    }
    EXPECT_EQ(read_file(bundle_ / "VERSION"), c.ok ? "0.5.0" : "0.4.9") << c.name;
    EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"}) << c.name;
    EXPECT_TRUE(runtime_clean()) << c.name;
  }
  // A device node: refused, whether tar may make one here (root) or not.
  const fs::path src = tmp_.path() / "dev";
  write_file(src / "Quorvex.app" / "VERSION", "0.5.0");
  const fs::path image = tmp_.path() / "dev.tar";
  const std::string cmd = "tar -cf '" + image.string() + "' -C '" + src.string() + "' Quorvex.app -C / dev/null " +
                          "--transform='s,^dev/null,Quorvex.app/null,'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  write_file(bundle_ / "VERSION", "0.4.9");
  auto got = up::install(image, env_);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(read_file(bundle_ / "VERSION"), "0.4.9");
  EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"});
}

// A start after an install was killed: the journal beside the bundle says
// an install of ours was cut short, and the bundle's path ends up holding a
// whole version with nothing left beside it.
TEST_F(Install, RecoveryAfterAKill) {
  auto version_of = [](const fs::path& dir, const char* v) {
    write_file(dir / "VERSION", v);
    write_file(dir / "bin" / "quorvex-desktop", v);
  };
  struct Case {
    const char* name;
    const char* step;
    bool bundle, bak, fresh;  // which of Quorvex.app, .bak, .new exist
    const char* exe_in;       // the copy that starts
    const char* version_after;
    bool restored, finished;
  };
  const Case cases[] = {
      {"between the two renames", "aside", false, true, true, ".bak", "0.4.9", true, false},
      {"after the new version moved in", "in", true, true, false, "", "0.5.0", false, true},
      {"after the exchange", "swapped", true, false, true, "", "0.5.0", false, true},
      {"while copying", "staging", true, false, true, "", "0.4.9", false, false},
      {"before moving aside", "aside", true, true, true, "", "0.4.9", false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(bundle_);
    if (c.bundle) version_of(bundle_, c.finished ? "0.5.0" : "0.4.9");
    if (c.bak) version_of(with(".bak"), "0.4.9");
    if (c.fresh) version_of(with(".new"), c.finished ? "0.4.9" : "0.5.0");
    write_file(up::journal_path(bundle_), std::string(c.step) + "\n");
    up::InstallEnv env = env_;
    env.exe = fs::path(bundle_.string() + c.exe_in) / "bin" / "quorvex-desktop";
    const up::Recovery got = up::recover(env);
    EXPECT_EQ(got.step, c.step) << c.name;
    EXPECT_EQ(got.restored, c.restored) << c.name;
    EXPECT_EQ(got.finished, c.finished) << c.name;
    EXPECT_EQ(read_file(bundle_ / "VERSION"), c.version_after) << c.name;
    EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"}) << c.name;
  }
  // Without a journal nothing beside the bundle is ours to touch, but the
  // temporary file of a journal write cut before its rename is.
  write_file(with(".bak") / "VERSION", "mine");
  const fs::path journal_tmp = up::journal_path(bundle_).string() + ".tmp";
  write_file(journal_tmp, "stag");
  EXPECT_EQ(up::recover(env_).step, "");
  EXPECT_EQ(read_file(with(".bak") / "VERSION"), "mine");
  EXPECT_FALSE(fs::exists(journal_tmp));
}

// An install that runs holds the lock: a start meanwhile touches nothing. Once
// the lock is free, the extraction folders of ended processes go, and those
// of running ones stay.
TEST_F(Install, RecoveryWaitsForARunningInstallAndRemovesStaleFolders) {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const fs::path stale = env_.runtime_dir / (".quorvex-update-mnt-" + std::to_string(ended));
  const fs::path live = env_.runtime_dir / (".quorvex-update-mnt-" + std::to_string(::getpid()));
  write_file(stale / "volume" / "Quorvex.app" / "VERSION", "0.5.0");
  write_file(live / "volume" / "Quorvex.app" / "VERSION", "0.5.0");
  fs::remove_all(bundle_);
  write_file(with(".bak") / "VERSION", "0.4.9");
  write_file(up::journal_path(bundle_), "aside\n");

  {
    // Another open of the lock file holds it (flock is per open file).
    int fd = ::open((env_.runtime_dir / ".quorvex-install.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const up::Recovery held = up::recover(env_);
    EXPECT_EQ(held.step, "");
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(bundle_));
    ::close(fd);
  }
  const up::Recovery got = up::recover(env_);
  EXPECT_EQ(got.stale_removed, 1);
  EXPECT_TRUE(got.restored);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(read_file(bundle_ / "VERSION"), "0.4.9");
  EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"});
}

// When neither the new copy nor the backup can move into place, the journal
// stays, and the next start puts the old version back.
TEST_F(Install, AFailedRollBackIsPutRightAtTheNextStart) {
  int renames = 0;
  up::InstallEnv env = env_;
  env.swap = [](const fs::path&, const fs::path&) { return EINVAL; };
  // The first rename (the bundle aside) works; the next two fail.
  env.rename = [&renames](const fs::path& a, const fs::path& b) {
    if (++renames > 1) return EIO;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
  };
  EXPECT_FALSE(up::install(image_, env).ok());
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_TRUE(fs::exists(up::journal_path(bundle_)));
  EXPECT_TRUE(up::recover(env_).restored);
  EXPECT_EQ(read_file(bundle_ / "VERSION"), "0.4.9");
  EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quorvex.app"});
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
    EXPECT_EQ(got.error, en_here(c.error)) << c.name;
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
  EXPECT_EQ(got.error, tavorin_desktop::i18n::fill(en_here("update.err.install_noperm"),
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

}  // namespace updater_install_test
