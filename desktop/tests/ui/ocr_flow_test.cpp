// The OCR task end to end: the scripted file prompt, the image test, the
// request to the stand-in engine (or a recognizer double where the test needs
// to see the request), the result, Stop, and the history record.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <memory>

#include "desktop/src/system/readable.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/ocr_text.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/tests/client/png_header.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace ocr_flow_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace history = tavorin_desktop::history;
namespace platform = tavorin_desktop::platform;
namespace serve = tavorin_desktop::serve;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;
using quorvex_common::CancelToken;

using quorvex::testing::png;

// Counts the recognitions and answers with one text block, or waits for
// Stop when `hold` is set. Shared with the recognizer it hands out: a stopped
// recognition still returns on its pool thread after the test has ended.
struct FakeEngine : std::enable_shared_from_this<FakeEngine> {
  // The counters are atomic because the recognizer runs on a pool thread while the test thread
  // polls them. `calls` goes up before `hold` is read, so a test that sees `calls == 1` knows the
  // recognition has begun.
  std::atomic<int> calls{0};
  std::atomic<bool> hold{false};
  std::atomic<bool> saw_stop{false};
  app::OcrState::Recognizer recognizer() {
    // Capturing `shared_from_this()` keeps the counters alive for a late return, and it needs the
    // object to be owned by a `shared_ptr`, hence `std::make_shared` in each test that uses it.
    return [self = shared_from_this()](const std::filesystem::path& image, const std::string& model, const CancelToken& stop)
               -> quorvex::Result<serve::OcrResult> {
      ++self->calls;
      if (self->hold) {
        // The wait ends early on Stop and otherwise after 20 seconds, so a forgotten Stop cannot
        // hold the pool thread for good. Both ways return the error, but only a real Stop sets
        // `saw_stop`.
        if (stop.wait_for(std::chrono::seconds(20))) self->saw_stop = true;
        return quorvex::Error("stopped");
      }
      serve::OcrResult r;
      // The text names the file and the model that arrived, so a test can tell which run produced
      // it, for example "read next.png with ocr-small".
      r.segments.push_back(serve::OcrSegment::Text{"read " + image.filename().string() + " with " + model});
      r.markdown = "read";
      return r;
    };
  }
};

// Drives a `Desktop` without a window: one OCR model is in the catalog, installed and chosen, file
// prompts are answered from a script, and files and history live in a temporary home. Tests start
// runs with `pick_and_ocr`, then poll the state, because recognition and recording finish later.
class OcrFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare rendered notices with English text, so the language is fixed before
    // each one.
    tavorin_desktop::i18n::set_english(true);
    platform::set_dialogs(dialogs_);
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->models.catalog = {quorvex::testing::catalog_model("ocr-small", data::Domain::Ocr)};
    d_->models.installed_ids = {"ocr-small"};
    d_->settings.model_overrides[std::string(data::Domain(data::Domain::Ocr).capability_key())] = "ocr-small";
    ASSERT_TRUE(d_->models.capability_ready(data::Domain::Ocr));
  }
  void TearDown() override {
    // The desktop goes first, while the scripted dialogs and the temporary home it works with are
    // still in place.
    d_.reset();
    platform::set_dialogs(nullptr);
  }

  // An image (or any file) in the test's home.
  QString file(const std::string& name, const std::string& bytes = png(640, 480)) {
    // By default the content is a 640 by 480 PNG whatever the name says, so "scan.pdf" differs
    // from an accepted image only in its extension.
    const auto p = home_.path() / name;
    quorvex::testing::write_file(p, bytes);
    return QString::fromStdString(p.string());
  }
  bool wait(const std::function<bool()>& pred, int ms = 10000) { return quorvex::testing::wait_for(pred, ms); }
  // Gives false when the run is still busy after 10 seconds, so callers assert on it before they
  // read the result.
  bool idle() { return wait([&] { return !d_->ocr.busy(); }); }
  std::vector<history::SessionSummary> stored() { return history::list("ocr", 50); }

  TempHome home_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::unique_ptr<app::Desktop> d_;
};

