// Local model files and external volumes:
//
//   import scan [--json]              model files (.gguf) found in the places the
//                                     engine looks: ~/Downloads, ~/models and
//                                     ~/.cache/models (four folder levels deep)
//   import list [--json]              the models imported so far (imports.json)
//   import ignore <path>… [--undo]    puts paths on (or takes them off) the
//                                     scan's ignore list
//   import set-capability <path> <category>
//                                     the capability an imported model serves
//                                     (translate, asr, ocr, chat, embed,
//                                     code_agent)
//   volume list [--json]              the models folder and the registered volumes
//   volume register <folder> --frontier
//                                     registers a folder as a volume for frontier
//                                     models: writes a marker file holding the
//                                     volume's nonce into it
//
// State files (standin::state): import-ignore.json {"paths": ["<path>", …]};
// volumes.json {"defaultFrontier": "<nonce>", "roots": [{"id": "<nonce>",
// "label": "<name>", "mountPoint": "<abs folder>", "role": "frontier"}]}.
// A volume's status is worked out on every listing: "online" while its folder
// holds the marker with its nonce, "identity_conflict" when the marker is gone
// or names another volume, "read_only" when the folder cannot be written,
// "unavailable" when the folder is gone.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "common/src/profile.h"
#include "engine-standin/src/jobs.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"
#include "engine-standin/src/volumes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace cmd_import {

// Finds GGUF files on this machine, keeps the user's choices about them, and lists and registers
// folders that hold frontier models. The commands share no memory: they meet in the JSON state
// files, read with state::read and changed inside state::update callbacks. Content of an
// unexpected shape counts as empty when read and is rebuilt by the ignore and register commands
// before they add to it. Registering a volume writes a marker into the folder first and the state
// entry second, and listings compute the status afresh. Paths are checked for UTF-8 because they
// end up in JSON text.
constexpr const char* kNotUtf8 = "路径不是有效的 UTF-8，请重命名后再试";


// The cast matters: tolower is undefined for negative values, which the bytes of non-ASCII names
// are where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares in lower case, so "Model.GGUF" counts as well.
bool is_gguf_name(const fs::path& p) { return lower(p.extension().string()) == ".gguf"; }

// The quantization written into a file name ("…-Q4_K_M.gguf", "….f16.gguf").
std::string quant_of(const std::string& stem, std::string& rest) {
  // Upper-case spellings, compared with an upper-cased copy of the stem, so "f16" in a file name
  // matches "F16". A new entry must be upper case too, or it would never match.
  static const char* kQuants[] = {"IQ1_S", "IQ2_XXS", "IQ2_XS", "IQ3_XXS", "IQ4_XS", "IQ4_NL", "Q2_K",
                                  "Q3_K_S", "Q3_K_M", "Q3_K_L", "Q4_0",   "Q4_K_S", "Q4_K_M", "Q5_0",
                                  "Q5_K_S", "Q5_K_M", "Q6_K",  "Q8_0",   "BF16",   "F16",    "F32"};
  std::string up = stem;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* q : kQuants) {
    std::string qs = q;
    // Leaves room for the separator in front, which keeps at - 1 a valid index below.
    if (up.size() < qs.size() + 1) continue;
    size_t at = up.size() - qs.size();
    char sep = up[at - 1];
    // The separator test stops "F16" from matching the end of "BF16". For "lumo-8b-Q4_K_M", at is
    // 8 and the character at 7 is a dash, so the match holds and rest becomes "lumo-8b".
    if (up.compare(at, qs.size(), qs) == 0 && (sep == '-' || sep == '_' || sep == '.')) {
      // Cut from the original stem, so the display name keeps its upper and lower case.
      rest = stem.substr(0, at - 1);
      return qs;
    }
  }
  // Without a match the whole stem is the name and the quantization is an empty string.
  rest = stem;
  return "";
}

bool is_split_part(const std::string& stem) {
  // "name-00001-of-00003"
  auto of = stem.rfind("-of-");
  // Looks for a dash six places before "-of-", which leaves five characters for the part number.
  // In the example "-of-" starts at 10 and the dash is at 4. Testing of >= 6 first keeps the index
  // from wrapping below zero.
  return of != std::string::npos && of >= 6 && stem[of - 6] == '-';
}

// Judges the content, not the name. A file that cannot be opened or has fewer than four bytes
// yields a short count and so false.
bool has_gguf_magic(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::string(magic, 4) == "GGUF";
}

