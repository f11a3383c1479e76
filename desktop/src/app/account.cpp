// The controller's account side: the status refresh, the device sign-in
// attempt with its cancel, and the sign-out.
//
// An attempt's task: start the process in the background, then wait for its
// events one at a time in the background and apply each on the UI thread
// while the attempt is still the current one; at the end, kill and reap the
// attempt's own process (never a newer attempt's).
#include "desktop/src/app/account.h"

#include "desktop/src/app/app.h"

#include <QDesktopServices>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

#include "desktop/src/system/account_hint.h"
#include "desktop/src/ui/pool_handoff.h"

namespace tavorin_desktop::app {
namespace {

// How long one background wait for the next event lasts before the task
// looks again whether its attempt is still current.
constexpr std::chrono::milliseconds kEventWait{250};

// The background start of an attempt: the channel, or the text to show.
struct Started {
  std::shared_ptr<auth::LoginChannel> channel;
  std::string error;
};

// The status read begun at start-up, until a refresh or the window takes it.
// (Never destroyed: a future must not outlive the pool it runs on.)
std::optional<QFuture<auth::StatusPair>>& startup_read() {
  static auto* read = new std::optional<QFuture<auth::StatusPair>>;
  return *read;
}

QCoro::Task<> run_refresh_auth(QPointer<Desktop> self, uint64_t gen, std::optional<QFuture<auth::StatusPair>> begun) {
  auth::StatusPair st;
  if (begun) {
    ui::Handback<auth::StatusPair> answer(std::move(*begun));
    st = co_await answer;
  } else {
    std::function<auth::StatusPair()> read = self->account.status_reader;
    if (!read) read = &auth::status;
    st = co_await background(read);
  }
  if (!self) co_return;
  self->account.apply_auth_status(gen, std::move(st));
}

Started start_attempt(std::shared_ptr<auth::LoginSlot> slot, uint64_t gen) {
  auto r = auth::start_login(*slot, gen);
  if (!r) return Started{nullptr, r.error().message()};
  return Started{*r, {}};
}

auth::LoginChannel::Next next_event(std::shared_ptr<auth::LoginChannel> channel) {
  return channel->recv_for(kEventWait);
}

void finish_attempt(std::shared_ptr<auth::LoginSlot> slot, uint64_t gen) { slot->finish(gen); }

QCoro::Task<> run_login(QPointer<Desktop> self, std::shared_ptr<auth::LoginSlot> slot, uint64_t gen) {
  Started started = co_await background(&start_attempt, slot, gen);
  if (!started.channel) {
    if (self) self->account.login_start_failed(gen, std::move(started.error));
    co_return;
  }
  std::shared_ptr<auth::LoginChannel> channel = started.channel;
  for (;;) {
    auth::LoginChannel::Next next = co_await background(&next_event, channel);
    if (!self || next.kind == auth::LoginChannel::Next::Kind::Closed) break;
    if (next.kind == auth::LoginChannel::Next::Kind::Timeout) {
      if (self->account.login_generation != gen) break;  // cancelled or superseded
      continue;
    }
    if (!self->account.apply_login_event(gen, std::move(*next.event))) break;
  }
  co_await background(&finish_attempt, slot, gen);
}

QCoro::Task<> run_logout(QPointer<Desktop> self) {
  std::function<quorvex::Result<void>()> run = self->account.logout_runner;
  if (!run) run = &auth::logout;
  quorvex::Result<void> r = co_await background(run);
  if (!self) co_return;
  self->account.logout_finished(std::move(r));
}

QCoro::Task<> run_remember(bool signed_in) { (void)co_await background(&account_hint::remember, signed_in); }

// The code and both addresses are set and cleared together.
void clear_login_texts(AccountState& a) {
  a.login_code.reset();
  a.login_uri.reset();
  a.login_uri_complete.reset();
}

}  // namespace

void AccountState::refresh_auth() {
  // The sign-out reads the status itself when it ends; a read started before
  // that could answer for the account being signed out.
  if (logout_busy) return;
  const uint64_t gen = ++auth_generation;
  ++auth_reads;
  // A double installed by a test answers in place of the engine.
  std::optional<QFuture<auth::StatusPair>> begun;
  if (!status_reader) begun = std::exchange(startup_read(), std::nullopt);
  QPointer<Desktop> self(&d_);
  detach(run_refresh_auth(self, gen, std::move(begun)), [self] {
    if (!self) return;
    --self->account.auth_reads;
    self->notify();
  });
}

bool AccountState::take_startup_answer() {
  auto& read = startup_read();
  if (status_reader || !read || !read->isFinished() || logout_busy) return false;
  QFuture<auth::StatusPair> answered = std::exchange(read, std::nullopt).value();
  auth::StatusPair s;
  try {
    s = ui::handed_result(answered);
  } catch (...) {
    return false;  // the first refresh reads it again
  }
  ++auth_generation;
  signed_in = s.first;
  auth_status = std::move(s.second);
  answered_at_start = true;
  remember_answer();
  d_.notify();
  return true;
}

void begin_startup_status_read() {
  startup_read() = ui::run_on(&background_pool(), &auth::status);
}

bool startup_status_answered() { return startup_read() && startup_read()->isFinished(); }

void AccountState::apply_auth_status(uint64_t gen, auth::StatusPair s) {
  --auth_reads;
  if (gen != auth_generation) {
    d_.notify();
    return;
  }
  signed_in = s.first;
  auth_status = std::move(s.second);
  remember_answer();
  d_.notify();
}

void AccountState::remember_answer() {
  if (remembered_signed_in == signed_in) return;
  remembered_signed_in = signed_in;
  detach(run_remember(signed_in));
}

void AccountState::start_device_login() {
  if (login_busy || login_slot->holds_process()) return;
  const uint64_t gen = login_generation + 1;
  if (!login_slot->begin(gen)) return;
  login_generation = gen;
  login_busy = true;
  auth_error.reset();
  clear_login_texts(*this);
  d_.notify();
  QPointer<Desktop> self(&d_);
  // An attempt that ends by an exception is cancelled: its child is killed
  // and the sign-in screen leaves its waiting state.
  detach(run_login(self, login_slot, gen), [self, gen] {
    if (self && self->account.login_generation == gen) self->account.cancel_login();
  });
}

void AccountState::login_start_failed(uint64_t gen, std::string text) {
  if (login_generation != gen) return;
  login_busy = false;
  auth_error = i18n::Msg::from_text(std::move(text));
  d_.notify();
}

bool AccountState::apply_login_event(uint64_t gen, auth::LoginEvent ev) {
  if (login_generation != gen) return false;
  if (auto* p = std::get_if<auth::Pending>(&ev)) {
    // The address comes from another program: only a web page on https, or
    // one on this machine, is handed to the browser.
    if (auth::openable_link(p->link)) open_link(p->link);
    login_code = std::move(p->user_code);
    login_uri = std::move(p->verification_uri);
    login_uri_complete = std::move(p->link);
    d_.notify();
    return true;
  }
  login_busy = false;
  clear_login_texts(*this);
  if (std::holds_alternative<auth::Done>(ev)) {
    auth_error.reset();
    d_.notify();
    refresh_auth();
  } else {
    auth_error = i18n::Msg::from_text(std::move(std::get<auth::Failed>(ev).text));
    d_.notify();
  }
  return false;
}

void AccountState::cancel_login() {
  ++login_generation;
  login_slot->cancel();
  login_busy = false;
  clear_login_texts(*this);
  auth_error.reset();
  d_.notify();
}

void AccountState::logout() {
  if (logout_busy) return;
  logout_busy = true;
  ++auth_generation;  // a status read under way answers for before the sign-out
  d_.notify();
  QPointer<Desktop> self(&d_);
  detach(run_logout(self), [self] {
    if (!self) return;
    self->account.logout_busy = false;
    self->notify();
  });
}

void AccountState::logout_finished(quorvex::Result<void> r) {
  logout_busy = false;
  ++auth_generation;
  if (r.ok()) {
    signed_in = false;
    auth_status.reset();
    auth_error.reset();
    remember_answer();
  } else {
    auth_error = i18n::msg_of(r.error());
  }
  d_.notify();
  refresh_auth();
}

void AccountState::dismiss_auth_error() {
  auth_error.reset();
  d_.notify();
}

void AccountState::open_link(const std::string& url) {
  if (!auth::openable_link(url)) return;
  if (link_opener) {
    link_opener(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}


}  // namespace tavorin_desktop::app
