// Notices of the pages in the window at its least size: each stands below its
// page's scroll area, whole in view, the page's controls stay where they were
// when it comes, and it goes with its cause.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>

#include <functional>
#include <optional>
#include <string>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/tests/client/standin_server.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/qt_wait.h"
#include "testsupport/temp_home.h"

namespace page_notices_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace ui = tavorin_desktop::ui;
using quorvex::testing::settle_background;

using Cause = std::function<void(app::Desktop&, bool)>;

struct Case {
  const char* name;
  app::Page page;
  const char* control;  // must not move
  const char* notice;   // an element of the notice
  Cause cause;          // begins (true) or ends (false) what the notice says
};

template <class T>
std::optional<T> when(bool on, T value) {
  return on ? std::optional<T>(std::move(value)) : std::nullopt;
}

// The pages of a signed-in user, 880 px wide and `height` high, in English,
// off screen, with a home and a port of their own.
struct SignedInRoot {
  explicit SignedInRoot(int height) {
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.resize(880, height);
    root.show();
  }
  static app::Desktop& signed_in(app::Desktop& d) {
    d.time = std::make_shared<app::TimeSource>(0.05);
    d.account.signed_in = true;
    return d;
  }
  bool prepared = [] {
    tavorin_desktop::i18n::set_english(true);
    ui::init_assets();
    app::install_views();
    return true;
  }();
  quorvex::testing::TempHome home;
  bool port = (quorvex::testing::use_unused_port(), true);
  app::Desktop d{app::Prefs{}};
  app::RootView root{signed_in(d)};
};

TEST(PageNotices, StandBelowThePageInViewAndMoveNoControl) {
  SignedInRoot w(600);
  app::Desktop& d = w.d;
  app::RootView& root = w.root;

  const Case cases[] = {
      {"models", app::Page::Models, "models-view-mine", "lib-dl-err-dismiss",
       [](app::Desktop& d, bool on) { d.models.download_error = when(on, tavorin_desktop::i18n::Msg::lit("checksum mismatch")); }},
      {"fine-tune", app::Page::Finetune, "ft-start", "ft-err-dismiss",
       [](app::Desktop& d, bool on) { d.finetune.ft_error = when(on, tavorin_desktop::i18n::Msg::lit("recipes could not be read")); }},
      {"engine", app::Page::Engine, "engine-sphere-card", "engine-start-err-dismiss",
       [](app::Desktop& d, bool on) { d.engine.start_error = when(on, tavorin_desktop::i18n::Msg::lit("address already in use")); }},
      {"knowledge", app::Page::capability(data::Domain::Embed), "kb-add", "kb-err-dismiss",
       [](app::Desktop& d, bool on) { d.kb.kb_error = when(on, tavorin_desktop::i18n::Msg::lit("folder is not readable")); }},
      {"settings", app::Page::Settings, "settings-about", "dismiss-export-log",
       [](app::Desktop& d, bool on) {
         if (on)
           d.bench.log_export = tavorin_desktop::i18n::Msg::lit("disk full");
         else
           d.bench.log_export.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.nav.page = c.page;
    d.notify();
    quorvex::testing::run_redraw();
    ASSERT_TRUE(settle_background());
    quorvex::testing::run_redraw();
    QWidget* control = quorvex::testing::shown_in(&root, c.control);
    ASSERT_TRUE(control);
    const QPoint at = control->mapTo(&root, QPoint());

    c.cause(d, true);
    d.notify();
    quorvex::testing::run_redraw();
    QWidget* notice = quorvex::testing::shown_in(&root, c.notice);
    ASSERT_TRUE(notice);
    bool in_scroll = false;
    for (QWidget* p = notice->parentWidget(); p; p = p->parentWidget()) in_scroll |= qobject_cast<QScrollArea*>(p) != nullptr;
    EXPECT_FALSE(in_scroll) << "the notice scrolls with the page";
    EXPECT_TRUE(root.rect().contains(QRect(notice->mapTo(&root, QPoint()), notice->size())))
        << "the notice is not whole in the window";
    control = quorvex::testing::shown_in(&root, c.control);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->mapTo(&root, QPoint()), at) << "the notice moved the page";

    c.cause(d, false);
    d.notify();
    quorvex::testing::run_redraw();
    EXPECT_FALSE(quorvex::testing::shown_in(&root, c.notice));
  }
  settle_background();
}

// At the least size a conversation page with its model gate shown (English,
// where the capability tabs take two rows): the gate keeps its height, its
// failure line above its buttons and the buttons whole inside it; the page
// scrolls instead of squeezing it.
TEST(PageNotices, AModelGateAboveAConversationKeepsItsHeightAtTheLeastSize) {
  // What the window's least size leaves below its title row.
  SignedInRoot w(560);
  app::Desktop& d = w.d;
  app::RootView& root = w.root;

  for (data::Domain::Value v : {data::Domain::CodeAgent, data::Domain::Chat}) {
    const data::Domain dom(v);
    SCOPED_TRACE(std::string(dom.category()));
    data::CatalogModel m;
    m.id = m.family = "forge-coder-7b";
    m.category = std::string(dom.category());
    m.params = "7B";
    d.models.catalog = {m};
    d.models.needs_model_domain = dom;
    d.models.download_error = tavorin_desktop::i18n::Msg::lit("write: No space left on device (os error 28)");
    d.models.download_error_model = m.id;
    d.nav.page = app::Page::capability(dom);
    d.notify();
    quorvex::testing::run_redraw();
    ASSERT_TRUE(settle_background());
    quorvex::testing::run_redraw();
    QWidget* gate = quorvex::testing::shown_in(&root, "model-gate");
    QWidget* why = quorvex::testing::shown_in(&root, "model-gate-dl-err");
    QWidget* download = quorvex::testing::shown_in(&root, "model-gate-dl");
    ASSERT_TRUE(gate && why && download);
    const QRect gate_at(gate->mapTo(&root, QPoint()), gate->size());
    const QRect why_at(why->mapTo(&root, QPoint()), why->size());
    const QRect download_at(download->mapTo(&root, QPoint()), download->size());
    EXPECT_TRUE(gate_at.contains(download_at)) << "the gate cuts its own button";
    EXPECT_LE(why_at.bottom(), download_at.top()) << "the failure line lies over the buttons";
    EXPECT_GE(gate->height(), gate->heightForWidth(gate->width())) << "the gate is squeezed";
    d.models.needs_model_domain.reset();
    d.models.download_error.reset();
    d.notify();
    quorvex::testing::run_redraw();
  }
  settle_background();
}

}  // namespace

}  // namespace page_notices_test
