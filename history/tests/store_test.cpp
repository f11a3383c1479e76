// The history store: opening, recording turns, listing, loading, deleting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "history/src/sqlite.h"
#include "history/src/store.h"
#include "testsupport/temp_home.h"
#include "testsupport/unprivileged.h"

namespace store_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvex_history;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using ::testing::HasSubstr;

// A store in a temporary folder, plus raw SQL access to the same file.
class StoreTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_.path() / "quorvex.sqlite"; }

  // For opens that must succeed; tests that expect a refusal call Store::open_at themselves and
  // inspect the error.
  Store open(bool copy_input = false) {
    auto s = Store::open_at(db_path(), copy_input);
    // error() is asked for only when the open failed, hence the condition inside the message.
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().display());
    return std::move(s).value();
  }

  // Runs SQL on a separate connection (to plant or inspect rows).
  void sql(const char* text) {
    // 0x6 opens read-write and creates the file if it is missing. A second connection sees
    // committed data only, and its changes are visible to an open Store once they are committed.
    auto db = sqlite::Db::open(db_path(), 0x6);
    ASSERT_TRUE(db.ok());
    auto r = db->exec(text);
    ASSERT_TRUE(r.ok()) << r.error().display();
  }

  // Returns the first column of the first row, so the query must yield at least one row. It uses
  // EXPECT because an ASSERT returns without a value and compiles only in a void function.
  int64_t count(const char* query) {
    auto db = sqlite::Db::open(db_path(), 0x6);
    EXPECT_TRUE(db.ok());
    auto st = sqlite::Stmt::prepare(*db, query);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row);
    return *st->get_int(0);
  }

  static RecordTurn turn_for(SessionRef ref) {
    RecordTurn t;
    t.session = std::move(ref);
    return t;
  }

  // An empty input text adds no input at all, which leaves the turn without a user message. The
  // output is added even when it is empty.
  static RecordTurn text_turn(SessionRef ref, std::string in, std::string out) {
    RecordTurn t = turn_for(std::move(ref));
    t.model_id = "m1";
    if (!in.empty()) t.inputs.push_back(NewArtifact::text("text", std::move(in)));
    t.outputs.push_back(NewArtifact::text("text", std::move(out)));
    return t;
  }

  // The session is created without a title, so the store derives one from the input text.
  static RecordTurn new_turn(std::string in, std::string out = "answer", std::string kind = "chat") {
    return text_turn(SessionRef::new_session(std::move(kind), std::nullopt, Json(nullptr)), std::move(in),
                     std::move(out));
  }

  // The fixture outlives the test body, so a Store local to a test is closed before this folder
  // object is destroyed.
  TempDir dir_;
};

// ---------- opening ----------

TEST_F(StoreTest, FirstOpenCreatesSchemaAndLaterOpensPassTheCheck) {
  EXPECT_FALSE(fs::exists(db_path()));
  { Store s = open(); }
  EXPECT_TRUE(fs::exists(db_path()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name LIKE 'history_%'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_history_%'"), 3);
  // The unique index is what turns a duplicate sequence number into a failure.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_history_message_session' AND sql LIKE "
                  "'CREATE UNIQUE INDEX%'"),
            1);
  // WAL mode is recorded in the database file, so this separate connection can see what the store
  // set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode='wal'"), 1);
  // This open finds the tables already there and has to accept them as they are.
  Store again = open();
  EXPECT_EQ(again.root(), dir_.path());
  // 256 * 1024 * 1024 = 268435456, the largest file that is still copied.
  EXPECT_EQ(again.max_copy_bytes(), 268435456u);
}

TEST_F(StoreTest, OpenFailureIsADatabaseError) {
  // The parent folders are missing and open_at does not create them, so SQLite cannot create the
  // file.
  auto s = Store::open_at(dir_.path() / "no" / "such" / "folder" / "quorvex.sqlite", false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), HistoryError::Kind::Database);
  EXPECT_THAT(s.error().display(), ::testing::StartsWith("数据库错误: "));
}

