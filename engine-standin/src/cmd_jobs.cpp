// The stand-in's long jobs: model and GPU-backend downloads, the models-folder
// migration, knowledge-base indexing, imports of local model files and
// fine-tune downloads. Each writes its progress to standard error in the line
// formats the desktop reads, takes a while (time-scaled), changes the shared
// state files when it is done, and stops once the desktop process is gone.
//
// Forms of these commands that are not jobs are handed on to whoever registers
// them (jobs::FormRegistrar): `download <id> --check`, `kb index <id>
// --estimate`, `config set models-dir <dir> --dry-run`.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/src/numtext.h"
#include "common/src/profile.h"
#include "engine-standin/src/catalog.h"
#include "engine-standin/src/jobs.h"
#include "engine-standin/src/models_move.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/volumes.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace standin {
namespace cmd_jobs {

constexpr const char* kArrow = "\xE2\xAC\x87 ";  // "⬇ "

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }
// A progress redraw: the next one overwrites it on a terminal.
void redraw(const std::string& line) { std::fprintf(stderr, "%s\r", line.c_str()); }

std::string pct_text(double pct) {
  if (std::fabs(pct - std::round(pct)) < 1e-9) return std::to_string(static_cast<int>(std::round(pct)));
  return quorvex_common::numtext::fixed(pct, 1);
}

std::string one_decimal(double v) {
  return quorvex_common::numtext::fixed(v, 1);
}

// A plausible download speed that wobbles from step to step.
std::string speed_at(int step) { return one_decimal(38.0 + (step * 37 % 11) * 1.7); }

std::string free_gb(const fs::path& near) {
  std::error_code ec;
  fs::path p = near;
  while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  auto info = fs::space(p.empty() ? fs::path("/") : p, ec);
  return one_decimal(ec ? 0.0 : static_cast<double>(info.available) / 1e9);
}

std::string safe(const std::string& s) {
  std::string out;
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_')
      out += c;
  return out.empty() || out == "." || out == ".." ? std::string("model") : out;
}

// Writes a small stand-in for a model's weights.
bool write_model_files(const fs::path& folder, const std::string& id, std::string& err) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    err = "无法创建目录 " + folder.string() + "：" + ec.message();
    return false;
  }
  std::ofstream out(folder / "model.gguf", std::ios::binary | std::ios::trunc);
  out << "stand-in weights for " << id << "\n";
  if (!out) {
    err = "无法写入 " + (folder / "model.gguf").string();
    return false;
  }
  return true;
}

std::string text_or(const json& obj, const char* key, const std::string& fallback) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : fallback;
}

std::string category_of(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n.find("asr") != std::string::npos) return "asr";
  if (n.find("ocr") != std::string::npos) return "ocr";
  if (n.find("embed") != std::string::npos) return "embed";
  return "chat";
}

// ------------------------------------------------------------------ download <id>

// Scenarios: the job scenarios of jobs.h under "download".
int download(const Invocation& inv) {
  if (int code; jobs::run_other_form(inv, code)) return code;
  auto pos = inv.positional({"--to", "--probe-path"});
  if (pos.empty()) return fail("用法：quorvex download <模型> [--to <目录>] [-y]");
  const std::string& id = pos[0];
  auto entry = catalog::find(id);
  if (!entry) return fail("模型目录里没有 " + id);
  auto to = inv.flag("--to");
  // A frontier model is too large for the system disk: it goes only onto an
  // external volume named with --to.
  if (!to && entry->value("frontier", false)) return fail(id + " 是前沿模型，请用 --to 指定外置盘");
  // --to names a registered volume by its id, or a folder.
  fs::path base = state::models_dir().path;
  if (to) {
    if (auto vol = volumes::by_id(*to)) {
      if (volumes::status_of(*vol) != "online") return fail("外置盘不可用：" + *to);
      base = fs::path(vol->value("mountPoint", "")) / "quorvex-models";
    } else {
      base = fs::absolute(fs::path(*to));
    }
  }
  fs::path folder = state::model_folder(base, id);

  jobs::watch_parent();
  jobs::Steps steps(inv.key);
  say("准备下载 " + id);
  say(std::string(kArrow) + "落位：" + folder.string() + "（/ 分区剩余 " + free_gb(base) + " GB）");
  for (int step = 0, pct = 0; pct <= 100; ++step, pct += 5) {
    steps.reach(pct);
    redraw(std::string(kArrow) + id + " " + std::to_string(pct) + "% " + speed_at(step) + " MB/s");
    steps.gate(std::to_string(pct));
    jobs::Steps::pause(120);
  }
  say("");
  say(std::string(kArrow) + "校验中 " + id + " (sha256)");
  jobs::Steps::pause(300);
  std::string err;
  if (!write_model_files(folder, id, err)) return fail(err);
  state::set_model_state(id, {true, folder.string(), quorvex_common::now_millis()});
  say("✓ 已安装 " + id + " → " + folder.string());
  return 0;
}

