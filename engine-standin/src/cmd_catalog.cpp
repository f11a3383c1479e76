// `list` (the model catalog and the Discover view), `rm` (removing an
// installed model) and `config model show|set|reset` (per-model generation
// parameters).
//
//   list [--json] [--refresh] [--view discover] [--sort size|fit|added|popularity]
//        [--task <t>] [--memory entry|main|high] [--maturity stable|frontier]
//        [--installed yes|no] [--runnable]
//   rm <id>                 deletes the model's folder and marks it not installed
//   config model show <id> [--json]
//   config model set <id> <key> [--] <value>   (after "--" a value may start with "-")
//   config model reset <id> [<key>]
//
// State files (standin::state): catalog.json {"refreshedAt": <unix ms>}, the
// last `--refresh`; params.json {"<model id>": {"<key>": "<value>"}}, the
// values the user set.
//
// Scenarios: list.offline (a refresh cannot reach the catalog service: a
// warning on stderr, the cached catalog on stdout);
// config.model.set.<key>.fail[=<msg>] and config.model.reset.<key>.fail[=<msg>]
// refuse that key only ("Error: <msg>", exit 1), after the usual checks of the
// model and the key.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/src/numtext.h"
#include "common/src/profile.h"
#include "engine-standin/src/catalog.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

using nlohmann::json;

