// The command-line tool's link: the bundled command, its status in a link
// folder, the link script with its refusals, the runner's outcomes, and the
// `__cli` forwarding of the desktop executable.
#include "desktop/src/system/cli_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/system/process.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"

namespace cli_install_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop::cli_install;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

// Looks the key up at the moment of the call, so the text follows the language then in force.
// RunnerOutcomes relies on this by calling it while its guard holds the language.
std::string say(const char* key) { return std::string(tavorin_desktop::i18n::tr_here(key)); }

namespace {

// A bundle folder with an executable and its engine command, and a bin folder.
struct Bundle {
  // Must stay the first member: app, cli, bin and link are built from dir.path() in the order of
  // declaration, so moving dir below them would read it before it is constructed.
  TempDir dir;
  fs::path app = dir.path() / "bundle" / "quorvex-desktop";
  fs::path cli = dir.path() / "bundle" / "quorvex";
  fs::path bin = dir.path() / "bin";
  fs::path link = bin / "quorvex";
  Bundle() {
    write_file(app, "app");
    write_file(cli, "cli");
    // The bin folder holds no file yet, so it has to be made here. The link itself is left out,
    // because each test puts its own thing, or nothing, at that place.
    fs::create_directories(bin);
  }
};

// Runs the privileged command without privileges: argv is
// {"pkexec", "/bin/sh", "-c", script}.
RunResult unprivileged(const std::vector<std::string>& argv) {
  // Dropping argv[0] leaves {"/bin/sh", "-c", script}, so the real script runs as the test's own
  // user and no password dialog appears. argv must not be empty, or begin() + 1 would step past
  // its end.
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  return run_process(rest);
}

}  // namespace

TEST(CliLink, BundledCommandIsTheFileNextToUsButNeverOurselves) {
  Bundle b;
  EXPECT_EQ(bundled_cli_from(b.app), b.cli);
  // No file next to us.
  TempDir lone;
  write_file(lone.path() / "quorvex-desktop", "app");
  EXPECT_EQ(bundled_cli_from(lone.path() / "quorvex-desktop"), std::nullopt);
  // A folder named like the command is not one.
  fs::create_directories(lone.path() / "quorvex");
  // The name now exists next to the executable, yet the answer stays empty: finding the name is
  // not enough, it has to be a file.
  EXPECT_EQ(bundled_cli_from(lone.path() / "quorvex-desktop"), std::nullopt);
  // The candidate is the executable itself (through a link).
  TempDir self;
  write_file(self.path() / "real", "app");
  // The name "quorvex" resolves to "real", the very file asked about. Comparing the two path
  // strings would miss this, since they differ.
  fs::create_symlink(self.path() / "real", self.path() / "quorvex");
  EXPECT_EQ(bundled_cli_from(self.path() / "real"), std::nullopt);
  // A link to a regular file counts, and is given as found.
  TempDir linked;
  write_file(linked.path() / "target", "cli");
  write_file(linked.path() / "app", "app");
  fs::create_symlink(linked.path() / "target", linked.path() / "quorvex");
  // The expected path is the link's own, not "target": the candidate is checked through the link
  // but returned unresolved.
  EXPECT_EQ(bundled_cli_from(linked.path() / "app"), linked.path() / "quorvex");
}

TEST(CliLink, StatusForMissingDanglingForeignAndCorrectLinks) {
  Bundle b;
  struct Case {
    const char* what;
    // Sets up what sits at b.link for this case. It runs after the loop has cleared the place, so
    // each case starts from an empty one.
    std::function<void()> make;
    CliStatus want;
  };
  const Case cases[] = {
      {"missing", [] {}, CliStatus::NotInstalled},
      {"dangling", [&] { fs::create_symlink(b.dir.path() / "gone", b.link); }, CliStatus::NotInstalled},
      {"foreign link",
       [&] {
         // The target has to exist, otherwise this would only repeat the dangling case. Here the
         // link resolves, but to a file that is not the bundled command.
         write_file(b.dir.path() / "other", "x");
         fs::create_symlink(b.dir.path() / "other", b.link);
       },
       CliStatus::NotInstalled},
      {"plain file", [&] { write_file(b.link, "x"); }, CliStatus::NotInstalled},
      {"correct", [&] { fs::create_symlink(b.cli, b.link); }, CliStatus::Installed},
      {"correct through a linked folder",
       [&] {
         // "alias" points at the bundle folder, so the link's text reads alias/quorvex while b.cli
         // reads bundle/quorvex. Installed is expected all the same, which means the status
         // depends on the file reached and not on the link's wording.
         fs::create_symlink(b.cli.parent_path(), b.dir.path() / "alias");
         fs::create_symlink(b.dir.path() / "alias" / "quorvex", b.link);
       },
       CliStatus::Installed},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // remove deletes a link itself and not its target, so b.cli survives for the later cases. The
    // error_code form reports a failure without throwing, and a missing link on the first pass is
    // no failure.
    fs::remove(b.link, ec);
    fs::remove(b.dir.path() / "alias", ec);
    c.make();
    EXPECT_EQ(status_of(b.cli, b.link), c.want) << c.what;
  }
  // The last case left a correct link in place, so Absent here comes from the missing bundled
  // command alone and not from the state of the link folder.
  EXPECT_EQ(status_of(std::nullopt, b.link), CliStatus::Absent);
}

