// The engine status, scheduler and settings readers and setters: on reply
// texts (malformed ones included), and end to end against the stand-in.
#include <gtest/gtest.h>

#include "common/src/config.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/json.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace serve_status_test {

using namespace tavorin_desktop;
using namespace tavorin_desktop::serve;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

// Checks the readers that turn engine replies into status, scheduler, settings and statistics
// values, in two layers. The first tests hand fixed texts to the read and parse functions and
// start no engine. The later ones run the commands under a TempHome, where engine.json,
// stats.json, config.toml and the scenario lines steer what comes back. Both layers keep one rule:
// a mistyped member reads as if it were absent, and a reply that cannot be used gives the reader's
// own fallback, not a crash or an exception.
TEST(JsonRules, MembersOfTheWrongTypeReadAsAbsent) {
  auto j = *read::parse(R"({"s":"x","b":true,"u":20,"neg":-1,"f":20.0,"e":2e1,"big":1e30,"n":null,"o":{"k":"v"}})");
  EXPECT_EQ(read::text(read::member(j, "s")), "x");
  EXPECT_EQ(read::text(read::member(j, "b")), std::nullopt);
  EXPECT_EQ(read::yes_no(read::member(j, "b")), true);
  EXPECT_EQ(read::yes_no(read::member(j, "n")), std::nullopt);
  EXPECT_EQ(read::count(read::member(j, "u")), 20u);
  // count wants a plain non-negative integer: 20.0 and 2e1 both equal twenty yet read as absent,
  // as do -1 and 1e30. number, checked below, takes -1 and 20.0.
  for (const char* k : {"neg", "f", "e", "big", "s", "missing"}) EXPECT_EQ(read::count(read::member(j, k)), std::nullopt) << k;
  EXPECT_EQ(read::number(read::member(j, "neg")), -1.0);
  EXPECT_EQ(read::number(read::member(j, "f")), 20.0);
  EXPECT_EQ(read::number(read::member(j, "s")), std::nullopt);
  EXPECT_EQ(read::text(read::member(read::member(j, "o"), "k")), "v");
  EXPECT_EQ(read::member(read::member(j, "s"), "k"), nullptr);  // a member of a non-object
  // A failed lookup may be passed on as the next parent, so a path of members can be chained with
  // one check at its end.
  EXPECT_EQ(read::member(read::member(j, "missing"), "k"), nullptr);
  EXPECT_FALSE(read::parse("{nope").has_value());
}

// Text that does not parse gives nullopt, while valid JSON of the wrong shape, such as [], gives
// an empty snapshot; callers can tell no answer from an answer without details. In the third row
// every member has the wrong type and each is dropped by itself: current must be an object holding
// ability, not the string "asr".
TEST(SchedReader, ReadsEachMemberLeniently) {
  struct Case {
    const char* reply;
    std::optional<data::SchedSnapshot> expected;
  } cases[] = {
      {R"({"current":{"ability":"asr"},"running":true,"queue_len":2,"loading":"m"})",
       data::SchedSnapshot{"asr", true, 2, "m"}},
      {R"({"current":null,"running":true,"queue_len":-1})", data::SchedSnapshot{std::nullopt, true, std::nullopt, std::nullopt}},
      {R"({"current":"asr","running":"yes","queue_len":1.5,"loading":7})", data::SchedSnapshot{}},
      {R"([])", data::SchedSnapshot{}},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::sched(c.reply), c.expected) << c.reply;
}

// An on_cpu boolean in the reply wins whatever running says. Without one, running=true gives true,
// but running=false leaves on_cpu empty instead of making it false.
TEST(StatusReader, DerivesOnCpuAndReadsTheRest) {
  struct Case {
    const char* reply;
    // Filled by position: the loaded model, the model named in load_error, degraded, then on_cpu.
    // An absent degraded reads as false.
    EngineStatusSnapshot expected;
  } cases[] = {
      {R"({"running":true})", {std::nullopt, std::nullopt, false, true}},
      {R"({"running":false})", {std::nullopt, std::nullopt, false, std::nullopt}},
      {R"({"running":true,"on_cpu":false})", {std::nullopt, std::nullopt, false, false}},
      {R"({"running":false,"on_cpu":true})", {std::nullopt, std::nullopt, false, true}},
      {R"({"on_cpu":"yes","running":"no"})", {std::nullopt, std::nullopt, false, std::nullopt}},
      {R"({"loaded":"qwen","load_error":{"model":"big","reason":"oom"},"degraded":true})",
       {"qwen", "big", true, std::nullopt}},
      {R"({"loaded":5,"load_error":"big","degraded":"true"})", {}},
      {"{truncated", {}},
  };
  // Unparsable text compares equal to an empty snapshot here, where the scheduler reader gives
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(parse::status(c.reply), c.expected) << c.reply;
}

