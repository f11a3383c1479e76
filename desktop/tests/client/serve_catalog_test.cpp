// The catalog, installed-list and model-parameter readers, on the stand-in's
// replies and on malformed ones.
#include <set>

#include <gtest/gtest.h>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace serve_catalog_test {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using data::ParamRow;

using quorvex::testing::LangGuard;

namespace {

// The result points into the list passed in, so it is good only while that list lives unchanged.
// It is null when no entry has the id, which callers assert on before using it.
const data::CatalogModel* by_id(const std::vector<data::CatalogModel>& list, const std::string& id) {
  for (const auto& m : list)
    if (m.id == id) return &m;
  return nullptr;
}

// Keeps order and repeats, so one comparison shows both which entries were dropped and that the
// rest stayed in place.
std::vector<std::string> ids(const std::vector<data::CatalogModel>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

}  // namespace

// The order is sort, task, memory, maturity, installed, runnable. A sort is passed even when the
// query sets none, as size; the other arguments appear when set, and runnable is a bare flag
// without a value.
TEST(Discover, ArgumentsFollowTheQueryInTheirFixedOrder) {
  data::DiscoverQuery only_sort;
  only_sort.sort = "fit";
  data::DiscoverQuery all;
  all.sort = "added";
  all.task = "asr";
  all.memory = "main";
  all.maturity = "stable";
  all.installed = "no";
  all.runnable = true;
  data::DiscoverQuery some;
  some.installed = "yes";
  some.task = "chat";
  data::DiscoverQuery task_only;
  task_only.task = "asr";
  data::DiscoverQuery not_installed_runnable;
  not_installed_runnable.installed = "no";
  not_installed_runnable.runnable = true;
  struct Case {
    data::DiscoverQuery q;
    std::vector<std::string> args;
  } cases[] = {
      {only_sort, {"list", "--json", "--view", "discover", "--sort", "fit"}},
      {all,
       {"list", "--json", "--view", "discover", "--sort", "added", "--task", "asr", "--memory", "main", "--maturity",
        "stable", "--installed", "no", "--runnable"}},
      {some, {"list", "--json", "--view", "discover", "--sort", "size", "--task", "chat", "--installed", "yes"}},
      {task_only, {"list", "--json", "--view", "discover", "--sort", "size", "--task", "asr"}},
      {not_installed_runnable,
       {"list", "--json", "--view", "discover", "--sort", "size", "--installed", "no", "--runnable"}},
  };
  for (const auto& c : cases) EXPECT_EQ(serve::discover_args(c.q), c.args);
}

TEST(Discover, TheEngineFiltersAndSortsTheCatalog) {
  TempHome home;
  data::DiscoverQuery q;
  q.task = "asr";
  q.installed = "no";
  auto asr = serve::discover(q);
  ASSERT_TRUE(asr.ok()) << asr.error().message();
  ASSERT_FALSE(asr->empty());
  for (const auto& m : *asr) {
    EXPECT_EQ(m.category, "asr") << m.id;
    EXPECT_FALSE(m.storageDir) << m.id;  // only installed models have one
  }
  // The query names no sort, so size is asked for, smallest first; neighbours of equal size are
  // allowed.
  for (size_t i = 1; i < asr->size(); ++i) EXPECT_LE((*asr)[i - 1].size_bytes, (*asr)[i].size_bytes);

  data::DiscoverQuery runnable;
  runnable.runnable = true;
  runnable.maturity = "frontier";
  // Filters that together match nothing give a success with an empty list, not an error.
  auto none = serve::discover(runnable);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty()) << "the frontier models need more memory than the stand-in's machine";

  data::DiscoverQuery bad;
  // An unknown sort is an error whose text names the value, so the user can see what was refused.
  bad.sort = "colour";
  auto err = serve::discover(bad);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error().message().find("colour"), std::string::npos) << err.error().message();

  // An unreadable reply reads as an empty list here. catalog_list, tested further down, reports
  // the same reply as an error, so the two are not interchangeable.
  set_scenarios(home, "list.invalid-json");
  auto garbled = serve::discover({});
  ASSERT_TRUE(garbled.ok());
  EXPECT_TRUE(garbled->empty());
}

