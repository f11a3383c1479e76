// Long jobs run against the stand-in engine: what the starters run, the logs
// the readers follow while a job runs, the results jobs leave behind, and that
// no job outlives a kill or its desktop process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/serve/jobfiles.h"
#include "desktop/src/serve/process.h"
#include "desktop/src/serve/serve.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace fs = std::filesystem;
namespace serve = tavorin_desktop::serve;
namespace process = tavorin_desktop::process;
namespace jobfiles = tavorin_desktop::jobfiles;
using quorvex::testing::ScopedEnv;
using nlohmann::json;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using namespace std::chrono_literals;

namespace {

const std::string kPid = std::to_string(process::self_pid());

TEST(JobSpecs, ArgumentsAndLogNames) {
  struct Case {
    const char* name;
    serve::JobSpec got, want;
  };
  const Case cases[] = {
      {"download, no folder, no confirm", serve::download_job("lumo-8b", false, std::nullopt),
       {{"download", "lumo-8b"}, "quorvex-download-lumo-8b.log"}},
      {"download with folder and confirm; the id loses '/' and ':' in the log name",
       serve::download_job("org/lumo:8b_q4.K", true, "/Volumes/Big Disk"),
       {{"download", "org/lumo:8b_q4.K", "--to", "/Volumes/Big Disk", "-y"}, "quorvex-download-orglumo8b_q4.K.log"}},
      {"download confirm only", serve::download_job("a", true, std::nullopt), {{"download", "a", "-y"}, "quorvex-download-a.log"}},
      {"migrate", serve::migrate_job("/data/models"),
       {{"config", "set", "models-dir", "/data/models", "--migrate", "-y"}, "quorvex-migrate.log"}},
      {"kb index", serve::kb_index_job(42), {{"kb", "index", "42", "-y"}, "quorvex-kb-index-42.log"}},
      {"kb index, negative id", serve::kb_index_job(-1), {{"kb", "index", "-1", "-y"}, "quorvex-kb-index--1.log"}},
      {"import, copy: -y without --move", serve::import_add_job("/m/x.gguf", false, 3),
       {{"import", "add", "/m/x.gguf", "-y"}, "quorvex-import-" + kPid + "-3.log"}},
      {"import, move", serve::import_add_job("/m/x.gguf", true, 4),
       {{"import", "add", "/m/x.gguf", "--move", "-y"}, "quorvex-import-" + kPid + "-4.log"}},
      {"backend, the space is dropped from the log name", serve::backends_download_job("cuda 12"),
       {{"backends", "download", "cuda 12", "-y"}, "quorvex-backend-cuda12.log"}},
      {"fine-tune job id is made safe too", serve::finetune_download_job("../ft/job 7"),
       {{"finetune", "download", "../ft/job 7"}, "quorvex-ft-download-..ftjob7.log"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.args, c.want.args) << c.name;
    EXPECT_EQ(c.got.log_name, c.want.log_name) << c.name;
  }
}

class Jobs : public ::testing::Test {
 protected:
  // The stand-in's state files of the test's profile.
  fs::path state_file(const std::string& name) const {
    return home_.product() / "profiles" / "default" / "standin" / (name + ".json");
  }
  json state(const std::string& name) const {
    return json::parse(read_file(state_file(name)), nullptr, false);
  }
  void scenario(const std::string& s) { scenario_.set(s); }
  void time_scale(double s) { scale_.set(std::to_string(s)); }

  // Calls `tick` every few milliseconds while the child runs; its exit status.
  process::ExitStatus run_to_end(process::Child& c, const std::function<void()>& tick = {},
                                 std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto r = c.try_wait();
      if (r.ok() && *r) return **r;
      if (tick) tick();
      std::this_thread::sleep_for(5ms);
    }
    (void)c.kill_and_reap();
    ADD_FAILURE() << "the job did not end";
    return {};
  }

  TempHome home_;
  ScopedEnv xdg_{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.1"};
  ScopedEnv scenario_{"QUORVEX_STANDIN_SCENARIO", std::nullopt};
};

TEST_F(Jobs, DownloadProgressIsReadWhileItRunsAndTheModelEndsInstalled) {
  time_scale(0.3);
  auto job = serve::download_spawn("lumo-8b", false, std::nullopt);
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ(job->log, *jobfiles::dir() / "quorvex-download-lumo-8b.log");

  std::vector<int> seen;
  std::optional<std::string> dest;
  auto status = run_to_end(job->child, [&] {
    auto text = jobfiles::read_utf8(job->log).value_or("");
    if (!dest) dest = serve::parse_download_destination(text);
    if (auto p = serve::parse_download_progress(text)) {
      int pct = std::stoi(p->pct);
      if (seen.empty() || seen.back() != pct) seen.push_back(pct);
      EXPECT_FALSE(p->speed.empty());
    }
  });
  EXPECT_TRUE(status.success());
  ASSERT_GE(seen.size(), 3u) << "progress was not seen while the job ran";
  EXPECT_LT(seen.front(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  fs::path folder = home_.product() / "models" / "lumo-8b";
  EXPECT_EQ(dest, folder.string());

  // The finished log ends with the completion line, which is no progress.
  std::string text = read_file(job->log);
  EXPECT_EQ(serve::parse_download_progress(text), std::nullopt);
  EXPECT_NE(text.find("校验中"), std::string::npos);
  // The job was told who started it.
  EXPECT_NE(text.find("跟随桌面进程 " + kPid), std::string::npos);

  // The engine's model list now shows it installed, in that folder.
  auto listed = serve::engine_cmd_capture({"list", "--json"});
  ASSERT_TRUE(listed);
  json list = json::parse(*listed), entry;
  for (const json& m : list["models"])
    if (m["id"] == "lumo-8b") entry = m;
  EXPECT_EQ(entry["installed"], true) << entry.dump();
  EXPECT_EQ(entry["storageDir"], folder.string());
  EXPECT_TRUE(fs::exists(folder / "model.gguf"));
}

TEST_F(Jobs, FailuresAndPanicsAreReadFromTheLog) {
  struct Case {
    const char* scenario;
    int code;
    std::string want;
  };
  const Case cases[] = {
      {"download.fail-at=30:连接被重置", 1, "连接被重置"},
      {"download.panic-at=50:下载线程崩溃", 101, "下载线程崩溃"},
      {"download.fail=磁盘已满", 1, "磁盘已满"},
      {"", 1, "模型目录里没有 no-such-model"},
  };
  for (const auto& c : cases) {
    scenario(c.scenario);
    std::string id = *c.scenario ? "glyph-ocr-2b" : "no-such-model";
    auto job = serve::download_spawn(id, true, std::nullopt);
    ASSERT_TRUE(job.ok());
    auto status = run_to_end(job->child);
    EXPECT_TRUE(status.exited) << c.scenario;
    EXPECT_EQ(status.code, c.code) << c.scenario;
    EXPECT_EQ(serve::read_index_error(job->log), c.want) << c.scenario;
  }
  EXPECT_FALSE(fs::exists(state_file("models")));
}

TEST_F(Jobs, KilledJobLeavesNoProcess) {
  scenario("download.hang=20");
  process::ChildSlot slot;
  auto first = serve::spawn_into(slot, [] { return serve::download_spawn("lumo-8b", true, std::nullopt); });
  ASSERT_TRUE(first.ok());
  auto first_pid = slot.pid();
  ASSERT_TRUE(first_pid);
  EXPECT_FALSE(first->child.running());  // the child moved into the slot

  // A second start into the same slot ends the first child before it starts.
  auto second = serve::spawn_into(slot, [] { return serve::download_spawn("lumo-8b", true, std::nullopt); });
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(process::pid_alive(*first_pid));
  auto second_pid = slot.pid();
  ASSERT_TRUE(second_pid);
  EXPECT_NE(*second_pid, *first_pid);
  EXPECT_TRUE(process::pid_alive(*second_pid));
  EXPECT_FALSE(slot.try_wait()) << "a hanging job must still run";

  auto ended = slot.kill_and_reap();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->exited);
  EXPECT_FALSE(process::pid_alive(*second_pid));
  EXPECT_FALSE(slot.pid());
}

TEST_F(Jobs, JobEndsWhenItsDesktopProcessIsGone) {
  scenario("kb.index.hang");
  auto parent = process::Command("sleep").arg("30").spawn();
  ASSERT_TRUE(parent.ok());
  write_file(state_file("kbs"), R"({"kbs":[{"id":1,"folder":")" + home_.path().string() + R"(","chunks":0}]})");
  auto log = home_.path() / "job.log";
  auto cmd = serve::engine_cli_command();
  cmd.args({"kb", "index", "1", "-y"})
      .env(serve::kParentPidEnv, std::to_string(parent->pid()))
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::null())
      .set_stderr(process::Stdio::file(log));
  auto job = cmd.spawn();
  ASSERT_TRUE(job.ok());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(job->try_wait().value()) << "the job must wait while its desktop runs";

  ASSERT_TRUE(parent->kill_and_reap().ok());
  auto status = run_to_end(*job, {}, 5s);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(read_file(log).find("已退出"), std::string::npos);
  EXPECT_EQ(state("kbs")["kbs"][0]["status"], "failed");
}

TEST_F(Jobs, MigrationMovesModelsWithFractionalProgress) {
  for (const char* m : {"alpha", "beta"}) write_file(home_.product() / "models" / m / "model.gguf", m);
  TempDir target;
  fs::path to = target.path() / "models";
  time_scale(0.5);
  auto job = serve::migrate_spawn(to.string());
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->log.filename(), "quorvex-migrate.log");

  std::set<std::string> pcts, details;
  auto status = run_to_end(job->child, [&] {
    if (auto p = serve::read_migrate_progress(job->log)) {
      pcts.insert(p->pct);
      details.insert(p->detail);
    }
  });
  EXPECT_TRUE(status.success()) << read_file(job->log);
  EXPECT_TRUE(pcts.count("37.5") || pcts.count("12.5") || pcts.count("62.5") || pcts.count("87.5"))
      << "fractional percentages are read whole";
  for (const auto& p : pcts) EXPECT_LE(std::stod(p), 100.0) << p;
  EXPECT_TRUE(details.count("alpha (1/2)") || details.count("beta (2/2)"));
  EXPECT_EQ(read_file(to / "alpha" / "model.gguf"), "alpha");
  EXPECT_FALSE(fs::exists(home_.product() / "models" / "beta"));
  EXPECT_NE(read_file(home_.product() / "profiles" / "default" / "config.toml").find(to.string()),
            std::string::npos);

  // A second migration empties the log of the first.
  scenario("config.set.models-dir.fail=目标盘只读");
  auto again = serve::migrate_spawn((target.path() / "other").string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->log, job->log);
  EXPECT_EQ(run_to_end(again->child).code, 1);
  std::string text = read_file(again->log);
  EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
  EXPECT_EQ(serve::read_index_error(again->log), "目标盘只读");
}

TEST_F(Jobs, KbIndexGrowsChunksAndEndsReady) {
  TempDir folder;
  write_file(folder.path() / "a.md", std::string(12500, 'a'));  // 13 chunks
  write_file(folder.path() / "sub" / "b.txt", std::string(1000, 'b'));  // 1
  write_file(folder.path() / ".hidden.md", std::string(5000, 'h'));     // skipped
  write_file(folder.path() / "c.bin", std::string(5000, 'c'));          // skipped
  write_file(state_file("kbs"), json{{"next_id", 2},
                                     {"kbs", {{{"id", 5}, {"folder", folder.path().string()}, {"status", "pending"},
                                               {"chunks", 0}, {"embedModel", "vecta-embed-0.6b"}}}}}
                                    .dump());
  time_scale(0.8);
  auto job = serve::kb_index_spawn(5);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->log.filename(), "quorvex-kb-index-5.log");
  std::set<int64_t> counts;
  auto status = run_to_end(job->child, [&] {
    json s = state("kbs");
    if (s.is_object()) counts.insert(s["kbs"][0]["chunks"].get<int64_t>());
  });
  EXPECT_TRUE(status.success()) << read_file(job->log);
  EXPECT_GE(counts.size(), 3u) << "chunks should grow while the job runs";
  json kb = state("kbs")["kbs"][0];
  EXPECT_EQ(kb["chunks"], 14);
  EXPECT_EQ(kb["status"], "ready");
  EXPECT_EQ(kb["embedModel"], "vecta-embed-0.6b");

