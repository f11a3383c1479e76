#pragma once
// The sign-in screen: the whole window while nobody is signed in. It leads
// through the device-code sign-in: start, the code with the approval link,
// waiting, and the error of the last attempt.
//
// The screen keeps no state of its own: `sync` shows the sign-in fields as
// they are, and each click is reported as a signal for the controller.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::login {

// The controller's sign-in fields that the screen shows.
struct Fields {
  bool busy = false;                        // an attempt is under way
  std::optional<std::string> code;          // the user code, once the engine gave it
  std::optional<std::string> uri;           // the verification address (the link's text)
  std::optional<std::string> uri_complete;  // the address the link opens
  std::optional<std::string> error;         // the last sign-in or account error
};

enum class Buttons {
  Start,      // nothing under way
  Preparing,  // waiting for the code: a dimmed button, and cancel beside it
  Waiting,    // the code is shown: cancel at the right end
};

// What the screen shows for a set of fields.
struct Shape {
  bool code_panel = false;  // else the reassurance list
  bool link = false;        // the link row inside the code panel
  // Whether the link may be opened in the browser; otherwise its text is
  // shown without a link.
  bool link_opens = false;
  std::string link_target;
  bool banner = false;
  Buttons buttons = Buttons::Start;
};
Shape shape(const Fields& f);

// One reassurance row: an icon cell and a muted text.
ui::Box* reassure(std::string_view icon, std::string_view text);

class LoginView : public ui::Box {
  Q_OBJECT
 public:
  explicit LoginView(QWidget* parent = nullptr);

  // Shows `f` with the texts of the current language.
  void sync(const Fields& f);
  const Shape& shown() const { return shape_; }

 signals:
  void start_clicked();
  void cancel_clicked();
  void dismiss_clicked();
  // The link was clicked; `url` is already checked by auth::openable_link.
  void open_link(const QString& url);

 private:
  ui::Text* name_;
  ui::Text* tagline_;
  ui::Text* title_;
  ui::Text* subtitle_;
  ui::Box* reassure_list_;
  ui::Text* reassure_texts_[3];
  ui::Box* panel_;
  ui::Text* instruction_;
  ui::Box* link_;
  ui::Text* link_text_;
  ui::Text* code_label_;
  ui::Text* code_;
  ui::Text* waiting_;
  ui::Slot* banner_;
  ui::Box* start_;
  ui::Box* preparing_;
  QWidget* filler_;
  ui::Box* cancel_;
  ui::Text* why_;
  Shape shape_;
};

// The sign-in fields of the controller.
Fields fields_of(const app::Desktop& d);

// The screen as the root view shows it: synced from the controller, its clicks
// calling the controller's methods (through a weak handle).
class LoginPage : public app::PageView {
  Q_OBJECT
 public:
  explicit LoginPage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  LoginView* view() const { return view_; }

 private:
  QPointer<app::Desktop> d_;
  LoginView* view_;
};

}  // namespace tavorin_desktop::views::login
