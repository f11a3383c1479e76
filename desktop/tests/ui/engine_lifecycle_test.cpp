// The engine lifecycle: health waits, the step sequences, how overlapping
// results are sorted out, and start/stop against the stand-in engine.
#include "desktop/src/app/engine.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/types.h>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/system/process.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace tavorin_desktop::app::engine_lifecycle_test {
namespace {

using namespace std::chrono_literals;

// Pumps the event loop until `done` holds or 10 s (scaled) passed.
template <class F>
bool settle(F done) {
  auto end = std::chrono::steady_clock::now() + ::quorvex::testing::scaled_limit(10s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

// A scripted engine: health answers from a list (the last repeats), counts
// every call, never sleeps for real.
struct FakeEngine {
  std::mutex m;
  std::vector<bool> health_script{false};
  std::atomic<int> probes{0}, pauses{0}, starts{0}, stops{0}, restarts{0}, speed_asks{0}, sched_asks{0};
  std::optional<std::string> loaded;
  std::optional<std::string> restart_error;
  std::chrono::milliseconds restart_takes{0};
  std::chrono::milliseconds recommendation_takes{0};
  std::optional<std::string> recommendation = "cuda-12";
  std::map<std::string, double> memory;
  std::map<std::string, std::string> defaults;
  std::atomic<bool> degraded{false};  // the test flips it while a refresh may read it
  std::optional<std::string> spawn_error;
  std::atomic<int> refreshes{0};

  void set_health(std::vector<bool> script) {
    std::lock_guard lock(m);
    health_script = std::move(script);
    probes = 0;
  }

  std::shared_ptr<const EngineOps> ops() {
    auto o = std::make_shared<EngineOps>();
    o->try_start_serve = [this] {
      ++starts;
      return spawn_error;
    };
    o->health = [this] {
      std::lock_guard lock(m);
      size_t i = size_t(probes++);
      return health_script[std::min(i, health_script.size() - 1)];
    };
    o->pause = [this](std::chrono::milliseconds d) {
      EXPECT_EQ(d, kProbePause);
      ++pauses;
    };
    o->stop = [this] { ++stops; };
    o->restart = [this] {
      ++restarts;
      std::this_thread::sleep_for(restart_takes);
      return restart_error;
    };
    o->installed = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
    o->status = [this] {
      serve::EngineStatusSnapshot s;
      s.loaded = loaded;
      s.degraded = degraded.load();
      return s;
    };
    o->avg_speed = [this](const std::string&) {
      ++speed_asks;
      return std::optional<double>(12.5);
    };
    o->recommendation = [this] {
      ++refreshes;
      std::this_thread::sleep_for(recommendation_takes);
      return recommendation;
    };
    o->default_models = [this] { return defaults; };
    o->sched = [this] {
      ++sched_asks;
      data::SchedSnapshot s;
      s.running = true;
      s.ability = "ocr";
      return std::optional<data::SchedSnapshot>(s);
    };
    o->memory_medians = [this] { return memory; };
    o->hardware = [] { return std::optional<os::MachineProfile>(); };
    o->dismiss_cuda_prompt = [] {};
    return o;
  }
};

// ---------------------------------------------------------------- health waits

TEST(EngineHealthWait, ProbesAndPausesFollowTheAnswers) {
  struct Case {
    const char* name;
    std::vector<bool> answers;
    bool until;
    int pauses_allowed;
    bool result;
    int probes;
    int pauses;
  };
  const Case cases[] = {
      {"up at once", {true}, true, kUpPauses, true, 1, 0},
      {"up on the third probe", {false, false, true}, true, kUpPauses, true, 3, 2},
      {"never up", {false}, true, kUpPauses, false, 13, 12},
      {"already gone", {false}, false, kGonePauses, false, 1, 0},
      {"never gone", {true}, false, kGonePauses, true, 11, 10},
  };
  for (const Case& c : cases) {
    FakeEngine e;
    e.health_script = c.answers;
    auto ops = e.ops();
    EXPECT_EQ(wait_health(*ops, c.until, c.pauses_allowed), c.result) << c.name;
    EXPECT_EQ(e.probes, c.probes) << c.name;
    EXPECT_EQ(e.pauses, c.pauses) << c.name;
  }
}

TEST(EngineSteps, SpeedIsAskedOnlyForALoadedModel) {
  FakeEngine e;
  e.health_script = {true};
  EngineProbe p = start_steps(*e.ops());
  EXPECT_EQ(e.starts, 1);
  EXPECT_EQ(e.speed_asks, 0);
  EXPECT_FALSE(p.avg_speed);

  e.loaded = "m1";
  p = refresh_steps(*e.ops());
  EXPECT_EQ(e.speed_asks, 1);
  EXPECT_EQ(p.avg_speed, 12.5);
  EXPECT_EQ(p.recommendation, "cuda-12");
}

TEST(EngineSteps, RestartWaitsEvenWhenTheCommandFails) {
  FakeEngine e;
  e.health_script = {false, true};
  e.restart_error = "boom";
  RestartOutcome out = restart_steps(*e.ops());
  EXPECT_EQ(out.error, "boom");
  EXPECT_TRUE(out.healthy);
  EXPECT_EQ(e.probes, 2);
}

TEST(EngineInstalledList, OnlyTrueInstalledEntriesWithTextIds) {
  EXPECT_EQ(parse_installed(R"({"models":[{"id":"a","installed":true},{"id":"b","installed":false},
      {"id":"c"},{"id":"d","installed":"yes"},{"id":5,"installed":true},{"id":"e","installed":true}]})"),
            (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(parse_installed(R"({"models":[]})"), std::vector<std::string>{});
  EXPECT_FALSE(parse_installed(R"({"other":1})"));
  // Nesting past the depth limit is refused before parsing, not walked.
  EXPECT_FALSE(parse_installed("{\"models\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
  EXPECT_FALSE(parse_installed("not json"));
}

// ---------------------------------------------------------------- controller

struct ControllerTest : ::testing::Test {
  quorvex::testing::TempHome home;
  FakeEngine engine;
  std::unique_ptr<Desktop> d;
  void SetUp() override {
    d = std::make_unique<Desktop>(Prefs{});
    d->engine.engine_ops = engine.ops();
  }
  // Background steps still running hold the fake engine: let them finish.
  void TearDown() override {
    background_pool().waitForDone(10000);
    QCoreApplication::processEvents();
    d.reset();
    QCoreApplication::processEvents();
  }
};

TEST_F(ControllerTest, ARefreshInFlightDuringAStartIsDropped) {
  engine.health_script = {true};
  engine.recommendation_takes = 150ms;  // the refresh finishes last
  d->engine.refresh_engine();
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  // Let the refresh's late result arrive too.
  ASSERT_TRUE(::quorvex::testing::settle_background());
  EXPECT_FALSE(d->engine.cuda_recommendation) << "the stale refresh must not be applied";
}

// A refresh whose desktop goes away while its first command is out runs no
// further command: they would reach the engine for nobody.
TEST_F(ControllerTest, ARefreshOutlivingItsDesktopRunsNoFurtherCommand) {
  engine.health_script = {true};
  auto ops = std::make_shared<EngineOps>(*engine.ops());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> held{false};
  std::atomic<int> later{0};
  ops->health = [gate, &held] {
    held = true;
    gate.wait();
    return true;
  };
  ops->status = [&later] {
    ++later;
    return serve::EngineStatusSnapshot{};
  };
  auto recommendation = ops->recommendation;
  ops->recommendation = [recommendation, &later] {
    ++later;
    return recommendation();
  };
  d->engine.engine_ops = ops;
  d->engine.refresh_engine();
  ASSERT_TRUE(settle([&] { return held.load(); }));
  d.reset();
  release.set_value();
  ASSERT_TRUE(::quorvex::testing::settle_background());
  EXPECT_EQ(later, 0);
  EXPECT_EQ(engine.refreshes, 0);
}

TEST_F(ControllerTest, RefreshKeepsTheCardWhileABackendDownloadRuns) {
  engine.health_script = {true};
  d->engine.cuda_recommendation = "old";
  d->engine.cuda_download_running = true;
  d->engine.refresh_engine();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  EXPECT_EQ(d->engine.cuda_recommendation, "old");
  d->engine.cuda_download_running = false;
  d->engine.engine_status.running = false;
  d->engine.refresh_engine();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  EXPECT_EQ(d->engine.cuda_recommendation, "cuda-12");
}

// A refresh after our own lists changed reads the engine only when nothing
// read since serves it: it joins a refresh in flight, applies the last
// refresh's answers again when the engine has not changed since, and reads
// anew after a start, a stop or before any refresh.
TEST_F(ControllerTest, ARefreshForListsReadsTheEngineOnlyWhenNothingServesIt) {
  engine.health_script = {true};
  engine.loaded = "asr-l";
  auto reads = [&] { return engine.refreshes.load(); };
  auto idle = [&] { return d->engine.refreshes_running == 0 && ::quorvex::testing::settle_background(); };

  // Before any refresh: it reads.
  d->engine.refresh_engine_for_lists();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  ASSERT_TRUE(settle(idle));
  EXPECT_EQ(reads(), 1);

  // After one, with the engine unchanged: the answers come again, with the
  // new lists (the loaded model now resolves through the new catalog) and the
  // installed ids handed over.
  data::CatalogModel asr;
  asr.id = "asr-l";
  asr.category = "asr";
  d->models.catalog = {asr};
  d->engine.refresh_engine_for_lists(std::vector<std::string>{"asr-l"});
  EXPECT_EQ(reads(), 1);
  ASSERT_TRUE(d->engine.engine_status.loaded);
  EXPECT_EQ(d->engine.engine_status.loaded->domain, data::Domain::Asr);
  EXPECT_TRUE(d->models.installed_ids.count("asr-l"));

  // While a refresh reads: the requests join it, and its one read serves them.
  engine.recommendation_takes = 150ms;
  d->engine.refresh_engine();
  ASSERT_EQ(d->engine.refreshes_running, 1);
  d->engine.refresh_engine_for_lists(std::vector<std::string>{"asr-l", "mt-7b"});
  d->engine.refresh_engine_for_lists();
  ASSERT_TRUE(settle(idle));
  EXPECT_EQ(reads(), 2);
  EXPECT_TRUE(d->models.installed_ids.count("mt-7b")) << "the joined request's ids are applied";

  // After a stop the engine has changed: it reads again.
  engine.recommendation_takes = 0ms;
  engine.health_script = {false};
  d->engine.stop_engine();
  ASSERT_TRUE(settle([&] { return !d->engine.engine_status.running; }));
  ASSERT_TRUE(settle(idle));
  d->engine.refresh_engine_for_lists();
  ASSERT_TRUE(settle(idle));
  EXPECT_EQ(reads(), 3);
}

TEST_F(ControllerTest, ASecondRestartWhileOneRunsIsIgnored) {
  engine.health_script = {true};
  engine.restart_takes = 100ms;
  engine.restart_error = "the port is busy";
  d->engine.engine_status.degraded = true;
  engine.degraded = true;
  d->engine.restart_engine();
  EXPECT_TRUE(d->engine.restarting);
  d->engine.restart_engine();
  ASSERT_TRUE(settle([&] { return !d->engine.restarting; }));
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(d->engine.restart_error, "the port is busy");
  EXPECT_TRUE(d->engine.engine_status.running);
  EXPECT_TRUE(d->engine.engine_status.degraded) << "a failed restart does not clear degraded";

  // A successful restart clears the error and the degraded flag; the refresh
  // after it reads the status again.
  engine.restart_error.reset();
  engine.degraded = false;
  d->engine.restart_engine();
  EXPECT_FALSE(d->engine.restart_error);
  ASSERT_TRUE(settle([&] { return !d->engine.restarting; }));
  EXPECT_FALSE(d->engine.engine_status.degraded);
  EXPECT_EQ(engine.restarts, 2);
}

TEST_F(ControllerTest, AStartOverridesALateRestartResultButRestartingClears) {
  engine.health_script = {true};
  engine.restart_takes = 100ms;
  engine.restart_error = "late";
  d->engine.restart_engine();
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return !d->engine.restarting; }));
  EXPECT_FALSE(d->engine.restart_error) << "the restart's result came with an old generation";
}

// A server running another program than our engine (an earlier bundle's,
// its file deleted by the update) is restarted with ours, but only once no
// work runs on it: neither the engine's scheduler nor a page of ours.
TEST_F(ControllerTest, AForeignServerGivesWayToOursOnceIdle) {
  d->time = std::make_shared<TimeSource>(0.05);
  engine.health_script = {true};
  auto ops = std::make_shared<EngineOps>(*engine.ops());
  std::atomic<bool> foreign{true}, engine_busy{true};
  std::atomic<int> looks{0}, restarts{0};
  ops->foreign_server = [&] { return foreign.load(); };
  ops->sched = [&] {
    ++looks;
    data::SchedSnapshot s;
    s.running = engine_busy.load();
    return std::optional<data::SchedSnapshot>(s);
  };
  ops->restart = [&] {
    ++restarts;
    foreign = false;
    return std::optional<std::string>();
  };
  d->engine.engine_ops = ops;
  d->engine.refresh_engine();
  ASSERT_TRUE(settle([&] { return d->engine.replacing && looks >= 2; }));
  EXPECT_EQ(restarts, 0) << "the engine's running work was cut";
  // The engine is idle, but a chat of ours still streams.
  d->convo.panes[0].busy = true;
  engine_busy = false;
  const int seen = looks;
  ASSERT_TRUE(settle([&] { return looks >= seen + 2; }));
  EXPECT_EQ(restarts, 0) << "our own chat was cut";
  EXPECT_TRUE(d->engine.replacing);
  d->convo.panes[0].busy = false;
  ASSERT_TRUE(settle([&] { return !d->engine.replacing; }));
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(d->engine.engine_status.running);
  EXPECT_FALSE(d->engine.restart_error);
  // The refresh after it finds our own engine: nothing more to replace.
  ASSERT_TRUE(::quorvex::testing::settle_background());
  QCoreApplication::processEvents();
  EXPECT_FALSE(d->engine.replacing);
  EXPECT_EQ(restarts, 1);
}

TEST_F(ControllerTest, AnEmptyMemoryReplyKeepsTheFigures) {
  engine.memory = {{"Model A", 812.0}};
  d->engine.refresh_mem_stats();
  ASSERT_TRUE(settle([&] { return !d->engine.memory_medians.empty(); }));
  engine.memory.clear();
  d->engine.refresh_mem_stats();
  ASSERT_TRUE(::quorvex::testing::settle_background());
  EXPECT_EQ(d->engine.memory_medians, (std::map<std::string, double>{{"Model A", 812.0}}));
}

TEST_F(ControllerTest, AFailedDefaultsReadEmptiesTheDefaults) {
  d->models.engine_defaults = {{"asr", "x"}};
  d->engine.refresh_engine_defaults();
  ASSERT_TRUE(settle([&] { return d->models.engine_defaults.empty(); }));
}

// Two reads of the same figures: the first one's answer comes last and is
// dropped, so the window keeps the newer answer.
TEST_F(ControllerTest, AnOlderReadOfDefaultsOrMemoryLandingLastIsDropped) {
  struct Case {
    const char* name;
    void (EngineState::*refresh)();
    std::function<std::string(const Desktop&)> shown;
    std::string newer;  // what the second read shows
  };
  const Case cases[] = {
      {"engine defaults", &EngineState::refresh_engine_defaults,
       [](const Desktop& d) { return d.models.engine_defaults.empty() ? "" : d.models.engine_defaults.at("asr"); },
       "new"},
      {"memory figures", &EngineState::refresh_mem_stats,
       [](const Desktop& d) {
         return d.engine.memory_medians.empty() ? "" : std::to_string(int(d.engine.memory_medians.at("m")));
       },
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<::quorvex::testing::Gate>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto returned = std::make_shared<std::atomic<int>>(0);
    auto ops = std::make_shared<EngineOps>(*engine.ops());
    ops->default_models = [=] {
      const bool first = ++*calls == 1;
      if (first) held->pass();
      ++*returned;
      return std::map<std::string, std::string>{{"asr", first ? "old" : "new"}};
    };
    ops->memory_medians = [=] {
      const bool first = ++*calls == 1;
      if (first) held->pass();
      ++*returned;
      return std::map<std::string, double>{{"m", first ? 1.0 : 2.0}};
    };
    d->engine.engine_ops = ops;
    d->models.engine_defaults.clear();
    d->engine.memory_medians.clear();
    (d->engine.*c.refresh)();
    ASSERT_TRUE(settle([&] { return calls->load() == 1; }));
    (d->engine.*c.refresh)();
    ASSERT_TRUE(settle([&] { return c.shown(*d) == c.newer; }));
    held->open();
    ASSERT_TRUE(settle([&] { return returned->load() == 2; }));
    ASSERT_TRUE(::quorvex::testing::settle_background());
    EXPECT_EQ(c.shown(*d), c.newer);
  }
}

TEST_F(ControllerTest, ProbeAppliesStatusFieldsAndSpeed) {
  engine.health_script = {true};
  engine.loaded = "unknown-model";
  engine.degraded = true;
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  ASSERT_TRUE(d->engine.engine_status.loaded);
  EXPECT_EQ(d->engine.engine_status.loaded->id, "unknown-model");
  EXPECT_TRUE(d->engine.engine_status.degraded);
  EXPECT_FALSE(d->engine.engine_status.on_cpu);
  EXPECT_EQ(d->engine.avg_speed, 12.5);
  EXPECT_EQ(d->engine.engine_gen, 1u);
  EXPECT_EQ(d->models.installed_request_seq, 1u);
}

TEST_F(ControllerTest, SchedulerPollRunsOnlyWhileATaskIsBusy) {
  d->time = std::make_shared<TimeSource>(0.05);
  d->engine.ocr_busy = true;
  d->engine.start_sched_poll();
  d->engine.start_sched_poll();  // refused: already polling
  ASSERT_TRUE(settle([&] { return d->engine.sched_snapshot.has_value(); }));
  EXPECT_EQ(d->engine.sched_snapshot->ability, "ocr");
  ASSERT_TRUE(settle([&] { return engine.sched_asks >= 3; }));
  d->engine.ocr_busy = false;
  ASSERT_TRUE(settle([&] { return !d->engine.sched_polling; }));
  EXPECT_FALSE(d->engine.sched_snapshot);
}

// A server that died after it answered: the periodic refresh shows it stopped
// without anyone opening a page, at the poll's period on the time source.
TEST_F(ControllerTest, StatusPollShowsADeadEngineAsStopped) {
  d->time = std::make_shared<TimeSource>(0.01);
  engine.set_health({true});
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  d->engine.start_status_poll();
  d->engine.start_status_poll();  // one poll, not two
  ASSERT_TRUE(settle([&] { return engine.refreshes >= 2; }));
  engine.set_health({false});
  ASSERT_TRUE(settle([&] { return !d->engine.engine_status.running; }));
  // It keeps going: an engine that comes back shows as running again.
  engine.set_health({true});
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  EXPECT_TRUE(d->engine.status_polling);
  // Two polls would refresh about twice per period: count over a few periods.
  const int before = engine.refreshes;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle([&] { return engine.refreshes >= before + 5; }));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, d->time->scaled(kStatusPollEvery) * 3);
}

TEST_F(ControllerTest, AFailedStartKeepsWhyUntilTheNextStartOrAnAnsweringProbe) {
  struct Case {
    const char* name;
    std::optional<std::string> spawn_error;
    std::vector<bool> health;
    std::optional<std::string> start_error;
  };
  const Case cases[] = {
      {"the program could not be started", "start quorvex: No such file or directory", {false},
       "start quorvex: No such file or directory"},
      {"started but never answered", std::nullopt, {false}, ""},
      {"a spawn error, yet another server answers", "boom", {true}, std::nullopt},
  };
  for (const Case& c : cases) {
    engine.spawn_error = c.spawn_error;
    engine.set_health(c.health);
    d->engine.start_engine();
    // The start's steps never sleep here: once the pool is idle its result
    // only waits to be delivered.
    background_pool().waitForDone(10000);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(d->engine.start_error, c.start_error) << c.name;
  }
  // A stop, a new start and the dismiss each clear it.
  engine.spawn_error = "boom";
  engine.set_health({false});
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return d->engine.start_error.has_value(); }));
  d->engine.stop_engine();
  EXPECT_FALSE(d->engine.start_error);
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return d->engine.start_error.has_value(); }));
  d->engine.dismiss_start_error();
  EXPECT_FALSE(d->engine.start_error);
  d->engine.start_engine();
  ASSERT_TRUE(settle([&] { return d->engine.start_error.has_value(); }));
  // A refresh that finds the engine up clears it.
  engine.set_health({true});
  d->engine.refresh_engine();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  EXPECT_FALSE(d->engine.start_error);
}

