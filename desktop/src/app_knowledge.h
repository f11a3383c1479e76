#pragma once
// Knowledge search: the knowledge bases and their search input.
#include "desktop/src/app_feature.h"
#include "desktop/src/ui_model.h"

namespace tavorin_desktop::app {

class KnowledgeState : public Feature {
 public:
  explicit KnowledgeState(Desktop& d);

  ui::TextModel kb_search_input;

  // Lists the knowledge bases (not built yet).
  void refresh_kbs();
  // Searches for the input's text (not built yet).
  void do_search();
};

}  // namespace tavorin_desktop::app
