// What the desktop pays per history operation as the database grows: open,
// list the newest 50 sessions, load one session, record one turn, close — at
// 10,000, 100,000 and 1,000,000 messages. Each figure is printed as a ratio
// against the same operation at 10,000 messages and against a bare SQLite
// open and select of the same page on the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/run_times.h"
#include "history/src/store.h"
#include "testsupport/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvex_history;

// Measures four ways of using one history file at three sizes and prints a table of ratios. Each
// benchmark asks history_of for the database of its size, which is built on first use and then
// shared, so what one benchmark writes the later ones see. Every timed iteration opens and closes
// its own connection. main runs the benchmarks first, then looks their times up by name and size,
// so benchmark names, kSizes and the lookup strings have to agree.
constexpr int kMessagesPerSession = 50;

// Takes the three codes that mean success for exec, prepare or step; anything else ends the
// process, so no figure comes from a half-built database. With a null handle the text comes from
// the code alone.
void must(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::abort();
}

Store open_or_die(const fs::path& db) {
  auto s = Store::open_at(db, false);
  if (!s) {
    std::fprintf(stderr, "open failed: %s\n", s.error().display().c_str());
    std::abort();
  }
  return std::move(s).value();
}

// A database of `messages` messages in sessions of 50, each message with one
// text artifact, as the store lays them out; written once per size.
class History {
 public:
  explicit History(int64_t messages) {
    { Store s = open_or_die(db()); }
    // The store opened and closed just above has created the tables; this connection has no CREATE
    // flag and only fills them.
    sqlite3* c = nullptr;
    must(sqlite3_open_v2(db().c_str(), &c, SQLITE_OPEN_READWRITE, nullptr), c, "open");
    must(sqlite3_exec(c, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), c, "begin");
    sqlite3_stmt *ses = nullptr, *msg = nullptr, *art = nullptr;
    must(sqlite3_prepare_v2(c, "INSERT INTO history_session(kind, title, meta, created_at, updated_at) "
                               "VALUES(?1, ?2, 'null', ?3, ?3)", -1, &ses, nullptr), c, "prepare");
    must(sqlite3_prepare_v2(c, "INSERT INTO history_message(session_id, seq, role, model_id, status, created_at) "
                               "VALUES(?1, ?2, ?3, 'm', 'ok', ?4)", -1, &msg, nullptr), c, "prepare");
    must(sqlite3_prepare_v2(c, "INSERT INTO history_artifact(message_id, direction, kind, content, meta, created_at) "
                               "VALUES(?1, ?2, 'text', ?3, 'null', ?4)", -1, &art, nullptr), c, "prepare");
    const std::string text(60, 'a');
    // 10,000 messages give 200 sessions, 100 of them "chat", enough for a full page of 50 at the
    // smallest size.
    const int64_t sessions = messages / kMessagesPerSession;
    for (int64_t s = 0; s < sessions; ++s) {
      const std::string title = "session " + std::to_string(s);
      sqlite3_bind_text(ses, 1, s % 2 ? "code" : "chat", -1, SQLITE_STATIC);
      // Copied by SQLite, because the binding outlives reset while title ends with this iteration.
      sqlite3_bind_text(ses, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ses, 3, 1700000000000 + s);
      must(sqlite3_step(ses), c, "session");
      // A stepped statement must be reset before it can be bound again; the old bindings stay
      // until replaced.
      sqlite3_reset(ses);
      // Read before the message inserts, which change the connection's last rowid.
      const int64_t sid = sqlite3_last_insert_rowid(c);
      // Ends as the newest session. The session counts are even, so its index is odd (199 of 200)
      // and its kind is "code": turns recorded into it never enter the "chat" page.
      last_session_ = sid;
      for (int m = 0; m < kMessagesPerSession; ++m) {
        sqlite3_bind_int64(msg, 1, sid);
        sqlite3_bind_int64(msg, 2, m);
        sqlite3_bind_text(msg, 3, m % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
        sqlite3_bind_int64(msg, 4, 1700000000000 + s);
        must(sqlite3_step(msg), c, "message");
        sqlite3_reset(msg);
        // Still the message's rowid here; the artifact insert below replaces it.
        sqlite3_bind_int64(art, 1, sqlite3_last_insert_rowid(c));
        sqlite3_bind_text(art, 2, m % 2 ? "output" : "input", -1, SQLITE_STATIC);
        sqlite3_bind_text(art, 3, text.c_str(), int(text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(art, 4, 1700000000000 + s);
        must(sqlite3_step(art), c, "artifact");
        sqlite3_reset(art);
      }
    }
    // Statements go before the connection, as sqlite3_close refuses to close while any is left.
    sqlite3_finalize(ses);
    sqlite3_finalize(msg);
    sqlite3_finalize(art);
    must(sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr), c, "commit");
    sqlite3_close(c);
  }
  fs::path db() const { return dir_.path() / "quorvex.sqlite"; }
  int64_t last_session() const { return last_session_; }

 private:
  quorvex::testing::TempDir dir_;
  int64_t last_session_ = 0;
};

History& history_of(int64_t messages) {
  static std::map<int64_t, std::unique_ptr<History>> made;
  // A new size gets a null entry, filled on the next line. Benchmark functions are called again
  // with larger iteration counts, and this keeps the build to once, outside the timed loops.
  auto& h = made[messages];
  if (!h) h = std::make_unique<History>(messages);
  return *h;
}

RecordTurn turn(int64_t session, int i) {
  RecordTurn t;
  t.session = SessionRef::existing(session);
  t.model_id = "bench-model";
  t.inputs.push_back(NewArtifact::text("text", "question " + std::to_string(i)));
  t.outputs.push_back(NewArtifact::text("text", std::string(400, 'b')));
  return t;
}

void BM_OpenListClose(benchmark::State& state) {
  const History& h = history_of(state.range(0));
  for (auto _ : state) {
    // Declared inside the loop so that closing the store is timed too.
    Store s = open_or_die(h.db());
    auto rows = s.list_sessions("chat", 50, 0);
    if (!rows || rows->size() != 50) state.SkipWithError("list failed");
  }
}

void BM_OpenLoadClose(benchmark::State& state) {
  const History& h = history_of(state.range(0));
  for (auto _ : state) {
    Store s = open_or_die(h.db());
    auto d = s.load_session(h.last_session());
    // "Fewer than" rather than "not equal", because recorded turns may have lengthened this
    // session.
    if (!d || d->messages.size() < kMessagesPerSession) state.SkipWithError("load failed");
  }
}

// Every iteration leaves its turn in the shared file, so the session keeps growing through the
// run.
void BM_OpenRecordClose(benchmark::State& state) {
  const History& h = history_of(state.range(0));
  int i = 0;
  for (auto _ : state) {
    Store s = open_or_die(h.db());
    if (!s.record_turn(turn(h.last_session(), i++))) state.SkipWithError("record failed");
  }
}

// The peer: SQLite itself opening the file and reading the same page of
// sessions, without the store's set-up.
void BM_BareOpenSelect(benchmark::State& state) {
  const History& h = history_of(state.range(0));
  for (auto _ : state) {
    sqlite3* c = nullptr;
    must(sqlite3_open_v2(h.db().c_str(), &c, SQLITE_OPEN_READWRITE, nullptr), c, "open");
    sqlite3_stmt* st = nullptr;
    must(sqlite3_prepare_v2(c, "SELECT id, title FROM history_session WHERE kind = 'chat' "
                               "ORDER BY updated_at DESC LIMIT 50", -1, &st, nullptr), c, "prepare");
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    // A step error also ends the loop above; the row count check below catches it.
    sqlite3_finalize(st);
    sqlite3_close(c);
    if (rows != 50) state.SkipWithError("select failed");
  }
}

constexpr int64_t kSizes[] = {10'000, 100'000, 1'000'000};

void sizes(benchmark::internal::Benchmark* b) {
  // Each Arg adds the size to the benchmark's name, as in "BM_OpenListClose/10000", which main
  // looks up.
  for (int64_t n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BareOpenSelect)->Apply(sizes);
BENCHMARK(BM_OpenListClose)->Apply(sizes);
BENCHMARK(BM_OpenLoadClose)->Apply(sizes);
// Registered last, so in the default order the others read the database as it was built.
BENCHMARK(BM_OpenRecordClose)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  quorvex::bench::RunTimes times;
  quorvex::bench::run_benchmarks(&argc, argv, times);
  std::printf("\n%-20s %10s %10s %12s %14s\n", "operation", "messages", "us", "vs 10,000", "vs bare SQLite");
  for (const char* op : {"BM_OpenListClose", "BM_OpenLoadClose", "BM_OpenRecordClose"}) {
    const auto base = times.seconds(std::string(op) + "/10000");
    for (int64_t n : kSizes) {
      const auto t = times.seconds(std::string(op) + "/" + std::to_string(n));
      const auto bare = times.seconds("BM_BareOpenSelect/" + std::to_string(n));
      // A benchmark that did not run, for instance one filtered out on the command line, gets no
      // row.
      if (!t) continue;
      // op + 3 drops "BM_". With 0.0005 s against a base of 0.00025 s the row shows 500 us and
      // 2.00x; a missing base or bare time shows 0.00x.
      std::printf("%-20s %10lld %10.0f %11.2fx %13.2fx\n", op + 3, static_cast<long long>(n), *t * 1e6,
                  base ? *t / *base : 0.0, bare ? *t / *bare : 0.0);
    }
  }
  return 0;
}