TEST_F(StoreTest, ZeroLengthFileIsAnEmptyDatabase) {
  // SQLite reads a file of zero bytes as a database without tables. The store must set it up like
  // a new one and not refuse it as damaged.
  write_file(db_path(), "");
  Store s = open();
  ASSERT_TRUE(s.record_turn(new_turn("hi")).ok());
}

TEST_F(StoreTest, FileOfRandomBytesIsRefusedAndLeftUnchanged) {
  std::string junk(8192, '\0');
  // A fixed seed gives the same bytes on every run. The first step is 7 * 1664525 + 1013904223 =
  // 1025555898, whose top byte is 61 ('='), so the file already differs from a SQLite header,
  // which starts with 'S'.
  uint32_t x = 7;
  for (auto& c : junk) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  write_file(db_path(), junk);
  for (int i = 0; i < 2; ++i) {  // every open refuses it the same way
    auto s = Store::open_at(db_path(), false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), HistoryError::Kind::Corrupt);
    EXPECT_EQ(s.error().display(), "历史库损坏，拒绝使用: " + db_path().string());
  }
  // A refused file may still be of use to its owner, so neither its bytes nor the files beside it
  // may change.
  EXPECT_EQ(read_file(db_path()), junk);
  EXPECT_FALSE(fs::exists(db_path().string() + "-wal"));
  EXPECT_FALSE(fs::exists(db_path().string() + "-journal"));
}

// The check reads every page: it runs once per database per process, again
// for a file put in the database's place, and a damaged file's verdict is
// kept too (it stays refused, and untouched, without being read through again).
TEST_F(StoreTest, TheIntegrityCheckRunsOncePerDatabase) {
  // A database this process created has nothing to check.
  const uint64_t before = store::testing::integrity_checks();
  {
    Store s = open();
    ASSERT_TRUE(s.record_turn(new_turn("hi")).ok());
  }
  { Store s = open(); }
  EXPECT_EQ(store::testing::integrity_checks(), before);

  // One that was there before (here a copy renamed over it, another file) is
  // checked at its first open only, whatever is done with it after.
  auto put_copy = [&] {
    // Copying the main file alone is enough because no store is open at this point: closing the
    // last connection moves the WAL content into it. The rename frees the name copy.sqlite for the
    // next call and puts a different file at the database's path.
    fs::copy_file(db_path(), dir_.path() / "copy.sqlite");
    fs::rename(dir_.path() / "copy.sqlite", db_path());
  };
  put_copy();
  for (int i = 0; i < 5; ++i) {
    Store s = open();
    ASSERT_TRUE(s.list_sessions(std::nullopt, 10, 0).ok());
    // Each round changes the file's content, so the next open must recognise the database although
    // it is no longer byte for byte what was checked.
    ASSERT_TRUE(s.record_turn(new_turn("again")).ok());
  }
  EXPECT_EQ(store::testing::integrity_checks(), before + 1);
  put_copy();
  { Store s = open(); }
  { Store s = open(); }
  // Two opens after the second replacement add one check, not two.
  EXPECT_EQ(store::testing::integrity_checks(), before + 2);

  // Cut to its first page and a half: refused at every open, read through once.
  const std::string whole = read_file(db_path());
  // 6144 is 4096 + 2048. The file must be longer than that, or the cut would remove nothing. The
  // first page with its header survives, so the file still looks like SQLite at its start.
  ASSERT_GT(whole.size(), 6144u);
  const std::string cut = whole.substr(0, 6144);
  write_file(db_path(), cut);
  for (int i = 0; i < 3; ++i) {
    auto s = Store::open_at(db_path(), false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), HistoryError::Kind::Corrupt);
  }
  // Three refused opens raise the counter by one, so the last two used the verdict that was kept.
  EXPECT_EQ(store::testing::integrity_checks(), before + 3);
  EXPECT_EQ(read_file(db_path()), cut);
}