TEST_F(OcrFlow, ImageIsRecognisedShownAndRecorded) {
  StandinServer server;
  dialogs_->answers = {file("SCAN.PNG")};
  d_->ocr.pick_and_ocr();
  // Checked without waiting: the run must already count as busy when `pick_and_ocr` returns, and
  // the engine poll must have begun.
  EXPECT_TRUE(d_->ocr.busy());
  EXPECT_TRUE(d_->engine.sched_polling);
  ASSERT_TRUE(idle());

  const app::OcrState& o = d_->ocr;
  EXPECT_EQ(o.ocr_file_name, "SCAN.PNG");
  ASSERT_EQ(o.ocr_segments.size(), 2u);
  ASSERT_TRUE(o.ocr_segments[0].text());
  EXPECT_EQ(o.ocr_segments[0].text()->text, "Image SCAN.PNG is 640x480 pixels");
  ASSERT_TRUE(o.ocr_segments[1].table());
  EXPECT_TRUE(tavorin_desktop::ocr_text::table_shaped(o.ocr_segments[1].table()->html));
  EXPECT_NE(o.ocr_markdown.find("| 640 | 480 |"), std::string::npos);
  EXPECT_TRUE(o.ocr_timings);
  EXPECT_FALSE(o.ocr_started);
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].kind, platform::DialogRequest::Kind::OpenFile);

  // The record may be written after `busy()` has dropped, so the row gets its own wait.
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
  auto detail = history::load(stored()[0].id);
  ASSERT_TRUE(detail);
  bool markdown_stored = false;
  for (const auto& m : detail->messages)
    for (const auto& a : m.artifacts)
      if (a.kind == "markdown" && a.content == o.ocr_markdown) markdown_stored = true;
  EXPECT_TRUE(markdown_stored);
  // The poll ends with the run.
  EXPECT_TRUE(wait([&] { return !d_->engine.sched_polling; }));
}

TEST_F(OcrFlow, OnlyImagesByTheirExtensionReachTheEngine) {
  auto engine = std::make_shared<FakeEngine>();
  d_->ocr.recognizer = engine->recognizer();
  struct Case {
    const char* name;
    bool image;
  } cases[] = {{"scan.pdf", false}, {"scan", false}, {"photo.JPG", true}, {"notes.txt", false}, {"p.webp", true}};
  // Running total of expected calls. Over the five cases it goes 0, 0, 1, 1, 2, so a refused file
  // that reached the engine would push the real count ahead.
  int want_calls = 0;
  for (const auto& c : cases) {
    dialogs_->answers = {file(c.name)};
    d_->ocr.pick_and_ocr();
    ASSERT_TRUE(idle()) << c.name;
    if (c.image) ++want_calls;
    EXPECT_EQ(engine->calls, want_calls) << c.name;
    EXPECT_EQ(d_->ocr.ocr_file_name, c.name);
    if (c.image) {
      ASSERT_EQ(d_->ocr.ocr_segments.size(), 1u) << c.name;
      EXPECT_EQ(d_->ocr.ocr_segments[0].text()->text, std::string("read ") + c.name + " with ocr-small");
      EXPECT_FALSE(d_->ocr.ocr_notice) << c.name;
    } else {
      // "notes.txt" comes right after "photo.JPG", so this also shows that a refusal clears the
      // previous run's text.
      EXPECT_TRUE(d_->ocr.ocr_segments.empty()) << c.name;
      ASSERT_TRUE(d_->ocr.ocr_notice) << c.name;
      EXPECT_EQ(d_->ocr.ocr_notice->render(), "Please choose an image (png / jpg / webp, etc.)") << c.name;
      EXPECT_TRUE(d_->ocr.ocr_markdown.empty());
      EXPECT_FALSE(d_->ocr.ocr_timings);
    }
  }
  // Five files were picked but only the two images leave a row.
  EXPECT_TRUE(wait([&] { return stored().size() == 2; }));
}