TEST(CatalogReader, ReadsTheStandinCatalog) {
  TempHome home;
  auto out = serve::engine_cmd_capture({"list", "--json"});
  ASSERT_TRUE(out);
  auto list = serve::models_from_json(*out);
  std::set<std::string> categories;
  for (const auto& m : list) categories.insert(m.category);
  EXPECT_EQ(categories, (std::set<std::string>{"translate", "asr", "ocr", "chat", "embed", "code_agent"}));

  const auto* parla = by_id(list, "Parla-MT-4B");
  ASSERT_TRUE(parla);
  ASSERT_TRUE(parla->translation);
  EXPECT_NE(parla->translation->promptZh.find("<source_text>"), std::string::npos);
  EXPECT_EQ(parla->translation->langs.front(), (data::TranslationLang{"en", "英语", "English"}));
  EXPECT_EQ(data::family_display_name(list, *parla), "Parla-4B");

  const auto* aligner = by_id(list, "echo-align-base");
  ASSERT_TRUE(aligner);
  EXPECT_TRUE(aligner->companion);
  EXPECT_EQ(aligner->enhances, std::vector<std::string>{"echo"});

  const auto* frontier = by_id(list, "lumo-235b-a22b");
  ASSERT_TRUE(frontier);
  EXPECT_TRUE(frontier->frontier);
  EXPECT_EQ(frontier->fit.level, data::FitLevel::CantRun);
  EXPECT_FALSE(frontier->fit.estTps);
  EXPECT_EQ(frontier->memoryTier, data::MemoryTier::High);

  const auto* small = by_id(list, "lumo-1.5b");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->fit.level, data::FitLevel::Perfect);
  EXPECT_TRUE(small->fit.estTps);
  EXPECT_EQ(small->storageRoot, "builtin");
  EXPECT_TRUE(small->storageDir && small->installedAt);

  // Nothing serves a capability by default that is derived or a companion.
  data::InstalledSet none;
  // With nothing installed the resolver still names a model, so a resolved id does not mean a
  // ready one. The next check passes an installed set that holds the embedding model, and there
  // the capability is ready.
  EXPECT_EQ(data::resolve_model(data::Domain::Asr, {}, none, list), "echo-asr-small");
  EXPECT_TRUE(data::capability_ready(data::Domain::Embed, {}, {"vecta-embed-0.6b"}, list));
}

