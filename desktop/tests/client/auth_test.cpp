// Account status and the device sign-in: the readers of the engine's replies,
// and whole attempts against the stand-in engine.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/src/log.h"
#include "desktop/src/engine/auth.h"
#include "desktop/src/system/http.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace auth_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using auth::Done;
using auth::Failed;
using auth::LoginEvent;
using auth::Pending;
using quorvex::testing::set_scenarios;
using quorvex::testing::process_gone;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

using quorvex::testing::LangGuard;

namespace {

// The text is looked up at the call, so a test that switches the language must build its expected
// values after the switch.
std::string crashed(const std::string& reason) { return i18n::trf("login.device.crashed", {{"reason", reason}}); }
std::string interrupted() { return std::string(i18n::tr("login.device.interrupted")); }

// Every event of one channel until it closes (or `limit` passes).
std::vector<LoginEvent> drain(auth::LoginChannel& ch, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // A poll that times out brings neither an event nor Closed and just goes round again. The result
  // does not tell a closed channel from a passed limit, so callers judge by the events they got.
  std::vector<LoginEvent> out;
  auto end = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(limit);
  while (std::chrono::steady_clock::now() < end) {
    auto next = ch.recv_for(std::chrono::milliseconds(50));
    if (next.kind == auth::LoginChannel::Next::Kind::Closed) break;
    if (next.event) out.push_back(std::move(*next.event));
  }
  return out;
}

// The next event, waiting at most `limit`.
std::optional<LoginEvent> next_event(auth::LoginChannel& ch, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // An empty result means the channel closed or the limit passed. Later events stay in the
  // channel, so a test can take the first one here and hand the same channel to drain() for the
  // rest.
  auto end = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(limit);
  while (std::chrono::steady_clock::now() < end) {
    auto next = ch.recv_for(std::chrono::milliseconds(50));
    if (next.event) return next.event;
    if (next.kind == auth::LoginChannel::Next::Kind::Closed) return std::nullopt;
  }
  return std::nullopt;
}

// One whole attempt: started, read to its end, its process finished.
std::vector<LoginEvent> run_attempt(auth::LoginSlot& slot, uint64_t gen) {
  // The order is the slot's contract: begin() claims it for `gen`, start_login() needs that claim,
  // and finish() with the same `gen` lets the process go once the channel has been read. The
  // checks are EXPECT_TRUE and ADD_FAILURE because the ASSERT macros only work in functions that
  // return void.
  EXPECT_TRUE(slot.begin(gen));
  auto ch = auth::start_login(slot, gen);
  if (!ch) {
    ADD_FAILURE() << ch.error().message();
    return {};
  }
  auto events = drain(**ch);
  slot.finish(gen);
  return events;
}

// The kernel separates the entries with NUL bytes. Turning those into newlines and putting one in
// front lets a test search for a whole entry, the first included: "A=1\0B=2\0" becomes
// "\nA=1\nB=2\n", where "\nB=2\n" cannot match part of a longer name or value. A process that
// cannot be read gives just "\n".
std::string environ_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : s)
    if (c == '\0') c = '\n';
  return "\n" + s;
}