// ------------------------------------------------------------------ config set models-dir

fs::path default_models_dir() { return quorvex_common::profile::root() / "models"; }

// The partial copy being written, for the watch on the desktop to remove when
// it ends the job mid-copy; each file is copied under the lock, so the watch
// never removes a copy while a file is being written into it.
std::mutex g_copy_mu;
fs::path g_partial;

// Counts the files copied in this run, for the enospc-at scenario.
int g_files_copied = 0;

std::string no_space_text(const fs::path& where) {
  return "目标磁盘空间不足（No space left on device）：" + where.string();
}

bool copy_file_bytes(const fs::path& from, const fs::path& to, const std::string& key, std::string& err) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    err = "读取 " + from.string() + " 失败：" + std::strerror(errno);
    return false;
  }
  struct stat st {};
  ::fstat(in, &st);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    err = "写入 " + to.string() + " 失败：" + std::strerror(errno);
    ::close(in);
    return false;
  }
  ++g_files_copied;
  const long long full_at = scenario::param_int(key + ".enospc-at", -1);
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = "读取 " + from.string() + " 失败：" + std::strerror(errno);
      ok = n == 0;
      break;
    }
    // The disk fills up half way through this file.
    if (full_at == g_files_copied) n = n / 2;
    ssize_t w = ::write(out, buf, static_cast<size_t>(n));
    int e = errno;
    if (full_at == g_files_copied) {
      w = -1;
      e = ENOSPC;
    }
    if (w != n) {
      err = e == ENOSPC || e == EDQUOT ? no_space_text(to.parent_path())
                                        : "写入 " + to.string() + " 失败：" + std::strerror(e);
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    err = errno == ENOSPC || errno == EDQUOT ? no_space_text(to.parent_path()) : "写入 " + to.string() + " 失败";
    ok = false;
  }
  return ok;
}

// Copies a model folder into `partial`, one file at a time.
bool copy_tree(const fs::path& from, const fs::path& partial, const jobs::Steps& steps, const std::string& key,
               std::string& err) {
  std::error_code ec;
  fs::create_directories(partial, ec);
  if (ec) {
    err = "无法创建目录 " + partial.string() + "：" + ec.message();
    return false;
  }
  std::vector<fs::directory_entry> entries;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) {
    err = "读取 " + from.string() + " 失败：" + ec.message();
    return false;
  }
  std::sort(entries.begin(), entries.end());
  bool first = true;
  for (const auto& e : entries) {
    const fs::path dest = partial / e.path().lexically_relative(from);
    std::error_code te;
    if (e.is_directory(te)) {
      fs::create_directories(dest, te);
      if (te) {
        err = "无法创建目录 " + dest.string() + "：" + te.message();
        return false;
      }
      continue;
    }
    if (!e.is_regular_file(te)) continue;
    {
      std::lock_guard lock(g_copy_mu);
      if (!copy_file_bytes(e.path(), dest, key, err)) return false;
    }
    if (first) steps.gate("partial");
    first = false;
  }
  return true;
}

// Deletes a model's source once its target copy is whole.
bool delete_source(const fs::path& from, const jobs::Steps& steps, std::string& err) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  if (!files.empty()) {
    fs::remove(files.front(), ec);
    steps.gate("delete");
  }
  fs::remove_all(from, ec);
  if (ec) err = "删除 " + from.string() + " 失败：" + ec.message();
  return !ec;
}