// A sound database in a folder that cannot be written is opened read-only:
// its sessions are listed and loaded, a turn is refused, nothing is created
// beside it; its check runs too.
TEST_F(StoreTest, ADatabaseInAFolderThatCannotBeWrittenIsReadAsItIs) {
  // Declared outside the block because the store must be closed before the permissions change,
  // while the id is still needed afterwards.
  int64_t id = 0;
  {
    Store s = open();
    auto r = s.record_turn(new_turn("kept question", "kept answer"));
    ASSERT_TRUE(r.ok());
    id = *r;
  }
  // All data must be in the main file by now: a WAL left behind would need a shared-memory file,
  // which cannot be created in a folder without write permission.
  ASSERT_FALSE(fs::exists(db_path().string() + "-wal"));  // a tidy close
  fs::permissions(db_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The execute bits stay set so that the file can still be reached, and group and others get the
  // same access because the code below may run as another user.
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string bytes = read_file(db_path());
  // Permission bits do not stop a privileged user, so the body has to run without privileges. It
  // returns a different number for each step that can fail, and the check of code then shows which
  // one did.
  const int code = quorvex::testing::run_unprivileged([&] {
    auto s = Store::open_at(db_path(), false);
    if (!s.ok()) return 1;
    if (!s->read_only()) return 2;
    auto list = s->list_sessions(std::nullopt, 10, 0);
    if (!list.ok() || list->size() != 1 || list->front().id != id) return 3;
    auto d = s->load_session(id);
    if (!d.ok() || d->messages.size() != 2) return 4;
    if (s->record_turn(new_turn("lost")).ok()) return 5;
    return 0;
  });
  // Write permission comes back before the checks, since the contents of the temporary folder
  // could not be removed without it.
  fs::permissions(dir_.path(), fs::perms::owner_all);
  EXPECT_EQ(code, 0);
  // Reading must leave no trace: the same bytes, and neither of the side files that a WAL database
  // usually has while it is open.
  EXPECT_EQ(read_file(db_path()), bytes);
  EXPECT_FALSE(fs::exists(db_path().string() + "-wal"));
  EXPECT_FALSE(fs::exists(db_path().string() + "-shm"));
}

TEST(StoreProfile, OpensInTheActiveProfileWithTheCopySwitchOfTheConfiguration) {
  TempHome home;
  // With no active profile chosen in the fresh home, the profile named default is used.
  const fs::path profile = home.product() / "profiles" / "default";
  {
    auto s = Store::open_profile();
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_FALSE(s->copy_input());
    EXPECT_EQ(s->root(), profile);
  }
  EXPECT_TRUE(fs::exists(profile / "quorvex.sqlite"));

  write_file(profile / "config.toml", "artifacts_copy_input = true\n");
  {
    // The switch is read when the store is opened, so each configuration needs an open of its own.
    auto s = Store::open_profile();
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->copy_input());
  }

  // An unreadable configuration is no failure: copying stays off.
  write_file(profile / "config.toml", "artifacts_copy_input = [\n");
  ::testing::internal::CaptureStderr();
  // The bracket is never closed, so the file is not valid TOML and the reader fails on syntax, not
  // on a wrong value.
  auto s = Store::open_profile();
  // Fetching the text also ends the capture. It comes before the ASSERT, which could otherwise
  // leave the test with stderr still redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ok());
  // The previous open had copying switched on, so false here is the default and not a value
  // carried over.
  EXPECT_FALSE(s->copy_input());
  EXPECT_THAT(err, HasSubstr("[history] 读配置失败，artifacts 暂按默认（只引用不复制）："));
}

TEST(StoreProfile, ProfileFailureIsReportedWithItsOwnText) {
  TempHome home;
  // A profile name that climbs out of the profiles folder must be refused before any database is
  // opened, so the error is of kind Profile and not Database.
  write_file(home.product() / "active_profile", "../evil");
  auto s = Store::open_profile();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), HistoryError::Kind::Profile);
  EXPECT_FALSE(s.error().display().empty());
}