// The offer to restart an engine that stopped answering lasts as long as its
// cause: whatever shows the engine answering again ends it.
TEST_F(ControllerTest, TheRestartOfferEndsWhenTheEngineAnswersAgain) {
  const std::string unresponsive(i18n::tr("serve.err.unresponsive"));
  struct Case {
    const char* name;
    bool health;
    std::function<void(Desktop&)> act;
    bool still_offered;
  };
  const Case cases[] = {
      {"a start that finds it up", true, [](Desktop& d) { d.engine.start_engine(); }, false},
      {"a start that finds it silent", false, [](Desktop& d) { d.engine.start_engine(); }, true},
      {"a status refresh it answers", true, [](Desktop& d) { d.engine.refresh_engine(); }, false},
      {"a status refresh it leaves unanswered", false, [](Desktop& d) { d.engine.refresh_engine(); }, true},
      {"a restart that succeeds", true, [](Desktop& d) { d.engine.restart_engine(); }, false},
      {"a request it serves", false, [](Desktop& d) { d.engine.note_request_answered(); }, false},
  };
  for (const Case& c : cases) {
    engine.set_health({c.health});
    d->engine.note_request_failure("translate: " + unresponsive);
    ASSERT_TRUE(d->engine.unresponsive) << c.name;
    c.act(*d);
    ASSERT_TRUE(::quorvex::testing::settle_background()) << c.name;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(d->engine.unresponsive, c.still_offered) << c.name;
    d->engine.unresponsive = false;
  }
  // A text about something else starts no offer.
  d->engine.note_request_failure("Response interrupted");
  EXPECT_FALSE(d->engine.unresponsive);
}

