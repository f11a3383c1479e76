// Cloud fine-tuning, as the engine fronts it:
//
//   finetune recipes [--json]                 the recipes the service offers
//   finetune validate <recipe> <file> [--json]
//                                             checks a data file for a recipe
//   finetune create <recipe> <file> --request-id <rid> -y --confirmed-mc <mc>
//                                             submits a job; prints its id (refused
//                                             when the cost exceeds <mc>)
//   finetune status <job> [--json]            the job's state
//   finetune cancel <job>                     stops a job that has not finished
//   finetune models [--json]                  the tuned models on this machine
//   finetune rm <model>                       deletes a tuned model
//
// (`finetune download <job>`, the long job, is cmd_jobs.cpp's.)
//
// A job moves through "queued", then "training" with the phases "uploading",
// "training" and "converting", to "done", by the time since it was created:
// 3 s queued, 3 s uploading, 9 s training, 3 s converting (each multiplied by
// QUORVEX_STANDIN_TIME_SCALE). A cancelled job stays "canceled". The same
// request id submitted twice gives the same job.
//
// State file finetune.json (standin::state): {"jobs": {"<job id>": {"id",
// "recipe", "requestId", "createdAt" (unix ms), "rows", "estimatedMc", "confirmedMc", "status",
// "name", "baseId", "category", "error"}}, "models": [...]}; `status` is
// written back whenever a report finds it changed.
//
// Scenarios: finetune.status.fail-job[=<msg>] (a job fails once it starts
// training, with <msg> as its error); finetune.hold=<stage>, a gate: while the
// line stays, no job gets past <stage> ("queued", "uploading", "training" or
// "converting"), however long ago it was created, so a test sees that stage
// whatever the machine's speed, and releases the job by removing the line;
// every error reply of these commands
// comes from the generic ones of scenario.h under their keys
// ("finetune.recipes.fail", "finetune.validate.reply=<json>",
// "finetune.status.fail", "finetune.cancel.fail", "finetune.rm.fail", …).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/profile.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace cmd_finetune {

struct Recipe {
  const char* id;
  const char* title;
  const char* capability;
  const char* kind;  // "chat_samples" (JSON lines) or a two-column table kind
  const char* base_id;
  const char* input_hint;
  const char* outcome;
  const char* example;
  const char* caveat;
  const char* eta_text;
  const char* data_hint;
  uint64_t mc_base;     // cost of a job of up to 100 rows
  uint64_t mc_per_row;  // and of every further row
};

const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> r = {
      {"chat-style", "让对话更像你", "chat", "chat_samples", "lumo-8b", "30 条以上「提问 → 你的回答」示范对话",
       "回答的语气、长度和习惯用语贴近你的示范", "问：周报怎么写？→ 答：先列三件最重要的事，每件一句话。",
       "示范对话少于 30 条时效果不明显", "约 20 分钟", "每行一条 JSON：{\"messages\": [用户, 助手]}", 800, 4},
      {"glossary-translate", "术语表翻译", "translate", "term_pairs", "Parla-MT-4B",
       "一份「原文术语 ⇥ 译法」两列表格", "翻译时固定使用你的术语译法", "卡片盒 → Zettelkasten",
       "只影响术语，不改变整体文风", "约 10 分钟", "每行一个术语：原文、制表符、译法", 300, 1},
      {"asr-vocabulary", "专有名词转写", "asr", "term_pairs", "echo-asr-large",
       "一份「词语 ⇥ 读音或说明」两列表格", "人名、产品名等专有名词转写更准", "Morvalle ⇥ 莫尔瓦勒",
       "需要词语在录音中真实出现", "约 15 分钟", "每行一个词：词语、制表符、读音或说明", 500, 2},
  };
  return r;
}

const Recipe* find_recipe(const std::string& id) {
  for (const auto& r : recipes())
    if (id == r.id) return &r;
  return nullptr;
}

json recipe_json(const Recipe& r) {
  return {{"id", r.id},
          {"title", r.title},
          {"inputHint", r.input_hint},
          {"capability", r.capability},
          {"outcome", r.outcome},
          {"example", r.example},
          {"caveat", r.caveat},
          {"input", {{"kind", r.kind}}},
          {"etaText", r.eta_text},
          {"dataHint", r.data_hint},
          {"baseId", r.base_id},
          {"estimatedMc", r.mc_base}};
}

