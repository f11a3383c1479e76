// The window as the program builds it, signed in against the stand-in engine,
// through three long streams: a chat answer of about 350 KB (the stand-in
// quotes the question, so a question that long is sent; the engine streams at
// full speed), a translation of a text as long (pasted into the translation
// page's input, which is timed, then translated; the stand-in answers with the
// text itself), then the transcript of a recording of many hours (words every
// quarter second, two voices taking turns; a segment row per minute of audio,
// then the speaker turns). A 10 ms timer measures how late the UI thread
// serves it while each streams; the same timer runs for the same time beside
// a bare Qt window in the same process, the peer.
//
// On a loaded machine one round's longest stall, of either side, swings many
// times over from run to run, so the chat answer and the translation stream
// several rounds (a new conversation, an emptied translation page each time),
// alternating with bare-window rounds for as long (stream then bare, then bare
// then stream). Printed per stream: its size and median time, the median and
// the most of the per-round longest stalls of the window (the rows and
// paragraphs still built after its end and a second more included) and of the
// bare window, each round's figure, the ratio of the medians, how many ticks
// were over 50 ms late, and the UI thread's CPU time and longest event. The
// transcript takes minutes and runs one round.
//
//   stream_stall_bench [chat and translation kilobytes (350)] [transcript minutes (180)] [rounds (5)]
//
// With QV_STALL_LOG=<ms> set, every event the UI thread spent longer than
// that on is printed (its receiver's class and name, the event's type), so a
// long stall is named; a tick over 50 ms late (QV_LATE_LOG=<ms> sets another
// limit) is printed with the events of 1 ms or more before it. QV_PAINT_LOG
// set prints every paint event (the widget, the bounds of its region and how
// many rectangles it holds): what a streamed delta repaints.
//
// The recording is made with ffmpeg's own tone source into a FLAC file in
// the run's temporary HOME; without ffmpeg the transcript is skipped.
#include "desktop/tests/client/standin_server.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/markdown_view.h"
#include "desktop/src/ui/keyed_list.h"
#include "desktop/src/views/media_area.h"
#include "desktop/src/views/translate.h"
#include "testsupport/temp_home.h"
#include "bench/long_text.h"

namespace {

using namespace tavorin_desktop;
namespace fs = std::filesystem;

using quorvex::bench::long_text;

// The application, timing each outermost event it delivers.
class TimedApp : public QApplication {
 public:
  TimedApp(int& argc, char** argv) : QApplication(argc, argv) {
    if (const char* v = std::getenv("QV_STALL_LOG")) log_ms_ = std::atof(v);
    paint_log_ = std::getenv("QV_PAINT_LOG") != nullptr;
  }
  // The events of 1 ms or more since the probe's last tick, printed when the
  // tick comes late.
  static inline std::vector<std::string> since_tick;
  // The most CPU time the UI thread spent on one outermost event since the
  // probe last reset it: what a loaded machine stretches into a stall, so it
  // compares runs at different loads.
  static inline double longest_event_cpu_ms = 0;
  static double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  }
  bool notify(QObject* receiver, QEvent* e) override {
    if (paint_log_ && e->type() == QEvent::Paint) {
      const QRegion& r = static_cast<QPaintEvent*>(e)->region();
      const QRect b = r.boundingRect();
      std::fprintf(stderr, "[paint] %s '%s' %d,%d %dx%d in %d rects\n", receiver->metaObject()->className(),
                   receiver->objectName().toUtf8().constData(), b.x(), b.y(), b.width(), b.height(), int(r.rectCount()));
    }
    if (depth_ > 0) return QApplication::notify(receiver, e);
    if (log_ms_ <= 0) {
      ++depth_;
      const double cpu0 = thread_cpu_ms();
      const bool r = QApplication::notify(receiver, e);
      --depth_;
      longest_event_cpu_ms = std::max(longest_event_cpu_ms, thread_cpu_ms() - cpu0);
      return r;
    }
    ++depth_;
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    const double cpu0 = thread_cpu_ms();
    rusage ru0{};
    getrusage(RUSAGE_THREAD, &ru0);
    QElapsedTimer t;
    t.start();
    const int type = int(e->type());
    const QByteArray cls = receiver->metaObject()->className();
    const QString name = receiver->objectName();
    const bool r = QApplication::notify(receiver, e);
    --depth_;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const double cpu_ms = thread_cpu_ms() - cpu0;
    longest_event_cpu_ms = std::max(longest_event_cpu_ms, cpu_ms);
    // Switches away from the thread during the event: a wait (a lock, the
    // disk) or a preemption by the scheduler.
    rusage ru1{};
    getrusage(RUSAGE_THREAD, &ru1);
    const long waits = ru1.ru_nvcsw - ru0.ru_nvcsw, preempted = ru1.ru_nivcsw - ru0.ru_nivcsw;
    if (ms >= 1.0) {
      char line[256];
      std::snprintf(line, sizeof line, "    %.1f ms (%.1f ms on the CPU, %ld waits, %ld preemptions): event %d to %s '%s'",
                    ms, cpu_ms, waits, preempted, type, cls.constData(), name.toUtf8().constData());
      since_tick.emplace_back(line);
    }
    if (ms >= log_ms_)
      std::fprintf(stderr, "[stall] %.1f ms (%.1f ms on the CPU, %ld waits, %ld preemptions) at %ld.%06ld: event %d to %s '%s'\n",
                   ms, cpu_ms, waits, preempted, long(at.tv_sec), at.tv_nsec / 1000, type, cls.constData(),
                   name.toUtf8().constData());
    return r;
  }

