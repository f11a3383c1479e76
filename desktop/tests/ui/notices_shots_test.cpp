// Notices and shortened texts in the whole window, against the stand-in
// engine, at 880 × 600, 1120 × 760 and 1400 × 900 in both themes and
// languages: the engine's trouble banner and the same page once the engine
// has answered again; a failed transcription after a page switch; messages
// already shown when the language is switched; a model card mid-download;
// the Connect page; a notice on the engine, models, fine-tune, knowledge and
// settings pages; a capability's model gate after its download failed. Pictures go to <build>/shots/notices/<state>-<size>-<look>.png.
// The checks are only what a picture cannot be trusted to show.
#include "desktop/tests/ui/shot_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/src/app/page.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/capability.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"

namespace notices_shots_test {

namespace {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::write_file;
using namespace quorvex::testing::window;

// Whether `w` is shown whole inside the window's area (not scrolled away or
// clipped by a scroll area's viewport).
bool in_view(QWidget* root, QWidget* w) {
  if (!w || !w->isVisibleTo(root)) return false;
  QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
  for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
    if (auto* sa = qobject_cast<QScrollArea*>(p)) {
      const QRect port(sa->viewport()->mapTo(root, QPoint(0, 0)), sa->viewport()->size());
      if (!port.contains(r)) return false;
    }
  return root->rect().contains(r);
}

TEST(NoticesShots, BannersAfterRecoveryLanguageSwitchesAndShortenedTexts) {
  quorvex::testing::LookGuard look;
  quorvex::testing::ScopedEnv fast("QUORVEX_STANDIN_TIME_SCALE", "0.05");
  quorvex::testing::TempHome home;
  write_file(home.product() / "profiles" / "default" / "standin" / "auth.json",
             R"({"logged_in": true, "email": "mia.chen@example.com", "available": 12.5})");
  write_file(home.product() / "profiles" / "default" / "standin" / "models.json",
             R"({"Parla-MT-4B": {"installed": true}, "echo-asr-small": {"installed": true},
                 "lumo-1.5b": {"installed": true}, "glyph-ocr-2b": {"installed": true}})");
  quorvex::testing::StandinServer server;
  const std::filesystem::path dir = std::filesystem::path(quorvex::testing::shots_dir().toStdString()) / "notices";
  std::filesystem::create_directories(dir);

  auto w = open_window(true, "en");
  QWidget* root = w.get();
  app::Desktop& d = w->desktop();
  ASSERT_TRUE(wait([&] { return d.account.signed_in && d.models.capability_ready(data::Domain::Translate); }, 30000));

  struct Size {
    QSize size;
    const char* tag;
  };
  const Size sizes[] = {{main::kMinimumSize, "880x600"}, {QSize(1120, 760), "1120x760"}, {QSize(1400, 900), "1400x900"}};
  auto shoot = [&](const std::string& name, const char* size_tag, const QString& look_tag) {
    settle();
    quorvex::testing::flush_layouts();
    settle();
    const QString file = QString::fromStdString((dir / name).string()) + "-" + size_tag + "-" + look_tag + ".png";
    EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
  };
  auto find = [&](const char* id) -> QWidget* {
    for (QWidget* c : root->findChildren<QWidget*>(id))
      if (c->isVisibleTo(root)) return c;
    return nullptr;
  };

  // Scrolls the page that holds `w` until `w` is in view.
  auto reveal = [&](QWidget* w) {
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
      if (auto* sa = qobject_cast<QScrollArea*>(p)) {
        quorvex::testing::flush_layouts();
        sa->ensureWidgetVisible(w, 0, 60);
        return;
      }
  };

