// Not a check: pictures of the sign-in screen in both languages and themes,
// into <build>/shots/, for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include <filesystem>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/login.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"

namespace login_shots_test {

using namespace tavorin_desktop;
namespace login = views::login;

using quorvex::testing::LangGuard;

TEST(LoginScreen, Screenshots) {
  LangGuard lang;
  // The theme flag is a global that outlives the test, so its value is kept here and put back
  // after the last picture.
  const bool light = theme::LIGHT;
  const std::filesystem::path dir = quorvex::testing::bin_dir().parent_path() / "shots";
  std::filesystem::create_directories(dir);
  struct Shot {
    const char* file;
    bool english;
    bool light;
    login::Fields f;
  } shots[] = {
      {"login-zh.png", false, true, {}},
      {"login-en.png", true, true, {}},
      {"login-zh-code.png", false, true, {true, "QVXK-2841", "http://127.0.0.1:11520/device", "http://127.0.0.1:11520/device?user_code=QVXK-2841", {}}},
      {"login-en-code-dark.png", true, false, {true, "QVXK-2841", "http://127.0.0.1:11520/device", {}, {}}},
      {"login-en-preparing-error.png", true, true, {true, {}, {}, {}, "Sign-in interrupted, please try again"}},
  };
  for (const auto& s : shots) {
    // Language and theme are set before the view is built and synced, so both its construction and
    // its texts see this row's values.
    i18n::set_english(s.english);
    theme::LIGHT = s.light;
    theme::inject();
    ui::Box frame;
    frame.background(&theme::bg_grad);
    // The frame owns the layout, and adding the view to the layout makes the frame its parent too.
    // Both go when the frame ends with the iteration.
    auto* l = new QVBoxLayout(&frame);
    l->setContentsMargins(0, 0, 0, 0);
    auto* v = new login::LoginView;
    l->addWidget(v);
    v->sync(s.f);
    frame.resize(1120, 760);
    frame.show();
    // Pending layout and paint events have to run before the grab, or the picture could show an
    // unfinished arrangement.
    QApplication::processEvents();
    // The sole expectation: saving returns false when the PNG could not be written.
    EXPECT_TRUE(frame.grab().save(QString::fromStdString((dir / s.file).string())));
  }
  // The flag alone is not enough; the theme is injected again after it is restored, as in the
  // loop.
  theme::LIGHT = light;
  theme::inject();
}

}  // namespace login_shots_test
