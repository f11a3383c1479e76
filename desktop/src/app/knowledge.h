#pragma once
// Knowledge search: the knowledge bases the engine keeps over local folders,
// adding a folder, the index estimate and its confirmation, the index job
// with its progress, searches within a scope, and removal.
//
// The index job runs on the job runner (JobsState::runner): a cancel or a
// newer start ends the child and deletes its log, also when its spawn is
// still under way. While it runs, the list is read every 2 s for the chunk
// count. A search runs one engine command that Stop kills.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/engine/kb.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/ui/model.h"

namespace tavorin_desktop::app {

// An estimate waiting for the user's go.
struct IndexConfirm {
  int64_t id = 0;
  data::KbEstimate estimate;
  bool operator==(const IndexConfirm&) const = default;
};

class KnowledgeState : public Feature {
 public:
  explicit KnowledgeState(Desktop& d);

  // ---- knowledge bases and indexing -----------------------------------------------
  std::vector<data::KbEntry> kbs;          // as last listed, in engine order
  // Kept by their texts' keys, so a message on screen follows a language switch.
  std::optional<i18n::Msg> kb_error;     // the last failed list, add, estimate, index or removal
  bool kb_estimating = false;
  std::optional<IndexConfirm> kb_confirm;  // shown until go or cancel
  std::optional<int64_t> kb_indexing;      // the knowledge base whose index job runs
  int64_t kb_index_done = 0;               // its chunks at the last reading
  uint64_t kb_index_gen = 0;               // raised by every index start and every cancel
  std::optional<std::filesystem::path> kb_index_log;  // the running job's log

  // ---- search ---------------------------------------------------------------------------
  ui::TextModel kb_search_input;
  bool kb_searching = false;
  uint64_t kb_search_gen = 0;
  std::string kb_query;  // the last started query, as typed
  std::vector<data::SearchHit> kb_hits;
  std::optional<i18n::Msg> kb_search_error;
  std::optional<timings::Timings> kb_timings;
  std::optional<int64_t> kb_scope;  // none: all knowledge bases
  bool kb_scope_set = false;        // chosen by a list or by the user
  // Listings overlap (an add and an index end each ask for one); only the
  // newest asked for is shown, so an older reply never undoes a newer one.
  uint64_t kb_list_gen = 0;
  uint64_t kb_list_landed = 0;
  bool kb_listing() const { return kb_list_landed != kb_list_gen; }

  // ---- methods (UI thread) ------------------------------------------------------------
  void refresh_kbs();
  // Asks for a folder and adds it.
  void kb_add_folder();
  // The estimate; then the index at once (a ready knowledge base without
  // warning) or the confirmation.
  void kb_start_index(int64_t id);
  void kb_confirm_index();
  void kb_cancel_confirm();
  void kb_do_index(int64_t id);
  // Stops the index job at once: child killed and reaped, log deleted.
  void kb_cancel_index();
  // The running index job is stalled (its log still and its child stopped or gone).
  bool kb_index_stalled() const;
  void kb_remove(int64_t id);
  void dismiss_kb_error();
  // Shows the knowledge base's folder in the file manager.
  void open_kb_folder(int64_t id);

  void do_search();
  // Drops the running search and kills its command.
  void stop_search();
  void set_scope(std::optional<int64_t> scope);
  void dismiss_search_error();
  // The page's clear: the query box, the hits, the last query, the error and
  // the timings (not the busy state).
  void clear_search();
  // Shows the hit's file in the file manager, when it is a regular file inside
  // a listed knowledge base's folder; nothing otherwise.
  void open_hit(size_t pos);

  // ---- results of the tasks (UI thread; public for the tasks and tests) -----------
  void kbs_loaded(uint64_t gen, quorvex::Result<std::vector<data::KbEntry>> result);
  void kb_added(std::optional<std::string> error);
  void kb_estimated(int64_t id, quorvex::Result<data::KbEstimate> result);
  void kb_index_started(uint64_t gen, const std::filesystem::path& log);
  void kb_index_spawn_failed(uint64_t gen);
  void kb_index_progress(uint64_t gen, int64_t id, std::vector<data::KbEntry> list);
  void kb_index_finished(uint64_t gen, std::optional<std::string> failure);
  // Whether the search was still current (and its result applied).
  bool kb_search_done(uint64_t gen, quorvex::Result<serve::KbSearchResult> result);
  void kb_removed(std::optional<std::string> error);

 private:
  void drop_search();
  quorvex_common::CancelToken search_cancel_ = quorvex_common::CancelToken::none();
};

}  // namespace tavorin_desktop::app
