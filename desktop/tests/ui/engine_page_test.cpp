// The engine page, the capability page frame and the capabilities overview:
// their derivations, their states, a click on the start button against the
// stand-in engine, and screenshots of the pages in both themes.
//
// The engine client comes first (one of its headers names a member `emit`).
#include "desktop/src/engine/engine.h"

#include <QApplication>
#include <QCursor>
#include <QExposeEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <map>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/visibility.h"
#include "desktop/src/system/process.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/capabilities.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/convo.h"
#include "desktop/src/views/engine.h"
#include "desktop/tests/client/standin_server.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace tavorin_desktop::engine_page_test {
namespace {

using data::Domain;
using namespace views;

// Sets the engine's port to `port` through the stand-in's own command, as a
// user's settings would, and makes the client read it again.
bool engine_on_port(uint16_t port) {
  auto set = process::Command(quorvex::testing::standin_path().string())
                 .args({"config", "set", "serve-port", std::to_string(port)})
                 .output();
  if (!set || !set->status.success()) return false;
  serve::testing::reset_engine_port();
  return true;
}

struct LangGuard {
  bool en = i18n::english();
  bool light = theme::LIGHT;
  explicit LangGuard(bool english) { i18n::set_english(english); }
  ~LangGuard() {
    i18n::set_english(en);
    theme::LIGHT = light;
    theme::inject();
  }
};

data::CatalogModel model(std::string id, std::string category, std::string params = {}, bool derived = false,
                         bool companion = false) {
  data::CatalogModel m;
  m.id = std::move(id);
  m.family = m.id;
  m.category = std::move(category);
  m.params = std::move(params);
  m.derived = derived;
  m.companion = companion;
  return m;
}

// ---------------------------------------------------------------- animation formulas

TEST(EngineAnimation, RingGrowsAndFadesGlowAndDotsPeak) {
  using namespace engine;
  EXPECT_EQ(ring_frame(0, 0), (RingFrame{118, 29, 0.6}));
  const RingFrame half = ring_frame(1.4, 0);  // half a period
  EXPECT_NEAR(half.size, 170, 1e-9);
  EXPECT_NEAR(half.offset, 3, 1e-9);
  EXPECT_NEAR(half.opacity, 0.3, 1e-9);
  EXPECT_NEAR(ring_frame(0, 0.5f).size, 170, 1e-6) << "the second ring runs half a period ahead";
  EXPECT_NEAR(ring_frame(2.8, 0).size, 118, 1e-9) << "wraps after one period";

  EXPECT_NEAR(glow_opacity(0), 0.12, 1e-9);
  EXPECT_NEAR(glow_opacity(1.3), 0.46, 1e-9);
  EXPECT_NEAR(glow_opacity(2.6), 0.12, 1e-9);

  // At the frame rate nothing jumps: a ring's edge moves at most a pixel
  // from one frame to the next (except where a ring starts again), a dot's
  // opacity at most a sixth of its range.
  const double frame = EnginePage::kFrameMs / 1000.0;
  for (double t = 0; t < kRingPeriod; t += frame) {
    const RingFrame now = ring_frame(t, 0), next = ring_frame(t + frame, 0);
    if (next.size < now.size) continue;  // the ring starts again
    EXPECT_LE(std::abs(std::lround(next.offset) - std::lround(now.offset)), 1) << t;
    EXPECT_LE(std::abs(dot_opacity(t + frame, 0) - dot_opacity(t, 0)), 0.85 / 6) << t;
  }

  EXPECT_NEAR(dot_opacity(0.7, 0), 0.97, 1e-9);  // f = 0.5: brightest
  EXPECT_NEAR(dot_opacity(0, 0), 0.12, 1e-9);
  // Dot k peaks at t = 0.5 - 0.14 k (in periods): fd6 first, fd0 last.
  for (int k = 0; k < kDots; ++k) {
    const double t = frac(0.5 - double(kDotPhaseStep) * k) * kDotPeriod;
    EXPECT_NEAR(dot_opacity(t, kDotPhaseStep * float(k)), 0.97, 1e-5) << k;
  }
}

// The ring's line, written pixel by pixel at each size, looks like Qt's
// antialiased stroke of the same circle; it touches nothing outside its line,
// and clearing it leaves the buffer as it was.
TEST(EngineAnimation, RingLineMatchesAStrokedCircleAndClearsAway) {
  const QColor accent(0x5B, 0x7B, 0xB0);
  struct Case {
    int diameter;
    double stroke;  // 2 px at 1x and 2x
  } cases[] = {{118, 2}, {171, 2}, {222, 2}, {236, 4}, {444, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diameter);
    const int side = c.diameter + 6;
    QImage ours(side, side, QImage::Format_ARGB32_Premultiplied);
    ours.fill(Qt::transparent);
    engine::write_ring(ours, c.diameter, c.stroke, accent.rgb());

    QImage stroked(side, side, QImage::Format_ARGB32_Premultiplied);
    stroked.fill(Qt::transparent);
    {
      QPainter p(&stroked);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(accent, c.stroke));
      const double h = c.stroke / 2;
      p.drawEllipse(QRectF(0, 0, c.diameter, c.diameter).adjusted(h, h, -h, -h));
    }
    double ours_total = 0, stroked_total = 0;
    int worst = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const QRgb a = ours.pixel(x, y), b = stroked.pixel(x, y);
        ours_total += qAlpha(a);
        stroked_total += qAlpha(b);
        worst = std::max(worst, std::abs(qAlpha(a) - qAlpha(b)));
        if (qAlpha(a) == 255) {
          EXPECT_EQ(a, accent.rgb()) << x << "," << y;
        }
        if (x >= c.diameter || y >= c.diameter) {
          EXPECT_EQ(a, 0u) << "outside the ring's square";
        }
      }
    }
    // The line's exact area, and within a few percent of the stroke (Qt's
    // antialiasing paints its edges a little lighter).
    const double r = c.diameter / 2.0, inner = r - c.stroke;
    EXPECT_NEAR(ours_total / 255 / (M_PI * (r * r - inner * inner)), 1.0, 0.01);
    EXPECT_NEAR(ours_total / stroked_total, 1.0, 0.05);
    EXPECT_LE(worst, 64) << "no pixel far from the stroke's";

    engine::clear_ring(ours, c.diameter, c.stroke);
    QImage empty(side, side, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    EXPECT_EQ(ours, empty);
  }
}

