// What the models page's "⋯" menus hold: keys, trigger and entry ids of the
// four menus, which entries each offers in which state, which way it opens and
// which folder "Open folder" reveals.
#include "desktop/src/rules/models_menu.h"

#include <gtest/gtest.h>

namespace models_menu_test {

namespace {

namespace data = tavorin_desktop::data;
namespace mm = tavorin_desktop::models_menu;
using data::Domain;
using mm::Act;

// Leaves the tier, storage folder and companion flag at their defaults, so a test sets the ones it
// is about. Family and variant are the same for any id, which is why expectations tell models
// apart by id.
data::CatalogModel model(const std::string& id, const std::string& category) {
  data::CatalogModel m;
  m.id = id;
  m.family = "lumo";
  m.variant = "8b";
  m.category = category;
  return m;
}

// An item without an id is listed as its label key in parentheses, for example
// "(models.removing)". Inert labels thus stay in the list, and a comparison still sees their place
// in the order.
std::vector<std::string> ids(const mm::Plan& p) {
  std::vector<std::string> out;
  for (const mm::Item& it : p.items) out.push_back(it.id.empty() ? "(" + it.label_key + ")" : it.id);
  return out;
}

// Gives the first item with this act, or null when the menu has none. The pointer is valid only
// while the plan lives and its items are left unmoved.
const mm::Item* find(const mm::Plan& p, Act act) {
  for (const mm::Item& it : p.items)
    if (it.act == act) return &it;
  return nullptr;
}
// The item points into the plan: a temporary plan would leave it dangling.
const mm::Item* find(const mm::Plan&& p, Act act) = delete;

using Ids = std::vector<std::string>;

TEST(ModelMenus, KeysTriggersAndEntryIdsOfTheFourMenus) {
  // The facts hold a pointer to this catalog, so it has to outlive them and the plan calls below.
  data::Catalog catalog = {model("lumo-8b", "chat")};
  mm::Facts f;
  f.catalog = &catalog;
  f.models_dir = "/m";
  // The record id "ft-1" and the file path differ on purpose: entry ids must be built from the
  // first, never from the path. The imported model below is set up the same way.
  const data::FtModel ft{"ft-1", "Tuned", "lumo-8b", "chat", true, "/ft/a/tuned.gguf", 0};
  const data::ImportedModel imp{"imp-1", "Mine", "", "", true, "/imp/x/mine.gguf", 0};
  struct Case {
    const char* name;
    mm::Plan plan;
    std::string key, trigger;
    Ids entries;
  };
  // Key and trigger share one tail: "more-" or "more-btn-" followed by, say, "sub-search-lumo-8b"
  // (placement, capability, model id). Embed is spelled "search" and CodeAgent "code" in these
  // ids, and the bench entry puts the capability before "bench". The plans are built here, so
  // changing the facts afterwards would not reach them.
  const Case cases[] = {
      {"catalog, card", mm::catalog_plan("more", Domain::Chat, catalog[0], f), "more-more-chat-lumo-8b",
       "more-btn-more-chat-lumo-8b",
       {"mdl-setdefault-chat-lumo-8b", "mdl-chat-bench-lumo-8b", "mdl-params-chat-lumo-8b", "mdl-open-chat-lumo-8b",
        "mdl-rm-chat-lumo-8b"}},
      {"catalog, variant row, embed", mm::catalog_plan("sub", Domain::Embed, catalog[0], f), "more-sub-search-lumo-8b",
       "more-btn-sub-search-lumo-8b",
       {"mdl-setdefault-search-lumo-8b", "mdl-search-bench-lumo-8b", "mdl-params-search-lumo-8b",
        "mdl-open-search-lumo-8b", "mdl-rm-search-lumo-8b"}},
      {"tuned, chat", mm::tuned_plan(Domain::Chat, ft, f), "more-my-chat-ft-1", "more-btn-my-chat-ft-1",
       {"my-setdefault-chat-ft-1", "my-chat-bench-ft-1", "my-params-chat-ft-1", "my-open-chat-ft-1",
        "my-rm-chat-ft-1"}},
      {"tuned, code: no set default", mm::tuned_plan(Domain::CodeAgent, ft, f), "more-my-code-ft-1",
       "more-btn-my-code-ft-1", {"my-code-bench-ft-1", "my-params-code-ft-1", "my-open-code-ft-1", "my-rm-code-ft-1"}},
      {"imported, translate", mm::imported_plan(Domain::Translate, imp, f), "more-imp-translate-imp-1",
       "more-btn-imp-translate-imp-1",
       {"imp-setdefault-translate-imp-1", "imp-translate-bench-imp-1", "imp-params-translate-imp-1",
        "imp-capedit-translate-imp-1", "imp-open-translate-imp-1", "imp-rm-translate-imp-1"}},
      {"imported, asr: no set default", mm::imported_plan(Domain::Asr, imp, f), "more-imp-asr-imp-1",
       "more-btn-imp-asr-imp-1",
       {"imp-asr-bench-imp-1", "imp-params-asr-imp-1", "imp-capedit-asr-imp-1", "imp-open-asr-imp-1",
        "imp-rm-asr-imp-1"}},
      {"unrecognized folder", mm::orphan_plan(model("stray", ""), f), "more-orphan-stray", "more-btn-orphan-stray",
       {"orphan-open-stray", "orphan-rm-stray"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.key, c.key);
    EXPECT_EQ(c.plan.trigger_id, c.trigger);
    // The lists are compared in order, so an entry that moves fails just like one that is missing.
    EXPECT_EQ(ids(c.plan), c.entries);
  }
}

TEST(ModelMenus, EntriesFollowCompanionCurrentModelSwitchAndRemoval) {
  data::Catalog catalog = {model("lumo-8b", "chat")};
  // This model is not in the catalog the facts point to; its menu is built from the entry handed
  // to the call.
  data::CatalogModel aligner = model("echo-align", "asr");
  aligner.companion = true;
  mm::Facts f;
  f.catalog = &catalog;
  const data::FtModel ft{"ft-1", "Tuned", "", "chat", true, "/ft/tuned.gguf", 0};

  // A companion has only Parameters, Open folder and the removal row.
  EXPECT_EQ(ids(mm::catalog_plan("mine", Domain::Asr, aligner, f)),
            (Ids{"mdl-params-asr-echo-align", "mdl-open-asr-echo-align", "mdl-rm-asr-echo-align"}));

  // The capability's current model has no Set default; the tuned one compares its file.
  f.current = "lumo-8b";
  // Set default is otherwise the first entry, so finding the bench entry at the front proves it
  // was left out.
  EXPECT_EQ(ids(mm::catalog_plan("mine", Domain::Chat, catalog[0], f)).front(), "mdl-chat-bench-lumo-8b");
  // One field serves both kinds: a catalog model is matched by its id, a tuned one by its file
  // path.
  f.current = "/ft/tuned.gguf";
  EXPECT_EQ(ids(mm::tuned_plan(Domain::Chat, ft, f)).front(), "my-chat-bench-ft-1");

  // While a switch runs every Set default is an inert muted label.
  f.current.clear();
  f.switching = true;
  for (const mm::Plan& p : {mm::catalog_plan("more", Domain::Chat, catalog[0], f), mm::tuned_plan(Domain::Chat, ft, f)}) {
    // Stops the test before items[0] is read from an empty list.
    ASSERT_FALSE(p.items.empty());
    EXPECT_EQ(p.items[0].label_key, "models.set_default");
    EXPECT_EQ(p.items[0].act, Act::None);
    // Without an id, ids() would list this row as "(models.set_default)".
    EXPECT_TRUE(p.items[0].id.empty());
  }
  f.switching = false;

  // Remove, the confirmation (held by model id, so every menu of the model
  // shows it) and "Removing…" only where the menu has that state.
  struct Case {
    const char* name;
    // Both hold a model id, or nothing when no confirmation is open or no removal is running.
    std::optional<std::string> confirm, removing;
    Ids catalog_tail, tuned_tail;
  };
  // Only the tail of the menu is listed, since removal rows come last. A catalog menu shows one of
  // three states: the plain row, the Yes and No pair, or the removing label, and the label beats
  // the pair. A tuned menu reacts to a confirmation for its own id but keeps its plain row during
  // a removal.
  const Case cases[] = {
      {"idle", {}, {}, {"mdl-rm-chat-lumo-8b"}, {"my-rm-chat-ft-1"}},
      {"confirming", "lumo-8b", {}, {"mdl-rm-yes-chat-lumo-8b", "mdl-rm-no-chat-lumo-8b"}, {"my-rm-chat-ft-1"}},
      {"confirming the tuned one", "ft-1", {}, {"mdl-rm-chat-lumo-8b"}, {"my-rm-yes-chat-ft-1", "my-rm-no-chat-ft-1"}},
      {"removing", {}, "lumo-8b", {"(models.removing)"}, {"my-rm-chat-ft-1"}},
      {"removing the tuned id: no such state there", {}, "ft-1", {"mdl-rm-chat-lumo-8b"}, {"my-rm-chat-ft-1"}},
      {"removing wins over confirming", "lumo-8b", "lumo-8b", {"(models.removing)"}, {"my-rm-chat-ft-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.remove_confirm = c.confirm;
    f.removing = c.removing;
    // The state depends on the model id and not on the placement, so the three menus of one model
    // must end alike.
    for (const std::string placement : {"more", "sub", "mine"}) {
      Ids got = ids(mm::catalog_plan(placement, Domain::Chat, catalog[0], f));
      // Cuts off as many last entries as the case expects. The menu must hold at least that many;
      // the size is made signed before it is subtracted from the iterator.
      EXPECT_EQ(Ids(got.end() - long(c.catalog_tail.size()), got.end()), c.catalog_tail) << placement;
    }
    Ids got = ids(mm::tuned_plan(Domain::Chat, ft, f));
    EXPECT_EQ(Ids(got.end() - long(c.tuned_tail.size()), got.end()), c.tuned_tail);
  }
  f.remove_confirm = "lumo-8b";
  // The last case of the loop left a removal running, which would hide the confirmation wanted
  // here.
  f.removing.reset();
  // The plan needs a name because find() refuses temporaries.
  const mm::Plan p = mm::catalog_plan("more", Domain::Chat, catalog[0], f);
  const mm::Item* yes = find(p, Act::ConfirmRemove);
  const mm::Item* no = find(p, Act::CancelRemove);
  ASSERT_TRUE(yes && no);
  EXPECT_TRUE(yes->paired && no->paired);
  // Both pointers lead into the same item list, so this checks that the two are neighbours as well
  // as their order.
  EXPECT_EQ(yes + 1, no) << "Confirm comes first";
  // The ref is the bare model id, the same text that opened the confirmation, and not the entry's
  // own id.
  EXPECT_EQ(yes->ref, "lumo-8b");
}

TEST(ModelMenus, DirectionOfEachMenu) {
  data::CatalogModel tiered = model("lumo-8b", "chat");
  tiered.memoryTier = data::MemoryTier::Main;
  data::CatalogModel untiered = model("parla", "translate");
  const data::FtModel ft{"ft-1", "Tuned", "", "chat", true, "/ft/tuned.gguf", 0};
  const data::ImportedModel imp{"imp-1", "Mine", "", "", true, "/imp/mine.gguf", 0};
  struct Case {
    const char* name;
    // Held by value in the case, so the pointer stored in the facts stays good for the whole loop
    // body.
    data::Catalog catalog;
    Domain domain;
    // The expected direction of the tuned and imported menus. It follows the catalog models of the
    // menu's capability: in the second case a tiered chat model is present, yet the translate menu
    // opens downward because the translate model has no tier.
    bool local_up;
  };
  const Case cases[] = {
      {"a chat model with a tier", {tiered}, Domain::Chat, true},
      {"translate models without a tier", {tiered, untiered}, Domain::Translate, false},
      {"an empty catalog", {}, Domain::Chat, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mm::Facts f;
    f.catalog = &c.catalog;
    EXPECT_EQ(mm::tuned_plan(c.domain, ft, f).upward, c.local_up);
    EXPECT_EQ(mm::imported_plan(c.domain, imp, f).upward, c.local_up);
    // Catalog and orphan menus get their direction from the placement alone, so these four results
    // hold in all three cases, even with an empty catalog.
    EXPECT_TRUE(mm::catalog_plan("sub", c.domain, tiered, f).upward);
    EXPECT_FALSE(mm::catalog_plan("more", c.domain, tiered, f).upward);
    EXPECT_FALSE(mm::catalog_plan("mine", c.domain, tiered, f).upward);
    EXPECT_FALSE(mm::orphan_plan(tiered, f).upward);
  }
}

TEST(ModelMenus, OpenFolderTargets) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> storage;
    std::string models_dir;
    std::optional<std::string> folder;
  };
  // A folder path is built from the id only if the id is non-empty and has neither a slash nor
  // "..". "a..b" is refused though it has no slash. A stored folder is taken as it stands and
  // skips the join.
  const Case cases[] = {
      {"the storage folder wins", "lumo-8b", "/data/lumo", "/m", "/data/lumo"},
      {"models folder and id", "lumo-8b", {}, "/m", "/m/lumo-8b"},
      {"trailing slashes dropped", "lumo-8b", {}, "/m///", "/m/lumo-8b"},
      {"an id holding a slash builds no path", "../../etc", {}, "/m", std::nullopt},
      {"an id holding .. builds no path", "a..b", {}, "/m", std::nullopt},
      {"a nested id builds no path", "org/model", {}, "/m", std::nullopt},
      {"an empty id builds no path", "", {}, "/m", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data::CatalogModel m = model(c.id, "chat");
    m.storageDir = c.storage;
    EXPECT_EQ(mm::catalog_folder(m, c.models_dir), c.folder);
    mm::Facts f;
    f.models_dir = c.models_dir;
    const mm::Plan plan = mm::orphan_plan(m, f);
    const mm::Item* open = find(plan, Act::OpenFolder);
    ASSERT_TRUE(open);
    // The entry stays in the menu when no folder can be built; its empty ref carries that outcome,
    // where catalog_folder gives nullopt.
    EXPECT_EQ(open->ref, c.folder.value_or("")) << "an empty text reveals nothing";
  }
  EXPECT_EQ(mm::file_folder("/ft/a/tuned.gguf"), "/ft/a");
  EXPECT_EQ(mm::file_folder("tuned.gguf"), "tuned.gguf") << "no parent: the path itself";
  // The parent folder's name is the single byte FF, which is not valid UTF-8. It comes back as
  // U+FFFD, the bytes EF BF BD, so the result is valid text.
  EXPECT_EQ(mm::file_folder("/x/\xff/y.gguf"), "/x/\xEF\xBF\xBD");
}

TEST(ModelMenus, ParametersEntryAndCapabilityEditor) {
  data::Catalog catalog = {model("lumo-8b", "chat")};
  mm::Facts f;
  f.catalog = &catalog;
  const data::FtModel ft{"ft-1", "Tuned", "", "translate", true, "/ft/tuned.gguf", 0};
  const data::ImportedModel imp{"imp-1", "Mine", "", "", true, "/imp/mine.gguf", 0};

  const mm::Plan cat = mm::catalog_plan("more", Domain::Chat, catalog[0], f);
  // For a catalog model Parameters refers to the id; for tuned and imported models, below, to the
  // file path.
  EXPECT_EQ(find(cat, Act::Params)->ref, "lumo-8b");
  EXPECT_EQ(cat.title, data::family_display_name(catalog, catalog[0]));
  EXPECT_EQ(cat.category, "chat");
  const mm::Plan tuned = mm::tuned_plan(Domain::Translate, ft, f);
  EXPECT_EQ(find(tuned, Act::Params)->ref, "/ft/tuned.gguf") << "the file, while the ids keep the record id";
  EXPECT_EQ(tuned.title, "Tuned");
  EXPECT_EQ(tuned.category, "translate");
  const mm::Plan imported = mm::imported_plan(Domain::Chat, imp, f);
  EXPECT_EQ(find(imported, Act::Params)->ref, "/imp/mine.gguf");
  EXPECT_EQ(imported.category, "chat") << "an empty category is chat";

  // The editor replaces the entries; an empty category marks Chat.
  f.cap_picker = "/imp/mine.gguf";
  // The picker holds a file path, and it equals this model's, so the menu turns into the editor.
  const mm::Plan editor = mm::imported_plan(Domain::Translate, imp, f);
  // The editor ids use the category names stored in the data, "code_agent" and "embed", where the
  // ordinary menu ids say "code" and "search".
  EXPECT_EQ(ids(editor), (Ids{"cap-back-imp-1", "cap-chat-imp-1", "cap-code_agent-imp-1", "cap-translate-imp-1",
                              "cap-embed-imp-1", "cap-asr-imp-1", "cap-ocr-imp-1"}));
  for (const mm::Item& it : editor.items) {
    SCOPED_TRACE(it.id);
    // The mark follows the model's category and not the capability the menu was opened under: this
    // one was opened under Translate, yet Chat is marked.
    EXPECT_EQ(it.mark, it.id == "cap-chat-imp-1");
    if (it.act == Act::SetCapability) {
      // Strips "cap-" (4 characters) and "-imp-1" (6). "cap-code_agent-imp-1" has 20 characters,
      // so 10 are kept from position 4: "code_agent".
      EXPECT_EQ(it.ref, it.id.substr(4, it.id.size() - 4 - 6));
    }
  }
  data::ImportedModel ocr = imp;
  ocr.category = "ocr";
  // The copy keeps the path of the original, so the picker still matches and the editor opens for
  // it.
  const mm::Plan ocr_editor = mm::imported_plan(Domain::Ocr, ocr, f);
  // OCR is the last capability in the editor, so the last item is the one to be marked.
  EXPECT_TRUE(ocr_editor.items.back().mark);
  // Another model's editor leaves this menu as it is.
  f.cap_picker = "/imp/other.gguf";
  // Set default, bench, Parameters, capability editor, Open folder and Remove: the ordinary
  // entries are back.
  EXPECT_EQ(ids(mm::imported_plan(Domain::Chat, imp, f)).size(), 6u);
}

}  // namespace

}  // namespace models_menu_test
