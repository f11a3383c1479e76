// Which model a capability uses, how a model reference is labelled, the
// catalog and its Discover query, the installed set and removals, the tuned and
// imported lists, the capability switch, the model gate and the models page's
// menus.
#include "desktop/src/app/models.h"

#include <malloc.h>

#include <tuple>

#include "desktop/src/app/app.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/finetune.h"
#include "desktop/src/engine/import.h"

namespace tavorin_desktop::app {

ModelsState::ModelsState(Desktop& d) : Feature(d), models_search_input(1, 1, &d) {
  // The Discover list narrows as the user types.
  QObject::connect(&models_search_input, &ui::TextModel::edited, &d, [&d] { d.notify(); });
}

data::OverrideMap ModelsState::effective_overrides() const {
  data::OverrideMap eff = d_.settings.model_overrides;
  // The engine's defaults decide these capabilities; its "chat" default serves
  // the code capability (the chat capability follows the user's choice only).
  static constexpr std::pair<const char*, const char*> kFromEngine[] = {
      {"asr", "asr"}, {"ocr", "ocr"}, {"embed", "search"}, {"chat", "code"}};
  for (const auto& [engine_key, cap_key] : kFromEngine) {
    if (auto it = engine_defaults.find(engine_key); it != engine_defaults.end()) eff[cap_key] = it->second;
  }
  return eff;
}

std::optional<std::string> ModelsState::selected_ft_path(data::Domain d, const data::OverrideMap& eff) const {
  auto it = eff.find(std::string(d.capability_key()));
  if (it == eff.end()) return std::nullopt;
  for (const data::FtModel& m : ft_models) {
    if (m.path == it->second && m.installed && d.accepts_category(m.category)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> ModelsState::selected_imported_path(data::Domain d, const data::OverrideMap& eff) const {
  auto it = eff.find(std::string(d.capability_key()));
  if (it == eff.end()) return std::nullopt;
  for (const data::ImportedModel& m : imported_models) {
    const std::string_view category = m.category.empty() ? std::string_view("chat") : std::string_view(m.category);
    if (m.ggufPath == it->second && m.installed && d.accepts_category(category)) return it->second;
  }
  return std::nullopt;
}

std::string ModelsState::model_for(data::Domain d) const {
  const data::OverrideMap eff = effective_overrides();
  if (auto p = selected_ft_path(d, eff)) return *p;
  if (auto p = selected_imported_path(d, eff)) return *p;
  return data::resolve_model(d, eff, installed_ids, catalog);
}

bool ModelsState::capability_ready(data::Domain d) const {
  const data::OverrideMap eff = effective_overrides();
  if (selected_ft_path(d, eff) || selected_imported_path(d, eff)) return true;
  const std::string id = data::resolve_model(d, eff, installed_ids, catalog);
  return !id.empty() && installed_ids.count(id) > 0;
}

std::string ModelsState::model_label(const std::string& key) const {
  for (const data::FtModel& m : ft_models) {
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
  if (!ids) return false;
  // One empty answer is not believed: a passing empty read would otherwise
  // make every capability look unusable until the next one.
  if (ids->empty() && !installed_ids.empty() && !installed_empty_seen) {
    installed_empty_seen = true;
    return false;
  }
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
  for (data::Domain d : data::kAllDomains) n += capability_ready(d) ? 1 : 0;
  return n;
}

void ModelsState::recount_ready() {
  ready_count = count_ready();
  d_.engine.engine_status.abilities_ready = ready_count;
}

std::string ModelsState::catalog_default(data::Domain d) const {
  for (const data::CatalogModel& m : catalog) {
    if (d.accepts_category(m.category) && !m.derived && !m.companion) return m.id;
  }
  return {};
}

std::optional<std::string> engine_default_key(data::Domain d) {
  switch (d) {
    case data::Domain::Asr: return "asr";
    case data::Domain::Ocr: return "ocr";
    case data::Domain::Embed: return "embed";
    case data::Domain::CodeAgent: return "chat";
    default: return std::nullopt;
  }
}

// ---- the catalog --------------------------------------------------------------------

namespace {

// A catalog of thousands of entries is parsed into a document first; glibc
// keeps what it freed with the pool thread's arena unless asked to hand it
// back, so each large read ends with a trim (on the pool thread).
// The same reply says which models are installed: the engine refresh that
// follows takes them from it rather than listing the catalog again.
// The lists (and the chips' tasks, worked out here on the pool) come back
// behind a shared pointer and are moved out of it: a
// finished task hands its result over as a copy, and copying (then freeing)
// tens of thousands of catalog entries on the UI thread stalls the window.
QCoro::Task<> run_catalog(QPointer<Desktop> self, bool refresh) {
  auto read = co_await background(
      [](bool fresh) {
        std::optional<std::vector<std::string>> installed;
        auto out = serve::catalog_list(fresh, &installed);
        std::shared_ptr<const models_text::CatalogTasks> tasks;
        if (out) tasks = models_text::catalog_tasks(*out);
        ::malloc_trim(0);
        return std::make_shared<std::tuple<decltype(out), decltype(installed), decltype(tasks)>>(
            std::move(out), std::move(installed), std::move(tasks));
      },
      refresh);
  if (!self) co_return;
  auto& [list, installed, tasks] = *read;
  self->models.refresh_catalog_apply(std::move(list), std::move(installed), std::move(tasks));
}

QCoro::Task<> run_discover(QPointer<Desktop> self, uint64_t gen, data::DiscoverQuery query) {
  // The rows are grouped here too, on the pool: the page takes the groups
  // instead of grouping tens of thousands of rows on the UI thread. (Handed
  // back as run_catalog hands its lists: moved, never copied.)
  auto answer = co_await background(
      [](data::DiscoverQuery q) {
        auto out = serve::discover(q);
        std::shared_ptr<const models_text::GroupedRows> grouped;
        if (out) grouped = models_text::group_rows(*out);
        ::malloc_trim(0);
        return std::make_shared<std::pair<decltype(out), decltype(grouped)>>(std::move(out), std::move(grouped));
      },
      query);
  if (!self) co_return;
  self->models.refresh_discover_apply(gen, std::move(answer->first), std::move(answer->second));
}

QCoro::Task<> run_ft_list(QPointer<Desktop> self) {
  auto list = co_await background(&serve::finetune_models_listed);
  if (!self) co_return;
  self->models.ft_refresh_apply(std::move(list));
}

QCoro::Task<> run_imported_list(QPointer<Desktop> self) {
  auto list = co_await background(&serve::imported_models_listed);
  if (!self) co_return;
  self->models.imported_refresh_apply(std::move(list));
}

QCoro::Task<> run_remove(QPointer<Desktop> self, std::string id) {
  std::optional<std::string> error = co_await background(&serve::remove_model, id);
  if (!self) co_return;
  self->models.remove_model_apply(id, std::move(error));
}

}  // namespace

void ModelsState::refresh_catalog() {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  const bool refresh = !catalog_refreshed_at || now - *catalog_refreshed_at >= seconds(60);
  if (refresh) catalog_refreshed_at = now;
  detach(run_catalog(&d_, refresh));
}

namespace {

// Frees a replaced list on the pool: tens of thousands of catalog entries
// take milliseconds to free, a whole frame on the UI thread. (Held by a
// shared pointer: the task's arguments are handed on as copies.)
template <class T>
void free_on_pool(std::shared_ptr<const T> old) {
  if (!old) return;
  ui::run_on(&background_pool(), [](std::shared_ptr<const T>) {}, std::move(old));
}

template <class T>
void free_on_pool(T old) {
  if (old.empty()) return;
  free_on_pool(std::make_shared<const T>(std::move(old)));
}

}  // namespace

void ModelsState::replace_catalog(data::Catalog next, std::shared_ptr<const models_text::CatalogTasks> tasks) {
  std::swap(catalog, next);
  catalog_tasks = std::move(tasks);
  free_on_pool(std::move(next));
}

void ModelsState::replace_discover_rows(std::vector<data::CatalogModel> next,
                                        std::shared_ptr<const models_text::GroupedRows> grouped) {
  std::swap(discover_rows, next);
  std::swap(discover_grouped, grouped);
  free_on_pool(std::move(next));
  free_on_pool(std::move(grouped));
}

void ModelsState::refresh_catalog_apply(quorvex::Result<std::vector<data::CatalogModel>> list,
                                        std::optional<std::vector<std::string>> installed,
                                        std::shared_ptr<const models_text::CatalogTasks> tasks) {
  if (list) {
    replace_catalog(std::move(*list), std::move(tasks));
    catalog_error.reset();
  } else {
    catalog_error = i18n::msg_of(list.error());
  }
  d_.engine.refresh_engine_for_lists(std::move(installed));
  if (discover_loaded) refresh_discover();
  d_.notify();
}

// ---- the tuned and imported lists -------------------------------------------------

void ModelsState::ft_refresh_models() { detach(run_ft_list(&d_)); }

void ModelsState::imported_refresh_models() { detach(run_imported_list(&d_)); }

void ModelsState::ft_refresh_apply(quorvex::Result<std::vector<data::FtModel>> list) {
  if (list) {
    ft_models = std::move(*list);
    ft_models_error.reset();
  } else {
    ft_models_error = i18n::msg_of(list.error());
  }
  recount_ready();
  d_.engine.refresh_engine_for_lists();
  d_.notify();
}

void ModelsState::imported_refresh_apply(quorvex::Result<std::vector<data::ImportedModel>> list) {
  if (list) {
    imported_models = std::move(*list);
    imported_models_error.reset();
  } else {
    imported_models_error = i18n::msg_of(list.error());
  }
  recount_ready();
  d_.engine.refresh_engine_for_lists();
  d_.notify();
}

// ---- Discover ----------------------------------------------------------------------

void ModelsState::refresh_discover() {
  const uint64_t gen = ++discover_generation;
  detach(run_discover(&d_, gen, discover_query));
}

void ModelsState::refresh_discover_apply(uint64_t generation,
                                         quorvex::Result<std::vector<data::CatalogModel>> rows,
                                         std::shared_ptr<const models_text::GroupedRows> grouped) {
  if (generation != discover_generation) return;
  if (rows) {
    replace_discover_rows(std::move(*rows), std::move(grouped));
    discover_error.reset();
  } else {
    discover_error = i18n::msg_of(rows.error());
  }
  discover_loaded = true;
  d_.notify();
}

void ModelsState::set_discover_query(data::DiscoverQuery q) {
  if (q == discover_query) return;
  if (q.sort != discover_query.sort) discover_reversed = false;
  discover_query = std::move(q);
  discover_page = 0;
  copied_model_ref.reset();
  refresh_discover();
}

void ModelsState::set_discover_task(const std::string& task) {
  data::DiscoverQuery q = discover_query;
  q.task = task;
  set_discover_query(std::move(q));
}

void ModelsState::clear_discover_task() {
  data::DiscoverQuery q = discover_query;
  q.task.reset();
  set_discover_query(std::move(q));
}

void ModelsState::set_discover_maturity(std::optional<std::string> maturity) {
  data::DiscoverQuery q = discover_query;
  q.maturity = std::move(maturity);
  set_discover_query(std::move(q));
}

void ModelsState::set_discover_installed(std::optional<std::string> installed) {
  // The dropdown closes even when the choice runs no query.
  if (model_menu_open) {
    model_menu_open.reset();
    d_.notify();
  }
  data::DiscoverQuery q = discover_query;
  q.installed = std::move(installed);
  set_discover_query(std::move(q));
}

void ModelsState::choose_discover_sort(const std::string& key) {
  model_menu_open.reset();
  if (key == discover_query.sort) {
    discover_reversed = !discover_reversed;
    discover_page = 0;
    copied_model_ref.reset();
    d_.notify();
    return;
  }
  d_.notify();
  data::DiscoverQuery q = discover_query;
  q.sort = key;
  set_discover_query(std::move(q));
}

void ModelsState::toggle_discover_runnable() {
  data::DiscoverQuery q = discover_query;
  q.runnable = !q.runnable;
  set_discover_query(std::move(q));
}

void ModelsState::set_models_view(bool discover) {
  const ModelsView view = discover ? ModelsView::Discover : ModelsView::Mine;
  if (models_view == view) return;
  models_view = view;
  mine_page = 0;
  copied_model_ref.reset();
  if (discover && (!discover_loaded || discover_rows.empty())) refresh_discover();
  d_.notify();
}

void ModelsState::open_discover() {
  models_view = ModelsView::Discover;
  if (!discover_loaded || discover_rows.empty()) refresh_discover();
  d_.notify();
}

// ---- removal ------------------------------------------------------------------------

void ModelsState::remove_model(const std::string& id) {
  if (removing_model_id) return;
  model_remove_confirm.reset();
  remove_error.reset();
  remove_error_id.reset();
  removing_model_id = id;
  model_menu_open.reset();
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_remove(self, id), [self] {
    if (!self) return;
    self->models.removing_model_id.reset();
    self->notify();
  });
}

void ModelsState::remove_model_apply(const std::string& id, std::optional<std::string> error) {
  removing_model_id.reset();
  if (error) {
    remove_error = i18n::msg_from(std::move(error));
    remove_error_id = id;
  } else {
    installed_ids.erase(id);
    recount_ready();
    ++installed_epoch;
    imported_refresh_models();
  }
  d_.notify();
  d_.engine.refresh_engine();
}

void ModelsState::confirm_remove_model(const std::string& id) {
  // Refused while another removal runs: the menu and its confirmation stay as
  // they were, so nothing on screen says a removal started.
  if (removing_model_id) return;
  remove_model(id);  // closes both
}

void ModelsState::dismiss_remove_error() {
  remove_error.reset();
  remove_error_id.reset();
  d_.notify();
}

void ModelsState::retry_remove() {
  if (!remove_error_id || removing_model_id) return;
  const std::string id = *remove_error_id;
  remove_error_id.reset();
  remove_model(id);
}

// ---- the models page ------------------------------------------------------------

void ModelsState::toggle_model_popup(const std::string& key) {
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
    if (domain.accepts_category(m.category) && !m.derived && !m.companion) {
      needs_model_domain = domain;
      return false;
    }
  }
  no_model_domain = domain;
  return false;
}

void ModelsState::confirm_model_download() {
  if (!needs_model_domain) return;
  const data::Domain domain = *needs_model_domain;
  for (const auto& m : catalog) {
    if (domain.accepts_category(m.category) && !m.derived && !m.companion) {
      download_model_inner(m.id);
      return;
    }
  }
}

void ModelsState::dismiss_model_gate() {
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

// ---- the capability switch ------------------------------------------------------------

namespace {

// The engine wait before a load: tries after the server was started, and the
// pause between them. The pauses are timer waits on the UI thread and each
// probe its own short pool task, so a slow engine never holds a pool thread.
constexpr int kSwitchHealthTries = 40;
constexpr std::chrono::milliseconds kSwitchHealthPause{250};

ModelsState::SwitchOutcome switch_steps(const std::string& model, const std::optional<std::string>& engine_key,
                                        bool was_default) {
  ModelsState::SwitchOutcome out;
  out.load_error = serve::load_model(model);
  if (out.load_error || !engine_key) return out;
  out.default_error = serve::set_default_model(*engine_key, was_default ? "none" : model);
  out.default_set = !out.default_error;
  return out;
}

QCoro::Task<> run_switch(QPointer<Desktop> self, data::Domain d, std::string model, bool was_default,
                         std::optional<std::string> engine_key) {
  std::shared_ptr<const EngineOps> ops = self->engine.ops();
  std::shared_ptr<const TimeSource> time = self->time;
  bool up = co_await background([](std::shared_ptr<const EngineOps> o) { return o->health(); }, ops);
  if (!up) {
    co_await background([](std::shared_ptr<const EngineOps> o) { o->try_start_serve(); }, ops);
    for (int i = 0; i < kSwitchHealthTries && !up; ++i) {
      co_await time->sleep(kSwitchHealthPause);
      if (!self) co_return;
      up = co_await background([](std::shared_ptr<const EngineOps> o) { return o->health(); }, ops);
    }
  }
  // Whether or not it came up: the load's own error then says why.
  ModelsState::SwitchOutcome out = co_await background(&switch_steps, model, engine_key, was_default);
  if (!self) co_return;
  self->models.set_capability_model_apply(d, model, was_default, std::move(out));
}

QCoro::Task<> run_set_capability(QPointer<Desktop> self, data::Domain d, std::string path, std::string category) {
  std::optional<std::string> error = co_await background(&serve::import_set_capability, path, category);
  if (!self) co_return;
  ModelsState& m = self->models;
  if (error) {
    m.switch_error = i18n::msg_from(std::move(error));
    m.switch_error_domain = d;
    self->notify();
  } else {
    m.imported_refresh_models();
  }
}

}  // namespace

void ModelsState::set_capability_model(data::Domain d, const std::string& model) {
  if (switching_model) return;
  if (model_for(d) == model) return;
  const std::optional<std::string> key = engine_default_key(d);
  if (key) {
    bool local = false;
    for (const data::FtModel& m : ft_models) local = local || m.path == model;
    for (const data::ImportedModel& m : imported_models) local = local || m.ggufPath == model;
    if (local) {
      switch_error = i18n::Msg::lit(kLocalModelRefused);
      switch_error_domain = d;
      d_.notify();
      return;
    }
  }
  switch_error.reset();
  switch_error_domain.reset();
  switching_model = model;
  switching_domain = d;
  model_menu_open.reset();
  d_.notify();
  const bool was_default = model == catalog_default(d);
  QPointer<Desktop> self(&d_);
  detach(run_switch(self, d, model, was_default, key), [self] {
    if (!self) return;
    self->models.switching_model.reset();
    self->models.switching_domain.reset();
    self->notify();
  });
}

void ModelsState::set_capability_model_apply(data::Domain d, const std::string& model, bool was_default,
                                             SwitchOutcome out) {
  switching_model.reset();
  switching_domain.reset();
  const std::string cap(d.capability_key());
  std::map<std::string, std::string>& overrides = d_.settings.model_overrides;
  const std::optional<std::string> key = engine_default_key(d);
  if (out.load_error) {
    switch_error = i18n::msg_from(std::move(out.load_error));
  } else if (!key) {
    if (was_default)
      overrides.erase(cap);
    else
      overrides[cap] = model;
    d_.settings.save_prefs();
  } else if (out.default_set) {
    if (was_default)
      engine_defaults.erase(*key);
    else
      engine_defaults[*key] = model;
    // The engine's default alone decides this capability from now on.
    overrides.erase(cap);
    d_.settings.save_prefs();
  } else {
    switch_error = i18n::msg_from(std::move(out.default_error));
  }
  if (switch_error)
    switch_error_domain = d;
  else
    switch_error_domain.reset();
  recount_ready();
  ++installed_epoch;
  d_.notify();
  d_.engine.refresh_engine();
}

void ModelsState::start_using(data::Domain d, const std::string& model) {
  if (model_for(d) != model && switching_model) return;
  set_capability_model(d, model);
  d_.navigate(Page::capability(d));
}

void ModelsState::set_imported_capability(data::Domain d, const std::string& path, const std::string& category) {
  cap_picker_open.reset();
  model_menu_open.reset();
  d_.notify();
  detach(run_set_capability(&d_, d, path, category));
}

void ModelsState::toggle_imported_cap_picker(const std::string& path) {
  if (cap_picker_open == path)
    cap_picker_open.reset();
  else
    cap_picker_open = path;
  d_.notify();
}

}  // namespace tavorin_desktop::app
