// The menu-bar menu's texts and its click routing.
#include "desktop/src/rules/tray_text.h"

#include <gtest/gtest.h>

#include "desktop/tests/client/lang_guard.h"

namespace tray_text_test {

namespace {

using namespace tavorin_desktop;
using tray::Action;

// The name comes first, then the label if there is one, then the "Get" word while not ready,
// joined by " · ". An empty label leaves no stray separator: Embed, "" and ready gives just
// "Search", while Asr, "L" and not ready gives "Transcribe · L · Get".
TEST(TrayText, CapLabel) {
  quorvex::testing::LangGuard lang(true);
  struct Case {
    data::Domain d;
    const char* label;
    bool ready;
    const char* want;
  };
  const Case cases[] = {
      {data::Domain::Translate, "", false, "Translate · Get"},
      {data::Domain::Translate, "L", true, "Translate · L"},
      {data::Domain::Asr, "L", false, "Transcribe · L · Get"},
      {data::Domain::Embed, "", true, "Search"},
      {data::Domain::CodeAgent, "Coder 7B", true, "Code · Coder 7B"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::cap_label(c.d, c.label, c.ready), c.want) << c.want;
  // Declared while the English guard is still alive, so it is destroyed first, in reverse order of
  // declaration.
  quorvex::testing::LangGuard zh(false);
  EXPECT_EQ(tray::cap_label(data::Domain::Chat, "", false), "对话 · 获取");
}

// The rows fix the precedence: busy wins over installed, and installed over installer. With all
// three true the key is still the working one; installer decides only when the other two are
// false.
TEST(TrayText, UpdateItem) {
  struct Case {
    bool busy, installed, installer;
    const char* key;
  };
  const Case cases[] = {
      {true, true, true, "settings.update.working"},
      {false, true, true, "update.restart_pill"},
      {false, false, false, "tray.update"},
      {false, false, true, "settings.update.install"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::update_key(c.busy, c.installed, c.installer), c.key);
}

TEST(TrayText, OnMenu) {
  const tray::ClickState in{true, false, false, false, false};
  // Copies the signed-in state for each row, so a flag set for one row cannot leak into the next.
  auto with = [&](auto f) {
    tray::ClickState s = in;
    f(s);
    return s;
  };
  // Value-initialised, so every flag is false. Signed out, "quit" still quits, while the other ids
  // tried, even "cap:1", only show the window and carry no domain.
  const tray::ClickState out{};
  struct Case {
    const char* id;
    tray::ClickState s;
    Action want;
    std::optional<data::Domain> domain;
  };
  // The number after "cap:" picks the domain, and a plus sign is accepted: "cap:+3" gives Chat.
  // Past 5, negative, empty, non-numeric or too large for 64 bits gives None.
  const Case cases[] = {
      {"quit", out, Action::Quit, {}},
      {"open", out, Action::Show, {}},
      {"copy", out, Action::Show, {}},  // signed out: only forward, nothing copied
      {"engine", out, Action::Show, {}},
      {"cap:1", out, Action::Show, {}},
      {"copy", in, Action::CopyEndpoint, {}},
      {"engine", in, Action::StartEngine, {}},
      {"engine", with([](auto& s) { s.engine_running = true; }), Action::StopEngine, {}},
      {"update", in, Action::UpdateCheck, {}},
      {"update", with([](auto& s) { s.update_installer = true; }), Action::UpdateInstall, {}},
      {"update", with([](auto& s) { s.update_installer = s.update_installed = true; }), Action::UpdateRestart, {}},
      {"update", with([](auto& s) { s.update_busy = s.update_installed = true; }), Action::UpdateShowOnly, {}},
      {"account", in, Action::Account, {}},
      {"settings", in, Action::Settings, {}},
      {"cap:0", in, Action::Capability, data::Domain::Translate},
      {"cap:+3", in, Action::Capability, data::Domain::Chat},
      {"cap:5", in, Action::Capability, data::Domain::CodeAgent},
      {"cap:6", in, Action::None, {}},
      {"cap:", in, Action::None, {}},
      {"cap:x1", in, Action::None, {}},
      {"cap:-1", in, Action::None, {}},
      {"cap:99999999999999999999", in, Action::None, {}},
      {"nonsense", in, Action::None, {}},
  };
  for (const auto& c : cases) {
    auto got = tray::on_menu(c.id, c.s);
    EXPECT_EQ(got.action, c.want) << c.id;
    EXPECT_EQ(got.domain.has_value(), c.domain.has_value()) << c.id;
    // EXPECT_EQ does not stop the test, so both optionals are checked before they are
    // dereferenced; a one-sided domain has already failed above.
    if (got.domain && c.domain) {
      EXPECT_EQ(*got.domain, *c.domain) << c.id;
    }
  }
}

}  // namespace

}  // namespace tray_text_test
