/*
 * Builds the entries of the model rows' menus as plain data, from a model record and the
 * controller's state in Facts. Each plan function forms its ids from a prefix, the capability key
 * where the row has one, and the model's id, then appends entries in display order. Outside the
 * capability editor the removal rows come last: removal() picks their state, and removal_ids()
 * must follow it to name them. Nothing is kept between calls, so a change of state shows once the
 * plan is built again.
 */
#include "desktop/src/rules/models_menu.h"

#include <filesystem>

#include "common/src/utf8.h"

namespace tavorin_desktop::models_menu {

// The order here is the order in the editor. engine_name serves three ends in imported_plan: it is
// compared with the model's category, becomes part of the element id, and is what SetCapability
// passes on.
const CapRow kCapRows[6] = {
    {"chat", "cap.name.chat"},   {"code_agent", "cap.name.code"}, {"translate", "cap.name.translate"},
    {"embed", "cap.name.search"}, {"asr", "cap.name.asr"},          {"ocr", "cap.name.ocr"},
};

namespace {

Item entry(std::string id, std::string_view label, Act act, std::string ref = {}, Tone tone = Tone::Normal) {
  Item it;
  it.id = std::move(id);
  it.label_key = std::string(label);
  it.act = act;
  it.ref = std::move(ref);
  it.tone = tone;
  return it;
}

// Without an id or an action the row is only a label; it also stands in for Set default while a
// switch runs.
Item muted(std::string_view label) { return entry({}, label, Act::None, {}, Tone::Muted); }

// The removal row: "Removing…" (where the menu has that state), Confirm and
// Cancel while this model's removal awaits confirmation, else Remove.
// (The ids come from removal_ids.)
void removal(std::vector<Item>& out, const std::string& id, const Facts& f, bool has_removing) {
  // An unset optional equals no id, so an idle state falls through to Remove. A running removal is
  // tested before a pending confirmation and hides it. Catalog and orphan menus ask for this
  // state; tuned and imported ones do not.
  if (has_removing && f.removing == id) {
    out.push_back(muted("models.removing"));
    return;
  }
  if (f.remove_confirm == id) {
    Item yes = entry({}, "models.confirm_remove", Act::ConfirmRemove, id, Tone::Destructive);
    Item no = entry({}, "models.cancel", Act::CancelRemove, id, Tone::Muted);
    // Both entries carry the flag, and they are pushed one after the other so that they can share
    // a row.
    yes.paired = no.paired = true;
    out.push_back(std::move(yes));
    out.push_back(std::move(no));
    return;
  }
  out.push_back(entry({}, "models.action_remove", Act::Remove, id, Tone::Destructive));
}

// Gives the removal row of a menu its ids: <p>rm-<tail>, <p>rm-yes-<tail>, <p>rm-no-<tail>.
void removal_ids(std::vector<Item>& items, const std::string& p, const std::string& tail) {
  // Rows are found by their action, so other entries keep their ids and the inert "Removing…" row
  // stays without one. With "mdl-" and "chat-m1", Confirm becomes "mdl-rm-yes-chat-m1".
  for (Item& it : items) {
    if (it.act == Act::Remove) it.id = p + "rm-" + tail;
    if (it.act == Act::ConfirmRemove) it.id = p + "rm-yes-" + tail;
    if (it.act == Act::CancelRemove) it.id = p + "rm-no-" + tail;
  }
}

// Set default of a tuned or imported model: only where the preferences pick
// the model (translate and chat), and not for the model already in use.
void local_set_default(std::vector<Item>& out, data::Domain d, const std::string& p, const std::string& tail,
                       const std::string& file, const Facts& f) {
  if (d != data::Domain::Translate && d != data::Domain::Chat) return;
  // For these models the current choice is compared as a file path, the same value SetDefault
  // passes, not as the record's id.
  if (f.current == file) return;
  if (f.switching)
    out.push_back(muted("models.set_default"));
  else
    out.push_back(entry(p + "setdefault-" + tail, "models.set_default", Act::SetDefault, file));
}

}  // namespace

std::string cap_key(data::Domain d) { return std::string(d.capability_key()); }

std::string catalog_key(std::string_view placement, data::Domain d, const std::string& id) {
  return "more-" + std::string(placement) + "-" + cap_key(d) + "-" + id;
}

std::optional<std::string> catalog_folder(const data::CatalogModel& m, const std::string& models_dir) {
  // A storage folder is returned as it stands; the checks below concern only a path joined from
  // the id.
  if (m.storageDir) return *m.storageDir;
  const std::string& id = m.id;
  // An id of "." would name the models folder itself. The search for ".." also turns down a name
  // that merely contains it, such as "a..b".
  if (id.empty() || id == "." || id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
      id.find("..") != std::string::npos)
    return std::nullopt;
  // Trailing separators go first so that the join has exactly one: "/data/models//" and "m1" give
  // "/data/models/m1".
  std::string dir = models_dir;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + id;
}

std::string file_folder(const std::string& path) {
  const std::filesystem::path p(path);
  // A bare "a.gguf" has no parent and is returned itself; "/m/a.gguf" gives "/m".
  if (!p.has_parent_path()) return quorvex_common::utf8::lossy(path);
  return quorvex_common::utf8::lossy(p.parent_path().string());
}

bool local_menu_upward(data::Domain d, const data::Catalog& catalog) {
  // One model that has both a fitting category and a memory tier is enough.
  for (const data::CatalogModel& m : catalog)
    if (d.accepts_category(m.category) && m.memoryTier != data::MemoryTier::None) return true;
  return false;
}

Plan catalog_plan(std::string_view placement, data::Domain d, const data::CatalogModel& m, const Facts& f) {
  const std::string cap = cap_key(d);
  // The tail ends most ids, but the speed test puts its word between capability and id:
  // "mdl-chat-bench-m1" beside "mdl-params-chat-m1".
  const std::string tail = cap + "-" + m.id;
  Plan plan;
  plan.key = catalog_key(placement, d, m.id);
  plan.trigger_id = "more-btn-" + std::string(placement) + "-" + tail;
  plan.upward = placement == "sub";
  // Without a catalog there is no family name to look up, so the id serves as title.
  plan.title = f.catalog ? data::family_display_name(*f.catalog, m) : m.id;
  plan.category = m.category;
  auto& out = plan.items;
  // A companion model gets neither Set default nor the speed test. The model in use loses only Set
  // default, and `current` is compared with the id here.
  if (!m.companion && f.current != m.id) {
    if (f.switching)
      out.push_back(muted("models.set_default"));
    else
      out.push_back(entry("mdl-setdefault-" + tail, "models.set_default", Act::SetDefault, m.id));
  }
  if (!m.companion) out.push_back(entry("mdl-" + cap + "-bench-" + m.id, "bench.menu", Act::Bench, m.id));
  out.push_back(entry("mdl-params-" + tail, "models.params_settings", Act::Params, m.id));
  // A model without a usable folder keeps the row, with an empty `ref` that means nothing to
  // reveal.
  out.push_back(entry("mdl-open-" + tail, "models.open_folder", Act::OpenFolder,
                      catalog_folder(m, f.models_dir).value_or("")));
  removal(out, m.id, f, true);
  removal_ids(out, "mdl-", tail);
  return plan;
}

Plan tuned_plan(data::Domain d, const data::FtModel& m, const Facts& f) {
  const std::string cap = cap_key(d);
  const std::string tail = cap + "-" + m.id;
  Plan plan;
  plan.key = "more-my-" + tail;
  plan.trigger_id = "more-btn-my-" + tail;
  // The null test must come first, because the catalog is dereferenced for the call. Without one
  // the menu opens downward.
  plan.upward = f.catalog && local_menu_upward(d, *f.catalog);
  plan.title = m.name;
  plan.category = m.category;
  auto& out = plan.items;
  // Set default and the parameters pass the file path, while the speed test and the removal pass
  // the id. Swapping them would break the comparisons with Facts.
  local_set_default(out, d, "my-", tail, m.path, f);
  out.push_back(entry("my-" + cap + "-bench-" + m.id, "bench.menu", Act::Bench, m.id));
  out.push_back(entry("my-params-" + tail, "models.params_settings", Act::Params, m.path));
  out.push_back(entry("my-open-" + tail, "models.open_folder", Act::OpenFolder, file_folder(m.path)));
  removal(out, m.id, f, false);
  removal_ids(out, "my-", tail);
  return plan;
}

Plan imported_plan(data::Domain d, const data::ImportedModel& m, const Facts& f) {
  const std::string cap = cap_key(d);
  const std::string tail = cap + "-" + m.id;
  // An empty category counts as chat, so the editor below still marks one row as current.
  const std::string category = m.category.empty() ? "chat" : m.category;
  Plan plan;
  plan.key = "more-imp-" + tail;
  plan.trigger_id = "more-btn-imp-" + tail;
  plan.upward = f.catalog && local_menu_upward(d, *f.catalog);
  plan.title = m.name;
  plan.category = category;
  auto& out = plan.items;
  // The open editor replaces the whole menu, and the early return leaves out the removal rows too.
  // Back passes the model file, but each capability row passes the engine category.
  if (f.cap_picker == m.ggufPath) {
    out.push_back(entry("cap-back-" + m.id, "models.cap_edit.back", Act::Back, m.ggufPath, Tone::Muted));
    for (const CapRow& c : kCapRows) {
      const bool now = c.engine_name == category;
      Item it = entry("cap-" + std::string(c.engine_name) + "-" + m.id, c.label_key, Act::SetCapability,
                      std::string(c.engine_name), now ? Tone::Current : Tone::Normal);
      it.mark = now;
      out.push_back(std::move(it));
    }
    return plan;
  }
  local_set_default(out, d, "imp-", tail, m.ggufPath, f);
  out.push_back(entry("imp-" + cap + "-bench-" + m.id, "bench.menu", Act::Bench, m.id));
  out.push_back(entry("imp-params-" + tail, "models.params_settings", Act::Params, m.ggufPath));
  out.push_back(entry("imp-capedit-" + tail, "models.cap_edit.entry", Act::CapEdit, m.ggufPath));
  out.push_back(entry("imp-open-" + tail, "models.open_folder", Act::OpenFolder, file_folder(m.ggufPath)));
  removal(out, m.id, f, false);
  removal_ids(out, "imp-", tail);
  return plan;
}

// No capability claims this folder, so the ids carry only the model's id, and the menu offers just
// opening and removal.
Plan orphan_plan(const data::CatalogModel& m, const Facts& f) {
  Plan plan;
  plan.key = "more-orphan-" + m.id;
  plan.trigger_id = "more-btn-orphan-" + m.id;
  plan.upward = false;
  plan.title = m.id;
  plan.category = m.category;
  auto& out = plan.items;
  out.push_back(entry("orphan-open-" + m.id, "models.open_folder", Act::OpenFolder,
                      catalog_folder(m, f.models_dir).value_or("")));
  removal(out, m.id, f, true);
  removal_ids(out, "orphan-", m.id);
  return plan;
}

}  // namespace tavorin_desktop::models_menu
