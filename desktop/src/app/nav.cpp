// Navigation: moving to a page starts the refreshes that page shows.
#include "desktop/src/app/nav.h"

#include "desktop/src/app/app.h"

namespace tavorin_desktop::app {

void NavState::show(Page p) {
  page = p;
  d_.notify();
}

void Desktop::navigate(Page p) {
  nav.page = p;
  switch (p.kind) {
    case Page::Engine:
      trigger("refresh_engine", [this] { engine.refresh_engine(); });
      break;
    case Page::Capability:
      if (p.domain == data::Domain::Chat || p.domain == data::Domain::CodeAgent) {
        trigger("refresh_convo_sessions", [this] { convo.refresh_convo_sessions(); });
        convo.convo_scroll.scroll_to_bottom();
      }
      break;
    case Page::Models:
      trigger("refresh_hardware", [this] { engine.refresh_hardware(); });
      trigger("refresh_installed", [this] { engine.refresh_installed(); });
      if (!models.models_scanned_once && !models.import_busy) {
        models.models_scanned_once = true;
        trigger("import_scan", [this] { models.import_scan(); });
      }
      trigger("refresh_mem_stats", [this] { engine.refresh_mem_stats(); });
      break;
    case Page::Finetune:
      trigger("refresh_auth", [this] { account.refresh_auth(); });
      // The catalogue loads again only while none is held (a failed or empty first load).
      if (finetune.ft_recipes.empty()) trigger("ft_open", [this] { finetune.ft_open(); });
      finetune.ft_step = FinetuneState::ft_step_on_arrival(
          finetune.ft_step, finetune.ft_download_id.has_value(),
          finetune.ft_job ? std::optional<std::string>(finetune.ft_job->status) : std::nullopt);
      // A held job whose poll gave up is polled again, as the give-up message promises.
      if (finetune.ft_poll_due()) trigger("ft_resume_poll", [this] { finetune.ft_resume_poll(); });
      trigger("ft_refresh_models", [this] { models.ft_refresh_models(); });
      break;
    case Page::Account:
      trigger("refresh_auth", [this] { account.refresh_auth(); });
      break;
    default:
      break;
  }
  notify();
}

void Desktop::close_capability_popups() {
  translate.lang_picker_open = false;
  convo.convo_history_open = false;
  notify();
}

}  // namespace tavorin_desktop::app
