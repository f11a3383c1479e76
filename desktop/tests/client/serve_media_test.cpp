// Transcription, diarization and OCR requests against the stand-in engine,
// which derives its answers from the audio and images it is sent.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/src/wav.h"
#include "desktop/src/system/http.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/multipart.h"
#include "desktop/src/rules/ocr_text.h"
#include "desktop/src/engine/ocr.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/standin_server.h"
#include "desktop/tests/client/png_header.h"
#include "testsupport/temp_home.h"

namespace serve_media_test {

using quorvex::testing::LangGuard;

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::serve;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

// Looks the text up at the moment of the call, so an expected message comes from the language in
// force just then. Comparing against the table rather than a literal keeps these checks valid when
// the wording changes.
std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

struct Tone {
  double start, end;  // seconds
  int hz;
};

// Silence with sine tones where asked, 16 kHz.
std::vector<std::int16_t> audio(double seconds, const std::vector<Tone>& tones) {
  // Value-initialised to zero, which is the silence between tones; 2.0 s gives 32,000 samples.
  std::vector<std::int16_t> s(static_cast<size_t>(seconds * 16000));
  // Samples are written by index with no bounds check, so a tone must end within the given length.
  // Overlapping tones overwrite each other rather than mix.
  for (const Tone& t : tones)
    for (size_t i = static_cast<size_t>(t.start * 16000); i < static_cast<size_t>(t.end * 16000); ++i)
      s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * t.hz * double(i) / 16000));
  return s;
}

// Members are built in the order they are declared: the home folder exists before the server
// starts, and the time scale is set only after it. GoogleTest builds a new fixture for each test,
// so scenarios written into one test's home do not reach the next.
class Media : public ::testing::Test {
 protected:
  LangGuard en{true};
  TempHome home;
  StandinServer server;
  // Only the commands run after the server started go faster, and only for
  // this test: a later test in the binary sees the stand-in's own pace.
  quorvex::testing::ScopedEnv scale{"QUORVEX_STANDIN_TIME_SCALE", "0.01"};
};

// The tolerance of 0.02 s is 320 samples at 16 kHz, which leaves room for the engine placing a
// tone's edges slightly off.
void expect_word(const subtitle::WordTs& w, const std::string& word, double start, double end) {
  EXPECT_EQ(w.word, word);
  EXPECT_NEAR(w.start, start, 0.02) << w.word;
  EXPECT_NEAR(w.end, end, 0.02) << w.word;
}

TEST_F(Media, TranscriptionHonoursItsOptions) {
  const auto pcm = audio(2.0, {{0.2, 0.6, 440}, {1.0, 1.5, 880}});
  auto plain = transcribe_pcm(pcm, "asr-small", false, false, std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->text, "w440 w880");
  EXPECT_TRUE(plain->words.empty());
  // One request gives one timing entry; audio sent in two pieces gives two, as the halving test
  // below checks.
  ASSERT_EQ(plain->timings.size(), 1u);

  auto full = transcribe_pcm(pcm, "asr-small", true, true, std::string("会议记录"));
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->text, "(context: 会议记录) W440 w880.");
  ASSERT_EQ(full->words.size(), 2u);
  // The word stays in its bare form even though the text now reads "W440"; capitals and
  // punctuation show up in the text and in the surface form only.
  expect_word(full->words[0], "w440", 0.2, 0.6);
  expect_word(full->words[1], "w880", 1.0, 1.5);
  EXPECT_EQ(full->words[1].surface, "w880.");

  // A context that was sent would come back as a "(context: ...)" prefix, as in the request above,
  // so the plain text here shows that whitespace alone counts as no context.
  auto blank_context = transcribe_pcm(pcm, "asr-small", false, false, std::string(" \n "));
  ASSERT_TRUE(blank_context.ok());
  EXPECT_EQ(blank_context->text, "w440 w880");  // not sent
}

