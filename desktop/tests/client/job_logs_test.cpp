// Readers of long-job logs: progress, destination, migration, fine-tune
// percentage and the failure text of a finished job.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/src/engine/engine.h"
#include "testsupport/temp_home.h"

namespace job_logs_test {

namespace serve = tavorin_desktop::serve;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

namespace {

// Percent and speed are kept as text, so "12.30" keeps its zero. An empty want means that the log
// shows no running download.
struct ProgressCase {
  const char* name;
  std::string log;
  std::optional<serve::DownloadProgress> want;
};

// Carriage returns and newlines both end a line, and the last line that is not blank is the
// current one. If it is not a progress line the result is empty, so a finished download does not
// go on showing its old 100%.
TEST(DownloadProgress, ReadsOnlyTheCurrentLine) {
  // The percentage is the run of digits directly before the percent sign: "part3of9:77%" gives 77,
  // and "12.5%" gives 5 because the point ends the run. The speed is the word before the unit. In
  // "4.2MB/s" the two form one word, which is returned whole; two spaces before the unit leave an
  // empty word, and the line is rejected.
  const ProgressCase cases[] = {
      {"plain line", "⬇ lumo 12% 3.4 MB/s\n", serve::DownloadProgress{"12", "3.4"}},
      {"redraws with carriage returns, last one counts",
       "⬇ a 10% 1.0 MB/s\r⬇ a 11% 1.5 MB/s\r⬇ a 47% 9.9 MB/s\r", serve::DownloadProgress{"47", "9.9"}},
      {"CR LF and blank lines after the progress", "⬇ a 5% 2 MB/s\r\n\r\n  \n", serve::DownloadProgress{"5", "2"}},
      {"text glued to the digits does not matter", "⬇ part3of9:77% at 12.30 MB/s", serve::DownloadProgress{"77", "12.30"}},
      {"fraction keeps only the digits after the point", "⬇ 12.5% 1 MB/s", serve::DownloadProgress{"5", "1"}},
      {"speed against the unit: last word of the line, unit included", "⬇ m 30% 4.2MB/s",
       serve::DownloadProgress{"30", "4.2MB/s"}},
      {"completion after progress lines: nothing", "⬇ a 99% 5 MB/s\r⬇ a 100% 5 MB/s\n下载完成\n", std::nullopt},
      {"verifying with a percentage but no speed", "⬇ 校验中 100%\n", std::nullopt},
      {"no arrow prefix", "a 12% 3 MB/s", std::nullopt},
      {"arrow without its space", "⬇12% 3 MB/s", std::nullopt},
      {"no digits before the percent", "⬇ a % 3 MB/s", std::nullopt},
      {"no percent", "⬇ a 12 3 MB/s", std::nullopt},
      {"empty speed before the unit", "⬇ a 12%  MB/s", std::nullopt},
      {"empty log", "", std::nullopt},
      {"only blanks", "\r\n \n\r", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve::parse_download_progress(c.log), c.want) << c.name;
  }
}

// The search runs from the top of the log, unlike the progress readers, so progress lines written
// after the destination do not hide it.
TEST(DownloadDestination, FirstUsableDestinationLineWins) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<std::string> want;
  };
  // Only the last "（/" starts the remark to cut off, so "/data/m（/data 剩余 30 GB）（/x）" loses just
  // "（/x）". A line that has "（" but no "（/", such as the unmounted drive, holds no path and the
  // search goes on. The colon must be the full-width one.
  const Case cases[] = {
      {"plain", "准备\n⬇ 落位：/Volumes/X/models\n⬇ a 1% 1 MB/s", "/Volumes/X/models"},
      {"cut before the last '（/'", "⬇ 落位：/data/m（/data 剩余 30 GB）（/x）", "/data/m（/data 剩余 30 GB）"},
      {"a '（' without '/' skips the line; a later one gives the path",
       "⬇ 落位：外置盘（未挂载）\n⬇ 落位：/mnt/models （/mnt 可用）\n", "/mnt/models"},
      {"surrounding spaces go", "   ⬇ 落位：   /srv/m   \r", "/srv/m"},
      {"empty rest is skipped for the next line", "⬇ 落位：  \n⬇ 落位：/b", "/b"},
      {"empty before '（/' is skipped", "⬇ 落位： （/x）", std::nullopt},
      {"first of two usable lines", "⬇ 落位：/a\n⬇ 落位：/b", "/a"},
      {"ASCII colon is not the marker", "⬇ 落位:/a", std::nullopt},
      {"no destination line", "⬇ a 5% 1 MB/s", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve::parse_download_destination(c.log), c.want) << c.name;
  }
}

