#pragma once
// The one error type of the history library, and the result type its
// operations return. Display texts are fixed Chinese, as the user sees them.
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/src/error.h"

namespace quorvex_history::error {

class HistoryError {
 public:
  enum class Kind { Database, Corrupt, Data, Io, NonUtf8Path, SessionNotFound, Json, Profile };

  // An SQLite failure: its result code and its own text.
  static HistoryError database(int sqlite_code, std::string text);
  // The database file exists but is not a sound SQLite database.
  static HistoryError corrupt(const std::filesystem::path& db);
  // A stored value breaks the value conventions.
  static HistoryError data(std::string text);
  // A file-system failure on `path`, with the system's (or our) error text.
  static HistoryError io(const std::filesystem::path& path, std::string text);
  static HistoryError non_utf8_path(const std::filesystem::path& path);
  static HistoryError session_not_found(int64_t id);
  static HistoryError json(std::string text);
  // The profile folder lookup failed; its own error is shown unchanged.
  static HistoryError profile(quorvex::Error err);

  Kind kind() const { return kind_; }
  // The SQLite result code of a Database error (0 otherwise).
  int sqlite_code() const { return code_; }
  // The path of a Corrupt, Io or NonUtf8Path error.
  const std::filesystem::path& path() const { return path_; }
  // The session id of a SessionNotFound error.
  int64_t session_id() const { return id_; }

  // The fixed display text: the case's prefix followed by what it carries.
  std::string display() const;
  // The same text as a core-library error with one cause.
  quorvex::Error to_error() const { return quorvex::Error(display()); }

 private:
  explicit HistoryError(Kind k) : kind_(k) {}
  Kind kind_;
  int code_ = 0;
  int64_t id_ = 0;
  std::filesystem::path path_;
  std::string text_;
  quorvex::Error profile_;
};

// A path as text for display: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& p);

// A value or a HistoryError.
template <class T>
using Result = quorvex::Result<T, HistoryError>;

}  // namespace quorvex_history::error

namespace quorvex_history {
using error::HistoryError;
using error::Result;
}  // namespace quorvex_history
