/*
 * Maps controller state to menu texts, and menu item ids to actions that the caller carries out.
 * Capability items travel as "cap:N", where N indexes the domain table, and a click decodes that
 * id back to a domain. The update item's text and its click test the same states in the same order
 * (busy, installed, installer), so the two must change together or the label would promise another
 * action.
 */
#include "desktop/src/rules/tray_text.h"

#include <charconv>

#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::tray {

namespace {
std::string_view name_key(data::Domain d) {
  switch (d) {
    case data::Domain::Translate: return "cap.name.translate";
    case data::Domain::Asr: return "cap.name.asr";
    case data::Domain::Ocr: return "cap.name.ocr";
    case data::Domain::Chat: return "cap.name.chat";
    case data::Domain::Embed: return "cap.name.search";
    case data::Domain::CodeAgent: return "cap.name.code";
  }
  return "cap.name.translate";
}
constexpr std::string_view kSep = " \xC2\xB7 ";
}  // namespace

std::string cap_label(data::Domain d, std::string_view model_label, bool ready) {
  std::string out(i18n::tr(name_key(d)));
  if (!model_label.empty()) out.append(kSep).append(model_label);
  if (!ready) out.append(kSep).append(i18n::tr("tray.pending"));
  return out;
}

std::optional<data::Domain> cap_of(std::string_view id) {
  if (!id.starts_with("cap:")) return std::nullopt;
  id.remove_prefix(4);
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  // Rejects a second sign too: "cap:+3" gives index 3, but "cap:++3" gives none.
  for (char c : id)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // A number too large for unsigned is caught through ec; the bound of 5 keeps the table index in
  // range.
  if (ec != std::errc() || end != id.data() + id.size() || n > 5) return std::nullopt;
  return data::kAllDomains[n];
}

std::string_view update_key(bool busy, bool installed, bool installer) {
  if (busy) return "settings.update.working";
  if (installed) return "update.restart_pill";
  if (!installer) return "tray.update";
  return "settings.update.install";
}

Click on_menu(std::string_view id, const ClickState& s) {
  if (id == "quit") return {Action::Quit, {}};
  if (id == "open") return {Action::Show, {}};
  // Placed after quit and open, so those two work while signed out; any other id, even an unknown
  // one, then just shows the window.
  if (!s.signed_in) return {Action::Show, {}};
  if (id == "copy") return {Action::CopyEndpoint, {}};
  if (id == "engine") return {s.engine_running ? Action::StopEngine : Action::StartEngine, {}};
  if (id == "update") {
    if (s.update_busy) return {Action::UpdateShowOnly, {}};
    if (s.update_installed) return {Action::UpdateRestart, {}};
    return {s.update_installer ? Action::UpdateInstall : Action::UpdateCheck, {}};
  }
  if (id == "account") return {Action::Account, {}};
  if (id == "settings") return {Action::Settings, {}};
  if (id.starts_with("cap:")) {
    auto d = cap_of(id);
    if (!d) return {Action::None, {}};
    return {Action::Capability, d};
  }
  return {Action::None, {}};
}

}  // namespace tavorin_desktop::tray
