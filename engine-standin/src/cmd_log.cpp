// `log stats memory` and `log stats speed --model <id>`: the engine's figures
// from its own request logs. `log export <file>` writes an archive of the
// logs there; `log open` and `log reveal <file>` stand for the file manager
// (they only record what they were asked in state file reveals.json).
//
// Scenarios: log.export.disk-full (the export fails with an "Error:" line, writes
// nothing), log.reveal.refused (the file manager refuses).
//
// State file stats.json (<profile>/standin/): {"memory": {"<label>": <MB>},
// "speed": {"<model id>": <tokens per second>}}. Without it, memory figures are
// made up for the models that models.json records as installed, and every
// model asked about gets a speed derived from its id, so replies stay
// deterministic.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/src/numtext.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

using nlohmann::json;

namespace {

uint64_t stable_hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

json stats() {
  json s = standin::state::read("stats");
  return s.is_object() ? s : json::object();
}

standin::Registrar memory_cmd({"log", "stats", "memory"}, [](const standin::Invocation& inv) {
  json rows = json::array();
  json mem = stats().value("memory", json());
  if (mem.is_object()) {
    for (auto& [label, v] : mem.items())
      if (v.is_number()) rows.push_back({{"label", label}, {"median", v}, {"samples", 12}});
  } else {
    json models = standin::state::read("models");
    if (models.is_object())
      for (auto& [id, m] : models.items())
        if (m.is_object() && m.value("installed", false))
          rows.push_back({{"label", id}, {"median", 512.0 + static_cast<double>(stable_hash(id) % 48) * 64.0},
                          {"samples", 12}});
  }
  if (inv.json) return standin::print_json(rows);
  for (auto& r : rows)
    std::printf("%s\t%s MB\n", r["label"].get<std::string>().c_str(),
                quorvex_common::numtext::fixed(r["median"].get<double>(), 0).c_str());
  return 0;
});

standin::Registrar speed_cmd({"log", "stats", "speed"}, [](const standin::Invocation& inv) {
  json rows = json::array();
  auto model = inv.flag("--model");
  json speed = stats().value("speed", json());
  if (speed.is_object()) {
    for (auto& [label, v] : speed.items())
      if (v.is_number() && (!model || label == *model))
        rows.push_back({{"label", label}, {"mean", v}, {"samples", 8}});
  } else if (model) {
    rows.push_back({{"label", *model}, {"mean", 18.0 + static_cast<double>(stable_hash(*model) % 400) / 10.0},
                    {"samples", 8}});
  }
  if (inv.json) return standin::print_json(rows);
  for (auto& r : rows)
    std::printf("%s\t%s tok/s\n", r["label"].get<std::string>().c_str(),
                quorvex_common::numtext::fixed(r["mean"].get<double>(), 1).c_str());
  return 0;
});

void note_reveal(const std::string& what) {
  standin::state::update("reveals", [&](json& all) {
    if (!all.is_array()) all = json::array();
    all.push_back(what);
  });
}

standin::Registrar export_cmd({"log", "export"}, [](const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return standin::fail("用法：quorvex log export <文件>");
  if (standin::scenario::active("log.export.disk-full")) return standin::fail("日志打包失败：磁盘已满");
  std::ofstream out(std::filesystem::path(pos[0]), std::ios::binary | std::ios::trunc);
  // An empty zip archive: its end-of-directory record alone.
  static const char kEmptyZip[22] = {'P', 'K', 5, 6};
  out.write(kEmptyZip, sizeof kEmptyZip);
  if (!out.flush()) return standin::fail("无法写入 " + pos[0]);
  std::printf("%s\n", pos[0].c_str());
  return 0;
});

standin::Registrar open_cmd({"log", "open"}, [](const standin::Invocation&) {
  note_reveal("open");
  return 0;
});

standin::Registrar reveal_cmd({"log", "reveal"}, [](const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return standin::fail("用法：quorvex log reveal <文件>");
  if (standin::scenario::active("log.reveal.refused")) return standin::fail("文件管理器没有响应");
  note_reveal(pos[0]);
  return 0;
});

}  // namespace