TEST(CliLink, ScriptQuotesThePathsAndRefusesWhatQuotingCannotCarry) {
  // The space in "My Apps" would split the path into two words if the script did not quote it.
  Script ok = link_script("/opt/My Apps/quorvex", "/usr/local/bin");
  ASSERT_TRUE(ok.text);
  // The && keeps ln from running when mkdir fails, and the shell then exits with mkdir's code.
  // With -n, ln treats an existing link to a folder as the thing to replace instead of a folder to
  // write into.
  EXPECT_EQ(*ok.text,
            "/bin/mkdir -p '/usr/local/bin' && /bin/ln -sfn '/opt/My Apps/quorvex' '/usr/local/bin/quorvex'");
  // A single quote would end the quoted word early. The dollar sign, double quote, backslash,
  // backtick and newline are refused as well, and a path with one of them gets a refusal instead
  // of a script.
  for (const char* bad : {"/opt/it's/quorvex", "/opt/$HOME/quorvex", "/opt/a\"b/quorvex", "/opt/a\\b/quorvex",
                          "/opt/a`id`/quorvex", "/opt/a\nb/quorvex"}) {
    Script s = link_script(bad, "/usr/local/bin");
    EXPECT_FALSE(s.text) << bad;
    EXPECT_EQ(s.refusal, say(kSpecialChars)) << bad;
  }
  // The link folder goes through the same check as the command: here the command's path is plain
  // and the quote is in the folder.
  EXPECT_EQ(link_script("/opt/q/quorvex", "/tmp/it's").refusal, say(kSpecialChars));
}

TEST(CliLink, RefusalsStartNoProcess) {
  int runs = 0;
  // Reports a process that started and exited with 0, so an install that reaches the runner ends
  // in std::nullopt. The count then tells a refusal made beforehand from one made after a run.
  Runner counting = [&](const std::vector<std::string>&) {
    ++runs;
    return RunResult{true, {}, 0, {}};
  };
  EXPECT_EQ(install_with(std::nullopt, "/usr/local/bin", counting), say(kNoBundledCli));
  EXPECT_EQ(install_with(fs::path("/opt/it's/quorvex"), "/usr/local/bin", counting), say(kSpecialChars));
  // A bundle on removable media: the link would break once it is unmounted.
  for (const char* cli : {"/media/ann/USB/Quorvex.app/bin/quorvex", "/run/media/ann/disk/q/quorvex",
                          "/mnt/stick/q/quorvex"})
    EXPECT_EQ(install_with(fs::path(cli), "/usr/local/bin", counting), say(kMountedVolume)) << cli;
  // The count must be read before the accepted paths below, which do call the runner.
  EXPECT_EQ(runs, 0);
  // The three accepted paths mark the edge of the mount check: a plain one, one with "media"
  // deeper down, and one whose first folder merely begins with the letters "media". A search for
  // the bare text would refuse the last two.
  ASSERT_EQ(install_with(fs::path("/opt/q/quorvex"), "/usr/local/bin", counting), std::nullopt);
  ASSERT_EQ(install_with(fs::path("/opt/media/quorvex"), "/usr/local/bin", counting), std::nullopt);
  ASSERT_EQ(install_with(fs::path("/mediathek/quorvex"), "/usr/local/bin", counting), std::nullopt);
  EXPECT_EQ(runs, 3);
}

TEST(CliLink, InstallGoesThroughPkexecAndReplacesALinkToAFolder) {
  Bundle b;
  std::vector<std::string> seen;
  // Keeps the argument list for the checks below, then really runs the script, so the link states
  // that follow are the work of the shell and ln.
  Runner recording = [&](const std::vector<std::string>& argv) {
    seen = argv;
    return unprivileged(argv);
  };
  // A link to a folder sits where ours goes: ln -sfn replaces it.
  fs::create_directories(b.dir.path() / "somedir");
  // Without -n, ln would follow this link and create somedir/quorvex, leaving b.link as it was.
  // The check that somedir is still empty catches that.
  fs::create_symlink(b.dir.path() / "somedir", b.link);
  const fs::path dir = b.bin / "nested";  // created by the script
  ASSERT_EQ(install_with(b.cli, b.bin, recording), std::nullopt);
  // Has to stop the test on failure, because the lines after it index into seen.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "pkexec");
  EXPECT_EQ(seen[1], "/bin/sh");
  EXPECT_EQ(seen[2], "-c");
  EXPECT_EQ(status_of(b.cli, b.link), CliStatus::Installed);
  EXPECT_TRUE(fs::is_empty(b.dir.path() / "somedir")) << "the link was written into the folder";
  // The folder is created when missing.
  ASSERT_EQ(install_with(b.cli, dir, recording), std::nullopt);
  EXPECT_EQ(status_of(b.cli, dir / "quorvex"), CliStatus::Installed);
}

