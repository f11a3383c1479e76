// Transcription end to end against the stand-in engine, which hears every
// tone of the audio it is sent as a word named after its pitch: a 200-second
// recording made here, cut and sent segment by segment, a failing segment,
// diarization, the OCR wait, stop and clear mid-run, the history record and
// the subtitle export.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cerrno>
#include <system_error>
#include <algorithm>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "audio/src/wav.h"
#include "desktop/src/system/readable.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/engine/status.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace transcribe_flow_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace history = tavorin_desktop::history;
namespace platform = tavorin_desktop::platform;
namespace os = tavorin_desktop::os;
namespace fs = std::filesystem;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

constexpr const char* kModel = "echo-asr-small";  // the stand-in's installed transcription model

// A talk of `seconds`: every 2 s a 1.2 s tone, then silence, so every cut
// has quiet points to choose from. `pitch(t)` names the tone of the period
// starting at t seconds.
void write_talk(const fs::path& p, int seconds, const std::function<int(int)>& pitch) {
  std::vector<int16_t> s(static_cast<size_t>(seconds) * 16000);
  for (int period = 0; period * 2 < seconds; ++period) {
    const int hz = pitch(period * 2);
    const size_t a = static_cast<size_t>(period) * 32000, b = std::min(s.size(), a + 19200);
    for (size_t i = a; i < b; ++i) s[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * hz * double(i - a) / 16000));
  }
  const auto wav = quorvex_audio::wav::to_wav(s, 16000);
  quorvex::testing::write_file(p, std::string(wav.begin(), wav.end()));
}

// Two speakers taking turns every 30 s.
int two_speakers(int t) { return (t / 30) % 2 ? 880 : 440; }

class RecordingDesktop : public app::Desktop {
 public:
  using Desktop::Desktop;
  void trigger(std::string_view name, const std::function<void()>& work) override {
    triggered.emplace_back(name);
    work();
  }
  std::vector<std::string> triggered;
};

class TranscribeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVEX_STANDIN_TIME_SCALE", "0.02", 1);
    tavorin_desktop::i18n::set_english(true);
    server_ = std::make_unique<StandinServer>();
    d_ = std::make_unique<RecordingDesktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::set_dialogs(dialogs_);
    os::set_folder_opener([this](const fs::path& p) { revealed_.push(p); });
    d_->models.refresh_catalog();
    ASSERT_TRUE(wait([&] { return d_->models.capability_ready(data::Domain::Asr); }));
    ASSERT_EQ(d_->models.model_for(data::Domain::Asr), kModel);
    talk_ = home_.path() / "talk.wav";
  }
  void TearDown() override {
    d_.reset();
    platform::set_dialogs(nullptr);
    os::set_folder_opener({});
    server_.reset();
    unsetenv("QUORVEX_STANDIN_TIME_SCALE");
  }

  bool wait(const std::function<bool()>& pred, int ms = 20000) { return quorvex::testing::wait_for(pred, ms); }
  // Words and diarization off: 60-second segments.
  void plain_options() {
    d_->settings.word_timestamps[kModel] = false;
    d_->settings.diarization[kModel] = false;
    d_->settings.punctuation[kModel] = false;
  }
  // Chooses `file` in the picker and starts.
  void run(const fs::path& file) {
    dialogs_->answers.push_back(QString::fromStdString(file.string()));
    d_->transcribe.pick_and_transcribe();
  }
  bool idle() {
    return wait([&] { return !d_->engine.asr_busy && !d_->transcribe.asr_diarizing; });
  }
  std::vector<float> starts() const {
    std::vector<float> out;
    for (const auto& r : d_->transcribe.asr_segments) out.push_back(r.start);
    return out;
  }
  // The transcript artifact of each stored "asr" session, newest first.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const auto& s : history::list("asr", 20)) {
      auto detail = history::load(s.id);
      if (!detail) continue;
      for (const auto& m : detail->messages)
        for (const auto& a : m.artifacts)
          if (a.kind == "transcript" && a.content) out.push_back(*a.content);
    }
    return out;
  }
  // Whether the engine still serves a transcription request.
  static bool engine_transcribing() {
    auto snap = tavorin_desktop::serve::engine_sched();
    return snap && snap->ability == std::string("asr");
  }

  TempHome home_;
  std::unique_ptr<StandinServer> server_;
  std::unique_ptr<RecordingDesktop> d_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  // The export opens the folder from the pool; the test reads it on its own thread.
  struct Revealed {
    void push(const fs::path& p) {
      std::lock_guard lock(mu);
      paths.push_back(p);
    }
    size_t size() const {
      std::lock_guard lock(mu);
      return paths.size();
    }
    fs::path back() const {
      std::lock_guard lock(mu);
      return paths.back();
    }
    mutable std::mutex mu;
    std::vector<fs::path> paths;
  } revealed_;
  fs::path talk_;
};

