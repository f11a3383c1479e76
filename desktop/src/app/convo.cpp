// The chat and code conversations: turns streamed from the engine, their
// record in the history, the saved-sessions lists, restoring, clearing and
// deleting conversations, and the reasoning blocks' open state.
// The stream header declares a member named like a Qt keyword macro, so it
// comes before every Qt header.
#include "desktop/src/flows/convo_channel.h"

#include <QClipboard>
#include <QGuiApplication>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/convo_text.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::app {

namespace {

constexpr int64_t kSessionsLimit = 50;
constexpr std::chrono::milliseconds kCopiedFor{1400};
// The least time between two batches of a streamed answer handed to the
// window: a frame. An engine streaming faster than the window draws would
// otherwise have every few words parsed, laid out and painted on their own,
// the answer's last paragraph again each time; waiting a frame for more costs
// the reader nothing they could see, and the UI thread rests meanwhile.
constexpr std::chrono::milliseconds kStreamFrame{16};

// What one turn carries from its submission to its record.
struct Turn {
  int pane = 0;
  uint64_t generation = 0;
  // Unset on a conversation's first turn; the id that recording returns goes into the pane for the
  // next one.
  std::optional<int64_t> session;
  // A copy taken at submission, new user text included, so later changes to the pane do not alter
  // what is sent.
  std::vector<ConvoMessage> messages;
  std::string user_text;
  std::string model;
  std::string kind;
  // Gathered apart from the message on screen, whose text an error replaces.
  std::string answer;
  // Whether this turn has already added its reply message to the pane, be it answer text or a
  // failure line.
  bool started = false;
  std::optional<std::string> answer_model;
  bool truncated = false;
  std::optional<timings::Timings> timings;
  bool error = false;
  // The pane keeps a copy of this token, through which stop, reset, restore and teardown cancel
  // the stream.
  quorvex_common::CancelToken stop;
};

// The conversation as the engine gets it: failure notices are not replies.
std::vector<serve::ChatMessage> to_engine(const std::vector<ConvoMessage>& messages) {
  std::vector<serve::ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    // For a question, a failure line and a second question, the engine gets the two questions one
    // after the other.
    if (m.failed) continue;
    out.push_back({m.is_user, m.text});
  }
  return out;
}

// Applies one event; false when the turn has gone stale.
bool apply_event(Desktop& d, Turn& t, serve::StreamEvent& e) {
  // Checked for each event, as a stop, reset or restore raises the pane's generation while events
  // of the old turn are still on their way.
  if (d.convo.panes[t.pane].generation != t.generation) return false;
  auto& msgs = d.convo.panes[t.pane].messages;
  if (auto* delta = e.get_if<serve::StreamEvent::Delta>()) {
    d.engine.note_request_answered();
    t.answer += delta->text;
    // The first piece creates the reply and later ones extend it: "Hel" then "lo" gives one
    // message, "Hello". Only the new message calls messages_changed; a longer text just asks for a
    // redraw.
    if (!t.started) {
      msgs.push_back({false, delta->text, false});
      d.convo.panes[t.pane].messages_changed();
      t.started = true;
    } else if (!msgs.empty()) {
      msgs.back().text += delta->text;
    }
    d.notify();
  } else if (auto* done = e.get_if<serve::StreamEvent::Done>()) {
    // Only noted here; run_turn moves these values to the pane once the stream has ended.
    t.timings = done->timings;
    t.answer_model = done->model;
    t.truncated = done->truncated;
  } else if (auto* err = e.get_if<serve::StreamEvent::Error>()) {
    t.error = true;
    d.engine.note_request_failure(err->message);
    i18n::Msg line = i18n::Msg::of("app.failure_line", {{"e", i18n::Msg::from_text(err->message)}});
    // Rendered before `line` is moved into the message, which keeps both the shown text and the
    // message it came from.
    std::string shown = line.render();
    if (!t.started) {
      msgs.push_back({false, std::move(shown), true, std::move(line)});
      t.started = true;
    } else if (!msgs.empty()) {
      // A partial answer gives way to the failure line, and the failed mark makes to_engine leave
      // it out of later turns.
      msgs.back().text = std::move(shown);
      msgs.back().failed = true;
      msgs.back().failure = std::move(line);
    }
    d.convo.panes[t.pane].messages_changed();
    d.notify();
  }
  return true;
}

// The background closures are built outside the coroutines: g++ 12 mishandles
// lambdas with init-captures inside a coroutine body.
using Streamer = ConvoState::Streamer;