// As with downloads, only the last non-blank line counts, but here the point belongs to the
// number: "模型 37.5% · a" gives 37.5, not 5.
TEST(MigrateProgress, CurrentLineWithPercentDetailAndFraction) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<serve::MigrateProgress> want;
  };
  // The word 模型 may stand after other text, as in "迁移模型 12%", but without it a percentage is
  // ignored. A missing middle dot still yields a result with an empty detail, while missing digits
  // yield none.
  const Case cases[] = {
      {"with detail", "开始\n模型 40% · lumo-8b (3/8)\n", serve::MigrateProgress{"40", "lumo-8b (3/8)"}},
      {"fraction read whole", "模型 37.5% · a", serve::MigrateProgress{"37.5", "a"}},
      {"no middle dot gives an empty detail", "迁移模型 12%\r", serve::MigrateProgress{"12", ""}},
      {"detail after the first dot only", "模型 9% · a · b", serve::MigrateProgress{"9", "a · b"}},
      {"last of several redraws", "模型 1% · a\r模型 2% · b\r\n", serve::MigrateProgress{"2", "b"}},
      {"no percent", "模型 · 准备中", std::nullopt},
      {"no 模型", "迁移 50% · x", std::nullopt},
      {"no digits", "模型 % · x", std::nullopt},
      {"earlier progress is not used", "模型 50% · x\n完成\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve::parse_migrate_progress(c.log), c.want) << c.name;
  }
}

// The search goes backwards to the nearest line with a percent sign, and that line decides alone.
// In "50%\n完成 %" the last line has no digits, so the answer is empty and the older 50 is not used.
TEST(FineTunePercent, LooksBackPastOtherLinesWithinLimits) {
  struct Case {
    const char* name;
    std::string log;
    // The range is that of the eight-bit type, not 0 to 100: 255 is accepted, and 256 gives an
    // empty result instead of wrapping to 0.
    std::optional<uint8_t> want;
  };
  const Case cases[] = {
      {"latest percent line", "10%\n20%\n", 20},
      {"looks back past a line without percent", "下载 64%\n正在解压\n", 64},
      {"carriage-return redraws", "1%\r2%\r3%", 3},
      {"255 is the top", "255%", 255},
      {"256 is too big", "256%", std::nullopt},
      {"many digits do not overflow", "99999999999999999999999%", std::nullopt},
      {"zero", "0%", 0},
      {"latest percent line without digits gives nothing", "50%\n完成 %\n", std::nullopt},
      {"no percent anywhere", "a\nb\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve::parse_ft_download_pct(c.log), c.want) << c.name;
  }
}

}  // namespace

namespace {

// A panic message is looked for first. Without one, the last line that is neither blank nor
// runtime advice is taken, and a leading "Error:" is removed from it; the match is case-sensitive,
// so "error: bad thing" stays whole.
TEST(JobFailureText, LastMeaningfulLineOrPanicMessage) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<std::string> want;
  };
  // The panic message is made of the lines between the header and the note, each trimmed and
  // joined by a newline: "索引崩溃\n第二行". With no lines between them, the header itself is the last
  // meaningful line and is returned. A bare "Error:" ends the search with nothing, although an
  // earlier line holds text.
  const Case cases[] = {
      {"Error prefix and runtime advice after it",
       "⬇ a 10% 1 MB/s\rError:  磁盘空间不足 \nnote: run with `X=1` to display a backtrace\n", "磁盘空间不足"},
      {"plain last line", "开始\n网络中断\n\n", "网络中断"},
      {"lower-case error: is kept", "error: bad thing", "error: bad thing"},
      {"advice and backtrace lines are skipped",
       "失败原因\nstack backtrace:\nnote: Some details are omitted, run with X=full\n", "失败原因"},
      {"'Error:' alone gives nothing, earlier lines are not used", "真正的原因\nError:\n", std::nullopt},
      {"panic report wins over the last lines",
       "thread 'main' panicked at src/x.rs:1:2:\n索引崩溃\n  第二行\nnote: run with `X=1`\nError: later\n",
       "索引崩溃\n第二行"},
      {"panic header with nothing after it falls back to the lines",
       "thread 'main' panicked at src/x.rs:1:2:\nnote: run with `X=1`\n", "thread 'main' panicked at src/x.rs:1:2:"},
      {"only advice", "note: run with `X=1`\n\n", std::nullopt},
      {"empty log", "", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto p = dir.path() / "job.log";
    // All cases share one path, so each relies on write_file replacing the log of the case before.
    write_file(p, c.log);
    EXPECT_EQ(serve::read_index_error(p), c.want) << c.name;
  }
  // A log that does not exist reads like an empty one: no failure text, and no error for the
  // caller to handle.
  EXPECT_EQ(serve::read_index_error(dir.path() / "missing.log"), std::nullopt);
}

}  // namespace

}  // namespace job_logs_test
