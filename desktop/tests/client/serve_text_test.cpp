// The message a failed engine command turns into, and the engine locator.
#include <gtest/gtest.h>

#include "desktop/src/engine/engine.h"
#include "testsupport/temp_home.h"

namespace serve_text_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop::serve;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

namespace {
// Checks how a failed command's output becomes one message, and how the engine program is found.
// The text tests share this row type and print its name on a mismatch; strip_ansi, utf8_lossy and
// panic_message are also tested alone, as their effects show up in engine_error_text. The locator
// tests build small folder trees and compare the chosen path as a string, with the bare name
// "quorvex" as the result when no candidate fits.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};
}  // namespace

TEST(EngineErrorText, CleansStandardErrorIntoOneMessage) {
  const std::string log_info = "2025-01-02T03:04:05.123456Z  INFO quorvex::serve: listening";
  // Colour codes surround both the date and the level, so they must be gone before the line can be
  // recognised as a log record.
  const std::string log_warn = "\x1b[2m2025-01-02T03:04:05Z\x1b[0m \x1b[33m WARN\x1b[0m quorvex: slow disk";
  const TextCase cases[] = {
      {"error prefix dropped and trimmed", "Error:   model not found  \n", "model not found"},
      {"lower-case prefix", "error: bad flag\n", "bad flag"},
      {"prefix only at the very start", "warning\nError: x", "warning\nError: x"},
      {"multi-line message keeps its lines", "Error: first\n  second  \n", "first\nsecond"},
      {"colour codes removed", "\x1b[31;1mError:\x1b[0m \x1b[1mdisk full\x1b[0m\n", "disk full"},
      {"log records and advice dropped",
       log_info + "\n" + log_warn + "\nError: port busy\nnote: run with `X=1` to see more\n", "port busy"},
      {"nothing left", log_info + "\r\nnote: run with `X=1`\nstack backtrace:\n  \n", "命令失败"},
      {"empty", "", "命令失败"},
      {"only the prefix", "Error:\n", "命令失败"},
      {"carriage returns split like line feeds", "Error: a\rb\r\nc", "a\nb\nc"},
      {"omitted-details advice dropped", "boom\nnote: Some details are omitted, run with X\n", "boom"},
      {"short date word is not a log record", "2025-01 INFO x\n", "2025-01 INFO x"},
      {"level must be exact", "2025-01-02T03:04:05Z info x\n", "2025-01-02T03:04:05Z info x"},
      {"first word must contain T", "2025-01-02-03:04:05 INFO x\n", "2025-01-02-03:04:05 INFO x"},
      {"invalid UTF-8 replaced", "Error: bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"panic message wins",
       "2025-01-02T03:04:05Z ERROR x: crashed\nthread 'main' panicked at src/a:1:2:\n  index out of range  \n"
       "\nnote: run with `X=1` for a backtrace\n",
       "index out of range"},
      {"panic message spans lines up to the next header",
       "thread 'main' panicked at a:\nfirst\nsecond\nthread 'w' panicked at b:\nother\n", "first\nsecond"},
      {"panic header alone falls back to the line filter",
       "thread 'main' panicked at src/a:1:2:\nnote: run with `X=1`\n", "thread 'main' panicked at src/a:1:2:"},
      {"coloured panic header", "\x1b[31mthread 'main' panicked at x:\x1b[0m\n\x1b[1mout of memory\x1b[0m\n",
       "out of memory"},
  };
  // A panic message is preferred; otherwise log records and advice lines go, and the "Error:"
  // prefix is cut from what is left. That order matters: in the "port busy" row the prefix opens
  // the text only once the two records above it are dropped, whereas after "warning" it stays. If
  // nothing remains, the fixed text 命令失败 is used, so the message is never empty in these cases.
  for (const auto& c : cases) EXPECT_EQ(engine_error_text(c.in), c.out) << c.name;
}

TEST(PanicMessage, FindsOnlyTheFirstHeadersMessage) {
  EXPECT_EQ(panic_message("no panic here\n"), std::nullopt);
  EXPECT_EQ(panic_message("thread 'main' panicked at x\n"), std::nullopt);
  // Blank lines are skipped, but the search ends at "stack backtrace:", so "later" is not taken
  // for the message.
  EXPECT_EQ(panic_message("thread 'main' panicked at x\n\n  \nstack backtrace:\nlater"), std::nullopt);
  // A header that has nothing before the next header: only the first counts.
  EXPECT_EQ(panic_message("thread 'a' panicked at x\nthread 'b' panicked at y\nmsg"), std::nullopt);
  // The header may be indented, and the message is trimmed.
  EXPECT_EQ(panic_message("   thread 'a' panicked at x\n  msg  \n"), "msg");
  EXPECT_EQ(panic_message("thread 'a' did not panic\nmsg"), std::nullopt);
}

TEST(StripAnsi, RemovesControlSequences) {
  const TextCase cases[] = {
      {"colour", "a\x1b[1;31mb\x1b[0mc", "abc"},
      {"window title ended by BEL", "x\x1b]0;title\x07y", "xy"},
      {"hyperlink ended by ESC backslash", "x\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\y", "xlinky"},
      {"OSC ended by ESC and another character", "x\x1b]0;t\x1bqz", "xqz"},
      {"OSC ended by ESC that starts a new sequence", "x\x1b]0;t\x1b\x1b[31my", "xy"},
      {"two-character escape", "\x1b(B", "B"},
      {"escape with a multi-byte character", "a\x1b中b", "ab"},
      {"trailing ESC", "abc\x1b", "abc"},
      {"cut-off CSI", "abc\x1b[12", "abc"},
      {"cut-off OSC", "a\x1b]0;ti", "a"},
      {"plain text and Chinese untouched", "普通 text", "普通 text"},
  };
  // An OSC runs to BEL or ESC. After that ESC a backslash is swallowed, but another character is
  // kept, hence "xqz", and a second ESC opens a new sequence. A plain escape takes just one
  // character with it, so "\x1b(B" leaves "B". A sequence cut off by the end of the text is
  // dropped to the end.
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.name;
}