// Moves one model folder so that an interruption at any point leaves a whole
// copy somewhere and a later run finishes the move (models_move.h).
bool move_model(const fs::path& from, const fs::path& to, const jobs::Steps& steps, const std::string& key,
                std::string& err) {
  namespace mm = standin::models_move;
  std::error_code ec;
  switch (mm::classify(from, to)) {
    case mm::AtTarget::Complete: return delete_source(from, steps, err);
    case mm::AtTarget::Conflict: err = "目标目录已有同名模型：" + to.filename().string(); return false;
    case mm::AtTarget::Partial:
      fs::remove_all(to, ec);
      if (ec) {
        err = "删除不完整的 " + to.string() + " 失败：" + ec.message();
        return false;
      }
      break;
    case mm::AtTarget::Absent: break;
  }
  const fs::path partial = to.parent_path() / ("." + to.filename().string() + ".partial");
  {
    std::lock_guard lock(g_copy_mu);
    g_partial = partial;
  }
  auto drop_partial = [&] {
    std::lock_guard lock(g_copy_mu);
    std::error_code rec;
    fs::remove_all(partial, rec);
    g_partial.clear();
  };
  fs::remove_all(partial, ec);
  if (!copy_tree(from, partial, steps, key, err)) {
    drop_partial();
    return false;
  }
  if (mm::classify(from, partial) != mm::AtTarget::Complete) {
    drop_partial();
    err = "复制 " + from.string() + " 后校验失败";
    return false;
  }
  fs::rename(partial, to, ec);
  if (ec) {
    drop_partial();
    err = "移动 " + from.string() + " 失败：" + ec.message();
    return false;
  }
  {
    std::lock_guard lock(g_copy_mu);
    g_partial.clear();
  }
  steps.gate("target");
  return delete_source(from, steps, err);
}

// Partial copies an interrupted run left at the target.
void remove_stale_partials(const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 9 && name.front() == '.' && name.ends_with(".partial")) stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove_all(p, ec);
}

