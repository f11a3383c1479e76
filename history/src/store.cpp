#include "history/src/store.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "common/src/profile.h"
#include "history/src/media.h"
#include "common/src/utf8.h"

namespace quorvex_history::store {

namespace utf8 = quorvex_common::utf8;

namespace fs = std::filesystem;

namespace {

// Read-write, create, URI file names, no mutex: each Store is used by one
// thread at a time.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(OPEN_FLAGS == 0x8046);

constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS history_session (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT,
  meta TEXT NOT NULL DEFAULT 'null',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_session_kind ON history_session(kind, updated_at DESC);
CREATE TABLE IF NOT EXISTS history_message (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES history_session(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  model_id TEXT,
  status TEXT NOT NULL,
  error TEXT,
  latency_ms INTEGER,
  prompt_tokens INTEGER,
  completion_tokens INTEGER,
  created_at INTEGER NOT NULL
);
-- UNIQUE：同 session 内 seq 唯一——并发写撞号时让第二条**显式失败**而非静默重复（配合 IMMEDIATE 事务双保险）。
CREATE UNIQUE INDEX IF NOT EXISTS idx_history_message_session ON history_message(session_id, seq);
CREATE TABLE IF NOT EXISTS history_artifact (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL REFERENCES history_message(id) ON DELETE CASCADE,
  direction TEXT NOT NULL,
  kind TEXT NOT NULL,
  content TEXT,
  uri TEXT,
  bytes INTEGER,
  meta TEXT NOT NULL DEFAULT 'null',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_artifact_message ON history_artifact(message_id);
)sql";

// Propagates the error of a Result<...> expression out of the current function.
#define QV_TRY(expr)                              \
  do {                                            \
    auto _r = (expr);                             \
    if (!_r) return std::move(_r).error();        \
  } while (0)

// Declares `name` as the value of a Result<...> expression, or propagates its
// error out of the current function.
#define QV_LET(name, expr)                                     \
  auto name##_result = (expr);                                 \
  if (!name##_result) return std::move(name##_result).error(); \
  auto name = std::move(*name##_result)

// Assigns the value of a Result<...> expression to `lhs`, or propagates its
// error out of the current function.
#define QV_SET(lhs, expr)                  \
  do {                                     \
    auto _r = (expr);                      \
    if (!_r) return std::move(_r).error(); \
    lhs = std::move(*_r);                  \
  } while (0)

// Prepares `sql` with `args` bound to ?1..?N in their order.
template <typename... Args>
Result<sqlite::Stmt> bound(const sqlite::Db& conn, std::string_view sql, const Args&... args) {
  auto st = sqlite::Stmt::prepare(conn, sql);
  if (!st) return st;
  Result<void> r;
  int idx = 0;
  // Stops at the first bind that fails.
  auto bind_next = [&](const auto& arg) {
    r = st->bind(++idx, arg);
    return r.ok();
  };
  [[maybe_unused]] const bool all_bound = (bind_next(args) && ...);
  if (!r) return std::move(r).error();
  return st;
}

// Runs a statement that gives no rows: prepares, binds and steps it once.
template <typename... Args>
Result<void> run(const sqlite::Db& conn, std::string_view sql, const Args&... args) {
  auto st = bound(conn, sql, args...);
  if (!st) return std::move(st).error();
  auto done = st->step();
  if (!done) return std::move(done).error();
  return {};
}

// The text of a column failure: "列 <i> 读取失败: <reason>".
std::string column_failure(int col, const quorvex::Error& e) {
  return "列 " + std::to_string(col) + " 读取失败: " + e.message();
}

// A stored text quoted the way a debug print shows it: in double quotes,
// with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) { return quorvex_common::quoted(s); }

// Column readers for the rows of load_session: a failure is Data.
template <class T>
Result<T> data_col(quorvex::Result<T> r, int col) {
  if (!r) return HistoryError::data(column_failure(col, r.error()));
  return std::move(r).value();
}

// The same for `g`, whose error text already names the column.
template <class T>
Result<T> data_named(quorvex::Result<T> r) {
  if (!r) return HistoryError::data(r.error().message());
  return std::move(r).value();
}

// Column readers for list_sessions and the session row: a failure is Database.
template <class T>
Result<T> db_col(quorvex::Result<T> r, int col) {
  if (!r) return HistoryError::database(SQLITE_MISMATCH, column_failure(col, r.error()));
  return std::move(r).value();
}

}  // namespace

int64_t now_ms() {
  using namespace std::chrono;
  const auto d = system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  return duration_cast<milliseconds>(d).count();
}

Result<std::string> json_str(const Json& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    return HistoryError::json(e.what());
  }
}

Json parse_meta(std::string_view text) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Json(nullptr);
  return v;
}

quorvex::Result<std::optional<int64_t>> g(const sqlite::Stmt& row, int col) {
  auto r = row.get_opt_int(col);
  if (!r) return quorvex::Error(column_failure(col, r.error()));
  return r;
}

std::optional<std::string> default_title(const std::vector<ResolvedArtifact>& inputs) {
  for (const auto& a : inputs) {
    if (!a.content) continue;
    std::string_view text = *a.content;
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      // A carriage return before the line feed is white space and goes with the trim.
      const std::string_view line = utf8::trim(text.substr(0, nl));
      if (!line.empty()) return std::string(utf8::take_chars(line, 60));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    return std::nullopt;  // only the first text input is considered
  }
  return std::nullopt;
}

// Another connection holds a lock this one needs.
bool busy(const HistoryError& e) {
  const int code = e.sqlite_code() & 0xff;
  return e.kind() == HistoryError::Kind::Database && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

// Runs `step` again, for as long as the busy time-out, while it fails only
// because another connection holds a lock. Used where SQLite gives up at once
// rather than calling the busy handler (two connections both holding a
// shared lock and both wanting to write).
template <class F>
auto retry_while_busy(F step) -> decltype(step()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
  for (;;) {
    auto r = step();
    if (r || !busy(r.error()) || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// The databases found sound by this process, by file identity: the check
// reads every page, so it runs once per database per process rather than at
// every open. A file put in place of the database is another identity (its
// inode, and its birth time where the file system keeps one, so a recycled
// inode number is not taken for the file that had it) and is checked again.
// A verdict of unsound also names the file's size and time, so the same
// damaged file is not read through again at every open while a repaired one
// is.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t birth_ns = 0;  // 0 where the file system keeps none
  int64_t size = 0;      // of an unsound verdict only
  int64_t mtime_ns = 0;  // likewise
  auto operator<=>(const FileId&) const = default;
};

std::mutex g_checked_mu;
std::set<FileId> g_sound;
std::set<FileId> g_unsound;

std::optional<FileId> file_id(const fs::path& p, bool with_content_time) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME, &sx) != 0)
    return std::nullopt;
  FileId id;
  id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) id.birth_ns = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  if (with_content_time) {
    id.size = int64_t(sx.stx_size);
    id.mtime_ns = int64_t(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
  }
  return id;
}

// The file still looks as the database found sound did: empty (SQLite takes
// that as a new database), or a database header whose own page count fits in
// the file. A cheap guard on a verdict kept from before: a file cut short
// since is checked again.
bool database_header(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[100];
  const ssize_t n = ::read(fd, h, sizeof h);
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (n == 0) return true;
  if (n != 100 || !stat_ok || std::memcmp(h, "SQLite format 3", 16) != 0) return false;
  auto be32 = [&](int at) {
    return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | uint32_t(h[at + 3]);
  };
  const uint32_t raw_page = uint32_t(h[16]) << 8 | h[17];
  const uint64_t page_size = raw_page == 1 ? 65536 : raw_page;
  // The page count is valid only while the change counter matches its copy.
  if (be32(24) != be32(92)) return true;
  return uint64_t(st.st_size) >= uint64_t(be32(28)) * page_size;
}

// The failures of a database that is damaged rather than busy or full.
bool damage(const HistoryError& e) {
  const int code = e.sqlite_code() & 0xff;
  return e.kind() == HistoryError::Kind::Database && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB);
}

// The SQLite URI of `path` with the given query ("file:/a%20b?immutable=1").
std::string file_uri(const fs::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path.native()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '?';
  out += query;
  return out;
}

// This process may not write the file or create files beside it (the WAL
// and its index): the database can only be read.
bool write_denied(const fs::path& db_path) {
  const fs::path dir = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  return ::faccessat(AT_FDCWD, db_path.c_str(), W_OK, AT_EACCESS) != 0 ||
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0;
}

// Whether a file is there with something in it.
bool non_empty(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

std::atomic<uint64_t> g_checks{0};

Result<bool> quick_check(sqlite::Db& conn) {
  g_checks.fetch_add(1, std::memory_order_relaxed);
  // Anything but a plain "ok" (another text, no row, a file that is not a
  // database at all) refuses the file. A check that could not run because
  // another connection is setting the file up is not a verdict: it is run
  // again.
  return retry_while_busy([&]() -> Result<bool> {
    auto st_check = sqlite::Stmt::prepare(conn, "PRAGMA quick_check");
    if (!st_check) return busy(st_check.error()) ? Result<bool>(std::move(st_check).error()) : false;
    auto row = st_check->step();
    if (!row) return busy(row.error()) ? Result<bool>(std::move(row).error()) : false;
    if (!*row) return false;
    auto text = st_check->get_text(0);
    return text && *text == "ok";
  });
}

}  // namespace

Result<Store> Store::open_at(const fs::path& db_path, bool copy_input) {
  Store s;
  s.copy_input_ = copy_input;
  s.root_ = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");

  struct stat st;
  bool existed = ::stat(db_path.c_str(), &st) == 0;
  // The database holds the user's conversations: a new one is created for the
  // owner alone (SQLite gives its journal and WAL files the same mode).
  if (!existed) {
    const int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // Created empty just now: nothing in it to check.
      if (auto id = file_id(db_path, false)) {
        std::lock_guard lock(g_checked_mu);
        g_sound.insert(*id);
      }
    } else if (::stat(db_path.c_str(), &st) == 0) {
      existed = true;  // another process created it meanwhile
    }
  }