TEST(ConfigReaders, ReadTheSettingsMembers) {
  using K = ApiKeyReply::Kind;
  // NoKey means a readable reply without a usable key; NotAsked means the reply could not be read
  // at all. Outer blanks are trimmed, so "  abc-123  " gives "abc-123", but an inner space, a tab
  // or a non-ASCII letter discards the whole key.
  struct KeyCase {
    const char* reply;
    ApiKeyReply expected;
  } keys[] = {
      {R"({"api_key":"  abc-123  "})", {K::Key, "abc-123"}},
      {R"({"api_key":"a b"})", {K::NoKey, ""}},
      {R"({"api_key":"clé"})", {K::NoKey, ""}},
      {R"({"api_key":"tab\there"})", {K::NoKey, ""}},
      {R"({"api_key":"   "})", {K::NoKey, ""}},
      {R"({"api_key":null})", {K::NoKey, ""}},
      {R"({})", {K::NoKey, ""}},
      {"oops", {K::NotAsked, ""}},
  };
  // In the raw literal "tab\there" the backslash reaches the JSON parser, which turns it into a
  // real tab.
  for (const auto& c : keys) EXPECT_EQ(parse::api_key(c.reply), c.expected) << c.reply;

  EXPECT_EQ(parse::models_dir(R"({"models_dir_effective":"/m","models_dir_source":"config"})"),
            std::make_pair(std::string("/m"), std::string("config")));
  // Only the source has a fallback, "default". Without the effective folder there is no pair, as
  // the next check shows.
  EXPECT_EQ(parse::models_dir(R"({"models_dir_effective":"/m"})"),
            std::make_pair(std::string("/m"), std::string("default")));
  EXPECT_EQ(parse::models_dir(R"({"models_dir_source":"config"})"), std::nullopt);

  EXPECT_EQ(parse::copy_input(R"({"artifacts_copy_input":true})"), true);
  // The number 1 is not taken for true; switches must be JSON booleans.
  EXPECT_EQ(parse::copy_input(R"({"artifacts_copy_input":1})"), std::nullopt);

  EXPECT_EQ(parse::idle_minutes(R"({"idle_unload_minutes":20})"), 20u);
  EXPECT_EQ(parse::idle_minutes(R"({"idle_unload_minutes":20.0})"), std::nullopt);
  EXPECT_EQ(parse::idle_minutes(R"({"idle_unload_minutes":-5})"), std::nullopt);
  // 4294967297 is 2^32 + 1, so 1 is what remains.
  EXPECT_EQ(parse::idle_minutes(R"({"idle_unload_minutes":4294967297})"), 1u);  // low 32 bits

  // The reader passes on any string without comparing it with the known guard names; the engine
  // checks those when the setting is written.
  EXPECT_EQ(parse::memory_guard(R"({"memory_guard":"whatever"})"), "whatever");
  EXPECT_EQ(parse::memory_guard(R"({"memory_guard":false})"), std::nullopt);

  struct SourceCase {
    const char* reply;
    std::optional<std::string> expected;
  } sources[] = {
      {R"({"download_source":"AUTO "})", "auto"},
      {R"({"download_source":""})", "auto"},
      {R"({"download_source":"ModelScope, huggingface"})", "modelscope,huggingface"},
      {R"({"download_source":"huggingface,modelscope,huggingface"})", "huggingface,modelscope"},
      {R"({"download_source":"auto,modelscope"})", "auto,modelscope"},
      {R"({"download_source":"mirror-x"})", "mirror-x"},
      {R"({"download_source":3})", std::nullopt},
      {R"({})", std::nullopt},
  };
  // Names are lower-cased, trimmed around the commas, and repeats are dropped with the first place
  // kept: "huggingface,modelscope,huggingface" becomes "huggingface,modelscope". An empty string
  // means auto, unknown names stay, and "auto,modelscope" is read as it is although config set
  // refuses it.
  for (const auto& c : sources) EXPECT_EQ(parse::download_source(c.reply), c.expected) << c.reply;

  // Entries are filtered one by one, so the null for ocr and the 3 for chat vanish while their
  // neighbours stay.
  EXPECT_EQ(parse::default_models(R"({"default_models":{"asr":"a1","ocr":null,"chat":3,"code":"c1"}})"),
            (std::map<std::string, std::string>{{"asr", "a1"}, {"code", "c1"}}));
  EXPECT_TRUE(parse::default_models(R"({"default_models":["asr"]})").empty());
  EXPECT_TRUE(parse::default_models("nope").empty());
}

