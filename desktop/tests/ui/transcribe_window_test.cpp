// The transcription page through the whole window, offscreen, against the
// stand-in engine: the window starts as it does for a user (the account and
// the catalog come from the engine), the transcribe button opens the
// (scripted) file dialog, the rows with their speakers appear, the page is
// photographed in both themes and languages, and Stop ends a run mid-way.
// Pictures go to <build>/shots/.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "audio/src/wav.h"
#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/status.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/media_area.h"
#include "desktop/src/views/transcribe.h"
#include "desktop/tests/ui/ui_support.h"
#include "desktop/tests/ui/window_driver.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace transcribe_window_test {

namespace {

using namespace tavorin_desktop;
namespace fs = std::filesystem;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

// 40 s of two voices taking turns every 10 s, a 1.2 s tone every 2 s.
void write_dialogue(const fs::path& p) {
  std::vector<int16_t> s(40 * 16000);
  for (int period = 0; period < 20; ++period) {
    const int hz = (period / 5) % 2 ? 880 : 440;
    const size_t a = static_cast<size_t>(period) * 32000;
    for (size_t i = a; i < a + 19200; ++i) s[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * hz * double(i - a) / 16000));
  }
  const auto wav = quorvex_audio::wav::to_wav(s, 16000);
  quorvex::testing::write_file(p, std::string(wav.begin(), wav.end()));
}

bool wait(const std::function<bool()>& pred, int ms = 20000) { return quorvex::testing::wait_for(pred, ms); }

void settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(10);
  }
}

QWidget* shown(QWidget* root, const char* id) {
  for (QWidget* w : root->findChildren<QWidget*>(QString::fromLatin1(id)))
    if (w->isVisibleTo(root)) return w;
  return nullptr;
}

bool click(QWidget* root, const char* id) {
  QWidget* w = shown(root, id);
  if (!w) return false;
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  return true;
}