TEST(EngineAnimation, AverageSpeedRounding) {
  const std::pair<double, int64_t> cases[] = {
      {12.5, 13}, {12.49, 12}, {0.4, 0}, {-2.5, -3}, {std::nan(""), 0}, {1e30, std::numeric_limits<int64_t>::max()},
      {-1e30, std::numeric_limits<int64_t>::min()}};
  for (auto [in, out] : cases) EXPECT_EQ(engine::rounded_speed(in), out) << in;
}

// ---------------------------------------------------------------- loaded labels, card states

TEST(EnginePageTexts, LoadedLabels) {
  LangGuard lang(true);
  struct Case {
    const char* name;
    std::optional<data::LoadedModel> loaded;
    std::optional<std::string> load_error;
    bool running;
    std::string first, second;
  };
  const Case cases[] = {
      {"nothing", {}, {}, true, "Not loaded", ""},
      {"search model", data::LoadedModel{"e1", "e1", Domain::Embed}, {}, true, "Search", "e1"},
      {"code model", data::LoadedModel{"c1", "c1", Domain::CodeAgent}, {}, true, "Code", "c1"},
      {"no domain", data::LoadedModel{"x", "x", std::nullopt}, {}, true, "x", ""},
      {"load error while running", {}, "bad-1", true, "Load failed", "bad-1"},
      {"load error while stopped", {}, "bad-1", false, "Not loaded", ""},
  };
  for (const Case& c : cases) {
    app::Desktop d{app::Prefs{}};
    d.engine.engine_status.loaded = c.loaded;
    d.engine.engine_status.load_error = c.load_error;
    d.engine.engine_status.running = c.running;
    auto [first, second] = engine::loaded_labels(d);
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(second, c.second) << c.name;
  }
}

TEST(EnginePageView, StoppedAndRunningStatesAndTheGpuCard) {
  ui::init_assets();
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  engine::EnginePage page(d);
  page.resize(1000, 800);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.show();
  page.sync(d);

  auto* start = page.findChild<ui::Box*>("engine-start");
  auto* stop = page.findChild<ui::Box*>("engine-stop");
  EXPECT_TRUE(start->isVisible());
  EXPECT_FALSE(stop->isVisible());
  EXPECT_FALSE(page.findChild<QWidget*>("ripple0")->isVisible());
  EXPECT_FALSE(page.findChild<QWidget*>("fd0")->isVisible());
  EXPECT_FALSE(page.animating()) << "no frame timer while stopped";
  EXPECT_EQ(page.stat(1)->value()->text(), "0 / 6");
  EXPECT_FALSE(page.findChild<QWidget*>("cuda-card")->isVisible());

  d.engine.engine_status.running = true;
  d.engine.avg_speed = 12.5;
  d.engine.cuda_recommendation = "cuda-12";
  page.sync(d);
  EXPECT_FALSE(start->isVisible());
  EXPECT_TRUE(stop->isVisible());
  EXPECT_TRUE(page.findChild<QWidget*>("ripple1")->isVisible());
  EXPECT_TRUE(page.findChild<QWidget*>("spring-glow")->isVisible());
  EXPECT_TRUE(page.findChild<QWidget*>("fd6")->isVisible());
  EXPECT_TRUE(page.animating());
  EXPECT_EQ(page.stat(0)->extra()->text(), "avg 13 tok/s (history)");
  EXPECT_EQ(page.stat(0)->value()->text(), "Not loaded");
  EXPECT_EQ(page.stat(2)->value()->text(), QString::number(d.engine.engine_status.port));

  // GPU card: offer, downloading, failed.
  auto dl_label = [&] {
    auto* b = page.findChild<ui::Box*>("cuda-dl");
    return b && b->isVisible() ? ui::button_label(b)->text() : QString();
  };
  EXPECT_EQ(dl_label(), "Download backend");
  EXPECT_TRUE(page.findChild<QWidget*>("cuda-close")->isVisible());
  d.engine.cuda_download_running = true;
  page.sync(d);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(page.findChild<QWidget*>("cuda-close")->isVisible());
  EXPECT_EQ(dl_label(), "");
  d.engine.cuda_progress = std::make_pair(std::string("42"), std::string("3.1"));
  page.sync(d);
  EXPECT_NE(page.findChildren<ui::Text*>().size(), 0);
  d.engine.cuda_download_running = false;
  d.engine.cuda_progress.reset();
  d.engine.cuda_error = i18n::Msg::lit("disk full");
  d.engine.cuda_recommendation.reset();
  page.sync(d);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(engine::cuda_card_state(d), engine::CudaCard::Failed);
  EXPECT_EQ(dl_label(), "Retry");
  // With the recommendation gone the button holds no name: a click does nothing.
  QTest::mouseClick(page.findChild<ui::Box*>("cuda-dl"), Qt::LeftButton);
  // Dismiss hides the card at once.
  QTest::mouseClick(page.findChild<ui::Box*>("cuda-close"), Qt::LeftButton);
  EXPECT_FALSE(d.engine.cuda_error);
  page.sync(d);
  EXPECT_FALSE(page.findChild<QWidget*>("cuda-card")->isVisible());

  page.hide();
  EXPECT_FALSE(page.animating()) << "no frame timer while hidden";
}

// Nobody sees a minimised window: its animation stops until it is restored.
TEST(EnginePageView, NoFramesWhileTheWindowIsMinimised) {
  ui::init_assets();
  app::Desktop d{app::Prefs{}};
  d.engine.engine_status.running = true;
  QWidget top;
  auto* page = new engine::EnginePage(d, &top);
  top.resize(1000, 800);
  page->resize(1000, 800);
  top.show();
  page->sync(d);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return page->animating(); }, 5000)) << "runs once the window is on screen";
  struct Step {
    Qt::WindowStates state;
    bool animating;
  };
  for (const Step s : {Step{Qt::WindowMinimized, false}, Step{Qt::WindowNoState, true},
                       Step{Qt::WindowMinimized | Qt::WindowMaximized, false}, Step{Qt::WindowMaximized, true}}) {
    SCOPED_TRACE(int(s.state));
    top.setWindowState(s.state);
    EXPECT_TRUE(quorvex::testing::wait_for([&] { return page->animating() == s.animating; }, 5000));
  }
}

