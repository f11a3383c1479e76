// The chat and code conversations: turns streamed from the engine, their
// record in the history, the saved-sessions lists, restoring, clearing and
// deleting conversations, and the reasoning blocks' open state.
// The stream header declares a member named like a Qt keyword macro, so it
// comes before every Qt header.
#include "desktop/src/convo_channel.h"

#include <QClipboard>
#include <QGuiApplication>

#include "desktop/src/app.h"
#include "desktop/src/convo_text.h"
#include "desktop/src/i18n.h"

namespace tavorin_desktop::app {

namespace {

constexpr int64_t kSessionsLimit = 50;
constexpr std::chrono::milliseconds kCopiedFor{1400};

// What one turn carries from its submission to its record.
struct Turn {
  // Index into the controller's per-pane arrays: 1 for the code agent, 0 for chat.
  int pane = 0;
  // The pane's generation at submission; once the two differ, the turn is stale and must not touch
  // the pane.
  uint64_t generation = 0;
  // Empty for a conversation not recorded yet; the id that recording returns then becomes the
  // pane's session.
  std::optional<int64_t> session;
  std::vector<Desktop::ConvoMessage> messages;
  std::string user_text;
  std::string model;
  std::string kind;
  std::string answer;
  // Set once this turn has added its own message to the pane, so later events change that message
  // instead of adding another.
  bool started = false;
  std::optional<std::string> answer_model;
  bool truncated = false;
  std::optional<timings::Timings> timings;
  bool error = false;
};

// The conversation as the engine gets it: failure notices are not replies.
std::vector<serve::ChatMessage> to_engine(const std::vector<Desktop::ConvoMessage>& messages) {
  std::vector<serve::ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (m.failed) continue;
    out.push_back({m.is_user, m.text});
  }
  return out;
}

// Applies one event; false when the turn has gone stale.
bool apply_event(Desktop& d, Turn& t, serve::StreamEvent& e) {
  // Stopping, restoring and resetting raise the pane's generation, so events still on their way
  // are dropped here.
  if (d.convo_generation[t.pane] != t.generation) return false;
  auto& msgs = d.convo_messages[t.pane];
  if (auto* delta = e.get_if<serve::StreamEvent::Delta>()) {
    t.answer += delta->text;
    // The first piece creates the reply and later ones extend it: "Hel" and "lo" end as one
    // message, "Hello".
    if (!t.started) {
      msgs.push_back({false, delta->text, false});
      t.started = true;
    } else if (!msgs.empty()) {
      msgs.back().text += delta->text;
    }
    d.notify();
  } else if (auto* done = e.get_if<serve::StreamEvent::Done>()) {
    // Only kept in the turn for now; run_turn shows these values once the stream has ended.
    t.timings = done->timings;
    t.answer_model = done->model;
    t.truncated = done->truncated;
  } else if (auto* err = e.get_if<serve::StreamEvent::Error>()) {
    // The notice replaces a reply that had already begun. Its failed mark makes to_engine leave it
    // out of later requests.
    t.error = true;
    std::string shown = "⚠ " + err->message;
    if (!t.started) {
      msgs.push_back({false, std::move(shown), true});
      t.started = true;
    } else if (!msgs.empty()) {
      msgs.back().text = std::move(shown);
      msgs.back().failed = true;
    }
    d.notify();
  }
  return true;
}

// The background closures are built outside the coroutines: g++ 12 mishandles
// lambdas with init-captures inside a coroutine body.
using Streamer = std::function<void(const std::string&, const std::vector<serve::ChatMessage>&,
                                    const std::function<void(serve::StreamEvent)>&)>;

std::function<std::shared_ptr<convo_channel::Channel>()> starter(Streamer streamer, std::string model,
                                                                 std::vector<serve::ChatMessage> messages) {
  // The closure owns copies of all it needs, so the work on the pool depends neither on the
  // coroutine nor on the desktop.
  return [streamer = std::move(streamer), model = std::move(model), messages = std::move(messages)] {
    return convo_channel::start_stream(
        [streamer, model, messages](const std::function<void(serve::StreamEvent)>& send) {
          streamer(model, messages, send);
        },
        "failed to spawn thread");
  };
}

std::function<std::vector<serve::StreamEvent>()> receiver(std::shared_ptr<convo_channel::Channel> ch) {
  return [ch = std::move(ch)] { return ch->receive_some(); };
}

std::function<std::optional<int64_t>()> recorder(std::optional<int64_t> session, std::string kind,
                                                 std::string model, std::string user, std::string answer) {
  return [=] { return history::record_chat_turn(session, kind, model, user, answer); };
}

std::function<std::vector<history::SessionSummary>()> lister(std::string kind) {
  return [kind = std::move(kind)] { return history::list(kind, kSessionsLimit); };
}

std::function<void()> deleter(int64_t id) {
  return [id] { history::delete_session(id); };
}

std::function<std::optional<history::SessionDetail>()> loader(int64_t id) {
  return [id] { return history::load(id); };
}

// Starts the stream on the pool, then takes turns: wait there for a batch of events, apply it
// here. An empty batch means the stream is over. `self` is read untested at the top because the
// body runs up to its first co_await within the call that starts it.
QCoro::Task<> run_turn(QPointer<Desktop> self, Turn t) {
  Streamer streamer = self->convo_streamer;
  if (!streamer) {
    streamer = [](const std::string& model, const std::vector<serve::ChatMessage>& messages,
                  const std::function<void(serve::StreamEvent)>& on_event) {
      serve::chat_stream(model, messages, std::nullopt, on_event);
    };
  }
  auto start = starter(streamer, t.model, to_engine(t.messages));
  auto channel = co_await background(start);
  bool current = true;
  while (current) {
    auto receive = receiver(channel);
    auto events = co_await background(receive);
    if (events.empty()) break;
    if (!self) {
      channel->close_receiver();
      co_return;
    }
    for (auto& e : events) {
      if (!apply_event(*self, t, e)) {
        current = false;
        break;
      }
    }
  }
  channel->close_receiver();
  // The generation may have been raised while the last wait ran. A stale turn must not clear the
  // busy flag, which may belong to a newer turn or restore by now.
  if (!self || self->convo_generation[t.pane] != t.generation) co_return;

  // End of the turn.
  self->convo_busy[t.pane] = false;
  // Continuing is offered only for an answer that was cut short without an error.
  self->convo_continue[t.pane] = t.truncated && !t.error;
  self->convo_timings[t.pane] = t.error ? std::nullopt : t.timings;
  self->convo_scroll.scroll_to_bottom();
  self->notify();

  // A failed or blank answer is not recorded, and neither is its question; both stay on screen
  // only.
  if (t.error || convo_text::trim(t.answer).empty()) co_return;
  // The model named by the engine goes into the record before the one that was asked for.
  const std::string model = t.answer_model.value_or(t.model);
  auto record = recorder(t.session, t.kind, model, t.user_text, t.answer);
  auto session = co_await background(record);
  // The pane may have been cleared or restored during the recording; the id must not be attached
  // to another conversation.
  if (!self || self->convo_generation[t.pane] != t.generation) co_return;
  self->convo_session[t.pane] = session;
  self->refresh_convo_sessions();
}

// The pane is fixed at the call, so the list lands in the right place even if the page changes
// during the read.
QCoro::Task<> run_refresh_sessions(QPointer<Desktop> self, int pane) {
  auto list_fn = lister(Desktop::convo_kind(pane));
  auto list = co_await background(list_fn);
  if (!self) co_return;
  self->convo_sessions[pane] = std::move(list);
  self->notify();
}

QCoro::Task<> run_preload(QPointer<Desktop> self) {
  // Both lists are read in one job, so they appear together with a single notify.
  auto lists = co_await background([] {
    auto chat = history::list(history::KIND_CHAT, kSessionsLimit);
    auto code = history::list(history::KIND_CODE, kSessionsLimit);
    return std::make_pair(std::move(chat), std::move(code));
  });
  if (!self) co_return;
  self->convo_sessions[0] = std::move(lists.first);
  self->convo_sessions[1] = std::move(lists.second);
  self->notify();
}

// The deletion is awaited before the refresh, or the new list could still hold the deleted
// session. Without an id only the refresh happens.
QCoro::Task<> run_delete_then_refresh(QPointer<Desktop> self, std::optional<int64_t> id) {
  if (id) {
    auto del = deleter(*id);
    co_await background(del);
  }
  if (!self) co_return;
  self->refresh_convo_sessions();
}

QCoro::Task<> run_restore(QPointer<Desktop> self, int pane, uint64_t gen, int64_t id) {
  auto load = loader(id);
  auto detail = co_await background(load);
  // A later restore, a stop or a reset has raised the generation, so this result is dropped and
  // the busy flag is left to whoever raised it.
  if (!self || self->convo_generation[pane] != gen) co_return;
  // A session that cannot be found leaves the pane's messages and session as they were; only the
  // busy state ends.
  if (detail) {
    std::vector<Desktop::ConvoMessage> msgs;
    msgs.reserve(detail->messages.size());
    for (const auto& m : detail->messages) {
      const std::string* text = nullptr;
      // The first artifact with content supplies the message's text; a message whose text is
      // missing or empty is skipped.
      for (const auto& a : m.artifacts) {
        if (a.content) {
          text = &*a.content;
          break;
        }
      }
      if (!text || text->empty()) continue;
      msgs.push_back({m.role == quorvex_history::Role::User, *text, false});
    }
    self->convo_messages[pane] = std::move(msgs);
    // The next turn in this pane is then recorded under the restored session.
    self->convo_session[pane] = id;
  }
  // The pane this restore ran for, whichever page is shown now.
  self->convo_busy[pane] = false;
  self->convo_scroll.scroll_to_bottom();
  self->notify();
}

QCoro::Task<> run_clear_copied(QPointer<Desktop> self, std::string key) {
  co_await self->time->sleep(kCopiedFor);
  // If another text was copied within the 1400 milliseconds, the mark belongs to its key and its
  // own timer clears it.
  if (!self || self->copied_key != key) co_return;
  self->copied_key.reset();
  self->notify();
}

}  // namespace