TEST(CatalogReader, MalformedEntriesTakeDefaultsOrAreDropped) {
  // The entries mix good fields with mistyped, out-of-range and missing ones. Lacking a text id
  // costs the whole entry, as with the id 7 and the bare string; the other faults cost the field,
  // or a single list element such as the 3 among the tasks.
  const char* reply = R"({"models": [
    {"id": "a", "min_mac_gb": 65535, "fit": {"level": "good", "estTps": 12}, "tasks": ["asr", "ocr", 3],
     "memoryTier": "main", "ready": true, "installedAt": 5},
    {"id": 7, "family": "dropped"},
    {"id": "b", "min_mac_gb": 65536, "fit": {"level": "Good", "estTps": 0}, "memoryTier": "Main",
     "ready": "true", "installedAt": -5, "size_bytes": 1.5},
    {"id": "c", "min_mac_gb": 70000, "fit": {"estTps": -3}, "tasks": "asr",
     "translation": {"promptZh": "p", "langs": [{"code": "en", "zh": "英语"}]}},
    {"id": "d", "min_mac_gb": 8.5, "fit": "good",
     "translation": {"promptZh": "", "langs": [{"code": 1, "zh": "x", "en": "y"}, {"code": "ja", "zh": "日语", "en": "Japanese"}]}},
    {"id": "e", "translation": {"promptZh": 5, "langs": [{"code": "en", "zh": "英语", "en": "English"}]},
     "storageRoot": 1, "enhances": ["x", null]},
    "not an object"
  ]})";
  auto list = serve::models_from_json(reply);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  const auto& a = list[0];
  // 65535 is the largest value taken. Larger ones read as 0 instead of being cut to 16 bits: 70000
  // in entry c would otherwise come out as 70000 - 65536 = 4464. The fraction 8.5 in entry d reads
  // as 0 too.
  EXPECT_EQ(a.min_mac_gb, 65535);
  EXPECT_EQ(a.fit, (data::Fit{data::FitLevel::Good, 12.0}));
  EXPECT_EQ(a.tasks, (std::vector<std::string>{"asr", "ocr"}));
  EXPECT_EQ(a.memoryTier, data::MemoryTier::Main);
  EXPECT_TRUE(a.ready);
  EXPECT_EQ(a.installedAt, 5u);
  const auto& b = list[1];
  EXPECT_EQ(b.min_mac_gb, 0);
  // Level names are matched by exact case, so "Good" is no level, and an estimate of 0 counts as
  // none; together that leaves the default Fit. The tier "Main" fails in the same way.
  EXPECT_EQ(b.fit, data::Fit{});
  EXPECT_EQ(b.memoryTier, data::MemoryTier::None);
  EXPECT_FALSE(b.ready);
  EXPECT_FALSE(b.installedAt);
  // 1.5 is neither rounded nor cut to 1; a fractional size reads as 0.
  EXPECT_EQ(b.size_bytes, 0u);
  EXPECT_EQ(list[2].min_mac_gb, 0);
  EXPECT_FALSE(list[2].fit.estTps);
  EXPECT_TRUE(list[2].tasks.empty());
  EXPECT_FALSE(list[2].translation) << "its only language lacks `en`";
  EXPECT_EQ(list[3].min_mac_gb, 0);
  ASSERT_TRUE(list[3].translation) << "an empty prompt still counts";
  // A bad language is dropped by itself. The whole translation goes when no language is left, as
  // in entry c.
  EXPECT_EQ(list[3].translation->langs, (std::vector<data::TranslationLang>{{"ja", "日语", "Japanese"}}));
  // The language here is complete, but the prompt is the number 5: unlike an empty prompt, a
  // mistyped one voids the translation.
  EXPECT_FALSE(list[4].translation);
  EXPECT_FALSE(list[4].storageRoot);
  EXPECT_EQ(list[4].enhances, std::vector<std::string>{"x"});

  // Covers texts that are not JSON as well as JSON without a "models" list: both give an empty
  // list and no exception.
  for (const char* unusable : {"", "not json", "[]", R"({"models": {}})", R"({"list": []})"})
    EXPECT_TRUE(serve::models_from_json(unusable).empty()) << unusable;
}