// ---------- titles ----------

TEST_F(StoreTest, DefaultTitleIsTheFirstNonBlankLineCutTo60Characters) {
  // Each of these characters takes 3 bytes in UTF-8, so the text is 183 bytes long and the
  // expected title is 60 * 3 = 180. Counting bytes instead would cut it after 20 characters.
  const std::string zh61 = [] {
    std::string s;
    for (int i = 0; i < 61; ++i) s += "字";
    return s;
  }();
  // A title of nullopt means that the session gets none, which is not the same as an empty title.
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> title;
  } cases[] = {
      {"blank lines then padded line", "\n   \n  Hello world  \r\nsecond", "Hello world"},
      {"61 Chinese characters", zh61, zh61.substr(0, 60 * 3)},
      {"61 ASCII letters", std::string(61, 'a'), std::string(60, 'a')},
      {"60 ASCII letters stay whole", std::string(60, 'b'), std::string(60, 'b')},
      {"ideographic space is trimmed", "\u3000标题\u3000", "标题"},
      {"only white space", " \n\t\n", std::nullopt},
  };
  Store s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = s.record_turn(new_turn(c.input));
    ASSERT_TRUE(id.ok());
    auto d = s.load_session(*id);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->title, c.title);
  }
}

TEST_F(StoreTest, TitleRulesForGivenTitlesMediaAndLaterTextInputs) {
  Store s = open();
  const fs::path media = dir_.path() / "clip.wav";
  write_file(media, "RIFF....");

  // A given title is kept as it is, even when empty.
  auto given = s.record_turn(text_turn(SessionRef::new_session("chat", std::string(), Json(nullptr)), "x", "y"));
  ASSERT_TRUE(given.ok());
  // The input "x" would have supplied a title; the empty one is kept because it was given.
  EXPECT_EQ(s.load_session(*given)->title, std::optional<std::string>(""));

  // Media inputs are passed over; only the first text input counts.
  RecordTurn t = turn_for(SessionRef::new_session("asr", std::nullopt, Json(nullptr)));
  t.inputs.push_back(NewArtifact::media("audio", media));
  auto media_only = s.record_turn(t);
  ASSERT_TRUE(media_only.ok());
  EXPECT_EQ(s.load_session(*media_only)->title, std::nullopt);

  // The turn still asks for a new session, so recording it again creates a second one, now with
  // the clip, a blank text and "later" as its inputs.
  t.inputs.push_back(NewArtifact::text("text", "  "));
  t.inputs.push_back(NewArtifact::text("text", "later"));
  auto first_text_blank = s.record_turn(t);
  ASSERT_TRUE(first_text_blank.ok());
  // The blank text is the first text input and yields no title, and the search does not go on to
  // "later".
  EXPECT_EQ(s.load_session(*first_text_blank)->title, std::nullopt);
}

// ---------- recording ----------

