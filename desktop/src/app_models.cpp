// Which model a capability uses, and how a model reference is labelled.
#include "desktop/src/app.h"

namespace tavorin_desktop::app {

data::OverrideMap Desktop::effective_overrides() const {
  data::OverrideMap eff = settings.model_overrides;
  // The engine's defaults decide these capabilities; its "chat" default serves
  // the code capability (the chat capability follows the user's choice only).
  static constexpr std::pair<const char*, const char*> kFromEngine[] = {
      {"asr", "asr"}, {"ocr", "ocr"}, {"embed", "search"}, {"chat", "code"}};
  for (const auto& [engine_key, cap_key] : kFromEngine) {
    if (auto it = engine_defaults.find(engine_key); it != engine_defaults.end()) eff[cap_key] = it->second;
  }
  return eff;
}

std::optional<std::string> Desktop::selected_ft_path(data::Domain d, const data::OverrideMap& eff) const {
  auto it = eff.find(std::string(d.capability_key()));
  if (it == eff.end()) return std::nullopt;
  for (const data::FtModel& m : ft_models) {
    if (m.path == it->second && m.installed && d.accepts_category(m.category)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> Desktop::selected_imported_path(data::Domain d, const data::OverrideMap& eff) const {
  auto it = eff.find(std::string(d.capability_key()));
  if (it == eff.end()) return std::nullopt;
  for (const data::ImportedModel& m : imported_models) {
    const std::string_view category = m.category.empty() ? std::string_view("chat") : std::string_view(m.category);
    if (m.ggufPath == it->second && m.installed && d.accepts_category(category)) return it->second;
  }
  return std::nullopt;
}

std::string Desktop::model_for(data::Domain d) const {
  const data::OverrideMap eff = effective_overrides();
  if (auto p = selected_ft_path(d, eff)) return *p;
  if (auto p = selected_imported_path(d, eff)) return *p;
  return data::resolve_model(d, eff, installed_ids, catalog);
}

bool Desktop::capability_ready(data::Domain d) const {
  const data::OverrideMap eff = effective_overrides();
  if (selected_ft_path(d, eff) || selected_imported_path(d, eff)) return true;
  const std::string id = data::resolve_model(d, eff, installed_ids, catalog);
  return !id.empty() && installed_ids.count(id) > 0;
}

std::string Desktop::model_label(const std::string& key) const {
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

}  // namespace tavorin_desktop::app
