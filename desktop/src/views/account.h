#pragma once
// The account page: who is signed in, whether the account service could be
// reached, the last account error, and the sign-out button.
//
// The page keeps no state of its own: `sync` shows the fields as they are and
// the clicks are reported as signals for the controller.
#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/app/view.h"
#include "desktop/src/engine/auth.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::account {

// The first character of `email` upper-cased by the full Unicode mapping
// (which may give more than one character: "ß" gives "SS"); "·" for an empty
// e-mail.
QString avatar_initial(std::string_view email);

// The part of `email` before its first "@"; the whole e-mail when it has no
// "@"; empty when it is empty or starts with "@".
QString display_name(std::string_view email);

// The controller's fields that the page shows.
struct Fields {
  std::optional<auth::AuthStatus> status;  // absent: still loading
  std::optional<std::string> error;        // the last sign-in or account error
};

class AccountView : public ui::Box {
  Q_OBJECT
 public:
  explicit AccountView(QWidget* parent = nullptr);

  void sync(const Fields& f);

  // What is shown (for tests).
  bool loading_shown() const;
  QString avatar_shown() const;
  QString name_shown() const;
  QString email_shown() const;
  bool offline_shown() const;
  bool banner_shown() const;

 signals:
  void logout_clicked();
  void dismiss_clicked();

 private:
  ui::PageHead* head_;
  ui::Box* loading_card_;
  ui::Text* loading_;
  ui::Box* card_;
  ui::Text* avatar_;
  ui::Text* name_;
  ui::Text* email_;
  ui::Text* offline_;
  ui::Slot* banner_;
  ui::Box* logout_;
};

Fields fields_of(const app::Desktop& d);

// The page as the root view shows it.
class AccountPage : public app::PageView {
  Q_OBJECT
 public:
  explicit AccountPage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  AccountView* view() const { return view_; }

 private:
  QPointer<app::Desktop> d_;
  AccountView* view_;
};

}  // namespace tavorin_desktop::views::account
