// Renders the import window over the window offscreen to PNG files in
// <build>/shots/ for people to look at: candidates of every kind with both
// groups unfolded, in both themes and both languages; the delete-source
// confirmation; a run in progress; an error; and the Models page's button
// with its badge. Nothing here asserts on pixels.
// First: it declares a member named `emit`, which Qt's headers would rename.
#include "desktop/tests/ui/shot_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace import_shots_test {

using namespace tavorin_desktop;

namespace {

// The defaults describe a plain importable model, so a call spells out flags only for the other
// kinds. The path matters beyond display: selections in this test name a candidate by it.
serve::ImportCandidate cand(const char* source, const char* name, const char* quant, uint64_t size,
                            const std::string& path, bool importable = true, bool imported = false,
                            bool ignored = false) {
  serve::ImportCandidate c;
  c.source = source;
  c.displayName = name;
  c.quant = quant;
  c.sizeBytes = size;
  c.ggufPath = path;
  c.importable = importable;
  c.alreadyImported = imported;
  c.ignored = ignored;
  return c;
}

// Five rows: two plain ones, one already imported, one ignored with an empty quant, and one that
// cannot be imported. The first two paths are repeated as selections further down, so change them
// together.
std::vector<serve::ImportCandidate> candidates() {
  auto split = cand("HuggingFace", "Qwen2.5-72B-Instruct", "Q4_K_M", 21000000000, "/home/mia/.cache/q72-00001-of-00003.gguf",
                    false);
  split.rejectReason = "分卷模型暂不支持导入，请先合并成一个文件";
  return {cand("ollama", "llama3.1:8b", "Q4_K_M", 4920000000, "/home/mia/.ollama/llama3.1-8b.gguf"),
          cand("LM Studio", "Mistral-7B-Instruct-v0.3", "Q8_0", 7700000000, "/home/mia/lmstudio/mistral-7b.gguf"),
          cand("ModelScope", "bge-m3", "F16", 1160000000, "/home/mia/modelscope/bge-m3.gguf", true, true),
          cand("HuggingFace", "phi-3-mini-4k-instruct", "", 2390000000, "/home/mia/Downloads/phi3.gguf", true, false,
               true),
          split};
}

struct Scene : quorvex::testing::ShotScene {
  Scene(bool light, bool english) : ShotScene(light, english, {.unused_port = true, .engine_running = true}) {
    show();
  }
  // This body runs before the base class is torn down, so background work settles while the
  // controller still exists.
  ~Scene() { quorvex::testing::settle_background(); }
  void open() {
    app::ModelsState& m = d->models;
    m.import_candidates = candidates();
    m.import_selected = {"/home/mia/.ollama/llama3.1-8b.gguf"};
    m.import_panel_open = true;
    m.import_ignored_open = true;
    m.import_rejected_open = true;
    // The fields above are written directly, so one notify() after the last of them brings the
    // window up to date.
    d->notify();
  }
};

TEST(ImportShots, TheWindowInItsStatesAndThePagesButton) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false})
    for (bool en : {true, false}) {
      // A fresh scene for each picture keeps state from leaking between them. The two loops give
      // four files, from import-panel-light-en to import-panel-dark-zh.
      Scene s(light, en);
      s.open();
      s.save(QString("import-panel-%1-%2").arg(light ? "light" : "dark", en ? "en" : "zh"));
    }
  for (bool light : {true, false}) {
    Scene s(light, true);
    s.open();
    auto& m = s.d->models;
    // Joins the path open() selected, so the confirmation is drawn with two models chosen.
    m.import_selected.insert("/home/mia/lmstudio/mistral-7b.gguf");
    m.import_delete_source = true;
    m.import_move_confirm = true;
    s.d->notify();
    s.save(QString("import-confirm-%1-en").arg(light ? "light" : "dark"));
  }
  {
    Scene s(false, false);
    s.open();
    auto& m = s.d->models;
    m.import_busy = true;
    m.import_file_step = std::make_pair(size_t(1), size_t(2));
    m.import_copying = true;
    // Fixed texts instead of a real job's readings keep the picture the same on every run.
    m.import_progress = std::make_pair(std::string("42"), std::string("96.3"));
    s.d->notify();
    s.save("import-progress-dark-zh");
  }
  {
    Scene s(true, true);
    s.open();
    auto& m = s.d->models;
    // The three escaped bytes are U+FFFD, the replacement character a decoder leaves for bytes
    // that are not valid UTF-8. The dot after them is no hex digit, so the last escape ends there.
    m.import_error = i18n::Msg::of("models.import.bad_path", {{"files", i18n::Msg::lit("/home/mia/Downloads/caf\xEF\xBF\xBD.gguf")}});
    m.import_done_count = 1;
    m.import_ignored_open = false;
    m.import_rejected_open = false;
    s.d->notify();
    s.save("import-error-light-en");
  }
  for (bool light : {true, false}) {
    Scene s(light, true);
    s.d->navigate(app::Page::Models);
    quorvex::testing::wait_for([&] { return !s.d->models.import_busy; }, 15000);
    quorvex::testing::settle_background();
    // Set only after the waits above, since a result arriving later could replace these
    // candidates. open() is not called, so the picture shows the page and its button without the
    // panel.
    s.d->models.import_candidates = candidates();
    s.d->notify();
    s.save(QString("import-button-%1-en").arg(light ? "light" : "dark"));
  }
}

}  // namespace

}  // namespace import_shots_test