// A window that others cover entirely is still mapped and exposed: the window
// system's report of its cover stops the frames, and they come back as soon
// as any of it can be seen again, by a report or by the server exposing part
// of it (should the report of the uncovering never come).
TEST(EnginePageView, NoFramesWhileOtherWindowsCoverTheWindow) {
  ui::init_assets();
  app::Desktop d{app::Prefs{}};
  d.engine.engine_status.running = true;
  QWidget top;
  auto* page = new engine::EnginePage(d, &top);
  top.resize(1000, 800);
  page->resize(1000, 800);
  top.show();
  page->sync(d);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return page->animating(); }, 5000));
  QWindow* handle = top.windowHandle();
  ASSERT_TRUE(handle);
  auto& watch = visibility::Watch::instance();
  using visibility::Cover;
  struct Step {
    Cover cover;
    bool animating;
  };
  for (const Step s : {Step{Cover::Full, false}, Step{Cover::Partial, true}, Step{Cover::Full, false},
                       Step{Cover::None, true}, Step{Cover::Full, false}, Step{Cover::Unknown, true}}) {
    SCOPED_TRACE(int(s.cover));
    watch.report(handle, s.cover);
    EXPECT_EQ(page->animating(), s.animating);
  }

  // Another window's report changes nothing here.
  QWidget other;
  other.resize(200, 200);
  other.show();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }, 5000));
  watch.report(other.windowHandle(), Cover::Full);
  EXPECT_TRUE(page->animating());

  watch.report(handle, Cover::Full);
  ASSERT_FALSE(page->animating());
  QExposeEvent exposed(QRegion(0, 0, 100, 100));
  QCoreApplication::sendEvent(handle, &exposed);
  EXPECT_EQ(watch.cover(handle), Cover::Unknown);
  EXPECT_TRUE(page->animating());
}

// A frame of the running animation repaints the sphere and the dots, never
// the card or the page under them (a full-page repaint per frame cost a third
// of a core), and the sphere reuses the card's picture from frame to frame.
TEST(EnginePageView, AFrameRepaintsOnlyWhatMoves) {
  ui::init_assets();
  LangGuard lang(true);
  app::install_views();
  app::Desktop d{app::Prefs{}};
  d.account.signed_in = true;
  d.engine.engine_status.running = true;
  d.nav.page = app::Page::Engine;
  app::RootView root(d);
  root.resize(1120, 760);
  root.show();
  d.notify();
  QApplication::processEvents();
  auto* page = dynamic_cast<engine::EnginePage*>(root.page_view(app::Page::Engine));
  ASSERT_TRUE(page && page->isVisible());
  page->set_time(0.1);
  QApplication::processEvents();

  struct Counter : QObject {
    std::map<QObject*, int> paints;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints[o];
      return false;
    }
  } counter;
  QWidget* card = page->findChild<QWidget*>("engine-sphere-card");
  QWidget* dot = page->findChild<QWidget*>("fd0");
  ASSERT_TRUE(card && dot);
  for (QWidget* w : {static_cast<QWidget*>(page), card, static_cast<QWidget*>(page->sphere()), dot})
    w->installEventFilter(&counter);
  const int renders = page->sphere()->backdrop().renders();
  EXPECT_GE(renders, 1);
  for (int i = 1; i <= 30; ++i) {
    page->set_time(0.1 + i * engine::EnginePage::kFrameMs / 1000.0);
    QApplication::processEvents();
  }
  EXPECT_EQ(counter.paints[page], 0);
  EXPECT_EQ(counter.paints[card], 0);
  EXPECT_GE(counter.paints[page->sphere()], 15);
  EXPECT_GE(counter.paints[dot], 1);
  EXPECT_EQ(page->sphere()->backdrop().renders(), renders);

  // A theme switch makes the picture again.
  theme::LIGHT = !theme::LIGHT;
  theme::inject();
  root.update();
  QApplication::processEvents();
  EXPECT_GT(page->sphere()->backdrop().renders(), renders);
}

// The sphere row keeps one line while there is room and wraps the caption
// under the sphere when there is not, so the page never gets wider than the
// space the window gives it.
TEST(EnginePageView, SphereRowWrapsWhenNarrow) {
  ui::init_assets();
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  d.engine.engine_status.running = true;
  engine::EnginePage page(d);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.sync(d);
  page.show();
  ui::Text* caption = nullptr;
  for (ui::Text* t : page.findChildren<ui::Text*>())
    if (t->text() == QString::fromStdString(std::string(i18n::tr("engine.flow_caption")))) caption = t;
  ASSERT_TRUE(caption);
  auto* sphere = page.sphere();
  auto span = [&](QWidget* w) {
    const QPoint top = w->mapTo(&page, QPoint(0, 0));
    return std::make_pair(top.y(), top.y() + w->height());
  };
  struct Case {
    int width;
    bool one_line;
  } cases[] = {{1000, true}, {560, false}};
  for (const Case& c : cases) {
    page.resize(c.width, 900);
    QApplication::processEvents();
    const auto [s_top, s_bottom] = span(sphere);
    const auto [c_top, c_bottom] = span(caption);
    if (c.one_line) {
      EXPECT_GT(c_top, s_top) << c.width;
      EXPECT_LT(c_bottom, s_bottom) << c.width;
    } else {
      EXPECT_GE(c_top, s_bottom) << c.width;
    }
    EXPECT_LE(caption->width(), 300) << c.width;
    EXPECT_GE(caption->width(), 200 - 1) << c.width;
  }
  // The narrowest page the minimum window leaves room for (880 − sidebar − padding).
  EXPECT_LE(page.minimumSizeHint().width(), 880 - 232);
}

TEST(EnginePageView, GpuCardStates) {
  app::Desktop d{app::Prefs{}};
  using engine::CudaCard;
  struct Case {
    bool rec, downloading, error;
    CudaCard state;
  };
  const Case cases[] = {{false, false, false, CudaCard::Hidden},
                        {true, false, false, CudaCard::Offer},
                        {true, true, false, CudaCard::Downloading},
                        {true, false, true, CudaCard::Failed},
                        {false, false, true, CudaCard::Failed},
                        {false, true, false, CudaCard::Hidden}};
  for (const Case& c : cases) {
    d.engine.cuda_recommendation = c.rec ? std::optional<std::string>("cuda-12") : std::nullopt;
    d.engine.cuda_download_running = c.downloading;
    d.engine.cuda_error = c.error ? std::optional(i18n::Msg::lit("x")) : std::nullopt;
    EXPECT_EQ(engine::cuda_card_state(d), c.state) << c.rec << c.downloading << c.error;
  }
}

// ---------------------------------------------------------------- capability frame