TEST(Utf8Lossy, ReplacesEachBrokenSequence) {
  // The UTF-8 form of U+FFFD, the replacement character.
  const std::string R = "\xEF\xBF\xBD";
  const TextCase cases[] = {
      {"valid", "ok 中文 🙂", "ok 中文 🙂"},
      {"stray byte", "a\xff" "b", "a" + R + "b"},
      {"truncated at end", "a\xe4\xb8", "a" + R},
      {"truncated before ASCII", "\xe4\xb8x", R + "x"},
      {"overlong", "\xc0\xaf", R + R},
      {"surrogate", "\xed\xa0\x80", R + R + R},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
  };
  // A valid beginning that breaks off counts once: e4 b8 gives one mark. Bytes that cannot start
  // or continue a character count singly, so the surrogate ed a0 80 gives three.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
}

TEST(EngineLocator, WalksTheCandidatesInOrder) {
  TempDir t;
  // Results are compared as strings, so the root is resolved first; a temporary folder reached
  // through a symbolic link could otherwise spell the same file differently.
  const fs::path root = fs::canonical(t.path());
  auto exe_at = [&](const fs::path& p) {
    write_file(p, "exe");
    return p;
  };
  // Next to the executable.
  {
    auto exe = exe_at(root / "a/bin/quorvex-desktop");
    write_file(root / "a/bin/quorvex", "engine");
    // Both candidates exist here, which proves that the neighbour goes before the Resources
    // folder.
    write_file(root / "a/Resources/quorvex", "engine");
    EXPECT_EQ(resolve_engine_from(exe), (root / "a/bin/quorvex").string());
  }
  // An executable itself named quorvex is not its own engine: the bundle's
  // resources folder comes next, joined without normalising.
  {
    auto exe = exe_at(root / "b/MacOS/quorvex");
    write_file(root / "b/Resources/quorvex", "engine");
    EXPECT_EQ(resolve_engine_from(exe), (root / "b/MacOS/../Resources/quorvex").string());
  }
  // A symbolic link to the running executable is the executable too.
  {
    auto exe = exe_at(root / "c/real-desktop");
    fs::create_symlink(exe, root / "c/quorvex");
    EXPECT_EQ(resolve_engine_from(exe), "quorvex");
  }
  // Development builds: release before debug, the nearest folder first.
  {
    auto exe = exe_at(root / "d/x/y/desktop");
    write_file(root / "d/src/target/release/quorvex", "engine");
    write_file(root / "d/x/src/target/debug/quorvex", "engine");
    EXPECT_EQ(resolve_engine_from(exe), (root / "d/x/src/target/debug/quorvex").string());
    // The nearer debug build won over the farther release build; removing it lets the search go on
    // up to d.
    fs::remove(root / "d/x/src/target/debug/quorvex");
    EXPECT_EQ(resolve_engine_from(exe), (root / "d/src/target/release/quorvex").string());
  }
  // Six folders in all: the executable's and its five nearest ancestors.
  {
    auto exe = exe_at(root / "e/1/2/3/4/5/6/desktop");
    write_file(root / "e/src/target/release/quorvex", "engine");
    // From folder 6 the search covers 6, 5, 4, 3, 2 and 1, so e would be the seventh and is not
    // reached. From folder 5, below, e is the sixth and is found.
    EXPECT_EQ(resolve_engine_from(exe), "quorvex");
    auto exe5 = exe_at(root / "e/1/2/3/4/5/desktop");
    EXPECT_EQ(resolve_engine_from(exe5), (root / "e/src/target/release/quorvex").string());
  }
  // A folder named quorvex is not a program.
  {
    auto exe = exe_at(root / "f/desktop");
    fs::create_directories(root / "f/quorvex");
    EXPECT_EQ(resolve_engine_from(exe), "quorvex");
  }
  // A bare name has no folder to start from, so the fallback applies.
  EXPECT_EQ(resolve_engine_from("quorvex-desktop"), "quorvex");
}

TEST(EngineLocator, FindsTheStandInNextToTheRunningBinary) {
  EXPECT_EQ(engine_cli_command().program(), quorvex::testing::standin_path().string());
  auto cmd = engine_cmd({"serve", "status", "--json"});
  EXPECT_EQ(cmd.arguments(), (std::vector<std::string>{"serve", "status", "--json"}));
  // Asserted first because at() throws for a missing key. The entry must exist but hold no value,
  // which differs from having no entry.
  ASSERT_TRUE(cmd.env_edits().count(kParentPidEnv));
  EXPECT_FALSE(cmd.env_edits().at(kParentPidEnv).has_value());
  using K = tavorin_desktop::process::Stdio::Kind;
  // All three streams start as Null, so a caller that wants the output has to choose another mode.
  EXPECT_EQ(cmd.stdin_mode().kind, K::Null);
  EXPECT_EQ(cmd.stdout_mode().kind, K::Null);
  EXPECT_EQ(cmd.stderr_mode().kind, K::Null);
}

}  // namespace serve_text_test
