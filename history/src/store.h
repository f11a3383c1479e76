#pragma once
// The history store: one SQLite database per profile holding sessions, their
// messages and the messages' artifacts. Open one Store per operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "history/src/error.h"
#include "history/src/sqlite.h"
#include "history/src/types.h"

namespace quorvex_history::store {

// The largest media file that is copied into the profile (256 MiB).
constexpr uint64_t MAX_COPY_BYTES = 268435456;

// The database file's name inside the profile folder.
constexpr const char* DB_FILE = "quorvex.sqlite";

// An artifact ready to insert: text content, or a media reference and size.
struct ResolvedArtifact {
  std::string kind;
  std::optional<std::string> content;
  std::optional<std::string> uri;
  std::optional<int64_t> bytes;
  Json meta;
};

class Store {
 public:
  // Opens the active profile's database, taking the input-copy switch from
  // the shared configuration (off when it cannot be read).
  static Result<Store> open_profile();

  // Opens (creating if needed) the database at `db_path`: integrity check of
  // an existing file (once per file per process: a file found sound is not
  // read through again), pragmas, schema. The profile-free half of
  // open_profile. An existing file that this process may not write, or whose
  // folder it may not write, is opened read-only (read_only()): it is listed
  // and loaded as it is, and record_turn and delete_session fail.
  static Result<Store> open_at(const std::filesystem::path& db_path, bool copy_input);

  // Stores one turn in one immediate transaction; returns its session id.
  Result<int64_t> record_turn(RecordTurn turn);

  // Sessions newest first; `kind` absent lists every kind. A negative limit
  // or offset counts as 0.
  Result<std::vector<SessionSummary>> list_sessions(std::optional<std::string_view> kind, int64_t limit,
                                                    int64_t offset);

  Result<SessionDetail> load_session(int64_t id);

  // True when a session row was removed; its messages and artifacts go with
  // it. Copied media files stay.
  Result<bool> delete_session(int64_t id);

  // Texts pass through; media go through the media store (copy or
  // reference). Same length and order; the first failure ends the call.
  Result<std::vector<ResolvedArtifact>> resolve_artifacts(const std::vector<NewArtifact>& artifacts);

  const std::filesystem::path& root() const { return root_; }
  uint64_t max_copy_bytes() const { return max_copy_bytes_; }
  bool copy_input() const { return copy_input_; }
  bool read_only() const { return read_only_; }

 private:
  Store() = default;

  std::filesystem::path root_;
  sqlite::Db conn_;
  uint64_t max_copy_bytes_ = MAX_COPY_BYTES;
  bool copy_input_ = false;
  bool read_only_ = false;
};

// One message row with its artifacts, as insert_message writes it.
struct NewMessage : MessageFields {
  int64_t session_id = 0;
  Direction direction = Direction::Input;  // of its artifacts
  std::vector<ResolvedArtifact> artifacts;
};

// Writes the message row and its artifact rows; returns the message id.
Result<int64_t> insert_message(sqlite::Db& conn, const NewMessage& msg);

// Compact JSON text (keys in insertion order), or the Json error.
Result<std::string> json_str(const Json& v);

// JSON text to a value; text that does not parse is null.
Json parse_meta(std::string_view text);

// Reads an optional integer column; the error text names the column.
quorvex::Result<std::optional<int64_t>> g(const sqlite::Stmt& row, int col);

// The default title of a new session: the first non-blank line (trimmed, at
// most 60 characters) of the first input that carries text.
std::optional<std::string> default_title(const std::vector<ResolvedArtifact>& inputs);

// The query text of Store::list_sessions: ?1 limit, ?2 offset and, with
// `by_kind`, ?3 the kind.
std::string_view list_sessions_sql(bool by_kind);

// Milliseconds since 1970 (0 for an earlier clock).
int64_t now_ms();

namespace testing {
// How many integrity checks this process has run.
uint64_t integrity_checks();
}  // namespace testing

}  // namespace quorvex_history::store

namespace quorvex_history {
using store::Store;
}  // namespace quorvex_history
