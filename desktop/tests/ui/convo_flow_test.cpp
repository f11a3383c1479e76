// Conversation turns end to end: the stand-in engine streams, the history
// store records, and the controller's panes show the result.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace convo_flow_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace history = tavorin_desktop::history;
namespace serve = tavorin_desktop::serve;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

// Fixture for the turn tests. Each test gets its own TempHome and a Desktop with two models put in
// by hand, chat-7b for the chat page (pane 0) and coder-3b for the code page (pane 1). Tests
// submit through d_->convo, wait for the pane to go idle and then compare the pane with the
// history store. A test that needs the engine creates its own StandinServer.
class ConvoFlow : public ::testing::Test {
 protected:
  // Builds the whole controller state from nothing, because the abandoning test also calls it by
  // hand when its controller is gone.
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->models.catalog = {quorvex::testing::catalog_model("chat-7b", data::Domain::Chat), quorvex::testing::catalog_model("coder-3b", data::Domain::CodeAgent)};
    d_->models.installed_ids = {"chat-7b", "coder-3b"};
    // The override decides which model a page uses, and the replies name that model, so the tests
    // can tell the two panes' answers apart.
    d_->settings.model_overrides[std::string(data::Domain(data::Domain::Chat).capability_key())] = "chat-7b";
    d_->settings.model_overrides[std::string(data::Domain(data::Domain::CodeAgent).capability_key())] = "coder-3b";
    d_->nav.page = app::Page::capability(data::Domain::Chat);
    // Without a usable model a submit is refused, so a broken setup stops here and not as a
    // puzzling failure later in the test.
    ASSERT_TRUE(d_->models.capability_ready(data::Domain::Chat));
    ASSERT_TRUE(d_->models.capability_ready(data::Domain::CodeAgent));
  }
  void TearDown() override { d_.reset(); }

  bool wait(const std::function<bool()>& pred, int ms = 10000) { return quorvex::testing::wait_for(pred, ms); }
  // Waits until the pane's turn is over. This says nothing about the history: the session id, the
  // stored rows and the pane's session list are waited for separately.
  bool idle(int pane) { return wait([&] { return !d_->convo.panes[pane].busy; }); }

  // Reads the store directly, not through the pane, so a test sees what was really written. The
  // limit of 50 is far above the one or two sessions a test makes.
  std::vector<history::SessionSummary> stored(std::string_view kind) { return history::list(kind, 50); }

  // Declared before d_, so it is constructed first and destroyed last: the controller never
  // outlives its home directory.
  TempHome home_;
  std::unique_ptr<app::Desktop> d_;
};

// The stand-in's scheduler no longer serves a chat request.
bool chat_gone() {
  // No scheduler answer counts as "not gone", so a failed query cannot end a wait early.
  auto s = serve::engine_sched();
  return s && s->ability != "chat";
}

std::string reply_to(const std::string& model, const std::string& said) {
  return "Reply from " + model + ": you said \"" + said + "\"";
}

// Follows two turns of one conversation: the first creates a session with 2 messages, the second
// must add to that session (2 + 2 = 4) instead of starting another.
TEST_F(ConvoFlow, TurnsAreShownStoredOnceAndContinueTheSession) {
  StandinServer server;
  // The outer spaces are deliberate: the text is sent, shown and echoed untrimmed.
  d_->convo.chat_input.set_text("  hello there ");
  d_->convo.do_chat();
  EXPECT_TRUE(d_->convo.chat_input.text().isEmpty());
  // The pane is busy as soon as do_chat returns, before any event is processed, which is what
  // makes the refusal below certain.
  ASSERT_TRUE(d_->convo.panes[0].busy);
  // Refused while busy: the text stays in the input.
  d_->convo.chat_input.set_text("too early");
  d_->convo.do_chat();
  EXPECT_EQ(d_->convo.chat_input.text(), "too early");
  ASSERT_TRUE(idle(0));
  // The session id comes from the store, so it may arrive after the pane has gone idle.
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].session.has_value(); }));

  // The fields are: from the user, text, failed.
  const std::vector<app::ConvoMessage> want = {{true, "  hello there ", false},
                                                        {false, reply_to("chat-7b", "  hello there "), false}};
  EXPECT_EQ(d_->convo.panes[0].messages, want);
  auto sessions = stored("chat");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].message_count, 2);
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].sessions.size() == 1; }));

  // A copy, since the pane's own value may be assigned again by the next turn.
  const auto first = *d_->convo.panes[0].session;
  ASSERT_TRUE(d_->convo.submit_convo("again"));
  ASSERT_TRUE(idle(0));
  ASSERT_TRUE(wait([&] { return stored("chat").size() == 1 && stored("chat")[0].message_count == 4; }));
  EXPECT_EQ(d_->convo.panes[0].session, first);
  EXPECT_EQ(d_->convo.panes[0].messages.size(), 4u);
  EXPECT_TRUE(stored("code").empty());
}