TEST(CapabilityFrame, SchedStatusLine) {
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  auto snap = [](std::optional<std::string> ability, bool running, std::optional<uint64_t> queue,
                 std::optional<std::string> loading) {
    data::SchedSnapshot s;
    s.ability = std::move(ability);
    s.running = running;
    s.queue_len = queue;
    s.loading = std::move(loading);
    return s;
  };
  struct Case {
    const char* name;
    std::optional<data::SchedSnapshot> snap;
    Domain page;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"no snapshot", std::nullopt, Domain::Asr, std::nullopt},
      {"not running", snap("ocr", false, 3, {}), Domain::Asr, std::nullopt},
      {"own asr task", snap("asr", true, {}, {}), Domain::Asr, std::nullopt},
      {"ocr seen from asr", snap("ocr", true, {}, {}), Domain::Asr, "Engine busy with OCR; queued…"},
      {"own ocr task", snap("ocr", true, {}, {}), Domain::Ocr, std::nullopt},
      {"chat on chat", snap("chat", true, 0, {}), Domain::Chat, "Engine busy with chat; queued…"},
      {"embed", snap("embed", true, {}, {}), Domain::Ocr, "Engine busy with search; queued…"},
      {"diarize", snap("diarize", true, {}, {}), Domain::Asr, "Engine busy with diarization; queued…"},
      {"other", snap("tts", true, {}, {}), Domain::Asr, "Engine busy with another task; queued…"},
      {"queue", snap("chat", true, 3, {}), Domain::Asr, "Engine busy with chat; queued… · #3 in queue"},
      {"no current", snap({}, true, 2, {}), Domain::Asr, std::nullopt},
      {"loading", snap("asr", true, {}, "big-model"), Domain::Asr,
       "Switching to big-model… (loading a multi-GB model)"},
  };
  for (const Case& c : cases) {
    d.engine.sched_snapshot = c.snap;
    EXPECT_EQ(capability::sched_status_line(d, c.page), c.line) << c.name;
  }
  // The model line already says it while this page's switch runs.
  d.engine.sched_snapshot = snap({}, true, {}, "big-model");
  d.models.switching_domain = Domain::Asr;
  d.models.switching_model = "big-model";
  EXPECT_EQ(capability::sched_status_line(d, Domain::Asr), std::nullopt);
  EXPECT_TRUE(capability::sched_status_line(d, Domain::Ocr));
}

