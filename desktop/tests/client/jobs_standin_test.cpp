// Long jobs run against the stand-in engine the way the job runner runs them:
// the logs its parsers follow while a job runs, what a job's end reads from
// its files, the results jobs leave behind, and that no job outlives a kill or
// its desktop process.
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

#include "desktop/src/engine/jobfiles.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/system/process.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace jobs_standin_test {

namespace fs = std::filesystem;
namespace serve = tavorin_desktop::serve;
namespace process = tavorin_desktop::process;
namespace jobfiles = tavorin_desktop::jobfiles;
namespace jobs = tavorin_desktop::jobs;
using quorvex::testing::ScopedEnv;
using nlohmann::json;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using namespace std::chrono_literals;

namespace {

// This test process's id as text. The download test looks for it in the job's log, because a
// spawned job writes there which desktop process it follows.
const std::string kPid = std::to_string(process::self_pid());

// No process starts here; only the argument lists that the spec builders produce are compared.
TEST(JobSpecs, Arguments) {
  struct Case {
    const char* name;
    jobs::JobSpec got;
    std::vector<std::string> want;
  };
  // The confirm flag decides whether "-y" is added to a download, while an index job carries it
  // without being asked. The id -1 is passed on unchanged, and an id with dots, a slash and a
  // space stays one single argument.
  const Case cases[] = {
      {"download, no folder, no confirm", jobs::model_download("lumo-8b", false, std::nullopt), {"download", "lumo-8b"}},
      {"download confirm only", jobs::model_download("a", true, std::nullopt), {"download", "a", "-y"}},
      {"kb index, negative id", jobs::kb_index(-1), {"kb", "index", "-1", "-y"}},
      {"a fine-tune job id goes as it is", jobs::ft_download("../ft/job 7"), {"finetune", "download", "../ft/job 7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.args, c.want) << c.name;
}

// Fixture for tests that run real child processes. GoogleTest builds a new one for each test, so
// the home folder, the state files in it and the environment settings below start afresh. Tests
// arrange state through files and variables first, spawn a job, watch it through run_to_end(), and
// then read its log, state and outcome.
class Jobs : public ::testing::Test {
 protected:
  // The stand-in's state files of the test's profile.
  fs::path state_file(const std::string& name) const {
    return home_.product() / "profiles" / "default" / "standin" / (name + ".json");
  }
  // With exceptions turned off, unparsable text gives a discarded value instead of a throw. A test
  // that looks while a job is writing can therefore check is_object() and simply look again on its
  // next tick.
  json state(const std::string& name) const {
    return json::parse(read_file(state_file(name)), nullptr, false);
  }
  // The scenario travels in an environment variable, and a child gets its environment when it
  // starts, so this must be called before the spawn it is meant for. It stays set for later runs
  // in the same test until it is replaced.
  void scenario(const std::string& s) { scenario_.set(s); }

  // How a job ended, read as the runner reads it: its exit and the failure
  // text of its outcome ("(succeeded)" for a success).
  struct Ended {
    // These defaults stay distinct from a real end: a job that could not be started reports exited
    // false and code -1.
    bool exited = false;
    int code = -1;
    std::string failure;
  };
  // Runs one job from spawn to outcome. The outcome is taken after the child has ended, since
  // jobs::finish() needs the exit status and also removes the files. A failed spawn becomes a
  // "(not started)" text, so a comparison with the wanted failure shows the real reason.
  Ended run_and_finish(const jobs::JobSpec& spec) {
    auto job = jobs::spawn(spec);
    if (!job) return {false, -1, "(not started) " + job.error().message()};
    auto status = run_to_end(job->child);
    auto out = jobs::finish(spec, status, job->files);
    return {status.exited, status.code, out.ok() ? "(succeeded)" : out.error().message()};
  }
  // The run's reading of its log, as the runner takes it on each look.
  static std::optional<jobs::Progress> reading(const jobs::JobSpec& spec, const jobs::Started& job) {
    // An unreadable log and a log without progress both come back as nullopt, so callers cannot
    // tell them apart. The spec must have a progress parser, which the index and benchmark specs
    // do not.
    auto text = jobs::read_log_tail(job.files.log);
    return text ? spec.progress(*text) : std::nullopt;
  }
  // What the runner makes of an ended run: its outcome, the files removed.
  static std::string failure(const jobs::JobSpec& spec, const process::ExitStatus& st, const jobs::Started& job) {
    auto out = jobs::finish(spec, st, job.files);
    return out.ok() ? "(succeeded)" : out.error().message();
  }
  // Tests that want several different readings of one run set a larger value than the fixture's
  // 0.1. Like the scenario, it has to be set before the spawn. The text has six decimals, so 0.3
  // is passed as "0.300000".
  void time_scale(double s) { scale_.set(std::to_string(s)); }

  // Calls `tick` every few milliseconds while the child runs; its exit status.
  process::ExitStatus run_to_end(process::Child& c, const std::function<void()>& tick = {},
                                 std::chrono::milliseconds limit = 15s) {
    // The limit is adjusted by the shared test helper, and the steady clock keeps a change of the
    // system time from shortening or stretching the wait.
    auto end = std::chrono::steady_clock::now() + quorvex::testing::scaled_limit(limit);
    while (std::chrono::steady_clock::now() < end) {
      // The result wraps an optional status: an error or an empty optional both mean another round
      // until the deadline. Once the end is seen, `tick` is not called again, so what the job
      // wrote last must be read by the caller afterwards.
      auto r = c.try_wait();
      if (r.ok() && *r) return **r;
      if (tick) tick();
      // This pause sets how finely a run is sampled. A state that lasts less than about 5 ms can
      // be missed, which is why the tests ask for a few readings and not for every step.
      std::this_thread::sleep_for(5ms);
    }
    (void)c.kill_and_reap();
    // The child has been killed and reaped by now, so a stuck job does not outlive its test.
    // ADD_FAILURE does not leave the function; the caller goes on with a default status.
    ADD_FAILURE() << "the job did not end";
    return {};
  }

  TempHome home_;
  ScopedEnv xdg_{"XDG_RUNTIME_DIR", std::nullopt};
  // The pace each test starts with; time_scale() replaces it.
  ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.1"};
  ScopedEnv scenario_{"QUORVEX_STANDIN_SCENARIO", std::nullopt};
};

TEST_F(Jobs, DownloadProgressIsReadWhileItRunsAndTheModelEndsInstalled) {
  time_scale(0.3);
  const jobs::JobSpec spec = jobs::model_download("lumo-8b", false, std::nullopt);
  auto job = jobs::spawn(spec);
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ(job->files.log.parent_path(), *jobfiles::dir());

  // Holds the percentages in the order they were seen, with repeats of the last one left out:
  // polls of 10, 10, 12 are kept as 10, 12.
  std::vector<int> seen;
  std::optional<std::string> dest;
  bool verifying = false;
  auto status = run_to_end(job->child, [&] {
    auto p = reading(spec, *job);
    if (!p) return;
    // The first destination read is kept, so a later reading without one does not erase it.
    if (!dest) dest = p->dest;
    verifying = verifying || p->verifying;
    // A reading without a percentage, such as one from the verifying phase, must stop here because
    // std::stoi throws on an empty string.
    if (p->pct.empty()) return;
    int pct = std::stoi(p->pct);
    // Comparing with the last value alone, not with all earlier ones, lets a step backwards enter
    // the list, where the is_sorted check below catches it.
    if (seen.empty() || seen.back() != pct) seen.push_back(pct);
    EXPECT_FALSE(p->speed.empty());
  });
  EXPECT_TRUE(status.success());
  // An assertion and not an expectation, because front() on an empty list below would be
  // undefined.
  ASSERT_GE(seen.size(), 3u) << "progress was not seen while the job ran";
  EXPECT_LT(seen.front(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  fs::path folder = home_.product() / "models" / "lumo-8b";
  // An optional that holds nothing is unequal to any string, so this also fails when no
  // destination was ever read.
  EXPECT_EQ(dest, folder.string());

  // The finished log ends with the completion line, which is no percentage.
  std::string text = read_file(job->files.log);
  // The log has to be read before jobs::finish(), which deletes it.
  auto last = reading(spec, *job);
  EXPECT_TRUE(!last || last->pct.empty());
  EXPECT_NE(text.find("校验中"), std::string::npos);
  // The job was told who started it.
  EXPECT_NE(text.find("跟随桌面进程 " + kPid), std::string::npos);

  // Its end names the folder and leaves no file behind.
  auto outcome = jobs::finish(spec, status, job->files);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  // The outcome of a download holds its folder as a string; std::get throws if the outcome holds
  // another type.
  EXPECT_EQ(std::get<std::string>(*outcome), folder.string());
  EXPECT_FALSE(fs::exists(job->files.log));

  // The engine's model list now shows it installed, in that folder.
  auto listed = serve::engine_cmd_capture({"list", "--json"});
  ASSERT_TRUE(listed);
  // `entry` stays null when the model is not listed. Indexing a null JSON value gives null again,
  // so the checks below then fail with a message and do not crash.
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
  // Each scenario puts the failure text after its sign or colon, and that text alone must come
  // back, without any prefix the log may have. A panic ends with code 101, the other failures with
  // 1.
  const Case cases[] = {
      {"download.fail-at=30:连接被重置", 1, "连接被重置"},
      {"download.panic-at=50:下载线程崩溃", 101, "下载线程崩溃"},
      {"download.fail=磁盘已满", 1, "磁盘已满"},
      {"", 1, "模型目录里没有 no-such-model"},
  };
  for (const auto& c : cases) {
    scenario(c.scenario);
    // The row without a scenario asks for an id the catalogue lacks, so its failure comes from the
    // engine's ordinary lookup and not from an injected fault.
    std::string id = *c.scenario ? "glyph-ocr-2b" : "no-such-model";
    Ended end = run_and_finish(jobs::model_download(id, true, std::nullopt));
    EXPECT_TRUE(end.exited) << c.scenario;
    EXPECT_EQ(end.code, c.code) << c.scenario;
    EXPECT_EQ(end.failure, c.want) << c.scenario;
  }
  // None of the four failed downloads may have recorded a model, so the state file was never
  // created.
  EXPECT_FALSE(fs::exists(state_file("models")));
}



// The command is built by hand and not through jobs::spawn(), because a job started that way
// follows this test process, which cannot be ended to see what happens. A `sleep` child plays the
// desktop process instead.
TEST_F(Jobs, JobEndsWhenItsDesktopProcessIsGone) {
  // The job is held in its run, so that its end can come from the loss of its parent and not from
  // finished work.
  scenario("kb.index.hang");
  auto parent = process::Command("sleep").arg("30").spawn();
  ASSERT_TRUE(parent.ok());
  // The record has no status yet; the "failed" checked at the end is written by the job itself.
  write_file(state_file("kbs"), R"({"kbs":[{"id":1,"folder":")" + home_.path().string() + R"(","chunks":0}]})");
  auto log = home_.path() / "job.log";
  auto cmd = serve::engine_cli_command();
  // The parent's id is handed over in the environment, and stderr goes to a file so the job's last
  // message can be read after it has gone.
  cmd.args({"kb", "index", "1", "-y"})
      .env(serve::kParentPidEnv, std::to_string(parent->pid()))
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::null())
      .set_stderr(process::Stdio::file(log));
  auto job = cmd.spawn();
  ASSERT_TRUE(job.ok());
  std::this_thread::sleep_for(100ms);
  // The optional inside the result is empty while the child runs.
  EXPECT_FALSE(job->try_wait().value()) << "the job must wait while its desktop runs";

  // Reaping matters as much as killing: a killed child that nobody has waited for remains as a
  // zombie, and its process id would still look alive to the job.
  ASSERT_TRUE(parent->kill_and_reap().ok());
  auto status = run_to_end(*job, {}, 5s);
  // The job must leave by its own exit, not by a signal, since it still has to write its message
  // and the failed status.
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(read_file(log).find("已退出"), std::string::npos);
  EXPECT_EQ(state("kbs")["kbs"][0]["status"], "failed");
}

TEST_F(Jobs, MigrationMovesModelsWithFractionalProgress) {
  // Each file's content is its model's name, so a mix-up of the two during the move would show in
  // the content check.
  for (const char* m : {"alpha", "beta"}) write_file(home_.product() / "models" / m / "model.gguf", m);
  TempDir target;
  fs::path to = target.path() / "models";
  time_scale(0.5);
  const jobs::JobSpec spec = jobs::migration(to.string());
  auto job = jobs::spawn(spec);
  ASSERT_TRUE(job.ok());

  std::set<std::string> pcts, details;
  auto status = run_to_end(job->child, [&] {
    // Sets are enough here, as the checks ask whether a value was seen, not when.
    if (auto p = reading(spec, *job)) {
      pcts.insert(p->pct);
      details.insert(p->detail);
    }
  });
  EXPECT_TRUE(status.success()) << read_file(job->files.log);
  // These are the odd eighths of the whole range. One of them is enough, since polling may miss
  // the others, and a parser that cut at the dot would yield "37" or "5" instead.
  EXPECT_TRUE(pcts.count("37.5") || pcts.count("12.5") || pcts.count("62.5") || pcts.count("87.5"))
      << "fractional percentages are read whole";
  // Compared as numbers, because as text "100" would sort before "37.5".
  for (const auto& p : pcts) EXPECT_LE(std::stod(p), 100.0) << p;
  EXPECT_TRUE(details.count("alpha (1/2)") || details.count("beta (2/2)"));
  // The move is checked from three sides: the content is at the target, the old folder is gone,
  // and the configuration names the new place.
  EXPECT_EQ(read_file(to / "alpha" / "model.gguf"), "alpha");
  EXPECT_FALSE(fs::exists(home_.product() / "models" / "beta"));
  EXPECT_NE(read_file(home_.product() / "profiles" / "default" / "config.toml").find(to.string()),
            std::string::npos);
  EXPECT_TRUE(jobs::finish(spec, status, job->files).ok());

  // A failing migration's reason is read from its own log.
  scenario("config.set.models-dir.fail=目标盘只读");
  // The target differs from the first one, so this run is a real change of folder and its failure
  // comes from the scenario.
  Ended failed = run_and_finish(jobs::migration((target.path() / "other").string()));
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.failure, "目标盘只读");
}


TEST_F(Jobs, KbIndexGrowsChunksAndEndsReady) {
  // The sizes fit one chunk for each started 1000 bytes: 12500 gives 13 and 1000 gives 1, together
  // 14. The second file lies in a subfolder to show that the walk goes below the top level.
  TempDir folder;
  write_file(folder.path() / "a.md", std::string(12500, 'a'));  // 13 chunks
  write_file(folder.path() / "sub" / "b.txt", std::string(1000, 'b'));  // 1
  write_file(folder.path() / ".hidden.md", std::string(5000, 'h'));     // skipped
  write_file(folder.path() / "c.bin", std::string(5000, 'c'));          // skipped
  // In this JSON notation a list of name and value pairs becomes an object, and the extra braces
  // around it make "kbs" an array with that one object.
  write_file(state_file("kbs"), json{{"next_id", 2},
                                     {"kbs", {{{"id", 5}, {"folder", folder.path().string()}, {"status", "pending"},
                                               {"chunks", 0}, {"embedModel", "vecta-embed-0.6b"}}}}}
                                    .dump());
  time_scale(0.8);
  const jobs::JobSpec spec = jobs::kb_index(5);
  auto job = jobs::spawn(spec);
  ASSERT_TRUE(job.ok());
  std::set<int64_t> counts;
  auto status = run_to_end(job->child, [&] {
    json s = state("kbs");
    // A look that catches the state file in an unparsable moment is skipped. The set keeps the
    // distinct counts, so a run that jumped straight from 0 to 14 would give two values and fail
    // the check for three.
    if (s.is_object()) counts.insert(s["kbs"][0]["chunks"].get<int64_t>());
  });
  EXPECT_TRUE(status.success()) << read_file(job->files.log);
  EXPECT_TRUE(jobs::finish(spec, status, job->files).ok());
  EXPECT_GE(counts.size(), 3u) << "chunks should grow while the job runs";
  json kb = state("kbs")["kbs"][0];
  // Had the hidden file or the .bin file been indexed, their 5000 bytes each would have pushed the
  // count above 14.
  EXPECT_EQ(kb["chunks"], 14);
  EXPECT_EQ(kb["status"], "ready");
  EXPECT_EQ(kb["embedModel"], "vecta-embed-0.6b");

  scenario("kb.index.fail-at=50:嵌入模型未加载");
  // The same spec runs again and so uses the same log name; the first run's log was removed by
  // jobs::finish() above.
  Ended failed = run_and_finish(spec);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.failure, "嵌入模型未加载");
  // The failed run must overwrite the "ready" left by the successful one.
  EXPECT_EQ(state("kbs")["kbs"][0]["status"], "failed");
}


TEST_F(Jobs, KilledKbIndexListsAsNotIndexed) {
  TempDir folder;
  write_file(folder.path() / "a.md", std::string(6000, 'a'));
  // The record starts as "ready" with 2 chunks, so the "pending" expected later shows that an
  // interrupted run also takes away an index that was usable before.
  write_file(state_file("kbs"), json{{"next_id", 2},
                                     {"kbs", {{{"id", 3}, {"folder", folder.path().string()}, {"status", "ready"},
                                               {"chunks", 2}, {"embedModel", "vecta-embed-0.6b"}}}}}
                                    .dump());
  scenario("kb.index.hang=50");
  auto started = jobs::spawn(jobs::kb_index(3));
  ASSERT_TRUE(started.ok());
  // The file paths are copied before the job is moved into the slot, as they are needed after the
  // cancel.
  const jobs::Files files = started->files;
  jobs::RunSlot slot;
  ASSERT_TRUE(slot.adopt(std::move(*started)));
  // A failed or unexpected listing gives a default entry, so the wait below goes on polling
  // instead of reading an element that is not there.
  auto listed = [] {
    auto kbs = serve::kb_list();
    return kbs.ok() && kbs->size() == 1 ? (*kbs)[0] : tavorin_desktop::data::KbEntry{};
  };
  // This only waits; the assertion after it decides, with a fresh look.
  quorvex::testing::eventually([&] { return listed().status == "indexing"; }, 10s, 5ms);
  ASSERT_EQ(listed().status, "indexing") << "a running job shows as indexing";
  auto out = serve::engine_cmd_capture({"kb", "list", "--json"});
  ASSERT_TRUE(out);
  // The listing must not show the job's process id to its readers.
  EXPECT_EQ(out->find("jobPid"), std::string::npos) << *out;

  // The runner's cancel: killed, reaped and its files deleted.
  slot.cancel();
  EXPECT_FALSE(fs::exists(files.log));
  EXPECT_EQ(listed().status, "pending") << "the killed job's index is not usable";
  // A killed job cannot update its record, so the stored status is still "indexing". The listing
  // reports "pending" without writing that back.
  EXPECT_EQ(state("kbs")["kbs"][0]["status"], "indexing") << "listing changes nothing";
  EXPECT_TRUE(fs::exists(folder.path() / "a.md"));
}


TEST_F(Jobs, ImportCopiesWithProgressAndMovesOnlyWhenAsked) {
  TempDir src;
  fs::path file = src.path() / "my-model.gguf";
  write_file(file, std::string(200000, 'w'));
  const jobs::JobSpec spec = jobs::import_add(file.string(), true);
  auto job = jobs::spawn(spec);
  ASSERT_TRUE(job.ok());
  bool copying = false, progress = false;
  auto status = run_to_end(job->child, [&] {
    if (auto p = reading(spec, *job)) {
      // The flag is latched, because the copying phase may be over by the next look.
      copying = copying || p->copying;
      progress = progress || !p->pct.empty();
    }
  });
  EXPECT_TRUE(status.success()) << read_file(job->files.log);
  EXPECT_TRUE(copying);
  EXPECT_TRUE(progress);
  // With the move flag set the source is gone, so the size is checked twice below: as recorded,
  // and on the file the record points to.
  EXPECT_FALSE(fs::exists(file));
  json models = state("imports")["models"];
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["sizeBytes"], 200000);
  EXPECT_EQ(fs::file_size(models[0]["ggufPath"].get<std::string>()), 200000u);

  // The move took the source away, so it is written anew for a second import without the move
  // flag, which must leave it in place.
  write_file(file, "small");
  auto copy = jobs::spawn(jobs::import_add(file.string(), false));
  ASSERT_TRUE(copy.ok());
  EXPECT_TRUE(run_to_end(copy->child).success());
  EXPECT_TRUE(fs::exists(file));
}


TEST_F(Jobs, BackendAndFineTuneDownloads) {
  const jobs::JobSpec backend_spec = jobs::gpu_backend("cuda 12");
  auto backend = jobs::spawn(backend_spec);
  ASSERT_TRUE(backend.ok());
  bool progress = false;
  EXPECT_TRUE(run_to_end(backend->child, [&] {
                if (auto p = reading(backend_spec, *backend); p && !p->pct.empty()) progress = true;
              }).success());
  EXPECT_TRUE(progress);
  // The name with a space must arrive and be recorded as one entry, not as two.
  EXPECT_EQ(state("backends")["installed"], json::array({"cuda 12"}));

  // The job id contains a slash, so it must serve as a plain key in the state and as an argument,
  // not as a path.
  write_file(state_file("finetune"), R"({"jobs":{"job/1":{"status":"done","baseId":"lumo-1.5b"}}})");
  time_scale(0.3);
  const jobs::JobSpec ft_spec = jobs::ft_download("job/1");
  auto ft = jobs::spawn(ft_spec);
  ASSERT_TRUE(ft.ok());
  std::vector<int> pcts;
  EXPECT_TRUE(run_to_end(ft->child, [&] {
                auto p = reading(ft_spec, *ft);
                // As in the download test, repeats are dropped; at least two values prove that
                // progress was seen during the run.
                if (p && (pcts.empty() || pcts.back() != std::stoi(p->pct))) pcts.push_back(std::stoi(p->pct));
              }).success());
  EXPECT_GE(pcts.size(), 2u);
  // After the job the last lines hold no percentage; the reading looks back.
  auto last = reading(ft_spec, *ft);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pct, "100");
  json models = state("finetune")["models"];
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["baseId"], "lumo-1.5b");
  EXPECT_EQ(models[0]["installed"], true);

