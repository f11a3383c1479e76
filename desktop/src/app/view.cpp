/*
 * Holds the process-wide table of view factories, keyed by page kind, domain or layer name, and
 * finds the popup host among a widget's parents.
 */
#include "desktop/src/app/view.h"

#include <utility>

namespace tavorin_desktop::app {

ViewRegistry& ViewRegistry::instance() {
  static ViewRegistry r;
  return r;
}

void ViewRegistry::set_page(Page::Kind kind, ViewFactory f) { pages_[kind] = std::move(f); }

const ViewFactory* ViewRegistry::page(Page::Kind kind) const {
  auto it = pages_.find(kind);
  return it == pages_.end() ? nullptr : &it->second;
}

void ViewRegistry::set_work_area(data::Domain domain, WorkAreaFactory f) {
  work_areas_[data::Domain::Value(domain)] = std::move(f);
}

const WorkAreaFactory* ViewRegistry::work_area(data::Domain domain) const {
  auto it = work_areas_.find(data::Domain::Value(domain));
  // An empty factory counts as none, so a pointer returned here can be called without a further
  // test.
  return it == work_areas_.end() || !it->second ? nullptr : &it->second;
}

void ViewRegistry::set_login(std::function<PageView*(Desktop& d)> f) { login_ = std::move(f); }

void ViewRegistry::add_layer(Layer l) {
  // A layer with a known name replaces the old one in place, which keeps its position in the
  // drawing order.
  for (Layer& have : layers_) {
    if (have.name == l.name) {
      have = std::move(l);
      return;
    }
  }
  layers_.push_back(std::move(l));
}

PopupHost* PopupHost::of(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget()) {
    if (auto* h = qobject_cast<PopupHost*>(p)) return h;
  }
  return nullptr;
}

}  // namespace tavorin_desktop::app
