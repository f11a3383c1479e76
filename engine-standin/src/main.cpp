// Entry of the stand-in engine: strips `--json`, finds the longest registered
// command path and runs it.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine-standin/src/standin.h"

namespace standin {
namespace {
std::vector<std::pair<std::vector<std::string>, Handler>>& table() {
  static std::vector<std::pair<std::vector<std::string>, Handler>> t;
  return t;
}
}  // namespace

Registrar::Registrar(std::vector<std::string> path, Handler handler) {
  table().emplace_back(std::move(path), std::move(handler));
}

int fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

}  // namespace standin

int main(int argc, char** argv) {
  standin::Invocation inv;
  bool after_dashdash = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!after_dashdash && a == "--json") {
      inv.json = true;
      continue;
    }
    if (a == "--") after_dashdash = true;
    inv.args.push_back(a);
  }
  const standin::Handler* best = nullptr;
  size_t best_len = 0;
  for (auto& [path, handler] : standin::table()) {
    if (path.size() > inv.args.size() || path.size() < best_len) continue;
    bool match = true;
    for (size_t i = 0; i < path.size(); ++i)
      if (inv.args[i] != path[i]) match = false;
    if (match && (!best || path.size() > best_len)) {
      best = &handler;
      best_len = path.size();
    }
  }
  if (!best) {
    std::string words;
    for (auto& a : inv.args) words += (words.empty() ? "" : " ") + a;
    std::fprintf(stderr, "Error: unknown command `%s`\n", words.c_str());
    return 2;
  }
  standin::Invocation rest = inv;
  return (*best)(rest);
}