TEST(CapabilityFrame, CpuHintConditions) {
  struct Case {
    const char* name;
    Domain page;
    bool running, on_cpu;
    std::optional<Domain> loaded;
    bool shown;
  };
  const Case cases[] = {
      {"asr model on asr page", Domain::Asr, true, true, Domain::Asr, true},
      {"asr model on ocr page", Domain::Ocr, true, true, Domain::Asr, false},
      {"never on search", Domain::Embed, true, true, Domain::Embed, false},
      {"not on cpu", Domain::Asr, true, false, Domain::Asr, false},
      {"engine stopped", Domain::Asr, false, true, Domain::Asr, false},
      {"nothing loaded", Domain::Asr, true, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    app::Desktop d{app::Prefs{}};
    d.engine.engine_status.running = c.running;
    d.engine.engine_status.on_cpu = c.on_cpu;
    if (c.loaded) d.engine.engine_status.loaded = data::LoadedModel{"m", "m", *c.loaded};
    EXPECT_EQ(capability::cpu_hint_shown(d, c.page), c.shown) << c.name;
  }
}

TEST(CapabilityFrame, ModelGateOfferLabelAndLines) {
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  d.models.needs_model_domain = Domain::Asr;
  EXPECT_FALSE(capability::gate_offer(d, Domain::Asr)) << "empty catalog";
  d.models.catalog = {model("a-derived", "asr", "1B", true), model("a-comp", "asr", "", false, true)};
  EXPECT_FALSE(capability::gate_offer(d, Domain::Asr)) << "only derived or companion entries";
  d.models.catalog.push_back(model("whisper-x", "asr", "0.6B"));
  d.models.catalog.push_back(model("whisper-y", "asr"));
  EXPECT_EQ(capability::gate_offer(d, Domain::Asr), "whisper-x");
  EXPECT_FALSE(capability::gate_offer(d, Domain::Ocr)) << "another page's request";

  EXPECT_EQ(capability::gate_label(d.models.catalog, "whisper-x"), "whisper-x (0.6B)");
  {
    LangGuard zh(false);
    EXPECT_EQ(capability::gate_label(d.models.catalog, "whisper-x"), "whisper-x（0.6B）");
  }
  EXPECT_EQ(capability::gate_label(d.models.catalog, "whisper-y"), "whisper-y");

  EXPECT_FALSE(capability::gate_progress_line(d, "whisper-x"));
  d.models.download_model = "whisper-x";
  EXPECT_EQ(capability::gate_progress_line(d, "whisper-x"), "Downloading whisper-x (0.6B)…");
  d.models.download_progress = std::make_pair(std::string("42"), std::string("8.5"));
  d.models.download_dest = "/data/models";
  EXPECT_EQ(capability::gate_progress_line(d, "whisper-x"),
            "Downloading whisper-x (0.6B)… 42% · 8.5 MB/s → /data/models");
  d.models.download_verifying = true;
  EXPECT_EQ(capability::gate_progress_line(d, "whisper-x"), "Verifying whisper-x (0.6B)… → /data/models");

  // Ready capability: no gate.
  d.models.installed_ids = {"whisper-x"};
  EXPECT_FALSE(capability::gate_offer(d, Domain::Asr));
}

// Why the gate's last download failed: a reason the table words follows the
// language; the engine's own words only ever stand as the detail.
TEST(CapabilityFrame, ModelGateSaysWhyItsDownloadFailed) {
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  d.models.needs_model_domain = Domain::Asr;
  d.models.catalog = {model("whisper-x", "asr", "0.6B"), model("whisper-y", "asr")};
  const std::string disk_full = "write whisper-x.gguf: No space left on device (os error 28)";
  struct Case {
    const char* name;
    i18n::Msg error;
    const char* en;
    const char* zh;
    std::string detail;
  } cases[] = {
      {"a system error in the engine's words", i18n::Msg::lit(disk_full),
       "whisper-x (0.6B) could not be downloaded: not enough disk space", "whisper-x（0.6B） 下载失败：磁盘空间不足",
       disk_full},
      {"the engine's words alone", i18n::Msg::lit("checksum mismatch"), "whisper-x (0.6B) could not be downloaded",
       "whisper-x（0.6B） 下载失败", "checksum mismatch"},
      {"the plain failure", i18n::Msg::of("models.dl_failed"), "whisper-x (0.6B) could not be downloaded",
       "whisper-x（0.6B） 下载失败", ""},
      {"a reason of the table", i18n::Msg::of("sys.err.read_only"),
       "whisper-x (0.6B) could not be downloaded: the disk is read-only", "whisper-x（0.6B） 下载失败：磁盘只读", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.models.download_error = c.error;
    d.models.download_error_model = "whisper-x";
    const std::optional<capability::GateFailure> got = capability::gate_failure(d, "whisper-x");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text.render(), c.en);
    EXPECT_EQ(got->detail, c.detail);
    {
      // Kept by its key: a switch words it again.
      LangGuard zh(false);
      EXPECT_EQ(got->text.render(), c.zh);
    }
  }
  EXPECT_FALSE(capability::gate_failure(d, "whisper-y")) << "another model's failure";
  d.models.download_model = "whisper-x";
  EXPECT_FALSE(capability::gate_failure(d, "whisper-x")) << "a new try runs";
  d.models.download_model.reset();
  d.models.download_error.reset();
  EXPECT_FALSE(capability::gate_failure(d, "whisper-x")) << "dismissed";
}

TEST(CapabilityFrame, ModelLine) {
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  EXPECT_EQ(capability::model_line(d, Domain::Ocr), "on-device") << "no model: the blurb alone, no separator";
  d.models.switching_domain = Domain::Ocr;
  d.models.switching_model = "m2";
  EXPECT_EQ(capability::model_line(d, Domain::Ocr), "Switching to m2…");
  EXPECT_EQ(capability::model_line(d, Domain::Asr), "on-device");
}

TEST(CapabilityFrame, TabsNoticesAndButtons) {
  ui::init_assets();
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  d.nav.page = app::Page::capability(Domain::Asr);
  capability::CapabilityPage page(d, Domain::Asr);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.resize(1000, 700);
  page.show();
  page.sync(d);

  // Tabs set the page directly, the selected one included.
  EXPECT_FALSE(page.tab(Domain::Asr)->look().border.valid()) << "the selected tab has no border";
  QTest::mouseClick(page.tab(Domain::Ocr), Qt::LeftButton);
  EXPECT_EQ(d.nav.page, app::Page::capability(Domain::Ocr));
  QTest::mouseClick(page.tab(Domain::Asr), Qt::LeftButton);
  EXPECT_EQ(d.nav.page, app::Page::capability(Domain::Asr));

  EXPECT_FALSE(page.degraded()->isVisible());
  d.engine.engine_status.degraded = true;
  d.engine.restarting = true;
  page.sync(d);
  auto* restart = page.findChild<ui::Box*>("engine-degraded-restart");
  ASSERT_TRUE(restart);
  EXPECT_EQ(ui::button_label(restart)->text(), "Restarting…");
  EXPECT_EQ(restart->look().opacity, 0.5);
  EXPECT_FALSE(restart->is_clickable());

  d.engine.restarting = false;
  d.engine.restart_error = i18n::Msg::lit("port busy");
  page.sync(d);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  restart = page.findChild<ui::Box*>("engine-degraded-restart");
  EXPECT_EQ(ui::button_label(restart)->text(), "Restart engine");
  EXPECT_TRUE(restart->is_clickable());
  auto* dismiss = page.findChild<ui::Box*>("engine-restart-err-dismiss");
  ASSERT_TRUE(dismiss);
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_FALSE(d.engine.restart_error);

  // A restart failure while not degraded shows nothing.
  d.engine.engine_status.degraded = false;
  d.engine.restart_error = i18n::Msg::lit("x");
  page.sync(d);
  EXPECT_FALSE(page.degraded()->isVisible());

  // Switch failure of another capability does not show here.
  d.models.switch_error_domain = Domain::Ocr;
  d.models.switch_error = i18n::Msg::lit("nope");
  page.sync(d);
  EXPECT_FALSE(page.switch_failure()->isVisible());
  d.models.switch_error_domain = Domain::Asr;
  page.sync(d);
  EXPECT_TRUE(page.switch_failure()->isVisible());
  QTest::mouseClick(page.findChild<ui::Box*>("switch-err-dismiss"), Qt::LeftButton);
  EXPECT_FALSE(d.models.switch_error);
  EXPECT_FALSE(d.models.switch_error_domain);

  // Gate cancel clears the request and the download error.
  d.models.catalog = {model("w", "asr", "1B")};
  d.models.needs_model_domain = Domain::Asr;
  d.models.download_error = i18n::Msg::lit("rename: Read-only file system (os error 30)");
  d.models.download_error_model = "w";
  page.sync(d);
  EXPECT_TRUE(page.gate()->isVisible());
  // The gate says why its download failed, worded again after a switch, the
  // engine's words as the detail.
  auto* why = page.findChild<ui::Text*>("model-gate-dl-err");
  ASSERT_TRUE(why);
  EXPECT_EQ(why->text(), "w (1B) could not be downloaded: the disk is read-only");
  EXPECT_EQ(why->toolTip(), "rename: Read-only file system (os error 30)");
  {
    LangGuard zh(false);
    page.sync(d);
    why = page.findChild<ui::Text*>("model-gate-dl-err");
    ASSERT_TRUE(why);
    EXPECT_EQ(why->text(), QString::fromUtf8("w（1B） 下载失败：磁盘只读"));
  }
  page.sync(d);
  QTest::mouseClick(page.findChild<ui::Box*>("model-gate-cancel"), Qt::LeftButton);
  EXPECT_FALSE(d.models.needs_model_domain);
  EXPECT_FALSE(d.models.download_error);
}

// A Send refused for lack of a model always shows why: the download offer
// when the catalog has a model for it, a notice when it has none (not read
// yet, the engine stopped), never nothing.
TEST(CapabilityFrame, ARefusedSendSaysWhy) {
  ui::init_assets();
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  d.nav.page = app::Page::capability(Domain::Chat);
  capability::CapabilityPage page(d, Domain::Chat);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.resize(1000, 700);
  page.show();
  auto shown = [&] {
    page.sync(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList texts;
    if (page.gate()->isVisible())
      for (ui::Text* t : page.gate()->findChildren<ui::Text*>())
        if (t->isVisibleTo(page.gate())) texts << t->text();
    return texts.join("|").toStdString();
  };
  struct Case {
    const char* name;
    data::Catalog catalog;
    std::string shown;
  };
  const std::string notice = "\"Chat\" needs a model first|No model is on offer for it yet: start the engine, or add one on the models page.|✕";
  const Case cases[] = {
      {"nothing read yet", {}, notice},
      {"only a derived entry", {model("tuned", "chat", "", true)}, notice},
      {"a model to download", {model("qwen3-8b", "chat", "8B")},
       "\"Chat\" needs a model first|First use requires downloading qwen3-8b (8B) to this device. Download now?|Download|Cancel"},
  };
  for (const Case& c : cases) {
    d.models.catalog = c.catalog;
    EXPECT_EQ(shown(), "") << c.name;
    EXPECT_FALSE(d.convo.submit_convo("hi")) << c.name;
    EXPECT_EQ(shown(), c.shown) << c.name;
    // A dismiss clears it.
    QTest::mouseClick(page.findChild<ui::Box*>(c.catalog.empty() || c.catalog[0].derived ? "model-none-dismiss"
                                                                                          : "model-gate-cancel"),
                      Qt::LeftButton);
    EXPECT_FALSE(d.models.no_model_domain) << c.name;
    EXPECT_FALSE(d.models.needs_model_domain) << c.name;
  }
  // The notice goes once the capability is ready.
  d.models.catalog.clear();
  EXPECT_FALSE(d.convo.submit_convo("hi"));
  EXPECT_NE(shown(), "");
  d.models.catalog = {model("qwen3-8b", "chat", "8B")};
  d.models.installed_ids = {"qwen3-8b"};
  EXPECT_EQ(shown(), "");
}

// The gate's Cancel does nothing once its download has ended, and the
// controls that take its place let a press through only once the pointer
// has moved or a moment has passed on the controller's clock.
TEST(CapabilityFrame, AClickMeantForTheEndedDownloadsCancelLandsNowhere) {
  ui::init_assets();
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  auto time = std::make_shared<app::TimeSource>();
  d.time = time;
  d.nav.page = app::Page::capability(Domain::Chat);
  capability::CapabilityPage page(d, Domain::Chat);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.resize(1000, 700);
  page.show();
  auto sync = [&] {
    page.sync(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // A press and release where the pointer stands now, as a still mouse gives them.
  auto click_in_place = [](ui::Box* b) {
    const QPoint at = QCursor::pos();
    const QPointF local(b->width() / 2.0, b->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(b, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(b, &release);
  };
  d.models.catalog = {model("qwen3-8b", "chat", "8B")};
  d.models.needs_model_domain = Domain::Chat;
  d.models.download_model = "qwen3-8b";
  sync();
  QPointer<ui::Box> cancel = page.findChild<ui::Box*>("model-gate-dl-cancel");
  ASSERT_TRUE(cancel);

  // The download fails before the page is drawn again: the click on the
  // Cancel still shown stops nothing and keeps the offer.
  d.models.download_model.reset();
  d.models.download_ended_model = "qwen3-8b";
  d.models.download_ended_at = time->now();
  d.models.download_error = i18n::Msg::lit("disk full");
  const uint64_t gen = d.models.download_generation;
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(d.models.download_generation, gen);
  EXPECT_EQ(d.models.needs_model_domain, Domain::Chat);
  EXPECT_TRUE(d.models.download_error);

  // The offer's buttons now stand there; a press at the same still place
  // does nothing on either.
  sync();
  EXPECT_FALSE(cancel) << "the progress row was replaced";
  ui::Box* again = page.findChild<ui::Box*>("model-gate-dl");
  ui::Box* dismiss = page.findChild<ui::Box*>("model-gate-cancel");
  ASSERT_TRUE(again && dismiss);
  click_in_place(again);
  click_in_place(dismiss);
  EXPECT_FALSE(d.models.download_model) << "a late click started the download again";
  EXPECT_EQ(d.models.needs_model_domain, Domain::Chat) << "a late click dismissed the offer";

  // Once the guard time has passed, a click at the same place goes through.
  time->advance(ui::kClickGuard);
  click_in_place(dismiss);
  EXPECT_FALSE(d.models.needs_model_domain);

  // An offer shown long after a download ended is not held back.
  d.models.needs_model_domain = Domain::Chat;
  EXPECT_FALSE(capability::guard_after_download(d, "qwen3-8b"));
  d.models.download_ended_at = time->now();
  EXPECT_TRUE(capability::guard_after_download(d, "qwen3-8b"));
  EXPECT_FALSE(capability::guard_after_download(d, "another-model"));
}

// A work area that counts its syncs.
class StubArea : public app::WorkArea {
 public:
  StubArea(bool fills, int* syncs) : fills_(fills), syncs_(syncs) { setObjectName("stub-area"); }
  void sync(const app::Desktop&) override { ++*syncs_; }
  bool fills_height() const override { return fills_; }

 private:
  bool fills_;
  int* syncs_;
};

TEST(CapabilityFrame, WorkAreaComesFromTheRegistryPerDomain) {
  ui::init_assets();
  LangGuard lang(true);
  app::ViewRegistry& r = app::ViewRegistry::instance();
  // Put back what the registry held for the domain, whatever the order of tests.
  struct Restore {
    app::ViewRegistry& r;
    app::WorkAreaFactory kept;
    ~Restore() { r.set_work_area(Domain::Ocr, kept); }
  } restore{r, r.work_area(Domain::Ocr) ? *r.work_area(Domain::Ocr) : app::WorkAreaFactory{}};
  app::Desktop d{app::Prefs{}};

  // None registered: the frame with its empty, padded body.
  r.set_work_area(Domain::Ocr, {});
  {
    capability::CapabilityPage page(d, Domain::Ocr);
    EXPECT_EQ(page.work_area(), nullptr);
    EXPECT_EQ(page.convo(), nullptr);
    EXPECT_EQ(page.body()->minimumHeight(), 160);
    EXPECT_NE(page.heightForWidth(800), -1);
  }

  struct Case {
    bool fills;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    int syncs = 0;
    Domain asked = Domain::Translate;
    r.set_work_area(Domain::Ocr, [&syncs, &asked, c](app::Desktop&, Domain dom) {
      asked = dom;
      return new StubArea(c.fills, &syncs);
    });
    capability::CapabilityPage page(d, Domain::Ocr);
    EXPECT_EQ(asked, Domain::Ocr);
    ASSERT_NE(page.work_area(), nullptr);
    EXPECT_EQ(page.work_area()->objectName(), "stub-area");
    EXPECT_TRUE(page.body()->isAncestorOf(page.work_area()));
    EXPECT_EQ(page.convo(), nullptr);
    page.sync(d);
    page.sync(d);
    EXPECT_EQ(syncs, 2) << "the page syncs its work area";
    // A filling area makes the page as tall as the window; another keeps the padded body.
    EXPECT_EQ(page.heightForWidth(800) == -1, c.fills);
    EXPECT_EQ(page.body()->minimumHeight() == 160, !c.fills);
  }

  // The conversation pages get theirs from the same registry.
  app::install_views();
  capability::CapabilityPage chat(d, Domain::Chat);
  capability::CapabilityPage code(d, Domain::CodeAgent);
  ASSERT_NE(chat.convo(), nullptr);
  ASSERT_NE(code.convo(), nullptr);
  EXPECT_EQ(chat.convo()->pane(), 0);
  EXPECT_EQ(code.convo()->pane(), 1);
}

TEST(CapabilityFrame, SharedButtons) {
  int clicks = 0;
  std::unique_ptr<ui::Box> off(capability::clear_btn(Domain::Embed, true, [&] { ++clicks; }));
  EXPECT_EQ(off->objectName(), "transform-clear-search");
  off->show();
  QTest::mouseClick(off.get(), Qt::LeftButton);
  EXPECT_EQ(clicks, 0) << "a disabled clear button ignores clicks";
  EXPECT_EQ(off->look().opacity, 0.5);
  std::unique_ptr<ui::Box> on(capability::clear_btn(Domain::Asr, false, [&] { ++clicks; }));
  on->show();
  QTest::mouseClick(on.get(), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  for (bool copied : {false, true}) {
    std::unique_ptr<ui::Box> c(capability::copy_btn("copy-x", copied, [&] { ++clicks; }));
    c->show();
    QTest::mouseClick(c.get(), Qt::LeftButton);
  }
  EXPECT_EQ(clicks, 3) << "the copy button copies in both states";
  EXPECT_EQ(capability::readout_view(std::nullopt, false), nullptr);
  EXPECT_EQ(capability::readout_view(timings::Timings{}, false), nullptr) << "empty timings give no element";
}

// ---------------------------------------------------------------- overview

TEST(CapabilitiesOverview, CardsOpenTheirPageAndFollowTheLanguage) {
  ui::init_assets();
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  capabilities::CapabilitiesPage page(d);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.resize(1000, 600);
  page.show();
  page.sync(d);
  QApplication::processEvents();
  EXPECT_EQ(page.card(Domain::Embed)->objectName(), "Search");
  EXPECT_EQ(page.card(Domain::Translate)->width(), page.card(Domain::CodeAgent)->width());
  EXPECT_EQ(page.card(Domain::Chat)->height(), page.card(Domain::CodeAgent)->height());
  QTest::mouseClick(page.card(Domain::Ocr), Qt::LeftButton);
  EXPECT_EQ(d.nav.page, app::Page::capability(Domain::Ocr));
  i18n::set_english(false);
  page.sync(d);
  EXPECT_EQ(page.card(Domain::Embed)->objectName(), QString::fromUtf8("检索"));
}

// ---------------------------------------------------------------- against the stand-in

// While a transcription runs on the engine, the scheduler poll brings its
// state in and the OCR page's scheduler line names it; the transcription page
// itself shows none; once the request is done the line goes.
TEST(CapabilityFrameStandin, SchedulerLineFollowsARunningTranscription) {
  quorvex::testing::TempHome home;
  quorvex::testing::StandinServer server;
  // The request waits at the stand-in's gate until the poll has brought it in.
  quorvex::testing::set_scenarios(home, "sched.load-ms=0\nasr.hold\n");
  LangGuard lang(true);
  app::Desktop d{app::Prefs{}};
  d.time = std::make_shared<app::TimeSource>(0.2);
  d.engine.asr_busy = true;
  d.engine.start_sched_poll();

  const std::vector<int16_t> tone = [] {
    std::vector<int16_t> s(16000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    return s;
  }();
  auto request = std::async(std::launch::async, [&tone] {
    return serve::transcribe_pcm(tone, "whisper-s", false, false, std::nullopt).ok();
  });
  const std::optional<std::string> busy_line = "Engine busy with transcription; queued…";
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return capability::sched_status_line(d, Domain::Ocr) == busy_line; }, 10000));
  EXPECT_EQ(capability::sched_status_line(d, Domain::Asr), std::nullopt);
  EXPECT_TRUE(d.engine.sched_polling);

  quorvex::testing::set_scenarios(home, "sched.load-ms=0\n");
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              10000));
  EXPECT_TRUE(request.get());
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return d.engine.sched_snapshot && !d.engine.sched_snapshot->running; }, 10000));
  EXPECT_EQ(capability::sched_status_line(d, Domain::Ocr), std::nullopt);

  d.engine.asr_busy = false;
  EXPECT_TRUE(quorvex::testing::wait_for([&] { return !d.engine.sched_polling; }, 10000));
  EXPECT_FALSE(d.engine.sched_snapshot);
}