  s.read_only_ = existed && write_denied(db_path);
  if (s.read_only_) {
    // A WAL database is read through its index file, which a folder that
    // cannot be written cannot hold. Left by an end without its tidy-up, the
    // WAL and its index are there and are read; without a WAL nothing is
    // missing from the file itself, which is then read as unchanging.
    fs::path wal = db_path;
    wal += "-wal";
    const int ro = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    auto db = non_empty(wal) ? sqlite::Db::open(db_path, ro) : sqlite::Db::open(file_uri(db_path, "immutable=1"), ro);
    if (!db) return std::move(db).error();
    s.conn_ = std::move(*db);
  } else {
    auto db = sqlite::Db::open(db_path, OPEN_FLAGS);
    if (!db) return std::move(db).error();
    s.conn_ = std::move(*db);
  }
  QV_TRY(s.conn_.busy_timeout(BUSY_TIMEOUT_MS));

  if (existed) {
    const auto id = file_id(db_path, false);
    const auto content_id = file_id(db_path, true);
    bool known_sound = false;
    {
      std::lock_guard lock(g_checked_mu);
      if (content_id && g_unsound.count(*content_id)) {
        s.conn_.close();
        return HistoryError::corrupt(db_path);
      }
      known_sound = id && g_sound.count(*id) > 0;
    }
    if (!known_sound || !database_header(db_path)) {
      auto sound = quick_check(s.conn_);
      if (!sound || !*sound) {
        s.conn_.close();
        // Unsound only as a verdict: a check that could not run says nothing.
        if (sound && content_id) {
          std::lock_guard lock(g_checked_mu);
          g_unsound.insert(*content_id);
          if (id) g_sound.erase(*id);
        }
        return HistoryError::corrupt(db_path);
      }
      if (id) {
        std::lock_guard lock(g_checked_mu);
        g_sound.insert(*id);
      }
    }
  }