// Scenarios: the job scenarios of jobs.h under "config.set.models-dir", with
// the gates "start" (nothing moved yet), "partial" (the first file of a model
// copied into its partial copy), "target" (a model's copy renamed into place,
// its source whole) and "delete" (the first file of a source deleted);
// config.set.models-dir.enospc-at=<n> (the disk fills up while the n-th file
// is copied); models-dir.dry-run.avail=<bytes> (the free space at the target).
int models_dir_set(const Invocation& inv) {
  namespace mm = standin::models_move;
  if (int code; jobs::run_other_form(inv, code)) return code;
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex config set models-dir <目录>|default|none [--migrate -y]");
  // "none" clears the setting (the default folder applies); "default" names
  // the default folder, for a migration back to it.
  bool to_default = pos[0] == "default" || pos[0] == "none";
  fs::path to = to_default ? default_models_dir() : fs::absolute(fs::path(pos[0]));
  auto config_value = to_default ? std::nullopt : std::optional<std::string>(to.string());

  if (!inv.has("--migrate")) {
    if (!state::set_config_text("models_dir", config_value)) return fail("写入配置失败");
    say("模型目录已设为 " + to.string());
    return 0;
  }
  if (!inv.has("-y")) return fail("迁移会移动全部模型，确认请加 -y");
  auto from = state::models_dir();
  if (from.source == "env") return fail("模型目录由环境变量 QUORVEX_MODELS_DIR 指定，不能迁移");
  if (auto why = mm::refuse_target(from.path, to)) return fail(*why);
  if (auto a = scenario::param("models-dir.dry-run.avail"); a && !mm::parse_u64(*a))
    return fail("场景 models-dir.dry-run.avail 的值不是数字：" + *a);
  mm::Plan plan = mm::plan(from.path, to);
  if (plan.conflict) return fail("目标目录已有同名模型：" + *plan.conflict);
  if (auto avail = mm::available(to); avail && *avail < plan.needed)
    return fail("目标位置磁盘空间不足：需要 " + quorvex_common::numtext::size_text(static_cast<double>(plan.needed)) +
                "，可用 " + quorvex_common::numtext::size_text(static_cast<double>(*avail)));
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail("无法创建目录 " + to.string() + "：" + ec.message());
  remove_stale_partials(to);

  // The desktop going away mid-copy takes the partial copy with it.
  jobs::watch_parent([] {
    g_copy_mu.lock();  // held until the process ends: no further file is copied
    std::error_code rec;
    if (!g_partial.empty()) fs::remove_all(g_partial, rec);
  });
  jobs::Steps steps(inv.key);
  const std::vector<fs::path>& models = plan.models;
  say("迁移模型目录：" + from.path.string() + " → " + to.string());
  steps.gate("start");
  constexpr int kParts = 4;  // progress lines per model
  const size_t n = models.size();
  for (size_t i = 0; i < n; ++i) {
    std::string name = models[i].filename().string();
    for (int k = 0; k < kParts; ++k) {
      double pct = 100.0 * static_cast<double>(i * kParts + k + 1) / static_cast<double>(n * kParts);
      steps.reach(pct);
      jobs::Steps::pause(80);
      say("迁移模型 " + pct_text(pct) + "% · " + name + " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
    }
    std::string err;
    if (!move_model(models[i], to / name, steps, inv.key, err)) return fail(err);
  }
  if (n == 0) say("模型 100% · 没有需要迁移的模型");

  // Recorded model folders follow the move.
  std::string old_prefix = from.path.lexically_normal().string();
  state::update("models", [&](json& all) {
    if (!all.is_object()) return;
    for (auto& [id, m] : all.items()) {
      if (!m.is_object() || !m.contains("path") || !m["path"].is_string()) continue;
      fs::path p(m["path"].get<std::string>());
      fs::path rel = p.lexically_normal().lexically_relative(old_prefix);
      if (!rel.empty() && !rel.string().starts_with("..")) m["path"] = (to / rel).string();
    }
  });
  if (!state::set_config_text("models_dir", config_value)) return fail("写入配置失败");
  say("✓ 迁移完成：" + std::to_string(n) + " 个模型，已切换到 " + to.string());
  return 0;
}

// ------------------------------------------------------------------ kb index <id> -y

void mark_kb(int64_t id, const char* status) {
  state::update_kb(id, [&](json& kb) {
    kb["status"] = status;
    kb.erase("jobPid");
  });
}

// Scenarios: the job scenarios of jobs.h under "kb.index".
int kb_index(const Invocation& inv) {
  if (int code; jobs::run_other_form(inv, code)) return code;
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex kb index <编号> -y");
  int64_t id = 0;
  try {
    size_t used = 0;
    id = std::stoll(pos[0], &used);
    if (used != pos[0].size()) throw std::invalid_argument("id");
  } catch (const std::exception&) {
    return fail("知识库编号无效：" + pos[0]);
  }
  auto kb = state::kb_entry(id);
  if (!kb) return fail("知识库不存在：" + pos[0]);
  if (!inv.has("-y")) return fail("索引需要确认：加 -y 开始，或先用 --estimate 查看预计规模");
  fs::path folder = kb->contains("folder") && (*kb)["folder"].is_string() ? (*kb)["folder"].get<std::string>() : "";
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    mark_kb(id, "failed");
    return fail("知识库目录不存在：" + folder.string());
  }

  auto files = state::kb_text_files(folder);
  uint64_t total = 0;
  for (const auto& f : files) total += state::kb_chunk_count(f);
  state::update_kb(id, [](json& e) {
    e["status"] = "indexing";
    e["chunks"] = 0;
    e["jobPid"] = ::getpid();
  });
  auto failed = [id] { mark_kb(id, "failed"); };
  jobs::watch_parent(failed);
  jobs::Steps steps(inv.key);
  say("索引知识库 " + std::to_string(id) + "：" + std::to_string(files.size()) + " 个文件，共 " +
      std::to_string(total) + " 块");
  steps.gate("start");
  uint64_t done = 0;
  for (const auto& f : files) {
    uint64_t chunks = state::kb_chunk_count(f);
    for (uint64_t c = 0; c < chunks; ++c) {
      steps.reach(100.0 * static_cast<double>(done) / static_cast<double>(total), failed);
      jobs::Steps::pause(25);
      ++done;
      state::update_kb(id, [done](json& e) { e["chunks"] = done; });
      redraw("嵌入中 " + std::to_string(done) + "/" + std::to_string(total) + " 块 · " + f.filename().string());
    }
  }
  steps.reach(100, failed);
  state::update_kb(id, [total](json& e) {
    e["status"] = "ready";
    e["chunks"] = total;
    e.erase("jobPid");
  });
  say("");
  say("✓ 索引完成：" + std::to_string(total) + " 块");
  return 0;
}

// ------------------------------------------------------------------ import add <path>

// Whether two files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 16), by(1 << 16);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  return x.eof() && y.eof();
}

