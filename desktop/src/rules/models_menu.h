#pragma once
// What the "⋯" menus of the models page hold, as plain data: the menu's key
// and trigger id, which way it opens, and its entries in order with their
// element ids, labels and actions. Four menus exist, one per kind of model
// row (catalog model, tuned model, imported model, a folder no capability
// claims); the view draws a plan and wires each action to the controller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/rules/records.h"
#include "desktop/src/rules/model_records.h"

namespace tavorin_desktop::models_menu {

enum class Kind : uint8_t { Catalog, Tuned, Imported, Orphan };

enum class Act : uint8_t {
  None,           // an inert label
  SetDefault,     // make `ref` the capability's model
  Bench,          // speed test of the record's id
  Params,         // the parameter dialog for `ref`, `title`, `category`
  CapEdit,        // show the capability editor
  OpenFolder,     // reveal `ref` (a folder); empty: nothing to reveal
  Remove,         // arm the confirmation
  ConfirmRemove,  // remove (kind decides how)
  CancelRemove,
  Back,           // hide the capability editor
  SetCapability,  // file the imported model under `ref` (an engine category)
};

enum class Tone : uint8_t { Normal, Muted, Destructive, Current };

struct Item {
  std::string id;         // element id; empty for an inert label
  std::string label_key;  // text key of the label
  Act act = Act::None;
  Tone tone = Tone::Normal;
  std::string ref;        // what the action passes (see Act)
  bool paired = false;    // Confirm and Cancel share one row
  bool mark = false;      // the editor's "✓" of the current capability
};

// Everything a plan reads from the controller.
struct Facts {
  std::string current;                       // model_for(domain) of the row's capability
  bool switching = false;                    // a default switch runs
  std::optional<std::string> removing;       // the model whose removal runs
  std::optional<std::string> remove_confirm;  // the model whose removal awaits confirmation
  std::optional<std::string> cap_picker;     // the imported model (file) whose editor is shown
  const data::Catalog* catalog = nullptr;
  std::string models_dir;
};

struct Plan {
  std::string key;
  std::string trigger_id;
  bool upward = false;
  std::vector<Item> items;  // in order
  // For the parameter dialog (the entry with Act::Params).
  std::string title;
  std::string category;
};

// The capability key of a row's Domain in keys and ids ("search" for embed,
// "code" for code_agent).
std::string cap_key(data::Domain d);

// The menu key of a catalog menu at `placement` ("more", "sub" or "mine").
std::string catalog_key(std::string_view placement, data::Domain d, const std::string& id);

// The folder a catalog model's "Open folder" reveals: its storage folder, else
// the models folder without trailing "/" joined with the id. None when the id
// could leave the models folder (empty, holding "/", "\" or "..").
std::optional<std::string> catalog_folder(const data::CatalogModel& m, const std::string& models_dir);
// The folder holding a model file (the file itself when it has no parent),
// invalid UTF-8 replaced.
std::string file_folder(const std::string& path);

// Whether a tuned or imported row's menu opens upward: the catalog has a
// model of the row's capability with a memory tier.
bool local_menu_upward(data::Domain d, const data::Catalog& catalog);

Plan catalog_plan(std::string_view placement, data::Domain d, const data::CatalogModel& m, const Facts& f);
Plan tuned_plan(data::Domain d, const data::FtModel& m, const Facts& f);
Plan imported_plan(data::Domain d, const data::ImportedModel& m, const Facts& f);
Plan orphan_plan(const data::CatalogModel& m, const Facts& f);

// The six capabilities of the imported model's editor, in order: engine name
// and label key.
struct CapRow {
  std::string_view engine_name;
  std::string_view label_key;
};
extern const CapRow kCapRows[6];

}  // namespace tavorin_desktop::models_menu
