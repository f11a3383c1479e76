// The views that are built, registered with the root view. A feature that
// builds a page adds one line here, e.g.
//   r.set_page(Page::Engine, [](Desktop& d, Page) { return new views::engine::EnginePage(d); });
// and a capability's work area one line too, e.g.
//   r.set_work_area(Domain::Ocr, [](Desktop& d, Domain) { return new views::ocr::OcrArea(d); });
// Kinds without an entry show their page header only; capability domains
// without a work area show the capability frame with an empty body.
#include "desktop/src/shell/root.h"
#include "desktop/src/views/bench.h"
#include "desktop/src/views/capabilities.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/translate.h"
#include "desktop/src/views/convo.h"
#include "desktop/src/views/engine.h"
#include "desktop/src/views/finetune.h"
#include "desktop/src/views/integrations.h"
#include "desktop/src/views/knowledge.h"
#include "desktop/src/views/account.h"
#include "desktop/src/views/login.h"
#include "desktop/src/views/models/import_panel.h"
#include "desktop/src/views/models/models.h"
#include "desktop/src/views/models/params.h"
#include "desktop/src/views/ocr.h"
#include "desktop/src/views/selfcheck.h"
#include "desktop/src/views/transcribe.h"
#include "desktop/src/views/settings.h"

namespace tavorin_desktop::app {

// MainWindow's constructor calls this just before it builds its RootView, so the entries are in
// place by then. The flag lasts for the life of the process: a second window returns at once, and
// no layer is added twice. It is a plain bool without a lock, so calls have to come from one
// thread.
void install_views() {
  static bool done = false;
  if (done) return;
  done = true;
  [[maybe_unused]] ViewRegistry& r = ViewRegistry::instance();
  // The factories capture nothing and get the controller as an argument. The registry is shared by
  // the process, and an entry that captured one window's Desktop would dangle once that window is
  // gone.
  r.set_page(Page::Engine, [](Desktop& d, Page) { return new views::engine::EnginePage(d); });
  r.set_page(Page::Capabilities, [](Desktop& d, Page) { return new views::capabilities::CapabilitiesPage(d); });
  // One factory serves the capability pages: the domain travels inside the Page value and is
  // handed on here. The other page factories ignore that argument.
  r.set_page(Page::Capability, [](Desktop& d, Page p) { return new views::capability::CapabilityPage(d, p.domain); });
  r.set_work_area(data::Domain::Translate,
                  [](Desktop& d, data::Domain) { return new views::translate::TranslateArea(d); });
  // Chat and CodeAgent share one view class; the second argument, 0 here and 1 below, is all that
  // tells them apart.
  r.set_work_area(data::Domain::Chat, [](Desktop& d, data::Domain) { return new views::capability::ConvoView(d, 0); });
  r.set_work_area(data::Domain::CodeAgent,
                  [](Desktop& d, data::Domain) { return new views::capability::ConvoView(d, 1); });
  r.set_work_area(data::Domain::Ocr, [](Desktop& d, data::Domain) { return new views::ocr::OcrArea(d); });
  r.set_work_area(data::Domain::Embed,
                  [](Desktop& d, data::Domain) { return new views::search::KnowledgeArea(d); });
  r.set_work_area(data::Domain::Asr,
                  [](Desktop& d, data::Domain) { return new views::transcribe::TranscribeArea(d); });
  r.set_page(Page::Finetune, [](Desktop& d, Page) { return new views::finetune::FinetunePage(d); });
  // The sign-in screen has a slot of its own instead of a page kind, so its factory gets no Page.
  r.set_login([](Desktop& d) { return new views::login::LoginPage(d); });
  r.set_page(Page::Account, [](Desktop& d, Page) { return new views::account::AccountPage(d); });
  r.set_page(Page::Integrations,
             [](Desktop& d, Page) { return new views::integrations::IntegrationsPage(d); });
  r.set_page(Page::Settings, [](Desktop& d, Page) { return new views::settings::SettingsPage(d); });
  r.set_page(Page::Models, [](Desktop& d, Page) { return new views::models::ModelsPage(d); });
  // A layer is a name, a factory and a test on the controller. The test takes a const Desktop, so
  // it reads state without changing it. The return type is spelled out so that the lambda yields
  // the base pointer.
  r.add_layer({"params-scrim", [](Desktop& d) -> PageView* { return new views::models::params::ParamsDialog(d); },
               [](const Desktop& d) { return d.params.model_params.has_value(); }});
  // This test reads a plain flag, where the other layers look for a value in an optional.
  r.add_layer({"import-scrim",
               [](Desktop& d) -> PageView* { return new views::models::import_panel::ImportDialog(d); },
               [](const Desktop& d) { return d.models.import_panel_open; }});
  // has_value() asks whether the optional is filled, not what it holds: an empty result inside it
  // still counts, and only a reset makes the test false.
  r.add_layer({"selfcheck-scrim", [](Desktop& d) -> PageView* { return new views::models::SelfCheckDialog(d); },
               [](const Desktop& d) { return d.models.frontier_selfcheck.has_value(); }});
  r.add_layer({"bench-scrim", [](Desktop& d) -> PageView* { return new views::bench::BenchDialog(d); },
               [](const Desktop& d) { return d.bench.bench_model.has_value(); }});
}

}  // namespace tavorin_desktop::app