// A missing or malformed state file means nothing is ignored, and entries that are not strings are
// passed over.
std::vector<std::string> ignored_paths() {
  json all = standin::state::read("import-ignore");
  std::vector<std::string> out;
  if (all.is_object() && all.contains("paths") && all["paths"].is_array())
    for (const json& p : all["paths"])
      if (p.is_string()) out.push_back(p);
  return out;
}

// Imported models recognised by file name and size: an import copies the file.
bool already_imported(const fs::path& file, uint64_t size) {
  json all = standin::state::read("imports");
  // With no usable record, nothing counts as imported.
  if (!all.is_object() || !all.contains("models") || !all["models"].is_array()) return false;
  for (const json& m : all["models"]) {
    if (!m.is_object() || !m.contains("ggufPath") || !m["ggufPath"].is_string()) continue;
    fs::path p = m["ggufPath"].get<std::string>();
    // An entry without a usable size counts as 0, so it can match only an empty file of the same
    // name.
    uint64_t s = m.contains("sizeBytes") && m["sizeBytes"].is_number_unsigned() ? m["sizeBytes"].get<uint64_t>() : 0;
    // Paths cannot be compared because the copy lies in another folder. Name and size together
    // tell apart two files that share just one of them.
    if (p.filename() == file.filename() && s == size) return true;
  }
  return false;
}