  scenario("kb.index.fail-at=50:嵌入模型未加载");
  auto failing = serve::kb_index_spawn(5);
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(run_to_end(failing->child).code, 1);
  EXPECT_EQ(serve::read_index_error(failing->log), "嵌入模型未加载");
  EXPECT_EQ(state("kbs")["kbs"][0]["status"], "failed");
}

TEST_F(Jobs, KilledKbIndexListsAsNotIndexed) {
  TempDir folder;
  write_file(folder.path() / "a.md", std::string(6000, 'a'));
  write_file(state_file("kbs"), json{{"next_id", 2},
                                     {"kbs", {{{"id", 3}, {"folder", folder.path().string()}, {"status", "ready"},
                                               {"chunks", 2}, {"embedModel", "vecta-embed-0.6b"}}}}}
                                    .dump());
  scenario("kb.index.hang=50");
  process::ChildSlot slot;
  auto job = serve::spawn_into(slot, [] { return serve::kb_index_spawn(3); });
  ASSERT_TRUE(job.ok());
  auto listed = [] {
    auto kbs = serve::kb_list();
    return kbs.ok() && kbs->size() == 1 ? (*kbs)[0] : tavorin_desktop::data::KbEntry{};
  };
  quorvex::testing::eventually([&] { return listed().status == "indexing"; }, 10s, 5ms);
  ASSERT_EQ(listed().status, "indexing") << "a running job shows as indexing";
  auto out = serve::engine_cmd_capture({"kb", "list", "--json"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("jobPid"), std::string::npos) << *out;

  ASSERT_TRUE(slot.kill_and_reap());
  EXPECT_EQ(listed().status, "pending") << "the killed job's index is not usable";
  EXPECT_EQ(state("kbs")["kbs"][0]["status"], "indexing") << "listing changes nothing";
  EXPECT_TRUE(fs::exists(folder.path() / "a.md"));
}

TEST_F(Jobs, ImportCopiesWithProgressAndMovesOnlyWhenAsked) {
  TempDir src;
  fs::path file = src.path() / "my-model.gguf";
  write_file(file, std::string(200000, 'w'));
  auto job = serve::import_add_spawn(file.string(), true, 7);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->log.filename(), "quorvex-import-" + kPid + "-7.log");
  bool copying = false, progress = false;
  auto status = run_to_end(job->child, [&] {
    auto text = jobfiles::read_utf8(job->log).value_or("");
    if (text.find("⬇ 复制中") != std::string::npos) copying = true;
    if (serve::parse_download_progress(text)) progress = true;
  });
  EXPECT_TRUE(status.success()) << read_file(job->log);
  EXPECT_TRUE(copying);
  EXPECT_TRUE(progress);
  EXPECT_FALSE(fs::exists(file));
  json models = state("imports")["models"];
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["sizeBytes"], 200000);
  EXPECT_EQ(fs::file_size(models[0]["ggufPath"].get<std::string>()), 200000u);

  write_file(file, "small");
  auto copy = serve::import_add_spawn(file.string(), false, 8);
  ASSERT_TRUE(copy.ok());
  EXPECT_TRUE(run_to_end(copy->child).success());
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Jobs, BackendAndFineTuneDownloads) {
  auto backend = serve::backends_download_spawn("cuda 12");
  ASSERT_TRUE(backend.ok());
  EXPECT_EQ(backend->log.filename(), "quorvex-backend-cuda12.log");
  bool progress = false;
  EXPECT_TRUE(run_to_end(backend->child, [&] {
                if (serve::parse_download_progress(jobfiles::read_utf8(backend->log).value_or(""))) progress = true;
              }).success());
  EXPECT_TRUE(progress);
  EXPECT_EQ(state("backends")["installed"], json::array({"cuda 12"}));

  write_file(state_file("finetune"), R"({"jobs":{"job/1":{"status":"done","baseId":"lumo-1.5b"}}})");
  time_scale(0.3);
  auto ft = serve::finetune_download_spawn("job/1");
  ASSERT_TRUE(ft.ok());
  EXPECT_EQ(ft->log.filename(), "quorvex-ft-download-job1.log");
  std::vector<int> pcts;
  EXPECT_TRUE(run_to_end(ft->child, [&] {
                if (auto p = serve::read_ft_download_pct(ft->log); p && (pcts.empty() || pcts.back() != *p))
                  pcts.push_back(*p);
              }).success());
  EXPECT_GE(pcts.size(), 2u);
  // After the job the last lines hold no percentage; the reader looks back.
  EXPECT_EQ(serve::read_ft_download_pct(ft->log), 100);
  json models = state("finetune")["models"];
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["baseId"], "lumo-1.5b");
  EXPECT_EQ(models[0]["installed"], true);

  auto unknown = serve::finetune_download_spawn("nope");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(run_to_end(unknown->child).code, 1);
  EXPECT_EQ(serve::read_index_error(unknown->log), "找不到微调任务：nope");
}

