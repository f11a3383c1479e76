// The tray with a recorded backend: the drop icon, the menu as built, the
// texts and states each refresh writes, the clicks and what they start, the
// poll's ticks, and that the tray takes the engine status refresh over.
#include "desktop/src/shell/tray.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <map>
#include <set>

#include "desktop/src/app/app.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace tray_test {

using namespace tavorin_desktop;
using app::Page;
using data::Domain;
using quorvex::testing::settle_background;

namespace {

// What the menu shows and what the tray asked of the system.
struct Record {
  bool available = true;
  bool build_ok = true;
  int builds = 0;
  std::vector<tray::Item> built;
  QImage icon;
  std::map<std::string, std::pair<QString, bool>> items;  // id -> (text, enabled)
  QString tooltip;
  std::vector<std::string> queued;
  int quits = 0;
  int forwards = 0;
  std::vector<QString> copied;
};

class RecordedBackend : public tray::Backend {
 public:
  explicit RecordedBackend(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  bool available() const override { return r_->available; }
  bool build(const std::vector<tray::Item>& menu, const QString& tooltip, const QImage& icon) override {
    ++r_->builds;
    if (!r_->build_ok) return false;
    r_->built = menu;
    r_->tooltip = tooltip;
    r_->icon = icon;
    std::function<void(const std::vector<tray::Item>&)> add = [&](const std::vector<tray::Item>& items) {
      for (const auto& it : items) {
        if (it.kind == tray::Item::Kind::Separator) continue;
        r_->items[it.id] = {it.text, it.enabled};
        add(it.children);
      }
    };
    add(menu);
    return true;
  }
  void set_item(const std::string& id, const QString& text, bool enabled) override {
    ASSERT_TRUE(r_->items.count(id)) << id;
    r_->items[id] = {text, enabled};
  }
  void set_tooltip(const QString& t) override { r_->tooltip = t; }
  std::vector<std::string> take_clicks() override { return std::exchange(r_->queued, {}); }
  void quit() override { ++r_->quits; }
  void bring_forward(QWidget*) override { ++r_->forwards; }
  void copy_text(const QString& t) override { r_->copied.push_back(t); }

 private:
  std::shared_ptr<Record> r_;
};

// An engine that answers at once and counts what it was asked.
struct Engine {
  std::atomic<int> starts{0}, stops{0}, probes{0};
  std::shared_ptr<const app::EngineOps> ops() {
    auto o = std::make_shared<app::EngineOps>();
    o->try_start_serve = [this] {
      ++starts;
      return std::optional<std::string>();
    };
    o->health = [this] {
      ++probes;
      return true;
    };
    o->stop = [this] { ++stops; };
    o->restart = [] { return std::optional<std::string>(); };
    o->installed = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
    o->status = [] { return serve::EngineStatusSnapshot{}; };
    o->avg_speed = [](const std::string&) { return std::optional<double>(); };
    o->recommendation = [] { return std::optional<std::string>(); };
    o->default_models = [] { return std::map<std::string, std::string>{}; };
    o->sched = [] { return std::optional<data::SchedSnapshot>(); };
    o->memory_medians = [] { return std::map<std::string, double>{}; };
    o->hardware = [] { return std::optional<os::MachineProfile>(); };
    o->dismiss_cuda_prompt = [] {};
    o->pause = [](std::chrono::milliseconds) {};
    return o;
  }
};

// The update's steps, counted; a check finds nothing newer.
struct Updates {
  std::atomic<int> checks{0}, installs{0}, restarts{0};
  std::shared_ptr<const app::UpdateOps> ops() {
    auto o = std::make_shared<app::UpdateOps>();
    o->check = [this] {
      ++checks;
      return updater::Answer<updater::CheckOutcome>{updater::CheckOutcome{updater::UpToDate{}}, {}};
    };
    o->staging_dir = [] { return std::filesystem::path("/nowhere"); };
    o->download = [](const updater::Release&, const std::filesystem::path&, const updater::Progress&) {
      return updater::Answer<std::filesystem::path>{std::nullopt, "no"};
    };
    o->install = [this](const std::filesystem::path&) {
      ++installs;
      return updater::Answer<std::filesystem::path>{std::nullopt, "no"};
    };
    o->launch = [](const std::filesystem::path&) { return updater::Answer<bool>{std::nullopt, "no"}; };
    o->restart = [this] {
      ++restarts;
      return updater::Answer<bool>{std::nullopt, "no"};
    };
    o->quit = [](int) {};
    return o;
  }
};

// A controller whose navigation refreshes are recorded, not run.
class Controller : public app::Desktop {
 public:
  Controller() : Desktop(app::Prefs{}) {}
  std::vector<std::string> calls;
  void trigger(std::string_view name, const std::function<void()>&) override { calls.emplace_back(name); }
};

struct Fixture {
  quorvex::testing::LangGuard lang{true};
  quorvex::testing::TempHome home;
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  Engine engine;
  Updates updates;
  Controller d;
  QWidget window;
  std::unique_ptr<tray::Tray> tray;
  Fixture() {
    d.engine.engine_ops = engine.ops();
    d.update.ops = updates.ops();
    tray = std::make_unique<tray::Tray>(d, &window, std::make_unique<RecordedBackend>(rec));
    EXPECT_TRUE(tray->build());
  }
  ~Fixture() {
    tray.reset();
    settle_background();
  }
  QString text(const std::string& id) const { return rec->items.at(id).first; }
  bool enabled(const std::string& id) const { return rec->items.at(id).second; }
};

TEST(TrayIcon, TwoToneReadsOnLightAndDarkPanels) {
  const QImage shape = tray::drop_icon();
  const QImage icon = tray::two_tone(shape);
  ASSERT_EQ(icon.size(), shape.size());
  // Inside the drop white, just outside it dark, far away nothing.
  EXPECT_EQ(icon.pixel(16, 22), qRgba(255, 255, 255, 255));
  int top = 0;
  while (qAlpha(shape.pixel(16, top)) == 0) ++top;
  const QRgb edge = icon.pixel(16, top - 1);
  EXPECT_GE(qAlpha(edge), 200) << "the outline is (nearly) opaque";
  EXPECT_LT(qGray(edge), 80) << "the outline is dark";
  EXPECT_EQ(icon.pixel(0, 0), 0u);
  // Laid on a light panel and on a dark one, a good share of the icon stands
  // out from the panel.
  for (const QColor panel : {QColor(0xF5, 0xF5, 0xF5), QColor(0x20, 0x20, 0x24), QColor(0x80, 0x80, 0x80)}) {
    QImage on(icon.size(), QImage::Format_ARGB32);
    on.fill(panel);
    {
      QPainter p(&on);
      p.drawImage(0, 0, icon);
    }
    int standing_out = 0;
    for (int y = 0; y < on.height(); ++y)
      for (int x = 0; x < on.width(); ++x) standing_out += std::abs(qGray(on.pixel(x, y)) - qGray(panel.rgb())) > 90;
    EXPECT_GE(standing_out, 80) << panel.name().toStdString();
  }
}

TEST(TrayIcon, DropShape) {
  const QImage img = tray::drop_icon();
  ASSERT_EQ(img.size(), QSize(32, 32));
  ASSERT_EQ(img.format(), QImage::Format_RGBA8888);
  const std::set<int> levels = {0, 28, 56, 85, 113, 141, 170, 198, 226, 255};
  int top = 32, bottom = -1;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb p = img.pixel(x, y);
      EXPECT_TRUE(levels.count(qAlpha(p))) << x << "," << y;
      if (qAlpha(p) == 0) {
        EXPECT_EQ(p, 0u) << x << "," << y;  // untouched pixels are fully transparent
        continue;
      }
      EXPECT_EQ(qRed(p) | qGreen(p) | qBlue(p), 0) << x << "," << y;
      EXPECT_EQ(qAlpha(img.pixel(31 - x, y)), qAlpha(p)) << "mirror of " << x << "," << y;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // 28 rows tall, point upwards; the disc's row is 22 pixels wide and full.
  EXPECT_EQ(top, 3);
  EXPECT_EQ(bottom, 30);
  int first = -1, last = -1;
  for (int x = 0; x < 32; ++x)
    if (qAlpha(img.pixel(x, 20)) > 0) (first < 0 ? first : last) = x, last = x;
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 26);
  EXPECT_EQ(qAlpha(img.pixel(16, 20)), 255);
  EXPECT_LT(qAlpha(img.pixel(16, 3)), 255);  // the tip is partly covered
}

TEST(TrayMenu, AsBuiltBeforeTheFirstRefresh) {
  Fixture f;
  ASSERT_EQ(f.rec->built.size(), 11u);
  std::vector<std::string> ids;
  for (const auto& it : f.rec->built) ids.push_back(it.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"status", "engine", "copy", "", "open", "caps", "account", "settings",
                                           "update", "", "quit"}));
  EXPECT_EQ(f.text("status"), "Connecting to on-device engine…");
  EXPECT_FALSE(f.enabled("status"));
  EXPECT_EQ(f.text("caps"), "Ability");
  ASSERT_EQ(f.rec->built[5].children.size(), 6u);
  EXPECT_EQ(f.text("cap:0"), "Translate · Get");
  EXPECT_EQ(f.text("cap:5"), "Code · Get");
  for (const char* id : {"engine", "copy", "open", "caps", "cap:3", "account", "settings", "update", "quit"})
    EXPECT_TRUE(f.enabled(id)) << id;
  EXPECT_EQ(f.rec->tooltip, "quorvex — Your AI model engine");
  EXPECT_EQ(f.rec->icon, tray::tray_icon());
  EXPECT_EQ(f.rec->icon.size(), QSize(32, 32));
}