TEST(TranscribeWindow, ChoosingAFileShowsSpeakerRowsAndStopEndsARun) {
  quorvex::testing::LookGuard look;
  TempHome home;
  setenv("QUORVEX_STANDIN_TIME_SCALE", "0.02", 1);
  // The engine's own account state: signed in.
  quorvex::testing::write_file(home.product() / "profiles" / "default" / "standin" / "auth.json",
                               R"({"logged_in": true, "email": "mia.chen@example.com", "available": 12.5})");
  StandinServer server;
  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  platform::set_dialogs(dialogs);
  const fs::path talk = home.path() / "interview.wav";
  write_dialogue(talk);

  auto w = quorvex::testing::window::open_window(true, "en");
  app::Desktop& d = w->desktop();
  d.time = std::make_shared<app::TimeSource>(0.05);
  ASSERT_TRUE(wait([&] { return d.account.signed_in && d.models.capability_ready(data::Domain::Asr); }));
  d.navigate(app::Page::capability(data::Domain::Asr));
  settle();
  auto* area = w->findChild<views::transcribe::TranscribeArea*>();
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(area->pick_zone()->isVisibleTo(w.get()));

  // The button opens the dialog; the chosen file is transcribed.
  dialogs->answers.push_back(QString::fromStdString(talk.string()));
  ASSERT_TRUE(click(w.get(), "btn-asr"));
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].kind, platform::DialogRequest::Kind::OpenFile);
  ASSERT_TRUE(wait([&] { return !d.engine.asr_busy && !d.transcribe.asr_diarizing && !d.transcribe.asr_speakers.empty(); }));
  settle();
  const size_t turns = d.transcribe.asr_speakers.size();
  ASSERT_GE(turns, 4u);
  EXPECT_EQ(area->rows()->size(), turns);
  EXPECT_FALSE(area->pick_zone()->isVisibleTo(w.get()));
  // The first row is the first speaker's, with its time.
  auto texts = area->rows()->row(0)->findChildren<ui::Text*>();
  ASSERT_GE(texts.size(), 3);
  EXPECT_EQ(texts[0]->text(), "Speaker 1");
  EXPECT_EQ(texts[1]->text(), "00:00");
  EXPECT_EQ(area->rows()->row(1)->findChildren<ui::Text*>()[0]->text(), "Speaker 2");
  EXPECT_TRUE(shown(w.get(), "export-subtitle"));
  EXPECT_TRUE(shown(w.get(), "copy-transcribe"));
  EXPECT_FALSE(shown(w.get(), "btn-asr-cancel"));

  const QString dir = quorvex::testing::shots_dir();
  for (bool light : {true, false}) {
    for (bool en : {true, false}) {
      theme::LIGHT = light;
      i18n::set_english(en);
      theme::inject();
      d.retranslate_inputs();
      d.notify();
      settle();
      const QString name = QString("/asr-speakers-%1-%2.png").arg(light ? "light" : "dark", en ? "en" : "zh");
      EXPECT_TRUE(w->grab().save(dir + name)) << name.toStdString();
      const QString first = area->rows()->row(0)->findChildren<ui::Text*>()[0]->text();
      EXPECT_EQ(first, en ? QString("Speaker 1") : QString("说话人 1"));
    }
  }
  theme::LIGHT = true;
  i18n::set_english(true);
  theme::inject();
  d.notify();
  settle();

  // Export: the save dialog, then the row with the path and its reveal link,
  // whether or not a file manager opens.
  // The file manager is opened off the UI thread.
  std::mutex revealed_mu;
  std::vector<fs::path> revealed_paths;
  os::set_folder_opener([&](const fs::path& p) {
    std::lock_guard lock(revealed_mu);
    revealed_paths.push_back(p);
  });
  auto revealed = [&] {
    std::lock_guard lock(revealed_mu);
    return revealed_paths;
  };
  const fs::path srt = home.path() / "interview.srt";
  dialogs->answers.push_back(QString::fromStdString(srt.string()));
  ASSERT_TRUE(click(w.get(), "export-subtitle"));
  ASSERT_TRUE(wait([&] { return shown(w.get(), "export-row-asr") != nullptr; }));
  EXPECT_TRUE(fs::exists(srt));
  EXPECT_EQ(d.transcribe.export_path, srt.string());
  auto* path_cell = shown(w.get(), "export-path-asr");
  ASSERT_TRUE(path_cell);
  EXPECT_TRUE(shown(w.get(), "reveal-export-asr"));
  ASSERT_TRUE(wait([&] { return revealed().size() == 1; })) << "the export reveals the file once";
  ASSERT_TRUE(click(w.get(), "reveal-export-asr"));
  ASSERT_TRUE(wait([&] { return revealed().size() == 2; }));
  EXPECT_EQ(revealed().back(), home.path());
  EXPECT_TRUE(w->grab().save(dir + "/asr-exported-light-en.png"));
  ASSERT_TRUE(click(w.get(), "dismiss-export-asr"));
  settle();
  EXPECT_FALSE(shown(w.get(), "export-row-asr"));

  // Export after export, every other one refused (its folder is a file): each
  // opens the dialog over the window, the refused one shows its error and is
  // dismissed, and the window and its guards outlive them all.
  const fs::path refused = talk / "sub.srt";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const bool ok = round % 2 == 1;
    dialogs->answers.push_back(QString::fromStdString((ok ? srt : refused).string()));
    ASSERT_TRUE(click(w.get(), "export-subtitle"));
    const char* dismiss = ok ? "dismiss-export-asr" : "asr-export-err-dismiss";
    ASSERT_TRUE(wait([&] { return shown(w.get(), dismiss) != nullptr; }));
    EXPECT_EQ(d.transcribe.export_error.has_value(), !ok);
    ASSERT_TRUE(click(w.get(), dismiss));
    settle();
    EXPECT_FALSE(shown(w.get(), dismiss));
    ASSERT_EQ(d.window.data(), w.get());
  }
  ASSERT_TRUE(wait([&] { return revealed().size() == 6; })) << "each written file is revealed once";
  os::set_folder_opener(nullptr);

  // Stop while the first segment is being recognised: the engine holds it
  // until the test lets it go.
  set_scenarios(home, "asr.hold\n");
  dialogs->answers.push_back(QString::fromStdString(talk.string()));
  ASSERT_TRUE(click(w.get(), "btn-asr"));
  ASSERT_TRUE(wait([&] {
    auto s = serve::engine_sched();
    return s && s->ability == std::string("asr");
  }));
  settle();
  ASSERT_TRUE(shown(w.get(), "btn-asr-cancel"));
  EXPECT_TRUE(shown(w.get(), "asr-busy-placeholder"));
  EXPECT_TRUE(w->grab().save(dir + "/asr-busy-light-en.png"));
  ASSERT_TRUE(click(w.get(), "btn-asr-cancel"));
  EXPECT_FALSE(d.engine.asr_busy);
  EXPECT_TRUE(d.transcribe.run_cancel.cancelled());
  settle();
  EXPECT_TRUE(shown(w.get(), "btn-asr"));
  EXPECT_FALSE(shown(w.get(), "btn-asr-cancel"));
  set_scenarios(home, "");
  ASSERT_TRUE(wait([&] { return !d.engine.sched_polling; }));
  EXPECT_TRUE(d.transcribe.asr_segments.empty());
  EXPECT_EQ(area->rows()->size(), 0u);
  // The stopped run says so: what shows is partial.
  auto* status = qobject_cast<ui::Text*>(shown(w.get(), "asr-status"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "Stopped, partial transcript: interview.wav");
  // Clear forgets the mark.
  d.transcribe.clear_transform();
  EXPECT_FALSE(d.transcribe.asr_stopped);

  w.reset();
  platform::set_dialogs(nullptr);
  unsetenv("QUORVEX_STANDIN_TIME_SCALE");
}

}  // namespace

}  // namespace transcribe_window_test