// Copies the file into the models folder (a hidden ".part" file first),
// checks the copy byte for byte, puts it in place and records it; only then,
// with --move, deletes the source. A job that ends early (killed, failed, the
// desktop gone) leaves at most the ".part" file and never loses the source;
// the next scan or import removes that file once its writer is gone.
//
// Scenarios: the job scenarios of jobs.h under "import.add", and, for the one
// file of that name among several imports:
//   import.add.fail-name=<file name>[:<msg>]  "Error: <msg>" and exit 1 half way
//   import.add.hang-name=<file name>          stop after the first progress line
//                                             until killed or orphaned
int import_add(const Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex import add <模型文件> [--move] -y");
  fs::path src = fs::absolute(fs::path(pos[0]));
  std::error_code ec;
  if (!fs::is_regular_file(src, ec)) return fail("找不到模型文件：" + src.string());
  bool move = inv.has("--move");
  if (move && !inv.has("-y")) return fail("移动会删除原文件，确认请加 -y");

  std::string name = src.filename().string();
  std::string stem = safe(src.stem().string());
  std::string id = "local/" + stem;
  fs::path folder = state::models_dir().path / "imported" / stem;
  fs::path dest = folder / name;
  // The part file names its writer, so a later scan or import can tell the
  // part of an import that died from one still being written.
  jobs::remove_stale_import_parts(state::models_dir().path);
  fs::path part = folder / ("." + name + "." + std::to_string(::getpid()) + ".part");
  fs::create_directories(folder, ec);
  if (ec) return fail("无法创建目录 " + folder.string() + "：" + ec.message());

  auto cleanup = [part] {
    std::error_code e;
    fs::remove(part, e);
  };
  auto by_name = [&name](const char* scenario_name) -> std::optional<std::string> {
    auto p = scenario::param(scenario_name);
    if (!p) return std::nullopt;
    std::string file = *p, msg;
    if (auto colon = p->find(':'); colon != std::string::npos) {
      file = p->substr(0, colon);
      msg = p->substr(colon + 1);
    }
    if (file != name) return std::nullopt;
    return msg.empty() ? "stand-in failure importing " + name : msg;
  };
  jobs::watch_parent(cleanup);
  jobs::Steps steps(inv.key);
  say("导入 " + src.string());
  uint64_t size = fs::file_size(src, ec);
  {
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
      cleanup();
      return fail("无法复制到 " + dest.string());
    }
    constexpr int kSteps = 20;
    uint64_t piece = std::max<uint64_t>(1, (size + kSteps - 1) / kSteps);
    std::vector<char> buf(piece);
    uint64_t copied = 0;
    for (int step = 0; step <= kSteps; ++step) {
      int pct = size == 0 ? 100 : static_cast<int>(100 * copied / size);
      steps.reach(pct, cleanup);
      redraw(std::string(kArrow) + "复制中 " + name + " " + std::to_string(pct) + "% " + speed_at(step) + " MB/s");
      if (step == 0 && by_name("import.add.hang-name"))
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      if (pct >= 50)
        if (auto msg = by_name("import.add.fail-name")) {
          cleanup();
          return fail(*msg);
        }
      if (copied >= size) break;
      in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece, size - copied)));
      out.write(buf.data(), in.gcount());
      copied += static_cast<uint64_t>(in.gcount());
      if (in.gcount() == 0) break;
      jobs::Steps::pause(60);
    }
    out.close();
    if (!out || copied != size) {
      cleanup();
      return fail("写入 " + dest.string() + " 失败");
    }
  }
  say("");
  for (int pct = 0; pct <= 100; pct += 50) {
    redraw(std::string(kArrow) + "校验 " + name + " " + std::to_string(pct) + "% " + speed_at(pct) + " MB/s");
    jobs::Steps::pause(50);
  }
  if (!same_bytes(src, part)) {
    cleanup();
    return fail("复制校验失败：" + name);
  }
  fs::rename(part, dest, ec);
  if (ec) {
    cleanup();
    return fail("无法放入模型目录：" + ec.message());
  }
  say("");

  json entry = {{"id", id},           {"name", src.stem().string()}, {"source", "import"},
                {"category", category_of(name)}, {"installed", true}, {"ggufPath", dest.string()},
                {"sizeBytes", size}};
  state::update("imports", [&](json& all) {
    if (!all.is_object()) all = json::object();
    if (!all.contains("models") || !all["models"].is_array()) all["models"] = json::array();
    json& models = all["models"];
    for (json& m : models)
      if (text_or(m, "id", "") == id) {
        m = entry;
        return;
      }
    models.push_back(entry);
  });
  // The copy is complete, checked and recorded: the source may go now.
  if (move) fs::remove(src, ec);
  say("✓ 已导入 " + id);
  return 0;
}