TEST(EnginePageStandin, StartButtonShowsRunningAndThePortInTheTitleBar) {
  quorvex::testing::TempHome home;
  ui::init_assets();
  LangGuard lang(true);
  const uint16_t port = uint16_t(quorvex::testing::free_port());
  ASSERT_TRUE(engine_on_port(port));
  {
    app::install_views();
    app::Desktop d{app::Prefs{}};
    d.time = std::make_shared<app::TimeSource>(0.2);
    d.account.signed_in = true;
    d.models.catalog = {model("qwen-mt", "translate", "7B")};
    app::RootView root(d);
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.resize(1200, 860);
    root.show();
    d.notify();
    quorvex::testing::flush_layouts();

    auto* page = dynamic_cast<views::engine::EnginePage*>(root.page_view(app::Page::Engine));
    ASSERT_TRUE(page);
    auto* start = page->findChild<ui::Box*>("engine-start");
    ASSERT_TRUE(start && start->isVisible());
    const QString dir = quorvex::testing::shots_dir();
    // The window as it is now, once per theme.
    auto shoot = [&](const char* name) {
      for (bool light : {true, false}) {
        theme::LIGHT = light;
        theme::inject();
        page->set_time(0.9);
        root.update();
        quorvex::testing::flush_layouts();
        EXPECT_TRUE(root.grab().save(dir + "/" + name + (light ? "-light.png" : "-dark.png")));
      }
    };
    shoot("engine-stopped");
    theme::LIGHT = true;
    theme::inject();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.engine.engine_status.running; }, 15000));
    EXPECT_TRUE(quorvex::testing::wait_for([&] { return page->findChild<ui::Box*>("engine-stop")->isVisible(); }, 5000));
    EXPECT_TRUE(page->animating());
    EXPECT_TRUE(root.title_bar()->engine_label()->text().contains(QString::number(port)));
    shoot("engine-running");

    // The capability frame (degraded, CPU hint, gate) and the overview.
    d.engine.engine_status.degraded = true;
    d.engine.restart_error = i18n::Msg::lit("engine exited with status 1");
    d.engine.engine_status.on_cpu = true;
    d.engine.engine_status.loaded = data::LoadedModel{"qwen-mt", "qwen-mt", Domain::Translate};
    d.models.needs_model_domain = Domain::Translate;
    d.nav.page = app::Page::capability(Domain::Translate);
    d.notify();
    quorvex::testing::flush_layouts();
    shoot("capability");
    d.nav.page = app::Page::Capabilities;
    d.notify();
    quorvex::testing::flush_layouts();
    shoot("capabilities");

    d.engine.stop_engine();
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return !d.engine.engine_status.running; }, 15000));
  }
  (void)process::Command(quorvex::testing::standin_path().string()).args({"serve", "stop"}).output();
  serve::testing::reset_engine_port();
}