// The catalog is read as the reply streams past, never as a whole document;
// it must give exactly what the document gives, odd replies included: the
// last of repeated members, elements that are not objects, mistyped and
// missing members, nested values the records do not read, a "models" that is
// not the top level's, and texts that are not a catalog at all.
TEST(CatalogStream, ReadsWhatTheWholeDocumentReads) {
  // No expected values are written down: the document reader is the reference, so a new odd shape
  // takes just one more entry here.
  const char* replies[] = {
      R"({"models": [{"id": "a", "family": "Fam", "tier": "7b", "variant": "7b-Q4", "installed": true,
                      "size_bytes": 12, "min_mac_gb": 8, "fit": {"level": "good", "estTps": 3.5},
                      "tasks": ["chat", 4, "code"], "translation": {"promptZh": "p", "langs": [{"code": "ja",
                      "zh": "日语", "en": "Japanese"}, {"code": 1}]}, "installedAt": 17}]})",
      // Mistyped members take their defaults; an entry without a text id goes.
      R"({"models": [{"id": 5}, {"id": "b", "size_bytes": -3, "min_mac_gb": 70000, "ready": "yes",
                      "installed": "true", "fit": [], "tasks": "chat", "installedAt": 2.0},
                     {"family": "no id"}, {"id": "c", "size_bytes": 20.0, "frontier": true}]})",
      // Elements that are not objects are skipped; nested containers inside an entry are carried.
      R"({"models": [1, "x", null, [{"id": "inner"}], {"id": "d", "extra": {"deep": [[1, {"id": "z"}]]},
                      "installed": true}, true]})",
      // A repeated member keeps its last value; so does a repeated "models".
      R"({"models": [{"id": "old"}], "x": 1, "models": [{"id": "e", "id": "e2", "installed": false,
                      "installed": true}]})",
      R"({"models": [{"id": "f"}], "models": {"id": "g"}})",
      R"({"models": "none", "models": [{"id": "h"}]})",
      // "models" below the top level is not the catalog.
      R"({"data": {"models": [{"id": "i"}]}})",
      R"([{"models": [{"id": "j"}]}])",
      R"({"models": []})",
      R"({"models": [{"id": "k"}], "trailing": [1, 2, {"models": [{"id": "l"}]}]})",
      "",
      "not json",
      R"({"models": [{"id": "m"}]} extra)",
      R"({"models": [{"id": "n"})",
      R"({"models": [{"id": "\u00e9\ud83d\ude00", "note": "tab\there"}]})",
  };
  for (const char* reply : replies) {
    // Filled by the readers through the pointer. Both start without a value, so when one reader
    // leaves its list unset, the other has to do the same.
    std::optional<std::vector<std::string>> streamed_ids, document_ids;
    const auto streamed = serve::parse::catalog(reply, &streamed_ids);
    const auto document = serve::parse::catalog_document(reply, &document_ids);
    EXPECT_EQ(streamed, document) << reply;
    EXPECT_EQ(streamed_ids, document_ids) << reply;
    EXPECT_EQ(serve::parse::installed_ids(reply), document_ids) << reply;
  }
  // Too deep for any reader: refused before it is read.
  const std::string deep = R"({"models": [{"id": "a", "x": )" + std::string(300, '[') + std::string(300, ']') + "}]}";
  // The 300 brackets are closed properly, so depth is the one reason to refuse this text. The
  // result is no value, which differs from an empty catalog.
  EXPECT_EQ(serve::parse::catalog(deep), std::nullopt);
  EXPECT_EQ(serve::parse::catalog_document(deep), std::nullopt);
}

TEST(InstalledModels, TellsAnEmptyListFromNoAnswer) {
  TempHome home;
  auto installed = serve::installed_models();
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, (std::vector<std::string>{"echo-asr-small", "lumo-1.5b", "vecta-embed-0.6b"}));

  // No value means the reply had no "models" list; an empty list means it had one with nothing
  // installed. A model counts when its id is text and installed is the boolean true, so of the six
  // entries in the second case a and f are left.
  struct Case {
    const char* reply;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {R"({"models": []})", std::vector<std::string>{}},
      {R"({"models": [{"id": "a", "installed": true}, {"id": "b", "installed": "true"}, {"id": "c"},
                      {"id": 4, "installed": true}, {"id": "e", "installed": false}, {"id": "f", "installed": true}]})",
       std::vector<std::string>{"a", "f"}},
      {R"({"other": []})", std::nullopt},
      {R"({"models": {"id": "a"}})", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serve::parse::installed_ids(c.reply), c.expected) << c.reply;

  // Scenarios are separated by a newline. The reply alone would read as one installed model, so it
  // is the exit code that voids it.
  set_scenarios(home, "list.reply={\"models\": [{\"id\": \"x\", \"installed\": true}]}\nlist.exit=1");
  EXPECT_EQ(serve::installed_models(), std::nullopt) << "JSON with a failure exit is no answer";
}

