/*
 * Constructs the knowledge search state and ties its input to the Desktop.
 */
#include "desktop/src/app_knowledge.h"

#include "desktop/src/app.h"

namespace tavorin_desktop::app {

KnowledgeState::KnowledgeState(Desktop& d) : Feature(d), kb_search_input(1, 4, &d) {}

}  // namespace tavorin_desktop::app
