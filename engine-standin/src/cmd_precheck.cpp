// Questions asked before a long job, answered as forms of the job commands
// (the jobs themselves live in cmd_jobs.cpp, which hands these forms on):
//
//   download <id> --check [--probe-path <folder>] [--speed-probe] [--json]
//       whether the download can go ahead. A frontier model answers with the
//       self-check rows: memory, the drive checks of the probe path
//       (volume_space, volume_fs, volume_not_system), the read and write
//       speeds (runtime_profile, download_eligible; measured only with
//       --speed-probe) and the risk acknowledgement (risk_ack). Any other
//       model answers whether it fits this machine.
//   config set models-dir <dir>|default --migrate --dry-run [--json]
//       what a migration to <dir> would move and whether it has room.
//
// Scenarios: download.check.external (every probe path counts as an external
// drive), download.check.speed=<MB/s> (the speed probe measures that),
// download.check.free-gb=<n> (the probe path has n GB free).
// models-dir.dry-run.needed=<bytes> and models-dir.dry-run.avail=<bytes> (the
// dry run reports those figures).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/src/numtext.h"
#include "common/src/profile.h"
#include "engine-standin/src/catalog.h"
#include "engine-standin/src/jobs.h"
#include "engine-standin/src/models_move.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"
#include "engine-standin/src/state.h"
#include "engine-standin/src/volumes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace cmd_precheck {

std::string gb_text(double bytes) {
  return quorvex_common::numtext::fixed(bytes / 1e9, 1);
}

json row(const char* id, bool ok, std::string message, bool pending = false, bool advisory = false) {
  json r = {{"id", id}, {"ok", ok}, {"message", std::move(message)}};
  if (pending) r["pending"] = true;
  if (advisory) r["advisory"] = true;
  return r;
}

// Megabytes per second writing (and then reading back) a probe file in `dir`.
struct Speeds {
  double write = 0;
  double read = 0;
};
std::optional<Speeds> measure(const fs::path& dir) {
  if (auto fixed = standin::scenario::param("download.check.speed")) {
    double v = quorvex_common::numtext::strtod_c(fixed->c_str(), nullptr);
    return Speeds{v, v * 1.6};
  }
  constexpr size_t kBytes = 16u << 20;
  std::vector<char> buf(1u << 20, 'q');
  fs::path probe = dir / ".quorvex-speed-probe.tmp";
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  for (size_t done = 0; done < kBytes; done += buf.size())
    if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
      ::close(fd);
      ::unlink(probe.c_str());
      return std::nullopt;
    }
  ::fsync(fd);
  ::close(fd);
  auto t1 = clock::now();
  fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
  auto t2 = clock::now();
  ::unlink(probe.c_str());
  auto mbps = [](clock::duration d) {
    double s = std::max(std::chrono::duration<double>(d).count(), 1e-4);
    return std::round(static_cast<double>(kBytes) / 1e6 / s);
  };
  return Speeds{mbps(t1 - t0), mbps(t2 - t1)};
}

bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

json frontier_checks(const json& m, const std::optional<fs::path>& probe, bool speed_probe) {
  json checks = json::array();
  double mem = standin::catalog::machine_memory_gb();
  double need_gb = m.value("min_mac_gb", 0);
  using quorvex_common::numtext::fixed;
  const std::string mem_msg = need_gb <= mem ? "本机内存 " + fixed(mem, 0) + " GB，满足 " + fixed(need_gb, 0) + " GB 的要求"
                                             : "本机内存 " + fixed(mem, 0) + " GB，需要 " + fixed(need_gb, 0) + " GB";
  checks.push_back(row("memory", need_gb <= mem, mem_msg));

  const double size = static_cast<double>(m.value("size_bytes", uint64_t{0}));
  if (!probe) {
    checks.push_back(row("volume_space", false, "请先选择存放的外置盘", true));
    checks.push_back(row("volume_fs", false, "请先选择存放的外置盘", true));
    checks.push_back(row("volume_not_system", false, "请先选择存放的外置盘", true));
    checks.push_back(row("runtime_profile", false, "尚未测速", true, true));
    checks.push_back(row("download_eligible", false, "尚未测速", true));
  } else {
    std::error_code ec;
    auto space = fs::space(*probe, ec);
    double avail = ec ? 0 : static_cast<double>(space.available);
    // A simulated drive of a given size, so a test need not own one.
    if (long long gb = standin::scenario::param_int("download.check.free-gb", -1); gb >= 0)
      avail = static_cast<double>(gb) * 1e9;
    double need = size * 1.1;
    checks.push_back(row("volume_space", avail >= need,
                         "剩余 " + gb_text(avail) + " GB，需要 " + gb_text(need) + " GB"));
    struct statfs sf {};
    bool fat = ::statfs(probe->c_str(), &sf) == 0 && sf.f_type == 0x4d44;  // FAT: no file over 4 GB
    checks.push_back(row("volume_fs", !fat, fat ? "FAT32 格式放不下超过 4 GB 的文件，请换成 exFAT 或 APFS" : "磁盘格式可用"));
    bool external = standin::scenario::active("download.check.external") || !same_device(*probe, "/");
    checks.push_back(row("volume_not_system", external, external ? "外置盘" : "这是系统盘，请选择外置盘"));
    if (speed_probe) {
      auto s = measure(*probe);
      if (!s) {
        checks.push_back(row("runtime_profile", false, "测速失败：无法写入该目录", false, true));
        checks.push_back(row("download_eligible", false, "测速失败：无法写入该目录"));
      } else {
        const std::string r = "读取 " + fixed(s->read, 0) + " MB/s";
        const std::string w = "写入 " + fixed(s->write, 0) + " MB/s";
        checks.push_back(row("runtime_profile", s->read >= 200, r, false, true));
        checks.push_back(row("download_eligible", s->write >= 100, std::string(w) + (s->write >= 100 ? "" : "，偏慢")));
      }
    } else {
      // Not measured yet: undecided, and no reason to hold the download back
      // (a slow drive shows only once a speed test has found it slow).
      checks.push_back(row("runtime_profile", true, "尚未测速", true, true));
      checks.push_back(row("download_eligible", true, "尚未测速", true));
    }
  }
  checks.push_back(row("risk_ack", false, "需要确认已了解风险"));
  return checks;
}