  Ended unknown = run_and_finish(jobs::ft_download("nope"));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.failure, "找不到微调任务：nope");
}


// The job folder is replaced by a link to a folder outside the home. The spawn must refuse it, and
// the empty target shows that no file was created through the link before the refusal.
TEST_F(Jobs, NoJobStartsWhenTheJobFolderIsALink) {
  TempDir elsewhere;
  fs::create_directories(home_.product());
  fs::create_directory_symlink(elsewhere.path(), home_.product() / "tmp");
  auto job = jobs::spawn(jobs::model_download("lumo-8b", true, std::nullopt));
  EXPECT_FALSE(job.ok());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}


// ------------------------------------------------------------------ benchmark

TEST_F(Jobs, BenchRunIsReadAndExported) {
  auto job = jobs::spawn(jobs::bench("lumo-1.5b"));
  ASSERT_TRUE(job.ok()) << job.error().message();
  // A benchmark delivers its numbers in a result file beside the log, so that path must be set.
  ASSERT_TRUE(job->files.result);
  const fs::path result = *job->files.result;
  EXPECT_EQ(result.parent_path(), *jobfiles::dir());
  EXPECT_EQ(serve::bench_read(result), std::nullopt) << "nothing to read while it runs";
  EXPECT_TRUE(run_to_end(job->child).success()) << read_file(job->files.log);

  auto view = serve::bench_read(result);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->load_secs, 1.5);
  EXPECT_EQ(view->peak_gb, 3.0);
  EXPECT_EQ(view->ttft_ms, 180.5);
  EXPECT_EQ(view->decode_tok_per_s, 42.3);
  EXPECT_EQ(view->model_id, "lumo-1.5b");
  EXPECT_EQ(view->task, "chat");
  // The record id is what both exports below are asked for.
  ASSERT_TRUE(view->record_id);

  auto text = serve::export_json(*view->record_id, false);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->text.find("lumo-1.5b"), std::string::npos);
  EXPECT_EQ(text->path, std::nullopt);

  auto file = serve::bench_export_file(*view->record_id);
  ASSERT_TRUE(file.ok()) << file.error().message();
  // The file export and the text export must give the same content for one record.
  EXPECT_EQ(read_file(*file), text->text);

  // A model that is not installed gives no result, and the log says why.
  auto missing = jobs::spawn(jobs::bench("lumo-8b"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(run_to_end(missing->child).code, 1);
  EXPECT_EQ(serve::bench_read(*missing->files.result), std::nullopt);
  // The reader of index errors also serves benchmark logs. The log is still there because
  // jobs::finish() is not called for this run.
  EXPECT_EQ(serve::read_index_error(missing->files.log), "模型未安装：lumo-8b");
}

// Covers the forms a benchmark result can take, and that a result without a summary or from a
// failed run gives no view at all.
TEST_F(Jobs, BenchResultShapes) {
  struct Case {
    const char* scenario;
    std::function<void(const std::optional<serve::BenchView>&)> check;
  };
  // A comma joins two scenarios, as in the first row. An ASSERT inside these functions leaves just
  // the function, not the test, so the loop goes on to the next row.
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
  // Ends up holding the log of the last row, which the check after the loop reads; the row that
  // fails with a message must therefore stay last.
  fs::path last_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    scenario(c.scenario);
    auto job = jobs::spawn(jobs::bench("lumo-1.5b"));
    ASSERT_TRUE(job.ok());
    (void)run_to_end(job->child);
    // The exit status is ignored on purpose, since the last row is meant to fail; what counts is
    // what can be read from the result file.
    c.check(serve::bench_read(*job->files.result));
    last_log = job->files.log;
  }
  EXPECT_EQ(serve::read_index_error(last_log), "显存不足");
}