// A probe that was already out when a request failed says nothing about the
// engine since: the offer stays.
TEST_F(ControllerTest, AProbeBegunBeforeAFailureLeavesTheOffer) {
  auto ops = std::make_shared<EngineOps>(*engine.ops());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> held{false};
  ops->health = [gate, &held] {
    held = true;
    gate.wait();
    return true;
  };
  d->engine.engine_ops = ops;
  d->engine.refresh_engine();
  ASSERT_TRUE(settle([&] { return held.load(); }));
  d->engine.note_request_failure(std::string(i18n::tr("serve.err.unresponsive")));
  release.set_value();
  ASSERT_TRUE(settle([&] { return d->engine.engine_status.running; }));
  EXPECT_TRUE(d->engine.unresponsive);
}

TEST_F(ControllerTest, InstalledListsApplyAndOneEmptyAnswerIsHeldBack) {
  using Ids = std::optional<std::vector<std::string>>;
  struct Step {
    Ids ids;
    bool changed;
    data::InstalledSet after;
  };
  const Step steps[] = {
      {Ids{{"a", "b"}}, true, {"a", "b"}},
      {Ids{{"b", "a", "a"}}, false, {"a", "b"}},
      {std::nullopt, false, {"a", "b"}},          // a failed read keeps the set
      {Ids{std::vector<std::string>{}}, false, {"a", "b"}},  // the first empty answer is held back
      {std::nullopt, false, {"a", "b"}},          // ... and a failed read in between does not reset that
      {Ids{std::vector<std::string>{}}, true, {}},  // the second one is believed
      {Ids{std::vector<std::string>{}}, false, {}},
      {Ids{{"c"}}, true, {"c"}},
      {Ids{std::vector<std::string>{}}, false, {"c"}},  // held back again
      {Ids{{"c"}}, false, {"c"}},                 // a non-empty answer ends the holding back
      {Ids{std::vector<std::string>{}}, false, {"c"}},
  };
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(d->models.apply_installed(s.ids), s.changed) << "step " << i;
    EXPECT_EQ(d->models.installed_ids, s.after) << "step " << i;
    ++i;
  }
}