TEST_F(Media, FileBytesHoldingBoundaryTextArriveWhole) {
  // Samples whose bytes spell the old fixed boundary and a forged closing
  // delimiter, then a tone the engine must still hear.
  auto pcm = audio(1.5, {{1.0, 1.4, 660}});
  const std::string forged = "\r\n------quorvexDesktopBoundaryQwErTy0520--\r\n----quorvexDesktopBoundary";
  // The pointer counts 16-bit samples, so the text starts at sample 1600, or 0.1 s. Its 70 bytes
  // cover 35 samples and end far before the tone at sample 16,000.
  std::memcpy(pcm.data() + 1600, forged.data(), forged.size());
  auto out = transcribe_pcm(pcm, "asr", true, false, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // Only the last word is checked, because the forged bytes are themselves non-silent samples and
  // might be heard as something.
  ASSERT_FALSE(out->words.empty());
  expect_word(out->words.back(), "w660", 1.0, 1.4);

  // And the engine does refuse a body whose boundary occurs inside a part.
  const auto wav = quorvex_audio::wav::to_wav(audio(0.5, {}), 16000);
  // The delimiter is glued to the end of the file bytes with no line break before it, and the body
  // is assembled by hand so that this clash really reaches the engine.
  const std::string file = std::string(wav.begin(), wav.end()) + "--XYZ";
  http::Request req;
  req.headers = {{"Content-Type", "multipart/form-data; boundary=XYZ"}, {"Authorization", auth_header()}};
  req.body = "--XYZ\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nasr\r\n"
             "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--XYZ--\r\n";
  req.method = "POST";
  req.url = server.base() + "/v1/audio/transcriptions";
  auto o = http::perform(req);
  // A refusal is still a completed exchange; the response may be read only once this holds.
  ASSERT_TRUE(o.complete());
  EXPECT_EQ(o.response->status, 400) << o.response->body;
}

TEST_F(Media, BusyEngineIsAskedAgain) {
  const auto pcm = audio(1.0, {{0.2, 0.5, 440}});
  {
    // Two busy answers and then a real one: three posts, with waits of 1 s and 2 s between them.
    set_scenarios(home, "asr.busy=2\n");
    size_t posts = 0;
    std::vector<std::chrono::milliseconds> waits;
    // Kept in a named variable because the view passed to build_multipart does not own the bytes.
    const auto wav = quorvex_audio::wav::to_wav(pcm, 16000);
    const auto [body, type] = build_multipart(
        "asr", std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), "chunk.wav", false,
        false, nullptr);
    PostFn real = post_to(base_url() + "/v1/audio/transcriptions", type, std::chrono::seconds(30), false);
    // The post is counted and then really sent, while the wait is only recorded, so the test sees
    // the full unscaled delays without sleeping through them.
    auto out = transcribe_once([&](auto pieces) { ++posts; return real(pieces); },
                               [&](auto d) { waits.push_back(d); }, false, body);
    ASSERT_TRUE(std::holds_alternative<TranscribeResult>(out));
    EXPECT_EQ(std::get<TranscribeResult>(out).text, "w440");
    EXPECT_EQ(posts, 3u);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));
  }
  // A hundred busy answers outlast the retries, so the call ends with the message for an engine
  // that stays busy.
  set_scenarios(home, "asr.busy=100\n");
  auto gave_up = transcribe_pcm(pcm, "asr", false, false, std::nullopt, /*time_scale=*/0.01);
  ASSERT_FALSE(gave_up.ok());
  EXPECT_EQ(gave_up.error().message(), text_of("serve.err.engine_busy_persistent"));
}

