/*
 * Checks the rules that choose a model for a capability, tell what a loaded model is for, give it
 * a display name and read its size, along with the translation prompt and the records' starting
 * values. Small builders make catalog entries with just the fields these rules look at, and most
 * tests run a table of cases against such a catalog. Choosing goes from the user's override, if
 * its entry fits and is installed, to the first plain entry of the category; readiness then asks
 * whether the chosen id is installed. The tests share no state and need no order.
 */
#include "desktop/src/rules/records.h"

#include <gtest/gtest.h>

namespace data_test {

using namespace tavorin_desktop::data;

namespace {

// The arguments are all strings, so their order matters: id, category, family, tier. Fields not
// named here keep the record's defaults, which leaves the entry neither derived nor companion.
CatalogModel entry(std::string id, std::string category, std::string family = "",
                   std::string tier = "") {
  CatalogModel m;
  m.id = std::move(id);
  m.category = std::move(category);
  m.family = std::move(family);
  m.tier = std::move(tier);
  return m;
}

// Takes the entry by value and returns the marked copy, so it can wrap entry() inside a catalog
// list. A derived entry is passed over as a default, but an override may still choose it.
CatalogModel derived(CatalogModel m) {
  m.derived = true;
  return m;
}
// Sets the other mark that bars an entry from being a default. It too can be chosen by an
// override.
CatalogModel companion(CatalogModel m) {
  m.companion = true;
  return m;
}

}  // namespace

TEST(DomainTest, CategoriesAndCapabilityKeys) {
  // The two names differ for Embed ("embed" and "search") and CodeAgent ("code_agent" and "code").
  // Catalog entries are matched by category while overrides are stored under the capability key,
  // so mixing them up would go unnoticed for the other four.
  struct Case {
    Domain d;
    const char* category;
    const char* key;
  } cases[] = {
      {Domain::Translate, "translate", "translate"}, {Domain::Asr, "asr", "asr"},
      {Domain::Ocr, "ocr", "ocr"},                   {Domain::Chat, "chat", "chat"},
      {Domain::Embed, "embed", "search"},            {Domain::CodeAgent, "code_agent", "code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.category(), c.category);
    EXPECT_EQ(c.d.capability_key(), c.key);
    EXPECT_EQ(Domain::for_category(c.category), c.d);
    EXPECT_TRUE(c.d.accepts_category(c.category));
  }
  // Capability keys, other letter case, a hyphen and a leading blank are all turned down: a
  // category is compared as written.
  for (const char* bad : {"Chat", "code-agent", "search", "code", "", " chat"})
    EXPECT_FALSE(Domain::for_category(bad).has_value()) << bad;
  // "search" is Embed's own capability key, and even so it is not accepted as a category.
  EXPECT_FALSE(Domain(Domain::Embed).accepts_category("search"));
  EXPECT_FALSE(Domain(Domain::Chat).accepts_category("CHAT"));
  // The declared order is the resolution order.
  for (size_t i = 0; i < kAllDomains.size(); ++i) EXPECT_EQ(static_cast<size_t>(kAllDomains[i]), i);
  static_assert(sizeof(Domain) == 1);
}

TEST(ResolveModel, OverridesAndDefaults) {
  // The derived and companion entries stand before "chat-default" on purpose: taking the first
  // chat entry without looking at its marks would give "chat-derived".
  const Catalog catalog = {
      entry("asr-1", "asr"),
      derived(entry("chat-derived", "chat")),
      companion(entry("chat-companion", "chat")),
      entry("chat-default", "chat"),
      entry("abc-8b", "chat"),
      entry("asr-2", "asr"),
  };
  struct Case {
    const char* name;
    OverrideMap overrides;
    InstalledSet installed;
    std::string want;
    // True when the id in want is itself in the installed set. An override that is not installed
    // therefore does not make the capability ready: the default is chosen, and that one has to be
    // installed.
    bool ready;
  } cases[] = {
      {"no override takes the first plain entry", {}, {"chat-default"}, "chat-default", true},
      {"default returned even when not installed", {}, {"asr-1"}, "chat-default", false},
      {"override matched ignoring case, spelled as the catalog",
       {{"chat", "ABC-8B"}}, {"abc-8b"}, "abc-8b", true},
      {"override not installed falls back to the default",
       {{"chat", "ABC-8B"}}, {"asr-1"}, "chat-default", false},
      {"empty installed set never takes the override", {{"chat", "abc-8b"}}, {}, "chat-default",
       false},
      {"override of another category is ignored", {{"chat", "asr-2"}}, {"asr-2"}, "chat-default",
       false},
      {"override under another capability key does not count",
       {{"asr", "abc-8b"}}, {"abc-8b"}, "chat-default", false},
      {"derived entry is taken when overridden", {{"chat", "chat-derived"}}, {"chat-derived"},
       "chat-derived", true},
      {"companion entry is taken when overridden", {{"chat", "Chat-Companion"}},
       {"chat-companion"}, "chat-companion", true},
      {"unknown override id", {{"chat", "nope"}}, {"nope", "chat-default"}, "chat-default", true},
  };
  // Both functions get the same inputs, so a change to one of them alone shows up as a wrong id or
  // a wrong ready flag.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_model(Domain::Chat, c.overrides, c.installed, catalog), c.want) << c.name;
    EXPECT_EQ(capability_ready(Domain::Chat, c.overrides, c.installed, catalog), c.ready)
        << c.name;
  }
}

TEST(ResolveModel, InstalledCheckIsCaseSensitiveAndFirstMatchWins) {
  // Two entries differ only in case: the first one in catalog order is the
  // candidate, and only its exact id counts as installed.
  const Catalog catalog = {entry("Model-X", "chat"), entry("model-x", "chat")};
  // Matches both entries when case is ignored, so the catalog order has to decide between them.
  OverrideMap ov = {{"chat", "MODEL-X"}};
  EXPECT_EQ(resolve_model(Domain::Chat, ov, {"Model-X"}, catalog), "Model-X");
  // The candidate is "Model-X", and "model-x" in the installed set does not count for it. The
  // override is dropped, and the default happens to be "Model-X" again; the second entry is not
  // tried although its id is installed.
  EXPECT_EQ(resolve_model(Domain::Chat, ov, {"model-x"}, catalog), "Model-X");
  EXPECT_FALSE(capability_ready(Domain::Chat, {}, {"model-x"}, catalog));
  // The override must match in byte length too.
  EXPECT_EQ(resolve_model(Domain::Chat, {{"chat", "model-x "}}, {"model-x"}, catalog), "Model-X");
}

TEST(ResolveModel, NoServingEntry) {
  // Both chat entries are marked, so chat has no default. The result is an empty id even with both
  // installed, and an empty id is not ready.
  const Catalog catalog = {derived(entry("d", "chat")), companion(entry("c", "chat")),
                           entry("e", "embed")};
  EXPECT_EQ(resolve_model(Domain::Chat, {}, {"d", "c"}, catalog), "");
  EXPECT_FALSE(capability_ready(Domain::Chat, {}, {"d", "c"}, catalog));
  EXPECT_EQ(resolve_model(Domain::Embed, {}, {}, catalog), "e");
  // The override for Embed is looked up under "search", and "E" comes back in the catalog's
  // spelling, "e".
  EXPECT_EQ(resolve_model(Domain::Embed, {{"search", "E"}}, {"e"}, catalog), "e");
  EXPECT_TRUE(capability_ready(Domain::Embed, {}, {"e"}, catalog));
  // An empty catalog is accepted too and gives the empty id.
  EXPECT_EQ(resolve_model(Domain::Ocr, {}, {}, {}), "");
}

TEST(LoadedModelResolve, CapabilityOfTheLoadedModel) {
  // An id that is the default of exactly one Domain belongs to that Domain. "shared" is the
  // default of both chat and code_agent, so it stays undecided. An id that is no default, such as
  // "chat-2" or the companion "al", takes the category of the first entry carrying it, and "weird"
  // maps to no Domain.
  const Catalog catalog = {
      entry("shared", "chat"),      // chat default
      entry("shared", "code_agent"),  // code_agent default with the same id
      entry("chat-2", "chat"),      // chat, not the default
      entry("asr-1", "asr"),        // asr default
      companion(entry("al", "asr")),
      entry("odd", "weird"),        // unknown category
  };
  struct Case {
    std::optional<std::string> id;
    std::optional<Domain> want;
  } cases[] = {
      {"shared", std::nullopt},  // default of two Domains
      {"asr-1", Domain::Asr},
      {"chat-2", Domain::Chat},  // through the first entry carrying the id
      {"al", Domain::Asr},
      {"odd", std::nullopt},
      {"missing", std::nullopt},
      {"ASR-1", std::nullopt},  // ids compare byte for byte
  };
  for (const auto& c : cases) {
    auto r = LoadedModel::resolve(c.id, catalog);
    // Any given id yields a record, even one the catalog does not hold; just its domain stays
    // empty. No record at all comes from having no id.
    ASSERT_TRUE(r.has_value()) << *c.id;
    EXPECT_EQ(r->model, *c.id);
    EXPECT_EQ(r->id, *c.id);
    EXPECT_EQ(r->domain, c.want) << *c.id;
  }
  EXPECT_FALSE(LoadedModel::resolve(std::nullopt, catalog).has_value());

  // Default of chat only.
  const Catalog only_chat = {entry("m", "chat"), entry("m", "chat")};
  // What makes an id undecided is the number of Domains it is the default of, not the number of
  // entries: two chat entries named "m" still mean chat.
  EXPECT_EQ(LoadedModel::resolve("m", only_chat)->domain, Domain::Chat);
}

TEST(FamilyDisplayName, BaseNameAndTier) {
  // The base name is cut from the id of an entry in the same family, which is how "abc3" gets the
  // spelling "Abc3". The derived entry comes first, so using it by mistake would give "ABC3".
  const Catalog catalog = {
      derived(entry("ABC3-derived", "chat", "abc3", "8b")),  // derived: never the base
      entry("Abc3-8b", "chat", "abc3", "8b"),
      entry("xyz_", "chat", "XYZ", "1b"),
      entry("Grüne-7b", "chat", "grüne", "7b"),
      entry("Weiß-Ölig-1b", "chat", "WEIß-ÖLIG", "1b"),
      entry("other", "chat", "Qq", "1b"),
  };
  // Families are matched ignoring ASCII case alone, but the id's beginning is compared in Unicode
  // lower case. In the tier, letters after digits go upper ("30b-a3b" to "30B-A3B"), a v followed
  // by just digits goes lower ("V3" to "v3", but "v2b" to "V2B"), and words get a capital ("MINI"
  // to "Mini"). With no family or no tier the id itself is the name.
  struct Case {
    CatalogModel model;
    const char* want;
  } cases[] = {
      {entry("abc3-8b", "chat", "abc3", "8b"), "Abc3-8B"},
      {entry("abc3-x", "chat", "ABC3", "30b-a3b"), "Abc3-30B-A3B"},  // family compared ignoring case
      {entry("id", "chat", "nomatch", "8b"), "nomatch-8B"},
      {entry("id", "chat", "xyz", "v2"), "xyz-v2"},  // trailing "_" cut: base "xyz"
      {entry("id", "chat", "grüne", "V3"), "Grüne-v3"},  // character count, Unicode lower case
      {entry("id", "chat", "GRÜNE", "7b"), "GRÜNE-7B"},  // families differ beyond ASCII case
      {entry("id", "chat", "WEIß-ÖLIG", "1b"), "Weiß-Ölig-1B"},  // needs Ö -> ö
      {entry("id", "chat", "qq", "V"), "qq-V"},  // family matches "Qq", but its id does not start with it
      {entry("id", "chat", "f", "pro"), "f-Pro"},
      {entry("id", "chat", "f", "MINI"), "f-Mini"},
      {entry("id", "chat", "f", "e4b"), "f-E4B"},
      {entry("id", "chat", "f", "straße"), "f-STRASSE"},
      {entry("id", "chat", "f", "ä1"), "f-Ä1"},
      {entry("id", "chat", "f", "v2b"), "f-V2B"},
      {entry("the-id", "chat", "f", ""), "the-id"},
      {entry("the-id", "chat", "", "8b"), "the-id"},
  };
  // The index a large catalog is named through gives the same names.
  const FamilyNames names(catalog);
  for (const auto& c : cases) {
    EXPECT_EQ(family_display_name(catalog, c.model), c.want) << c.model.family << "/" << c.model.tier;
    EXPECT_EQ(names.name(c.model), c.want) << c.model.family << "/" << c.model.tier;
  }

  // Without an entry whose id starts with the family, the family stays as written.
  EXPECT_EQ(family_display_name({entry("abc3-8b", "chat", "abc3", "8b")},
                                entry("abc3-8b", "chat", "abc3", "8b")),
            "abc3-8B");
  // With no catalog to take a spelling from, the family stays as given, but the tier is still
  // formatted.
  EXPECT_EQ(family_display_name({}, entry("m", "chat", "abc3", "8b")), "abc3-8B");
}

TEST(ParseParamsB, FirstNumberAndUnit) {
  // The result is in billions, so "700M" is 700 / 1000 = 0.7 and a number without a unit counts as
  // billions. The first number decides: "MoE 8x7B" gives 8, not 56, and a comma ends it, so "1,5B"
  // gives 1. Zero and malformed numbers such as "1.2.3B" give no value.
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"7B", 7},          {"7", 7},          {"0.6B", 0.6},    {"700M", 0.7},
      {"700m", 0.7},      {"235B-A22B", 235}, {"MoE 8x7B", 8},  {"1,5B", 1},
      {"about 3.5 B", 3.5}, {".5B", 0.5},     {"2.B", 2},
      {"", std::nullopt}, {"B", std::nullopt}, {"abc", std::nullopt}, {"0B", std::nullopt},
      {"1.2.3B", std::nullopt}, {".B", std::nullopt}, {"0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_params_b(c.text);
    if (!c.want) {
      EXPECT_FALSE(r.has_value()) << c.text;
    } else {
      ASSERT_TRUE(r.has_value()) << c.text;
      // Compares with a small tolerance, because 0.7 reached by a calculation need not have the
      // same bits as the literal.
      EXPECT_DOUBLE_EQ(*r, *c.want) << c.text;
    }
  }
}

