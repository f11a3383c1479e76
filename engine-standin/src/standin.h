#pragma once
// The stand-in engine's command table. Each command group lives in its own
// cmd_*.cpp file and registers its handlers with a static Registrar, so groups
// can be added without touching the dispatcher.
#include <functional>
#include <string>
#include <vector>

namespace standin {

struct Invocation {
  // The words after the program name with every `--json` removed (it may stand
  // before or after the subcommand) and `--` kept where it was.
  std::vector<std::string> args;
  bool json = false;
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

}  // namespace standin