int ft_recipes(const standin::Invocation& inv) {
  json arr = json::array();
  for (const auto& r : recipes()) arr.push_back(recipe_json(r));
  if (inv.json) return standin::print_json({{"recipes", arr}});
  for (const auto& r : recipes()) std::printf("%-20s %s\n", r.id, r.title);
  return 0;
}

// ------------------------------------------------------------------ validation

struct Validation {
  bool ok = false;
  uint64_t count = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  uint64_t mc = 0;
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string chat_row_error(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "不是一个 JSON 对象";
  if (!j.contains("messages") || !j["messages"].is_array()) return "缺少 messages 列表";
  const json& msgs = j["messages"];
  if (msgs.size() < 2) return "至少需要一问一答两条消息";
  for (const json& m : msgs) {
    if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || !m.contains("content") ||
        !m["content"].is_string())
      return "每条消息都要有 role 和 content 文本";
    std::string role = m["role"];
    if (role != "system" && role != "user" && role != "assistant") return "未知的 role：" + role;
    if (trim(m["content"].get<std::string>()).empty()) return "消息内容为空";
  }
  if (msgs.back()["role"] != "assistant") return "最后一条消息必须是 assistant 的回答";
  return "";
}

std::string table_row_error(const std::string& line) {
  auto tab = line.find('\t');
  if (tab == std::string::npos) return "需要用制表符分成两列";
  if (line.find('\t', tab + 1) != std::string::npos) return "多于两列";
  if (trim(line.substr(0, tab)).empty() || trim(line.substr(tab + 1)).empty()) return "有一列为空";
  return "";
}

std::optional<Validation> validate(const Recipe& r, const fs::path& file, std::string& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err = "无法读取数据文件：" + file.string();
    return std::nullopt;
  }
  Validation v;
  bool chat = std::string(r.kind) == "chat_samples";
  std::set<std::string> seen;
  uint64_t duplicates = 0;
  size_t line_no = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++line_no;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = chat ? trim(raw) : raw;
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    std::string why = chat ? chat_row_error(line) : table_row_error(line);
    if (!why.empty()) {
      if (v.errors.size() < 20) v.errors.push_back("第 " + std::to_string(line_no) + " 行：" + why);
      continue;
    }
    if (!seen.insert(trim(line)).second) ++duplicates;
    ++v.count;
  }
  if (v.count == 0 && v.errors.empty()) v.errors.push_back("文件里没有数据");
  if (duplicates) v.warnings.push_back("有 " + std::to_string(duplicates) + " 行重复，只会按一次计算效果");
  if (v.count > 0 && v.count < 30) v.warnings.push_back("样本较少（" + std::to_string(v.count) + " 条），效果可能不明显");
  v.ok = v.errors.empty() && v.count > 0;
  v.mc = v.count == 0 ? 0 : r.mc_base + (v.count > 100 ? (v.count - 100) * r.mc_per_row : 0);
  return v;
}

int ft_validate(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 2) return standin::fail("用法：quorvex finetune validate <方案> <数据文件>");
  const Recipe* r = find_recipe(pos[0]);
  if (!r) return standin::fail("未知的微调方案：" + pos[0]);
  std::string err;
  auto v = validate(*r, pos[1], err);
  if (!v) return standin::fail(err);
  json out = {{"recipe", r->id}, {"ok", v->ok},         {"count", v->count},
              {"errors", v->errors}, {"warnings", v->warnings}, {"estimatedMc", v->mc}};
  if (inv.json) return standin::print_json(out);
  std::printf("%s：%llu 条有效，预计 %llu mc\n", v->ok ? "通过" : "未通过",
              static_cast<unsigned long long>(v->count), static_cast<unsigned long long>(v->mc));
  for (const auto& e : v->errors) std::printf("  ✗ %s\n", e.c_str());
  return 0;
}

// ------------------------------------------------------------------ jobs

std::string new_job_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "ftj-%llx", static_cast<unsigned long long>(us));
  return buf;
}

