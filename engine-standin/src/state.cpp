#include "engine-standin/src/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/src/config.h"
#include "common/src/profile.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace standin::state {
namespace {

fs::path file_of(std::string_view name) { return dir() / (std::string(name) + ".json"); }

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
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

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

json update(std::string_view name, const std::function<void(json&)>& change) {
  fs::path target = file_of(name);
  FileLock lock(dir() / (std::string(name) + ".lock"));
  json v = parse_file(target);
  change(v);
  fs::path tmp = target;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << v.dump(2);
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
  return v;
}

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
    if (!all.is_object()) all = json::object();
    all[id] = {{"installed", s.installed}, {"path", s.path}, {"installedAt", s.installed_at}};
  });
}

ModelsDir models_dir() {
  if (const char* env = std::getenv("QUORVEX_MODELS_DIR"); env && *env) return {fs::path(env), "env"};
  if (auto c = quorvex_common::config::Config::load(); c.ok() && c->models_dir && !c->models_dir->empty())
    return {fs::path(*c->models_dir), "config"};
  return {quorvex_common::profile::root() / "models", "default"};
}

fs::path model_folder(const fs::path& models_dir, const std::string& id) {
  return models_dir / safe_file_name(id);
}

}  // namespace standin::state