TEST(ModelParams, ShowSetAndResetAgainstTheEngine) {
  TempHome home;
  auto rows = serve::model_params_show("lumo-8b");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // Gives a copy, so a row stays usable after rows is reassigned. It has no value when the key is
  // missing, so the checks that use -> on the result rely on the key being listed.
  auto row = [&](const std::vector<ParamRow>& rs, const std::string& key) -> std::optional<ParamRow> {
    for (const auto& r : rs)
      if (r.key == key) return r;
    return std::nullopt;
  };
  // The source tells where a value comes from: for temperature it is factory at first, user once a
  // value is set, and factory again after the reset.
  EXPECT_EQ(row(*rows, "temperature"), (ParamRow{"temperature", "0.7", "factory"}));
  EXPECT_EQ(row(*rows, "repeat-penalty")->src, "builtin");

  ASSERT_TRUE(serve::engine_run({"config", "model", "set", "lumo-8b", "temperature", "0.4"}).ok());
  ASSERT_TRUE(serve::engine_run({"config", "model", "set", "lumo-8b", "top-k", "40"}).ok());
  rows = serve::model_params_show("lumo-8b");
  EXPECT_EQ(row(*rows, "temperature"), (ParamRow{"temperature", "0.4", "user"}));

  EXPECT_EQ(serve::model_param_reset("lumo-8b", std::string("temperature")), std::nullopt);
  rows = serve::model_params_show("lumo-8b");
  EXPECT_EQ(row(*rows, "temperature")->src, "factory");
  EXPECT_EQ(row(*rows, "top-k")->src, "user") << "resetting one key leaves the others";
  // Without a key the reset covers the whole model, which here clears the top-k left over from the
  // step before.
  EXPECT_EQ(serve::model_param_reset("lumo-8b", std::nullopt), std::nullopt);
  EXPECT_EQ(row(*serve::model_params_show("lumo-8b"), "top-k")->src, "factory");

  auto err = serve::model_param_reset("lumo-8b", std::string("no-such-key"));
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("no-such-key"), std::string::npos) << *err;
}

TEST(ModelParams, ValuesStartingWithADashAreValuesAndIdsNeverOptions) {
  TempHome home;
  LangGuard en(true);
  using Args = std::vector<std::string>;
  // A plain value goes in as it is; "--" is added just before a value with a leading dash, which
  // could otherwise be taken for an option. The blank in "-0.5 x" does not split it into two
  // arguments.
  EXPECT_EQ(serve::model_param_set_args("lumo-8b", "top-k", "40"), (Args{"config", "model", "set", "lumo-8b", "top-k", "40"}));
  EXPECT_EQ(serve::model_param_set_args("lumo-8b", "temperature", "-0.5 x"),
            (Args{"config", "model", "set", "lumo-8b", "temperature", "--", "-0.5 x"}));

  // The engine reads the value after "--" and judges it as a value.
  auto err = serve::model_param_set("lumo-8b", "temperature", "-0.5");
  ASSERT_TRUE(err);
  // The engine's text is passed on untranslated, so it is Chinese although the client is set to
  // English here.
  EXPECT_NE(err->find("temperature 的取值范围"), std::string::npos) << *err;
  EXPECT_EQ(serve::model_param_set("lumo-8b", "temperature", "1.2"), std::nullopt);

  // An id that would read as an option never reaches the engine.
  quorvex::testing::StandinArgLog log;
  EXPECT_EQ(serve::model_param_set("--all", "temperature", "1"), "Invalid model name");
  EXPECT_TRUE(serve::model_param_reset("-x", std::nullopt));
  EXPECT_TRUE(serve::model_param_reset("lumo-8b", std::string("--all")));
  EXPECT_FALSE(serve::model_params_show("-h").ok());
  // The log was created after the two sets above, so an empty one shows that the four refused
  // calls started no engine.
  EXPECT_TRUE(log.runs().empty());
}

TEST(ModelParams, FailuresGiveTheirTwoTexts) {
  TempHome home;
  LangGuard en(true);
  // An unknown model makes the engine fail, and model_params_show gives one fixed text for that,
  // whereas the reset of an unknown key above returns a message naming the key.
  auto missing = serve::model_params_show("no-such-model");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Can't reach the on-device engine");

  set_scenarios(home, "config.model.show.invalid-json");
  EXPECT_EQ(serve::model_params_show("lumo-8b").error().message(), "Unexpected response from the engine");
  set_scenarios(home, "config.model.show.reply={\"params\": {}}");
  EXPECT_EQ(serve::model_params_show("lumo-8b").error().message(), "Unexpected response from the engine");

  // A row needs a text key and a text value, so the number 0.7 and the row without a key drop out.
  // A missing or mistyped src does not cost the row; it becomes builtin.
  auto rows = serve::parse::param_rows(R"({"params": [
      {"key": "temperature", "value": 0.7, "src": "user"},
      {"key": "top-p", "value": "0.8"},
      {"key": "n-ctx", "value": "4096", "src": 3},
      {"value": "x"},
      {"key": "top-k", "value": "20", "src": "factory"}]})");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (std::vector<ParamRow>{{"top-p", "0.8", "builtin"}, {"n-ctx", "4096", "builtin"},
                                          {"top-k", "20", "factory"}}));
}

