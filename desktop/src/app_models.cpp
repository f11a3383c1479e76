// Which model a capability uses, how a model reference is labelled, the
// installed set, the model gate and the models page's menus.
#include "desktop/src/app_models.h"

#include "desktop/src/app.h"
#include "desktop/src/serve_catalog.h"
#include "desktop/src/serve_cmd.h"

namespace tavorin_desktop::app {

ModelsState::ModelsState(Desktop& d) : Feature(d), models_search_input(1, 1, &d) {}

data::OverrideMap ModelsState::effective_overrides() const {
  // Works on a copy, so folding in the engine's defaults leaves the user's saved choices
  // untouched.
  data::OverrideMap eff = d_.settings.model_overrides;
  // The engine's defaults decide these capabilities; its "chat" default serves
  // the code capability (the chat capability follows the user's choice only).
  static constexpr std::pair<const char*, const char*> kFromEngine[] = {
      {"asr", "asr"}, {"ocr", "ocr"}, {"embed", "search"}, {"chat", "code"}};
  for (const auto& [engine_key, cap_key] : kFromEngine) {
    // An engine default replaces the user's entry, and a missing one leaves it. For example,
    // engine_defaults["embed"] = "m1" becomes eff["search"] = "m1", whatever the user had chosen
    // for search.
    if (auto it = engine_defaults.find(engine_key); it != engine_defaults.end()) eff[cap_key] = it->second;
  }
  return eff;
}

std::optional<std::string> ModelsState::selected_ft_path(data::Domain d, const data::OverrideMap& eff) const {
  auto it = eff.find(std::string(d.capability_key()));
  if (it == eff.end()) return std::nullopt;
  for (const data::FtModel& m : ft_models) {
    // The chosen path counts only while the tuned model is installed and its category fits the
    // domain; otherwise the caller moves on to the imported models and then the catalog.
    if (m.path == it->second && m.installed && d.accepts_category(m.category)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> ModelsState::selected_imported_path(data::Domain d, const data::OverrideMap& eff) const {
  auto it = eff.find(std::string(d.capability_key()));
  if (it == eff.end()) return std::nullopt;
  for (const data::ImportedModel& m : imported_models) {
    // An imported model without a category is treated as chat, the same rule resolve_loaded
    // applies.
    const std::string_view category = m.category.empty() ? std::string_view("chat") : std::string_view(m.category);
    if (m.ggufPath == it->second && m.installed && d.accepts_category(category)) return it->second;
  }
  return std::nullopt;
}

std::string ModelsState::model_for(data::Domain d) const {
  const data::OverrideMap eff = effective_overrides();
  // Tuned models come first, then imported ones, then the catalog. capability_ready follows the
  // same order, so change both together or a capability could be called ready for a different
  // model than the one used.
  if (auto p = selected_ft_path(d, eff)) return *p;
  if (auto p = selected_imported_path(d, eff)) return *p;
  return data::resolve_model(d, eff, installed_ids, catalog);
}

bool ModelsState::capability_ready(data::Domain d) const {
  const data::OverrideMap eff = effective_overrides();
  // Tuned and imported models carry their own installed flag, already tested by these lookups, so
  // they need no entry in installed_ids. A catalog id does.
  if (selected_ft_path(d, eff) || selected_imported_path(d, eff)) return true;
  const std::string id = data::resolve_model(d, eff, installed_ids, catalog);
  return !id.empty() && installed_ids.count(id) > 0;
}

std::string ModelsState::model_label(const std::string& key) const {
  for (const data::FtModel& m : ft_models) {
    // A reference may be a path or an id, so both are compared; the first match in the order
    // tuned, imported, catalog gives the label.
    if (m.path == key || m.id == key) return m.name;
  }
  for (const data::ImportedModel& m : imported_models) {
    if (m.ggufPath == key || m.id == key) return m.name;
  }
  for (const data::CatalogModel& m : catalog) {
    if (m.id == key) return data::family_display_name(catalog, m);
  }
  return key;
}

bool ModelsState::apply_installed(const std::optional<std::vector<std::string>>& ids) {
  // No answer changes neither the set nor the flag, so it does not break a run of empty answers.
  if (!ids) return false;
  // One empty answer is not believed: a passing empty read would otherwise
  // make every capability look unusable until the next one.
  if (ids->empty() && !installed_ids.empty() && !installed_empty_seen) {
    installed_empty_seen = true;
    return false;
  }
  // From {"a"}, a first empty answer returns above with the set kept; a second gets here, empties
  // the set and returns true.
  installed_empty_seen = false;
  data::InstalledSet next(ids->begin(), ids->end());
  if (next == installed_ids) return false;
  installed_ids = std::move(next);
  return true;
}

std::optional<data::LoadedModel> ModelsState::resolve_loaded(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  auto from_catalog = data::LoadedModel::resolve(id, catalog);
  if (from_catalog && from_catalog->domain) return from_catalog;
  // Starts from the catalog entry that lacks a domain, or from the bare id, and the loops below
  // add only the domain. An id found nowhere is still returned, so an unknown loaded model remains
  // visible.
  data::LoadedModel out = from_catalog.value_or(data::LoadedModel{*id, *id, std::nullopt});
  for (const data::FtModel& m : ft_models) {
    if (m.id == *id || m.path == *id) {
      out.domain = data::Domain::for_category(m.category);
      return out;
    }
  }
  for (const data::ImportedModel& m : imported_models) {
    if (m.id == *id || m.ggufPath == *id) {
      out.domain = data::Domain::for_category(m.category.empty() ? std::string_view("chat")
                                                                 : std::string_view(m.category));
      return out;
    }
  }
  return out;
}

uint32_t ModelsState::count_ready() const {
  uint32_t n = 0;
  // capability_ready folds the overrides afresh for each domain, so the count reflects the current
  // settings, defaults and lists.
  for (data::Domain d : data::kAllDomains) n += capability_ready(d) ? 1 : 0;
  return n;
}

// ---- the catalog --------------------------------------------------------------------

namespace {

// The catalog the engine lists; empty when it gives nothing readable.
std::vector<data::CatalogModel> catalog_step(bool refresh) {
  std::vector<std::string> args = {"list", "--json"};
  if (refresh) args.push_back("--refresh");
  auto out = serve::engine_cmd_capture(args);
  // A failed command gives an empty list, which refresh_catalog_apply installs like any other.
  if (!out) return {};
  return serve::models_from_json(*out);
}

QCoro::Task<> run_catalog(QPointer<Desktop> self, bool refresh) {
  std::vector<data::CatalogModel> list = co_await background(&catalog_step, refresh);
  // The Desktop may have been destroyed during the background read; the QPointer is null then.
  if (!self) co_return;
  self->models.refresh_catalog_apply(std::move(list));
}

}  // namespace

void ModelsState::refresh_catalog() {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  // The first call asks for `--refresh`, then calls at least 60 s after the last such request: of
  // calls at 0, 30 and 70 s, those at 0 and 70 do. The time is stamped on request rather than on
  // reply, so calls made during a slow read go without it.
  const bool refresh = !catalog_refreshed_at || now - *catalog_refreshed_at >= seconds(60);
  if (refresh) catalog_refreshed_at = now;
  detach(run_catalog(&d_, refresh));
}

void ModelsState::refresh_catalog_apply(std::vector<data::CatalogModel> list) {
  // The catalog is replaced before the engine refresh, so lookups made from then on see the new
  // list.
  catalog = std::move(list);
  d_.engine.refresh_engine();
  d_.notify();
}

// ---- the models page ------------------------------------------------------------

void ModelsState::toggle_model_popup(const std::string& key) {
  // With no menu open the optional is empty and never equals a key, so the first click opens.
  // Closing also drops a pending remove confirmation, and the capability picker closes either way.
  if (model_menu_open == key) {
    model_menu_open.reset();
    model_remove_confirm.reset();
  } else {
    model_menu_open = key;
  }
  cap_picker_open.reset();
  d_.notify();
}

void ModelsState::close_model_menu() {
  model_menu_open.reset();
  model_remove_confirm.reset();
  d_.notify();
}

// ---- the gate ---------------------------------------------------------------------

bool ModelsState::gate(data::Domain domain) {
  if (capability_ready(domain)) return true;
  for (const auto& m : catalog) {
    // Derived and companion entries do not count as something to offer. A fitting entry leads to
    // the download offer; without one the page can only say that no model is available.
    if (domain.accepts_category(m.category) && !m.derived && !m.companion) {
      needs_model_domain = domain;
      return false;
    }
  }
  no_model_domain = domain;
  return false;
}

// The model download belongs to the model-management flows; until they are
// built the gate's download button does nothing.
void ModelsState::confirm_model_download() {}

void ModelsState::dismiss_model_gate() {
  // Both refusal marks are cleared, since gate may have set either one.
  needs_model_domain.reset();
  no_model_domain.reset();
  download_error.reset();
  d_.notify();
}

void ModelsState::dismiss_switch_error() {
  switch_error.reset();
  switch_error_domain.reset();
  d_.notify();
}

}  // namespace tavorin_desktop::app