  for (const bool light : {true, false}) {
    for (const bool en : {true, false}) {
      d.settings.set_theme(light ? "light" : "dark");
      d.settings.set_lang(en ? "en" : "zh");
      const QString tag = quorvex::testing::look_tag(light, en);
      for (const Size& s : sizes) {
        w->resize(s.size);
        // The engine stopped answering a translation: the restart offer sits
        // below the page, in view, and the input stays where it was.
        d.navigate(app::Page::capability(data::Domain::Translate));
        d.translate.translate_input.set_text(QStringLiteral("Good morning, how are you today?"));
        settle();
        QWidget* input = find("translate-input");
        const QPoint input_at = input ? input->mapTo(root, QPoint()) : QPoint();
        d.engine.note_request_failure("translate: " + std::string(i18n::tr("serve.err.unresponsive")));
        shoot("translate-unresponsive", s.tag, tag);
        EXPECT_TRUE(in_view(root, find("engine-degraded"))) << s.tag << " " << tag.toStdString();
        if (input) {
          EXPECT_EQ(input->mapTo(root, QPoint()), input_at) << "the banner moved the input";
        }
        // A translation the engine serves ends the offer.
        d.translate.do_translate();
        wait([&] { return !d.translate.translate_busy; }, 20000);
        shoot("translate-recovered", s.tag, tag);
        EXPECT_FALSE(d.engine.unresponsive);
        EXPECT_FALSE(find("engine-degraded"));

        // A failed transcription, seen again after a page switch.
        d.transcribe.asr_error = i18n::Msg::of("cap.asr.audio.decode_failed", {{"e", i18n::Msg::lit("Invalid data")}});
        d.navigate(app::Page::capability(data::Domain::Asr));
        d.navigate(app::Page::Engine);
        d.navigate(app::Page::capability(data::Domain::Asr));
        shoot("transcribe-failed", s.tag, tag);
        EXPECT_TRUE(in_view(root, find("asr-err-dismiss"))) << s.tag << " " << tag.toStdString();

        // Messages on screen when the language changes: each page shows them
        // in the new one.
        d.translate.translate_output = "[中文] Good morning\n" + i18n::Msg::of("app.failure_line", {{"e", i18n::Msg::of("serve.err.interrupted")}}).render();
        d.translate.translate_tail = i18n::Msg::of("app.failure_line", {{"e", i18n::Msg::of("serve.err.interrupted")}});
        d.translate.translate_tail_at = std::string("[中文] Good morning\n").size();
        d.settings.port_msg = i18n::Msg::of("settings.port.saved");
        d.settings.port_msg_error = false;
        d.transcribe.export_error = i18n::Msg::of(
            "cap.asr.export_failed",
            {{"path", i18n::Msg::lit("/media/usb/talk.srt")}, {"e", i18n::Msg::of("sys.err.no_space")}});
        d.transcribe.export_error_detail = std::error_code(ENOSPC, std::generic_category()).message();
        d.settings.set_lang(en ? "zh" : "en");
        const QString switched = quorvex::testing::look_tag(light, !en);
        d.navigate(app::Page::capability(data::Domain::Translate));
        shoot("switched-translate", s.tag, switched);
        d.navigate(app::Page::capability(data::Domain::Asr));
        shoot("switched-transcribe", s.tag, switched);
        d.navigate(app::Page::Settings);
        shoot("switched-settings", s.tag, switched);
        d.settings.set_lang(en ? "en" : "zh");
        d.transcribe.clear_asr_results();
        d.translate.clear();
        d.settings.port_msg.reset();

        // A model card mid-download.
        set_scenarios(home, "download.hang=37\n");
        d.models.download_model_inner("Parla-MT-12B");
        wait([&] { return d.models.download_progress.has_value() || d.models.download_dest.has_value(); }, 10000);
        d.navigate(app::Page::Models);
        d.models.open_discover();
        // Only the translation models, so the downloading card is in view.
        d.models.set_discover_task("translate");
        EXPECT_TRUE(wait([&] { return find("dlcancel-sub-Parla-MT-12B") != nullptr; }, 10000))
            << s.tag << " " << tag.toStdString();
        reveal(find("dlcancel-sub-Parla-MT-12B"));
        shoot("models-downloading", s.tag, tag);
        d.models.set_models_view(false);
        shoot("models-mine-downloading", s.tag, tag);
        d.models.set_models_view(true);
        d.models.clear_discover_task();
        d.models.cancel_download();
        set_scenarios(home, "");
        d.models.set_models_view(false);

        d.navigate(app::Page::Integrations);
        ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
        shoot("connect", s.tag, tag);

        // A notice on any page stands below it, in view, and leaves the
        // page's controls where they were.
        struct PageNotice {
          const char* name;
          app::Page page;
          const char* control;  // stays where it was
          const char* scroll_to;  // scrolled into view first (none: the page's top)
          const char* notice;   // an element of the notice
          std::function<void(bool)> cause;  // begins (true) or ends (false) what the notice says
        };
        const PageNotice notices[] = {
            {"models-download-failed", app::Page::Models, "models-view-mine", nullptr, "lib-dl-err-dismiss",
             [&](bool on) {
               d.models.download_error = on ? std::optional(tavorin_desktop::i18n::Msg::lit("checksum mismatch")) : std::nullopt;
             }},
            {"finetune-failed", app::Page::Finetune, "ft-start", nullptr, "ft-err-dismiss",
             [&](bool on) {
               d.finetune.ft_error = on ? std::optional(tavorin_desktop::i18n::Msg::lit("recipes could not be read")) : std::nullopt;
             }},
            {"knowledge-failed", app::Page::capability(data::Domain::Embed), "kb-add", nullptr, "kb-err-dismiss",
             [&](bool on) {
               d.kb.kb_error = on ? std::optional(tavorin_desktop::i18n::Msg::lit("folder is not readable")) : std::nullopt;
             }},
            // The log export's outcome, done and failed: below the page, the
            // About section where it was.
            {"settings-export-done", app::Page::Settings, "settings-about", "export-logs", "reveal-export-log",
             [&](bool on) {
               if (on)
                 d.bench.log_export = std::string("/home/mia/Downloads/quorvex-logs-20261217-094512.zip");
               else
                 d.bench.log_export.reset();
             }},
            {"settings-export-failed", app::Page::Settings, "settings-about", "export-logs", "dismiss-export-log",
             [&](bool on) {
               if (on)
                 d.bench.log_export = tavorin_desktop::i18n::Msg::lit("日志打包失败：磁盘已满");
               else
                 d.bench.log_export.reset();
             }},
        };
        for (const PageNotice& n : notices) {
          d.navigate(n.page);
          // The page's refreshes end first: what they answer cannot end the notice.
          ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
          settle();
          quorvex::testing::flush_layouts();
          if (n.scroll_to) reveal(find(n.scroll_to));
          QWidget* control = find(n.control);
          ASSERT_TRUE(control) << n.name;
          const QPoint at = control->mapTo(root, QPoint());
          n.cause(true);
          d.notify();
          shoot(n.name, s.tag, tag);
          EXPECT_TRUE(in_view(root, find(n.notice))) << n.name << " " << s.tag << " " << tag.toStdString();
          control = find(n.control);
          ASSERT_TRUE(control) << n.name;
          EXPECT_EQ(control->mapTo(root, QPoint()), at) << n.name << " " << s.tag << ": the notice moved the page";
          n.cause(false);
          d.notify();
        }

        // A capability whose model download failed: the gate says why in the
        // UI language; a language switch words it again.
        {
          std::optional<data::Domain> dom;
          std::optional<std::string> offered;
          for (data::Domain::Value v : {data::Domain::CodeAgent, data::Domain::Chat, data::Domain::Embed,
                                        data::Domain::Ocr, data::Domain::Asr, data::Domain::Translate}) {
            d.models.needs_model_domain = data::Domain(v);
            if (auto o = views::capability::gate_offer(d, v)) {
              dom = v;
              offered = *o;
              break;
            }
          }
          ASSERT_TRUE(dom) << "every capability has its model";
          d.models.download_error =
              i18n::Msg::lit("write " + *offered + ".gguf: No space left on device (os error 28)");
          d.models.download_error_model = *offered;
          d.navigate(app::Page::capability(*dom));
          d.notify();
          shoot("gate-download-failed", s.tag, tag);
          EXPECT_TRUE(in_view(root, find("model-gate-dl-err"))) << s.tag << " " << tag.toStdString();
          EXPECT_TRUE(in_view(root, find("model-gate-dl"))) << s.tag << " " << tag.toStdString();
          d.settings.set_lang(en ? "zh" : "en");
          shoot("switched-gate-download-failed", s.tag, quorvex::testing::look_tag(light, !en));
          d.settings.set_lang(en ? "en" : "zh");
          d.models.dismiss_model_gate();
        }

        // A start that failed: the engine page says why below the page.
        d.navigate(app::Page::Engine);
        d.engine.stop_engine();
        ASSERT_TRUE(wait([&] { return !d.engine.engine_status.running; }, 20000));
        ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
        settle();
        quorvex::testing::flush_layouts();
        QWidget* sphere = find("engine-sphere-card");
        ASSERT_TRUE(sphere);
        const QPoint sphere_at = sphere->mapTo(root, QPoint());
        set_scenarios(home, "serve.fail=address already in use: 127.0.0.1\n");
        d.engine.start_engine();
        EXPECT_TRUE(wait([&] { return d.engine.start_error.has_value(); }, 20000)) << s.tag;
        shoot("engine-start-failed", s.tag, tag);
        EXPECT_TRUE(in_view(root, find("engine-start-err-dismiss"))) << s.tag << " " << tag.toStdString();
        EXPECT_EQ(sphere->mapTo(root, QPoint()), sphere_at) << s.tag << ": the notice moved the page";
        set_scenarios(home, "");
        d.engine.start_engine();
        ASSERT_TRUE(wait([&] { return d.engine.engine_status.running; }, 30000));
        ASSERT_TRUE(quorvex::testing::settle_background(std::chrono::seconds(30)));
      }
    }
  }
}

}  // namespace

}  // namespace notices_shots_test