int download_check(const standin::Invocation& inv) {
  auto pos = inv.positional({"--probe-path", "--to"});
  if (pos.empty()) return standin::fail("用法：quorvex download <模型> --check [--probe-path <目录>] [--speed-probe]");
  auto m = standin::catalog::find(pos[0]);
  if (!m) return standin::fail("未知模型：" + pos[0]);
  std::optional<fs::path> probe;
  if (auto p = inv.flag("--probe-path")) {
    std::error_code ec;
    if (!fs::is_directory(*p, ec)) return standin::fail("探测路径不存在：" + *p);
    probe = fs::absolute(*p);
  }
  json out;
  if (m->value("frontier", false)) {
    out = {{"model", pos[0]}, {"frontier", true}, {"checks", frontier_checks(*m, probe, inv.has("--speed-probe"))}};
    if (probe) {
      auto vol = standin::volumes::containing(*probe);
      out["volume"] = vol ? (*vol)["id"] : json();
    }
  } else {
    bool fits = (*m)["fit"].value("level", "") != "cant_run";
    std::string msg;
    if (!fits)
      msg = "这个模型至少需要 " + std::to_string(m->value("min_mac_gb", 0)) + " GB 内存，本机只有 " +
            quorvex_common::numtext::fixed(standin::catalog::machine_memory_gb(), 0) + " GB";
    out = {{"model", pos[0]}, {"frontier", false}, {"fits", fits}, {"message", msg}};
  }
  if (inv.json) return standin::print_json(out);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int migrate_dry_run(const standin::Invocation& inv) {
  namespace mm = standin::models_move;
  auto pos = inv.positional();
  if (pos.empty()) return standin::fail("用法：quorvex config set models-dir <目录>|default --migrate --dry-run");
  if (!inv.has("--migrate")) return standin::fail("--dry-run 只能和 --migrate 一起用");
  fs::path to = pos[0] == "default" || pos[0] == "none" ? quorvex_common::profile::root() / "models" : fs::absolute(fs::path(pos[0]));
  auto from = standin::state::models_dir();
  if (from.source == "env") return standin::fail("模型目录由环境变量 QUORVEX_MODELS_DIR 指定，不能迁移");
  if (auto why = mm::refuse_target(from.path, to)) return standin::fail(*why);

  // Every model is copied and checked before its source goes, so the target
  // needs room for all of it, whichever device it is on.
  mm::Plan plan = mm::plan(from.path, to);
  uint64_t needed = plan.needed;
  // Fixed figures for tests of the room rule.
  if (auto n = standin::scenario::param("models-dir.dry-run.needed")) {
    auto v = mm::parse_u64(*n);
    if (!v) return standin::fail("场景 models-dir.dry-run.needed 的值不是数字：" + *n);
    needed = *v;
  }
  if (auto a = standin::scenario::param("models-dir.dry-run.avail"); a && !mm::parse_u64(*a))
    return standin::fail("场景 models-dir.dry-run.avail 的值不是数字：" + *a);
  json out = {{"from", from.path.string()}, {"to", to.string()}, {"models", plan.models.size()},
              {"bytes", plan.bytes}, {"needed", needed}};
  if (auto avail = mm::available(to)) out["avail"] = *avail;
  if (inv.json) return standin::print_json(out);
  std::printf("将迁移 %llu 个模型，共 %s GB\n", static_cast<unsigned long long>(plan.models.size()),
              gb_text(static_cast<double>(plan.bytes)).c_str());
  return 0;
}

standin::jobs::FormRegistrar check_form("download", "--check", download_check);
standin::jobs::FormRegistrar dry_run_form("config.set.models-dir", "--dry-run", migrate_dry_run);

}  // namespace cmd_precheck
