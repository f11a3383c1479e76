// Knowledge bases over local folders (kbs.json, see state.h):
//
//   kb add <folder> [--json]          registers the folder (status "pending")
//   kb list [--json]                  the knowledge bases (an interrupted index
//                                     job's entry shows as "pending")
//   kb rm <id>                        forgets one: its entry and index go, the
//                                     folder and its files are left alone
//   kb index <id> --estimate [--json] how many chunks and seconds indexing takes
//   kb search [-k <n>] [--kb <id>] [--json] -- <query…>
//                                     the best chunks of the indexed (status
//                                     "ready") knowledge bases: keyword matches
//                                     of the query's words, plus chunks that
//                                     share most of its character pairs (the
//                                     stand-in's notion of a semantic match)
//
// Indexing itself (`kb index <id> -y`) is the long job of cmd_jobs.cpp; this
// file answers its --estimate form. Files are cut into chunks the way indexing
// counts them (state::kKbChunkBytes).
//
// Scenarios: kb.index.warn-chunks=<n> (an estimate of more chunks than n
// carries the warning; default 5000); kb.search.stderr=<text> (the search
// prints <text> on stderr, with "\n" standing for a line feed, and exits 1).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "common/src/numtext.h"
#include "common/src/config.h"
#include "engine-standin/src/catalog.h"
#include "engine-standin/src/jobs.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace cmd_kb {

std::optional<int64_t> parse_id(const std::string& s) {
  try {
    size_t used = 0;
    long long v = std::stoll(s, &used);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json all_kbs() {
  json all = standin::state::read("kbs");
  return all.is_object() && all.contains("kbs") && all["kbs"].is_array() ? all["kbs"] : json::array();
}

// The knowledge bases as the engine reports them: an index job that was
// killed leaves its entry "indexing"; with the job gone that index is not
// usable, so it counts as not indexed.
json listed_kbs() {
  json kbs = all_kbs();
  for (json& kb : kbs) {
    if (!kb.is_object()) continue;
    if (kb.value("status", "") == "indexing" && kb.contains("jobPid") && kb["jobPid"].is_number_integer() &&
        standin::jobs::process_gone(static_cast<pid_t>(kb["jobPid"].get<int64_t>())))
      kb["status"] = "pending";
    kb.erase("jobPid");
  }
  return kbs;
}

// The embedding model new knowledge bases are bound to: the configured default
// for search, else the first installed embedding model, else the first one.
std::string embed_model() {
  if (auto cfg = quorvex_common::config::Config::load()) {
    for (const char* key : {"search", "embed"})
      if (auto it = cfg->default_models.find(key); it != cfg->default_models.end()) return it->second;
  }
  std::string first;
  for (const json& m : standin::catalog::entries()) {
    if (m.value("category", "") != "embed" || m.value("companion", false)) continue;
    if (first.empty()) first = m["id"];
    if (m.value("installed", false)) return m["id"];
  }
  return first;
}

int kb_add(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex kb add <目录>");
  if (!quorvex_common::utf8::valid(pos[0])) return standin::fail("路径不是有效的 UTF-8，请重命名后再试");
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(pos[0]), ec), ec);
  if (ec || !fs::is_directory(folder, ec)) return standin::fail("目录不存在：" + pos[0]);
  std::string model = embed_model();
  std::optional<int64_t> existing;
  json entry;
  standin::state::update("kbs", [&](json& all) {
    if (!all.is_object()) all = json::object();
    if (!all.contains("kbs") || !all["kbs"].is_array()) all["kbs"] = json::array();
    for (const json& kb : all["kbs"])
      if (kb.is_object() && kb.value("folder", "") == folder.string() && kb.contains("id")) existing = kb["id"];
    if (existing) return;
    int64_t next = all.contains("next_id") && all["next_id"].is_number_integer() ? all["next_id"].get<int64_t>() : 1;
    for (const json& kb : all["kbs"])
      if (kb.is_object() && kb.contains("id") && kb["id"].is_number_integer())
        next = std::max(next, kb["id"].get<int64_t>() + 1);
    entry = {{"id", next}, {"folder", folder.string()}, {"status", "pending"}, {"chunks", 0}, {"embedModel", model}};
    all["kbs"].push_back(entry);
    all["next_id"] = next + 1;
  });
  if (existing) return standin::fail("该目录已经是知识库 #" + std::to_string(*existing) + "：" + folder.string());
  if (inv.json) return standin::print_json(entry);
  std::printf("已添加知识库 #%lld：%s\n", static_cast<long long>(entry["id"].get<int64_t>()), folder.c_str());
  return 0;
}

