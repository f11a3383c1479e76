/*
 * Maps the three record enums to their stored texts and back; both directions must change
 * together, because a parser returns nullopt for a text it doesn't list.
 */
#include "history/src/types.h"

namespace quorvex_history::types {

std::string_view role_text(Role r) {
  switch (r) {
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
    case Role::System: return "system";
  }
  // Reached only if r holds a value outside the enum, since the cases above cover every
  // enumerator.
  return "user";
}

std::string_view status_text(Status s) { return s == Status::Ok ? "ok" : "error"; }

std::string_view direction_text(Direction d) { return d == Direction::Input ? "input" : "output"; }

std::optional<Role> parse_role(std::string_view s) {
  if (s == "user") return Role::User;
  if (s == "assistant") return Role::Assistant;
  if (s == "system") return Role::System;
  return std::nullopt;
}

std::optional<Status> parse_status(std::string_view s) {
  if (s == "ok") return Status::Ok;
  if (s == "error") return Status::Error;
  return std::nullopt;
}

std::optional<Direction> parse_direction(std::string_view s) {
  if (s == "input") return Direction::Input;
  if (s == "output") return Direction::Output;
  return std::nullopt;
}

}  // namespace quorvex_history::types