TEST_F(Jobs, LogThatCannotBeCreatedStartsNothing) {
  TempDir elsewhere;
  fs::create_directories(home_.product());
  fs::create_directory_symlink(elsewhere.path(), home_.product() / "tmp");
  auto job = serve::download_spawn("lumo-8b", true, std::nullopt);
  EXPECT_FALSE(job.ok());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(Jobs, PlantedLinkUnderALogNameIsNotFollowed) {
  auto dir = jobfiles::dir();
  ASSERT_TRUE(dir.ok());
  TempDir elsewhere;
  write_file(elsewhere.path() / "victim", "keep");
  fs::create_symlink(elsewhere.path() / "victim", *dir / "quorvex-migrate.log");
  auto job = serve::migrate_spawn("/nowhere");
  EXPECT_FALSE(job.ok());
  EXPECT_EQ(read_file(elsewhere.path() / "victim"), "keep");
}

// ------------------------------------------------------------------ benchmark

TEST_F(Jobs, BenchRunIsReadAndExported) {
  auto job = serve::bench_spawn("lumo-1.5b", 3);
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ(job->result, *jobfiles::dir() / ("quorvex-bench-" + kPid + "-3.json"));
  EXPECT_EQ(job->log, *jobfiles::dir() / ("quorvex-bench-" + kPid + "-3.log"));
  EXPECT_EQ(serve::bench_read(job->result), std::nullopt) << "nothing to read while it runs";
  EXPECT_TRUE(run_to_end(job->child).success()) << read_file(job->log);

  auto view = serve::bench_read(job->result);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->load_secs, 1.5);
  EXPECT_EQ(view->peak_gb, 3.0);
  EXPECT_EQ(view->ttft_ms, 180.5);
  EXPECT_EQ(view->decode_tok_per_s, 42.3);
  EXPECT_EQ(view->model_id, "lumo-1.5b");
  EXPECT_EQ(view->task, "chat");
  ASSERT_TRUE(view->record_id);

  auto text = serve::export_json(*view->record_id, false);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->text.find("lumo-1.5b"), std::string::npos);
  EXPECT_EQ(text->path, std::nullopt);

  auto file = serve::bench_export_file(*view->record_id);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(read_file(*file), text->text);

  // A model that is not installed gives no result, and the log says why.
  auto missing = serve::bench_spawn("lumo-8b", 4);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(run_to_end(missing->child).code, 1);
  EXPECT_EQ(serve::bench_read(missing->result), std::nullopt);
  EXPECT_EQ(serve::read_index_error(missing->log), "模型未安装：lumo-8b");
}