int kb_list(const standin::Invocation& inv) {
  json kbs = listed_kbs();
  if (inv.json) return standin::print_json({{"kbs", kbs}});
  for (const json& kb : kbs)
    std::printf("#%lld %-8s %6lld 块  %s\n", static_cast<long long>(kb.value("id", int64_t{0})),
                kb.value("status", "").c_str(), static_cast<long long>(kb.value("chunks", int64_t{0})),
                kb.value("folder", "").c_str());
  return 0;
}

int kb_rm(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.size() != 1) return standin::fail("用法：quorvex kb rm <编号>");
  auto id = parse_id(pos[0]);
  if (!id) return standin::fail("知识库编号无效：" + pos[0]);
  bool removed = false;
  standin::state::update("kbs", [&](json& all) {
    if (!all.is_object() || !all.contains("kbs") || !all["kbs"].is_array()) return;
    json& kbs = all["kbs"];
    for (auto it = kbs.begin(); it != kbs.end(); ++it)
      if (it->is_object() && it->contains("id") && (*it)["id"].is_number_integer() &&
          (*it)["id"].get<int64_t>() == *id) {
        kbs.erase(it);
        removed = true;
        return;
      }
  });
  if (!removed) return standin::fail("知识库不存在：" + pos[0]);
  std::printf("已删除知识库 #%lld\n", static_cast<long long>(*id));
  return 0;
}

// Scenario kb.index.warn-chunks: see the file comment.
int kb_estimate(const standin::Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return standin::fail("用法：quorvex kb index <编号> --estimate");
  auto id = parse_id(pos[0]);
  if (!id) return standin::fail("知识库编号无效：" + pos[0]);
  auto kb = standin::state::kb_entry(*id);
  if (!kb) return standin::fail("知识库不存在：" + pos[0]);
  fs::path folder = kb->value("folder", "");
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return standin::fail("知识库目录不存在：" + folder.string());
  auto files = standin::state::kb_text_files(folder);
  uint64_t chunks = 0, bytes = 0;
  for (const auto& f : files) {
    chunks += standin::state::kb_chunk_count(f);
    bytes += fs::file_size(f, ec);
  }
  // About 40 chunks a second on the pretended machine, at least one second.
  int64_t seconds = chunks == 0 ? 0 : static_cast<int64_t>((chunks + 39) / 40);
  long long limit = standin::scenario::param_int("kb.index.warn-chunks", 5000);
  json est = {{"kb", *id},
              {"folder", folder.string()},
              {"files", files.size()},
              {"bytes", bytes},
              {"est_chunks", chunks},
              {"est_seconds", seconds},
              {"warn", static_cast<long long>(chunks) > limit}};
  if (inv.json) return standin::print_json({{"estimates", json::array({est})}});
  std::printf("预计 %llu 个文件、%llu 块，约 %lld 秒\n", static_cast<unsigned long long>(files.size()),
              static_cast<unsigned long long>(chunks), static_cast<long long>(seconds));
  return 0;
}

// ------------------------------------------------------------------ search

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves a byte offset back to the start of the UTF-8 character it falls in.
size_t char_start(const std::string& s, size_t i) {
  while (i > 0 && i < s.size() && is_cont(static_cast<unsigned char>(s[i]))) --i;
  return std::min(i, s.size());
}

// Pieces of about kKbChunkBytes bytes, cut at character boundaries.
std::vector<std::string> chunks_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + standin::state::kKbChunkBytes);
    while (end < text.size() && is_cont(static_cast<unsigned char>(text[end]))) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> words_of(const std::string& query) {
  std::vector<std::string> out;
  std::istringstream in(lower_ascii(query));
  for (std::string w; in >> w;)
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  return out;
}

// Character pairs (by UTF-8 character) of a text without its white space.
std::set<std::string> pairs_of(const std::string& text) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && is_cont(static_cast<unsigned char>(text[i + n]))) ++n;
    std::string c = text.substr(i, n);
    if (!(c.size() == 1 && std::isspace(static_cast<unsigned char>(c[0])))) chars.push_back(c);
    i += n;
  }
  std::set<std::string> out;
  for (size_t i = 0; i + 1 < chars.size(); ++i) out.insert(chars[i] + chars[i + 1]);
  return out;
}

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

std::string snippet_at(const std::string& chunk, size_t at) {
  constexpr size_t kBefore = 60, kLen = 200;
  size_t start = char_start(chunk, at > kBefore ? at - kBefore : 0);
  size_t end = char_start(chunk, std::min(chunk.size(), start + kLen));
  if (start + kLen >= chunk.size()) end = chunk.size();
  std::string s;
  bool space = false;
  for (size_t i = start; i < end; ++i) {
    char c = chunk[i];
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !s.empty();
      continue;
    }
    if (space) s += ' ';
    space = false;
    s += c;
  }
  if (start > 0) s = "…" + s;
  if (end < chunk.size()) s += "…";
  return s;
}