std::function<std::shared_ptr<convo_channel::Channel>()> starter(Streamer streamer, std::string model,
                                                                 std::vector<serve::ChatMessage> messages,
                                                                 quorvex_common::CancelToken stop) {
  // The closure owns all it needs, since it runs on the pool. The inner one copies instead of
  // moving because the captures of a non-mutable lambda are const.
  return [streamer = std::move(streamer), model = std::move(model), messages = std::move(messages), stop] {
    return convo_channel::start_stream(
        [streamer, model, messages, stop](const std::function<void(serve::StreamEvent)>& send) {
          streamer(model, messages, send, stop);
        },
        "failed to spawn thread");
  };
}

std::function<std::vector<serve::StreamEvent>()> receiver(std::shared_ptr<convo_channel::Channel> ch) {
  return [ch = std::move(ch)] { return convo_channel::coalesce(ch->receive_some()); };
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

std::function<std::optional<history::SessionDetail>()> loader(ConvoState::SessionLoader load, int64_t id) {
  if (!load) return [id] { return history::load(id); };
  return [load = std::move(load), id] { return load(id); };
}

// Takes what the store's last open found; the views hear it with the next change.
void take_history_health(Desktop& d) { d.convo.history_health = history::health(); }

// Carries one turn from stream to record: opens the channel on the pool, applies batches on the UI
// thread at most once a frame, then settles the pane and stores the answer. After each wait it
// checks again that the controller lives and that the pane still has this turn's generation.
QCoro::Task<> run_turn(QPointer<Desktop> self, Turn t) {
  Streamer streamer = self->convo.convo_streamer;
  if (!streamer) {
    streamer = [](const std::string& model, const std::vector<serve::ChatMessage>& messages,
                  const std::function<void(serve::StreamEvent)>& on_event, const quorvex_common::CancelToken& stop) {
      serve::chat_stream(model, messages, std::nullopt, on_event, {}, stop);
    };
  }
  auto start = starter(streamer, t.model, to_engine(t.messages), t.stop);
  auto channel = co_await background(start);
  bool current = true;
  while (current) {
    auto receive = receiver(channel);
    auto events = co_await background(receive);
    // An empty batch marks the end of the stream.
    if (events.empty()) break;
    if (!self) {
      channel->close_receiver();
      co_return;
    }
    // Taken before the events are applied, so the work of applying them counts towards the frame.
    // Applied at 100 ms and done at 105, the loop sleeps 11 ms; done at 120, it does not sleep.
    const auto applied = self->time->now();
    for (auto& e : events) {
      if (!apply_event(*self, t, e)) {
        current = false;
        break;
      }
    }
    if (!current) break;
    // What comes within the frame is taken with the next batch.
    const auto next = applied + kStreamFrame;
    if (const auto now = self->time->now(); now < next) {
      // Rounded up because the sleep takes whole milliseconds: 10.2 ms left becomes 11, where
      // rounding down would wake before the frame is over.
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(next - now);
      co_await self->time->sleep(rest);
      if (!self) {
        channel->close_receiver();
        co_return;
      }
      if (self->convo.panes[t.pane].generation != t.generation) break;
    }
  }
  channel->close_receiver();
  // A stale turn leaves without touching busy, which by now may belong to a newer turn or restore.
  if (!self || self->convo.panes[t.pane].generation != t.generation) co_return;

  // End of the turn.
  self->convo.panes[t.pane].busy = false;
  // Continuing is offered only for an answer that was cut short without an error.
  self->convo.panes[t.pane].can_continue = t.truncated && !t.error;
  self->convo.panes[t.pane].timings = t.error ? std::nullopt : t.timings;
  self->convo.convo_scroll.scroll_to_bottom();
  self->notify();

  // Failed and blank answers are not recorded. Stopped turns have already left above, so their
  // partial text is not stored either.
  if (t.error || convo_text::trim(t.answer).empty()) co_return;
  // The record names the model the engine reported, or the requested one when it reported none.
  const std::string model = t.answer_model.value_or(t.model);
  auto record = recorder(t.session, t.kind, model, t.user_text, t.answer);
  auto session = co_await background(record);
  if (!self) co_return;
  take_history_health(*self);
  // The pane moved on while the record was written; storing the id now would tie the old session
  // to another conversation. The redraw still shows the store's health.
  if (self->convo.panes[t.pane].generation != t.generation) {
    self->notify();
    co_return;
  }
  self->convo.panes[t.pane].session = session;
  self->convo.refresh_convo_sessions();
}

QCoro::Task<> run_refresh_sessions(QPointer<Desktop> self, int pane, uint64_t gen) {
  auto list_fn = lister(ConvoState::convo_kind(pane));
  auto list = co_await background(list_fn);
  if (!self) co_return;
  take_history_health(*self);
  self->notify();
  // With two refreshes numbered 4 and 5, the list of 4 is dropped even when it lands last.
  if (self->convo.panes[pane].sessions_gen != gen) co_return;
  self->convo.panes[pane].sessions = std::move(list);
  self->notify();
}

// A pane whose list was read again meanwhile keeps the newer list.
QCoro::Task<> run_preload(QPointer<Desktop> self, uint64_t chat_gen, uint64_t code_gen) {
  // This lambda captures nothing, so it can stand inside the coroutine, unlike the closures built
  // by the helpers above.
  auto lists = co_await background([] {
    auto chat = history::list(history::KIND_CHAT, kSessionsLimit);
    auto code = history::list(history::KIND_CODE, kSessionsLimit);
    return std::make_pair(std::move(chat), std::move(code));
  });
  if (!self) co_return;
  take_history_health(*self);
  if (self->convo.panes[0].sessions_gen == chat_gen) self->convo.panes[0].sessions = std::move(lists.first);
  if (self->convo.panes[1].sessions_gen == code_gen) self->convo.panes[1].sessions = std::move(lists.second);
  self->notify();
}

QCoro::Task<> run_delete_then_refresh(QPointer<Desktop> self, std::optional<int64_t> id) {
  // There is no id when an unsaved conversation is cleared. The delete is awaited before the
  // refresh, so the new list is read after it.
  if (id) {
    auto del = deleter(*id);
    co_await background(del);
  }
  if (!self) co_return;
  self->convo.refresh_convo_sessions();
}

QCoro::Task<> run_restore(QPointer<Desktop> self, int pane, uint64_t gen, int64_t id) {
  auto load = loader(self->convo.session_loader, id);
  auto detail = co_await background(load);
  if (!self) co_return;
  take_history_health(*self);
  if (self->convo.panes[pane].generation != gen) {
    self->notify();
    co_return;
  }
  // When the session cannot be loaded, the pane keeps the messages and session it had and only
  // becomes idle again.
  if (detail) {
    std::vector<ConvoMessage> msgs;
    msgs.reserve(detail->messages.size());
    for (const auto& m : detail->messages) {
      const std::string* text = nullptr;
      // The first artifact that has content supplies the text: for none, "hi", "x" the message
      // reads "hi". A message without such content, or with an empty one, is skipped.
      for (const auto& a : m.artifacts) {
        if (a.content) {
          text = &*a.content;
          break;
        }
      }
      if (!text || text->empty()) continue;
      msgs.push_back({m.role == quorvex_history::Role::User, *text, false});
    }
    self->convo.panes[pane].messages = std::move(msgs);
    self->convo.panes[pane].messages_changed();
    self->convo.panes[pane].session = id;
  }
  // The pane this restore ran for, whichever page is shown now.
  self->convo.panes[pane].busy = false;
  self->convo.convo_scroll.scroll_to_bottom();
  self->notify();
}

// A turn or a restore that ended by an exception leaves its pane idle, unless
// a newer run has taken the pane over.
std::function<void()> end_busy(QPointer<Desktop> self, int pane, uint64_t gen) {
  return [self, pane, gen] {
    if (!self || self->convo.panes[pane].generation != gen) return;
    self->convo.panes[pane].busy = false;
    self->notify();
  };
}

QCoro::Task<> run_clear_copied(QPointer<Desktop> self, uint64_t gen, std::string key) {
  co_await self->time->sleep(kCopiedFor);
  // Only the last copy's reset clears the mark, 1.4 s after that copy.
  if (!self || self->convo.copy_generation != gen || self->convo.copied_key != key) co_return;
  self->convo.copied_key.reset();
  self->notify();
}

}  // namespace

