// Test aids of the stand-in, not of the engine it stands in for: a command
// that shows what environment a child got (its HTTP routes, which exercise an
// HTTP client, are in http_debug.cpp).
//
//   __env <NAME>                 prints the variable's value; exit 1 when unset
#include <cstdio>
#include <cstdlib>

#include "engine-standin/src/standin.h"

namespace cmd_debug {

standin::Registrar env_cmd({"__env"}, [](const standin::Invocation& inv) {
  auto words = inv.positional();
  if (words.empty()) return standin::fail("usage: __env <NAME>");
  const char* v = std::getenv(words[0].c_str());
  if (!v) return 1;
  std::printf("%s\n", v);
  return 0;
});

}  // namespace cmd_debug