double round4(double v) { return std::round(v * 10000) / 10000; }

// Scenario kb.search.stderr: see the file comment.
int kb_search(const standin::Invocation& inv) {
  if (auto raw = standin::scenario::param("kb.search.stderr")) {
    std::string text;
    for (size_t i = 0; i < raw->size(); ++i) {
      if ((*raw)[i] == '\\' && i + 1 < raw->size() && (*raw)[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += (*raw)[i];
      }
    }
    std::fprintf(stderr, "%s", text.c_str());
    return 1;
  }
  auto started = std::chrono::steady_clock::now();
  auto words = inv.positional({"-k", "--kb"});
  std::string query;
  for (const auto& w : words) query += (query.empty() ? "" : " ") + w;
  if (words_of(query).empty()) return standin::fail("查询不能为空");
  uint64_t k = 8;
  if (auto ks = inv.flag("-k")) {
    auto v = parse_id(*ks);
    if (!v || *v <= 0) return standin::fail("-k 必须是正整数：" + *ks);
    k = static_cast<uint64_t>(*v);
  }
  std::optional<int64_t> scope;
  if (auto s = inv.flag("--kb")) {
    scope = parse_id(*s);
    if (!scope) return standin::fail("知识库编号无效：" + *s);
    auto kb = standin::state::kb_entry(*scope);
    if (!kb) return standin::fail("知识库不存在：" + *s);
    if (kb->value("status", "") != "ready") return standin::fail("知识库 #" + *s + " 还没有建立索引");
  }

  struct Hit {
    json j;
    double score;
  };
  std::vector<Hit> hits;
  const auto terms = words_of(query);
  const auto query_pairs = pairs_of(lower_ascii(query));
  for (const json& kb : all_kbs()) {
    if (!kb.is_object() || !kb.contains("id") || !kb["id"].is_number_integer()) continue;
    int64_t id = kb["id"];
    if (scope && id != *scope) continue;
    if (kb.value("status", "") != "ready") continue;
    for (const auto& file : standin::state::kb_text_files(kb.value("folder", ""))) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      auto pieces = chunks_of(ss.str());
      for (size_t ci = 0; ci < pieces.size(); ++ci) {
        const std::string low = lower_ascii(pieces[ci]);
        size_t matched = 0, tf = 0, first = std::string::npos;
        for (const auto& t : terms) {
          size_t n = count_of(low, t);
          if (n) {
            ++matched;
            tf += n;
            first = std::min(first, low.find(t));
          }
        }
        double vector = 0;
        if (!query_pairs.empty()) {
          auto chunk_pairs = pairs_of(low);
          size_t shared = 0;
          for (const auto& p : query_pairs) shared += chunk_pairs.count(p);
          vector = static_cast<double>(shared) / static_cast<double>(query_pairs.size());
        }
        bool keyword = matched > 0;
        bool semantic = vector >= 0.6;
        if (!keyword && !semantic) continue;
        double kw = keyword ? 0.6 * matched / terms.size() + std::min(0.4, 0.1 * static_cast<double>(tf)) : 0;
        double score = round4(0.6 * kw + 0.4 * vector);
        json h = {{"kb", id},
                  {"file", file.string()},
                  {"chunk", ci},
                  {"snippet", snippet_at(pieces[ci], first == std::string::npos ? 0 : first)},
                  {"score", score},
                  {"vectorScore", round4(vector)},
                  {"matchedVector", semantic},
                  {"matchedKeyword", keyword}};
        hits.push_back({h, score});
      }
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  if (hits.size() > k) hits.resize(k);
  json arr = json::array();
  for (auto& h : hits) arr.push_back(std::move(h.j));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  uint64_t elapsed = static_cast<uint64_t>(std::max<long long>(ms, 1));
  double tps = std::round(static_cast<double>(query.size()) / 4.0 * 1000.0 / static_cast<double>(elapsed) * 10) / 10;
  json out = {{"query", query},
              {"hits", arr},
              {"timings", {{"tok_per_s", tps}, {"elapsed_ms", elapsed}, {"load_ms", 0}}}};
  if (inv.json) return standin::print_json(out);
  for (const json& h : arr)
    std::printf("%s %s\n  %s\n", quorvex_common::numtext::fixed(h["score"].get<double>(), 3).c_str(),
                h["file"].get<std::string>().c_str(),
                h["snippet"].get<std::string>().c_str());
  return 0;
}

standin::Registrar add_cmd({"kb", "add"}, kb_add);
standin::Registrar list_cmd({"kb", "list"}, kb_list);
standin::Registrar rm_cmd({"kb", "rm"}, kb_rm);
standin::Registrar search_cmd({"kb", "search"}, kb_search);
standin::jobs::FormRegistrar estimate_form("kb.index", "--estimate", kb_estimate);

}  // namespace cmd_kb