 private:
  double log_ms_ = 0;
  bool paint_log_ = false;
  int depth_ = 0;
};

// A mark in the event log, on the same clock.
void log_phase(const char* what) {
  if (!std::getenv("QV_STALL_LOG")) return;
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  std::fprintf(stderr, "[phase] %s at %ld.%06ld\n", what, long(at.tv_sec), at.tv_nsec / 1000);
}

// The lateness from which a tick is printed with the events before it
// (QV_LATE_LOG=<ms>, 50 unless set; only with QV_STALL_LOG).
double late_log_ms() {
  static const double ms = std::getenv("QV_LATE_LOG") ? std::atof(std::getenv("QV_LATE_LOG")) : 50.0;
  return ms;
}

struct Stalls {
  double longest_ms = 0;
  // Once the stream's first piece is shown (the send before it excluded).
  double longest_streaming_ms = 0;
  int over_50 = 0;
  int ticks = 0;
  qint64 ran_ms = 0;
  // The UI thread's CPU time over the run, and the most one event took.
  double cpu_ms = 0;
  double longest_event_cpu_ms = 0;
};

// Runs the event loop until `done` holds (checked at every tick) or `max_ms`
// passed, with a 10 ms timer whose lateness is the stall.
Stalls probe(const std::function<bool()>& done, qint64 max_ms, const std::function<bool()>& streaming = {}) {
  Stalls s;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  const double cpu0 = TimedApp::thread_cpu_ms();
  TimedApp::longest_event_cpu_ms = 0;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double late = double(now - last) / 1e6 - 10.0;
    last = now;
    ++s.ticks;
    s.longest_ms = std::max(s.longest_ms, late);
    if (streaming && streaming()) s.longest_streaming_ms = std::max(s.longest_streaming_ms, late);
    if (late > 50.0) ++s.over_50;
    if (late > late_log_ms()) {
      if (std::getenv("QV_STALL_LOG")) {
        std::fprintf(stderr, "[late] a tick %.1f ms late, after:\n", late);
        for (const std::string& l : TimedApp::since_tick) std::fprintf(stderr, "%s\n", l.c_str());
      }
    }
    TimedApp::since_tick.clear();
    if (done() || clock.elapsed() >= max_ms) loop.quit();
  });
  tick.start();
  loop.exec();
  s.ran_ms = clock.elapsed();
  s.cpu_ms = TimedApp::thread_cpu_ms() - cpu0;
  s.longest_event_cpu_ms = TimedApp::longest_event_cpu_ms;
  return s;
}