// A start whose server never answers its health probe: the page says the start
// failed and why, in the user's language, instead of only showing "stopped"
// again; the dismiss hides it and a later successful start would too.
TEST(EnginePageStandin, AFailedStartShowsWhyInABanner) {
  quorvex::testing::TempHome home;
  quorvex::testing::set_scenarios(home, "health.down");
  ui::init_assets();
  LangGuard lang(true);
  const uint16_t port = uint16_t(quorvex::testing::free_port());
  ASSERT_TRUE(engine_on_port(port));
  {
    app::Desktop d{app::Prefs{}};
    d.time = std::make_shared<app::TimeSource>(0.05);
    engine::EnginePage page(d);
    page.resize(1000, 800);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    QObject::connect(&d, &app::Desktop::changed, &page, [&] { page.sync(d); });
    page.sync(d);
    auto* slot = page.findChild<ui::Slot*>("engine-start-err");
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->isVisible());

    QTest::mouseClick(page.findChild<ui::Box*>("engine-start"), Qt::LeftButton);
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.engine.start_error.has_value(); }, 15000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(d.engine.engine_status.running);
    ASSERT_TRUE(slot->isVisible());
    auto texts = [&] {
      QStringList out;
      for (ui::Text* t : slot->findChildren<ui::Text*>()) out << t->text();
      return out;
    };
    EXPECT_TRUE(texts().contains("The engine did not start")) << texts().join("|").toStdString();
    EXPECT_TRUE(texts().contains("Started, but nothing answered on port " + QString::number(port)))
        << texts().join("|").toStdString();
    i18n::set_english(false);
    page.sync(d);
    EXPECT_TRUE(texts().contains(QString::fromUtf8("引擎未能启动"))) << texts().join("|").toStdString();
    i18n::set_english(true);

    QTest::mouseClick(slot->findChild<ui::Box*>("engine-start-err-dismiss"), Qt::LeftButton);
    EXPECT_FALSE(d.engine.start_error);
    QCoreApplication::processEvents();
    EXPECT_FALSE(slot->isVisible());
  }
  (void)process::Command(quorvex::testing::standin_path().string()).args({"serve", "stop"}).output();
  serve::testing::reset_engine_port();
}

