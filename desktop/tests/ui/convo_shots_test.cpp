// Renders the chat and code pages offscreen to PNG files in <build>/shots/ for
// people to look at: a conversation with reasoning, Markdown and code, in both
// themes; the history drawer; a turn waiting for its answer; a cut-off answer;
// answers whose lines break.
// Nothing here asserts on pixels.
#include "desktop/tests/ui/shot_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <filesystem>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/convo.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace convo_shots_test {

using namespace tavorin_desktop;

namespace {

// One answer with everything the chat shots should show: a reasoning block, a heading, a list with
// inline code, a table and a fenced code block. It is long enough to be worth saving from the top
// and from the bottom.
const char* kChatAnswer =
    "<think>The user wants a quick comparison of two sorting algorithms.\n"
    "I should give a short table, a list of trade-offs and one code example.</think>\n"
    "## Quicksort vs. merge sort\n\n"
    "Both run in `O(n log n)` on average, but they differ in a few ways:\n\n"
    "- **Quicksort** sorts in place and is usually faster in practice.\n"
    "- **Merge sort** is stable and has a guaranteed worst case.\n"
    "- Use `std::sort` unless you need stability, then `std::stable_sort`.\n\n"
    "| Algorithm | Average | Worst | Stable |\n"
    "|---|---|---|---|\n"
    "| Quicksort | O(n log n) | O(n²) | no |\n"
    "| Merge sort | O(n log n) | O(n log n) | yes |\n\n"
    "A minimal quicksort:\n\n"
    "```cpp\n"
    "void quicksort(std::vector<int>& v, int lo, int hi) {\n"
    "  if (lo >= hi) return;\n"
    "  int p = partition(v, lo, hi);\n"
    "  quicksort(v, lo, p - 1);\n"
    "  quicksort(v, p + 1, hi);\n"
    "}\n"
    "```\n\n"
    "Pick the pivot at random to avoid the worst case on sorted input.";

// Adds what the chat answer lacks: a numbered list and a display formula. The backslashes are
// doubled for C++, so the page receives \sum.
const char* kCodeAnswer =
    "<think>They have an off-by-one error in the loop bound.</think>\n"
    "The loop reads one element past the end: `i <= n` should be `i < n`.\n\n"
    "```python\n"
    "def total(values):\n"
    "    s = 0\n"
    "    for i in range(len(values)):\n"
    "        s += values[i]\n"
    "    return s\n"
    "```\n\n"
    "### Why\n\n"
    "1. Indexes run from `0` to `n - 1`.\n"
    "2. `range(len(values))` stops before `len(values)`.\n\n"
    "A display formula for the sum:\n\n"
    "$$ S = \\sum_{i=0}^{n-1} v_i $$";

// A main view over a controller filled by hand, with no engine behind it. A test changes d
// directly, calls d.notify() so the view picks the change up, then settle() and save(). The view
// holds a reference to d, so d is declared first and destroyed last.
struct Scene {
  app::Desktop d{app::Prefs{}};
  std::unique_ptr<app::RootView> root;

  explicit Scene(bool light, bool english) {
    quorvex::testing::set_look(light, english);
    // d was constructed before this body ran, so its inputs were made before the look was set and
    // need their texts in the chosen language.
    d.retranslate_inputs();
    // Account, engine status and models are plain values here, enough for the page to look signed
    // in and ready.
    d.account.signed_in = true;
    d.account.auth_status = auth::AuthStatus{"mia.chen@example.com", 12.5};
    d.engine.engine_status.running = true;
    d.engine.engine_status.port = 11520;
    d.models.catalog = {quorvex::testing::catalog_model("qwen3-8b-q4", data::Domain::Chat, "8B"),
                 quorvex::testing::catalog_model("coder-7b-q4", data::Domain::CodeAgent, "7B")};
    d.models.installed_ids = {"qwen3-8b-q4", "coder-7b-q4"};
    d.settings.model_overrides[std::string(data::Domain(data::Domain::Chat).capability_key())] = "qwen3-8b-q4";
    d.settings.model_overrides[std::string(data::Domain(data::Domain::CodeAgent).capability_key())] = "coder-7b-q4";
    root = std::make_unique<app::RootView>(d);
    // Has to be set before show(), so that the view is laid out like a visible one but no window
    // opens.
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(1120, 760);
    root->show();
  }

  // Layout work may still be pending after a change; a picture or a scroll range taken before this
  // would show the old state.
  void settle() { quorvex::testing::flush_layouts(); }

  // Null when the current page is not a capability page.
  views::capability::ConvoView* convo() {
    auto* page = qobject_cast<views::capability::CapabilityPage*>(root->current_page());
    return page ? page->convo() : nullptr;
  }

  // Needs a conversation page to be current, as convo() is used unchecked. Call settle() after a
  // content change first, or the maximum still belongs to the old content.
  void scroll_to(bool bottom) {
    auto* bar = convo()->message_area()->verticalScrollBar();
    bar->setValue(bottom ? bar->maximum() : 0);
    settle();
  }