// ------------------------------------------------------------------ backends download <name> -y

// Scenarios: the job scenarios of jobs.h under "backends.download".
int backends_download(const Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex backends download <名称> -y");
  const std::string& name = pos[0];
  if (!inv.has("-y")) return fail("下载 GPU 后端需要确认：加 -y");
  jobs::watch_parent();
  jobs::Steps steps(inv.key);
  say("下载 GPU 后端 " + name);
  for (int step = 0, pct = 0; pct <= 100; ++step, pct += 5) {
    steps.reach(pct);
    redraw(std::string(kArrow) + name + " " + std::to_string(pct) + "% " + speed_at(step) + " MB/s");
    jobs::Steps::pause(100);
  }
  say("");
  say(std::string(kArrow) + "校验中 " + name);
  jobs::Steps::pause(200);
  state::update("backends", [&](json& all) {
    if (!all.is_object()) all = json::object();
    if (!all.contains("installed") || !all["installed"].is_array()) all["installed"] = json::array();
    for (const json& n : all["installed"])
      if (n == name) return;
    all["installed"].push_back(name);
  });
  say("✓ GPU 后端已安装：" + name);
  return 0;
}

// ------------------------------------------------------------------ finetune download <job>

// Scenarios: the job scenarios of jobs.h under "finetune.download".
int finetune_download(const Invocation& inv) {
  auto pos = inv.positional();
  if (pos.empty()) return fail("用法：quorvex finetune download <任务>");
  const std::string& job_id = pos[0];
  json all = state::read("finetune");
  if (!all.is_object() || !all.contains("jobs") || !all["jobs"].is_object() || !all["jobs"].contains(job_id))
    return fail("找不到微调任务：" + job_id);
  json job = all["jobs"][job_id];
  std::string status = text_or(job, "status", "");
  if (status == "failed" || status == "cancelled" || status == "canceled")
    return fail("微调任务没有成功完成，无法下载：" + job_id);

  std::string model_id = "ft-" + safe(job_id);
  fs::path folder = state::models_dir().path / "finetuned" / safe(job_id);
  jobs::watch_parent();
  jobs::Steps steps(inv.key);
  say("下载微调结果 " + job_id);
  // Eighths, rounded down (0, 12, 25, 37, …): each line is written before the
  // job scenarios look at it, so "hang=37" and "gate=37" stop with "37%" as
  // the last progress line.
  for (int step = 0; step <= 8; ++step) {
    int pct = step * 100 / 8;
    say("下载中 " + std::to_string(pct) + "%");
    steps.reach(pct);
    steps.gate(std::to_string(pct));
    jobs::Steps::pause(100);
  }
  say("解压中…");
  jobs::Steps::pause(150);
  std::string err;
  if (!write_model_files(folder, model_id, err)) return fail(err);
  std::error_code ec;
  uint64_t bytes = fs::file_size(folder / "model.gguf", ec);
  json entry = {{"id", model_id},
                {"name", text_or(job, "name", text_or(job, "recipe", "微调模型 " + job_id))},
                {"baseId", text_or(job, "baseId", "")},
                {"category", text_or(job, "category", "chat")},
                {"installed", true},
                {"path", folder.string()},
                {"bytes", bytes}};
  state::update("finetune", [&](json& ft) {
    if (!ft.is_object()) ft = json::object();
    if (!ft.contains("models") || !ft["models"].is_array()) ft["models"] = json::array();
    for (json& m : ft["models"])
      if (text_or(m, "id", "") == model_id) {
        m = entry;
        return;
      }
    ft["models"].push_back(entry);
  });
  say("✓ 已安装 " + model_id);
  return 0;
}

Registrar r_download({"download"}, download);
Registrar r_models_dir({"config", "set", "models-dir"}, models_dir_set);
Registrar r_kb_index({"kb", "index"}, kb_index);
Registrar r_import_add({"import", "add"}, import_add);
Registrar r_backends({"backends", "download"}, backends_download);
Registrar r_finetune({"finetune", "download"}, finetune_download);

}  // namespace cmd_jobs
}  // namespace standin