namespace cmd_catalog {

// A flag with a value outside its fixed set ends with exit code 2; the other refusals here return
// whatever standin::fail gives.
int usage_error(const std::string& msg) {
  std::fprintf(stderr, "error: %s\n", msg.c_str());
  return 2;
}

bool one_of(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (v == a) return true;
  return false;
}

// Lower is better. Any level other than the three named, or none at all, ranks 3, which list takes
// as "does not run" for `--runnable`. The entry must have a `fit` object, because indexing a const
// json does not create a missing key.
int fit_rank(const json& m) {
  std::string level = m["fit"].value("level", "");
  if (level == "perfect") return 0;
  if (level == "good") return 1;
  if (level == "strained") return 2;
  return 3;
}

// A model matches by its main category or by an entry of `tasks`, so it can turn up under several
// `--task` values.
bool has_task(const json& m, const std::string& task) {
  if (m.value("category", "") == task) return true;
  for (const json& t : m["tasks"])
    if (t == task) return true;
  return false;
}

// The flags with a fixed set of values are checked before the refresh, so a refused call leaves
// the refresh time alone. `--task` is free text: an unknown task gives an empty list, not an
// error.
int list(const standin::Invocation& inv) {
  std::string view = inv.flag("--view").value_or("all");
  if (!one_of(view, {"all", "discover"})) return usage_error("invalid value '" + view + "' for '--view'");
  // The default depends on the view. "catalog" matches none of the sort branches below and so
  // keeps the order of entries().
  std::string sort = inv.flag("--sort").value_or(view == "discover" ? "size" : "catalog");
  if (!one_of(sort, {"catalog", "size", "fit", "added", "popularity"}))
    return usage_error("invalid value '" + sort + "' for '--sort' (size, fit, added, popularity)");
  auto task = inv.flag("--task");
  auto memory = inv.flag("--memory");
  if (memory && !one_of(*memory, {"entry", "main", "high"}))
    return usage_error("invalid value '" + *memory + "' for '--memory' (entry, main, high)");
  auto maturity = inv.flag("--maturity");
  if (maturity && !one_of(*maturity, {"stable", "frontier"}))
    return usage_error("invalid value '" + *maturity + "' for '--maturity' (stable, frontier)");
  auto installed = inv.flag("--installed");
  if (installed && !one_of(*installed, {"yes", "no"}))
    return usage_error("invalid value '" + *installed + "' for '--installed' (yes, no)");
  bool runnable = inv.has("--runnable");

  // The refresh only records a time. When it is offline the stored time stays as it was and the
  // listing goes on; the warning goes to stderr so that stdout still holds nothing but the reply.
  if (inv.has("--refresh")) {
    if (standin::scenario::active("list.offline")) {
      std::fprintf(stderr, "WARN 无法连接模型目录服务，显示本地缓存的目录\n");
    } else {
      standin::state::update("catalog", [](json& c) {
        if (!c.is_object()) c = json::object();
        c["refreshedAt"] = quorvex_common::now_millis();
      });
    }
  }

  std::vector<json> models;
  for (json& m : standin::catalog::entries()) {
    if (task && !has_task(m, *task)) continue;
    if (memory && m.value("memoryTier", "") != *memory) continue;
    if (maturity) {
      bool frontier = m.value("frontier", false);
      // Anything not marked frontier counts as stable. With `--maturity stable` the left side is
      // false, so an entry with frontier = true differs and is skipped.
      if ((*maturity == "frontier") != frontier) continue;
    }
    if (installed && m.value("installed", false) != (*installed == "yes")) continue;
    if (runnable && fit_rank(m) == 3) continue;
    // The vector from entries() is a temporary that belongs to this loop, so its elements can be
    // moved out; m must not be read after this.
    models.push_back(std::move(m));
  }
  // Sorts ascending by the key, so a descending order needs a negated key. The sort is stable:
  // models with equal keys stay in catalog order.
  auto by = [&](auto key) {
    std::stable_sort(models.begin(), models.end(), [&](const json& a, const json& b) { return key(a) < key(b); });
  };
  if (sort == "size") by([](const json& m) { return m.value("size_bytes", uint64_t{0}); });
  if (sort == "fit")
    by([](const json& m) { return std::make_pair(fit_rank(m), m.value("size_bytes", uint64_t{0})); });
  // Newest first. The cast has to come before the minus: unsigned, an entry without `addedAt`
  // would keep the key 0 and sort first, while signed it comes after those with a positive time.
  if (sort == "added") by([](const json& m) { return -static_cast<int64_t>(m.value("addedAt", uint64_t{0})); });
  if (sort == "popularity") by([](const json& m) { return -m.value("popularity", 0); });

  json out = {{"view", view}, {"sort", sort}, {"models", models}};
  if (inv.json) return standin::print_json(out);
  for (const json& m : models)
    std::printf("%-22s %-10s %-9s %s\n", m["id"].get<std::string>().c_str(),
                m["category"].get<std::string>().c_str(), m["fit"]["level"].get<std::string>().c_str(),
                m["installed"].get<bool>() ? "installed" : "");
  return 0;
}

// Takes exactly one id and refuses unknown and not installed models before anything is deleted.
int remove(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex rm <模型>");
  const std::string& id = pos[0];
  auto m = standin::catalog::find(id);
  if (!m) return standin::fail("未知模型：" + id);
  if (!m->value("installed", false)) return standin::fail("模型未安装：" + id);
  // Starts from the stored record, if there is one, so that its other fields are handed back
  // unchanged when `installed` is cleared.
  standin::state::ModelState st;
  if (auto old = standin::state::model_state(id)) st = *old;
  // A path in the record wins; without one the folder is derived from the models directory and the
  // id.
  std::filesystem::path dir = st.path.empty()
                                  ? standin::state::model_folder(standin::state::models_dir().path, id)
                                  : std::filesystem::path(st.path);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // The record is kept with installed = false rather than dropped: a model that the fixture marks
  // as installed would otherwise show up as installed again.
  st.installed = false;
  standin::state::set_model_state(id, st);
  std::printf("已删除 %s\n", id.c_str());
  return 0;
}

// ------------------------------------------------------------------ parameters

struct ParamDefault {
  std::string key;
  // Text even for numbers, like the values in params.json, so params_show can treat defaults and
  // user values alike.
  std::string value;
  std::string src;  // "factory" (the model's own default) or "builtin" (the engine's)
};

// The list sets both the rows and their order in params_show and, through offered(), the keys that
// set and reset accept. A key added here also needs a branch in check_value, or setting it is
// refused as unknown.
std::vector<ParamDefault> defaults_for(const json& m) {
  std::string cat = m.value("category", "");
  // The general sizes; ocr and code_agent replace theirs below. A translate model gets 32768, an
  // ocr model 16384 and a code_agent model 65536.
  std::string n_ctx = cat == "embed" ? "8192" : cat == "asr" ? "448" : "32768";
  if (cat == "embed") return {{"n-ctx", n_ctx, "factory"}};
  if (cat == "asr" || cat == "ocr")
    return {{"n-ctx", cat == "ocr" ? "16384" : n_ctx, "factory"},
            {"max-output-tokens", cat == "ocr" ? "4096" : "448", "builtin"}};
  std::vector<ParamDefault> out;
  // Models without thinking do not get this row, so setting the key on them is refused.
  if (m.value("thinking", false)) out.push_back({"thinking", "false", "builtin"});
  bool coder = cat == "code_agent";
  out.push_back({"temperature", coder ? "0.2" : cat == "translate" ? "0.3" : "0.7", "factory"});
  out.push_back({"top-p", coder ? "0.95" : "0.8", "factory"});
  out.push_back({"top-k", "20", "factory"});
  out.push_back({"repeat-penalty", "1.05", "builtin"});
  out.push_back({"n-ctx", coder ? "65536" : n_ctx, "factory"});
  out.push_back({"max-output-tokens", coder ? "8192" : "4096", "builtin"});
  return out;
}

// Returns an empty object when the file, the model or a usable entry is missing, so callers can
// look up keys without further checks.
json user_params(const std::string& id) {
  json all = standin::state::read("params");
  return all.is_object() && all.contains(id) && all[id].is_object() ? all[id] : json::object();
}

bool is_number(const std::string& v, bool integer, double lo, double hi) {
  // Needed because strtod stops at once on an empty text, with the end pointer already on the
  // terminator, and it would pass as 0.
  if (v.empty()) return false;
  char* end = nullptr;
  double d = quorvex_common::numtext::strtod_c(v.c_str(), &end);
  // The whole text must be a finite number: "0.7x" stops at the x, and "inf" parses but is
  // refused.
  if (!end || *end != '\0' || !std::isfinite(d)) return false;
  // Integers must be plain digits, so "20.0", "1e3" and "+5" are refused although they parse as
  // whole numbers.
  if (integer && (v.find_first_not_of("0123456789") != std::string::npos)) return false;
  // Both bounds are allowed: a temperature of "2" passes, "2.1" does not.
  return d >= lo && d <= hi;
}

// Empty when the value suits the key; otherwise why not.
std::string check_value(const std::string& key, const std::string& v) {
  if (key == "thinking") return v == "true" || v == "false" ? "" : "thinking 只能是 true 或 false";
  if (key == "temperature") return is_number(v, false, 0, 2) ? "" : "temperature 的取值范围是 0 到 2";
  if (key == "top-p") return is_number(v, false, 0, 1) ? "" : "top-p 的取值范围是 0 到 1";
  if (key == "top-k") return is_number(v, true, 0, 1000) ? "" : "top-k 必须是 0 到 1000 的整数";
  if (key == "repeat-penalty") return is_number(v, false, 0.5, 2) ? "" : "repeat-penalty 的取值范围是 0.5 到 2";
  if (key == "n-ctx") return is_number(v, true, 256, 262144) ? "" : "n-ctx 必须是 256 到 262144 的整数";
  if (key == "max-output-tokens")
    return is_number(v, true, 1, 131072) ? "" : "max-output-tokens 必须是 1 到 131072 的整数";
  // params_set asks offered() first, so it gets here only for a key that defaults_for lists and
  // the branches above lack.
  return "未知参数：" + key;
}

// When the result is empty, `code` holds the exit code and the caller must return it; on success
// `code` is left untouched.
std::optional<json> model_or_fail(const std::vector<std::string>& pos, int& code) {
  if (pos.empty()) {
    code = standin::fail("缺少模型编号");
    return std::nullopt;
  }
  auto m = standin::catalog::find(pos[0]);
  if (!m) code = standin::fail("未知模型：" + pos[0]);
  return m;
}

// Depends on the model: an embed model offers just n-ctx, so temperature is refused for it
// although check_value knows that key.
bool offered(const json& m, const std::string& key) {
  for (const auto& d : defaults_for(m))
    if (d.key == key) return true;
  return false;
}

int params_show(const standin::Invocation& inv) {
  int code = 0;
  auto m = model_or_fail(inv.positional(), code);
  if (!m) return code;
  std::string id = (*m)["id"];
  json user = user_params(id);
  json rows = json::array();
  // Walks the defaults, not the stored values: a stored key that the model does not offer is not
  // shown, and a stored value that is not a string falls back to the default.
  for (const auto& d : defaults_for(*m)) {
    if (user.contains(d.key) && user[d.key].is_string())
      rows.push_back({{"key", d.key}, {"value", user[d.key]}, {"src", "user"}});
    else
      rows.push_back({{"key", d.key}, {"value", d.value}, {"src", d.src}});
  }
  if (inv.json) return standin::print_json({{"model", id}, {"params", rows}});
  for (const json& r : rows)
    std::printf("%-18s %-8s (%s)\n", r["key"].get<std::string>().c_str(), r["value"].get<std::string>().c_str(),
                r["src"].get<std::string>().c_str());
  return 0;
}

int params_set(const standin::Invocation& inv) {
  auto pos = inv.positional();
  // The command words are not counted: `config model set m top-k 40` leaves m, top-k and 40.
  if (pos.size() != 3) return standin::fail("用法：quorvex config model set <模型> <参数> <值>");
  int code = 0;
  auto m = model_or_fail(pos, code);
  if (!m) return code;
  const std::string& key = pos[1];
  const std::string& value = pos[2];
  if (!offered(*m, key)) return standin::fail("模型 " + pos[0] + " 没有参数 " + key);
  // Comes before the value check, so the scenario refuses the key even when the value is bad too.
  // A bare scenario has an empty text and gets the standard message.
  if (auto msg = standin::scenario::param("config.model.set." + key + ".fail"))
    return standin::fail(msg->empty() ? "stand-in refuses " + key : *msg);
  if (auto why = check_value(key, value); !why.empty()) return standin::fail(why);
  std::string id = (*m)["id"];
  standin::state::update("params", [&](json& all) {
    if (!all.is_object()) all = json::object();
    // Creates the model's entry on its first set value and leaves the entries of other models
    // alone.
    if (!all.contains(id) || !all[id].is_object()) all[id] = json::object();
    all[id][key] = value;
  });
  std::printf("%s.%s = %s\n", id.c_str(), key.c_str(), value.c_str());
  return 0;
}

int params_reset(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty() || pos.size() > 2) return standin::fail("用法：quorvex config model reset <模型> [<参数>]");
  int code = 0;
  auto m = model_or_fail(pos, code);
  if (!m) return code;
  std::string id = (*m)["id"];
  if (pos.size() == 2 && !offered(*m, pos[1])) return standin::fail("模型 " + id + " 没有参数 " + pos[1]);
  // The refusal scenario is tied to a key, so a reset of the whole model does not consult it.
  if (pos.size() == 2)
    if (auto msg = standin::scenario::param("config.model.reset." + pos[1] + ".fail"))
      return standin::fail(msg->empty() ? "stand-in refuses " + pos[1] : *msg);
  standin::state::update("params", [&](json& all) {
    // With nothing stored the model is already at its defaults, so the reset changes nothing and
    // still reports success.
    if (!all.is_object() || !all.contains(id)) return;
    // Erasing the last key leaves an empty object, which user_params treats the same as no entry.
    if (pos.size() == 2)
      all[id].erase(pos[1]);
    else
      all.erase(id);
  });
  if (pos.size() == 2)
    std::printf("%s.%s 已恢复默认\n", id.c_str(), pos[1].c_str());
  else
    std::printf("%s 的参数已全部恢复默认\n", id.c_str());
  return 0;
}

// Each object ties a word path to its handler when it is constructed, so a new command in this
// namespace needs its own line here.
standin::Registrar list_cmd({"list"}, list);
standin::Registrar rm_cmd({"rm"}, remove);
standin::Registrar params_show_cmd({"config", "model", "show"}, params_show);
standin::Registrar params_set_cmd({"config", "model", "set"}, params_set);
standin::Registrar params_reset_cmd({"config", "model", "reset"}, params_reset);

}  // namespace cmd_catalog
