// A streamed answer arriving in a long conversation: 2,000 deltas applied to
// the last message of a 200-message conversation, each one the controller's
// state change followed by the conversation view's sync, as the chat page
// does. Measured three ways:
//   - StreamSync: the sync per delta alone; layout and paint wait for the next
//     frame, as they do when several deltas arrive within one frame;
//   - StreamFramePerDelta: every delta gets its own frame (sync, layout, paint
//     of the visible list), the worst case of a slow stream;
//   - FrameAtLongAnswer: one delta and its frame when the answer is already
//     long (the last of the 2,000).
// Each must stay far below the 16 ms of a 60 Hz frame. A frame here is the
// work the event loop does for one: pending layouts, then the repaint of the
// changed region into the window's backing store (offscreen).
// StreamSyncAt/20 and /2000 are the sync per delta in a conversation of 20
// and of 2,000 messages, and LongestFrameAt/20 and /2000 the longest frame of
// a streamed answer at 20 and at 2,000 messages; after the table the program
// prints how each at 2,000 compares with it at 20 (flat: about 1). With
// QV_FRAME_LOG set, each frame longer than all before it is printed with its
// delta's number, so a slow frame can be found.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "desktop/src/app/app.h"
#include "desktop/src/views/bubble.h"
#include "desktop/src/views/convo.h"
#include "desktop/src/views/markdown_view.h"
#include "bench/long_text.h"
#include "bench/run_times.h"

namespace {

using namespace tavorin_desktop;

constexpr int kMessages = 200;
constexpr int kDeltas = 2000;

std::string past_answer(int i) {
  return "## Answer " + std::to_string(i) +
         "\n\nHere is what I found, with a short list:\n\n- first point about `item_" + std::to_string(i) +
         "`\n- second point, a little longer so that it wraps onto another line in the bubble\n- third point\n\n"
         "```cpp\nint f(int x) {\n  return x * " +
         std::to_string(i) + ";\n}\n```\n\nThat should cover it.";
}

// The pieces of the streamed answer: reasoning first, then Markdown prose,
// a list and a code block, about 6 characters each.
std::vector<std::string> deltas() {
  std::vector<std::string> out;
  out.reserve(kDeltas);
  out.push_back("<think>");
  const char* words[] = {"the ", "model ", "is ", "thinking ", "about ", "it, "};
  for (int i = 0; (int)out.size() < 200; ++i) out.push_back(words[i % 6]);
  out.push_back("</think>\n");
  int n = 0;
  while ((int)out.size() < kDeltas) {
    const int k = n++;
    if (k % 120 == 0) {
      out.push_back("\n\n### Part ");
      out.push_back(std::to_string(k / 120) + "\n\n");
    } else if (k % 120 == 60) {
      out.push_back("\n\n```python\n");
    } else if (k % 120 > 60 && k % 120 < 80) {
      out.push_back("x = f(y)\n");
    } else if (k % 120 == 80) {
      out.push_back("```\n\n- ");
    } else {
      out.push_back(words[k % 6]);
    }
  }
  out.resize(kDeltas);
  return out;
}

struct Scene {
  app::Desktop d{app::Prefs{}};
  std::unique_ptr<views::capability::ConvoView> view;
  std::vector<std::string> pieces = deltas();
  int messages;

  explicit Scene(int messages = kMessages) : messages(messages) {
    ui::init_assets();
    auto& msgs = d.convo.panes[0].messages;
    for (int i = 0; i < messages; ++i) {
      if (i % 2 == 0)
        msgs.push_back({true, "Question number " + std::to_string(i) + ": how does this work?", false});
      else
        msgs.push_back({false, past_answer(i), false});
    }
    d.convo.panes[0].messages_changed();
    d.convo.panes[0].busy = true;
    view = std::make_unique<views::capability::ConvoView>(d, 0);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(780, 560);
    view->show();
    view->sync();
    QApplication::processEvents();
  }

  // The start of a turn: the user's text and an empty answer.
  void start_answer() {
    auto& pane = d.convo.panes[0];
    auto& msgs = pane.messages;
    msgs.resize(size_t(messages));
    msgs.push_back({true, "One more question?", false});
    pane.messages_changed();
    view->sync();
    msgs.push_back({false, "", false});
    pane.messages_changed();
    view->sync();
    QApplication::processEvents();
  }

  // One streamed event: what the controller's event step changes (the
  // answer grows at its end, which leaves the messages' revision as it is).
  void apply(const std::string& piece) {
    d.convo.panes[0].messages.back().text += piece;
    d.notify();
    view->sync();
  }