TEST_F(Jobs, BenchResultShapes) {
  struct Case {
    const char* scenario;
    std::function<void(const std::optional<serve::BenchView>&)> check;
  };
  const Case cases[] = {
      {"bench.array,bench.task=ocr",
       [](const auto& v) {
         ASSERT_TRUE(v);
         EXPECT_EQ(v->task, "ocr");
         EXPECT_EQ(v->ms_per_page, 850);
       }},
      {"bench.endpoint",
       [](const auto& v) {
         ASSERT_TRUE(v);
         EXPECT_TRUE(v->endpoint);
         EXPECT_FALSE(v->load_secs);
         EXPECT_FALSE(v->peak_gb);
       }},
      {"bench.no-summary", [](const auto& v) { EXPECT_FALSE(v); }},
      {"bench.fail-at=50:显存不足", [](const auto& v) { EXPECT_FALSE(v); }},
  };
  uint64_t run = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    scenario(c.scenario);
    auto job = serve::bench_spawn("lumo-1.5b", ++run);
    ASSERT_TRUE(job.ok());
    (void)run_to_end(job->child);
    c.check(serve::bench_read(job->result));
  }
  EXPECT_EQ(serve::read_index_error(*jobfiles::dir() / ("quorvex-bench-" + kPid + "-14.log")), "显存不足");
}