int Desktop::convo_pane() const {
  return page.kind == Page::Capability && page.domain == data::Domain::CodeAgent ? 1 : 0;
}

void Desktop::do_chat() {
  const QString text = chat_input.text();
  if (text.trimmed().isEmpty()) return;
  // The field is emptied only when the message was accepted; while the pane is busy or no model is
  // ready the text stays for another try.
  if (submit_convo(text.toStdString())) chat_input.set_text(QString());
}

bool Desktop::submit_convo(const std::string& text) {
  const int pane = convo_pane();
  if (convo_busy[pane]) return false;
  convo_continue[pane] = false;
  const data::Domain domain = convo_domain(pane);
  if (!capability_ready(domain)) {
    // The user is asked for a model only if the catalog has one for this domain that is neither
    // derived nor a companion. The message is not added to the conversation either way.
    for (const auto& m : catalog) {
      if (domain.accepts_category(m.category) && !m.derived && !m.companion) {
        needs_model_domain = domain;
        break;
      }
    }
    notify();
    return false;
  }
  thinking_expanded.clear();
  thinking_scroll.clear();
  convo_messages[pane].push_back({true, text, false});
  Turn t;
  t.pane = pane;
  // The generation is not raised for a new turn: the busy flag already keeps a second one out of
  // the pane.
  t.generation = convo_generation[pane];
  t.session = convo_session[pane];
  // Copied after the new message was added, so the request includes it.
  t.messages = convo_messages[pane];
  t.user_text = text;
  t.model = model_for(domain);
  t.kind = convo_kind(pane);
  convo_busy[pane] = true;
  convo_timings[pane].reset();
  notify();
  detach(run_turn(this, std::move(t)));
  return true;
}