TEST_F(ConvoFlow, FailedAnswerIsShownButNeitherStoredNorSentBack) {
  StandinServer server;
  // The scenario makes the engine report an error after the answer has begun. The pane then shows
  // the error text behind a warning sign in place of the answer.
  set_scenarios(home_, "chat.error-mid=the model ran out of memory\n");
  ASSERT_TRUE(d_->convo.submit_convo("first"));
  ASSERT_TRUE(idle(0));
  ASSERT_EQ(d_->convo.panes[0].messages.size(), 2u);
  EXPECT_EQ(d_->convo.panes[0].messages[1].text, "⚠ the model ran out of memory");
  EXPECT_FALSE(d_->convo.panes[0].can_continue);
  EXPECT_FALSE(d_->convo.panes[0].timings.has_value());

  // The next request carries the user's turns only.
  std::mutex mu;
  // Written by the streamer, which may run on another thread, and read by the test, hence the
  // mutex.
  std::vector<serve::ChatMessage> sent;
  // Replaces the engine for the next turn and captures this test's locals by reference, so the
  // test must wait for the pane to go idle before it returns.
  d_->convo.convo_streamer = [&](const std::string&, const std::vector<serve::ChatMessage>& msgs,
                           const std::function<void(serve::StreamEvent)>& on_event, const quorvex_common::CancelToken&) {
    {
      std::lock_guard lock(mu);
      sent = msgs;
    }
    // One piece of text and then the end: the smallest stream that makes a good turn.
    on_event(serve::StreamEvent::Delta{"fine"});
    on_event(serve::StreamEvent::Done{});
  };
  ASSERT_TRUE(d_->convo.submit_convo("second"));
  ASSERT_TRUE(idle(0));
  std::lock_guard lock(mu);
  // The pane holds the first question, its failed answer and the second question, but only the two
  // questions are sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "first");
  EXPECT_EQ(sent[1].text, "second");
  EXPECT_TRUE(sent[1].is_user);
  // Only the good turn is stored.
  ASSERT_TRUE(wait([&] { return stored("chat").size() == 1; }));
  // The second question and its answer; the first question is left out together with its failed
  // answer.
  EXPECT_EQ(stored("chat")[0].message_count, 2);
}

TEST_F(ConvoFlow, EngineFailuresEndTheTurnWithANotice) {
  struct Case {
    const char* scenario;
    bool any_text;
  };
  const Case cases[] = {{"chat.fail=model file is damaged", false}, {"chat.cut", true}};
  StandinServer server;
  for (const auto& c : cases) {
    // Starts each case with an empty pane, so the count of 2 below is this case's question and
    // notice alone.
    d_->convo.new_convo();
    set_scenarios(home_, std::string(c.scenario) + "\n");
    ASSERT_TRUE(d_->convo.submit_convo("q"));
    ASSERT_TRUE(idle(0)) << c.scenario;
    ASSERT_EQ(d_->convo.panes[0].messages.size(), 2u) << c.scenario;
    EXPECT_TRUE(d_->convo.panes[0].messages[1].text.starts_with("⚠ ")) << c.scenario;
    EXPECT_TRUE(d_->convo.panes[0].messages[1].failed) << c.scenario;
  }
  // Lets background work finish first; otherwise the empty check could pass merely because a write
  // was still on its way.
  ASSERT_TRUE(quorvex::testing::settle_background());
  EXPECT_TRUE(stored("chat").empty());
}