TEST_F(StoreTest, SequenceNumbersAndWhatATurnWrites) {
  Store s = open();
  RecordTurn first = turn_for(SessionRef::new_session("chat", std::string("t"), Json{{"source", "desktop"}}));
  first.model_id = "m";
  auto id = s.record_turn(first);  // no inputs: only the assistant message
  ASSERT_TRUE(id.ok());
  auto second = text_turn(SessionRef::existing(*id), "question", "reply");
  second.status = Status::Error;
  second.error = "boom";
  second.latency_ms = 12;
  second.prompt_tokens = 3;
  second.completion_tokens = 4;
  // A turn into an existing session returns that session's id.
  ASSERT_EQ(*s.record_turn(second), *id);

  auto d = s.load_session(*id);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->kind, "chat");
  EXPECT_EQ(d->meta.dump(), R"({"source":"desktop"})");
  // One message from the first turn, which had no inputs, and two from the second.
  ASSERT_EQ(d->messages.size(), 3u);
  const auto& m = d->messages;
  EXPECT_EQ(m[0].seq, 0);
  EXPECT_EQ(m[0].role, Role::Assistant);
  EXPECT_TRUE(m[0].artifacts.empty());
  EXPECT_EQ(m[1].seq, 1);
  EXPECT_EQ(m[1].role, Role::User);
  // Model, status, error, latency and token counts belong to the answer. The question keeps status
  // Ok and empty values even though its turn ended in an error.
  EXPECT_EQ(m[1].model_id, std::nullopt);
  EXPECT_EQ(m[1].status, Status::Ok);
  EXPECT_EQ(m[1].latency_ms, std::nullopt);
  ASSERT_EQ(m[1].artifacts.size(), 1u);
  EXPECT_EQ(m[1].artifacts[0].direction, Direction::Input);
  EXPECT_EQ(m[1].artifacts[0].content, std::optional<std::string>("question"));
  EXPECT_EQ(m[1].artifacts[0].meta, Json(nullptr));
  EXPECT_EQ(m[2].seq, 2);
  EXPECT_EQ(m[2].role, Role::Assistant);
  EXPECT_EQ(m[2].model_id, std::optional<std::string>("m1"));
  EXPECT_EQ(m[2].status, Status::Error);
  EXPECT_EQ(m[2].error, std::optional<std::string>("boom"));
  EXPECT_EQ(m[2].latency_ms, std::optional<int64_t>(12));
  EXPECT_EQ(m[2].prompt_tokens, std::optional<int64_t>(3));
  EXPECT_EQ(m[2].completion_tokens, std::optional<int64_t>(4));
  ASSERT_EQ(m[2].artifacts.size(), 1u);
  EXPECT_EQ(m[2].artifacts[0].direction, Direction::Output);
  // Every row of a turn carries the turn's one timestamp.
  EXPECT_EQ(m[1].created_at, m[2].created_at);
  EXPECT_EQ(m[2].artifacts[0].created_at, m[2].created_at);
  // The session takes over the timestamp of its latest turn, which is what the listing sorts by.
  EXPECT_EQ(d->updated_at, m[2].created_at);
  // A turn into an existing session leaves its title and meta alone.
  EXPECT_EQ(d->title, std::optional<std::string>("t"));
}

TEST_F(StoreTest, TurnIntoMissingSessionFailsAndWritesNothing) {
  Store s = open();
  auto r = s.record_turn(text_turn(SessionRef::existing(999), "q", "a"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), HistoryError::Kind::SessionNotFound);
  EXPECT_EQ(r.error().display(), "会话不存在: id=999");
  // No question may be left behind without a session to belong to.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_message"), 0);
}

TEST_F(StoreTest, FailureInsideTheTransactionRollsTheWholeTurnBack) {
  Store s = open();
  // An output meta that cannot be written as JSON fails after the session and
  // the user message were inserted.
  auto t = new_turn("question");
  // 0xFF cannot occur in UTF-8. The JSON value holds the string without complaint, and the failure
  // comes only when it is written out as text.
  t.outputs[0].meta = Json("\xff");
  auto r = s.record_turn(t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), HistoryError::Kind::Json);
  EXPECT_THAT(r.error().display(), HasSubstr("JSON 编解码错误: "));
  // The counts run on another connection and would be zero for an uncommitted turn as well. The
  // turn recorded afterwards on the same store shows that the transaction was really closed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_session"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_message"), 0);
  // The connection is usable again right away.
  EXPECT_TRUE(s.record_turn(new_turn("q")).ok());
}

TEST_F(StoreTest, MediaFailureHappensBeforeAnyRowIsWritten) {
  Store s = open(true);
  auto t = new_turn("q");
  // The first input is valid text, so a store that wrote rows as it went along would already have
  // a session by the time it reached the missing file.
  t.inputs.push_back(NewArtifact::media("audio", dir_.path() / "missing.wav"));
  auto r = s.record_turn(t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), HistoryError::Kind::Io);
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_session"), 0);
}

