/*
 * Exercises logging from the filter text down to what lands in the daily file, on standard error
 * and in the panic log. The cases that call init share one path: a temporary home, environment
 * variables set first, records sent through named loggers, then the file or the captured console
 * read back. Logging state is process-wide and a second init does nothing, so the fixture and the
 * loops reset it before a new setup. The daily sink, the export path and the panic hook are tested
 * without init, the hook inside death-test children whose reports gather in one file.
 */
#include "common/src/log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/temp_home.h"

namespace log_test {

namespace fs = std::filesystem;
namespace qlog = quorvex_common::log;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using spdlog::level::level_enum;

namespace {

// Captures what is written to standard error while alive.
class StderrCapture {
 public:
  // Flushing first sends text buffered earlier to the real standard error instead of the capture
  // file. Descriptor 2 then becomes a second handle on the file, so closing f leaves the
  // redirection in place.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(file_.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() { restore(); }
  // Reading ends the capture: the redirection is undone first, which also flushes pending output
  // into the file. Anything written after this call goes to the real standard error again.
  std::string text() {
    restore();
    return read_file(file_);
  }

 private:
  // Runs from both text() and the destructor, so saved_ = -1 marks the work as done and the second
  // call returns at once. The flush must come before dup2, or buffered text would miss the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  // Must stay declared before file_, whose initialiser uses its path. The destructor body puts
  // standard error back before this folder is destroyed.
  TempDir dir_;
  fs::path file_ = dir_.path() / "stderr.txt";
  int saved_ = -1;
};

// The line break that ends the last record yields no extra empty element, so the size equals the
// number of lines written; empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Resets the process-wide logging state and clears the three variables on both sides of a test, so
// neither the shell that started the run nor a neighbouring test can change the filter, the format
// or the colours.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qlog::detail::reset();
    for (const char* v : {"SPDLOG_LEVEL", "QUORVEX_LOG_JSON", "NO_COLOR"}) unsetenv(v);
  }
  void TearDown() override {
    qlog::detail::reset();
    for (const char* v : {"SPDLOG_LEVEL", "QUORVEX_LOG_JSON", "NO_COLOR"}) unsetenv(v);
  }

  // Today's file, tolerating a UTC midnight between the event and the check.
  std::string day_file_text(const TempHome& home, const std::string& app,
                            std::chrono::system_clock::time_point before) {
    auto a = home.product() / "logs" / qlog::daily_file_name(app, before);
    auto b = home.product() / "logs" /
             qlog::daily_file_name(app, std::chrono::system_clock::now());
    // On an ordinary day both names are equal and the file is read once; reading it twice would
    // double the line counts the tests compare.
    return read_file(a) + (a == b ? "" : read_file(b));
  }
};

}  // namespace

TEST(LogFilter, Directives) {
  using namespace spdlog::level;
  // Targets match by plain text prefix, not by "::" segments: "quorvex" also covers
  // "quorvex_common::config". The longest matching target decides wherever it stands in the list,
  // and a level without a target serves whatever no target matches.
  struct Case {
    const char* filter;
    const char* target;
    level_enum want;
  } cases[] = {
      {"quorvex=info,warn", "quorvex_common::config", info},
      {"quorvex=info,warn", "quorvex", info},
      {"quorvex=info,warn", "tavorin_desktop::serve", warn},
      {"quorvex=info,warn", "log", warn},
      {"debug", "anything", debug},
      {"quorvex=info,quorvex_common::log=trace,error", "quorvex_common::log::x", trace},
      {"quorvex=info,quorvex_common::log=trace,error", "quorvex_common::config", info},
      {"quorvex_common::log=trace,quorvex=info", "quorvex_common::log", trace},  // longest wins
      {"quorvex=info", "other", off},  // no bare level: other targets are off
      {"quorvex", "quorvex::x", trace},  // a bare target enables everything of it
      {" Quorvex = WARNING , OFF ", "Quorvex::a", warn},
      {"a=err,a=debug", "a", debug},  // the later of two equal targets
  };
  for (const auto& c : cases) {
    auto f = qlog::Filter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->level_for(c.target), c.want) << c.filter << " / " << c.target;
  }
  // One bad entry rejects the whole text: "a=info,b=" gives no filter although its first half
  // would parse alone.
  for (const char* bad : {"", "  ", ",", "quorvex=loud", "=info", "a[span]=info", "a=info,b="})
    EXPECT_FALSE(qlog::Filter::parse(bad).has_value()) << bad;
}

