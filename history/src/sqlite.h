#pragma once
// A thin RAII layer over SQLite's C API: one connection, prepared statements
// and an immediate transaction. Statements take numbered parameters only
// (?1, ?2, ...): values are always bound, never spliced into SQL text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/error.h"
#include "history/src/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvex_history::sqlite {

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() { close(); }

  // sqlite3_open_v2 with the given flags. A failed open is closed again.
  static Result<Db> open(const std::filesystem::path& path, int flags);

  void close();
  bool is_open() const { return h_ != nullptr; }
  sqlite3* handle() const { return h_; }

  Result<void> busy_timeout(int ms);
  // Runs a batch of statements that take no parameters (schema, pragmas).
  Result<void> exec(const char* sql);
  int64_t last_insert_rowid() const;
  int64_t changes() const;

  // A Database error with the connection's current message.
  HistoryError error(int rc) const;

 private:
  sqlite3* h_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Prepares exactly one statement. Refuses SQL whose parameters are not
  // ?1..?N in that numbering, and SQL with a second statement behind it.
  static Result<Stmt> prepare(const Db& db, std::string_view sql);

  Result<void> bind(int idx, int64_t v);
  Result<void> bind(int idx, std::string_view v);
  Result<void> bind_null(int idx);
  Result<void> bind(int idx, const std::optional<int64_t>& v) {
    return v ? bind(idx, *v) : bind_null(idx);
  }
  Result<void> bind(int idx, const std::optional<std::string>& v) {
    return v ? bind(idx, std::string_view(*v)) : bind_null(idx);
  }
  // Plain strings and literals would otherwise be ambiguous.
  Result<void> bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Result<void> bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();

  // Column readers of the current row. They check the stored type; the
  // error is a plain text the caller puts its own context on.
  quorvex::Result<int64_t> get_int(int col) const;
  quorvex::Result<std::optional<int64_t>> get_opt_int(int col) const;
  quorvex::Result<std::string> get_text(int col) const;
  quorvex::Result<std::optional<std::string>> get_opt_text(int col) const;

 private:
  const Db* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless committed
// (a failure of that rollback is ignored).
class Transaction {
 public:
  static Result<Transaction> begin_immediate(Db& db);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_ = nullptr;
};

}  // namespace quorvex_history::sqlite