TEST_F(Media, TooLargePieceIsSentInHalves) {
  // 48,000 samples; the engine takes at most 30,000.
  set_scenarios(home, "asr.max-samples=30000\n");
  // The cut falls at 1.5 s, in the silence between the tones, so each half of 24,000 samples fits
  // the limit and holds one whole word. The texts are joined by a line break, and times from the
  // second half are moved on by 1.5 s.
  const auto pcm = audio(3.0, {{0.3, 0.8, 440}, {2.0, 2.6, 880}});
  auto out = transcribe_pcm(pcm, "asr", true, false, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->text, "w440\nw880");
  ASSERT_EQ(out->words.size(), 2u);
  expect_word(out->words[0], "w440", 0.3, 0.8);
  expect_word(out->words[1], "w880", 2.0, 2.6);  // 0.5–1.1 s into the second half
  EXPECT_EQ(out->timings.size(), 2u);

  // Halving 48,000 samples gives 24,000, 12,000, 6,000 and then 3,000, so four rounds would be
  // needed to get under 5,000. The call gives up before going that far.
  set_scenarios(home, "asr.max-samples=5000\n");
  auto too_dense = transcribe_pcm(pcm, "asr", false, false, std::nullopt);
  ASSERT_FALSE(too_dense.ok());
  EXPECT_EQ(too_dense.error().message(), text_of("serve.err.input_too_large"));

  set_scenarios(home, "asr.fail=recogniser out of memory\n");
  auto failed = transcribe_pcm(pcm, "asr", false, false, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "recogniser out of memory");
}

TEST_F(Media, OnePitchCanBeMadeToFail) {
  // Only audio that holds the named pitch fails, wherever it comes in a run.
  set_scenarios(home, "asr.fail-pitch=660\n");
  auto other = transcribe_pcm(audio(1.0, {{0.2, 0.6, 440}}), "asr", false, false, std::nullopt);
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_EQ(other->text, "w440");
  // The 440 Hz tone comes first and could be recognised, yet the whole call fails: no partial text
  // is returned.
  auto hit = transcribe_pcm(audio(1.0, {{0.2, 0.4, 440}, {0.6, 0.9, 660}}), "asr", false, false, std::nullopt);
  ASSERT_FALSE(hit.ok());
  EXPECT_EQ(hit.error().message(), "the recogniser failed on this audio");
}

TEST_F(Media, DiarizationTurnsAndFailures) {
  const auto pcm = audio(3.0, {{0.2, 0.6, 440}, {0.8, 1.2, 440}, {1.6, 2.0, 880}, {2.3, 2.7, 440}});
  const auto wav = quorvex_audio::wav::to_wav(pcm, 16000);
  // The words come from a transcription of the same audio, so their times line up with the speech
  // the diarizer hears.
  auto words = transcribe_pcm(pcm, "asr", true, false, std::nullopt);
  ASSERT_TRUE(words.ok()) << words.error().message();
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& w : words->words) arr.push_back({{"word", w.word}, {"start", w.start}, {"end", w.end}});

  auto turns = diarize_audio("diar", wav, arr.dump());
  ASSERT_TRUE(turns.ok()) << turns.error().message();
  // Four words make three turns: the two neighbouring 440 Hz words share a speaker and merge into
  // one turn from 0.2 to 1.2 s, across the pause. The last 440 Hz word gets SPEAKER_00 again, but
  // as a turn of its own because another speaker came between.
  ASSERT_EQ(turns->size(), 3u);
  EXPECT_EQ((*turns)[0].speaker, "SPEAKER_00");
  EXPECT_EQ((*turns)[0].text, "w440 w440");
  EXPECT_NEAR((*turns)[0].start, 0.2, 0.02);
  EXPECT_NEAR((*turns)[0].end, 1.2, 0.02);
  EXPECT_EQ((*turns)[1].speaker, "SPEAKER_01");
  EXPECT_EQ((*turns)[2].speaker, "SPEAKER_00");

  struct Case {
    const char* scenario;
    std::string words;
    std::string error;
  };
  // A degraded reply counts as a failure, and its reason is passed on exactly as sent, leading
  // space included.
  const std::vector<Case> cases = {
      {"", "", text_of("serve.err.diarize_no_word_ts")},  // turns without words to align
      {"diarize.max-samples=1000", arr.dump(), text_of("serve.err.diarize_too_large")},
      {"diarize.degraded= the speaker model is missing", arr.dump(), " the speaker model is missing"},
      {"diarize.fail=diarizer crashed", arr.dump(), "diarizer crashed"},
  };
  for (const Case& c : cases) {
    set_scenarios(home, std::string(c.scenario) + "\n");
    auto out = diarize_audio("diar", wav, c.words);
    ASSERT_FALSE(out.ok()) << c.scenario;
    EXPECT_EQ(out.error().message(), c.error) << c.scenario;
  }
  // A reason made only of spaces does not count as degraded, so the turns are accepted. This also
  // relies on set_scenarios replacing the earlier settings, or the crash from the last case would
  // still apply.
  set_scenarios(home, "diarize.degraded=  \n");
  auto blank = diarize_audio("diar", wav, arr.dump());
  EXPECT_TRUE(blank.ok());
}

