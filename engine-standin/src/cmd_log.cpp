// `log stats memory` and `log stats speed --model <id>`: the engine's figures
// from its own request logs. `log export <file>` writes a zip archive there
// holding the day's log files of the logs folder (`<name>.log.<UTC date>`:
// the desktop's and the engine's own, each stored whole, uncompressed);
// `log open` and `log reveal <file>` stand for the file manager (they only
// record what they were asked in state file reveals.json).
//
// Scenarios: log.export.disk-full (the export fails with an "Error:" line, writes
// nothing), log.reveal.refused (the file manager refuses).
//
// State file stats.json (<profile>/standin/): {"memory": {"<label>": <MB>},
// "speed": {"<model id>": <tokens per second>}}. Without it, memory figures are
// made up for the models that models.json records as installed, and every
// model asked about gets a speed derived from its id, so replies stay
// deterministic.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/log.h"
#include "common/src/numtext.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

using nlohmann::json;

namespace cmd_log {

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

// ---- a zip archive of stored entries -----------------------------------------

uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void le16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}

struct Entry {
  std::string name;
  std::string data;
};

// The archive of `entries`, each stored (method 0) with its CRC, dated with
// the DOS form of `when` (local time). UTF-8 names carry the language flag.
std::string zip_of(const std::vector<Entry>& entries, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  const uint32_t dos_time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
  const uint32_t dos_date = ((std::max(tm.tm_year, 80) - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
  std::string out, central;
  for (const Entry& e : entries) {
    const uint32_t crc = crc32(e.data);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    auto common = [&](std::string& s) {
      le16(s, 20);         // version needed
      le16(s, 1u << 11);   // UTF-8 names
      le16(s, 0);          // stored
      le16(s, dos_time);
      le16(s, dos_date);
      le32(s, crc);
      le32(s, size);
      le32(s, size);
      le16(s, static_cast<uint32_t>(e.name.size()));
      le16(s, 0);          // extra field
    };
    le32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += e.data;
    le32(central, 0x02014b50);
    le16(central, 0x0314);  // made by: Unix, 2.0
    common(central);
    le16(central, 0);       // comment
    le16(central, 0);       // disk
    le16(central, 0);       // internal attributes
    le32(central, 0100644u << 16);
    le32(central, offset);
    central += e.name;
  }
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<uint32_t>(entries.size()));
  le16(out, static_cast<uint32_t>(entries.size()));
  le32(out, static_cast<uint32_t>(central.size()));
  le32(out, central_at);
  le16(out, 0);
  return out;
}

// The day's log files of the logs folder, by name.
std::vector<Entry> todays_logs() {
  namespace fs = std::filesystem;
  std::vector<Entry> out;
  // "<app>.log.<date>" of today, whatever the app.
  const std::string suffix = quorvex_common::log::daily_file_name("", std::chrono::system_clock::now());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(quorvex_common::log::logs_dir(), ec)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(suffix) || !e.is_regular_file(ec)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    out.push_back({name, data.str()});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

standin::Registrar export_cmd({"log", "export"}, [](const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return standin::fail("用法：quorvex log export <文件>");
  if (standin::scenario::active("log.export.disk-full")) return standin::fail("日志打包失败：磁盘已满");
  const std::string archive = zip_of(todays_logs(), std::time(nullptr));
  std::ofstream out(std::filesystem::path(pos[0]), std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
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

}  // namespace cmd_log
