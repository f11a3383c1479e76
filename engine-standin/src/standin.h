#pragma once
// The stand-in engine's command table. Each command group lives in its own
// cmd_*.cpp file and registers its handlers with a static Registrar, so groups
// can be added without touching the dispatcher.
//
// Before a handler runs, the dispatcher applies the generic scenarios of its
// command (see scenario.h): a command can be made slow, fail, panic, print log
// noise or invalid JSON, or print a canned reply, without its handler knowing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

struct Invocation {
  // The words after the program name with every `--json` removed (it may stand
  // before or after the subcommand) and `--` kept where it was.
  std::vector<std::string> args;
  bool json = false;
  // The words after the matched command path (`--` kept).
  std::vector<std::string> rest;
  // The matched command path joined by "." ("serve.status"): the prefix of the
  // command's scenario names.
  std::string key;

  // The value after `flag` ("--port 8080" or "--port=8080") before any `--`.
  std::optional<std::string> flag(const std::string& name) const;
  // Whether the bare flag stands in `rest` before any `--`.
  bool has(const std::string& name) const;
  // The words of `rest` that are not flags (a word starting with "-" before
  // `--`, and the value of each flag listed in `valued`); everything after
  // `--` counts as positional.
  std::vector<std::string> positional(const std::vector<std::string>& valued = {}) const;
};

// Returns the process exit code.
using Handler = std::function<int(const Invocation&)>;

// Registers `handler` for invocations whose leading words are `path`
// (for example {"serve", "status"}). The longest matching path wins.
struct Registrar {
  Registrar(std::vector<std::string> path, Handler handler);
};

// Prints "Error: <message>" to standard error and returns 1.
int fail(const std::string& message);

// Prints a JSON value and a line feed to standard output; returns 0.
int print_json(const nlohmann::json& value);

// The stand-in's own executable (for restarting itself in the background).
std::string self_exe();

// The engine's own log: appends one line (time, level, target, text) to the
// day's `engine.log.<UTC date>` in the product's logs folder, created when
// missing. Never on standard error, which job logs and error texts are made
// of. Failures are ignored.
void engine_log(const std::string& target, const std::string& text);

}  // namespace standin