  // A picture that cannot be written fails the test but does not stop it, so the remaining shots
  // are still made.
  void save(const QString& name) { EXPECT_TRUE(root->grab().save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString(); }
};

// A row for the history drawer only, with nothing stored behind it. Without a title the drawer has
// to show its substitute text.
history::SessionSummary session(int64_t id, std::optional<std::string> title) {
  history::SessionSummary s;
  s.id = id;
  s.kind = "chat";
  s.title = std::move(title);
  s.message_count = 2;
  return s;
}

}  // namespace

TEST(ConvoShots, ChatAndCodePagesInBothThemes) {
  quorvex::testing::LookGuard flags;
  quorvex::testing::TempHome home;
  // Each theme gets a new scene, but within one theme the steps build on each other: whatever a
  // step sets stays until a later one changes it.
  for (bool light : {true, false}) {
    const QString theme_name = light ? "light" : "dark";
    Scene s(light, true);
    timings::Timings t;
    t.tok_per_s = 38.4;
    t.decode_tok_per_s = 41.2;
    t.ttft_ms = 180;
    t.elapsed_ms = 5200;

    // Chat: a finished turn with reasoning (opened), Markdown and code.
    s.d.nav.page = app::Page::capability(data::Domain::Chat);
    // The answer is messages[1], and that index is the number in the key chat-think-1 used below.
    s.d.convo.panes[0].messages = {{true, "Compare quicksort and merge sort, with an example.", false},
                             {false, kChatAnswer, false}};
    s.d.convo.panes[0].timings = t;
    s.d.convo.panes[0].sessions = {session(3, "Compare quicksort and merge sort"), session(2, "周末去杭州的行程安排建议"),
                             session(1, std::nullopt)};
    // An opened reasoning block needs both its key in this set and a scroll handle under the same
    // key.
    s.d.convo.thinking_expanded.insert("chat-think-1");
    s.d.convo.thinking_scroll["chat-think-1"] = std::make_shared<ui::ScrollHandle>();
    s.d.notify();
    s.settle();
    // Stops here if the page is wrong, since scroll_to would otherwise use a null view.
    ASSERT_NE(s.convo(), nullptr);
    s.scroll_to(false);
    s.save("convo-chat-top-" + theme_name);
    s.scroll_to(true);
    s.save("convo-chat-bottom-" + theme_name);

    // The history drawer over the list.
    s.d.convo.convo_history_open = true;
    s.d.notify();
    s.settle();
    s.save("convo-chat-history-" + theme_name);
    // No notify here: the drawer disappears from the view with the next one, in the waiting step.
    s.d.convo.convo_history_open = false;

    // Waiting for the first text of an answer.
    s.d.convo.panes[0].messages.push_back({true, "And which one would you use for linked lists?", false});
    // Busy with a user message last is the state before the first text arrives. The next question
    // already typed shows how the input looks meanwhile.
    s.d.convo.panes[0].busy = true;
    s.d.convo.chat_input.set_text("Also explain heapsort");
    s.d.notify();
    s.settle();
    s.save("convo-chat-thinking-" + theme_name);

    // Code: a cut-off answer with the notice and Continue.
    s.d.nav.page = app::Page::capability(data::Domain::CodeAgent);
    // The typed text would otherwise still be there from the step before.
    s.d.convo.chat_input.set_text("");
    s.d.convo.panes[1].messages = {{true, "Why does `total([1, 2, 3])` raise an IndexError?", false},
                             {false, kCodeAnswer, false}};
    // Set by hand, as no engine reported a cut-off; this is what brings up the notice and its
    // button.
    s.d.convo.panes[1].can_continue = true;
    s.d.notify();
    s.settle();
    s.scroll_to(false);
    s.save("convo-code-top-" + theme_name);
    s.scroll_to(true);
    s.save("convo-code-" + theme_name);

    // The smallest window, with a long question that holds code.
    s.root->resize(880, 600);
    s.d.nav.page = app::Page::capability(data::Domain::Chat);
    // Ends the waiting state left by the earlier step, so this shot shows a finished turn.
    s.d.convo.panes[0].busy = false;
    s.d.convo.chat_input.set_text("");
    // The question carries its own code block. The answer's reasoning is never closed, so there is
    // reasoning and no answer text, as when a stream has got no further.
    s.d.convo.panes[0].messages = {
        {true,
         "This function is slow on large inputs and I do not understand why; it should be linear, but it takes "
         "seconds for a list of a few thousand items:\n\n```python\ndef dedupe(items):\n    out = []\n    for x in "
         "items:\n        if x not in out:\n            out.append(x)\n    return out\n```",
         false},
        {false, "<think>`x not in out` scans the list each time.", false}};
    s.d.notify();
    s.settle();
    s.scroll_to(false);
    s.save("convo-chat-small-" + theme_name);
    // Back to the normal size for the remaining shots.
    s.root->resize(1120, 760);

    // Answers whose lines break: plain and hard breaks, paragraphs, a list
    // right after a line.
    s.d.convo.panes[0].messages = {
        {true, "Two short lines,\nthen a list.", false},
        {false, "Here is the first line of the answer.\nAnd this is the second line, which ends here.", false},
        {true, "More?", false},
        {false, "A hard break  \nand the line after it.\n\nA new paragraph:\n- one item\n- another item\nLast line.", false}};
    s.d.notify();
    s.settle();
    s.scroll_to(false);
    s.save("convo-chat-lines-" + theme_name);

    // Empty chat page in Chinese.
    i18n::set_english(false);
    // The inputs hold texts of their own, so they are told separately about the new language.
    s.d.retranslate_inputs();
    s.d.nav.page = app::Page::capability(data::Domain::Chat);
    s.d.convo.panes[0].messages.clear();
    s.d.convo.panes[0].busy = false;
    // The figures belong to the removed answer and would not fit an empty page.
    s.d.convo.panes[0].timings.reset();
    s.d.notify();
    s.settle();
    s.save("convo-chat-empty-zh-" + theme_name);
  }
}

}  // namespace convo_shots_test