TEST(TrayMenu, RefreshTexts) {
  struct Case {
    const char* name;
    std::function<void(app::Desktop&)> set;
    std::map<std::string, std::pair<QString, bool>> want;
  };
  const Case cases[] = {
      {"signed out: only open and quit stay enabled",
       [](app::Desktop& d) { d.account.signed_in = false; },
       {{"status", {"Engine asleep", false}},
        {"engine", {"Start engine", false}},
        {"copy", {"Copy local endpoint", false}},
        {"open", {"Open quorvex", true}},
        {"caps", {"Ability · 0/6", false}},
        {"cap:1", {"Transcribe · Get", false}},
        {"account", {"Account", false}},
        {"settings", {"Settings…", false}},
        {"update", {"Check for updates…", false}},
        {"quit", {"Quit quorvex", true}}}},
      {"running, three ready",
       [](app::Desktop& d) {
         d.account.signed_in = true;
         d.engine.engine_status.running = true;
         d.engine.engine_status.port = 12345;
         d.models.ready_count = 3;
       },
       {{"status", {"Running · port 12345", false}},
        {"engine", {"Stop engine", true}},
        {"caps", {"Ability · 3/6", true}},
        {"cap:4", {"Search · Get", true}}}},
      {"busy wins", [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_busy = true;
         d.update.update_installed = "0.5.0";
       },
       {{"update", {"Working…", true}}}},
      {"installed", [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_installed = "0.5.0";
         d.update.update_installer = "/s/i";
       },
       {{"update", {"↻ Restart to update", true}}}},
      {"staged", [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_installer = "/s/i";
       },
       {{"update", {"Restart to install", true}}}},
      {"found only: the menu offers no download", [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_found = updater::Release{"0.5.0", "https://h/x", std::nullopt};
       },
       {{"update", {"Check for updates…", true}}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.set(f.d);
    f.tray->refresh_text();
    for (const auto& [id, want] : c.want) {
      EXPECT_EQ(f.text(id), want.first) << c.name << ": " << id;
      EXPECT_EQ(f.enabled(id), want.second) << c.name << ": " << id;
    }
  }
  // The language of the moment.
  Fixture f;
  quorvex::testing::LangGuard zh(false);
  f.tray->refresh_text();
  EXPECT_EQ(f.text("status"), "引擎已歇");
  EXPECT_EQ(f.rec->tooltip, "tavorin模型 — 你的 AI 模型引擎");
}

TEST(TrayMenu, Clicks) {
  struct Want {
    int quits = 0, forwards = 0, starts = 0, stops = 0, checks = 0, installs = 0, restarts = 0;
    std::optional<Page> page = std::nullopt;
    bool copied = false;
  };
  struct Case {
    const char* id;
    std::function<void(app::Desktop&)> set;
    Want want;
  };
  auto in = [](app::Desktop& d) { d.account.signed_in = true; };
  auto out = [](app::Desktop& d) { d.account.signed_in = false; };
  const Case cases[] = {
      {"quit", out, {.quits = 1}},
      {"open", out, {.forwards = 1}},
      {"copy", out, {.forwards = 1}},  // signed out: forward only, nothing copied
      {"engine", out, {.forwards = 1}},
      {"update", out, {.forwards = 1}},
      {"cap:0", out, {.forwards = 1}},
      {"copy", in, {.copied = true}},
      {"engine", in, {.starts = 1}},
      {"engine",
       [](app::Desktop& d) {
         d.account.signed_in = true;
         d.engine.engine_status.running = true;
       },
       {.stops = 1}},
      {"account", in, {.forwards = 1, .page = Page::Account}},
      {"settings", in, {.forwards = 1, .page = Page::Settings}},
      {"update", in, {.forwards = 1, .checks = 1, .page = Page::Settings}},
      {"update",
       [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_installer = "/s/i";
       },
       {.forwards = 1, .installs = 1, .page = Page::Settings}},
      {"update",
       [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_installed = "0.5.0";
         d.update.update_installer = "/s/i";
       },
       {.forwards = 1, .restarts = 1, .page = Page::Settings}},
      {"update",
       [](app::Desktop& d) {
         d.account.signed_in = true;
         d.update.update_busy = true;
         d.update.update_installed = "0.5.0";
       },
       {.forwards = 1, .page = Page::Settings}},
      // Nothing usable is installed: a capability leads to the models page.
      {"cap:+3", in, {.forwards = 1, .page = Page::Models}},
      {"cap:6", in, {}},
      {"cap:x", in, {}},
      {"cap:", in, {}},
      {"whatever", in, {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.set(f.d);
    f.d.nav.page = Page::Engine;
    f.rec->queued = {c.id};
    f.tray->tick();  // a tick drains the queued clicks
    settle_background();
    const std::string at = std::string(c.id) + (f.d.account.signed_in ? " (in)" : " (out)");
    EXPECT_EQ(f.rec->quits, c.want.quits) << at;
    EXPECT_EQ(f.rec->forwards, c.want.forwards) << at;
    EXPECT_EQ(f.engine.starts.load(), c.want.starts) << at;
    EXPECT_EQ(f.engine.stops.load(), c.want.stops) << at;
    EXPECT_EQ(f.updates.checks.load(), c.want.checks) << at;
    EXPECT_EQ(f.updates.installs.load(), c.want.installs) << at;
    EXPECT_EQ(f.updates.restarts.load(), c.want.restarts) << at;
    EXPECT_EQ(f.d.nav.page, c.want.page.value_or(Page::Engine)) << at;
    if (c.want.copied) {
      EXPECT_EQ(f.rec->copied,
                std::vector<QString>{"http://localhost:" + QString::number(serve::engine_port()) + "/v1"})
          << at;
    } else {
      EXPECT_TRUE(f.rec->copied.empty()) << at;
    }
  }
}

// Texts every 7th tick, the engine status every 53rd (both at 371).
TEST(TrayPoll, TickSchedule) {
  Fixture f;
  f.d.account.signed_in = true;
  int refreshed = 0, engine_refreshes = 0;
  for (uint32_t t = 1; t <= 371; ++t) {
    f.rec->items["status"].first.clear();
    const int probes = f.engine.probes.load();
    f.tray->tick();
    settle_background();
    if (!f.text("status").isEmpty()) {
      ++refreshed;
      EXPECT_EQ(t % 7, 0u) << t;
    }
    if (f.engine.probes.load() != probes) {
      ++engine_refreshes;
      EXPECT_EQ(t % 53, 0u) << t;
    }
  }
  EXPECT_EQ(refreshed, 53);
  EXPECT_EQ(engine_refreshes, 7);
  EXPECT_EQ(f.tray->ticks(), 371u);
}

// With a tray the controller's own status poll ends: one refresh source.
TEST(TrayPoll, TakesTheStatusPollOver) {
  Fixture f;
  f.d.time = std::make_shared<app::TimeSource>(0.01);
  f.d.engine.start_status_poll();
  ASSERT_TRUE(f.d.engine.status_polling);
  f.tray->start_poll();
  EXPECT_FALSE(f.d.engine.status_polling);
  f.d.engine.start_status_poll();  // start-up's call after the tray: nothing starts
  EXPECT_FALSE(f.d.engine.status_polling);
  // The tray's own poll runs on the time source.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return f.tray->ticks() >= 60; }, 10000));
}

TEST(TraySetup, NoTrayNoIcon) {
  struct Case {
    bool available, build_ok;
    bool want;
    int builds;
  };
  const Case cases[] = {{false, true, false, 0}, {true, false, false, 1}, {true, true, true, 1}};
  for (const Case& c : cases) {
    quorvex::testing::TempHome home;
    auto rec = std::make_shared<Record>();
    rec->available = c.available;
    rec->build_ok = c.build_ok;
    Engine engine;
    Controller d;
    d.engine.engine_ops = engine.ops();
    {
      QWidget window;
      d.engine.start_status_poll();
      EXPECT_EQ(tray::setup(&window, d, std::make_unique<RecordedBackend>(rec)), c.want);
      EXPECT_EQ(rec->builds, c.builds);
      EXPECT_EQ(tray::current() != nullptr, c.want);
      // Without a tray the controller keeps polling the engine itself.
      EXPECT_EQ(d.engine.status_polling, !c.want);
    }
    EXPECT_EQ(tray::current(), nullptr);  // it went with its window
    settle_background();
  }
}

}  // namespace

}  // namespace tray_test