TEST_F(ControllerTest, LoadedModelResolvesThroughCatalogTunedAndImportedModels) {
  auto entry = [](std::string id, std::string category) {
    data::CatalogModel m;
    m.id = std::move(id);
    m.category = std::move(category);
    return m;
  };
  d->models.catalog = {entry("mt-7b", "translate"), entry("asr-s", "asr"), entry("asr-l", "asr"), entry("odd", "music")};
  data::FtModel ft;
  ft.id = "ft-1";
  ft.category = "ocr";
  ft.path = "/tuned/ft-1";
  data::FtModel ft_odd;
  ft_odd.id = "odd";
  ft_odd.category = "chat";
  d->models.ft_models = {ft, ft_odd};
  data::ImportedModel plain;
  plain.id = "imp-1";  // no category: a chat model
  data::ImportedModel vectors;
  vectors.id = "imp-2";
  vectors.category = "embed";
  d->models.imported_models = {plain, vectors};

  struct Case {
    const char* id;
    std::optional<data::Domain> domain;
  } cases[] = {
      {"mt-7b", data::Domain::Translate},  // a capability's default
      {"asr-l", data::Domain::Asr},        // another entry of the category
      {"odd", data::Domain::Chat},         // catalog says nothing; the tuned model does
      {"ft-1", data::Domain::Ocr},
      {"/tuned/ft-1", data::Domain::Ocr},  // a tuned model is loaded by its path
      {"imp-1", data::Domain::Chat},
      {"imp-2", data::Domain::Embed},
      {"nobody", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = d->models.resolve_loaded(std::string(c.id));
    ASSERT_TRUE(got) << c.id;
    EXPECT_EQ(got->id, c.id);
    EXPECT_EQ(got->model, c.id);
    EXPECT_EQ(got->domain, c.domain) << c.id;
  }
  EXPECT_FALSE(d->models.resolve_loaded(std::nullopt));
}

// ---------------------------------------------------------------- stand-in

struct StandinLifecycle : ::testing::Test {
  quorvex::testing::TempHome home;
  void SetUp() override {
    namespace process = tavorin_desktop::process;
    port = uint16_t(quorvex::testing::free_port());
    auto set = process::Command(quorvex::testing::standin_path().string())
                   .args({"config", "set", "serve-port", std::to_string(port)})
                   .output();
    ASSERT_TRUE(set && set->status.success());
    serve::testing::reset_engine_port();
  }
  void TearDown() override {
    (void)process::Command(quorvex::testing::standin_path().string()).args({"serve", "stop"}).output();
    serve::testing::reset_engine_port();
  }
  uint16_t port = 0;
};

TEST_F(StandinLifecycle, StartFromStoppedRunsAndStopOfAStoppedEngineDoesNotWait) {
  Desktop d{Prefs{}};
  d.time = std::make_shared<TimeSource>(0.2);
  auto real = EngineOps::real(d.time);
  auto probes = std::make_shared<std::atomic<int>>(0);
  auto counted = std::make_shared<EngineOps>(*real);
  counted->health = [real, probes] {
    ++*probes;
    return real->health();
  };
  d.engine.engine_ops = counted;
  EXPECT_EQ(d.engine.engine_status.port, port);

  // Stopping an engine that is not running: one probe, no wait.
  d.engine.stop_engine();
  ASSERT_TRUE(settle([&] { return probes->load() >= 1; }));
  ASSERT_TRUE(::quorvex::testing::settle_background());
  EXPECT_EQ(probes->load(), 1);
  EXPECT_FALSE(d.engine.engine_status.running);

  d.engine.start_engine();
  ASSERT_TRUE(settle([&] { return d.engine.engine_status.running; }));

  d.engine.stop_engine();
  ASSERT_TRUE(settle([&] { return !d.engine.engine_status.running; }));
}

// kill -9 of the server: nobody stops it and no page is opened, yet the
// status refresh shows it stopped.
TEST_F(StandinLifecycle, AKilledServerShowsAsStoppedWithoutOpeningAPage) {
  Desktop d{Prefs{}};
  d.time = std::make_shared<TimeSource>(0.05);
  d.engine.start_engine();
  ASSERT_TRUE(settle([&] { return d.engine.engine_status.running; }));
  d.engine.start_status_poll();
  auto st = serve::engine_cmd_capture({"serve", "status", "--json"});
  ASSERT_TRUE(st.has_value());
  const pid_t pid = nlohmann::json::parse(*st)["pid"].get<pid_t>();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(settle([&] { return !d.engine.engine_status.running; }));
}

}  // namespace
}  // namespace tavorin_desktop::app