// A listing that fails is an error, never an empty catalog; a catalog that is
// really empty still reads as one.
TEST(CatalogListing, FailuresAreErrorsAndAnEmptyListStaysAList) {
  TempHome home;
  LangGuard lang(true);
  EXPECT_EQ(serve::catalog_args(true), (std::vector<std::string>{"list", "--json", "--refresh"}));
  EXPECT_EQ(serve::catalog_args(false), (std::vector<std::string>{"list", "--json"}));
  auto full = serve::catalog_list(true);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_TRUE(by_id(*full, "lumo-1.5b"));

  // The engine's own failure text comes through unchanged; a reply that is not JSON or lacks the
  // "models" list gives the fixed one. In the last case the entry without an id is dropped,
  // leaving 1 of 2.
  struct Case {
    const char* scenario;
    std::optional<std::string> error;  // none: a list of `size` entries
    size_t size = 0;
  } cases[] = {
      {"list.fail=catalog locked", "catalog locked"},
      {"list.invalid-json", "Unexpected response from the engine"},
      {"list.reply={\"view\": \"all\"}", "Unexpected response from the engine"},
      {"list.reply={\"models\": []}", std::nullopt, 0},
      {"list.reply={\"models\": [{\"id\": \"x\"}, {\"name\": \"no id\"}]}", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    set_scenarios(home, c.scenario);
    auto got = serve::catalog_list(false);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.scenario;
      EXPECT_EQ(got.error().message(), *c.error) << c.scenario;
    } else {
      ASSERT_TRUE(got.ok()) << c.scenario << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.size) << c.scenario;
    }
  }
}

// Model ids and paths reach the engine only as positionals it cannot take for
// options.
TEST(ModelCommands, OptionLikeReferencesAreRefusedBeforeTheEngineRuns) {
  TempHome home;
  LangGuard lang(true);
  // Every command would fail loudly if it ran.
  set_scenarios(home, "rm.fail=ran\nserve.load.fail=ran\nconfig.set.fail=ran\nimport.set-capability.fail=ran");
  const std::string refused = "Invalid model name";
  for (const std::string ref : {"-rf", "--all", "-", ""}) {
    EXPECT_FALSE(serve::positional_ok(ref)) << ref;
    // The returned text tells the two outcomes apart: the refusal here, but "ran" had the engine
    // been started.
    EXPECT_EQ(serve::remove_model(ref), refused) << ref;
    EXPECT_EQ(serve::load_model(ref), refused) << ref;
    EXPECT_EQ(serve::set_default_model("asr", ref), refused) << ref;
    EXPECT_EQ(serve::import_set_capability(ref, "chat"), refused) << ref;
  }
  EXPECT_EQ(serve::import_set_capability("/m/a.gguf", "--chat"), refused);
  // A dash matters at the start alone; inside a reference or at its end it is accepted.
  for (const std::string ok : {"lumo-1.5b", "/models/x-1.gguf", "a-"}) EXPECT_TRUE(serve::positional_ok(ok)) << ok;
  // The counter-check: a proper id does reach the engine, which shows that the failure set for rm
  // was in force during the refusals above.
  EXPECT_EQ(serve::remove_model("lumo-1.5b"), "ran");
}