// An image this process cannot read is refused by name before any request,
// in the UI language. (Root reads any mode, so the check is told which file
// to deny.)
TEST_F(OcrFlow, AnImageThatCannotBeReadIsRefusedBeforeAnyRequest) {
  auto engine = std::make_shared<FakeEngine>();
  d_->ocr.recognizer = engine->recognizer();
  // The file itself is an ordinary readable PNG; only this probe makes it count as unreadable.
  tavorin_desktop::readable::testing::set_probe(
      [](const std::filesystem::path& p) { return p.filename() != "locked.png"; });
  for (bool english : {true, false}) {
    tavorin_desktop::i18n::set_english(english);
    dialogs_->answers = {file("locked.png")};
    d_->ocr.pick_and_ocr();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(d_->ocr.ocr_notice);
    EXPECT_EQ(d_->ocr.ocr_notice->render(),
              tavorin_desktop::i18n::trf("app.unreadable.source", {{"file", "locked.png"}}));
    // The notice on screen follows a switch of the language.
    tavorin_desktop::i18n::set_english(!english);
    // No new run happens between the two checks, so the stored notice has to be rendered in the
    // current language each time instead of being kept as finished text.
    EXPECT_EQ(d_->ocr.ocr_notice->render(),
              tavorin_desktop::i18n::trf("app.unreadable.source", {{"file", "locked.png"}}));
    tavorin_desktop::i18n::set_english(english);
    EXPECT_EQ(engine->calls, 0);
  }
  // With the probe taken out the same file goes through, so the count rising from 0 to 1 shows the
  // probe alone caused the refusals.
  tavorin_desktop::readable::testing::set_probe({});
  tavorin_desktop::i18n::set_english(true);
  dialogs_->answers = {file("locked.png")};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(idle());
  EXPECT_EQ(engine->calls, 1);
}

TEST_F(OcrFlow, ClosedPromptEndsTheRunQuietly) {
  auto engine = std::make_shared<FakeEngine>();
  d_->ocr.recognizer = engine->recognizer();
  // A marker from an imagined earlier run: closing the prompt must leave it in place, since no new
  // file was picked.
  d_->ocr.ocr_file_name = "earlier.png";
  dialogs_->answers = {std::nullopt};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(idle());
  EXPECT_EQ(engine->calls, 0);
  EXPECT_EQ(d_->ocr.ocr_file_name, "earlier.png");
  EXPECT_FALSE(d_->ocr.ocr_started);
}

TEST_F(OcrFlow, RefusedWithoutAModelAndWhileBusy) {
  auto engine = std::make_shared<FakeEngine>();
  d_->ocr.recognizer = engine->recognizer();
  // Without an installed model the run is refused before the prompt opens, and the domain is noted
  // as needing a model.
  d_->models.installed_ids.clear();
  d_->ocr.pick_and_ocr();
  EXPECT_FALSE(d_->ocr.busy());
  EXPECT_EQ(d_->models.needs_model_domain, data::Domain(data::Domain::Ocr));
  EXPECT_TRUE(dialogs_->asked.empty());

  d_->models.installed_ids = {"ocr-small"};
  engine->hold = true;
  // The second answer is there to expose a mistake: if the busy check let another run through, two
  // prompts would be counted and "b.png" would be shown.
  dialogs_->answers = {file("a.png"), file("b.png")};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(wait([&] { return engine->calls == 1; }));
  d_->ocr.pick_and_ocr();  // busy: nothing starts
  EXPECT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(d_->ocr.ocr_file_name, "a.png");
  // Releases the held recognition, which would otherwise sit on its thread until the 20 second
  // limit.
  d_->ocr.cancel_ocr();
}

TEST_F(OcrFlow, StopCutsTheRequestAndANewRunStartsAtOnce) {
  auto engine = std::make_shared<FakeEngine>();
  engine->hold = true;
  d_->ocr.recognizer = engine->recognizer();
  dialogs_->answers = {file("slow.png"), file("next.png")};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(wait([&] { return engine->calls == 1; }));
  EXPECT_TRUE(d_->ocr.ocr_started);
  d_->ocr.cancel_ocr();
  // Checked without waiting: `cancel_ocr` frees the state at once and does not wait for the
  // recognizer to return.
  EXPECT_FALSE(d_->ocr.busy());
  EXPECT_FALSE(d_->ocr.ocr_started);
  // This wait must come before `hold` is cleared. The first recognition could otherwise read
  // `hold` as false and answer normally instead of being stopped.
  ASSERT_TRUE(wait([&] { return engine->saw_stop.load(); }));

  engine->hold = false;
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(idle());
  // The stopped request's failure never shows.
  ASSERT_EQ(d_->ocr.ocr_segments.size(), 1u);
  EXPECT_EQ(d_->ocr.ocr_segments[0].text()->text, "read next.png with ocr-small");
  EXPECT_EQ(engine->calls, 2);
  // Only the second run is recorded.
  EXPECT_TRUE(wait([&] { return stored().size() == 1; }));
}

