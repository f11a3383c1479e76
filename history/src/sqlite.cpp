/*
 * Wraps a SQLite connection, its prepared statements and a write transaction in objects that
 * release what they hold when they go out of scope, and turns SQLite result codes into
 * HistoryError values. A statement is prepared, bound, stepped, and then read column by column
 * while a row is current. Stmt and Transaction keep a plain pointer to their Db, so that Db must
 * outlive them and must not be moved meanwhile. The column readers are stricter than SQLite: they
 * refuse a value of another type instead of converting it.
 */
#include "history/src/sqlite.h"

#include <sqlite3.h>

#include "common/src/utf8.h"

namespace quorvex_history::sqlite {

namespace utf8 = quorvex_common::utf8;

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

quorvex::Error type_error(int got, const char* want) {
  return quorvex::Error(std::string("invalid column type ") + type_name(got) + ", expected " + want);
}

// Semicolons count as blank, so "SELECT 1; ;" passes as one statement, while a trailing SQL
// comment does not.
bool only_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  return true;
}

}  // namespace

// ---- Db ----

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

Result<Db> Db::open(const std::filesystem::path& path, int flags) {
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails; its message must be copied
    // before the close frees it. Without a connection, the generic text for the code is used.
    std::string text = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close(h);
    return HistoryError::database(rc, std::move(text));
  }
  Db db;
  db.h_ = h;
  return db;
}

void Db::close() {
  if (h_) {
    // Statements and transactions are RAII objects that end before their
    // connection, so a plain close never finds open statements.
    sqlite3_close_v2(h_);
    h_ = nullptr;
  }
}

HistoryError Db::error(int rc) const {
  return HistoryError::database(rc, h_ ? sqlite3_errmsg(h_) : sqlite3_errstr(rc));
}

Result<void> Db::busy_timeout(int ms) {
  const int rc = sqlite3_busy_timeout(h_, ms);
  if (rc != SQLITE_OK) return error(rc);
  return {};
}

Result<void> Db::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(h_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return HistoryError::database(rc, std::move(text));
  }
  return {};
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }

int64_t Db::changes() const { return sqlite3_changes64(h_); }

// ---- Stmt ----

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The old statement is released first; finalizing a null one does nothing.
    sqlite3_finalize(s_);
    db_ = o.db_;
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

Result<Stmt> Stmt::prepare(const Db& db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &s, &tail);
  if (rc != SQLITE_OK) return db.error(rc);
  // st owns the handle from here on, so the refusals below finalize it on return.
  Stmt st;
  st.db_ = &db;
  st.s_ = s;
  // Blank or comment-only SQL prepares without an error but yields no statement.
  if (!s) return HistoryError::database(SQLITE_MISUSE, "empty statement");
  const size_t used = static_cast<size_t>(tail - sql.data());
  if (!only_blank(sql.substr(used)))
    return HistoryError::database(SQLITE_MISUSE, "more than one statement");
  // The count is the highest parameter number, and a gap has no name: with ?1 and ?3, n is 3 and
  // index 2 gives null, so the SQL is refused. A bare ? or a name like :id fails the test too.
  const int n = sqlite3_bind_parameter_count(s);
  for (int i = 1; i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(s, i);
    if (!name || std::string_view(name) != "?" + std::to_string(i))
      return HistoryError::database(SQLITE_MISUSE, "only numbered parameters ?1..?N are allowed");
  }
  return st;
}

Result<void> Stmt::bind(int idx, int64_t v) {
  const int rc = sqlite3_bind_int64(s_, idx, v);
  if (rc != SQLITE_OK) return db_->error(rc);
  return {};
}

Result<void> Stmt::bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
  // step.
  const int rc = sqlite3_bind_text64(s_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return db_->error(rc);
  return {};
}

Result<void> Stmt::bind_null(int idx) {
  const int rc = sqlite3_bind_null(s_, idx);
  if (rc != SQLITE_OK) return db_->error(rc);
  return {};
}

Result<bool> Stmt::step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_->error(rc);
}

quorvex::Result<int64_t> Stmt::get_int(int col) const {
  const int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_INTEGER) return type_error(t, "INTEGER");
  return static_cast<int64_t>(sqlite3_column_int64(s_, col));
}

quorvex::Result<std::optional<int64_t>> Stmt::get_opt_int(int col) const {
  const int t = sqlite3_column_type(s_, col);
  if (t == SQLITE_NULL) return std::optional<int64_t>();
  if (t != SQLITE_INTEGER) return type_error(t, "INTEGER");
  return std::optional<int64_t>(sqlite3_column_int64(s_, col));
}

quorvex::Result<std::string> Stmt::get_text(int col) const {
  const int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_TEXT) return type_error(t, "TEXT");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // Read after sqlite3_column_text, so that it gives the length of the UTF-8 text just returned;
  // using this length keeps embedded zero bytes.
  const int n = sqlite3_column_bytes(s_, col);
  std::string v(p ? p : "", p ? static_cast<size_t>(n) : 0);
  if (!utf8::valid(v)) return quorvex::Error("invalid UTF-8 text");
  return v;
}

quorvex::Result<std::optional<std::string>> Stmt::get_opt_text(int col) const {
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::optional<std::string>();
  auto r = get_text(col);
  if (!r) return std::move(r).error();
  return std::optional<std::string>(std::move(*r));
}

// ---- Transaction ----

Result<Transaction> Transaction::begin_immediate(Db& db) {
  auto r = db.exec("BEGIN IMMEDIATE");
  if (!r) return std::move(r).error();
  return Transaction(db);
}

// db_ is null after a successful commit or a move, and then there is nothing to roll back.
Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  auto r = db_->exec("COMMIT");
  if (!r) return r;  // still active: the destructor rolls back
  db_ = nullptr;
  return {};
}

}  // namespace quorvex_history::sqlite
