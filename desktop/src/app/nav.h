#pragma once
// Navigation: the page the window shows. Moving to a page with its refreshes
// is `Desktop::navigate` (it starts other features' work); `show` only
// switches.
#include "desktop/src/app/feature.h"
#include "desktop/src/app/page.h"

namespace tavorin_desktop::app {

class NavState : public Feature {
 public:
  using Feature::Feature;

  Page page = Page::Engine;

  // Shows `p` without starting its refreshes (the capability tabs and cards).
  void show(Page p);
};

}  // namespace tavorin_desktop::app