using quorvex::testing::png;

TEST_F(Media, OcrReplyForms) {
  TempDir dir;
  const auto img = dir.path() / "scan \"final\".png";
  write_file(img, png(640, 480));

  auto full = serve::ocr(img, "ocr-model");
  ASSERT_TRUE(full.ok()) << full.error().message();
  ASSERT_EQ(full->segments.size(), 2u);
  // Each segment is either text or a table, and the accessor has to be checked before it is
  // dereferenced.
  ASSERT_TRUE(full->segments[0].text());
  // The quotes of the file name arrive escaped, inside the part header.
  EXPECT_EQ(full->segments[0].text()->text, "Image scan %22final%22.png is 640x480 pixels");
  ASSERT_TRUE(full->segments[1].table());
  EXPECT_NE(full->segments[1].table()->html.find("<td>640</td><td>480</td>"), std::string::npos);
  // The engine's tables are the shape the work area draws as a table.
  EXPECT_TRUE(tavorin_desktop::ocr_text::table_shaped(full->segments[1].table()->html));
  // The same table appears twice: as HTML in its segment and as a pipe row in the markdown.
  EXPECT_NE(full->markdown.find("| 640 | 480 |"), std::string::npos);
  EXPECT_TRUE(full->timings);

  set_scenarios(home, "ocr.text-only\n");
  auto text_only = serve::ocr(img, "ocr-model");
  ASSERT_TRUE(text_only.ok()) << text_only.error().message();
  ASSERT_EQ(text_only->segments.size(), 1u);
  // With no segments in the reply, the text becomes a single segment equal to the markdown.
  EXPECT_EQ(text_only->markdown, text_only->segments[0].text()->text);

  set_scenarios(home, "ocr.segments-only\n");
  auto segments_only = serve::ocr(img, "ocr-model");
  ASSERT_TRUE(segments_only.ok()) << segments_only.error().message();
  EXPECT_EQ(segments_only->segments.size(), 2u);
  // The reverse is not done: markdown is left empty rather than rebuilt from the segments.
  EXPECT_EQ(segments_only->markdown, "");

  set_scenarios(home, "ocr.table=<table><tr><td><img src=\"x.png\"></td></tr></table>\n");
  auto odd_table = serve::ocr(img, "ocr-model");
  ASSERT_TRUE(odd_table.ok()) << odd_table.error().message();
  ASSERT_TRUE(odd_table->segments.at(1).table());
  // The table's HTML is handed over unchanged, image tag and all, so whoever displays it must
  // decide what to accept.
  EXPECT_EQ(odd_table->segments[1].table()->html, "<table><tr><td><img src=\"x.png\"></td></tr></table>");

  set_scenarios(home, "ocr.fail=page too blurry\n");
  auto failed = serve::ocr(img, "ocr-model");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "page too blurry");

  // The failing scenario is still set, so getting the read error instead of "page too blurry"
  // shows that the unreadable file is reported ahead of any engine answer.
  auto missing = serve::ocr(dir.path() / "nope.png", "ocr-model");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), text_of("serve.err.read_file"));
}

}  // namespace

}  // namespace serve_media_test
