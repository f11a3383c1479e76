// The stand-in's benchmark: `--json bench <model>` runs a while, prints its
// result object on standard output and records it; `--json bench export
// <record> [--out]` prints a recorded run as text (and writes it to a file).
//
// Scenarios (besides the generic ones and the job scenarios of jobs.h under
// "bench"):
//   bench.task=<task>        the task measured (else the catalog category)
//   bench.array              the result as an array of two results
//   bench.endpoint           a remote service was measured: `endpoint` set, no
//                            load time or memory figures
//   bench.no-summary         a result without `summary`
//   bench.export.warn        a "warn:" line on standard error before the reply
//   bench.export.warn-only   only "WARN:"/"warn:" lines on standard error, exit 1
//   bench.export.no-path     no `path` in the reply even with --out
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/src/numtext.h"
#include "common/src/profile.h"
#include "engine-standin/src/catalog.h"
#include "engine-standin/src/jobs.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using nlohmann::json;

namespace standin {
namespace cmd_bench {

std::string lower(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The task a model is measured on: its catalog category, a guess from the id
// for models outside the catalog (imported or fine-tuned ones).
std::string task_of(const std::string& model_id, const std::optional<json>& entry) {
  if (entry && entry->contains("category") && (*entry)["category"].is_string()) {
    std::string c = (*entry)["category"].get<std::string>();
    if (c == "asr" || c == "ocr" || c == "embed" || c == "translate") return c;
    return "chat";
  }
  std::string id = lower(model_id);
  auto has = [&](const char* w) { return id.find(w) != std::string::npos; };
  if (has("asr")) return "asr";
  if (has("ocr")) return "ocr";
  if (has("embed")) return "embed";
  if (has("translate") || has("-mt")) return "translate";
  return "chat";
}

ordered_json summary_for(const std::string& task) {
  if (task == "ocr") return {{"msPerPage", 850}, {"outputTokPerS", 120.4}};
  if (task == "embed") return {{"msPerItem", 12.5}, {"itemsPerS", 80}};
  if (task == "asr") return {{"realtimeFactor", 18.2}, {"msPerAudioMin", 3300}};
  return {{"ttftMs", 180.5}, {"decodeTokPerS", 42.3}};
}

ordered_json result_for(const std::string& model_id, const std::string& task, const std::string& record_id) {
  ordered_json r;
  r["task"] = task;
  r["model"] = {{"id", model_id}};
  if (scenario::active("bench.endpoint")) {
    r["endpoint"] = {{"url", "https://api.example.invalid/v1"}};
  } else {
    r["loadMs"] = 1500;
    r["peakRssBytes"] = 3ull << 30;
  }
  r["recordId"] = record_id;
  if (!scenario::active("bench.no-summary")) r["summary"] = summary_for(task);
  return r;
}

// Scenarios: see the file comment.
int bench(const Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex --json bench <模型>");
  const std::string& model_id = pos[0];
  auto entry = catalog::find(model_id);
  if (entry && !(entry->contains("installed") && (*entry)["installed"] == true))
    return fail("模型未安装：" + model_id);
  std::string task = scenario::param("bench.task").value_or("");
  if (task.empty()) task = task_of(model_id, entry);

  jobs::watch_parent();
  jobs::Steps steps(inv.key);
  std::fprintf(stderr, "跑分 %s · 加载模型…\n", model_id.c_str());
  jobs::Steps::pause(300);
  constexpr int kRounds = 3;
  for (int i = 1; i <= kRounds; ++i) {
    steps.reach(100.0 * (i - 1) / kRounds);
    std::fprintf(stderr, "跑分 %s · 第 %d/%d 轮\n", model_id.c_str(), i, kRounds);
    jobs::Steps::pause(250);
  }
  steps.reach(100);

  std::string record_id = "b" + std::to_string(quorvex_common::now_millis()) + "-" + std::to_string(::getpid());
  ordered_json result = result_for(model_id, task, record_id);
  state::update("bench", [&](json& all) {
    if (!all.is_object()) all = json::object();
    all["records"][record_id] = json::parse(result.dump());
  });
  std::fprintf(stderr, "跑分完成 · 记录 %s\n", record_id.c_str());
  if (!inv.json) {
    std::printf("%s\n", result.dump(2).c_str());
    return 0;
  }
  if (scenario::active("bench.array")) {
    ordered_json second = result_for(model_id, task == "chat" ? "embed" : "chat", record_id + "-2");
    std::printf("%s\n", ordered_json::array({result, second}).dump(2).c_str());
  } else {
    std::printf("%s\n", result.dump(2).c_str());
  }
  return 0;
}

std::string fmt_num(const json& v) {
  if (!v.is_number()) return "—";
  return quorvex_common::numtext::fixed(v.get<double>(), 2);
}

std::string export_text(const std::string& record_id, const json& r) {
  std::string model = r.contains("model") && r["model"].is_object() && r["model"].contains("id") &&
                              r["model"]["id"].is_string()
                          ? r["model"]["id"].get<std::string>()
                          : "";
  std::string text = "# 跑分记录 " + record_id + "\n\n";
  text += "- 模型：" + model + "\n";
  text += "- 任务：" + (r.contains("task") && r["task"].is_string() ? r["task"].get<std::string>() : "") + "\n";
  if (r.contains("loadMs")) text += "- loadMs：" + fmt_num(r["loadMs"]) + "\n";
  if (r.contains("peakRssBytes")) text += "- peakRssBytes：" + fmt_num(r["peakRssBytes"]) + "\n";
  if (r.contains("summary") && r["summary"].is_object())
    for (auto& [k, v] : r["summary"].items()) text += "- " + k + "：" + fmt_num(v) + "\n";
  return text;
}

// Scenarios: see the file comment.
int bench_export(const Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex --json bench export <记录> [--out]");
  const std::string& record_id = pos[0];
  if (scenario::active("bench.export.warn-only")) {
    std::fprintf(stderr, "WARN: 跑分记录格式较旧\nwarn: 已跳过 2 项\n");
    return 1;
  }
  if (scenario::active("bench.export.warn")) std::fprintf(stderr, "warn: 跑分记录格式较旧\n");
  json all = state::read("bench");
  if (!all.is_object() || !all.contains("records") || !all["records"].is_object() ||
      !all["records"].contains(record_id))
    return fail("没有这条跑分记录：" + record_id);
  std::string text = export_text(record_id, all["records"][record_id]);

  ordered_json reply = {{"text", text}};
  if (inv.has("--out") && !scenario::active("bench.export.no-path")) {
    std::string name;
    for (char c : record_id)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') name += c;
    fs::path dir = quorvex_common::profile::root() / "exports";
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path file = dir / ("quorvex-bench-" + name + ".md");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return fail("无法写入 " + file.string());
    reply["path"] = file.string();
  }
  if (inv.json)
    std::printf("%s\n", reply.dump(2).c_str());
  else
    std::printf("%s", text.c_str());
  return 0;
}

Registrar r_bench({"bench"}, bench);
Registrar r_bench_export({"bench", "export"}, bench_export);

}  // namespace cmd_bench
}  // namespace standin