TEST(BuildPrompt, FillsLanguageThenSource) {
  TranslationMeta meta;
  // Each language is a code, its Chinese name and its English name. "ja" is listed twice, and the
  // prompts below must use the first, 日语.
  meta.langs = {{"en", "英语", "English"}, {"ja", "日语", "Japanese"}, {"ja", "重复", "dup"}};
  // The language marker appears twice and both places must be filled. The source goes in last, so
  // marker text inside it is not replaced in turn.
  meta.promptZh = "把下面的文本翻译成<target_language>：\n<source_text>\n（<target_language>）";
  EXPECT_EQ(meta.build_prompt("ja", false, "你好"), "把下面的文本翻译成日语：\n你好\n（日语）");
  // With the flag set the target is Chinese, whatever language the code names.
  EXPECT_EQ(meta.build_prompt("ja", true, "hello"), "把下面的文本翻译成中文：\nhello\n（中文）");
  // An unknown code falls back to English, here also the first language listed. Codes are compared
  // with their case, so "JA" is as unknown as "xx".
  EXPECT_EQ(meta.build_prompt("xx", false, "a"), "把下面的文本翻译成英语：\na\n（英语）");
  EXPECT_EQ(meta.build_prompt("JA", false, "a"), "把下面的文本翻译成英语：\na\n（英语）");
  // A source holding a marker is inserted as is.
  EXPECT_EQ(meta.build_prompt("en", false, "<target_language>"),
            "把下面的文本翻译成英语：\n<target_language>\n（英语）");
  // Text without markers comes back unchanged; the source is not appended, so a prompt needs its
  // marker to carry the text.
  meta.promptZh = "no markers";
  EXPECT_EQ(meta.build_prompt("en", false, "x"), "no markers");
}