// The steps share one home and build on each other: later ones see the models and defaults that
// earlier ones left, so their order matters.
TEST(ModelCommands, RemoveLoadDefaultsAndImportedCapabilityAgainstTheEngine) {
  TempHome home;
  // Removal: the model leaves the installed list; a second removal and an
  // unknown id fail with the engine's text.
  EXPECT_EQ(serve::remove_model("lumo-1.5b"), std::nullopt);
  EXPECT_EQ(serve::installed_models(), (std::vector<std::string>{"echo-asr-small", "vecta-embed-0.6b"}));
  auto again = serve::remove_model("lumo-1.5b");
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("lumo-1.5b"), std::string::npos) << *again;
  EXPECT_TRUE(serve::remove_model("no-such-model"));

  // A load needs a running server and an installed model.
  auto not_running = serve::load_model("echo-asr-small");
  ASSERT_TRUE(not_running);
  {
    // The server lives for this block, so the load that failed just before succeeds inside it.
    quorvex::testing::StandinServer server;
    EXPECT_EQ(serve::load_model("echo-asr-small"), std::nullopt);
    EXPECT_EQ(serve::engine_status().loaded, "echo-asr-small");
    auto missing = serve::load_model("Parla-MT-4B");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("Parla-MT-4B"), std::string::npos) << *missing;
  }

  // Engine defaults: a model sets one, "none" clears it.
  EXPECT_EQ(serve::set_default_model("asr", "echo-asr-large"), std::nullopt);
  // This model is not among the installed ones listed above: setting a default does not require an
  // install.
  EXPECT_EQ(serve::engine_default_models(), (std::map<std::string, std::string>{{"asr", "echo-asr-large"}}));
  EXPECT_EQ(serve::set_default_model("asr", "none"), std::nullopt);
  // Clearing removes the entry; the map does not keep "none" as a value.
  EXPECT_TRUE(serve::engine_default_models().empty());

  // An imported model's capability.
  quorvex::testing::write_file(home.product() / "profiles" / "default" / "standin" / "imports.json",
                               R"({"models": [{"id": "imp-1", "name": "Mine", "ggufPath": "/m/mine.gguf",
                                               "installed": true}]})");
  auto before = serve::imported_models_listed();
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->size(), 1u);
  // The imports file gives no category, which reads as the empty string. The call below sets one,
  // finding the model by the path of its file and not by its id.
  EXPECT_EQ((*before)[0].category, "");
  EXPECT_EQ(serve::import_set_capability("/m/mine.gguf", "translate"), std::nullopt);
  EXPECT_EQ(serve::imported_models_listed()->at(0).category, "translate");
  // An unknown file and an unknown capability are both errors, the second even for a file that is
  // listed.
  EXPECT_TRUE(serve::import_set_capability("/m/other.gguf", "chat"));
  EXPECT_TRUE(serve::import_set_capability("/m/mine.gguf", "painting"));

  // The two user lists tell a failure from an empty list.
  set_scenarios(home, "import.list.fail=locked\nfinetune.models.invalid-json");
  // Each list gets a different failure, one reported by the engine and the other an unreadable
  // reply, and neither may pass for an empty list.
  EXPECT_FALSE(serve::imported_models_listed().ok());
  EXPECT_FALSE(serve::finetune_models_listed().ok());
  set_scenarios(home, "");
  auto tuned = serve::finetune_models_listed();
  ASSERT_TRUE(tuned.ok()) << tuned.error().message();
}

TEST(StandinArgLog, RecordsEveryRunInOrderWithItsArguments) {
  TempHome home;
  quorvex::testing::StandinArgLog log;
  ASSERT_TRUE(serve::engine_cmd_capture({"list", "--json"}));
  (void)serve::engine_run({"config", "model", "set", "lumo-8b", "temperature", "-0.5 x"});  // refused or not, it ran
  ASSERT_TRUE(serve::engine_cmd_capture({"list", "--json", "--view", "discover", "--sort", "fit"}));
  auto runs = log.runs();
  // One entry per engine run, the config run included whatever its outcome, so index 1 below is
  // the second command.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"config", "model", "set", "lumo-8b", "temperature", "-0.5 x"}))
      << "each argument stays one word, spaces and leading dashes included";
  // With --json left out, the last run begins with list --view and matches the prefix, while the
  // first run is reduced to list alone and does not.
  EXPECT_EQ(log.runs_of({"list", "--view"}).size(), 1u) << "--json is left out when matching a prefix";
  EXPECT_EQ(log.runs_of({"list"}).size(), 2u);
  log.clear();
  EXPECT_TRUE(log.runs().empty());
}

}  // namespace serve_catalog_test