TEST(StatsReaders, MemoryMediansAndSpeed) {
  // A later entry with the same label replaces the earlier one, so a ends as 7 and not 1.5. The
  // string "2" and the entry without a label are skipped; a negative median is kept.
  EXPECT_EQ(parse::memory_medians(R"([{"label":"a","median":1.5},{"label":"b","median":"2"},{"median":3},
                                     {"label":"c","median":-4},{"label":"a","median":7}])"),
            (std::map<std::string, double>{{"a", 7.0}, {"c", -4.0}}));
  EXPECT_TRUE(parse::memory_medians(R"({"label":"a","median":1})").empty());
  EXPECT_TRUE(parse::memory_medians("[").empty());

  struct Case {
    const char* reply;
    std::optional<double> expected;
  } cases[] = {
      {R"([{"label":"m","mean":12.5}])", 12.5},
      {R"([{"label":"other","mean":3},{"label":"m","mean":4}])", 4.0},
      {R"([{"label":"m","mean":0},{"label":"m","mean":12.5}])", std::nullopt},
      {R"([{"label":"m","mean":-1}])", std::nullopt},
      {R"([{"label":"m"}])", std::nullopt},
      {R"([{"label":"M","mean":3}])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"label":"m","mean":3})", std::nullopt},
  };
  // The first entry with the exact label decides, even when its mean is unusable: 0 followed by
  // 12.5 gives nullopt, not 12.5. A mean has to be above zero, and "M" does not match "m".
  for (const auto& c : cases) EXPECT_EQ(parse::avg_speed(c.reply, "m"), c.expected) << c.reply;

  EXPECT_EQ(parse::backend_recommendation(R"({"recommended_download":"cuda12"})"), "cuda12");
  EXPECT_EQ(parse::backend_recommendation(R"({"recommended_download":null})"), std::nullopt);
}

// ---------------------------------------------------------------- end to end

TEST(StatusCommands, ReadTheStandInsReplies) {
  TempHome home;
  // No server: the status says so, the scheduler is idle.
  EXPECT_EQ(engine_status(), (EngineStatusSnapshot{std::nullopt, std::nullopt, false, false}));
  // An idle engine still answers, with false and 0; nullopt for the whole snapshot is kept for a
  // failed command.
  EXPECT_EQ(engine_sched(), (data::SchedSnapshot{std::nullopt, false, 0, std::nullopt}));

  StandinServer server;
  // One file feeds both commands: the outer members reach the status, the nested sched object
  // reaches the scheduler. It says nothing of running, so the true expected below comes from the
  // server being up.
  write_file(home.product() / "profiles/default/standin/engine.json",
             R"({"loaded":"qwen-7b","on_cpu":true,"sched":{"current":{"ability":"asr"},"queue_len":3}})");
  EXPECT_EQ(engine_status(), (EngineStatusSnapshot{"qwen-7b", std::nullopt, false, true}));
  EXPECT_EQ(engine_sched(), (data::SchedSnapshot{"asr", true, 3, std::nullopt}));

  // No stats.json has been written yet, so just the sign of the speed and its repeatability are
  // checked, not a figure.
  auto speed = model_avg_speed("qwen-7b");
  ASSERT_TRUE(speed.has_value());
  EXPECT_GT(*speed, 0);
  EXPECT_EQ(model_avg_speed("qwen-7b"), speed);  // deterministic
  // With the file in place its figures are what the readers return, and a model it does not list
  // has no speed.
  write_file(home.product() / "profiles/default/standin/stats.json",
             R"({"memory":{"qwen-7b":2048.5,"asr-small":900},"speed":{"qwen-7b":31.5}})");
  EXPECT_EQ(memory_medians(), (std::map<std::string, double>{{"asr-small", 900.0}, {"qwen-7b", 2048.5}}));
  EXPECT_EQ(model_avg_speed("qwen-7b"), 31.5);
  EXPECT_EQ(model_avg_speed("unknown"), std::nullopt);

  EXPECT_EQ(cuda_backend_recommendation(), std::nullopt);
  // The scenario applies to the next command; the server need not be restarted.
  set_scenarios(home, "backends.list.recommend=cuda12");
  EXPECT_EQ(cuda_backend_recommendation(), "cuda12");
}

