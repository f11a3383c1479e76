#pragma once
// Records of the history store: what a turn writes and what a load returns.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvex_history::types {

// Meta values keep their object members in insertion order.
using Json = nlohmann::ordered_json;

enum class Role { User, Assistant, System };
enum class Status { Ok, Error };
enum class Direction { Input, Output };

// The stored texts ("user", "ok", "input", ...) and their exact,
// case-sensitive readers.
std::string_view role_text(Role r);
std::string_view status_text(Status s);
std::string_view direction_text(Direction d);
std::optional<Role> parse_role(std::string_view s);
std::optional<Status> parse_status(std::string_view s);
std::optional<Direction> parse_direction(std::string_view s);

// Where a turn goes: a new session, or one that exists already.
struct SessionRef {
  struct New {
    std::string kind;
    std::optional<std::string> title;  // none: the store derives one
    Json meta;
  };
  struct Existing {
    int64_t id = 0;
  };
  std::variant<New, Existing> value;

  static SessionRef new_session(std::string kind, std::optional<std::string> title, Json meta) {
    return SessionRef{New{std::move(kind), std::move(title), std::move(meta)}};
  }
  static SessionRef existing(int64_t id) { return SessionRef{Existing{id}}; }
};

// One artifact of a turn before it is stored: a text, or a media file that
// the media store copies or references.
struct NewArtifact {
  struct Text {
    std::string content;
  };
  struct Media {
    std::filesystem::path source;
  };

  std::string kind;
  Json meta;  // JSON null unless the caller sets it
  std::variant<Text, Media> payload;

  static NewArtifact text(std::string kind, std::string content) {
    return NewArtifact{std::move(kind), Json(nullptr), Text{std::move(content)}};
  }
  static NewArtifact media(std::string kind, std::filesystem::path source) {
    return NewArtifact{std::move(kind), Json(nullptr), Media{std::move(source)}};
  }
};

// The input of Store::record_turn.
struct RecordTurn {
  SessionRef session;
  std::optional<std::string> model_id;
  Status status = Status::Ok;
  std::optional<std::string> error;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> prompt_tokens;
  std::optional<int64_t> completion_tokens;
  std::vector<NewArtifact> inputs;
  std::vector<NewArtifact> outputs;
};

// One row of Store::list_sessions.
struct SessionSummary {
  int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t message_count = 0;
};

struct Artifact {
  int64_t id = 0;
  Direction direction = Direction::Input;
  std::string kind;
  std::optional<std::string> content;
  std::optional<std::string> uri;
  std::optional<int64_t> bytes;
  Json meta;
  int64_t created_at = 0;
};

// The columns of a message row that a write sets and a read gives back.
struct MessageFields {
  int64_t seq = 0;
  Role role = Role::User;
  std::optional<std::string> model_id;
  Status status = Status::Ok;
  std::optional<std::string> error;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> prompt_tokens;
  std::optional<int64_t> completion_tokens;
  int64_t created_at = 0;
};

struct Message : MessageFields {
  int64_t id = 0;
  std::vector<Artifact> artifacts;  // in id order
};

// The result of Store::load_session.
struct SessionDetail {
  int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  Json meta;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::vector<Message> messages;  // by seq
};

}  // namespace quorvex_history::types

namespace quorvex_history {
using namespace types;
}  // namespace quorvex_history
