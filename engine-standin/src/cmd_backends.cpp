// `backends list`: the compute backends the engine can use and the GPU backend
// package it recommends downloading.
//
// Scenario `backends.list.recommend=<name>` makes it recommend <name> (unless
// backends.json records it as installed); without it nothing is recommended,
// as on a machine without a supported GPU; `__dismiss-cuda-prompt` records
// that the user declined it, and from then on nothing is recommended.
#include <cstdio>

#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

using nlohmann::json;

namespace cmd_backends {

standin::Registrar list_cmd({"backends", "list"}, [](const standin::Invocation& inv) {
  json installed = json::array({"cpu"});
  json st = standin::state::read("backends");
  if (st.is_object() && st.value("installed", json()).is_array())
    for (auto& b : st["installed"])
      if (b.is_string() && b != "cpu") installed.push_back(b);
  json recommended;
  const bool dismissed = st.is_object() && st.value("prompt_dismissed", false);
  if (auto r = standin::scenario::param("backends.list.recommend"); !dismissed && r && !r->empty()) {
    bool have = false;
    for (auto& b : installed) have = have || b == *r;
    if (!have) recommended = *r;
  }
  json backends = json::array();
  for (auto& b : installed) backends.push_back({{"name", b}, {"installed", true}, {"active", b == installed.back()}});
  json out = {{"backends", backends}, {"recommended_download", recommended}};
  if (inv.json) return standin::print_json(out);
  for (auto& b : backends) std::printf("%s%s\n", b["name"].get<std::string>().c_str(), b["active"].get<bool>() ? " (active)" : "");
  if (recommended.is_string()) std::printf("recommended download: %s\n", recommended.get<std::string>().c_str());
  return 0;
});

standin::Registrar dismiss_cmd({"__dismiss-cuda-prompt"}, [](const standin::Invocation&) {
  standin::state::update("backends", [](json& all) {
    if (!all.is_object()) all = json::object();
    all["prompt_dismissed"] = true;
  });
  return 0;
});

}  // namespace cmd_backends