// The same probe for the same time beside a bare window.
Stalls bare_peer(qint64 ms) {
  QMainWindow bare;
  bare.setAttribute(Qt::WA_DontShowOnScreen);
  bare.resize(880, 600);
  bare.show();
  QApplication::processEvents();
  return probe([] { return false; }, ms);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure of every round.
std::vector<double> each(const std::vector<Stalls>& rounds, const std::function<double(const Stalls&)>& field) {
  std::vector<double> v;
  for (const Stalls& s : rounds) v.push_back(field(s));
  return v;
}

std::string listed(const std::vector<double>& v) {
  std::string out;
  char num[32];
  for (double x : v) {
    std::snprintf(num, sizeof num, "%s%.1f", out.empty() ? "" : " ", x);
    out += num;
  }
  return out;
}

// A stream's rounds against the bare window's. The load of a busy machine
// comes and goes within seconds, so a single stall of either side says
// little: each round's longest stall counts once, and the medians compare.
void report(const char* what, const std::string& size, const std::vector<Stalls>& app,
            const std::vector<Stalls>& bare) {
  const std::vector<double> app_ms = each(app, [](const Stalls& s) { return s.longest_ms; }), bare_ms = each(bare, [](const Stalls& s) { return s.longest_ms; });
  const std::vector<double> app_streaming = each(app, [](const Stalls& s) { return s.longest_streaming_ms; });
  const double app_med = median(app_ms), bare_med = median(bare_ms);
  int app_over = 0, app_ticks = 0, bare_over = 0, bare_ticks = 0;
  double app_event = 0, bare_event = 0;
  for (const Stalls& s : app) app_over += s.over_50, app_ticks += s.ticks, app_event = std::max(app_event, s.longest_event_cpu_ms);
  for (const Stalls& s : bare) bare_over += s.over_50, bare_ticks += s.ticks, bare_event = std::max(bare_event, s.longest_event_cpu_ms);
  std::printf("%s: %s in %.1f s (median of %zu rounds, each beside the bare window for as long)\n", what, size.c_str(),
              median(each(app, [](const Stalls& s) { return double(s.ran_ms) / 1000.0; })), app.size());
  std::printf("  longest stall per round: window median %.1f ms, max %.1f ms; bare median %.1f ms, max %.1f ms\n",
              app_med, *std::max_element(app_ms.begin(), app_ms.end()), bare_med,
              *std::max_element(bare_ms.begin(), bare_ms.end()));
  std::printf("    window: %s\n    bare:   %s\n", listed(app_ms).c_str(), listed(bare_ms).c_str());
  std::printf("  ratio of medians window/bare: %.2f\n", app_med / std::max(0.1, bare_med));
  std::printf("  from the first piece shown on: window median %.1f ms, ratio to bare %.2f\n", median(app_streaming),
              median(app_streaming) / std::max(0.1, bare_med));
  std::printf("  ticks over 50 ms late: window %d of %d, bare %d of %d\n", app_over, app_ticks, bare_over, bare_ticks);
  std::printf("  UI thread per round: median %.0f ms on the CPU, the longest event %.1f ms (bare %.0f ms, %.1f ms)\n",
              median(each(app, [](const Stalls& s) { return s.cpu_ms; })), app_event, median(each(bare, [](const Stalls& s) { return s.cpu_ms; })), bare_event);
}

// `rounds` runs of `stream` (which readies the window, streams and returns
// its stalls), each beside a bare-window round for as long. The order turns
// every round (stream then bare, bare then stream, the bare one as long as
// the last stream), so neither side always runs first after the other.
void alternate(int rounds, const std::function<Stalls()>& stream, std::vector<Stalls>& app,
               std::vector<Stalls>& bare) {
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 1) bare.push_back(bare_peer(app.back().ran_ms));
    app.push_back(stream());
    if (i % 2 == 0) bare.push_back(bare_peer(app.back().ran_ms));
  }
}