// An answer cut at the length limit is not a failure: it is stored, and continuing adds a second
// turn to the same session.
TEST_F(ConvoFlow, TruncatedAnswerOffersContinueInTheSameSession) {
  StandinServer server;
  set_scenarios(home_, "chat.length\n");
  ASSERT_TRUE(d_->convo.submit_convo("tell me a long story"));
  ASSERT_TRUE(idle(0));
  EXPECT_TRUE(d_->convo.panes[0].can_continue);
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].session.has_value(); }));
  const auto session = *d_->convo.panes[0].session;
  // Changed before continuing, because the next reply is expected to come through whole.
  set_scenarios(home_, "");
  // Sends the translated continue prompt as an ordinary user message and withdraws the offer at
  // once.
  d_->convo.continue_convo();
  EXPECT_FALSE(d_->convo.panes[0].can_continue);
  const std::string prompt(tavorin_desktop::i18n::tr("cap.chat.continue_prompt"));
  // Question, cut answer and prompt. The test has not waited since continuing, so the reply is not
  // there yet.
  ASSERT_EQ(d_->convo.panes[0].messages.size(), 3u);
  EXPECT_EQ(d_->convo.panes[0].messages[2], (app::ConvoMessage{true, prompt, false}));
  ASSERT_TRUE(idle(0));
  EXPECT_EQ(d_->convo.panes[0].messages.back().text, reply_to("chat-7b", prompt));
  // The cut answer counts among the four: question, cut answer, prompt, reply.
  ASSERT_TRUE(wait([&] { return stored("chat").size() == 1 && stored("chat")[0].message_count == 4; }));
  EXPECT_EQ(d_->convo.panes[0].session, session);
}

TEST_F(ConvoFlow, NewConversationMidStreamDropsTheOldTurn) {
  StandinServer server;
  // The answer holds at the stand-in's gate once it has begun.
  set_scenarios(home_, "chat.hold-at=2\nchat.keep-alive\n");
  ASSERT_TRUE(d_->convo.submit_convo("slowly please"));
  // A second message means the answer has begun, so the conversation is dropped in mid-stream and
  // not before it.
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].messages.size() == 2; }));
  d_->convo.new_convo();
  EXPECT_TRUE(d_->convo.panes[0].messages.empty());
  EXPECT_FALSE(d_->convo.panes[0].busy);
  // The old exchange is cancelled: once the engine has let it go, nothing of
  // it reaches the pane or the history.
  ASSERT_TRUE(wait([] { return chat_gone(); }));
  // Handles whatever the old stream had already queued for this thread; a late delta would show up
  // in the checks below.
  QCoreApplication::processEvents();
  EXPECT_TRUE(d_->convo.panes[0].messages.empty());
  EXPECT_FALSE(d_->convo.panes[0].session.has_value());
  EXPECT_TRUE(stored("chat").empty());
}

// Every way of abandoning a streaming turn (Stop, a new conversation, Clear,
// restoring a saved one, the controller's end) ends the engine's work on it: the
// HTTP exchange closes, so the stand-in's scheduler lets the request go
// within 200 ms (it notices at its next token, 20 ms apart; the whole reply
// would take seconds).
TEST_F(ConvoFlow, AbandoningATurnClosesItsExchangeWithTheEngine) {
  // Each way takes the owning pointer by reference, so that the last one can destroy the
  // controller itself.
  const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<app::Desktop>&)>>> ways = {
      {"stop", [](std::unique_ptr<app::Desktop>& d) { d->convo.stop_convo(); }},
      {"new conversation", [](std::unique_ptr<app::Desktop>& d) { d->convo.new_convo(); }},
      {"clear", [](std::unique_ptr<app::Desktop>& d) { d->convo.clear_convo(); }},
      {"restore another session", [](std::unique_ptr<app::Desktop>& d) { d->convo.restore_convo(987654); }},
      {"controller end", [](std::unique_ptr<app::Desktop>& d) { d.reset(); }},
  };
  StandinServer server;
  // Held open at the gate, the answer would never end by itself: only the
  // desktop closing the exchange ends the engine's side of it.
  set_scenarios(home_, "sched.load-ms=0\nchat.hold\nchat.keep-alive\n");
  for (const auto& [name, abandon] : ways) {
    SCOPED_TRACE(name);
    // Ending the controller leaves d_ empty; a way listed after that one gets a fresh controller
    // here.
    if (!d_) SetUp();
    ASSERT_TRUE(d_->convo.submit_convo("a question"));
    // The engine must first be seen working on the chat. Otherwise chat_gone could be true simply
    // because the request had not arrived yet.
    ASSERT_TRUE(wait([] {
      auto s = serve::engine_sched();
      return s && s->ability == "chat";
    }));
    abandon(d_);
    ASSERT_TRUE(wait([] { return chat_gone(); }));
    // After the controller's end there is no pane left to look at. In the other cases the pane is
    // emptied for the next round.
    if (d_) {
      EXPECT_TRUE(idle(0));
      d_->convo.new_convo();
    }
  }
}