// No child of this process is left, running or unreaped.
bool no_children_left() {
  // With WNOHANG, waitpid gives 0 while a child still runs and a pid when it has just reaped one;
  // only -1 with ECHILD means there are none. The call looks at every child of the test process,
  // so it fits only where no other child is meant to be alive, and it takes the exit status of one
  // that has ended.
  int st = 0;
  return ::waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

// ------------------------------------------------------------------ readers

TEST(AuthStatus, OnlyABooleanTrueSignsIn) {
  // Only `logged_in` decides. A wrong type in another field costs just that field: email 7 reads
  // as "" and available "12" as absent, and the account is still signed in. An `available` of 0
  // must stay 0.0, distinct from no value at all.
  struct Case {
    const char* reply;
    bool signed_in;
    std::string email;
    std::optional<double> available;
  } cases[] = {
      {"", false, "", {}},
      {"Signed in as a@b.c", false, "", {}},
      {"{\"logged_in\": \"true\", \"email\": \"a@b.c\"}", false, "", {}},
      {"{\"logged_in\": 1}", false, "", {}},
      {"{\"logged_in\": false, \"email\": \"a@b.c\"}", false, "", {}},
      {"[{\"logged_in\": true}]", false, "", {}},
      {"{\"email\": \"a@b.c\"}", false, "", {}},
      {"{\"logged_in\": true}", true, "", {}},
      {"{\"logged_in\": true, \"email\": 7, \"available\": \"12\"}", true, "", {}},
      {"{\"logged_in\": true, \"email\": \"a@b.c\", \"available\": 0}", true, "a@b.c", 0.0},
      {"  {\"logged_in\": true, \"email\": \"张@例子.cn\", \"available\": 12.5}\n", true, "张@例子.cn", 12.5},
  };
  for (const auto& c : cases) {
    auto [in, st] = auth::parse_status(c.reply);
    EXPECT_EQ(in, c.signed_in) << c.reply;
    // The second half of the pair exists exactly when the first is true, so the email given in a
    // signed-out row is never compared.
    EXPECT_EQ(st.has_value(), c.signed_in) << c.reply;
    if (st) {
      EXPECT_EQ(st->email, c.email) << c.reply;
      EXPECT_EQ(st->available, c.available) << c.reply;
    }
  }
}

// A fresh home with no scenario is signed out too. status() has no separate error result: a
// non-zero exit, a failure message and broken JSON all come back as a plain false.
TEST(AuthStatus, ReadsTheEngineAndTreatsEveryFailureAsSignedOut) {
  TempHome home;
  EXPECT_EQ(auth::status(), (auth::StatusPair{false, std::nullopt}));

  // A reply that would sign in, but from a command that failed.
  set_scenarios(home, "auth.status.reply={\"logged_in\":true,\"email\":\"x@y\"}\nauth.status.exit=2");
  EXPECT_FALSE(auth::status().first);
  set_scenarios(home, "auth.status.fail=network down");
  EXPECT_FALSE(auth::status().first);
  set_scenarios(home, "auth.status.invalid-json");
  EXPECT_FALSE(auth::status().first);
  // The same reply as in the first scenario, now without exit=2: the exit code alone made the
  // difference.
  set_scenarios(home, "auth.status.reply={\"logged_in\":true,\"email\":\"x@y\"}");
  EXPECT_EQ(auth::status(), (auth::StatusPair{true, auth::AuthStatus{"x@y", std::nullopt}}));
}

// A missing `verification_uri_complete` falls back to `verification_uri` for the link, but one
// that is present and null gives an empty link. A code of the wrong type reads as "". An error
// without a text message gets a fixed one. Blanks around the JSON are accepted, while plain text,
// cut-off JSON, arrays and unknown stages give no event, so the attempt goes on.
TEST(LoginLine, EachStageAndWhatIsSkipped) {
  struct Case {
    const char* line;
    std::optional<LoginEvent> event;
  } cases[] = {
      {R"({"stage":"pending","user_code":"AB-12","verification_uri":"https://a/d","verification_uri_complete":"https://a/d?c=AB-12"})",
       Pending{"AB-12", "https://a/d", "https://a/d?c=AB-12"}},
      {R"({"stage":"pending","user_code":"AB-12","verification_uri":"https://a/d"})",
       Pending{"AB-12", "https://a/d", "https://a/d"}},
      {R"({"stage":"pending","verification_uri":"https://a/d","verification_uri_complete":null})",
       Pending{"", "https://a/d", ""}},
      {R"({"stage":"pending","user_code":5})", Pending{"", "", ""}},
      {"  \t{\"stage\":\"done\"}\r", Done{}},
      {R"({"stage":"error","message":"code expired"})", Failed{"code expired"}},
      {R"({"stage":"error","message":404})", Failed{"登录失败"}},
      {R"({"stage":"error"})", Failed{"登录失败"}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"waiting for approval...", std::nullopt},
      {R"({"progress":0.5})", std::nullopt},
      {R"({"stage":"polling"})", std::nullopt},
      {R"({"stage":5})", std::nullopt},
      {R"(["stage","done"])", std::nullopt},
      {R"({"stage":"done")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::parse_login_line(c.line), c.event) << c.line;
}

// After a panic the line below "panicked at" is the reason, even when more lines follow. Otherwise
// it is the last line that is not blank, trimmed and without its colour codes. A lone "\r" ends a
// line as well, so "a\rlast one\r" gives "last one". A log of blanks only has no reason.
TEST(CrashReason, PanicThenLastLineCutToTwoHundredCharacters) {
  // The limit counts characters, not bytes: "错x" is 2 characters in 4 bytes, so 200 characters are
  // 100 pairs or 400 bytes, which is where the expected values are cut.
  std::string long_line;
  for (int i = 0; i < 150; ++i) long_line += "错x";  // 300 characters, 600 bytes
  struct Case {
    std::string log;
    std::optional<std::string> reason;
  } cases[] = {
      {"", std::nullopt},
      {" \n\r\n\t \n", std::nullopt},
      {"INFO starting\nthread 'main' panicked at src/auth.rs:10:5:\ntoken endpoint said 500\n"
       "note: run with `QUORVEX_BACKTRACE=1` environment variable to display a backtrace\nlater line\n",
       "token endpoint said 500"},
      {"first\r\n  \x1b[31mError:\x1b[0m socket closed  \r\n\n  ", "Error: socket closed"},
      {"a\rlast one\r", "last one"},
      {"x\n" + long_line + "\n", long_line.substr(0, 400)},
      {"thread 'main' panicked at a.rs:1:1:\n" + long_line, long_line.substr(0, 400)},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::crash_reason(c.log), c.reason) << c.log;
}

TEST(CrashReason, OnlyTheTailOfTheLogIsRead) {
  quorvex::testing::TempDir dir;
  fs::path p = dir.path() / "login.log";
  std::string big(200 * 1024, 'x');
  big += "\n";
  big.insert(big.size() - 70000, "é");  // a character across the cut is dropped whole
  write_file(p, big + "final words\n");
  std::string tail = auth::read_tail(p);
  EXPECT_LE(tail.size(), auth::kLogTailBytes);
  EXPECT_TRUE(tail.ends_with("final words\n"));
  EXPECT_EQ(auth::read_tail(dir.path() / "missing.log"), "");
  // This joins the two steps an ended attempt goes through, reading the log's tail and finding a
  // reason in it. A missing log reads as "", and an empty text gives the interrupted message
  // instead of a crash with no reason.
  EXPECT_EQ(auth::ended_without_result(tail), Failed{crashed("final words")});
  EXPECT_EQ(auth::ended_without_result(""), Failed{interrupted()});
}

TEST(OpenableLink, HttpsOrLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://account.example.com/device?code=AB-12", true},
      {"HTTPS://account.example.com", true},
      {"http://127.0.0.1:11520/device?user_code=AB-12", true},
      {"http://127.8.9.10/device", true},
      {"http://localhost:8080", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:80/x", true},
      {"http://account.example.com/device", false},
      {"http://127.0.0.1.evil.com/", false},
      {"http://127.0.0.1@evil.com/", false},
      {"http://evil.com\\@127.0.0.1/", false},
      {"http://localhost.evil.com/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://[::2]/", false},
      {"http://1270.0.0.1/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://a.example/ x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::openable_link(c.url), c.ok) << c.url;
}

// ------------------------------------------------------------------ attempts

TEST(DeviceLogin, ApprovedByItselfThenSignedIn) {
  TempHome home;
  LangGuard lang;
  set_scenarios(home, "auth.login.approve-after=50\nauth.login.email=ada@example.com");
  auth::LoginSlot slot;
  auto events = run_attempt(slot, 1);
  // Exactly one Pending and one Done. The size must be asserted before the events are indexed.
  ASSERT_EQ(events.size(), 2u);
  auto* p = std::get_if<Pending>(&events[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user_code.size(), 9u);
  EXPECT_TRUE(p->verification_uri.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(p->link, p->verification_uri + "?user_code=" + p->user_code);
  EXPECT_TRUE(auth::openable_link(p->link));
  EXPECT_EQ(events[1], LoginEvent{Done{}});
  // run_attempt() has called finish() by now, so the slot must be empty again.
  EXPECT_FALSE(slot.holds_process());

  // The sign-in outlives the process that made it: status() asks the engine anew and gets the
  // email set in the scenario.
  EXPECT_EQ(auth::status(), (auth::StatusPair{true, auth::AuthStatus{"ada@example.com", 100.0}}));
  ASSERT_TRUE(auth::logout().ok());
  EXPECT_FALSE(auth::status().first);

  // The engine's own failure text must come through logout() unchanged, with nothing put around
  // it.
  set_scenarios(home, "auth.logout.fail=session store locked");
  auto failed = auth::logout();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "session store locked");
}

TEST(DeviceLogin, ThePageApprovesTheCode) {
  TempHome home;
  quorvex::testing::StandinServer server;
  set_scenarios(home, "auth.login.manual");
  auth::LoginSlot slot;
  // The steps are done by hand instead of through run_attempt(), because the page has to be opened
  // between the Pending event and the Done event.
  ASSERT_TRUE(slot.begin(1));
  auto ch = auth::start_login(slot, 1);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  auto first = next_event(**ch);
  ASSERT_TRUE(first && std::holds_alternative<Pending>(*first));
  // A reference into `first`, which therefore has to stay alive and unchanged until the end of the
  // test.
  const auto& p = std::get<Pending>(*first);
  EXPECT_TRUE(p.link.starts_with(server.base() + "/device?"));

  // A code that was never given out gets a 404 from the same page, so the 200 below is owed to the
  // code and not to the address alone.
  http::Request wrong;
  wrong.url = p.verification_uri + "?user_code=ZZZZ-0000";
  wrong.total_timeout = std::chrono::seconds(5);
  auto w = http::perform(wrong);
  ASSERT_TRUE(w.complete());
  EXPECT_EQ(w.response->status, 404);

  // A browser sends no API key.
  http::Request open;
  open.url = p.link;
  open.total_timeout = std::chrono::seconds(5);
  auto o = http::perform(open);
  ASSERT_TRUE(o.complete());
  EXPECT_EQ(o.response->status, 200);
  EXPECT_NE(o.response->body.find(p.user_code), std::string::npos);

  // The Pending event was already taken above, so Done is all that is left. Opening the link was
  // the only approval this manual sign-in got.
  EXPECT_EQ(drain(**ch), std::vector<LoginEvent>{Done{}});
  slot.finish(1);
  EXPECT_TRUE(auth::status().first);
}

TEST(DeviceLogin, EngineErrorsAndNoise) {
  TempHome home;
  LangGuard lang;
  // English is switched on so that the second case shows something: the message for an error
  // without text stays "登录失败" and does not follow the language.
  i18n::set_english(true);
  auth::LoginSlot slot;
  // One slot serves all three attempts, each under a new generation. A second begin() succeeds
  // because run_attempt() finished the one before.
  uint64_t gen = 0;

  set_scenarios(home, "auth.login.error=device code expired");
  EXPECT_EQ(run_attempt(slot, ++gen), std::vector<LoginEvent>{Failed{"device code expired"}});
  set_scenarios(home, "auth.login.error");
  EXPECT_EQ(run_attempt(slot, ++gen), std::vector<LoginEvent>{Failed{"登录失败"}});

  // Text and stage-less JSON around the pending lines change nothing; a
  // second pending line brings a new code.
  set_scenarios(home, "auth.login.noise\nauth.login.two-pending\nauth.login.approve-after=300");
  auto events = run_attempt(slot, ++gen);
  ASSERT_EQ(events.size(), 3u);
  auto* a = std::get_if<Pending>(&events[0]);
  auto* b = std::get_if<Pending>(&events[1]);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->user_code, b->user_code);
  EXPECT_EQ(events[2], LoginEvent{Done{}});
}

TEST(DeviceLogin, AnEndWithoutResultExplainsItselfFromTheLog) {
  TempHome home;
  LangGuard lang;
  i18n::set_english(true);
  // Three characters in 7 bytes, repeated. The expected cut is 66 whole groups, 198 characters,
  // plus the first two of the next group, which makes 200 and ends inside a group. A cut by bytes
  // would give a different text.
  std::string long_line;
  for (int i = 0; i < 100; ++i) long_line += "连接c";  // 300 characters
  std::string first200;
  for (int i = 0; i < 66; ++i) first200 += "连接c";
  first200 += "连接";

  // Built after set_english(true), since crashed() and interrupted() look their text up at once.
  struct Case {
    std::string scenario;
    std::string text;
  } cases[] = {
      {"auth.login.crash=token endpoint returned garbage", crashed("token endpoint returned garbage")},
      {"auth.login.last-line=" + long_line, crashed(first200)},
      {"auth.login.exit-silent", interrupted()},
  };
  auth::LoginSlot slot;
  uint64_t gen = 0;
  for (const auto& c : cases) {
    set_scenarios(home, c.scenario);
    auto events = run_attempt(slot, ++gen);
    // The process has printed its code and then ends with neither a done nor an error line. The
    // second event is thus made on the desktop's side, from the log if it holds a reason and with
    // the interrupted text if it does not.
    ASSERT_EQ(events.size(), 2u) << c.scenario;
    EXPECT_TRUE(std::holds_alternative<Pending>(events[0])) << c.scenario;
    EXPECT_EQ(events[1], LoginEvent{Failed{c.text}}) << c.scenario;
  }
}

TEST(DeviceLogin, TheLogIsPrivateAndNeverFollowsALink) {
  TempHome home;
  LangGuard lang;
  fs::path log = auth::login_log_path();
  fs::create_directories(log.parent_path());
  // The log exists beforehand with old content and mode 0644, because the mode given when a file
  // is created does not change one that is already there. The start has to empty the file and
  // narrow its mode itself.
  write_file(log, "old secrets\n");
  fs::permissions(log, fs::perms(0644));
  set_scenarios(home, "auth.login.crash=boom");
  auth::LoginSlot slot;
  run_attempt(slot, 1);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(quorvex::testing::read_file(log).find("old secrets"), std::string::npos);

  // A planted link is refused, and what it points at stays untouched.
  fs::remove(log);
  fs::path target = home.path() / "victim.txt";
  write_file(target, "keep me");
  fs::create_symlink(target, log);
  ASSERT_TRUE(slot.begin(2));
  auto r = auth::start_login(slot, 2);
  ASSERT_FALSE(r.ok());
  // Only the first ten bytes of the crash wording are compared, as the reason put into it comes
  // later in the text.
  EXPECT_TRUE(r.error().message().starts_with(crashed("").substr(0, 10))) << r.error().message();
  EXPECT_EQ(quorvex::testing::read_file(target), "keep me");
  // A refused start keeps no process, which is why begin(3) below succeeds without a finish(2).
  EXPECT_FALSE(slot.holds_process());

  // A log that cannot be created at all: the start fails with the system's text.
  fs::remove(log);
  // A folder at the log's name cannot be opened for writing. The error must name the file, so that
  // the message tells what stood in the way.
  fs::create_directories(log);
  ASSERT_TRUE(slot.begin(3));
  r = auth::start_login(slot, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("login.log"), std::string::npos) << r.error().message();
}

TEST(DeviceLogin, TheProcessNamesItsParentAndFollowsIt) {
  TempHome home;
  set_scenarios(home, "auth.login.manual");
  auth::LoginSlot slot;
  ASSERT_TRUE(slot.begin(1));
  auto ch = auth::start_login(slot, 1);
  ASSERT_TRUE(ch.ok());
  auto pid = slot.pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(next_event(**ch));  // the program is running by now, not just forked
  // The newlines on both sides make this a match of the whole entry: parent 123 would not be found
  // in an entry for 1234.
  EXPECT_NE(environ_of(*pid).find("\nQUORVEX_PARENT_PID=" + std::to_string(::getpid()) + "\n"), std::string::npos);
  slot.cancel();

  // Started for a desktop that is gone, the stand-in ends by itself.
  auto orphan = process::Command("/bin/sh").args({"-c", "exit 0"}).spawn();
  ASSERT_TRUE(orphan.ok());
  // The pid is taken before the wait. Once wait() has reaped the shell the number belongs to no
  // process, which is just what a sign-in sees when its desktop has gone.
  pid_t dead = orphan->pid();
  ASSERT_TRUE(orphan->wait().ok());
  auto child = process::Command(quorvex::testing::standin_path().string())
                   .args({"auth", "login", "--device", "--json"})
                   .env("QUORVEX_PARENT_PID", std::to_string(dead))
                   .set_stdout(process::Stdio::null())
                   .set_stderr(process::Stdio::null())
                   .spawn();
  ASSERT_TRUE(child.ok());
  auto end = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(std::chrono::seconds(5));
  std::optional<process::ExitStatus> st;
  while (!st && std::chrono::steady_clock::now() < end) {
    auto r = child->try_wait();
    ASSERT_TRUE(r.ok());
    st = *r;
    if (!st) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(st) << "the orphaned sign-in kept running";
  (void)child->kill_and_reap();
  EXPECT_EQ(st->code, 1);
}

TEST(DeviceLogin, CancelKillsTheProcessAndItsLastEventFollows) {
  TempHome home;
  LangGuard lang;
  set_scenarios(home, "auth.login.manual");
  auth::LoginSlot slot;
  ASSERT_TRUE(slot.begin(1));
  auto ch = auth::start_login(slot, 1);
  ASSERT_TRUE(ch.ok());
  auto first = next_event(**ch);
  ASSERT_TRUE(first && std::holds_alternative<Pending>(*first));
  // Copied now, because the slot no longer holds the process after cancel() and the check below
  // still needs its pid.
  pid_t pid = *slot.pid();
  // The refusal must leave attempt 1 as it was; the lines below still cancel it and read its
  // channel.
  EXPECT_FALSE(slot.begin(2)) << "a second start while a process is held";

  slot.cancel();
  EXPECT_FALSE(slot.holds_process());
  EXPECT_TRUE(process_gone(pid));
  // The reader still sends its one final event, which the controller drops by
  // the generation it carries; then the channel closes.
  auto rest = drain(**ch);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Failed>(rest[0]));
  slot.finish(1);  // the attempt's own end finds nothing left to do
}

TEST(DeviceLogin, CancelWhilePreparingLeavesTheNextAttemptUsable) {
  TempHome home;
  set_scenarios(home, "auth.login.hang");
  auth::LoginSlot slot;

  // Cancelled before its process was stored: the late start ends that process
  // at once instead of keeping it.
  ASSERT_TRUE(slot.begin(1));
  // Nothing has been started yet, so cancel() has no process to end. It must still mark generation
  // 1 as cancelled, or the start below would go on to keep a process nobody wants.
  slot.cancel();
  auto late = auth::start_login(slot, 1);
  EXPECT_FALSE(late.ok());
  EXPECT_FALSE(slot.holds_process());
  // Checks for reaping as well as ending: a killed child that nobody waited for would still be
  // found here.
  EXPECT_TRUE(no_children_left());

  // Cancelled while the process prints nothing at all.
  ASSERT_TRUE(slot.begin(2));
  auto quiet = auth::start_login(slot, 2);
  ASSERT_TRUE(quiet.ok());
  pid_t quiet_pid = *slot.pid();
  slot.cancel();
  EXPECT_TRUE(process_gone(quiet_pid));

  // The next attempt starts, and the end of the cancelled one does not touch it.
  set_scenarios(home, "auth.login.manual");
  ASSERT_TRUE(slot.begin(3));
  auto next = auth::start_login(slot, 3);
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(slot.holds_process());
  pid_t pid = *slot.pid();
  // Late ends of older attempts, in any order. finish() must compare generations, for otherwise
  // either call would end the process of attempt 3. The same pid afterwards shows that it was
  // neither killed nor replaced.
  slot.finish(2);
  slot.finish(1);
  EXPECT_EQ(slot.pid(), pid);
  EXPECT_FALSE(process_gone(pid));
  auto first = next_event(**next);
  EXPECT_TRUE(first && std::holds_alternative<Pending>(*first));
  // This sign-in was never approved and still runs, so a finish() with the matching generation has
  // to end the process, not merely forget it.
  slot.finish(3);
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace auth_test
