#include <cstdio>

#include "engine-standin/src/standin.h"

namespace cmd_version {
standin::Registrar version({"--version"}, [](const standin::Invocation&) {
  std::printf("quorvex 0.1.0 (stand-in)\n");
  return 0;
});

// What a terminal user sees first; the arguments after `--help` are ignored.
standin::Registrar help({"--help"}, [](const standin::Invocation&) {
  std::printf(
      "quorvex 0.1.0 (stand-in)\n"
      "Usage: quorvex [--json] <command> [arguments]\n"
      "Commands: serve, config, list, pull, auth, kb, import, finetune, bench, log\n");
  return 0;
});
}  // namespace cmd_version