TEST_F(StoreTest, UserTextNeverBecomesSql) {
  Store s = open();
  // Pasted into a statement, the quote would end the literal and the rest would run as SQL. The
  // text serves as kind, title, question, answer and listing filter, so each of these paths has to
  // bind it as a value.
  const std::string evil = "'); DROP TABLE history_session; --";
  auto id = s.record_turn(text_turn(SessionRef::new_session(evil, evil, Json(nullptr)), evil, evil));
  ASSERT_TRUE(id.ok());
  auto d = s.load_session(*id);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->kind, evil);
  EXPECT_EQ(d->messages[1].artifacts[0].content, std::optional<std::string>(evil));
  auto listed = s.list_sessions(evil, 10, 0);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 1u);
}

TEST(SqliteWrapper, RefusesUnnumberedAndNamedParametersAndSecondStatements) {
  TempDir dir;
  auto db = sqlite::Db::open(dir.path() / "x.sqlite", 0x6);
  ASSERT_TRUE(db.ok());
  // SQLite itself accepts these forms: "?2" alone leaves a gap at ?1, and preparing a text with
  // two statements compiles only the first. The wrapper refuses them, so a forgotten value or a
  // dropped statement shows up at once.
  for (const char* bad : {"SELECT ?", "SELECT :name", "SELECT @a", "SELECT ?2", "SELECT ?1; SELECT 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sqlite::Stmt::prepare(*db, bad).ok());
  }
  // Using a number twice and ending with a semicolon are both allowed.
  EXPECT_TRUE(sqlite::Stmt::prepare(*db, "SELECT ?1, ?2, ?1;").ok());
}

// ---------- listing ----------

TEST_F(StoreTest, ListingOrderFilterCountsAndLimits) {
  Store s = open();
  auto a = *s.record_turn(new_turn("a", "x", "chat"));
  // Update times count in milliseconds, and sessions with equal times are listed by ascending id.
  // Without the pause a and b could tie, and a would come before b.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto b = *s.record_turn(new_turn("b", "x", "code"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto c = *s.record_turn(new_turn("c", "x", "chat"));

  auto ids = [](const std::vector<SessionSummary>& v) {
    std::vector<int64_t> out;
    for (const auto& s : v) out.push_back(s.id);
    return out;
  };
  auto all = s.list_sessions(std::nullopt, 50, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(ids(*all), (std::vector<int64_t>{c, b, a}));
  EXPECT_EQ((*all)[0].message_count, 2);
  EXPECT_EQ((*all)[0].title, std::optional<std::string>("c"));

  EXPECT_EQ(ids(*s.list_sessions("chat", 50, 0)), (std::vector<int64_t>{c, a}));
  // Skipping one of c, b, a and taking one leaves b.
  EXPECT_EQ(ids(*s.list_sessions(std::nullopt, 1, 1)), (std::vector<int64_t>{b}));
  // SQLite reads a negative LIMIT as no limit, so the store has to turn it into an empty result
  // itself. A negative offset counts as 0.
  EXPECT_TRUE(s.list_sessions(std::nullopt, -1, 0)->empty());
  EXPECT_EQ(ids(*s.list_sessions(std::nullopt, 50, -5)), (std::vector<int64_t>{c, b, a}));

  // A new turn in an old session moves it to the top.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(s.record_turn(text_turn(SessionRef::existing(a), "more", "x")).ok());
  auto after = *s.list_sessions(std::nullopt, 50, 0);
  EXPECT_EQ(ids(after), (std::vector<int64_t>{a, c, b}));
  // Two messages from the first turn and two from the second.
  EXPECT_EQ(after[0].message_count, 4);
}

// One kind's listing is the full listing filtered to that kind, page by page,
// sessions updated in the same millisecond included; and it is read through
// the (kind, updated_at) index, without sorting.
TEST_F(StoreTest, ListingOneKindMatchesTheFullListingFiltered) {
  { Store s = open(); }
  // Updated times with ties across and within kinds, inserted out of order.
  sql("INSERT INTO history_session(id, kind, title, created_at, updated_at) VALUES"
      "(1, 'chat', 'a', 1, 50), (2, 'code', 'b', 1, 50), (3, 'chat', 'c', 1, 70), (4, 'chat', 'd', 1, 50),"
      "(5, 'code', 'e', 1, 90), (6, 'chat', 'f', 1, 10), (7, 'chat', 'g', 1, 70), (8, 'other', 'h', 1, 50)");
  // Session 1 gets two messages, session 4 one and the others none, so sessions without messages
  // must be listed too, with a count of 0.
  sql("INSERT INTO history_message(session_id, seq, role, status, created_at) VALUES"
      "(1, 0, 'user', 'ok', 1), (1, 1, 'assistant', 'ok', 1), (4, 0, 'user', 'ok', 1)");
  Store s = open();
  const auto all = *s.list_sessions(std::nullopt, 100, 0);
  std::vector<int64_t> all_ids;
  for (const auto& r : all) all_ids.push_back(r.id);
  // Time 90 gives 5; 70 gives 3 and 7; 50 gives 1, 2, 4 and 8; 10 gives 6. Ties go by ascending
  // id.
  EXPECT_EQ(all_ids, (std::vector<int64_t>{5, 3, 7, 1, 2, 4, 8, 6}));
  for (const char* kind : {"chat", "code", "other", "none"}) {
    std::vector<SessionSummary> want;
    // Filtering keeps the order, so chat becomes 3, 7, 1, 4, 6, code becomes 5, 2, and "none"
    // matches nothing.
    for (const auto& r : all)
      if (r.kind == kind) want.push_back(r);
    for (int64_t offset : {0, 1, 3}) {
      for (int64_t limit : {1, 2, 50}) {
        SCOPED_TRACE(std::string(kind) + " limit " + std::to_string(limit) + " offset " + std::to_string(offset));
        auto got = s.list_sessions(kind, limit, offset);
        ASSERT_TRUE(got.ok());
        std::vector<SessionSummary> page;
        // For chat with offset 1 and limit 2 this picks 7 and 1, so the page boundary falls where
        // the time drops from 70 to 50. An offset past the end gives an empty page.
        for (size_t i = size_t(offset); i < want.size() && page.size() < size_t(limit); ++i) page.push_back(want[i]);
        ASSERT_EQ(got->size(), page.size());
        for (size_t i = 0; i < page.size(); ++i) {
          EXPECT_EQ((*got)[i].id, page[i].id);
          EXPECT_EQ((*got)[i].title, page[i].title);
          EXPECT_EQ((*got)[i].updated_at, page[i].updated_at);
          EXPECT_EQ((*got)[i].message_count, page[i].message_count);
        }
      }
    }
  }

  auto db = sqlite::Db::open(db_path(), 0x6);
  ASSERT_TRUE(db.ok());
  // The statement text comes from the store itself, so the plan cannot drift away from the query
  // being tested. Its parameters stay unbound, as explaining does not run it.
  auto plan = sqlite::Stmt::prepare(*db, "EXPLAIN QUERY PLAN " + std::string(store::list_sessions_sql(true)));
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  std::string steps;
  // Column 3 of the query plan holds the readable description of each step.
  for (auto row = plan->step(); row.ok() && *row; row = plan->step()) steps += *plan->get_text(3) + "\n";
  EXPECT_THAT(steps, HasSubstr("USING INDEX idx_history_session_kind (kind=?)"));
  // SQLite reports a sort as a temporary B-tree, so its absence shows that the index already
  // delivers the rows in order.
  EXPECT_THAT(steps, ::testing::Not(HasSubstr("TEMP B-TREE")));
}

// ---------- loading stored data that breaks the conventions ----------

TEST_F(StoreTest, BadStoredValuesFailTheLoadWithDataErrors) {
  // SQLite column types are mostly preferences: text that is no number, 1.5 or a blob is stored as
  // it is even in a column of another type. The load therefore has to check each value it reads.
  struct Case {
    const char* name;
    const char* plant;
    const char* display;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"role", "UPDATE history_message SET role='tool' WHERE role='user'",
       "数据损坏: message.role 非法: \"tool\""},
      {"status", "UPDATE history_message SET status='OK' WHERE role='user'",
       "数据损坏: message.status 非法: \"OK\""},
      {"direction", "UPDATE history_artifact SET direction='in\"put'",
       "数据损坏: artifact.direction 非法: \"in\\\"put\""},
      {"column type", "UPDATE history_message SET seq='one' WHERE role='user'",
       "数据损坏: 列 1 读取失败: invalid column type TEXT, expected INTEGER"},
      {"optional integer", "UPDATE history_message SET latency_ms='slow' WHERE role='assistant'",
       "数据损坏: 列 6 读取失败: invalid column type TEXT, expected INTEGER"},
      {"artifact bytes", "UPDATE history_artifact SET bytes=1.5",
       "数据损坏: 列 6 读取失败: invalid column type REAL, expected INTEGER"},
      {"text column holding a blob", "UPDATE history_artifact SET kind=x'00'",
       "数据损坏: 列 3 读取失败: invalid column type BLOB, expected TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new database, so a value planted by an earlier case cannot cause the
    // failure. The previous store was closed at the end of its round.
    fs::remove(db_path());
    Store s = open();
    auto id = s.record_turn(new_turn("q"));
    ASSERT_TRUE(id.ok());
    // Planted through the second connection while the store stays open; the load below reads the
    // committed change.
    sql(c.plant);
    auto d = s.load_session(*id);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind(), HistoryError::Kind::Data);
    std::string want = c.display;
    if (want.back() == '*')
      EXPECT_THAT(d.error().display(), ::testing::StartsWith(want.substr(0, want.size() - 1)));
    else
      EXPECT_EQ(d.error().display(), want);
  }
}

TEST_F(StoreTest, MetaThatIsNotJsonLoadsAsNull) {
  Store s = open();
  auto t = new_turn("q");
  t.outputs[0].meta = Json{{"k", 1}};
  auto id = *s.record_turn(t);
  // A lone brace is unfinished JSON. Unlike a bad role or status, it must not make the
  // conversation unreadable, so the load gives null.
  sql("UPDATE history_session SET meta='{'");
  auto d = s.load_session(id);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->meta.is_null());
  // Only the session's meta was damaged; the artifact's own meta still comes through.
  EXPECT_EQ(d->messages[1].artifacts[0].meta.dump(), R"({"k":1})");
  EXPECT_EQ(s.load_session(id + 100).error().display(), "会话不存在: id=" + std::to_string(id + 100));
}