int ft_create(const standin::Invocation& inv) {
  auto pos = inv.positional({"--request-id", "--confirmed-mc"});
  if (pos.size() != 2)
    return standin::fail("用法：quorvex finetune create <方案> <数据文件> --request-id <编号> -y --confirmed-mc <费用>");
  auto rid = inv.flag("--request-id");
  if (!rid || rid->empty()) return standin::fail("缺少 --request-id");
  if (!inv.has("-y")) return standin::fail("提交微调会产生费用，确认请加 -y");
  const Recipe* r = find_recipe(pos[0]);
  if (!r) return standin::fail("未知的微调方案：" + pos[0]);

  // A repeated submission (a retry after a lost answer) gets the job it made.
  json ft = standin::state::read("finetune");
  if (ft.is_object() && ft.contains("jobs") && ft["jobs"].is_object())
    for (const auto& [id, job] : ft["jobs"].items())
      if (job.is_object() && job.value("requestId", "") == *rid) {
        std::printf("%s\n", id.c_str());
        return 0;
      }

  std::string err;
  auto v = validate(*r, pos[1], err);
  if (!v) return standin::fail(err);
  if (!v->ok) return standin::fail("数据没有通过校验：" + (v->errors.empty() ? std::string("没有数据") : v->errors[0]));
  // The cost is always confirmed, 0 included; a job that would cost more than
  // the user confirmed is refused.
  auto confirmed = inv.flag("--confirmed-mc");
  if (!confirmed) return standin::fail("这次微调预计消耗 " + std::to_string(v->mc) + " mc，请用 --confirmed-mc 确认费用");
  uint64_t confirmed_mc = 0;
  auto [end, ec] = std::from_chars(confirmed->data(), confirmed->data() + confirmed->size(), confirmed_mc);
  if (confirmed->empty() || ec != std::errc() || end != confirmed->data() + confirmed->size())
    return standin::fail("--confirmed-mc 需要一个非负整数：" + *confirmed);
  if (v->mc > confirmed_mc)
    return standin::fail("费用已变化：确认的是 " + *confirmed + " mc，现在需要 " + std::to_string(v->mc) + " mc");
  std::string id = new_job_id();
  json job = {{"id", id},
              {"recipe", r->id},
              {"requestId", *rid},
              {"createdAt", quorvex_common::now_millis()},
              {"rows", v->count},
              {"estimatedMc", v->mc},
              {"confirmedMc", confirmed_mc},
              {"status", "queued"},
              {"name", std::string(r->title) + " · " + id.substr(id.size() - 4)},
              {"baseId", r->base_id},
              {"category", r->capability}};
  standin::state::update("finetune", [&](json& all) {
    if (!all.is_object()) all = json::object();
    if (!all.contains("jobs") || !all["jobs"].is_object()) all["jobs"] = json::object();
    all["jobs"][id] = job;
  });
  std::printf("%s\n", id.c_str());
  return 0;
}

// How far into its life (in unscaled ms) a job may be while finetune.hold
// names a stage: the middle of that stage.
std::optional<double> held_at() {
  auto stage = standin::scenario::param("finetune.hold");
  if (!stage) return std::nullopt;
  if (*stage == "queued") return 1500.0;
  if (*stage == "uploading") return 4500.0;
  if (*stage == "training") return 10500.0;
  if (*stage == "converting") return 16500.0;
  return std::nullopt;
}

// Status and phase of a job by its age, unless it already ended.
void advance(json& job) {
  std::string status = job.value("status", "queued");
  if (status == "done" || status == "failed" || status == "canceled") return;
  uint64_t created = job.value("createdAt", uint64_t{0});
  uint64_t now = quorvex_common::now_millis();
  double scale = standin::scenario::time_scale();
  double t = now > created ? static_cast<double>(now - created) / (scale > 0 ? scale : 1) : 0;
  if (auto cap = held_at(); cap && t > *cap) t = *cap;
  if (t < 3000) {
    job["status"] = "queued";
    job.erase("phase");
  } else if (auto fail = standin::scenario::param("finetune.status.fail-job"); fail && t >= 6000) {
    job["status"] = "failed";
    job["error"] = fail->empty() ? "训练数据与基础模型不兼容" : *fail;
    job.erase("phase");
  } else if (t < 18000) {
    job["status"] = "training";
    job["phase"] = t < 6000 ? "uploading" : t < 15000 ? "training" : "converting";
  } else {
    job["status"] = "done";
    job.erase("phase");
  }
}