// Runs the event loop until `pred` holds or `ms` passed.
bool wait_for(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Two voices taking turns (20 s at 450 Hz, 15 s at 620 Hz), each speaking a
// word of 0.15 s every 0.25 s, as FLAC; false without ffmpeg.
bool make_recording(const fs::path& out, int minutes) {
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
      "\"aevalsrc='0.3*sin(2*PI*if(lt(mod(t\\,35)\\,20)\\,450\\,620)*t)*lt(mod(t\\,0.25)\\,0.15)':s=16000:d=" +
      std::to_string(minutes * 60) + "\" -ac 1 -c:a flac '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0 && fs::exists(out);
}

// After a stream's end the window's last work still counts: rows and
// paragraphs still waiting to be built (speaker turns replacing the segments,
// a long text parsed over several turns), then a second more of probing for
// the last redraw and layout; whatever it left is done before the peer runs.
Stalls with_tail(Stalls s, QWidget* window) {
  std::vector<QPointer<ui::KeyedList>> lists;
  for (auto* l : window->findChildren<ui::KeyedList*>()) lists.emplace_back(l);
  std::vector<QPointer<views::MarkdownView>> texts;
  for (auto* m : window->findChildren<views::MarkdownView*>()) texts.emplace_back(m);
  auto settled = [&] {
    for (const auto& l : lists)
      if (l && (l->pending() > 0 || l->dropping() > 0)) return false;
    for (const auto& m : texts)
      if (m && m->pending_pieces() > 0) return false;
    return true;
  };
  const Stalls building = probe(settled, 60'000);
  const Stalls tail = probe([] { return false; }, 1000);
  for (const Stalls& t : {building, tail}) {
    s.longest_ms = std::max(s.longest_ms, t.longest_ms);
    s.longest_streaming_ms = std::max(s.longest_streaming_ms, t.longest_ms);
    s.over_50 += t.over_50;
    s.ticks += t.ticks;
    s.ran_ms += t.ran_ms;
    s.cpu_ms += t.cpu_ms;
    s.longest_event_cpu_ms = std::max(s.longest_event_cpu_ms, t.longest_event_cpu_ms);
  }
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const size_t kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 350;
  const int minutes = argc > 2 ? std::atoi(argv[2]) : 180;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  quorvex::testing::TempHome home;
  quorvex::testing::write_file(home.product() / "profiles" / "default" / "standin" / "auth.json",
                               R"({"logged_in": true, "email": "bench@example.com", "available": 12.5})");
  // The engine's own translation model is downloaded already.
  quorvex::testing::write_file(home.product() / "profiles" / "default" / "standin" / "models.json",
                               R"({"Parla-MT-4B": {"installed": true}})");
  TimedApp app(argc, argv);
  quorvex::testing::StandinServer server;
  quorvex::testing::set_scenarios(home, "chat.token-ms=0\n");

  app::Prefs prefs;
  prefs.lang = "en";
  main::apply_prefs_flags(prefs);
  auto window = main::build_main_window(prefs);
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->resize(880, 600);
  window->show();
  app::Desktop& d = window->desktop();
  const bool ready = wait_for(
      [&] {
        return d.account.signed_in && d.models.capability_ready(data::Domain::Chat) &&
               d.models.capability_ready(data::Domain::Translate) && d.models.capability_ready(data::Domain::Asr);
      },
      60'000);
  if (!ready) {
    std::fprintf(stderr, "the window did not sign in or find its chat, translation and transcription models\n");
    return 1;
  }

  // A long chat answer, in a new conversation each round; the last round's
  // conversation is put away before the next one, outside the probe.
  {
    d.navigate(app::Page::capability(data::Domain::Chat));
    QApplication::processEvents();
    size_t answer = 0;
    std::vector<Stalls> chat, bare;
    alternate(rounds, [&] {
      if (!d.convo.panes[0].messages.empty()) d.convo.new_convo();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      d.convo.chat_input.set_text(QString::fromStdString(long_text(kb * 1024)));
      QApplication::processEvents();
      log_phase("chat sent");
      d.convo.do_chat();
      const auto& msgs = d.convo.panes[0].messages;
      const Stalls s = with_tail(probe([&] { return !d.convo.panes[0].busy; }, 600'000, [&] {
        return msgs.size() >= 2 && !msgs.back().is_user && !msgs.back().text.empty();
      }), window.get());
      log_phase("chat done");
      answer = msgs.empty() ? 0 : msgs.back().text.size();
      return s;
    }, chat, bare);
    report("chat answer", std::to_string(answer / 1024) + " KB", chat, bare);
  }

  // A long translation: pasted into the page's emptied input, then streamed.
  {
    d.navigate(app::Page::capability(data::Domain::Translate));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* input = window->findChild<ui::TextInput*>("translate-input");
    auto* area = window->findChild<views::translate::TranslateArea*>("translate-area");
    if (!input || !area) {
      std::fprintf(stderr, "the translation page has no input\n");
      return 1;
    }
    size_t out = 0;
    int resets = 0;
    std::vector<double> paste_ms, paste_call_ms;
    std::vector<Stalls> tr, bare;
    alternate(rounds, [&] {
      d.translate.clear();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      const int resets0 = area->output()->resets();
      QApplication::clipboard()->setText(QString::fromStdString(long_text(kb * 1024)));
      input->setFocus();
      log_phase("translation pasted");
      // Pasted from inside the probe, so the paste and the redraw and layout
      // after it are the ticks' stall.
      double call_ms = 0;
      QTimer::singleShot(0, input, [&] {
        QElapsedTimer t;
        t.start();
        input->paste();
        call_ms = double(t.nsecsElapsed()) / 1e6;
      });
      const Stalls pasted = probe([] { return false; }, 500);
      paste_ms.push_back(pasted.longest_ms);
      paste_call_ms.push_back(call_ms);
      log_phase("translation sent");
      d.translate.do_translate();
      const Stalls s = with_tail(probe([&] { return !d.translate.translate_busy; }, 600'000,
                                       [&] { return !d.translate.translate_output.empty(); }),
                                 window.get());
      log_phase("translation done");
      out = d.translate.translate_output.size();
      resets = area->output()->resets() - resets0;
      return s;
    }, tr, bare);
    report("translation", std::to_string(out / 1024) + " KB, output set whole " + std::to_string(resets) +
                              " times a round",
           tr, bare);
    std::printf("  paste of %zu KB: longest stall median %.1f ms, max %.1f ms (%.1f ms in the paste itself)\n", kb,
                median(paste_ms), *std::max_element(paste_ms.begin(), paste_ms.end()), median(paste_call_ms));
  }

  // A long transcript.
  const fs::path recording = home.path() / "long-recording.flac";
  if (minutes > 0 && make_recording(recording, minutes)) {
    d.navigate(app::Page::capability(data::Domain::Asr));
    QApplication::processEvents();
    log_phase("transcript started");
    d.transcribe.transcribe_path(QString::fromStdString(recording.string()));
    const Stalls asr =
        with_tail(probe([&] { return !d.engine.asr_busy && !d.transcribe.asr_diarizing; }, 1'800'000,
                        [&] { return !d.transcribe.asr_segments.empty(); }),
                  window.get());
    log_phase("transcript done");
    size_t bytes = 0;
    for (const auto& r : d.transcribe.asr_segments) bytes += r.text.size();
    // One round: the recording takes minutes to transcribe.
    const std::vector<Stalls> bare{bare_peer(asr.ran_ms)};
    report("transcript",
           std::to_string(minutes) + " min, " + std::to_string(d.transcribe.asr_segments.size()) + " segments, " +
               std::to_string(d.transcribe.asr_speakers.size()) + " speaker turns, " + std::to_string(bytes / 1024) +
               " KB",
           {asr}, bare);
  } else if (minutes > 0) {
    std::printf("transcript: skipped (no ffmpeg to make the recording)\n");
  }
  window.reset();
  return 0;
}