TEST_F(LogTest, FilterFromEnvironmentFallsBackOnInvalidText) {
  setenv("SPDLOG_LEVEL", "debug", 1);
  EXPECT_EQ(qlog::filter_from_env().level_for("x"), spdlog::level::debug);
  setenv("SPDLOG_LEVEL", "quorvex=nonsense", 1);
  // Text that does not parse gives the same result as an unset variable: warn in general and info
  // for targets beginning with "quorvex". The valid half of a broken setting is not kept.
  EXPECT_EQ(qlog::filter_from_env().level_for("x"), spdlog::level::warn);
  EXPECT_EQ(qlog::filter_from_env().level_for("quorvex::y"), spdlog::level::info);
  unsetenv("SPDLOG_LEVEL");
  EXPECT_EQ(qlog::filter_from_env().level_for("x"), spdlog::level::warn);
}

TEST_F(LogTest, WritesTheDailyFileFilteredByTarget) {
  TempHome home;
  auto before = std::chrono::system_clock::now();
  qlog::init("desktop");
  qlog::get("quorvex_common::test")->info("kept info");
  qlog::get("quorvex_common::test")->debug("dropped debug");
  qlog::get("tavorin_desktop::serve")->info("dropped info");
  qlog::get("tavorin_desktop::serve")->warn("kept warn");
  // Records sent through spdlog's default logger appear under the target "log". No quorvex
  // directive matches that, so the general warn level applies: the error is kept and the info line
  // is dropped.
  spdlog::error("from the facade");
  spdlog::info("facade info dropped");

  std::string text = day_file_text(home, "desktop", before);
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_NE(lines[0].find("INFO quorvex_common::test: kept info"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("WARN tavorin_desktop::serve: kept warn"), std::string::npos);
  EXPECT_NE(lines[2].find("ERROR log: from the facade"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // never colour codes in the file
  // The last character is the "o" of "kept info", so nothing trails the message, not even a space
  // or a carriage return.
  EXPECT_EQ(lines[0].back(), 'o');
  // The timestamp takes 27 characters, as in 2024-03-01T00:00:00.000000Z: ten for the date, "T" at
  // index 10, six fractional digits at 20 to 25 and "Z" at index 26.
  EXPECT_TRUE(lines[0].size() > 28 && lines[0][10] == 'T' && lines[0][26] == 'Z') << lines[0];
}

TEST_F(LogTest, SecondInitChangesNothing) {
  TempHome home;
  qlog::init("desktop");
  // The second name must neither replace the first nor open a file of its own; the record below
  // has to reach the "desktop" file.
  qlog::init("other");
  qlog::get("quorvex::x")->warn("once");
  EXPECT_TRUE(fs::exists(home.product() / "logs" /
                         qlog::daily_file_name("desktop", std::chrono::system_clock::now())));
  EXPECT_FALSE(fs::exists(home.product() / "logs" /
                          qlog::daily_file_name("other", std::chrono::system_clock::now())));
}

TEST_F(LogTest, LoggersCreatedBeforeInitJoinThePipeline) {
  TempHome home;
  // This pointer is fetched before init and kept, so init has to connect loggers that already
  // exist and not just those requested later.
  auto early = qlog::get("quorvex::early");
  auto before = std::chrono::system_clock::now();
  {
    StderrCapture cap;
    qlog::init("desktop");
    early->info("after init");
  }
  EXPECT_NE(day_file_text(home, "desktop", before).find("after init"), std::string::npos);
}

TEST_F(LogTest, JsonLinesOnlyForTrueOrOne) {
  struct Case {
    const char* value;
    bool json;
  } cases[] = {{"1", true}, {"true", true}, {"TRUE", false}, {"yes", false}, {" 1", false}};
  for (const auto& c : cases) {
    // Without the reset, init would do nothing after the first round and the new variable would go
    // unread. The fresh home gives each round an empty log folder, which the single-line check
    // relies on.
    qlog::detail::reset();
    TempHome home;
    setenv("QUORVEX_LOG_JSON", c.value, 1);
    auto before = std::chrono::system_clock::now();
    std::string console;
    {
      StderrCapture cap;
      qlog::init("desktop");
      qlog::get("quorvex::j")->info("say \"hi\"\nnext");
      console = cap.text();
    }
    std::string text = day_file_text(home, "desktop", before);
    if (c.json) {
      auto lines = lines_of(text);
      // The message contains a line break, yet the record stays on one line because JSON escapes
      // it; the plain format is not held to that.
      ASSERT_EQ(lines.size(), 1u) << c.value << ": " << text;
      auto j = nlohmann::json::parse(lines[0]);
      EXPECT_EQ(j["fields"]["message"], "say \"hi\"\nnext");
      EXPECT_EQ(j["target"], "quorvex::j");
      EXPECT_EQ(j["level"], "INFO");
      EXPECT_TRUE(j["timestamp"].is_string());
    } else {
      // rfind with position 0 can match only at the very start, so this asks whether the text
      // begins with a brace.
      EXPECT_EQ(text.rfind("{", 0), std::string::npos) << c.value;
      EXPECT_NE(text.find("INFO quorvex::j: say \"hi\""), std::string::npos) << c.value;
    }
    // The console is plain text in every case.
    EXPECT_NE(console.find("quorvex::j: say \"hi\""), std::string::npos) << c.value << console;
  }
}

TEST_F(LogTest, ConsoleColoursFollowNoColor) {
  // An empty NO_COLOR counts as unset. Colours are expected even though standard error is a
  // regular file during the capture, so the variable decides here and not the presence of a
  // terminal.
  struct Case {
    const char* no_color;  // nullptr: unset
    bool colours;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"anything", false}};
  for (const auto& c : cases) {
    qlog::detail::reset();
    TempHome home;
    if (c.no_color)
      setenv("NO_COLOR", c.no_color, 1);
    else
      unsetenv("NO_COLOR");
    std::string console;
    {
      StderrCapture cap;
      qlog::init("desktop");
      qlog::get("quorvex::c")->warn("coloured?");
      console = cap.text();
    }
    EXPECT_NE(console.find("coloured?"), std::string::npos);
    EXPECT_EQ(console.find("\x1b[") != std::string::npos, c.colours)
        << (c.no_color ? c.no_color : "<unset>");
  }
}

TEST_F(LogTest, LogsFolderOccupiedByAFile) {
  TempHome home;
  // A regular file where the folder belongs makes the daily file impossible. Logging must go on
  // with the console alone, and append_panic must neither fail loudly nor write into that file.
  write_file(home.product() / "logs", "not a folder");
  std::string console;
  {
    StderrCapture cap;
    qlog::init("desktop");
    qlog::get("quorvex::x")->warn("console only");
    console = cap.text();
  }
  EXPECT_NE(console.find("console only"), std::string::npos);
  qlog::append_panic("desktop", "lost");
  EXPECT_EQ(read_file(home.product() / "logs"), "not a folder");
}

TEST(DailyFileSink, RotatesAtUtcMidnightAndAppends) {
  TempDir dir;
  auto sink = qlog::detail::make_daily_file_sink(dir.path(), "engine", false);
  ASSERT_TRUE(sink);
  using namespace std::chrono;
  // 2024-02-29T23:59:59Z and one second later.
  system_clock::time_point late = system_clock::time_point{} + seconds(1709251199);
  // The sink chooses its file by the time carried in each record and not by the clock, which lets
  // the test cross midnight without waiting: one record falls on 29 February and two on 1 March.
  for (auto [t, text] : {std::pair{late, "last of the day"}, std::pair{late + seconds(1), "first"},
                         std::pair{late + seconds(2), "second"}}) {
    spdlog::details::log_msg msg(t, {}, "quorvex::t", spdlog::level::info, text);
    sink->log(msg);
  }
  EXPECT_EQ(lines_of(read_file(dir.path() / "engine.log.2024-02-29")).size(), 1u);
  auto march = lines_of(read_file(dir.path() / "engine.log.2024-03-01"));
  ASSERT_EQ(march.size(), 2u);
  EXPECT_NE(march[1].find("second"), std::string::npos);
  EXPECT_EQ(march[0].rfind("2024-03-01T00:00:00.000000Z", 0), 0u) << march[0];

  // A new sink on an existing day's file appends to it.
  auto again = qlog::detail::make_daily_file_sink(dir.path(), "engine", false);
  spdlog::details::log_msg msg(late + seconds(3), {}, "quorvex::t", spdlog::level::info, "third");
  again->log(msg);
  // "first" and "second" from the earlier sink plus "third": opening an existing file must not
  // truncate it.
  EXPECT_EQ(lines_of(read_file(dir.path() / "engine.log.2024-03-01")).size(), 3u);

  // A folder that cannot hold the file gives no sink.
  EXPECT_FALSE(qlog::detail::make_daily_file_sink(dir.path() / "missing", "engine", false));
}

// The daily file quotes what the user worked on: the owner's alone, under
// any mask, and a file an older version left readable to others becomes so
// when it is next opened.
TEST(DailyFileSink, TheFileIsTheOwnersAlone) {
  TempDir dir;
  // A zero mask strips no permission bits, so a file created during the next call gets exactly the
  // mode the sink asks for. The mask belongs to the whole process and is put back before the
  // assertion, which could leave the test early.
  const mode_t old_mask = ::umask(0);
  auto sink = qlog::detail::make_daily_file_sink(dir.path(), "desktop", false);
  ::umask(old_mask);
  ASSERT_TRUE(sink);
  using namespace std::chrono;
  const system_clock::time_point t = system_clock::time_point{} + seconds(1709251199);
  sink->log(spdlog::details::log_msg(t, {}, "quorvex::t", spdlog::level::info, "one"));
  const fs::path file = dir.path() / "desktop.log.2024-02-29";
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Drops the first sink before the mode is widened, so the tightening checked below has to come
  // from the second one.
  sink.reset();
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto again = qlog::detail::make_daily_file_sink(dir.path(), "desktop", false);
  again->log(spdlog::details::log_msg(t, {}, "quorvex::t", spdlog::level::info, "two"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Two lines show that the file was kept and appended to, not replaced by a new one with the
  // right mode.
  EXPECT_EQ(lines_of(read_file(file)).size(), 2u);
}

TEST(PanicLog, AppendsEachReportWithItsLineBreak) {
  TempHome home;
  qlog::append_panic("desktop", "桌面 panic: first");
  qlog::append_panic("desktop", "桌面 panic: second\nwith two lines");
  EXPECT_EQ(read_file(home.product() / "logs/desktop-panic.log"),
            "桌面 panic: first\n桌面 panic: second\nwith two lines\n");
  // Masking with owner_all compares the owner's bits alone: read and write, without execute.
  EXPECT_EQ(fs::status(home.product() / "logs/desktop-panic.log").permissions() &
                fs::perms::owner_all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ExportDest, DesktopFolderOrHome) {
  TempHome home;
  // Desktop is used only if it is a folder. A missing entry and a regular file of that name both
  // lead to the home folder, and the number goes into the file name unchanged.
  EXPECT_EQ(qlog::default_export_dest(1700000000123), home.path() / "quorvex-logs-1700000000123.zip");
  write_file(home.path() / "Desktop", "a file, not a folder");
  EXPECT_EQ(qlog::default_export_dest(5), home.path() / "quorvex-logs-5.zip");
  fs::remove(home.path() / "Desktop");
  fs::create_directories(home.path() / "Desktop");
  EXPECT_EQ(qlog::default_export_dest(0), home.path() / "Desktop" / "quorvex-logs-0.zip");
  EXPECT_EQ(qlog::logs_dir(), home.product() / "logs");
  setenv("HOME", "", 1);
  EXPECT_EQ(qlog::default_export_dest(7), fs::path(".") / "quorvex-logs-7.zip");
}

TEST(PanicHook, DescribesExceptions) {
  EXPECT_EQ(qlog::describe_exception(nullptr),
            "std::terminate called without an active exception");
  EXPECT_EQ(qlog::describe_exception(std::make_exception_ptr(std::runtime_error("boom"))),
            "uncaught exception of type std::runtime_error: boom");
  // An int does not derive from std::exception, so there is no what() text to append and the type
  // name stands alone.
  EXPECT_EQ(qlog::describe_exception(std::make_exception_ptr(42)), "uncaught exception of type int");
}

// EXPECT_DEATH runs its statement in a child process, so the installed hook and the crash stay out
// of the test process. The children write under the same temporary home, and their reports pile up
// in the order of the three blocks.
TEST(PanicHookDeathTest, RecordsUncaughtExceptionsAndFatalSignals) {
  TempHome home;
  auto panic_log = home.product() / "logs/desktop-panic.log";
  EXPECT_DEATH(
      {
        qlog::install_panic_hook("desktop", "桌面");
        // Out of a background thread, as an escaping exception would.
        std::thread([] { throw std::runtime_error("window failed"); }).join();
      },
      "");
  EXPECT_DEATH(
      {
        qlog::install_panic_hook("desktop", "桌面");
        std::raise(SIGSEGV);
      },
      "");
  EXPECT_DEATH(
      {
        qlog::install_panic_hook("desktop", "桌面");
        std::abort();
      },
      "");
  // The uncaught exception leaves a single line; the way the process ends afterwards must not add
  // a second report such as SIGABRT.
  EXPECT_EQ(read_file(panic_log),
            "桌面 panic: uncaught exception of type std::runtime_error: window failed\n"
            "桌面 panic: fatal signal SIGSEGV\n"
            "桌面 panic: fatal signal SIGABRT\n");
}

}  // namespace log_test