TEST(StatusCommands, EveryReaderFailsSoftly) {
  TempHome home;
  // Valid JSON with a non-zero exit, invalid JSON, a panic: all like a missing engine.
  const char* full = R"(reply={"running":true,"loaded":"m","api_key":"k","idle_unload_minutes":5,"current":{"ability":"asr"}})";
  // Each way of failing is applied to every command the readers below depend on, so no reader can
  // pass through a command that still works.
  for (const std::string how : {"reply-then-exit-1", "invalid-json", "panic", "fail"}) {
    std::string lines;
    for (const std::string cmd : {"serve.status", "serve.sched", "config.show", "log.stats.memory", "log.stats.speed",
                                  "backends.list"}) {
      // This case needs two lines per command, the reply and the exit code. The reply holds good
      // values for the status, the scheduler, the key and the idle minutes, so a reader that
      // ignored the exit code would return them and fail the checks.
      if (how == "reply-then-exit-1")
        lines += cmd + "." + full + "\n" + cmd + ".exit=1\n";
      else
        lines += cmd + "." + how + "\n";
    }
    set_scenarios(home, lines);
    EXPECT_EQ(engine_status(), EngineStatusSnapshot{}) << how;
    EXPECT_EQ(engine_sched(), std::nullopt) << how;
    // A failed command must not read as NoKey, which would claim that the engine runs without a
    // key.
    EXPECT_EQ(api_key().kind, ApiKeyReply::Kind::NotAsked) << how;
    EXPECT_EQ(config_models_dir(), std::nullopt) << how;
    EXPECT_EQ(config_copy_input(), std::nullopt) << how;
    EXPECT_EQ(config_idle_minutes(), std::nullopt) << how;
    EXPECT_EQ(config_memory_guard(), std::nullopt) << how;
    EXPECT_EQ(config_download_source(), std::nullopt) << how;
    // The map readers have no separate failure value: an empty map stands both for a failed
    // command and for nothing set.
    EXPECT_TRUE(engine_default_models().empty()) << how;
    EXPECT_TRUE(memory_medians().empty()) << how;
    EXPECT_EQ(model_avg_speed("m"), std::nullopt) << how;
    EXPECT_EQ(cuda_backend_recommendation(), std::nullopt) << how;
  }
}

