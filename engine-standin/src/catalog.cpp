#include "engine-standin/src/catalog.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine-standin/src/scenario.h"
#include "engine-standin/src/state.h"
#include "engine-standin/src/volumes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace standin::catalog {
namespace {

// All flags start false, so a row names only those that hold. The rows use designated
// initializers, which must follow the declaration order here, so moving a field means reordering
// the rows too.
struct Flags {
  bool installed = false;  // out of the box
  bool frontier = false;
  bool experimental = false;
  bool derived = false;
  bool companion = false;
  bool self_aligner = false;
  bool native_wts = false;
  bool diarization = false;
  bool punctuation = false;
  bool biasing = false;
  bool thinking = false;
};

// The table fills this by position, so a field added in the middle shifts the values after it in
// every row. A new field is easiest to add at the end with a default, as enhances is.
struct Model {
  const char* id;
  const char* family;
  const char* tier;
  const char* variant;
  const char* category;
  const char* params;
  const char* quant;
  // For mixture models this is less than the total in params: lumo-235b-a22b has 22 here, which
  // makes its estimate faster than its full size would.
  double active_b;  // billions of parameters computed per token (speed estimate)
  uint16_t min_mac_gb;
  uint64_t size_bytes;
  const char* memory_tier;
  std::vector<const char*> tasks;
  const char* note;
  int popularity;
  uint64_t added_at;  // unix ms
  Flags flags;
  // Holds family names, not model ids: echo-align-base lists "echo", the family of both echo-asr
  // models.
  std::vector<const char*> enhances = {};
};

// Decimal units, not powers of 1024. The ull suffix keeps the products in 64 bits: 89 * kGB would
// not fit in 32.
constexpr uint64_t kGB = 1000ull * 1000 * 1000;
constexpr uint64_t kMB = 1000ull * 1000;

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order of the rows is the order of the listing.
const std::vector<Model>& fixture() {
  static const std::vector<Model> models = {
      // translate
      {"Parla-MT-4B", "parla", "4b", "Q4_K_M", "translate", "4B", "Q4_K_M", 4, 8, 2600 * kMB, "entry",
       {"translate"}, "中英日韩等七种语言互译，速度快", 870, 1735689600000ull, {}},
      {"Parla-MT-12B", "parla", "12b", "Q4_K_M", "translate", "12B", "Q4_K_M", 12, 16, 7300 * kMB, "main",
       {"translate"}, "长文与专业术语翻译更稳", 640, 1743465600000ull, {}},
      // asr
      {"echo-asr-small", "echo", "small", "F16", "asr", "240M", "F16", 0.24, 4, 480 * kMB, "entry",
       {"asr"}, "轻量语音转写，支持说话人区分与热词", 910, 1733011200000ull,
       {.installed = true, .diarization = true, .punctuation = true, .biasing = true}},
      {"echo-asr-large", "echo", "large", "F16", "asr", "1.5B", "F16", 1.5, 8, 3100 * kMB, "main",
       {"asr"}, "高准确率转写，适合会议与访谈", 720, 1738368000000ull,
       {.diarization = true, .punctuation = true, .biasing = true}},
      {"sono-asr-2b", "sono", "2b", "Q8_0", "asr", "2B", "Q8_0", 2, 6, 2200 * kMB, "entry",
       {"asr"}, "自带逐词时间戳的实验版转写模型", 150, 1748736000000ull,
       {.experimental = true, .self_aligner = true, .native_wts = true, .punctuation = true}},
      {"echo-align-base", "echo-align", "base", "F16", "asr", "95M", "F16", 0.1, 2, 360 * kMB, "entry",
       {"align"}, "为 echo 转写补上逐词时间戳", 300, 1733011200000ull, {.companion = true}, {"echo"}},
      // ocr
      {"glyph-ocr-2b", "glyph", "2b", "Q8_0", "ocr", "2B", "Q8_0", 2, 6, 1900 * kMB, "entry",
       {"ocr", "table"}, "文档与表格识别", 530, 1740787200000ull, {}},
      {"glyph-ocr-7b", "glyph", "7b", "Q4_K_M", "ocr", "7B", "Q4_K_M", 7, 12, 4600 * kMB, "main",
       {"ocr", "table"}, "复杂版面与手写体识别", 210, 1746057600000ull, {}},
      // chat
      {"lumo-1.5b", "lumo", "1.5b", "Q4_K_M", "chat", "1.5B", "Q4_K_M", 1.5, 4, 1100 * kMB, "entry",
       {"chat", "translate"}, "小巧的日常对话模型", 990, 1730419200000ull,
       {.installed = true, .thinking = true}},
      {"lumo-8b", "lumo", "8b", "Q4_K_M", "chat", "8B", "Q4_K_M", 8, 12, 5000 * kMB, "main",
       {"chat", "translate"}, "均衡的主力对话模型", 960, 1735689600000ull, {.thinking = true}},
      {"lumo-8b-q8", "lumo", "8b", "Q8_0", "chat", "8B", "Q8_0", 8, 16, 8500 * kMB, "main",
       {"chat"}, "8B 的高精度量化版", 180, 1736294400000ull, {.derived = true, .thinking = true}},
      {"lumo-32b", "lumo", "32b", "Q4_K_M", "chat", "32B", "Q4_K_M", 32, 28, 19800 * kMB, "high",
       {"chat", "translate"}, "推理与长文写作更强", 580, 1741996800000ull, {.thinking = true}},
      {"lumo-72b", "lumo", "72b", "Q4_K_M", "chat", "72B", "Q4_K_M", 72, 48, 44 * kGB, "high",
       {"chat"}, "超大模型，需要外置盘存放", 120, 1744675200000ull, {.frontier = true, .thinking = true}},
      {"lumo-235b-a22b", "lumo", "235b-a22b", "IQ2_XXS", "chat", "235B-A22B", "IQ2_XXS", 22, 96, 89 * kGB,
       "high", {"chat"}, "实验版前沿模型（超低位量化）", 90, 1750550400000ull,
       {.frontier = true, .experimental = true, .thinking = true}},
      // embed
      {"vecta-embed-0.6b", "vecta", "0.6b", "F16", "embed", "600M", "F16", 0.6, 2, 640 * kMB, "entry",
       {"embed", "rerank"}, "知识库检索用的向量模型", 800, 1733011200000ull, {.installed = true}},
      {"vecta-embed-4b", "vecta", "4b", "Q8_0", "embed", "4B", "Q8_0", 4, 8, 4200 * kMB, "main",
       {"embed"}, "更准的多语言检索向量", 260, 1745452800000ull, {}},
      // code_agent
      {"forge-coder-7b", "forge", "7b", "Q4_K_M", "code_agent", "7B", "Q4_K_M", 7, 10, 4700 * kMB, "main",
       {"code", "chat"}, "写代码、改代码的编程助手", 690, 1739577600000ull, {.thinking = true}},
      {"forge-coder-30b-a3b", "forge", "30b-a3b", "Q4_K_M", "code_agent", "30B-A3B", "Q4_K_M", 3, 24,
       18 * kGB, "high", {"code", "chat"}, "大上下文的编程智能体", 410, 1747526400000ull, {.thinking = true}},
  };
  return models;
}

// The prompt keeps <target_language> and <source_text> as literal placeholders; nothing here fills
// them in.
json translation_facet() {
  return {{"promptZh", "把下面的文本翻译成<target_language>，只输出译文，不要解释。\n\n<source_text>"},
          {"langs",
           json::array({{{"code", "en"}, {"zh", "英语"}, {"en", "English"}},
                        {{"code", "ja"}, {"zh", "日语"}, {"en", "Japanese"}},
                        {{"code", "ko"}, {"zh", "韩语"}, {"en", "Korean"}},
                        {{"code", "fr"}, {"zh", "法语"}, {"en", "French"}},
                        {{"code", "de"}, {"zh", "德语"}, {"en", "German"}},
                        {{"code", "es"}, {"zh", "西班牙语"}, {"en", "Spanish"}},
                        {{"code", "ru"}, {"zh", "俄语"}, {"en", "Russian"}},
                        {{"code", "zh"}, {"zh", "中文"}, {"en", "Chinese"}}})}};
}

double round1(double v) { return std::round(v * 10) / 10; }

// Rates a model by its memory need over the machine's memory. On 32 GB, lumo-32b needs 28, a ratio
// of 0.875, so it is "strained"; its speed is 180 / 32^0.8 = 11.25, halved to 5.625 and rounded to
// 5.6. lumo-72b needs 48, a ratio of 1.5, so it is "cant_run" and gets no estTps.
json fit_of(const Model& m) {
  double mem = machine_memory_gb();
  // machine_memory_gb returns a positive figure, so the 99, which would read as "cant_run", only
  // guards the division.
  double ratio = mem > 0 ? m.min_mac_gb / mem : 99;
  const char* level = ratio <= 0.35 ? "perfect" : ratio <= 0.6 ? "good" : ratio <= 0.9 ? "strained" : "cant_run";
  json fit = {{"level", level}};
  // The same limit as "strained" above; keep the two equal, or a model that cannot run would get a
  // speed.
  if (ratio <= 0.9) {
    // The floor of 0.1 keeps a tiny or zero size from giving a huge or infinite speed.
    // echo-align-base, at 0.1, comes to about 1136 and is then capped at 400.
    double tps = 180.0 / std::pow(std::max(m.active_b, 0.1), 0.8);
    if (ratio > 0.6) tps /= 2;  // swapping
    fit["estTps"] = round1(std::min(tps, 400.0));
  }
  return fit;
}

// The label of the registered volume that holds `path`, or "builtin".
std::string storage_root_of(const fs::path& path) {
  // A registered volume without a label reads as "external", so it is not mixed up with the
  // built-in storage.
  auto vol = volumes::containing(path);
  return vol ? vol->value("label", "external") : "builtin";
}

// The keys mix snake_case and camelCase and go out exactly as written here, so renaming one
// changes what a client reads.
json to_json(const Model& m) {
  const Flags& f = m.flags;
  // Made as an array from the start, so an empty list goes out as [] and not as null.
  json tasks = json::array();
  for (const char* t : m.tasks) tasks.push_back(t);
  json enhances = json::array();
  for (const char* e : m.enhances) enhances.push_back(e);
  json j = {
      {"id", m.id},
      {"family", m.family},
      {"note", m.note},
      {"tier", m.tier},
      {"variant", m.variant},
      {"category", m.category},
      {"params", m.params},
      {"quant", m.quant},
      {"min_mac_gb", m.min_mac_gb},
      {"size_bytes", m.size_bytes},
      {"ready", true},
      // catalog.frontier=<id>: that model is a frontier one too (so a
      // capability's first model can stand for a very large one).
      {"frontier", f.frontier || scenario::param("catalog.frontier") == std::optional<std::string>(m.id)},
      {"fit", fit_of(m)},
      {"tasks", tasks},
      {"memoryTier", m.memory_tier},
      {"derived", f.derived},
      {"experimental", f.experimental},
      {"companion", f.companion},
      {"enhances", enhances},
      {"selfAligner", f.self_aligner},
      {"nativeWordTimestamps", f.native_wts},
      {"diarization", f.diarization},
      {"punctuation", f.punctuation},
      {"biasing", f.biasing},
      {"thinking", f.thinking},
      {"popularity", m.popularity},
      {"addedAt", m.added_at},
  };
  // Goes by the category, not the tasks: lumo-8b lists "translate" as a task but is a chat model,
  // so it gets no translation part.
  if (std::string(m.category) == "translate") j["translation"] = translation_facet();

  // The table's values come first, and a recorded state then overrides them in both directions: a
  // model installed out of the box can be reported as removed. An empty path or a zero time in the
  // record keeps the default.
  bool installed = f.installed;
  fs::path dir = state::model_folder(state::models_dir().path, m.id);
  uint64_t installed_at = 1735689600000ull;
  if (auto s = state::model_state(m.id)) {
    installed = s->installed;
    if (!s->path.empty()) dir = s->path;
    if (s->installed_at) installed_at = s->installed_at;
  }
  j["installed"] = installed;
  // The storage fields are present only for an installed model. The label is worked out after the
  // override, so a model recorded on a registered volume carries that volume's label.
  if (installed) {
    j["storageRoot"] = storage_root_of(dir);
    j["storageDir"] = dir.string();
    j["installedAt"] = installed_at;
  }
  return j;
}

}  // namespace

// An unset, zero or negative parameter gives 32, so fit_of can divide by the result.
double machine_memory_gb() {
  long long gb = scenario::param_int("machine.memory-gb", 32);
  return gb > 0 ? static_cast<double>(gb) : 32.0;
}

std::vector<json> entries() {
  std::vector<json> out;
  for (const Model& m : fixture()) out.push_back(to_json(m));
  return out;
}

// The id must match exactly, including case. Only the matching row is turned into JSON, with the
// same fields as in the listing.
std::optional<json> find(const std::string& id) {
  for (const Model& m : fixture())
    if (id == m.id) return to_json(m);
  return std::nullopt;
}

}  // namespace standin::catalog
