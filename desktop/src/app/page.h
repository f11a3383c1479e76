#pragma once
// The page shown in the main window.
#include <cstdint>
#include <string_view>

#include "desktop/src/rules/records.h"

namespace tavorin_desktop::app {

// One of eight cases, in this order; a capability page carries its Domain.
// `Page::Engine` and the other plain cases convert to a Page, so
// `navigate(Page::Models)` and `navigate(Page::capability(Domain::Asr))` both read
// naturally.
struct Page {
  enum Kind : uint8_t { Engine, Capabilities, Capability, Models, Finetune, Integrations, Account, Settings };

  Kind kind = Engine;
  // Meaningful only for Capability.
  data::Domain domain = data::Domain::Translate;

  constexpr Page() = default;
  constexpr Page(Kind k) : kind(k) {}  // NOLINT: the plain cases are pages
  static constexpr Page capability(data::Domain d) {
    Page p(Capability);
    p.domain = d;
    return p;
  }

  constexpr bool is_capability() const { return kind == Capability; }
  constexpr bool operator==(const Page& o) const {
    return kind == o.kind && (kind != Capability || domain == o.domain);
  }
};

// All pages in their order, each capability page once (for tests and tools).
inline constexpr Page kAllPages[] = {
    Page::Engine,
    Page::Capabilities,
    Page::capability(data::Domain::Translate),
    Page::capability(data::Domain::Asr),
    Page::capability(data::Domain::Ocr),
    Page::capability(data::Domain::Chat),
    Page::capability(data::Domain::Embed),
    Page::capability(data::Domain::CodeAgent),
    Page::Models,
    Page::Finetune,
    Page::Integrations,
    Page::Account,
    Page::Settings,
};

// A stable name per page ("engine", "capability-asr", …): element ids and file names.
inline std::string page_name(Page p) {
  switch (p.kind) {
    case Page::Engine: return "engine";
    case Page::Capabilities: return "capabilities";
    case Page::Capability: return "capability-" + std::string(p.domain.capability_key());
    case Page::Models: return "models";
    case Page::Finetune: return "finetune";
    case Page::Integrations: return "integrations";
    case Page::Account: return "account";
    case Page::Settings: return "settings";
  }
  return "engine";
}

}  // namespace tavorin_desktop::app
