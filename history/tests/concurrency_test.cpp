// Several processes writing into one history database, and a writer killed in
// the middle of a turn.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "history/src/sqlite.h"
#include "history/src/store.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace concurrency_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvex_history;
using quorvex::testing::TempDir;

constexpr int RAW_FLAGS = 0x6;  // read-write, create

RecordTurn turn_into(int64_t session, const std::string& text) {
  RecordTurn t;
  t.session = SessionRef::existing(session);
  t.model_id = "m";
  t.inputs.push_back(NewArtifact::text("text", text));
  t.outputs.push_back(NewArtifact::text("text", "answer to " + text));
  return t;
}

int64_t new_session(const fs::path& db) {
  auto s = Store::open_at(db, false);
  EXPECT_TRUE(s.ok());
  RecordTurn t;
  t.session = SessionRef::new_session("chat", std::string("shared"), Json(nullptr));
  auto id = s->record_turn(t);
  EXPECT_TRUE(id.ok());
  return *id;
}

std::string integrity(const fs::path& db) {
  auto conn = sqlite::Db::open(db, RAW_FLAGS);
  if (!conn) return "open failed";
  auto st = sqlite::Stmt::prepare(*conn, "PRAGMA integrity_check");
  if (!st) return "prepare failed";
  auto row = st->step();
  if (!row || !*row) return "no row";
  auto text = st->get_text(0);
  return text ? *text : "unreadable";
}

TEST(HistoryConcurrency, TwoProcessesRecordingIntoOneSessionGetDistinctNumbers) {
  TempDir dir;
  const fs::path db = dir.path() / "quorvex.sqlite";
  const int64_t session = new_session(db);
  constexpr int kTurns = 40;

  // Both children wait at one pipe so that they start writing together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(100);  // returns 0 when the parent closes it
      int ok = 0;
      for (int i = 0; i < kTurns; ++i) {
        // A fresh store per turn, as the desktop opens one per operation.
        auto s = Store::open_at(db, false);
        if (!s) continue;
        if (s->record_turn(turn_into(session, "p" + std::to_string(k) + "-" + std::to_string(i)))) ++ok;
      }
      _exit(ok);
    }
  }
  close(go[0]);
  close(go[1]);  // start both

  int recorded = 0;
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100);
    recorded += WEXITSTATUS(status);
  }
  // A writer may give up after the busy time-out, but never stores a
  // number twice: every message has its own sequence number.
  EXPECT_GT(recorded, 0);
  auto s = Store::open_at(db, false);
  ASSERT_TRUE(s.ok());
  auto d = s->load_session(session);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->messages.size(), 1u + 2u * recorded);
  std::set<int64_t> seqs;
  for (const auto& m : d->messages) seqs.insert(m.seq);
  EXPECT_EQ(seqs.size(), d->messages.size());
  EXPECT_EQ(*seqs.rbegin(), static_cast<int64_t>(d->messages.size()) - 1);
  // Each user message is followed by the answer of the same turn.
  for (size_t i = 1; i + 1 < d->messages.size(); i += 2) {
    ASSERT_EQ(d->messages[i].role, Role::User);
    ASSERT_EQ(d->messages[i + 1].role, Role::Assistant);
    EXPECT_EQ(*d->messages[i + 1].artifacts[0].content, "answer to " + *d->messages[i].artifacts[0].content);
  }
  EXPECT_EQ(integrity(db), "ok");
}

TEST(HistoryConcurrency, WriterKilledInTheMiddleOfATurnLeavesNoHalfTurn) {
  TempDir dir;
  const fs::path db = dir.path() / "quorvex.sqlite";
  const int64_t session = new_session(db);
  {
    // Make the assistant insert hang: the user message of the turn is then
    // already written inside the open transaction when the writer dies.
    auto conn = sqlite::Db::open(db, RAW_FLAGS);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE slow(x);"
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                           "INSERT INTO slow SELECT x FROM c;"
                           "CREATE TRIGGER hang AFTER INSERT ON history_message WHEN NEW.role = 'assistant' "
                           "BEGIN SELECT COUNT(*) FROM slow a, slow b, slow c; END;")
                    .ok());
  }

  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    alarm(120);  // never outlive a broken test
    auto s = Store::open_at(db, false);
    if (!s) _exit(1);
    (void)s->record_turn(turn_into(session, "lost"));
    _exit(0);
  }

  // Wait until the child has held the write lock for a while (it then sits
  // in the trigger), and kill it there.
  auto conn = sqlite::Db::open(db, RAW_FLAGS);
  ASSERT_TRUE(conn.ok());
  const auto deadline = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(std::chrono::seconds(30));
  int busy_in_a_row = 0;
  while (busy_in_a_row < 5 && std::chrono::steady_clock::now() < deadline) {
    if (conn->exec("BEGIN IMMEDIATE")) {
      (void)conn->exec("ROLLBACK");
      busy_in_a_row = 0;
    } else {
      ++busy_in_a_row;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  conn->close();
  ASSERT_EQ(busy_in_a_row, 5);
  kill(kid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFSIGNALED(status));

  {
    auto raw = sqlite::Db::open(db, RAW_FLAGS);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->exec("DROP TRIGGER hang").ok());
  }
  auto s = Store::open_at(db, false);
  ASSERT_TRUE(s.ok()) << s.error().display();
  auto d = s->load_session(session);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->messages.size(), 1u);  // only the turn that created the session
  EXPECT_EQ(integrity(db), "ok");
  // The session takes turns as before, numbered on from where it was.
  ASSERT_TRUE(s->record_turn(turn_into(session, "next")).ok());
  EXPECT_EQ(s->load_session(session)->messages.back().seq, 2);
}

}  // namespace

// Two writers that open a database nobody has created yet at the same moment
// (the chat and the code pane finishing their first turns together) both get
// their turn stored: a store that is still being set up by the other is
// waited for, never taken for a broken file.
TEST(HistoryConcurrency, TwoFirstOpensAtOnceBothStoreTheirTurn) {
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    std::string failures[2];
    auto writer = [&](int k) {
      auto s = Store::open_at(db, false);
      if (!s) {
        failures[k] = "open: " + s.error().display();
        return;
      }
      RecordTurn t;
      t.session = SessionRef::new_session(k == 0 ? "chat" : "code", std::string("first"), Json(nullptr));
      t.inputs.push_back(NewArtifact::text("text", "q"));
      auto id = s->record_turn(t);
      if (!id) failures[k] = "record: " + id.error().display();
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    ASSERT_EQ(failures[0], "") << "round " << round;
    ASSERT_EQ(failures[1], "") << "round " << round;
  }
}

}  // namespace concurrency_test