TEST_F(ConvoFlow, ChatAndCodePanesStreamAtOnce) {
  StandinServer server;
  // Slows the tokens down so that the first answer is still streaming when the second question is
  // sent.
  set_scenarios(home_, "chat.token-ms=20\n");
  ASSERT_TRUE(d_->convo.submit_convo("chat side"));
  // submit_convo writes to the pane of the current page, so changing the page is what sends the
  // next question to pane 1.
  d_->nav.page = app::Page::capability(data::Domain::CodeAgent);
  ASSERT_TRUE(d_->convo.submit_convo("code side"));
  EXPECT_TRUE(d_->convo.panes[0].busy);
  EXPECT_TRUE(d_->convo.panes[1].busy);
  ASSERT_TRUE(idle(0));
  ASSERT_TRUE(idle(1));
  EXPECT_EQ(d_->convo.panes[0].messages.back().text, reply_to("chat-7b", "chat side"));
  EXPECT_EQ(d_->convo.panes[1].messages.back().text, reply_to("coder-3b", "code side"));
  ASSERT_TRUE(wait([&] { return stored("chat").size() == 1 && stored("code").size() == 1; }));
}

// Holds every session load of a restore until the test opens it (at the
// latest when the gate goes out of scope, so no pool thread stays stuck).
class LoadGate {
 public:
  LoadGate() : state_(std::make_shared<State>()) {}
  ~LoadGate() { open(); }
  // The loader holds its own reference to the state, so a load still running on a pool thread
  // stays valid after the gate is gone.
  app::ConvoState::SessionLoader loader() const {
    return [state = state_](int64_t id) {
      std::unique_lock lock(state->mu);
      // The condition is checked before sleeping, so a load that starts after open() passes
      // straight through, and a spurious wake-up goes back to waiting.
      state->cv.wait(lock, [&] { return state->open; });
      // Released before loading, so that held loads do not run one after another.
      lock.unlock();
      return history::load(id);
    };
  }
  // Opens for good; nothing closes the gate again. Every waiting load is woken, since a test may
  // hold more than one.
  void open() {
    {
      std::lock_guard lock(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_;
};

TEST_F(ConvoFlow, RestoreShowsTheLastRequestedSessionAndClearsItsPane) {
  // Passing no session id starts a new session, so the two calls give two separate ones.
  const auto a = history::record_chat_turn(std::nullopt, "chat", "m", "question A", "answer A");
  const auto b = history::record_chat_turn(std::nullopt, "chat", "m", "question B", "answer B");
  ASSERT_TRUE(a && b);
  LoadGate gate;
  d_->convo.session_loader = gate.loader();
  d_->convo.restore_convo(*a);
  d_->convo.restore_convo(*b);
  EXPECT_TRUE(d_->convo.panes[0].busy);
  // The page changes while both loads are held: the restored pane still ends idle.
  d_->nav.page = app::Page::capability(data::Domain::CodeAgent);
  // Both loads now run and may finish in either order; the later request, b, must win both times.
  gate.open();
  ASSERT_TRUE(idle(0));
  const std::vector<app::ConvoMessage> want = {{true, "question B", false}, {false, "answer B", false}};
  EXPECT_EQ(d_->convo.panes[0].messages, want);
  EXPECT_EQ(d_->convo.panes[0].session, b);
  EXPECT_TRUE(d_->convo.panes[1].messages.empty());
}

TEST_F(ConvoFlow, DeletingOnlyEmptiesThePaneShowingThatSession) {
  const auto a = history::record_chat_turn(std::nullopt, "chat", "m", "question A", "answer A");
  const auto b = history::record_chat_turn(std::nullopt, "chat", "m", "question B", "answer B");
  ASSERT_TRUE(a && b);
  d_->convo.restore_convo(*a);
  ASSERT_TRUE(idle(0));
  // Session a is on show, so deleting b must leave the pane's two messages alone and only shorten
  // its session list from 2 to 1.
  d_->convo.delete_convo_session(*b);
  EXPECT_EQ(d_->convo.panes[0].messages.size(), 2u);
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].sessions.size() == 1; }));
  // This time the deleted session is the one shown, so the pane is emptied at once, before the
  // store is seen to be empty.
  d_->convo.delete_convo_session(*a);
  EXPECT_TRUE(d_->convo.panes[0].messages.empty());
  EXPECT_FALSE(d_->convo.panes[0].session.has_value());
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].sessions.empty() && stored("chat").empty(); }));
}