// A server process that is stopped (a stop signal) holds its port and answers
// nothing: the page shows it as such with the restart, not as an engine that
// is off, and the restart ends that process before it starts a new one.
TEST(EnginePageStandin, AStoppedServerShowsAsSuchAndItsRestartEndsItFirst) {
  quorvex::testing::TempHome home;
  ui::init_assets();
  LangGuard lang(true);
  const uint16_t port = uint16_t(quorvex::testing::free_port());
  ASSERT_TRUE(engine_on_port(port));
  pid_t stopped = 0;
  {
    app::Desktop d{app::Prefs{}};
    d.time = std::make_shared<app::TimeSource>(0.05);
    engine::EnginePage page(d);
    page.resize(1000, 800);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    QObject::connect(&d, &app::Desktop::changed, &page, [&] { page.sync(d); });
    page.sync(d);
    d.engine.start_engine();
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.engine.engine_status.running; }, 15000));
    stopped = serve::server_process().pid;
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);

    d.engine.refresh_engine();
    ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.engine.engine_status.stopped; }, 15000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(d.engine.engine_status.running);
    EXPECT_TRUE(d.engine.unresponsive) << "the capability pages offer the restart too";
    auto* slot = page.findChild<ui::Slot*>("engine-stopped");
    ASSERT_TRUE(slot && slot->isVisible());
    EXPECT_FALSE(page.findChild<ui::Box*>("engine-start")->isVisible());
    QStringList texts;
    for (ui::Text* t : slot->findChildren<ui::Text*>()) texts << t->text();
    EXPECT_TRUE(texts.join("|").contains("stopped")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.join("|").contains(QString::number(port))) << texts.join("|").toStdString();
    app::TitleBar bar;
    d.account.signed_in = true;
    bar.sync(d);
    EXPECT_EQ(bar.engine_label()->text(), QString::fromUtf8("Engine paused · not answering"));

    QTest::mouseClick(slot->findChild<ui::Box*>("engine-stopped-restart"), Qt::LeftButton);
    ASSERT_TRUE(quorvex::testing::wait_for(
        [&] { return !d.engine.restarting && d.engine.engine_status.running; }, 20000));
    EXPECT_TRUE(quorvex::testing::process_gone(stopped)) << "the stopped process was ended";
    EXPECT_NE(serve::server_process().pid, stopped);
    EXPECT_EQ(serve::server_process().state, serve::ServerProcess::State::Running);
    EXPECT_FALSE(d.engine.engine_status.stopped);
    QCoreApplication::processEvents();
    EXPECT_FALSE(slot->isVisible());
  }
  if (stopped > 0 && !quorvex::testing::process_gone(stopped)) {
    ::kill(stopped, SIGCONT);
    ::kill(stopped, SIGKILL);
  }
  (void)process::Command(quorvex::testing::standin_path().string()).args({"serve", "stop"}).output();
  serve::testing::reset_engine_port();
}

}  // namespace
}  // namespace tavorin_desktop