  // What the event loop does before the next frame: the layout requests,
  // then the repaint of what changed.
  void frame() { QApplication::sendPostedEvents(); }
};

// Made by the first benchmark that needs it and owned by main(), so they go
// before the QApplication: widgets that outlive the application crash at exit.
std::map<int, std::unique_ptr<Scene>>* g_scenes = nullptr;

Scene& scene(int messages = kMessages) {
  auto& s = (*g_scenes)[messages];
  if (!s) {
    // One conversation's widgets at a time: the others' would share the
    // event loop's work.
    g_scenes->clear();
    auto& fresh = (*g_scenes)[messages];
    fresh = std::make_unique<Scene>(messages);
    return *fresh;
  }
  return *s;
}

// The sync per delta of a whole streamed answer, in a conversation of
// `range(0)` messages.
void BM_StreamSyncAt(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    s.start_answer();
    state.ResumeTiming();
    for (const std::string& piece : s.pieces) s.apply(piece);
    state.PauseTiming();
    s.frame();
    state.ResumeTiming();
  }
  state.counters["per_delta"] =
      benchmark::Counter(double(kDeltas) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamSyncAt)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

// Every delta of a streamed answer with its own frame at `range(0)`
// messages; the counter is the longest of them (a frame is 16 ms at 60 Hz).
void BM_LongestFrameAt(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  auto thread_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  };
  double longest = 0, longest_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.start_answer();
    state.ResumeTiming();
    for (const std::string& piece : s.pieces) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = thread_ms();
      s.apply(piece);
      s.frame();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      const double cpu = thread_ms() - c0;
      if (cpu > longest_cpu && std::getenv("QV_FRAME_LOG")) std::fprintf(stderr, "frame %zu: %.1f ms\n", size_t(&piece - s.pieces.data()), cpu);
      longest_cpu = std::max(longest_cpu, cpu);
    }
  }
  // Wall time, and the thread's own CPU time (what a loaded machine's
  // preemption leaves out).
  state.counters["longest_frame_ms"] = longest;
  state.counters["longest_frame_cpu_ms"] = longest_cpu;
}
BENCHMARK(BM_LongestFrameAt)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StreamSync(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    state.PauseTiming();
    s.start_answer();
    state.ResumeTiming();
    for (const std::string& piece : s.pieces) s.apply(piece);
    state.PauseTiming();
    s.frame();
    state.ResumeTiming();
  }
  state.counters["per_delta"] =
      benchmark::Counter(double(kDeltas) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamSync)->Unit(benchmark::kMillisecond);

void BM_StreamFramePerDelta(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    state.PauseTiming();
    s.start_answer();
    state.ResumeTiming();
    for (const std::string& piece : s.pieces) {
      s.apply(piece);
      s.frame();
    }
  }
  state.counters["per_delta"] =
      benchmark::Counter(double(kDeltas) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamFramePerDelta)->Unit(benchmark::kMillisecond);

void BM_FrameAtLongAnswer(benchmark::State& state) {
  Scene& s = scene();
  s.start_answer();
  for (const std::string& piece : s.pieces) s.apply(piece);
  s.frame();
  state.counters["answer_chars"] = double(s.d.convo.panes[0].messages.back().text.size());
  const views::MarkdownView* answer = s.view->bubbles().back()->markdown();
  const std::string base = s.d.convo.panes[0].messages.back().text;
  const int parses = answer->parse_count();
  int n = 0;
  for (auto _ : state) {
    // The answer stays about as long as it is after the 2,000 deltas.
    if (++n % 20 == 0) {
      state.PauseTiming();
      s.d.convo.panes[0].messages.back().text = base;
      s.view->sync();
      s.frame();
      state.ResumeTiming();
    }
    s.apply("tok ");
    s.frame();
  }
  // Pieces of the answer parsed again per frame: the growing last one (the
  // resets add one now and then).
  state.counters["parses_per_frame"] = double(answer->parse_count() - parses) / double(state.iterations());
  state.counters["pieces"] = double(answer->documents().size());
}
BENCHMARK(BM_FrameAtLongAnswer)->Unit(benchmark::kMillisecond);

// The same at the length of the answers stream_stall_bench streams (350 KB):
// one delta and its frame must cost about what it costs at the end of the
// 2,000 deltas above, not grow with the answer.
void BM_FrameAtHugeAnswer(benchmark::State& state) {
  Scene& s = scene();
  s.start_answer();
  const std::string base = quorvex::bench::long_text(350 * 1024);
  s.d.convo.panes[0].messages.back().text = base;
  s.view->sync();
  // Every piece parsed and laid out, as after a stream shown to its end.
  while (s.view->bubbles().back()->markdown()->pending_pieces() > 0) QApplication::processEvents();
  s.frame();
  state.counters["answer_chars"] = double(base.size());
  int n = 0;
  for (auto _ : state) {
    if (++n % 200 == 0) {
      state.PauseTiming();
      s.d.convo.panes[0].messages.back().text = base;
      s.view->sync();
      s.frame();
      state.ResumeTiming();
    }
    s.apply("tok ");
    s.frame();
  }
}
BENCHMARK(BM_FrameAtHugeAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::map<int, std::unique_ptr<Scene>> scenes;
  g_scenes = &scenes;
  quorvex::bench::RunTimes times;
  quorvex::bench::run_benchmarks(&argc, argv, times);
  const auto few = times.seconds("BM_StreamSyncAt/20"), many = times.seconds("BM_StreamSyncAt/2000");
  if (few && many)
    std::printf("sync per delta at 2000 messages / at 20 messages: %.2f (%.2f us / %.2f us)\n", *many / *few,
                *many / kDeltas * 1e6, *few / kDeltas * 1e6);
  const auto frame_few = times.counter("BM_LongestFrameAt/20/iterations:3", "longest_frame_cpu_ms"),
             frame_many = times.counter("BM_LongestFrameAt/2000/iterations:3", "longest_frame_cpu_ms");
  if (frame_few && frame_many)
    std::printf("longest frame (thread CPU) at 2000 messages / at 20 messages: %.2f (%.2f ms / %.2f ms)\n",
                *frame_many / *frame_few, *frame_many, *frame_few);
  scenes.clear();
  return 0;
}