// Walks the three folders and reports each GGUF file found, including ignored, already imported
// and unusable ones, with flags and a reason so the caller decides what to show.
int import_scan(const standin::Invocation& inv) {
  standin::jobs::remove_stale_import_parts(standin::state::models_dir().path);
  fs::path home = quorvex_common::home_dir();
  struct Root {
    fs::path path;
    const char* source;
  } roots[] = {{home / "Downloads", "Downloads"}, {home / "models", "models"}, {home / ".cache" / "models", "cache"}};
  auto ignored = ignored_paths();
  json candidates = json::array();
  std::set<std::string> seen;
  size_t unnamed = 0;  // files whose path is not UTF-8: no JSON text can name them
  for (const auto& root : roots) {
    std::error_code ec;
    // A folder that does not exist is normal and is passed over without a message.
    if (!fs::is_directory(root.path, ec)) continue;
    std::vector<fs::path> files;
    // Uses the error-code forms, so an unreadable entry does not throw. If advancing fails, the
    // walk of this root ends and the files found so far are kept.
    for (fs::recursive_directory_iterator it(root.path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      // Entries directly in the root have depth 0. For a/b/c/d/x.gguf the file is at depth 4 and
      // is still found, but a folder at depth 4 is not entered.
      if (it.depth() >= 4) it.disable_recursion_pending();
      if (it->is_regular_file(ec) && is_gguf_name(it->path())) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same list for the same files on each run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::string path = f.string();
      if (!quorvex_common::utf8::valid(path)) {
        ++unnamed;
        continue;
      }
      // The set spans the roots, so a path reached twice is listed once, under the source that
      // came first.
      if (!seen.insert(path).second) continue;
      uint64_t size = fs::file_size(f, ec);
      std::string stem = f.stem().string(), name;
      // Splits the stem into the quantization and the remaining name; trailing separators are then
      // trimmed. If nothing is left, the display name falls back to the full stem.
      std::string quant = quant_of(stem, name);
      while (!name.empty() && (name.back() == '-' || name.back() == '_' || name.back() == '.')) name.pop_back();
      json c = {{"source", root.source},
                {"displayName", name.empty() ? stem : name},
                {"quant", quant},
                {"ggufPath", path},
                {"sizeBytes", size},
                {"alreadyImported", already_imported(f, size)},
                {"ignored", std::find(ignored.begin(), ignored.end(), path) != ignored.end()}};
      // Tested before the file's magic, so a part of a split model is refused for being a part
      // even when its own header is valid.
      if (is_split_part(stem)) {
        c["importable"] = false;
        c["rejectReason"] = "分卷模型暂不支持导入，请先合并成一个文件";
      } else if (!has_gguf_magic(f)) {
        c["importable"] = false;
        c["rejectReason"] = "不是有效的 GGUF 文件";
      } else {
        c["importable"] = true;
      }
      candidates.push_back(c);
    }
  }
  // Goes to stderr so that stdout holds nothing but the JSON or the path list.
  if (unnamed > 0)
    std::fprintf(stderr, "已跳过 %zu 个路径不是有效 UTF-8 的文件（请重命名后再扫描）\n", unnamed);
  json out = {{"candidates", candidates}};
  if (inv.json) return standin::print_json(out);
  for (const json& c : candidates)
    std::printf("%s%s\n", c["ggufPath"].get<std::string>().c_str(), c["importable"].get<bool>() ? "" : " (不可导入)");
  return 0;
}

int import_list(const standin::Invocation& inv) {
  json all = standin::state::read("imports");
  // A missing or malformed record gives an empty list, not an error.
  json models = all.is_object() && all.contains("models") && all["models"].is_array() ? all["models"] : json::array();
  if (inv.json) return standin::print_json({{"models", models}});
  for (const json& m : models) std::printf("%s\n", m.value("id", "").c_str());
  return 0;
}

int import_ignore(const standin::Invocation& inv) {
  auto paths = inv.positional();
  if (paths.empty()) return standin::fail("用法：quorvex import ignore <路径>… [--undo]");
  // Checked for the whole list before anything is written, so one bad path leaves the ignore list
  // unchanged.
  for (const auto& p : paths)
    if (!quorvex_common::utf8::valid(p)) return standin::fail(kNotUtf8);
  bool undo = inv.has("--undo");
  json written = standin::state::update("import-ignore", [&](json& all) {
    if (!all.is_object()) all = json::object();
    if (!all.contains("paths") || !all["paths"].is_array()) all["paths"] = json::array();
    json& list = all["paths"];
    for (const auto& p : paths) {
      // Matches the exact text, and the scan compares the same way, so a path must be given as the
      // scan printed it; "~/models/x.gguf" or a relative form would not hide the file.
      auto it = std::find(list.begin(), list.end(), json(p));
      if (undo && it != list.end()) list.erase(it);
      // Adding a listed path or removing an unlisted one does nothing, so the command can be
      // repeated without creating duplicates.
      if (!undo && it == list.end()) list.push_back(p);
    }
  });
  // Returns the complete list after the change, not just the paths of this call.
  if (inv.json) return standin::print_json({{"ignored", written["paths"]}});
  // Counts the paths given, including those that were already in the requested state.
  std::printf(undo ? "已恢复 %zu 个文件\n" : "已忽略 %zu 个文件\n", paths.size());
  return 0;
}

// ------------------------------------------------------------------ volumes

int volume_list(const standin::Invocation& inv) {
  json vols = standin::state::read("volumes");
  json roots = json::array();
  auto models = standin::state::models_dir();
  // The models folder is not stored in volumes.json; its entry is made here, always first and
  // always online. Registered ids begin with "vol-", so they cannot equal "builtin".
  roots.push_back({{"id", "builtin"},
                   {"label", "内置磁盘"},
                   {"role", "models"},
                   {"status", "online"},
                   {"mountPoint", models.path.string()}});
  // Stays null in the output when no default is recorded.
  json def;
  if (vols.is_object()) {
    if (vols.contains("defaultFrontier") && vols["defaultFrontier"].is_string()) def = vols["defaultFrontier"];
    if (vols.contains("roots") && vols["roots"].is_array())
      for (json r : vols["roots"]) {
        if (!r.is_object()) continue;
        // Set on a copy of the entry, so the status appears in the output but is not written back
        // to the state file.
        r["status"] = standin::volumes::status_of(r);
        roots.push_back(r);
      }
  }
  json out = {{"defaultFrontier", def}, {"roots", roots}};
  if (inv.json) return standin::print_json(out);
  for (const json& r : roots)
    std::printf("%-18s %-10s %-18s %s\n", r.value("id", "").c_str(), r.value("role", "").c_str(),
                r.value("status", "").c_str(), r.value("mountPoint", "").c_str());
  return 0;
}

// Gives "vol-" and 12 random hex digits. The same string serves as the volume's id in the state
// file and as the marker's content, which is how the two are matched.
std::string new_nonce() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s = "vol-";
  for (int i = 0; i < 12; ++i) s += hex[rd() % 16];
  return s;
}