TEST(Records, DefaultsAndCopies) {
  DiscoverQuery q;
  EXPECT_EQ(q.sort, "size");
  EXPECT_FALSE(q.task || q.memory || q.maturity || q.installed || q.runnable);
  // Changing the copy must leave q as it was, so a view can edit its own query without touching
  // the one it came from.
  DiscoverQuery copy = q;
  copy.sort = "fit";
  copy.task = "chat";
  EXPECT_EQ(q.sort, "size");
  EXPECT_FALSE(q.task.has_value());

  EngineStatus st;
  EXPECT_FALSE(st.loaded || st.load_error || st.running || st.on_cpu || st.degraded);
  EXPECT_EQ(st.abilities_ready, 0u);
  // The total starts at 6 and not at 0, so a fresh status reads as none of six ready.
  EXPECT_EQ(st.abilities_total, 6u);

  // A new entry has no verdict yet: None stands apart from the real levels, so an entry that was
  // not rated cannot pass for a rated one.
  CatalogModel m;
  EXPECT_EQ(m.fit.level, FitLevel::None);
  EXPECT_EQ(m.memoryTier, MemoryTier::None);

  // The preferences start as their record's defaults, the engine settings as
  // placeholders until their first read.
  Settings s;
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.lang, "zh");
  EXPECT_EQ(s.download_source, "auto");
  EXPECT_EQ(s.memory_guard, "balanced");
  // The tilde is plain text that std::filesystem does not expand, so this value suits display and
  // not file access.
  EXPECT_EQ(s.models_dir_effective, "~/.quorvex/models");
  EXPECT_EQ(s.models_dir_source, "default");
  EXPECT_EQ(s.version, "");
  EXPECT_EQ(s.computer_name, "");
  EXPECT_EQ(s.machine, "");
  EXPECT_EQ(s.hotwords, "");
  EXPECT_TRUE(s.model_overrides.empty() && s.word_timestamps.empty() && s.diarization.empty() &&
              s.punctuation.empty() && s.biasing.empty());
  EXPECT_TRUE(s.idle_sleep && s.auto_update);
  EXPECT_FALSE(s.autostart || s.hide_dock_icon || s.artifacts_copy_input);
  // Compares the whole DesktopPrefs base at once, so a preference not listed above is covered too
  // if its default in Settings drifts from the record's own.
  EXPECT_EQ(static_cast<const DesktopPrefs&>(s), DesktopPrefs{});
}

}  // namespace data_test