TEST(CliLink, RunnerOutcomes) {
  struct Case {
    const char* what;
    RunResult r;
    std::optional<std::string> want;
  };
  for (const bool english : {false, true}) {
    // Must come before the table: say() and the ternaries pick their texts while the cases are
    // being built, so a table made earlier would hold the wrong language.
    quorvex::testing::LangGuard lang(english);
    // Exit code 127 covers several failures of pkexec, so the error output decides: "Not
    // authorized" is a refusal, while a missing agent or authority gives kNoAgent. Code 126 means
    // the dialog was dismissed. Error output of white space alone, " \n", counts as none, and the
    // message then names the exit code.
    const Case cases[] = {
        {"success", {true, {}, 0, "noise"}, std::nullopt},
        {"dismissed", {true, {}, 126, ""}, english ? "Cancelled" : "已取消"},
        {"refused", {true, {}, 127, "  Error executing command as another user: Not authorized\n"}, say(kNotAuthorized)},
        {"no agent", {true, {}, 127, "Error executing command as another user: No authentication agent found.\n"},
         say(kNoAgent)},
        {"no authority",
         {true, {}, 127, "Error getting authority: Error initializing authority: Could not connect: No such file\n"},
         say(kNoAgent)},
        {"silent failure", {true, {}, 1, " \n"},
         english ? "The command-line tool couldn't be linked (exit code 1); please try again"
                 : "命令行工具未能链接（退出码 1），请重试"},
        {"not started", {false, "No such file or directory", -1, ""}, say(kNoPkexec)},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome_text(c.r), c.want) << c.what << (english ? " en" : " zh");
  }
}

TEST(CliForward, OnlyTheExactFirstWordForwards) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::vector<std::string>> want;
  };
  // The bare marker gives an empty list, not std::nullopt: it still forwards, just without
  // arguments. The marker counts in the first place after the program name, byte for byte, so
  // other letter case, a later position or a stray \xff byte leaves the call to the desktop.
  const Case cases[] = {
      {{"app"}, std::nullopt},
      {{"app", "__cli"}, std::vector<std::string>{}},
      {{"app", "__cli", "--help"}, std::vector<std::string>{"--help"}},
      {{"app", "__cli", "config", "show", "--json"}, std::vector<std::string>{"config", "show", "--json"}},
      {{"app", "__CLI", "--help"}, std::nullopt},
      {{"app", "--help", "__cli"}, std::nullopt},
      {{"app", "\xff__cli"}, std::nullopt},
      {{"app", "__cli\xff"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // These vectors end without the null pointer that a real argv carries, so the function has to
    // stop at argc.
    EXPECT_EQ(forwarded_args(int(c.argv.size()), c.argv.data()), c.want) << c.argv.size();
  }
}

TEST(CliForward, DesktopExecutableBecomesTheBundledEngineOrExits127) {
  namespace process = tavorin_desktop::process;
  const fs::path desktop = quorvex::testing::bin_dir() / "quorvex-desktop";
  ASSERT_TRUE(fs::exists(desktop));
  // The time limit turns a desktop that keeps running, instead of forwarding, into a failure and
  // not a hang.
  auto out = process::Command(desktop.string()).args({"__cli", "--help"}).time_limit(std::chrono::seconds(20)).output();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->status.success()) << out->err;
  // Text printed by the command beside the desktop: finding it on standard output shows that the
  // arguments reached that command.
  EXPECT_NE(out->out.find("(stand-in)"), std::string::npos) << out->out;
  EXPECT_NE(out->out.find("Usage: quorvex"), std::string::npos) << out->out;

  // A copy of the desktop with no engine command beside it.
  TempDir lone;
  const fs::path copy = lone.path() / "quorvex-desktop";
  // A copy and not a link, because a link resolved to its target would lead back to the folder
  // that does hold the command.
  fs::copy_file(desktop, copy);
  fs::permissions(copy, fs::perms::owner_all);
  auto alone = process::Command(copy.string()).args({"__cli", "--help"}).time_limit(std::chrono::seconds(20)).output();
  ASSERT_TRUE(alone) << alone.error().message();
  // Checked before the code, which has a meaning only for a process that ended by itself and was
  // not killed by a signal.
  EXPECT_TRUE(alone->status.exited);
  EXPECT_EQ(alone->status.code, 127);
  EXPECT_EQ(alone->err, std::string(kNoBundledCliLine) + "\n");
  // The reason goes to standard error alone, so whoever reads the command's output gets nothing
  // that could pass for a result.
  EXPECT_TRUE(alone->out.empty());
}

}  // namespace cli_install_test