TEST_F(TranscribeFlow, SegmentsNearEachMinuteAndAFailedSegmentKeepsItsRow) {
  // One tone of another pitch in the second minute; the engine fails on it.
  write_talk(talk_, 200, [](int t) { return t == 80 ? 1000 : 440; });
  set_scenarios(home_, "asr.fail-pitch=1000\n");
  plain_options();
  run(talk_);
  EXPECT_TRUE(d_->engine.asr_busy);
  EXPECT_TRUE(d_->engine.sched_polling);
  ASSERT_TRUE(idle());

  const auto& t = d_->transcribe;
  EXPECT_EQ(t.asr_file_name, "talk.wav");
  EXPECT_EQ(t.asr_done, 4u);
  const std::vector<float> want = {0, 60, 120, 180};
  ASSERT_EQ(starts().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(starts()[i], want[i], 1.0) << i;
  EXPECT_EQ(t.asr_segments[1].text, "[第2段 转写失败：the recogniser failed on this audio]");
  EXPECT_TRUE(t.asr_segments[1].failed);
  EXPECT_TRUE(t.asr_segments[2].text.starts_with("w440 w440"));
  EXPECT_FALSE(t.asr_segments[3].failed);
  EXPECT_TRUE(t.asr_words.empty());
  EXPECT_TRUE(t.asr_timings.has_value());
  EXPECT_FALSE(t.asr_error.has_value());
  // The scheduler poll ends after the run.
  EXPECT_TRUE(wait([&] { return !d_->engine.sched_polling; }));
  // Stored as shown, the failure row included.
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
  EXPECT_EQ(stored()[0], tavorin_desktop::transcribe::joined_text(t.asr_segments));
  EXPECT_NE(stored()[0].find("[第2段 转写失败："), std::string::npos);
  // No word timestamps, no aligner.
  EXPECT_TRUE(d_->triggered.empty());

  // A run in which every segment failed still leaves its row.
  set_scenarios(home_, "asr.fail=engine overloaded\n");
  run(talk_);
  ASSERT_TRUE(idle());
  ASSERT_EQ(t.asr_segments.size(), 4u);
  for (const auto& row : t.asr_segments) EXPECT_TRUE(row.failed) << row.text;
  ASSERT_TRUE(wait([&] { return stored().size() == 2; }));
  const auto rows = stored();  // rows of the same second come in either order
  EXPECT_NE(std::find(rows.begin(), rows.end(), tavorin_desktop::transcribe::joined_text(t.asr_segments)), rows.end());
}

TEST_F(TranscribeFlow, DiarizationUsesLongSegmentsAndStoresSpeakers) {
  write_talk(talk_, 200, two_speakers);
  run(talk_);  // the catalog's defaults: diarization on for this model
  ASSERT_TRUE(wait([&] { return d_->transcribe.asr_diarizing || !d_->transcribe.asr_speakers.empty(); }));
  EXPECT_FALSE(d_->engine.asr_busy);  // the transcript is done while speakers are found
  ASSERT_TRUE(idle());

  const auto& t = d_->transcribe;
  const std::vector<float> want = {0, 90, 180};
  ASSERT_EQ(starts().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(starts()[i], want[i], 1.0) << i;
  ASSERT_FALSE(t.asr_words.empty());
  // Word times run from the start of the file.
  EXPECT_GT(t.asr_words.back().start, 190.0f);
  ASSERT_GE(t.asr_speakers.size(), 6u);
  EXPECT_EQ(t.asr_speakers[0].speaker, "SPEAKER_00");
  EXPECT_EQ(t.asr_speakers[1].speaker, "SPEAKER_01");
  EXPECT_NEAR(t.asr_speakers[1].start, 30.0f, 0.1f);
  EXPECT_FALSE(t.asr_diar_notice.has_value());
  // The companion aligner was missing: its download was asked for, not awaited.
  EXPECT_EQ(d_->triggered, std::vector<std::string>{"download_model_inner"});
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
}

TEST_F(TranscribeFlow, DiarizationFailureIsANoticeAndTheTranscriptStays) {
  write_talk(talk_, 20, two_speakers);
  set_scenarios(home_, "diarize.fail=diarizer crashed\n");
  run(talk_);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait([&] { return d_->transcribe.asr_diar_notice.has_value(); }));
  EXPECT_EQ(d_->transcribe.asr_diar_notice->render(), "diarizer crashed");
  EXPECT_TRUE(d_->transcribe.asr_speakers.empty());
  EXPECT_EQ(d_->transcribe.asr_segments.size(), 1u);
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
}

TEST_F(TranscribeFlow, APickerClosedWhileSpeakersAreFoundLeavesThatRunAlone) {
  write_talk(talk_, 20, two_speakers);
  set_scenarios(home_, "http.delay=20000\n");  // 0.4 s per request, scaled
  run(talk_);
  ASSERT_TRUE(wait([&] { return d_->transcribe.asr_diarizing; }));
  d_->transcribe.pick_and_transcribe();  // the dialog is closed without a file
  EXPECT_FALSE(d_->engine.asr_busy);
  ASSERT_TRUE(idle());
  EXPECT_FALSE(d_->transcribe.asr_diar_notice.has_value());
  EXPECT_FALSE(d_->transcribe.asr_speakers.empty());
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
}

TEST_F(TranscribeFlow, OcrWaitGivesUpOnceAfterItsLimit) {
  write_talk(talk_, 200, [](int) { return 440; });
  plain_options();
  d_->engine.ocr_busy = true;  // an OCR task that never ends
  const auto t0 = std::chrono::steady_clock::now();
  run(talk_);
  ASSERT_TRUE(wait([&] { return d_->transcribe.asr_done >= 1; }));
  // The first segment waited its whole (scaled) budget of 30 s.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, d_->time->scaled(std::chrono::seconds(30)));
  ASSERT_TRUE(wait([&] { return !d_->engine.asr_busy; }));
  EXPECT_EQ(d_->transcribe.asr_done, 4u);
  EXPECT_TRUE(d_->transcribe.ocr_wait.gave_up());
  EXPECT_EQ(d_->transcribe.ocr_wait.waited(), 1u);  // later segments never waited
  d_->engine.ocr_busy = false;
}

TEST_F(TranscribeFlow, StopAndClearMidRunLeaveNothingBusyAndShowNothingMore) {
  write_talk(talk_, 200, [](int) { return 440; });
  plain_options();
  // Each request takes 200 s of the engine's (scaled) time, 4 s of real time: a
  // loaded machine still stops it before its answer could arrive.
  set_scenarios(home_, "asr.slow=200000\n");
  for (bool clear : {false, true}) {
    run(talk_);
    ASSERT_TRUE(wait([&] { return engine_transcribing(); })) << clear;
    if (clear)
      d_->transcribe.clear_transform();
    else
      d_->transcribe.stop();
    EXPECT_FALSE(d_->engine.asr_busy) << clear;
    EXPECT_FALSE(d_->transcribe.asr_diarizing);
    EXPECT_EQ(d_->transcribe.asr_file_name.empty(), clear);
    // Once the engine is done with the request it was serving, its answer
    // (had the exchange not been closed) would have arrived: nothing shows.
    ASSERT_TRUE(wait([&] { return !engine_transcribing(); })) << clear;
    ASSERT_TRUE(wait([&] { return !d_->engine.sched_polling; }));
    QApplication::processEvents();
    EXPECT_TRUE(d_->transcribe.asr_segments.empty()) << clear;
    EXPECT_EQ(d_->transcribe.asr_done, 0u);
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(TranscribeFlow, CancelledPickerAndUnreadableFile) {
  write_talk(talk_, 10, [](int) { return 440; });
  plain_options();
  run(talk_);
  ASSERT_TRUE(idle());
  ASSERT_EQ(d_->transcribe.asr_segments.size(), 1u);
  // The dialog closed: nothing changes but the busy flag.
  d_->transcribe.pick_and_transcribe();
  EXPECT_FALSE(d_->engine.asr_busy);
  EXPECT_EQ(d_->transcribe.asr_segments.size(), 1u);
  // A file that is no audio fails at the start, with nothing stored.
  const fs::path junk = home_.path() / "notes.txt";
  quorvex::testing::write_file(junk, "not audio at all");
  run(junk);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(d_->transcribe.asr_error.has_value());
  EXPECT_FALSE(d_->transcribe.asr_error->render().empty());
  EXPECT_TRUE(d_->transcribe.asr_segments.empty());
  EXPECT_EQ(d_->transcribe.asr_file_name, "notes.txt");
  EXPECT_TRUE(wait([&] { return stored().size() == 1u; })) << "the failed run is recorded once";

  // Audio this process cannot read is refused by name as unreadable, not as
  // audio it cannot decode. (Root reads any mode, so the check is told.)
  tavorin_desktop::readable::testing::set_probe([](const fs::path& p) { return p.filename() != "talk.wav"; });
  run(talk_);
  ASSERT_TRUE(idle());
  tavorin_desktop::readable::testing::set_probe({});
  ASSERT_TRUE(d_->transcribe.asr_error.has_value());
  EXPECT_EQ(d_->transcribe.asr_error->render(),
            tavorin_desktop::i18n::trf("app.unreadable.source", {{"file", talk_.filename().string()}}));
  EXPECT_TRUE(d_->transcribe.asr_segments.empty());
  quorvex::testing::settle_background();
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(TranscribeFlow, SubtitlesExportAsSrtOrWebVttAndRevealTheirFolder) {
  write_talk(talk_, 20, two_speakers);
  d_->settings.word_timestamps[kModel] = true;
  d_->settings.diarization[kModel] = false;
  run(talk_);
  ASSERT_TRUE(idle());
  ASSERT_FALSE(d_->transcribe.asr_words.empty());
  fs::create_directories(home_.path() / "Downloads");
  const fs::path out = home_.path() / "Downloads";

  struct Case {
    const char* chosen;
    const char* written;
    const char* head;
  };
  const Case cases[] = {{"talk", "talk.srt", "1\n"}, {"talk.VTT", "talk.VTT", "WEBVTT"}};
  for (const Case& c : cases) {
    dialogs_->answers.push_back(QString::fromStdString((out / c.chosen).string()));
    const size_t shown = revealed_.size();
    d_->transcribe.export_subtitle();
    ASSERT_TRUE(wait([&] { return revealed_.size() == shown + 1 || d_->transcribe.export_error; })) << c.chosen;
    ASSERT_FALSE(d_->transcribe.export_error) << d_->transcribe.export_error->render();
    const auto& req = dialogs_->asked.back();
    EXPECT_EQ(req.kind, platform::DialogRequest::Kind::SaveFile);
    EXPECT_EQ(req.suggested_name, "talk.srt");
    EXPECT_EQ(req.start_dir.toStdString(), out.string());
    EXPECT_EQ(revealed_.back(), out) << "the folder is opened, never the file";
    const std::string text = quorvex::testing::read_file(out / c.written);
    EXPECT_TRUE(text.starts_with(c.head)) << c.chosen;
    // ffmpeg reads it back without a complaint.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + (out / c.written).string() + "' -f srt - 2>&1 >/dev/null";
    std::string errs;
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) errs.append(buf, n);
    EXPECT_EQ(::pclose(f), 0) << c.chosen;
    EXPECT_EQ(errs, "") << c.chosen;
  }
  EXPECT_FALSE(d_->transcribe.export_error.has_value());

  // A write that fails is shown, and nothing is revealed.
  dialogs_->answers.push_back(QString::fromStdString((out / "gone" / "talk.srt").string()));
  const size_t before = revealed_.size();
  d_->transcribe.export_subtitle();
  ASSERT_TRUE(wait([&] { return d_->transcribe.export_error.has_value(); }));
  {
    // The system's reason is worded in the UI language, its own words kept
    // as the detail; both follow a switch while shown.
    namespace i18n = tavorin_desktop::i18n;
    const bool was_english = i18n::english();
    const std::string path = (out / "gone" / "talk.srt").string();
    i18n::set_english(true);
    EXPECT_EQ(d_->transcribe.export_error->render(),
              "Couldn't save the subtitles to " + path + " (no such file or folder)");
    i18n::set_english(false);
    EXPECT_EQ(d_->transcribe.export_error->render(), "字幕没能保存到 " + path + "（找不到该文件或文件夹）");
    i18n::set_english(was_english);
    EXPECT_EQ(d_->transcribe.export_error_detail, std::error_code(ENOENT, std::generic_category()).message());
  }
  EXPECT_EQ(revealed_.size(), before);
  // A cancelled dialog writes nothing and changes nothing.
  d_->transcribe.dismiss_export_error();
  d_->transcribe.export_subtitle();
  QApplication::processEvents();
  EXPECT_FALSE(d_->transcribe.export_error.has_value());

  // Without Downloads the dialog opens on the home folder.
  fs::remove_all(out);
  d_->transcribe.export_subtitle();
  ASSERT_TRUE(wait([&] { return dialogs_->asked.back().start_dir.toStdString() == home_.path().string(); }));
}

// The words of `text` split at white space.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// What a program prints on standard output; its exit status in `status`.
std::string output_of(const std::string& cmd, int& status) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) {
    status = -1;
    return out;
  }
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  status = ::pclose(f);
  return out;
}

// The cue texts of a subtitle as another program reads them, one cue a line,
// with the speaker's label and any voice tag taken off.
std::string cue_words(const std::string& lines) {
  std::string out;
  for (std::string line : [&] {
         std::vector<std::string> v;
         std::string cur;
         for (char c : lines + "\n")
           if (c == '\n') {
             v.push_back(cur);
             cur.clear();
           } else {
             cur += c;
           }
         return v;
       }()) {
    std::string clean;
    bool tag = false;
    for (char c : line) {
      if (c == '<') tag = true;
      if (!tag) clean += c;
      if (c == '>') tag = false;
    }
    if (clean.starts_with("Speaker ")) clean = clean.substr(clean.find(": ") + 2);
    out += clean + " ";
  }
  return out;
}

// A punctuated transcript (capitals and full stops the words do not have):
// the exported subtitles hold every word as the transcript shows it, read back
// by ffmpeg and by a WebVTT parser, and the speakers' view reads the same.
TEST_F(TranscribeFlow, APunctuatedTranscriptExportsEveryWord) {
  write_talk(talk_, 70, two_speakers);
  d_->settings.word_timestamps[kModel] = true;
  d_->settings.punctuation[kModel] = true;
  d_->settings.diarization[kModel] = true;
  run(talk_);
  ASSERT_TRUE(idle());
  const auto& t = d_->transcribe;
  ASSERT_FALSE(t.asr_words.empty());
  const std::string shown = tavorin_desktop::transcribe::joined_text(t.asr_segments);
  ASSERT_TRUE(shown.starts_with("W440 w440")) << shown;
  ASSERT_TRUE(shown.ends_with(".")) << shown;
  const std::vector<std::string> want = tokens(shown);

  // The final view (speaker turns) spells the text as the live rows did.
  ASSERT_GE(t.asr_speakers.size(), 2u);
  std::string turns;
  for (const auto& s : t.asr_speakers) turns += s.text + " ";
  EXPECT_EQ(tokens(turns), want);

  fs::create_directories(home_.path() / "Downloads");
  const fs::path out = home_.path() / "Downloads";
  for (const char* name : {"talk.srt", "talk.vtt"}) {
    SCOPED_TRACE(name);
    dialogs_->answers.push_back(QString::fromStdString((out / name).string()));
    const size_t shown_before = revealed_.size();
    d_->transcribe.export_subtitle();
    ASSERT_TRUE(wait([&] { return revealed_.size() == shown_before + 1 || d_->transcribe.export_error; }));
    ASSERT_FALSE(d_->transcribe.export_error) << d_->transcribe.export_error->render();
    const std::string file = (out / name).string();

    // ffmpeg reads the file and writes its cues as SRT: the text lines are
    // the ones that hold neither the cue number nor the times.
    int status = 0;
    const std::string srt = output_of("ffmpeg -nostdin -v error -i '" + file + "' -f srt - 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    std::string texts;
    for (const auto& line : [&] {
           std::vector<std::string> v;
           std::string cur;
           for (char c : srt + "\n")
             if (c == '\n') {
               v.push_back(cur);
               cur.clear();
             } else if (c != '\r') {
               cur += c;
             }
           return v;
         }()) {
      if (line.empty() || line.find(" --> ") != std::string::npos ||
          line.find_first_not_of("0123456789") == std::string::npos)
        continue;
      texts += line + "\n";
    }
    EXPECT_EQ(tokens(cue_words(texts)), want) << srt;
  }

  // A WebVTT parser of its own reads the same cues.
  int status = 0;
  (void)output_of("/usr/bin/python3 -c 'import webvtt' 2>/dev/null", status);
  if (status != 0) GTEST_SKIP() << "python3-webvtt is not installed (scripts/setup.sh installs it)";
  const std::string parsed = output_of(
      "/usr/bin/python3 -c 'import sys, webvtt\nfor c in webvtt.read(sys.argv[1]): print(c.text.replace(\"\\n\", \" \"))' '" +
          (out / "talk.vtt").string() + "'",
      status);
  ASSERT_EQ(status, 0) << parsed;
  EXPECT_EQ(tokens(cue_words(parsed)), want) << parsed;
}

TEST_F(TranscribeFlow, NoWordsNoExportAndNoModelNoRun) {
  write_talk(talk_, 10, [](int) { return 440; });
  plain_options();
  run(talk_);
  ASSERT_TRUE(idle());
  const size_t asked = dialogs_->asked.size();
  d_->transcribe.export_subtitle();  // a transcript without word timestamps
  QApplication::processEvents();
  EXPECT_EQ(dialogs_->asked.size(), asked);

  // The model gone: the task is refused and the page offers a download.
  d_->models.installed_ids.clear();
  d_->models.installed_ids.insert("something-else");
  d_->transcribe.pick_and_transcribe();
  EXPECT_FALSE(d_->engine.asr_busy);
  EXPECT_EQ(d_->models.needs_model_domain, data::Domain::Asr);
  EXPECT_EQ(dialogs_->asked.size(), asked);
}

}  // namespace

}  // namespace transcribe_flow_test