std::optional<json> load_job(const std::string& id) {
  std::optional<json> found;
  standin::state::update("finetune", [&](json& all) {
    if (!all.is_object() || !all.contains("jobs") || !all["jobs"].is_object() || !all["jobs"].contains(id)) return;
    json& job = all["jobs"][id];
    advance(job);
    found = job;
  });
  return found;
}

int ft_status(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex finetune status <任务>");
  auto job = load_job(pos[0]);
  if (!job) return standin::fail("找不到微调任务：" + pos[0]);
  json out = {{"id", (*job)["id"]},
              {"status", (*job)["status"]},
              {"phase", job->contains("phase") ? (*job)["phase"] : json()},
              {"error", job->contains("error") ? (*job)["error"] : json()},
              {"recipe", job->value("recipe", "")},
              {"createdAt", job->value("createdAt", uint64_t{0})}};
  if (inv.json) return standin::print_json(out);
  std::printf("%s %s\n", pos[0].c_str(), (*job)["status"].get<std::string>().c_str());
  return 0;
}

int ft_cancel(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex finetune cancel <任务>");
  std::string outcome;
  standin::state::update("finetune", [&](json& all) {
    if (!all.is_object() || !all.contains("jobs") || !all["jobs"].is_object() || !all["jobs"].contains(pos[0]))
      return;
    json& job = all["jobs"][pos[0]];
    advance(job);
    outcome = job.value("status", "");
    if (outcome == "queued" || outcome == "training") {
      job["status"] = "canceled";
      job.erase("phase");
    }
  });
  if (outcome.empty()) return standin::fail("找不到微调任务：" + pos[0]);
  if (outcome == "done") return standin::fail("任务已完成，无法取消：" + pos[0]);
  if (outcome == "failed") return standin::fail("任务已失败，无需取消：" + pos[0]);
  std::printf("已取消 %s\n", pos[0].c_str());
  return 0;
}

int ft_models(const standin::Invocation& inv) {
  json ft = standin::state::read("finetune");
  json models = ft.is_object() && ft.contains("models") && ft["models"].is_array() ? ft["models"] : json::array();
  if (inv.json) return standin::print_json({{"models", models}});
  for (const json& m : models) std::printf("%s\n", m.value("id", "").c_str());
  return 0;
}

int ft_rm(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex finetune rm <模型>");
  std::optional<std::string> path;
  standin::state::update("finetune", [&](json& all) {
    if (!all.is_object() || !all.contains("models") || !all["models"].is_array()) return;
    json& models = all["models"];
    for (auto it = models.begin(); it != models.end(); ++it)
      if (it->is_object() && it->value("id", "") == pos[0]) {
        path = it->value("path", "");
        models.erase(it);
        return;
      }
  });
  if (!path) return standin::fail("找不到微调模型：" + pos[0]);
  // Only a folder inside the models folder is removed with the model.
  fs::path folder = *path;
  fs::path root = standin::state::models_dir().path;
  std::error_code ec;
  fs::path rel = fs::weakly_canonical(folder, ec).lexically_relative(fs::weakly_canonical(root, ec));
  if (!path->empty() && !rel.empty() && rel != "." && !rel.string().starts_with("..")) fs::remove_all(folder, ec);
  std::printf("已删除 %s\n", pos[0].c_str());
  return 0;
}

standin::Registrar recipes_cmd({"finetune", "recipes"}, ft_recipes);
standin::Registrar validate_cmd({"finetune", "validate"}, ft_validate);
standin::Registrar create_cmd({"finetune", "create"}, ft_create);
standin::Registrar status_cmd({"finetune", "status"}, ft_status);
standin::Registrar cancel_cmd({"finetune", "cancel"}, ft_cancel);
standin::Registrar models_cmd({"finetune", "models"}, ft_models);
standin::Registrar rm_cmd({"finetune", "rm"}, ft_rm);

}  // namespace cmd_finetune