  auto set_up = [&]() -> Result<void> {
    QV_TRY(s.conn_.exec("PRAGMA foreign_keys=ON"));
    // A database that can only be read is read as it is.
    if (s.read_only_) return {};
    // Two first opens at once (the chat and the code pane ending their first
    // turns together) both start from shared locks; SQLite then refuses one of
    // them at once instead of waiting, so the set-up is tried again.
    QV_TRY(retry_while_busy([&] { return s.conn_.exec("PRAGMA journal_mode=WAL"); }));
    QV_TRY(s.conn_.exec("PRAGMA synchronous=NORMAL"));
    QV_TRY(retry_while_busy([&] { return s.conn_.exec(SCHEMA); }));
    return {};
  };
  if (auto r = set_up(); !r) {
    s.conn_.close();
    if (!damage(r.error())) return std::move(r).error();
    // Damaged since it was found sound: it is checked again at the next open.
    if (auto id = file_id(db_path, false)) {
      std::lock_guard lock(g_checked_mu);
      g_sound.erase(*id);
    }
    return HistoryError::corrupt(db_path);
  }
  return s;
}

Result<std::vector<ResolvedArtifact>> Store::resolve_artifacts(const std::vector<NewArtifact>& artifacts) {
  std::vector<ResolvedArtifact> out;
  out.reserve(artifacts.size());
  for (const auto& a : artifacts) {
    ResolvedArtifact r;
    r.kind = a.kind;
    r.meta = a.meta;
    if (const auto* t = std::get_if<NewArtifact::Text>(&a.payload)) {
      r.content = t->content;
    } else {
      const auto& m = std::get<NewArtifact::Media>(a.payload);
      auto stored = media::store_media_at(root_, m.source, max_copy_bytes_, copy_input_);
      if (!stored) return std::move(stored).error();
      r.uri = std::move(stored->uri);
      r.bytes = static_cast<int64_t>(stored->bytes);
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<int64_t> insert_message(sqlite::Db& conn, const NewMessage& msg) {
  QV_TRY(run(conn,
             "INSERT INTO history_message(session_id, seq, role, model_id, status, error, latency_ms, prompt_tokens, "
             "completion_tokens, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
             msg.session_id, msg.seq, role_text(msg.role), msg.model_id, status_text(msg.status), msg.error,
             msg.latency_ms, msg.prompt_tokens, msg.completion_tokens, msg.created_at));
  const int64_t message_id = conn.last_insert_rowid();

  for (const auto& a : msg.artifacts) {
    auto meta = json_str(a.meta);
    if (!meta) return std::move(meta).error();
    QV_TRY(run(conn,
               "INSERT INTO history_artifact(message_id, direction, kind, content, uri, bytes, meta, created_at) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
               message_id, direction_text(msg.direction), a.kind, a.content, a.uri, a.bytes, *meta, msg.created_at));
  }
  return message_id;
}

Result<int64_t> Store::record_turn(RecordTurn turn) {
  // Before the media: nothing is copied for a turn that cannot be stored.
  if (read_only_) return HistoryError::database(SQLITE_READONLY, "历史库只读，未保存");
  const int64_t now = now_ms();

  // Media copying happens before the transaction, so the write lock is held
  // only while the turn's SQL runs.
  auto inputs = resolve_artifacts(turn.inputs);
  if (!inputs) return std::move(inputs).error();
  auto outputs = resolve_artifacts(turn.outputs);
  if (!outputs) return std::move(outputs).error();

  auto tx = sqlite::Transaction::begin_immediate(conn_);
  if (!tx) return std::move(tx).error();

  int64_t session_id = 0;
  if (const auto* ex = std::get_if<SessionRef::Existing>(&turn.session.value)) {
    auto st = bound(conn_, "SELECT id FROM history_session WHERE id=?1", ex->id);
    if (!st) return std::move(st).error();
    auto row = st->step();
    if (!row) return std::move(row).error();
    if (!*row) return HistoryError::session_not_found(ex->id);
    session_id = ex->id;
  } else {
    auto& nw = std::get<SessionRef::New>(turn.session.value);
    const std::optional<std::string> title = nw.title ? nw.title : default_title(*inputs);
    auto meta = json_str(nw.meta);
    if (!meta) return std::move(meta).error();
    QV_TRY(run(conn_,
               "INSERT INTO history_session(kind, title, meta, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?4)",
               nw.kind, title, *meta, now));
    session_id = conn_.last_insert_rowid();
  }

  int64_t seq = 0;
  {
    auto st = bound(conn_, "SELECT COALESCE(MAX(seq), -1) + 1 FROM history_message WHERE session_id=?1", session_id);
    if (!st) return std::move(st).error();
    auto row = st->step();
    if (!row) return std::move(row).error();
    if (!*row) return HistoryError::database(SQLITE_ERROR, "no sequence number");
    QV_SET(seq, db_col(st->get_int(0), 0));
  }

  if (!inputs->empty()) {
    NewMessage user;
    user.session_id = session_id;
    user.seq = seq++;
    user.role = Role::User;
    user.status = Status::Ok;
    user.created_at = now;
    user.direction = Direction::Input;
    user.artifacts = std::move(*inputs);
    QV_TRY(insert_message(conn_, user));
  }

  NewMessage answer;
  answer.session_id = session_id;
  answer.seq = seq;
  answer.role = Role::Assistant;
  answer.model_id = std::move(turn.model_id);
  answer.status = turn.status;
  answer.error = std::move(turn.error);
  answer.latency_ms = turn.latency_ms;
  answer.prompt_tokens = turn.prompt_tokens;
  answer.completion_tokens = turn.completion_tokens;
  answer.created_at = now;
  answer.direction = Direction::Output;
  answer.artifacts = std::move(*outputs);
  QV_TRY(insert_message(conn_, answer));

  {
    QV_TRY(run(conn_, "UPDATE history_session SET updated_at=?2 WHERE id=?1", session_id, now));
  }

  QV_TRY(tx->commit());
  return session_id;
}

std::string_view list_sessions_sql(bool by_kind) {
  // Two texts rather than "(?3 IS NULL OR kind = ?3)": SQLite cannot use the
  // (kind, updated_at) index for that condition and would count the messages
  // of every session and sort them all. Sessions updated in the same
  // millisecond come in id order, which is the index's own order, so both
  // texts give the same rows in the same order.
  static constexpr std::string_view kAll =
      "SELECT s.id, s.kind, s.title, s.created_at, s.updated_at, (SELECT COUNT(*) FROM history_message m WHERE "
      "m.session_id = s.id) FROM history_session s ORDER BY s.updated_at DESC, s.id ASC LIMIT ?1 OFFSET ?2";
  static constexpr std::string_view kOneKind =
      "SELECT s.id, s.kind, s.title, s.created_at, s.updated_at, (SELECT COUNT(*) FROM history_message m WHERE "
      "m.session_id = s.id) FROM history_session s WHERE s.kind = ?3 ORDER BY s.updated_at DESC, s.id ASC "
      "LIMIT ?1 OFFSET ?2";
  return by_kind ? kOneKind : kAll;
}

Result<std::vector<SessionSummary>> Store::list_sessions(std::optional<std::string_view> kind, int64_t limit,
                                                        int64_t offset) {
  if (limit < 0) limit = 0;
  if (offset < 0) offset = 0;
  auto st = sqlite::Stmt::prepare(conn_, list_sessions_sql(kind.has_value()));
  if (!st) return std::move(st).error();
  QV_TRY(st->bind(1, limit));
  QV_TRY(st->bind(2, offset));
  if (kind) QV_TRY(st->bind(3, *kind));

  std::vector<SessionSummary> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    SessionSummary s;
    QV_SET(s.id, db_col(st->get_int(0), 0));
    QV_SET(s.kind, db_col(st->get_text(1), 1));
    QV_SET(s.title, db_col(st->get_opt_text(2), 2));
    QV_SET(s.created_at, db_col(st->get_int(3), 3));
    QV_SET(s.updated_at, db_col(st->get_int(4), 4));
    QV_SET(s.message_count, db_col(st->get_int(5), 5));
    out.push_back(std::move(s));
  }
  return out;
}

Result<SessionDetail> Store::load_session(int64_t id) {
  SessionDetail d;
  d.id = id;
  std::string meta_text;
  {
    auto st = bound(conn_, "SELECT kind, title, meta, created_at, updated_at FROM history_session WHERE id=?1", id);
    if (!st) return std::move(st).error();
    auto row = st->step();
    if (!row) return std::move(row).error();
    if (!*row) return HistoryError::session_not_found(id);
    QV_SET(d.kind, db_col(st->get_text(0), 0));
    QV_SET(d.title, db_col(st->get_opt_text(1), 1));
    QV_SET(meta_text, db_col(st->get_text(2), 2));
    QV_SET(d.created_at, db_col(st->get_int(3), 3));
    QV_SET(d.updated_at, db_col(st->get_int(4), 4));
  }

  {
    auto st = bound(
        conn_,
        "SELECT id, seq, role, model_id, status, error, latency_ms, prompt_tokens, completion_tokens, created_at "
        "FROM history_message WHERE session_id=?1 ORDER BY seq, id",
        id);
    if (!st) return std::move(st).error();
    for (;;) {
      auto row = st->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Message m;
      QV_SET(m.id, data_col(st->get_int(0), 0));
      QV_SET(m.seq, data_col(st->get_int(1), 1));
      QV_LET(role, data_col(st->get_text(2), 2));
      QV_SET(m.model_id, data_col(st->get_opt_text(3), 3));
      QV_LET(status, data_col(st->get_text(4), 4));
      QV_SET(m.error, data_col(st->get_opt_text(5), 5));
      QV_SET(m.latency_ms, data_named(g(*st, 6)));
      QV_SET(m.prompt_tokens, data_named(g(*st, 7)));
      QV_SET(m.completion_tokens, data_named(g(*st, 8)));
      QV_SET(m.created_at, data_col(st->get_int(9), 9));

      const auto r = parse_role(role);
      if (!r) return HistoryError::data("message.role 非法: " + debug_quoted(role));
      const auto s = parse_status(status);
      if (!s) return HistoryError::data("message.status 非法: " + debug_quoted(status));
      m.role = *r;
      m.status = *s;
      d.messages.push_back(std::move(m));
    }
  }

  {
    auto st = bound(
        conn_,
        "SELECT a.message_id, a.id, a.direction, a.kind, a.content, a.uri, a.bytes, a.meta, a.created_at FROM "
        "history_artifact a JOIN history_message m ON a.message_id = m.id WHERE m.session_id = ?1 ORDER BY a.id",
        id);
    if (!st) return std::move(st).error();
    for (;;) {
      auto row = st->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Artifact a;
      QV_LET(mid, data_col(st->get_int(0), 0));
      QV_SET(a.id, data_col(st->get_int(1), 1));
      QV_LET(dir, data_col(st->get_text(2), 2));
      QV_SET(a.kind, data_col(st->get_text(3), 3));
      QV_SET(a.content, data_col(st->get_opt_text(4), 4));
      QV_SET(a.uri, data_col(st->get_opt_text(5), 5));
      QV_SET(a.bytes, data_named(g(*st, 6)));
      QV_LET(meta, data_col(st->get_text(7), 7));
      QV_SET(a.created_at, data_col(st->get_int(8), 8));

      const auto direction = parse_direction(dir);
      if (!direction) return HistoryError::data("artifact.direction 非法: " + debug_quoted(dir));
      a.direction = *direction;
      a.meta = parse_meta(meta);
      for (auto& m : d.messages) {
        if (m.id == mid) {
          m.artifacts.push_back(std::move(a));
          break;
        }
      }
    }
  }

  d.meta = parse_meta(meta_text);
  return d;
}

Result<bool> Store::delete_session(int64_t id) {
  QV_TRY(run(conn_, "DELETE FROM history_session WHERE id=?1", id));
  return conn_.changes() > 0;
}

namespace testing {
uint64_t integrity_checks() { return g_checks.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace quorvex_history::store

// The helpers above are this file's own (files may compile batched together).
#undef QV_TRY
#undef QV_LET
#undef QV_SET
