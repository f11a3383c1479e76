#pragma once
// The chat and code conversations: turns streamed from the engine, their
// record in the history, the saved-sessions lists, restoring, clearing and
// deleting conversations, and the reasoning blocks' open state.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/src/cancel.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/model.h"

namespace tavorin_desktop::serve {
struct StreamEvent;
struct ChatMessage;
}  // namespace tavorin_desktop::serve

namespace tavorin_desktop::app {

struct ConvoMessage {
  bool is_user = true;  // false: an assistant turn
  std::string text;
  // Set on an assistant turn that shows a failure ("⚠ …"): it is not the
  // model's reply, so it is neither sent back nor stored.
  bool failed = false;
  // The failure line of such a turn kept by its key: shown in the language
  // of the moment ("text" holds it as it was first written).
  std::optional<i18n::Msg> failure = std::nullopt;
  bool operator==(const ConvoMessage&) const = default;
};

// One conversation: pane 0 is the chat page's, pane 1 the code page's.
struct ConvoPane {
  std::vector<ConvoMessage> messages;
  // Raised by every change the controller makes to `messages` except a
  // streamed answer growing at its end: while it and the count of messages
  // stay as a view last drew them, only the last message can have changed,
  // so a delta costs the same in a long conversation as in a short one. Zero
  // says nothing (messages set from outside the controller): look at all.
  uint64_t messages_rev = 0;
  void messages_changed() { ++messages_rev; }
  bool busy = false;  // a turn streams, or a saved session loads
  // The last answer was cut at the length limit: the page offers to continue.
  bool can_continue = false;
  std::optional<int64_t> session;  // the history session the pane continues
  std::optional<timings::Timings> timings;  // of the last finished turn
  uint64_t generation = 0;  // raised by every change that makes running turns stale
  std::vector<history::SessionSummary> sessions;  // the saved sessions of its kind
  uint64_t sessions_gen = 0;  // raised by each read of `sessions`; an older read's list is dropped
  // Stops the running turn's HTTP exchange, so the engine stops generating
  // rather than streaming into a reader that has gone.
  quorvex_common::CancelToken stop = quorvex_common::CancelToken::none();
};

class ConvoState : public Feature {
 public:
  explicit ConvoState(Desktop& d);

  std::array<ConvoPane, 2> panes;
  // What the history store's last open found (read after every list, load
  // and recorded turn): the pages say when new turns are not saved.
  history::Health history_health;
  // The conversation input, shared by the chat and code pages.
  ui::TextModel chat_input;
  ui::ScrollHandle convo_scroll;
  bool convo_history_open = false;  // the history drawer
  // Keys of the reasoning blocks the user opened, with one scroll handle each.
  std::set<std::string> thinking_expanded;
  std::map<std::string, std::shared_ptr<ui::ScrollHandle>> thinking_scroll;
  // The key of the copy button that copied last; cleared 1.4 s later.
  std::optional<std::string> copied_key;
  uint64_t copy_generation = 0;  // raised by every copy
  // Runs one conversation stream on the stream thread; tests replace it.
  // It gets the conversation as the engine sees it (failure notices left out).
  using Streamer = std::function<void(const std::string& model, const std::vector<serve::ChatMessage>& messages,
                                      const std::function<void(serve::StreamEvent)>& on_event,
                                      const quorvex_common::CancelToken& stop)>;
  Streamer convo_streamer;
  // Reads a stored session for a restore, on the pool; the history store
  // when empty. Tests replace it.
  using SessionLoader = std::function<std::optional<history::SessionDetail>(int64_t id)>;
  SessionLoader session_loader;

  // The pane of the page shown: 1 on the code page, else 0.
  int convo_pane() const;
  static const char* convo_kind(int pane) { return pane == 1 ? "code" : "chat"; }
  static data::Domain convo_domain(int pane) { return pane == 1 ? data::Domain::CodeAgent : data::Domain::Chat; }

  // Sends the input's text as a turn and empties the input when it started.
  void do_chat();
  // Starts one turn in the pane of the page shown; false when refused (busy,
  // or the capability has no usable model).
  bool submit_convo(const std::string& text);
  void continue_convo();
  void new_convo();
  void clear_convo();
  void restore_convo(int64_t id);
  void delete_convo_session(int64_t id);
  void toggle_convo_history();
  void close_convo_history();
  void toggle_thinking(const std::string& key);
  // The Stop button: abandons the pane's running turn and cancels its
  // exchange with the engine.
  void stop_convo();
  // The controller's end: cancels the running turns of both panes.
  void cancel_all();
  // Puts `text` on the clipboard and marks `key` as copied for 1.4 s.
  void do_copy(const std::string& key, const std::string& text);
  // Reads the saved sessions of the shown pane's kind.
  void refresh_convo_sessions();
  // Reads the saved sessions of both kinds (start-up).
  void preload_convo_sessions();
};

}  // namespace tavorin_desktop::app
