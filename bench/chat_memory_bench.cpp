// Memory the chats leave behind: the desktop's window (offscreen, 1120 x 760)
// at rest on the chat page, then after 50 answered chats (ten conversations
// of five turns, each answer about 2 KB of Markdown streamed in small
// deltas and recorded in the history, a page switch after every
// conversation) and a new conversation, at rest again. The peer is the same
// window before the chats, in the same process, started as the program
// starts: on the engine page with the saved conversations listed, then on
// the chat page. The goal is a difference of at most 5 MB, of resident and
// of anonymous memory each.
//
// The answers come from a streamer of the program's own (the controller
// takes one in place of the engine), so the engine's speed is no part of it.
// Each reading is taken once the window has been left alone for longer than
// Desktop::kRestAfter, when the controller gives memory back. Prints the
// resident and anonymous memory of both readings, their difference per
// exchange, and the difference against the goal.
//
//   chat_memory_bench [chats (50)]
// Before Qt's headers, whose `emit` keyword the stream reader uses as a name.
#include "desktop/src/engine/stream.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmapCache>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "desktop/src/app/app.h"
#include "desktop/src/app/task.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "testsupport/temp_home.h"

namespace {

using namespace tavorin_desktop;

constexpr int kPerConversation = 5;
constexpr int kRestMs = int(app::Desktop::kRestAfter.count()) + 2000;

struct Memory {
  double rss_mb = 0;
  double anon_mb = 0;
  double heap_used_mb = 0;  // malloc's blocks in use (all arenas)
  double heap_free_mb = 0;  // malloc's free blocks it keeps
  int widgets = 0;          // widgets alive
};

Memory memory() {
  Memory m;
  m.widgets = int(QApplication::allWidgets().size());
  if (std::getenv("QV_CLEAR_PIXMAPS")) QPixmapCache::clear();
  const struct mallinfo2 mi = ::mallinfo2();
  m.heap_used_mb = double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
  m.heap_free_mb = double(mi.fordblks) / (1024.0 * 1024.0);
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long kb = 0;
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) m.rss_mb = double(kb) / 1024.0;
      if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) m.anon_mb = double(kb) / 1024.0;
    }
    std::fclose(f);
  }
  return m;
}

// Runs the event loop until `done` holds (or `ms` pass).
bool run_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void run_for(int ms) {
  QElapsedTimer t;
  t.start();
  run_until([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// An answer of about 2 KB: a heading, prose, a list, a code block.
std::string answer(int n) {
  std::string out = "## Answer " + std::to_string(n) + "\n\n";
  for (int p = 0; p < 3; ++p) {
    out += "Here is a paragraph of the answer, with **bold** words, `code` and a [link](https://example.com/" +
           std::to_string(p) + "). It goes on for a while so that it wraps in the bubble.\n\n";
  }
  out += "- first point\n- second point about item " + std::to_string(n) + "\n- third point\n\n```cpp\n";
  for (int l = 0; l < 12; ++l) out += "int value_" + std::to_string(l) + " = compute(" + std::to_string(l) + ");\n";
  out += "```\n\nThat should cover it.\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // As the program's main() starts.
  ::mallopt(M_ARENA_MAX, 2);
  const int chats = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 50;
  quorvex::testing::TempHome home;
  QApplication app(argc, argv);
  theme::inject();
  ui::init_assets();
  app::install_views();
  app::prepare_background(QSize(1120, 760), 1.0);
  auto d = std::make_unique<app::Desktop>(app::Prefs{});
  data::CatalogModel m;
  m.id = m.family = "chat-7b";
  m.category = std::string(data::Domain(data::Domain::Chat).category());
  d->models.catalog = {m};
  d->models.installed_ids = {"chat-7b"};
  d->settings.model_overrides[std::string(data::Domain(data::Domain::Chat).capability_key())] = "chat-7b";
  d->account.signed_in = true;
  d->convo.convo_streamer = [](const std::string&, const std::vector<serve::ChatMessage>& msgs,
                               const std::function<void(serve::StreamEvent)>& on_event,
                               const quorvex_common::CancelToken&) {
    const std::string text = answer(int(msgs.size()));
    for (size_t at = 0; at < text.size(); at += 24) on_event(serve::StreamEvent::Delta{text.substr(at, 24)});
    on_event(serve::StreamEvent::Done{});
  };
  const app::Page chat_page = app::Page::capability(data::Domain::Chat);
  // The window opens on the engine page (navigation's default) and lists the
  // saved conversations, as the start-up does; the engine page is built then,
  // not by the first page switch below.
  d->convo.preload_convo_sessions();
  auto root = std::make_unique<app::RootView>(*d);
  root->resize(1120, 760);
  root->show();
  d->notify();
  if (!run_until([] { return app::background_pool().activeThreadCount() == 0; }, 30'000)) {
    std::fprintf(stderr, "the saved conversations were not listed\n");
    return 1;
  }
  run_for(200);
  d->nav.page = chat_page;
  d->notify();
  run_for(kRestMs);
  const Memory before = memory();

  int answered = 0;
  for (int i = 0; i < chats; ++i) {
    if (!d->convo.submit_convo("Question number " + std::to_string(i) + ": how does this part work, in detail?")) {
      std::fprintf(stderr, "the chat was refused at turn %d\n", i);
      return 1;
    }
    if (!run_until([&] { return !d->convo.panes[0].busy; }, 30'000)) {
      std::fprintf(stderr, "turn %d did not end\n", i);
      return 1;
    }
    ++answered;
    run_for(20);  // the frames after the answer
    if ((i + 1) % kPerConversation == 0) {
      // The page switch as the window shows it (navigate() would also start
      // the engine page's commands, which have no engine here).
      d->nav.page = app::Page::Engine;
      d->notify();
      run_for(50);
      d->nav.page = chat_page;
      d->notify();
      run_for(50);
      d->convo.new_convo();
      run_for(50);
    }
  }
  // The history's writes end on the pool; then the window is left alone.
  run_until([] { return app::background_pool().activeThreadCount() == 0; }, 30'000);
  run_for(kRestMs);
  const Memory after = memory();

  const double rss = after.rss_mb - before.rss_mb, anon = after.anon_mb - before.anon_mb;
  std::printf("window at rest on the chat page (offscreen, 1120 x 760), before and after %d chats:\n", answered);
  std::printf("  before (peer)   resident %7.1f MB, anonymous %7.1f MB, heap in use %6.1f MB, heap free %6.1f MB, %d widgets\n",
              before.rss_mb, before.anon_mb, before.heap_used_mb, before.heap_free_mb, before.widgets);
  std::printf("  after           resident %7.1f MB, anonymous %7.1f MB, heap in use %6.1f MB, heap free %6.1f MB, %d widgets\n",
              after.rss_mb, after.anon_mb, after.heap_used_mb, after.heap_free_mb, after.widgets);
  std::printf("  kept            resident %+7.2f MB (%.3f MB per exchange), anonymous %+7.2f MB (%.3f MB per exchange)\n",
              rss, rss / std::max(1, answered), anon, anon / std::max(1, answered));
  std::printf("  goal: resident and anonymous each within 5 MB of before: %s\n", rss <= 5.0 && anon <= 5.0 ? "met" : "not met");
  root.reset();
  d.reset();
  return 0;
}
