// History store speed: recording turns, and listing the newest 50 sessions
// of a database that holds 100,000 messages (compared with the former single
// query text on the same database).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/run_times.h"
#include "history/src/sqlite.h"
#include "history/src/store.h"
#include "testsupport/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvex_history;

RecordTurn chat_turn(std::optional<int64_t> session, int i) {
  RecordTurn t;
  t.session = session ? SessionRef::existing(*session)
                      : SessionRef::new_session("chat", std::nullopt, Json{{"source", "desktop"}});
  t.model_id = "bench-model";
  t.inputs.push_back(NewArtifact::text("text", "question number " + std::to_string(i) + "\nwith a second line"));
  t.outputs.push_back(NewArtifact::text("text", std::string(400, 'a')));
  return t;
}

Store open_or_die(const fs::path& db) {
  auto s = Store::open_at(db, false);
  if (!s) {
    std::fprintf(stderr, "open failed: %s\n", s.error().display().c_str());
    std::abort();
  }
  return std::move(s).value();
}

// record_turn on one open store, every turn into the same session.
void BM_RecordTurn(benchmark::State& state) {
  quorvex::testing::TempDir dir;
  Store s = open_or_die(dir.path() / "quorvex.sqlite");
  auto id = s.record_turn(chat_turn(std::nullopt, 0));
  int i = 1;
  for (auto _ : state) {
    auto r = s.record_turn(chat_turn(*id, i++));
    if (!r) state.SkipWithError("record_turn failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordTurn)->Unit(benchmark::kMicrosecond);

// What the desktop does per turn: open the store, record, close.
void BM_OpenRecordClose(benchmark::State& state) {
  quorvex::testing::TempDir dir;
  const fs::path db = dir.path() / "quorvex.sqlite";
  int64_t id = *open_or_die(db).record_turn(chat_turn(std::nullopt, 0));
  int i = 1;
  for (auto _ : state) {
    Store s = open_or_die(db);
    auto r = s.record_turn(chat_turn(id, i++));
    if (!r) state.SkipWithError("record_turn failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenRecordClose)->Unit(benchmark::kMicrosecond);

// 2,000 sessions of two kinds with 50 messages each: 100,000 messages,
// written in one transaction.
class BigHistory {
 public:
  BigHistory() {
    { Store s = open_or_die(db()); }
    auto conn = sqlite::Db::open(db(), 0x6);
    if (!conn || !conn->exec("BEGIN")) std::abort();
    // Setup only: statements are prepared per row, as the store does.
    for (int s = 0; s < 2000; ++s) {
      auto a = sqlite::Stmt::prepare(*conn,
                                     "INSERT INTO history_session(kind, title, meta, created_at, updated_at) "
                                     "VALUES(?1, ?2, 'null', ?3, ?3)");
      if (!a) std::abort();
      (void)a->bind(1, s % 2 ? "code" : "chat");
      (void)a->bind(2, "session " + std::to_string(s));
      (void)a->bind(3, int64_t(1700000000000) + s);
      if (!a->step()) std::abort();
      const int64_t sid = conn->last_insert_rowid();
      for (int m = 0; m < 50; ++m) {
        auto b = sqlite::Stmt::prepare(*conn,
                                       "INSERT INTO history_message(session_id, seq, role, model_id, status, "
                                       "created_at) VALUES(?1, ?2, ?3, 'm', 'ok', ?4)");
        if (!b) std::abort();
        (void)b->bind(1, sid);
        (void)b->bind(2, int64_t(m));
        (void)b->bind(3, m % 2 ? "assistant" : "user");
        (void)b->bind(4, int64_t(1700000000000) + s);
        if (!b->step()) std::abort();
      }
    }
    if (!conn->exec("COMMIT")) std::abort();
  }
  fs::path db() const { return dir_.path() / "quorvex.sqlite"; }

 private:
  quorvex::testing::TempDir dir_;
};

BigHistory& big() {
  static BigHistory h;
  return h;
}

void BM_ListSessions50(benchmark::State& state) {
  Store s = open_or_die(big().db());
  for (auto _ : state) {
    auto rows = s.list_sessions("chat", 50, 0);
    if (!rows || rows->size() != 50) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListSessions50)->Unit(benchmark::kMicrosecond);

// The same page through the former single query text, whose
// "(?1 IS NULL OR kind = ?1)" keeps SQLite off the (kind, updated_at) index:
// it counts the messages of every session and sorts them all.
void BM_ListSessions50SingleQueryText(benchmark::State& state) {
  auto conn = sqlite::Db::open(big().db(), 0x6);
  if (!conn) std::abort();
  for (auto _ : state) {
    auto st = sqlite::Stmt::prepare(
        *conn,
        "SELECT s.id, s.kind, s.title, s.created_at, s.updated_at, (SELECT COUNT(*) FROM history_message m WHERE "
        "m.session_id = s.id) FROM history_session s WHERE (?1 IS NULL OR s.kind = ?1) ORDER BY s.updated_at DESC "
        "LIMIT ?2 OFFSET ?3");
    if (!st || !st->bind(1, "chat") || !st->bind(2, int64_t(50)) || !st->bind(3, int64_t(0))) std::abort();
    int rows = 0;
    for (auto r = st->step(); r && *r; r = st->step()) ++rows;
    if (rows != 50) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_ListSessions50SingleQueryText)->Unit(benchmark::kMicrosecond);

// Every kind: no index serves this order, so it stays a scan and a sort.
void BM_ListSessions50AllKinds(benchmark::State& state) {
  Store s = open_or_die(big().db());
  for (auto _ : state) {
    auto rows = s.list_sessions(std::nullopt, 50, 0);
    if (!rows || rows->size() != 50) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListSessions50AllKinds)->Unit(benchmark::kMicrosecond);

// The desktop's sessions list: open the store (with its integrity check),
// list, close.
void BM_OpenListClose50(benchmark::State& state) {
  const fs::path db = big().db();
  for (auto _ : state) {
    Store s = open_or_die(db);
    auto rows = s.list_sessions("chat", 50, 0);
    if (!rows || rows->size() != 50) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_OpenListClose50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  quorvex::bench::RunTimes times;
  quorvex::bench::run_benchmarks(&argc, argv, times);
  const auto now = times.seconds("BM_ListSessions50");
  const auto before = times.seconds("BM_ListSessions50SingleQueryText");
  if (now && before)
    std::printf("\none kind, 50 of 2,000 sessions (100,000 messages): %.0f us, single query text %.0f us, "
                "%.1f times faster\n",
                *now * 1e6, *before * 1e6, *before / *now);
  return 0;
}