TEST_F(Jobs, ExportFailures) {
  // A recorded run to export.
  auto job = jobs::spawn(jobs::bench("vecta-embed-0.6b"));
  ASSERT_TRUE(job.ok());
  ASSERT_TRUE(run_to_end(job->child).success());
  // The run is recorded before any fault is switched on, so the failures below come from the
  // export and not from a missing record.
  std::string rid = *serve::bench_read(*job->files.result)->record_id;

  struct Case {
    const char* scenario;
    std::string record;
    bool file;
    std::string want;  // the error text; a prefix when it ends with "…"
  };
  // With nothing but warnings in the output, those lines are the error text; once there is an
  // error line, the warnings are left out. A reply without a text, with a text that is no string,
  // or that is no object gives the same message in all three cases.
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
  // Brings both kinds of export down to one string. "(succeeded)" matches no wanted text, so an
  // export that works by surprise fails its row.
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
    // The rest of this message may vary, so only the part before the mark is compared. The mark
    // takes several bytes in UTF-8, hence its size is measured and not assumed to be 1.
    if (c.want.ends_with("…"))
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - std::string("…").size())))
          << c.scenario << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.scenario;
  }
  {
    // The desktop's own texts follow the UI language.
    quorvex::testing::LangGuard en(true);
    // The same scenario as the last row of the table, so the language is the one thing that
    // differs. The block ends the guard's life before the check that follows.
    scenario("bench.export.no-path");
    auto r = serve::bench_export_file(rid);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "The engine didn't say where it saved the file");
  }

  // With a reply that has a text but no path, the text export still works.
  scenario("bench.export.no-path");
  auto ok = serve::export_json(rid, true);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->path, std::nullopt);
}

}  // namespace

}  // namespace jobs_standin_test