TEST_F(OcrFlow, StopAgainstTheEngineLeavesNothingBusyAndNothingShown) {
  StandinServer server;
  set_scenarios(home_, "ocr.slow=20000\n");
  dialogs_->answers = {file("slow.png")};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(wait([&] { return d_->ocr.ocr_started.has_value(); }));
  d_->ocr.cancel_ocr();
  EXPECT_FALSE(d_->ocr.busy());
  // Nothing of the abandoned run shows or is recorded, and the poll ends.
  EXPECT_TRUE(wait([&] { return !d_->engine.sched_polling; }));
  EXPECT_TRUE(d_->ocr.ocr_segments.empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(OcrFlow, EngineFailureAndMissingMarkdownWriteNoHistory) {
  StandinServer server;
  // A good run first, so the failure has something to clear.
  dialogs_->answers = {file("a.png"), file("b.png"), file("c.png")};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(idle());
  // Waiting for the first row here gives the final count a firm baseline; a late write could
  // otherwise be taken for a record of a later run.
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
  ASSERT_TRUE(d_->ocr.ocr_timings);

  set_scenarios(home_, "ocr.fail=page too blurry\n");
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(d_->ocr.ocr_segments.empty());
  ASSERT_TRUE(d_->ocr.ocr_notice);
  EXPECT_EQ(d_->ocr.ocr_notice->render(), "⚠ page too blurry");
  EXPECT_TRUE(d_->ocr.ocr_markdown.empty());
  EXPECT_FALSE(d_->ocr.ocr_timings);

  // Here the run succeeds and its segments are shown, but without markdown no history row is
  // written.
  set_scenarios(home_, "ocr.segments-only\n");
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(idle());
  EXPECT_EQ(d_->ocr.ocr_segments.size(), 2u);
  EXPECT_FALSE(d_->ocr.ocr_notice);
  EXPECT_TRUE(d_->ocr.ocr_markdown.empty());
  // Still only the first run's row, once the last run's steps are done.
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(OcrFlow, TickRedrawsWhileBusyAndStopsWithTheRun) {
  // Scales time so that ticks come every 20 ms instead of every second; it is set before the run
  // starts so the run's ticks use it.
  d_->time = std::make_shared<app::TimeSource>(0.02);
  auto engine = std::make_shared<FakeEngine>();
  engine->hold = true;
  d_->ocr.recognizer = engine->recognizer();
  int redraws = 0;
  QObject::connect(d_.get(), &app::Desktop::changed, [&] { ++redraws; });
  dialogs_->answers = {file("a.png")};
  d_->ocr.pick_and_ocr();
  ASSERT_TRUE(wait([&] { return engine->calls == 1; }));
  // Taken once the recognition is being held, so redraws caused by starting the run are not
  // counted as ticks.
  const int before = redraws;
  ASSERT_TRUE(wait([&] { return redraws >= before + 3; }));  // ticks of 20 ms
  const uint64_t gen = d_->ocr.ocr_generation;
  // A tick goes on only for the generation it was started with: `gen` is accepted while the run is
  // busy, while `gen - 1`, standing for an older run, is told to end.
  EXPECT_TRUE(d_->ocr.ocr_tick(gen));
  EXPECT_FALSE(d_->ocr.ocr_tick(gen - 1));
  d_->ocr.cancel_ocr();
  // The number accepted a moment ago is now refused, which is how the redraw timer ends after
  // Stop.
  EXPECT_FALSE(d_->ocr.ocr_tick(gen));
  EXPECT_TRUE(wait([&] { return engine->saw_stop.load(); }));
}

}  // namespace

}  // namespace ocr_flow_test