ConvoState::ConvoState(Desktop& d) : Feature(d), chat_input(1, 6, &d), convo_scroll(&d) {}

// Pane 1 belongs to the CodeAgent capability page; every other page maps to pane 0.
int ConvoState::convo_pane() const {
  const Page& page = d_.nav.page;
  return page.kind == Page::Capability && page.domain == data::Domain::CodeAgent ? 1 : 0;
}

void ConvoState::do_chat() {
  const QString text = chat_input.text();
  if (text.trimmed().isEmpty()) return;
  // Cleared only when the turn was accepted, so a busy pane or a refusing gate leaves the typed
  // text in place.
  if (submit_convo(text.toStdString())) chat_input.set_text(QString());
}

bool ConvoState::submit_convo(const std::string& text) {
  const int pane = convo_pane();
  ConvoPane& p = panes[pane];
  if (p.busy) return false;
  p.can_continue = false;
  const data::Domain domain = convo_domain(pane);
  // Tested before the message is added and busy is set, so a refusal leaves the conversation as it
  // was.
  if (!d_.models.gate(domain)) {
    d_.notify();
    return false;
  }
  thinking_expanded.clear();
  thinking_scroll.clear();
  // Must come before the messages are copied into the turn, or the engine would not get the new
  // text.
  p.messages.push_back({true, text, false});
  p.messages_changed();
  Turn t;
  t.pane = pane;
  t.generation = p.generation;
  t.session = p.session;
  t.messages = p.messages;
  t.user_text = text;
  t.model = d_.models.model_for(domain);
  t.kind = convo_kind(pane);
  // Each turn brings a fresh token, as the pane's old one may already be cancelled.
  p.stop = t.stop;
  p.busy = true;
  p.timings.reset();
  d_.notify();
  detach(run_turn(&d_, std::move(t)), end_busy(&d_, pane, p.generation));
  return true;
}