TEST(SettingsCommands, SetThenShowRoundTrips) {
  TempHome home;
  // Turns the result round to match the setters: nullopt is success and a string is the engine's
  // message, so both kinds of call are compared in the same way.
  auto run = [](std::vector<std::string> args) {
    auto r = engine_run(args);
    return r ? std::optional<std::string>() : std::optional<std::string>(r.error().message());
  };
  // Defaults first.
  EXPECT_EQ(api_key().kind, ApiKeyReply::Kind::NoKey);
  EXPECT_EQ(config_idle_minutes(), 20u);
  EXPECT_EQ(config_memory_guard(), "balanced");
  EXPECT_EQ(config_download_source(), "auto");
  EXPECT_EQ(config_copy_input(), false);
  auto dir = config_models_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->first, (home.product() / "models").string());
  EXPECT_EQ(dir->second, "default");
  EXPECT_TRUE(engine_default_models().empty());

  EXPECT_EQ(set_serve_port(23456), std::nullopt);
  // Zero is a real setting and must come back as 0u, distinct from the default 20 and from
  // nullopt.
  EXPECT_EQ(set_idle_unload(0), std::nullopt);
  EXPECT_EQ(set_engine_default_model("asr", "whisper-s"), std::nullopt);
  // The quotes in the name have to survive being written to the configuration and read back.
  EXPECT_EQ(set_engine_default_model("chat", "qwen \"7b\""), std::nullopt);
  EXPECT_EQ(set_engine_default_model("ocr", "ocr-1"), std::nullopt);
  // Passing no model clears the entry set one line earlier, so ocr is missing from the map checked
  // below.
  EXPECT_EQ(set_engine_default_model("ocr", std::nullopt), std::nullopt);
  EXPECT_EQ(run({"config", "set", "memory-guard", "strict"}), std::nullopt);
  EXPECT_EQ(run({"config", "set", "download-source", "HuggingFace, modelscope"}), std::nullopt);
  EXPECT_EQ(run({"config", "set", "artifacts-copy-input", "true"}), std::nullopt);
  EXPECT_EQ(run({"config", "set", "api-key", "generate"}), std::nullopt);

  EXPECT_EQ(config_idle_minutes(), 0u);
  EXPECT_EQ(config_memory_guard(), "strict");
  EXPECT_EQ(config_download_source(), "huggingface,modelscope");
  EXPECT_EQ(config_copy_input(), true);
  EXPECT_EQ(engine_default_models(),
            (std::map<std::string, std::string>{{"asr", "whisper-s"}, {"chat", "qwen \"7b\""}}));
  auto key = api_key();
  // Stops the test here if there is no key, since the length, the configuration and the header
  // checks all use it.
  ASSERT_EQ(key.kind, ApiKeyReply::Kind::Key);
  EXPECT_GE(key.key.size(), 16u);
  // The desktop's own reading of config.toml sees what the engine wrote.
  auto cfg = quorvex_common::config::Config::load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->serve_port, 23456);
  EXPECT_EQ(cfg->effective_api_key(), key.key);
  EXPECT_EQ("Bearer " + key.key, auth_header());

  EXPECT_EQ(run({"config", "set", "api-key", "none"}), std::nullopt);
  EXPECT_EQ(api_key().kind, ApiKeyReply::Kind::NoKey);
  EXPECT_EQ(config_idle_minutes(), 0u);  // the other settings stay

  // Bad values are refused with the engine's message and change nothing.
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"config", "set", "serve-port", "0"}, "invalid port `0` (1-65535)"},
      {{"config", "set", "serve-port", "70000"}, "invalid port `70000` (1-65535)"},
      {{"config", "set", "idle-unload-minutes", "20.5"}, "invalid minutes `20.5`"},
      {{"config", "set", "memory-guard", "max"}, "invalid memory guard `max` (off, relaxed, balanced, strict)"},
      {{"config", "set", "download-source", "auto,modelscope"},
       "download-source: `auto` 是整体语义（按 catalog 源序），不能与具体来源混写；要回退链就直接写出顺序，如 "
       "`modelscope,huggingface`"},
      {{"config", "set", "artifacts-copy-input", "maybe"}, "invalid switch `maybe` (true or false)"},
      {{"config", "set", "api-key", "secret"}, "api-key takes `generate` or `none`"},
      {{"config", "set", "default-Bad-model", "x"}, "unknown capability `Bad`"},
      {{"config", "set", "colour", "red"}, "unknown setting `colour`"},
  };
  // The whole message is compared, so a change of wording in the engine shows up here. args[2],
  // the setting's name, labels a failure; each row therefore needs at least three arguments.
  for (const auto& b : bad) EXPECT_EQ(run(b.args), b.message) << b.args[2];
  // The refused ports 0 and 70000 must leave the earlier 23456 in place.
  EXPECT_EQ(quorvex_common::config::Config::load()->serve_port, 23456);
  EXPECT_EQ(config_memory_guard(), "strict");
}

TEST(SettingsCommands, AnUnreadableConfigurationIsReportedNotOverwritten) {
  TempHome home;
  auto path = home.product() / "profiles/default/config.toml";
  write_file(path, "serve_port = [broken\n");
  // Five minutes is a valid value, so the error can only come from the broken file.
  auto err = set_idle_unload(5);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("配置解析失败"), std::string::npos) << *err;
  // The setter must stop before writing: the text has to match exactly, or a user's damaged but
  // repairable settings would be lost.
  EXPECT_EQ(quorvex::testing::read_file(path), "serve_port = [broken\n");
  // Reading fails as well, rather than falling back to the default of 20.
  EXPECT_EQ(config_idle_minutes(), std::nullopt);
}

}  // namespace serve_status_test