int volume_register(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex volume register <目录> --frontier");
  if (!quorvex_common::utf8::valid(pos[0])) return standin::fail(kNotUtf8);
  if (!inv.has("--frontier")) return standin::fail("目前只能注册前沿模型的存放盘：请加 --frontier");
  std::error_code ec;
  // Made absolute and then resolved, so a relative path, a symbolic link and the full path of one
  // folder yield the same mountPoint. The comparisons below are on that text.
  fs::path folder = fs::absolute(fs::path(pos[0]), ec);
  // Runs only if the step before succeeded, since it would otherwise overwrite the error tested
  // next.
  if (!ec) folder = fs::weakly_canonical(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return standin::fail("目录不存在：" + pos[0]);
  // Asks before a nonce is drawn, so a folder without write permission gets its own message.
  if (::access(folder.c_str(), W_OK) != 0) return standin::fail("该目录不可写：" + folder.string());

  // The same folder again keeps its volume.
  json vols = standin::state::read("volumes");
  // Only an online entry is reused. If the marker is gone or names another volume, the code goes
  // on and registers the folder under a new nonce.
  if (vols.is_object() && vols.contains("roots") && vols["roots"].is_array())
    for (const json& r : vols["roots"])
      if (r.is_object() && r.value("mountPoint", "") == folder.string() &&
          standin::volumes::status_of(r) == "online") {
        // Has the same fields as the answer to a new registration, so a caller can read both
        // alike.
        json out = {{"nonce", r["id"]}, {"label", r.value("label", "")}, {"mountPoint", folder.string()},
                    {"role", "frontier"}};
        if (inv.json) return standin::print_json(out);
        std::printf("已注册：%s\n", folder.c_str());
        return 0;
      }

  std::string nonce = new_nonce();
  // Comes before the state update: if the marker cannot be written, volumes.json gains no entry
  // that points at an unmarked folder.
  if (!standin::volumes::write_marker(folder, nonce)) return standin::fail("无法写入盘标记：" + folder.string());
  std::string label = folder.filename().string();
  // The root folder "/" has no file name, so its full path serves as the label.
  if (label.empty()) label = folder.string();
  json entry = {{"id", nonce}, {"label", label}, {"mountPoint", folder.string()}, {"role", "frontier"}};
  standin::state::update("volumes", [&](json& all) {
    if (!all.is_object()) all = json::object();
    if (!all.contains("roots") || !all["roots"].is_array()) all["roots"] = json::array();
    json& roots = all["roots"];
    // A folder registered again (its marker lost) replaces its old entry.
    for (auto it = roots.begin(); it != roots.end();)
      it = it->is_object() && it->value("mountPoint", "") == folder.string() ? roots.erase(it) : it + 1;
    roots.push_back(entry);
    // Checked after the old entry was replaced. If the default named that entry, its nonce is no
    // longer listed and the new one takes over; a default that names another listed volume stays.
    bool has_default = false;
    if (all.contains("defaultFrontier") && all["defaultFrontier"].is_string())
      for (const json& r : roots)
        if (r.is_object() && r.value("id", "") == all["defaultFrontier"]) has_default = true;
    if (!has_default) all["defaultFrontier"] = nonce;
  });
  json out = {{"nonce", nonce}, {"label", label}, {"mountPoint", folder.string()}, {"role", "frontier"}};
  if (inv.json) return standin::print_json(out);
  std::printf("已注册前沿模型存放盘：%s（%s）\n", folder.c_str(), nonce.c_str());
  return 0;
}

// Changes the category of a model already imported; it neither imports the file nor checks that it
// still exists.
int import_set_capability(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 2) return standin::fail("用法：quorvex import set-capability <路径> <能力>");
  const std::string& path = pos[0];
  const std::string& category = pos[1];
  static const char* const kCategories[] = {"translate", "asr", "ocr", "chat", "embed", "code_agent"};
  // Rejects an unknown category before the state is opened for change, so imports.json holds none
  // that came through here.
  if (std::find(std::begin(kCategories), std::end(kCategories), category) == std::end(kCategories))
    return standin::fail("未知能力：" + category);
  // Set from inside the callback, which returns nothing, so that a path without a match can be
  // reported after the update.
  bool found = false;
  standin::state::update("imports", [&](json& all) {
    if (!all.is_object() || !all.contains("models") || !all["models"].is_array()) return;
    for (json& m : all["models"])
      if (m.is_object() && m.value("ggufPath", json()).is_string() && m["ggufPath"] == path) {
        // The loop does not stop at the first hit, so if several entries name this path they all
        // get the category.
        m["category"] = category;
        found = true;
      }
  });
  if (!found) return standin::fail("没有导入过这个模型：" + path);
  std::printf("%s → %s\n", path.c_str(), category.c_str());
  return 0;
}

// Constructed at program start like other namespace-level objects, these bind each two-word
// command to its handler above.
standin::Registrar scan_cmd({"import", "scan"}, import_scan);
standin::Registrar list_cmd({"import", "list"}, import_list);
standin::Registrar ignore_cmd({"import", "ignore"}, import_ignore);
standin::Registrar set_capability_cmd({"import", "set-capability"}, import_set_capability);
standin::Registrar volume_list_cmd({"volume", "list"}, volume_list);
standin::Registrar volume_register_cmd({"volume", "register"}, volume_register);

}  // namespace cmd_import
