/*
 * Keeps small JSON documents on disk and hands them out as whole values. Plain reads take no lock:
 * they rely on update() swapping in a finished file by rename. Changes go through update(), which
 * holds the document's lock from reading the old value until the new one is in place. The model
 * and knowledge-base helpers build on these two and check a member's type before using it. The
 * remaining functions find the models folder, edit config.toml by their own parse and rename, and
 * list and measure the text files to index.
 */
#include "engine-standin/src/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "common/src/config.h"
#include "common/src/profile.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace standin::state {
namespace {

fs::path file_of(std::string_view name) { return dir() / (std::string(name) + ".json"); }

// Passing false to parse() turns a syntax error into a discarded value instead of an exception.
// Missing and broken files thus both come back as null, and every change function given to
// update() has to cope with null.
json parse_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  json v = json::parse(ss.str(), nullptr, false);
  return v.is_discarded() ? json(nullptr) : v;
}

// An exclusive flock held for the object's lifetime.
class FileLock {
 public:
  explicit FileLock(const fs::path& p) {
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor; an inherited
    // copy would hold the flock after this object has closed its own.
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    // Closing the descriptor releases the flock. The lock file stays on disk, since deleting it
    // would let a newcomer lock a new file of the same name while others still wait on the old
    // one.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Drops every other character, so "org/model:7b" becomes "orgmodel7b" and no separator survives.
// An empty result, "." or ".." would name the models folder itself or its parent, hence the fixed
// name instead.
std::string safe_file_name(const std::string& id) {
  std::string out;
  for (char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_')
      out += c;
  if (out.empty() || out == "." || out == "..") out = "model";
  return out;
}

}  // namespace

fs::path dir() {
  fs::path base;
  if (auto p = quorvex_common::profile::dir(); p.ok())
    base = *p;
  else
    base = quorvex_common::profile::root();
  fs::path d = base / "standin";
  std::error_code ec;
  fs::create_directories(d, ec);
  return d;
}

json read(std::string_view name) { return parse_file(file_of(name)); }

// The lock sits on a separate file because the rename replaces the target, and a lock on the old
// target would not stop someone opening the new one. `change` runs with the lock held and must not
// call update() for the same name: the second flock would wait for the first forever.
json update(std::string_view name, const std::function<void(json&)>& change) {
  fs::path target = file_of(name);
  FileLock lock(dir() / (std::string(name) + ".lock"));
  json v = parse_file(target);
  change(v);
  // The temporary file lies beside the target so that the rename stays within one file system, and
  // the process id keeps it apart from other processes' files, as in models.json.4242.tmp.
  fs::path tmp = target;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  {
    // The block ends before the rename so that the stream is flushed and closed by then; otherwise
    // the tail of the text could still be in the buffer when the file becomes visible.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // A text that is not UTF-8 is written with replacement characters rather
    // than thrown over halfway through a change.
    out << v.dump(2, ' ', false, json::error_handler_t::replace);
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  // After a failed rename the old document still stands, so only the temporary file needs
  // removing.
  if (ec) fs::remove(tmp, ec);
  return v;
}

// Nothing is returned when the entry is missing or no object; inside an entry, a member that is
// missing or of the wrong type keeps its default. A negative installedAt is not unsigned and so
// reads as 0.
std::optional<ModelState> model_state(const std::string& id) {
  json all = read("models");
  if (!all.is_object() || !all.contains(id) || !all[id].is_object()) return std::nullopt;
  const json& m = all[id];
  ModelState s;
  if (m.contains("installed") && m["installed"].is_boolean()) s.installed = m["installed"].get<bool>();
  if (m.contains("path") && m["path"].is_string()) s.path = m["path"].get<std::string>();
  if (m.contains("installedAt") && m["installedAt"].is_number_unsigned())
    s.installed_at = m["installedAt"].get<uint64_t>();
  return s;
}

void set_model_state(const std::string& id, const ModelState& s) {
  update("models", [&](json& all) {
    // A null or otherwise unsuitable document starts over as an empty object, because indexing an
    // array or a text by key would throw.
    if (!all.is_object()) all = json::object();
    all[id] = {{"installed", s.installed}, {"path", s.path}, {"installedAt", s.installed_at}};
  });
}

ModelsDir models_dir() {
  // A variable that is set but empty counts as unset, and so does an empty models_dir in the
  // config below.
  if (const char* env = std::getenv("QUORVEX_MODELS_DIR"); env && *env) return {fs::path(env), "env"};
  if (auto c = quorvex_common::config::Config::load(); c.ok() && c->models_dir && !c->models_dir->empty())
    return {fs::path(*c->models_dir), "config"};
  return {quorvex_common::profile::root() / "models", "default"};
}

fs::path model_folder(const fs::path& models_dir, const std::string& id) {
  return models_dir / safe_file_name(id);
}

// The whole table is parsed and written out again, so other keys keep their values but comments
// and layout are not carried over. A file that cannot be opened counts as an empty table.
bool set_config_text(const std::string& key, const std::optional<std::string>& value) {
  auto pdir = quorvex_common::profile::dir();
  if (!pdir.ok()) return false;
  fs::path file = *pdir / "config.toml";
  toml::table table;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      try {
        table = toml::parse(std::string_view(ss.str()), std::string_view(file.string()));
      } catch (const toml::parse_error&) {
        return false;  // never overwrite a file we cannot read
      }
    }
  }
  if (value)
    table.insert_or_assign(key, *value);
  else
    table.erase(key);
  fs::path tmp = file;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // With these two flags cleared, texts come out as double-quoted strings on one line, and a
    // line break in a value is written as an escape.
    out << toml::toml_formatter{table, toml::toml_formatter::default_flags &
                                           ~toml::format_flags::allow_multi_line_strings &
                                           ~toml::format_flags::allow_literal_strings}
        << "\n";
    // Leaving before the rename keeps the old config.toml in place.
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

std::optional<json> kb_entry(int64_t id) {
  json all = read("kbs");
  if (!all.is_object() || !all.contains("kbs") || !all["kbs"].is_array()) return std::nullopt;
  for (const json& kb : all["kbs"])
    if (kb.is_object() && kb.contains("id") && kb["id"].is_number_integer() && kb["id"].get<int64_t>() == id)
      return kb;
  return std::nullopt;
}

bool update_kb(int64_t id, const std::function<void(json&)>& change) {
  bool found = false;
  // When no entry matches, update() still writes the document back as it was read; only `found`
  // tells the caller. `change` runs under the lock of "kbs", so it must not update that document
  // itself.
  update("kbs", [&](json& all) {
    if (!all.is_object() || !all.contains("kbs") || !all["kbs"].is_array()) return;
    for (json& kb : all["kbs"]) {
      if (kb.is_object() && kb.contains("id") && kb["id"].is_number_integer() && kb["id"].get<int64_t>() == id) {
        change(kb);
        found = true;
        return;
      }
    }
  });
  return found;
}

std::vector<fs::path> kb_text_files(const fs::path& folder) {
  static const char* const kExt[] = {".txt", ".md",  ".markdown", ".rst",  ".org", ".csv", ".tsv", ".json",
                                     ".jsonl", ".html", ".htm", ".xml", ".yaml", ".yml", ".tex", ".log"};
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  // increment() sets `ec` afresh, so a failed type check on one entry does not end the walk. A
  // folder that cannot be opened gives an empty list.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().starts_with(".")) {
      // Skipping the entry alone would still descend into a hidden folder; this call cancels that
      // descent.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string ext = p.extension().string();
    // Makes "NOTES.MD" match ".md". The unsigned char parameter matters because tolower() is
    // undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* e : kExt)
      if (ext == e) {
        out.push_back(p);
        break;
      }
  }
  // Directory iteration has no fixed order; sorting gives the same list for the same files.
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t kb_chunk_count(const fs::path& file) {
  std::error_code ec;
  uint64_t size = fs::file_size(file, ec);
  if (ec) return 0;
  // Adding 999 before dividing by 1000 rounds up: 2500 bytes give 3499 / 1000 = 3 chunks, 1000
  // bytes give 1, and an empty file gives 0.
  return (size + kKbChunkBytes - 1) / kKbChunkBytes;
}

}  // namespace standin::state