TEST_F(Jobs, ExportFailures) {
  // A recorded run to export.
  auto job = serve::bench_spawn("vecta-embed-0.6b", 1);
  ASSERT_TRUE(job.ok());
  ASSERT_TRUE(run_to_end(job->child).success());
  std::string rid = *serve::bench_read(job->result)->record_id;

  struct Case {
    const char* scenario;
    std::string record;
    bool file;
    std::string want;  // the error text; a prefix when it ends with "…"
  };
  const Case cases[] = {
      {"bench.export.warn-only", rid, false, "WARN: 跑分记录格式较旧\nwarn: 已跳过 2 项"},
      {"bench.export.warn", "missing", false, "Error: 没有这条跑分记录：missing"},
      {"bench.export.invalid-json", rid, false, "读不懂引擎端出的导出结果：…"},
      {"bench.export.reply={\"path\":\"/x\"}", rid, false, "引擎端出的导出结果里没有正文"},
      {"bench.export.reply={\"text\":5}", rid, false, "引擎端出的导出结果里没有正文"},
      {"bench.export.reply=[1]", rid, false, "引擎端出的导出结果里没有正文"},
      {"bench.export.fail=", rid, false, "Error: stand-in failure in bench.export"},
      {"bench.export.no-path", rid, true, "引擎没说文件落在哪"},
  };
  auto error_of = [](const Case& c) -> std::string {
    if (c.file) {
      auto r = serve::bench_export_file(c.record);
      return r.ok() ? "(succeeded)" : r.error().message();
    }
    auto r = serve::export_json(c.record, false);
    return r.ok() ? "(succeeded)" : r.error().message();
  };
  for (const auto& c : cases) {
    scenario(c.scenario);
    std::string got = error_of(c);
    if (c.want.ends_with("…"))
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - std::string("…").size())))
          << c.scenario << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.scenario;
  }

  // With a reply that has a text but no path, the text export still works.
  scenario("bench.export.no-path");
  auto ok = serve::export_json(rid, true);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->path, std::nullopt);
}

}  // namespace