void Desktop::continue_convo() { submit_convo(std::string(i18n::tr("cap.chat.continue_prompt"))); }

namespace {
// Raising the generation cuts off a running turn or restore, so nothing late lands in the emptied
// pane. The stale task no longer clears the busy flag, so that happens here.
void reset_pane(Desktop& d, int pane) {
  d.thinking_expanded.clear();
  d.thinking_scroll.clear();
  ++d.convo_generation[pane];
  d.convo_continue[pane] = false;
  d.convo_timings[pane].reset();
  d.convo_busy[pane] = false;
  d.convo_messages[pane].clear();
  d.convo_session[pane].reset();
}
}  // namespace

void Desktop::new_convo() {
  reset_pane(*this, convo_pane());
  convo_history_open = false;
  notify();
  refresh_convo_sessions();
}

void Desktop::clear_convo() {
  const int pane = convo_pane();
  // Read before reset_pane, which empties it.
  const auto id = convo_session[pane];
  reset_pane(*this, pane);
  convo_history_open = false;
  notify();
  detach(run_delete_then_refresh(this, id));
}

void Desktop::delete_convo_session(int64_t id) {
  const int pane = convo_pane();
  // Deleting a session other than the open one leaves the pane alone.
  if (convo_session[pane] == id) reset_pane(*this, pane);
  notify();
  detach(run_delete_then_refresh(this, id));
}

void Desktop::restore_convo(int64_t id) {
  const int pane = convo_pane();
  thinking_expanded.clear();
  thinking_scroll.clear();
  // This makes a running turn stale and gives the restore its own number. The busy flag then holds
  // off new messages until the restore ends or is stopped.
  const uint64_t gen = ++convo_generation[pane];
  convo_continue[pane] = false;
  convo_timings[pane].reset();
  convo_busy[pane] = true;
  convo_history_open = false;
  notify();
  detach(run_restore(this, pane, gen, id));
}

// The stream is not told: run_turn notices the raised generation after its current wait and leaves
// without recording. Text received so far stays in the pane and goes to the engine with the next
// message.
void Desktop::stop_convo() {
  const int pane = convo_pane();
  ++convo_generation[pane];
  convo_busy[pane] = false;
  notify();
}

void Desktop::refresh_convo_sessions() { detach(run_refresh_sessions(this, convo_pane())); }

void Desktop::preload_convo_sessions() { detach(run_preload(this)); }

void Desktop::toggle_convo_history() {
  convo_history_open = !convo_history_open;
  if (convo_history_open) refresh_convo_sessions();
  notify();
}

void Desktop::toggle_thinking(const std::string& key) {
  // erase() reports whether the block was open. Each opening gets a new scroll handle, so no
  // position is carried over from the last time.
  if (thinking_expanded.erase(key)) {
    thinking_scroll.erase(key);
  } else {
    thinking_expanded.insert(key);
    thinking_scroll[key] = std::make_shared<ui::ScrollHandle>();
  }
  notify();
}

void Desktop::do_copy(const std::string& key, const std::string& text) {
  if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
  copied_key = key;
  notify();
  detach(run_clear_copied(this, key));
}

}  // namespace tavorin_desktop::app
