#include <cstdio>

#include "engine-standin/src/standin.h"

namespace {
standin::Registrar version({"--version"}, [](const standin::Invocation&) {
  std::printf("quorvex 0.1.0 (stand-in)\n");
  return 0;
});
}  // namespace
