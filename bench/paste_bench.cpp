// A 350 KB paste (paragraphs of about 600 characters) into the translation
// page's input as the program builds it (its text model, shown offscreen at
// the page's width, 4 to 14 lines), against the same paste into a bare
// QPlainTextEdit of the same size, in the same run. Timed: the paste call
// alone (PasteCall), and the paste with the layout and paint of the next
// frame (PasteAndFrame). After the table the program prints the ratios; the
// goal is the paste call within 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

#include <cstdio>
#include <functional>
#include <memory>

#include "bench/long_text.h"
#include "bench/run_times.h"
#include "desktop/src/ui/model.h"
#include "desktop/src/ui/ui.h"

namespace {

using namespace tavorin_desktop;

constexpr size_t kBytes = 350 * 1024;

template <class Edit>
void paste(benchmark::State& state, const std::function<std::unique_ptr<Edit>()>& make, bool frame) {
  QApplication::clipboard()->setText(QString::fromStdString(quorvex::bench::long_text(kBytes)));
  for (auto _ : state) {
    state.PauseTiming();
    auto edit = make();
    edit->setAttribute(Qt::WA_DontShowOnScreen);
    edit->resize(720, 300);
    edit->show();
    edit->setFocus();
    QApplication::processEvents();
    state.ResumeTiming();
    edit->paste();
    if (frame) {
      QApplication::sendPostedEvents();
      edit->repaint();
    }
    state.PauseTiming();
    edit.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

std::unique_ptr<ui::TextInput> ours() { return std::make_unique<ui::TextInput>(4, 14); }
std::unique_ptr<QPlainTextEdit> bare() { return std::make_unique<QPlainTextEdit>(); }

void BM_PasteCall(benchmark::State& state) { paste<ui::TextInput>(state, ours, false); }
void BM_PasteCallBare(benchmark::State& state) { paste<QPlainTextEdit>(state, bare, false); }
void BM_PasteAndFrame(benchmark::State& state) { paste<ui::TextInput>(state, ours, true); }
void BM_PasteAndFrameBare(benchmark::State& state) { paste<QPlainTextEdit>(state, bare, true); }
BENCHMARK(BM_PasteCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteCallBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteAndFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteAndFrameBare)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ui::init_assets();
  quorvex::bench::RunTimes times;
  quorvex::bench::run_benchmarks(&argc, argv, times);
  for (const char* name : {"BM_PasteCall", "BM_PasteAndFrame"}) {
    const auto t = times.seconds(name), peer = times.seconds(std::string(name) + "Bare");
    if (t && peer)
      std::printf("%s: %.1f ms, bare QPlainTextEdit %.1f ms, ratio %.2f\n", name, *t * 1e3, *peer * 1e3, *t / *peer);
  }
  return 0;
}