TEST_F(ConvoFlow, AFailedStreamThreadStartEndsTheTurn) {
  // A streamer that throws stands in for a stream that could not run at all.
  d_->convo.convo_streamer = [](const std::string&, const std::vector<serve::ChatMessage>&,
                          const std::function<void(serve::StreamEvent)>&,
                          const quorvex_common::CancelToken&) { throw std::runtime_error("no"); };
  // The turn is accepted even though its stream will fail; the failure shows only afterwards, as a
  // pane that goes idle.
  ASSERT_TRUE(d_->convo.submit_convo("q"));
  ASSERT_TRUE(idle(0));
  // Just the question: no answer or notice is added for a stream that threw.
  EXPECT_EQ(d_->convo.panes[0].messages.size(), 1u);
}

TEST_F(ConvoFlow, RefusedWithoutAUsableModel) {
  // The catalog and the override still name chat-7b; not being installed is enough for a refusal.
  d_->models.installed_ids.clear();
  d_->convo.chat_input.set_text("hi");
  d_->convo.do_chat();
  EXPECT_EQ(d_->convo.chat_input.text(), "hi");
  EXPECT_TRUE(d_->convo.panes[0].messages.empty());
  // The refusal records which kind of model is missing, and the typed text stays in the input.
  EXPECT_EQ(d_->models.needs_model_domain, data::Domain(data::Domain::Chat));
}

// The real start-up on a fresh machine, nothing put into the controller: the
// catalog and the installed list come from the engine, so the chat page has a
// model and Enter in its input gets an answer.
TEST(ConvoStartup, AFreshWindowAnswersOnTheChatPage) {
  TempHome home;
  // Written before the server and the window exist, so the first sign-in query already gets this
  // reply.
  set_scenarios(home, "auth.status.reply={\"logged_in\":true}");
  StandinServer server;
  auto w = tavorin_desktop::main::build_main_window(app::Prefs{});
  app::Desktop& d = w->desktop();
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.account.signed_in && !d.models.catalog.empty(); }, 10000));
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.models.capability_ready(data::Domain::Chat); }, 10000));
  EXPECT_GT(d.engine.engine_status.abilities_ready, 0u);

  d.navigate(app::Page::capability(data::Domain::Chat));
  QWidget* input = nullptr;
  // The page may take a while to appear, so the input is looked up anew in every round.
  ASSERT_TRUE(quorvex::testing::wait_for([&] {
    input = w->root()->findChild<QWidget*>("chat-input");
    return input && input->isVisibleTo(w.get());
  }, 5000));
  // Keys must go to the widget that really takes the focus, which may be an inner editor.
  QWidget* editor = input->focusProxy() ? input->focusProxy() : input;
  editor->setFocus();
  QTest::keyClicks(editor, "hello");
  QTest::keyClick(editor, Qt::Key_Return);
  // Both conditions are needed: a second message alone may be an answer that is still streaming.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.convo.panes[0].messages.size() == 2 && !d.convo.panes[0].busy; }, 10000));
  EXPECT_EQ(d.convo.panes[0].messages[0].text, "hello");
  // Only the echoed part is compared, because this test does not choose the model named at the
  // start of the reply.
  EXPECT_NE(d.convo.panes[0].messages[1].text.find("you said \"hello\""), std::string::npos)
      << d.convo.panes[0].messages[1].text;
}

}  // namespace

}  // namespace convo_flow_test