// Goes out as an ordinary user turn, so the translated prompt appears in the conversation and is
// recorded with the answer.
void ConvoState::continue_convo() { submit_convo(std::string(i18n::tr("cap.chat.continue_prompt"))); }

namespace {
// Both the cancel and the raised generation are needed: one ends the stream, the other makes
// results already on their way stale. Redrawing is left to the callers.
void reset_pane(ConvoState& c, int pane) {
  c.thinking_expanded.clear();
  c.thinking_scroll.clear();
  ConvoPane& p = c.panes[pane];
  p.stop.cancel();
  ++p.generation;
  p.can_continue = false;
  p.timings.reset();
  p.busy = false;
  p.messages.clear();
  p.messages_changed();
  p.session.reset();
}
}  // namespace

void ConvoState::new_convo() {
  reset_pane(*this, convo_pane());
  convo_history_open = false;
  d_.notify();
  refresh_convo_sessions();
}

void ConvoState::clear_convo() {
  const int pane = convo_pane();
  // Read before the reset, which forgets the session.
  const auto id = panes[pane].session;
  reset_pane(*this, pane);
  convo_history_open = false;
  d_.notify();
  detach(run_delete_then_refresh(&d_, id));
}

void ConvoState::delete_convo_session(int64_t id) {
  const int pane = convo_pane();
  // Only the conversation open in this pane is emptied; deleting another one leaves it alone, and
  // so does a pane with no session.
  if (panes[pane].session == id) reset_pane(*this, pane);
  d_.notify();
  detach(run_delete_then_refresh(&d_, id));
}

void ConvoState::restore_convo(int64_t id) {
  const int pane = convo_pane();
  ConvoPane& p = panes[pane];
  thinking_expanded.clear();
  thinking_scroll.clear();
  p.stop.cancel();
  // Ends the claim of a turn still running and becomes this restore's own number, so a second
  // restore replaces the first.
  const uint64_t gen = ++p.generation;
  p.can_continue = false;
  p.timings.reset();
  // Keeps submit_convo from adding a turn to messages that the load is about to replace.
  p.busy = true;
  convo_history_open = false;
  d_.notify();
  detach(run_restore(&d_, pane, gen, id), end_busy(&d_, pane, gen));
}

void ConvoState::stop_convo() {
  ConvoPane& p = panes[convo_pane()];
  p.stop.cancel();
  // The turn now leaves without settling the pane, so busy is cleared here. Messages and session
  // stay, and the next question continues the same conversation.
  ++p.generation;
  p.busy = false;
  d_.notify();
}

void ConvoState::cancel_all() {
  // Meant for teardown: it raises no generation and asks for no redraw.
  for (ConvoPane& p : panes) p.stop.cancel();
}

void ConvoState::refresh_convo_sessions() {
  const int pane = convo_pane();
  detach(run_refresh_sessions(&d_, pane, ++panes[pane].sessions_gen));
}

void ConvoState::preload_convo_sessions() {
  const uint64_t chat_gen = ++panes[0].sessions_gen;
  // Each pane has its own number, so a refresh of one during the preload does not discard the
  // other's list.
  const uint64_t code_gen = ++panes[1].sessions_gen;
  detach(run_preload(&d_, chat_gen, code_gen));
}

void ConvoState::toggle_convo_history() {
  convo_history_open = !convo_history_open;
  if (convo_history_open) refresh_convo_sessions();
  d_.notify();
}

void ConvoState::close_convo_history() {
  convo_history_open = false;
  d_.notify();
}

void ConvoState::toggle_thinking(const std::string& key) {
  // erase returns 1 when the block was open, which closes it and drops its scroll position; 0
  // opens it with a new handle.
  if (thinking_expanded.erase(key)) {
    thinking_scroll.erase(key);
  } else {
    thinking_expanded.insert(key);
    thinking_scroll[key] = std::make_shared<ui::ScrollHandle>();
  }
  d_.notify();
}

void ConvoState::do_copy(const std::string& key, const std::string& text) {
  if (text.empty()) return;
  if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
  copied_key = key;
  // Copying the same key at 0 s and 1 s gives numbers 1 and 2: the first timer, at 1.4 s, no
  // longer matches, and the mark stays until 2.4 s.
  const uint64_t gen = ++copy_generation;
  d_.notify();
  detach(run_clear_copied(&d_, gen, key));
}

}  // namespace tavorin_desktop::app