// ---------- deleting ----------

TEST_F(StoreTest, DeleteCascadesToMessagesAndArtifactsButKeepsMediaFiles) {
  // Copying is on, so the picture ends up as a file of the store's own and its uri is relative to
  // the store's root.
  Store s = open(true);
  const fs::path media = dir_.path() / "photo.png";
  write_file(media, "0123456789");
  auto t = new_turn("q");
  t.inputs.push_back(NewArtifact::media("image", media));
  auto id = *s.record_turn(t);
  auto keep = *s.record_turn(new_turn("other"));
  // Artifact 1 is the picture, since the text "q" is the turn's first input.
  auto uri = *s.load_session(id)->messages[0].artifacts[1].uri;

  EXPECT_EQ(*s.delete_session(id), true);
  // What remains is the question and the answer of the other session, with one artifact each.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_message"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_artifact"), 2);
  // Copies are shared by hash, so another session may refer to the same file; deleting a session
  // removes rows only.
  EXPECT_TRUE(fs::exists(dir_.path() / uri));
  // Deleting a session that is already gone is no error; the result only says that nothing was
  // removed.
  EXPECT_EQ(*s.delete_session(id), false);
  EXPECT_TRUE(s.load_session(keep).ok());
}

}  // namespace

}  // namespace store_test
