/*
 * Carries the controller's knowledge state to the search widgets and their clicks back to it. On
 * each sync the whole state is copied into a fresh `State`, errors already rendered to text, and
 * handed to the one `SearchArea`. Clicks travel the other way through callbacks built once in the
 * constructor, and none of them refreshes the widgets itself: what a click changed shows at the
 * next sync.
 */
#include "desktop/src/views/knowledge.h"

#include <QVBoxLayout>

#include "desktop/src/app/app.h"

namespace tavorin_desktop::views::search {

State state_of(const app::Desktop& d) {
  const app::KnowledgeState& k = d.kb;
  State s;
  s.kbs = k.kbs;
  s.indexing = k.kb_indexing;
  s.index_done = k.kb_index_done;
  s.index_stalled = k.kb_index_stalled();
  // Without a pending confirmation `confirm` stays at its default; the two error texts below
  // follow the same pattern.
  if (k.kb_confirm) s.confirm = Confirm{k.kb_confirm->id, k.kb_confirm->estimate};
  if (k.kb_error) s.kb_error = k.kb_error->render();
  s.scope = k.kb_scope;
  s.searching = k.kb_searching;
  s.query = k.kb_query;
  s.hits = k.kb_hits;
  if (k.kb_search_error) s.search_error = k.kb_search_error->render();
  s.timings = k.kb_timings;
  return s;
}

Actions actions_for(app::Desktop& d) {
  // The callbacks outlive this call, so they hold copies of the guarded pointer and the handler,
  // never the reference `d`. QPointer turns null once the controller is destroyed, and a later
  // click then does nothing.
  QPointer<app::Desktop> p(&d);
  // Each click reaches the controller only while it exists.
  auto with = [p](auto f) {
    return [p, f](auto... args) {
      if (p) f(p->kb, args...);
    };
  };
  Actions a;
  a.add_folder = with([](app::KnowledgeState& k) { k.kb_add_folder(); });
  a.confirm_index = with([](app::KnowledgeState& k) { k.kb_confirm_index(); });
  a.cancel_confirm = with([](app::KnowledgeState& k) { k.kb_cancel_confirm(); });
  a.dismiss_kb_error = with([](app::KnowledgeState& k) { k.dismiss_kb_error(); });
  a.cancel_index = with([](app::KnowledgeState& k) { k.kb_cancel_index(); });
  a.open_folder = with([](app::KnowledgeState& k, int64_t id) { k.open_kb_folder(id); });
  a.start_index = with([](app::KnowledgeState& k, int64_t id) { k.kb_start_index(id); });
  a.remove = with([](app::KnowledgeState& k, int64_t id) { k.kb_remove(id); });
  a.set_scope = with([](app::KnowledgeState& k, std::optional<int64_t> s) { k.set_scope(s); });
  a.clear = with([](app::KnowledgeState& k) { k.clear_search(); });
  a.search = with([](app::KnowledgeState& k) { k.do_search(); });
  a.stop_search = with([](app::KnowledgeState& k) { k.stop_search(); });
  a.dismiss_search_error = with([](app::KnowledgeState& k) { k.dismiss_search_error(); });
  a.open_hit = with([](app::KnowledgeState& k, size_t pos) { k.open_hit(pos); });
  return a;
}

KnowledgeArea::KnowledgeArea(app::Desktop& d, QWidget* parent) : app::WorkArea(parent) {
  setObjectName(QStringLiteral("work-area-search"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  area_ = new SearchArea(&d.kb.kb_search_input, actions_for(d));
  l->addWidget(area_);
  // Must come last, since `sync` dereferences `area_`.
  sync(d);
}

void KnowledgeArea::sync(const app::Desktop& d) { area_->show_state(state_of(d)); }

}  // namespace tavorin_desktop::views::search
