#pragma once
// The account: the signed-in state and the account status, the device sign-in
// attempt with its cancel, and the sign-out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/auth.h"

namespace tavorin_desktop::app {

class AccountState : public Feature {
 public:
  using Feature::Feature;

  // The account status says a user is signed in; while false the window shows
  // only the sign-in screen. Written, with `auth_status`, by
  // apply_auth_status and by a successful sign-out only.
  bool signed_in = false;
  std::optional<auth::AuthStatus> auth_status;
  // The last sign-in or account error; shown by the sign-in screen and the
  // account page.
  std::optional<i18n::Msg> auth_error;  // kept by its text's key
  bool login_busy = false;                        // a sign-in attempt is under way
  std::optional<std::string> login_code;          // the user code of the attempt
  std::optional<std::string> login_uri;           // the verification address (the link's text)
  std::optional<std::string> login_uri_complete;  // the address the link opens
  uint64_t login_generation = 0;                  // raised by each start and each cancel
  // The child of the sign-in attempt.
  std::shared_ptr<auth::LoginSlot> login_slot = std::make_shared<auth::LoginSlot>();
  // Where open_link hands an address; empty: the system browser. Tests record here.
  std::function<void(const std::string&)> link_opener;
  // Raised by each status read and by the sign-out's start and end: a read
  // that lands after a newer read or after a sign-out is dropped, so an answer
  // given before the sign-out never signs the window in again.
  uint64_t auth_generation = 0;
  int auth_reads = 0;         // status reads under way (stale ones included)
  bool logout_busy = false;   // a sign-out is under way; another one waits for it
  // The engine calls behind the status read and the sign-out; empty: the
  // engine's. Tests install doubles. They run on the background pool.
  std::function<auth::StatusPair()> status_reader;
  std::function<quorvex::Result<void>()> logout_runner;

  void refresh_auth();
  // Takes the answer of the status read begun at start-up when it is in
  // already, applying it as a refresh would (true then): a window built on it
  // shows the pages or the sign-in screen it decides in its first frame.
  bool take_startup_answer();
  // The start-up read's answer was applied by take_startup_answer and the
  // first refreshes have not run yet: they read the status no second time.
  bool answered_at_start = false;
  // What the last answer said, as written for the next start's window
  // (account_hint); unset until an answer came this run.
  std::optional<bool> remembered_signed_in;
  void remember_answer();
  void start_device_login();
  void cancel_login();
  void logout();
  void dismiss_auth_error();
  // Result steps of the account tasks (UI thread).
  // Applies the answer of status read `gen`; a stale one is dropped.
  void apply_auth_status(uint64_t gen, auth::StatusPair s);
  // Applies one event of attempt `gen`; false ends the attempt's reading.
  bool apply_login_event(uint64_t gen, auth::LoginEvent ev);
  void login_start_failed(uint64_t gen, std::string text);
  void logout_finished(quorvex::Result<void> r);
  // Opens an address in the browser when auth::openable_link allows it.
  void open_link(const std::string& url);
};

// Starts reading the account's state on the background pool before the window
// exists, so the answer is on its way while the window is built. The first
// status refresh takes this read (or its answer) instead of running the
// engine command again; with none begun, it runs its own.
void begin_startup_status_read();
// Whether the start-up read has its answer, not yet taken.
bool startup_status_answered();

}  // namespace tavorin_desktop::app
