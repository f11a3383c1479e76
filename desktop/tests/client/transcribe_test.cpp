// The plain parts of a transcription run: options, the transcript as segments
// arrive, the OCR wait, segment cutting, the work area's texts and the
// subtitle export's file rules.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/src/utf8.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/flows/transcribe.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"

namespace transcribe_test {

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::transcribe;
using quorvex::testing::LangGuard;
using quorvex::testing::TempDir;
using subtitle::SpeakerSeg;
using subtitle::WordTs;
namespace fs = std::filesystem;

// Checks the transcription rules on hand-built catalogs, segment results and word lists, with no
// engine running. The small builders make the inputs: one a catalog model, one an engine result,
// one a timed word. Results go through add_segment into rows, words and timings, and the later
// tests turn rows and words into copied text, cues and subtitle files. The cutting test drives the
// real splitter over synthetic samples, with a lambda in the engine's place. The last tests write
// into a temporary folder and run ffprobe and ffmpeg, so both must be on the path.
data::CatalogModel model(std::string id, std::string family = "fam") {
  data::CatalogModel m;
  m.id = std::move(id);
  m.family = std::move(family);
  m.category = "asr";
  return m;
}

// ------------------------------------------------------------------ options

TEST(TranscribeOptions, MapKeysMatchExactlyCatalogIdsIgnoringCase) {
  data::CatalogModel m = model("Whisper-Small");
  // This flag alone makes word timestamps the catalog's default: with an empty map the answer for
  // this model is yes.
  m.selfAligner = true;
  m.punctuation = false;
  m.diarization = true;
  const data::Catalog cat = {m};
  struct Case {
    const char* what;
    OptionMap map;
    std::string asked;
    bool word_ts;
  };
  // The map is looked up first, by the spelling that was asked for and not by the catalog's.
  // "whisper-small" finds its own key although the catalog says "Whisper-Small", while the key
  // "WHISPER-SMALL" is passed over and the catalog default stands. A model in neither place gets
  // no.
  const Case cases[] = {
      {"catalog default, id in another case", {}, "whisper-small", true},
      {"map under the exact id wins", {{"whisper-small", false}}, "whisper-small", false},
      {"map key in another case does not count", {{"WHISPER-SMALL", false}}, "whisper-small", true},
      {"unknown model, empty map", {}, "other", false},
      {"unknown model, map says yes", {{"other", true}}, "other", true},
  };
  for (const Case& c : cases) EXPECT_EQ(word_ts_enabled(cat, c.map, c.asked), c.word_ts) << c.what;
  // The catalog's false is only a default here, so a map entry of true turns punctuation on for
  // the same model.
  EXPECT_FALSE(punc_enabled(cat, {}, "whisper-small"));
  EXPECT_TRUE(punc_enabled(cat, {{"whisper-small", true}}, "whisper-small"));
  EXPECT_TRUE(diar_enabled(cat, {}, "WHISPER-small"));
}

TEST(TranscribeOptions, DiarizationAsksForWordsAndLongSegments) {
  data::CatalogModel m = model("asr");
  const data::Catalog cat = {m};
  data::Settings s;
  s.diarization["asr"] = true;
  // The two settings are set against each other on purpose: words are switched off, yet
  // diarization forces them back on, and the longer 90-second segments follow from that.
  s.word_timestamps["asr"] = false;
  const Options o = options_for(cat, s, "asr");
  EXPECT_TRUE(o.diarize);
  EXPECT_TRUE(o.words);
  EXPECT_EQ(segment_secs(o.words), 90u);
  EXPECT_EQ(segment_secs(false), 60u);
}

TEST(TranscribeOptions, HotWordsOnlyWithBiasingSwitchedOnForASupportingModel) {
  data::CatalogModel biased = model("asr-b");
  biased.biasing = true;
  const data::Catalog cat = {biased, model("asr-plain")};
  struct Case {
    const char* what;
    std::string model;
    OptionMap biasing;
    std::string hotwords;
    std::optional<std::string> context;
  };
  // Three conditions must hold together: the map says yes under the exact id asked for, the
  // catalog model supports biasing, and the hot words are not blank after trimming. Unlike word
  // timestamps, the map cannot grant what the catalog lacks, and the catalog cannot switch it on
  // by itself.
  const Case cases[] = {
      {"on, trimmed", "asr-b", {{"asr-b", true}}, "  张三 李四\n", "张三 李四"},
      {"white space only", "asr-b", {{"asr-b", true}}, " \t\n ", std::nullopt},
      {"off by default whatever the catalog says", "asr-b", {}, "words", std::nullopt},
      {"switched off", "asr-b", {{"asr-b", false}}, "words", std::nullopt},
      {"map key in another case", "asr-b", {{"ASR-B", true}}, "words", std::nullopt},
      {"model without biasing", "asr-plain", {{"asr-plain", true}}, "words", std::nullopt},
      {"model not in the catalog", "nope", {{"nope", true}}, "words", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(context_for(cat, c.biasing, c.hotwords, c.model), c.context) << c.what;
}

TEST(TranscribeOptions, CompanionAlignerIsTheFirstReadyCompanionOfTheFamily) {
  data::CatalogModel asr = model("Paraformer-Zh", "Paraformer");
  data::CatalogModel not_ready = model("aligner-a");
  not_ready.companion = true;
  not_ready.enhances = {"paraformer"};
  data::CatalogModel other_family = model("aligner-b");
  other_family.companion = true;
  other_family.ready = true;
  other_family.enhances = {"whisper"};
  data::CatalogModel good = model("aligner-c");
  good.companion = true;
  good.ready = true;
  good.enhances = {"sensevoice", "PARAFORMER"};
  data::CatalogModel later = good;
  later.id = "aligner-d";
  data::CatalogModel not_companion = model("aligner-e");
  not_companion.ready = true;
  not_companion.enhances = {"paraformer"};

  // The ready companions "aligner-c" and "aligner-d" both fit the family, so catalog order
  // decides. The three before them each miss one condition: not ready, another family, or not a
  // companion. Families compare without case, so "PARAFORMER" serves "Paraformer".
  const data::Catalog cat = {asr, not_ready, other_family, not_companion, good, later};
  EXPECT_EQ(companion_aligner_for(cat, "paraformer-zh"), "aligner-c");
  EXPECT_EQ(companion_aligner_for(cat, "missing"), std::nullopt);
  // With no fitting companion left, the answer is empty and does not fall back to an aligner of
  // another family.
  EXPECT_EQ(companion_aligner_for({asr, not_ready, other_family}, "Paraformer-Zh"), std::nullopt);

  EXPECT_TRUE(supports_word_timestamps(cat, "Paraformer-Zh"));  // through its aligner
  data::CatalogModel native = model("native");
  native.nativeWordTimestamps = true;
  data::CatalogModel self = model("self");
  self.selfAligner = true;
  // Either flag is enough by itself. "none" has neither, and no companion here serves its family,
  // so all three ways to word timestamps are closed to it.
  const data::Catalog two = {native, self, model("none")};
  EXPECT_TRUE(supports_word_timestamps(two, "NATIVE"));
  EXPECT_TRUE(supports_word_timestamps(two, "self"));
  EXPECT_FALSE(supports_word_timestamps(two, "none"));
}

// ------------------------------------------------------------------ transcript

serve::TranscribeResult result(std::string text, std::vector<WordTs> words = {}, int timings = 1) {
  serve::TranscribeResult r;
  r.text = std::move(text);
  r.words = std::move(words);
  // The entries differ (100 ms, 200 ms and so on), and passing 0 or 2 lets a test tell appended
  // entries from one entry per segment.
  for (int i = 0; i < timings; ++i) {
    timings::Timings t;
    t.elapsed_ms = 100u * static_cast<uint64_t>(i + 1);
    r.timings.push_back(t);
  }
  return r;
}

// The struct holds the surface form between the word and its times. The helper takes it last so
// that it can be left out.
WordTs word(std::string w, float a, float b, std::optional<std::string> surface = std::nullopt) {
  return WordTs{std::move(w), std::move(surface), a, b};
}

TEST(Transcript, SegmentsBuildRowsWordsAndTimings) {
  std::vector<Row> rows;
  std::vector<WordTs> words;
  std::vector<timings::Timings> run;

  // Word times in a result count from the start of their segment, and add_segment shifts them by
  // the start passed in: 2.0 in the segment at 180 s becomes 182.0.
  add_segment(rows, words, run, 0, 0.0f,
              result("Hello there.", {word("hello", 0.5f, 0.9f, "Hello"), word("there", 1.0f, 1.4f, "there.")}));
  add_segment(rows, words, run, 1, 60.0f, result("  \n ", {}, 1));  // blank: no row, still counted by the caller
  add_segment(rows, words, run, 2, 120.0f, quorvex::Error("engine busy"));
  add_segment(rows, words, run, 3, 180.0f, result("Again.", {word("again", 2.0f, 2.5f, "Again."), word("x", 3.0f, 3.1f)}, 2));
  add_segment(rows, words, run, 4, 240.0f, result("no surface", {word("no", 0.1f, 0.2f)}));

  // Five segments give four rows. The blank one leaves nothing, while the failed one keeps its
  // place in time with a notice numbered from its index: index 2 reads 第3段.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{0.0f, "Hello there.", false}));
  EXPECT_EQ(rows[1], (Row{120.0f, "[第3段 转写失败：engine busy]", true}));
  EXPECT_EQ(rows[2], (Row{180.0f, "Again.", false}));
  EXPECT_EQ(joined_text(rows), "Hello there.\n[第3段 转写失败：engine busy]\nAgain.\nno surface");

  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0].surface, "Hello");  // the first segment's first word: no line feed
  // The line feed goes in front of the surface form of a later segment's first word, so text built
  // from surface forms breaks where the rows do. The plain word stays untouched.
  EXPECT_EQ(words[2], word("again", 182.0f, 182.5f, "\nAgain."));
  EXPECT_EQ(words[3], word("x", 183.0f, 183.1f));  // only the first word of a segment
  EXPECT_EQ(words[4], word("no", 240.1f, 240.2f));  // no surface form to put it in front of
  EXPECT_EQ(run.size(), 5u);  // 1 + 1 (blank segment) + 2 + 1; a failure adds none

  const auto p = pieces(rows);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_TRUE(p[1].failed);
  EXPECT_EQ(history::transcript_text(p), joined_text(rows)) << "what is recorded is what is shown";
}

TEST(Transcript, FailureNoticeNumbersFromOne) {
  // The index counts from 0 and the notice from 1, so 11 is shown as 12. The reason is put in as
  // it stands.
  EXPECT_EQ(failure_text(0, "x"), "[第1段 转写失败：x]");
  EXPECT_EQ(failure_text(11, "超时"), "[第12段 转写失败：超时]");
}

TEST(Transcript, WordsJsonForTheDiarizer) {
  EXPECT_EQ(words_json({}), "[]");
  const std::string j = words_json({word("a", 0.25f, 0.5f, "A,"), word("b", 1.0f, 2.0f)});
  // The times are chosen to be exact in binary, so the whole text can be compared. A word without
  // a surface form has no such key, rather than a null.
  EXPECT_EQ(j, R"([{"word":"a","start":0.25,"end":0.5,"surface":"A,"},{"word":"b","start":1.0,"end":2.0}])");
  // A 32-bit time widened, not rounded to a short decimal.
  const auto parsed = nlohmann::json::parse(words_json({word("c", 0.1f, 0.2f)}));
  EXPECT_EQ(parsed[0]["start"].get<double>(), static_cast<double>(0.1f));
  // Bytes that are not UTF-8 do not cost the words.
  const auto bad = nlohmann::json::parse(words_json({word("x\xff", 0, 1)}));
  // The stray byte 0xFF comes out as U+FFFD, the replacement character, which keeps the JSON valid
  // and the rest of the word.
  EXPECT_EQ(bad[0]["word"], "x\xEF\xBF\xBD");
}

// ------------------------------------------------------------------ OCR wait

TEST(OcrWaitRule, EachSegmentWaitsUpToTheBudgetUntilTheFirstTimeOut) {
  using namespace std::chrono_literals;
  // Times are passed in, so the test never sleeps. Starting an hour after the clock's epoch keeps
  // t0 apart from a default time point.
  const auto t0 = OcrWait::Clock::time_point{} + 1h;
  OcrWait w(30s);
  using S = OcrWait::Step;
  EXPECT_EQ(w.check(false, t0), S::Go);  // nothing to wait for
  // Segment 1: OCR runs for 10 s, then ends.
  EXPECT_EQ(w.check(true, t0), S::Sleep);
  EXPECT_EQ(w.check(true, t0 + 10s), S::Sleep);
  EXPECT_EQ(w.check(false, t0 + 10200ms), S::Go);
  // Segment 2: the clock starts afresh, so 29.8 s after its own start it still waits.
  EXPECT_EQ(w.check(true, t0 + 20s), S::Sleep);
  // This segment began to wait at 20 s, so 49.8 s is 29.8 s into its budget. Counted from the
  // first segment's start it would be long over.
  EXPECT_EQ(w.check(true, t0 + 49800ms), S::Sleep);
  EXPECT_FALSE(w.gave_up());
  // Exactly 30 s after the start counts as used up, so the limit itself already means go.
  EXPECT_EQ(w.check(true, t0 + 50s), S::Go);  // the budget ran out: go ahead
  EXPECT_TRUE(w.gave_up());
  // Later segments never wait again in this run.
  EXPECT_EQ(w.check(true, t0 + 51s), S::Go);
  EXPECT_EQ(w.check(true, t0 + 200s), S::Go);
  // Only the two segments that slept are counted. The first check, with nothing to wait for, and
  // the checks after giving up add nothing.
  EXPECT_EQ(w.waited(), 2u);
}

// ------------------------------------------------------------------ cutting

// 200 s of 16 kHz audio: a loud tone, with short silences at 58, 118 and
// 178 s (the quiet points near the 60-second targets) and at 88 s.
class SynthSource : public quorvex_audio::split::SampleSource {
 public:
  // Reading goes on from where the last call stopped. The final block may come back short, and
  // after that the count is 0.
  quorvex::Result<size_t> read_samples(std::span<int16_t> out) override {
    size_t n = 0;
    for (; n < out.size() && at_ < kTotal; ++n, ++at_) {
      const double t = double(at_) / 16000;
      bool quiet = false;
      for (double q : {58.0, 88.0, 118.0, 178.0})
        if (t >= q && t < q + 0.5) quiet = true;
      // The peak of 6000 lies far inside the 16-bit range, so the cast cannot overflow, and the
      // tone is loud enough to stand out from the silences.
      out[n] = quiet ? 0 : static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t));
    }
    return n;
  }
  static constexpr uint64_t kTotal = 200 * 16000;

 private:
  uint64_t at_ = 0;
};

TEST(SegmentCutting, SegmentsCutAtQuietPointsAndAreSentOneAtATime) {
  struct Case {
    bool words;
    std::vector<float> starts;
  };
  // A cut lands late in the half-second silence, and the next target counts from that cut: 58.475
  // + 60 leads to the silence at 118 s, and 88.475 + 90 to the one at 178 s. The last segment is
  // what remains up to 200 s.
  const Case cases[] = {{false, {0, 58.475f, 118.475f, 178.475f}}, {true, {0, 88.475f, 178.475f}}};
  for (const Case& c : cases) {
    // The splitter takes ownership of the source and uses it up, so a fresh pair is made for each
    // case.
    quorvex_audio::split::Splitter sp(std::make_unique<SynthSource>(), segment_secs(c.words), kSearchSecs);
    Options o;
    o.model = "asr";
    o.words = c.words;
    std::vector<size_t> sizes;
    // Stands in for the engine. It numbers its replies by calls so far, so the text check in the
    // loop also shows that one call was made for the segment just returned.
    const SendFn send = [&](std::span<const int16_t> s, const Options& opts) -> quorvex::Result<serve::TranscribeResult> {
      EXPECT_EQ(opts.words, c.words);
      sizes.push_back(s.size());
      return result("seg " + std::to_string(sizes.size()));
    };
    std::vector<float> starts;
    uint64_t expect_index = 0;
    while (auto done = next_segment(sp, o, send)) {
      EXPECT_EQ(done->index, expect_index++);
      ASSERT_TRUE(done->outcome.ok());
      EXPECT_EQ(done->outcome->text, "seg " + std::to_string(sizes.size()));
      starts.push_back(done->start);
    }
    ASSERT_EQ(starts.size(), c.starts.size()) << "words " << c.words;
    // The cut point comes from a search for quiet and is not an exact sample position, so 0.05 s
    // of slack is allowed.
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 0.05) << i;
    // Only one segment's samples at a time, never more than target + window.
    for (size_t n : sizes) EXPECT_LE(n, (segment_secs(c.words) + kSearchSecs) * 16000u);
    EXPECT_FALSE(next_segment(sp, o, send).has_value());  // stays at the end
  }
}

// ------------------------------------------------------------------ texts

TEST(WorkAreaTexts, CopyTextPrefersSpeakerTurns) {
  LangGuard en(true);
  const std::vector<Row> rows = {{0, "one", false}, {61.5f, "two", false}};
  // Seconds are cut, not rounded: 61.5 shows as 01:01.
  EXPECT_EQ(copy_text(rows, {}), "[00:00] one\n[01:01] two");
  const std::vector<SpeakerSeg> turns = {{"SPEAKER_00", "hi", 1.2f, 2}, {"SPEAKER_01", "yo", 3700, 3701}};
  // Once there are speaker turns the rows are left out altogether. Labels count from 1, so
  // SPEAKER_00 is Speaker 1, and hours appear only when needed: 3700 s = 1 h + 1 min + 40 s.
  EXPECT_EQ(copy_text(rows, turns), "Speaker 1 [00:01] hi\nSpeaker 2 [1:01:40] yo");
}

TEST(WorkAreaTexts, BusyText) {
  LangGuard en(true);
  // Zero is treated like no value on both sides: no "(0 done)" for the count and no "0s" for the
  // time.
  EXPECT_EQ(busy_text(0, std::nullopt), "Transcribing…");
  EXPECT_EQ(busy_text(0, 0), "Transcribing…");
  EXPECT_EQ(busy_text(3, 0), "Transcribing… (3 done)");
  EXPECT_EQ(busy_text(3, 65), "Transcribing… (3 done) · 65s");
  EXPECT_EQ(busy_text(0, 1), "Transcribing… · 1s");
}

TEST(WorkAreaTexts, AudioFailuresShowInTheUiLanguage) {
  TempDir dir;
  quorvex::testing::write_file(dir.path() / "junk.wav", "this is not audio at all, just some text");
  quorvex::testing::write_file(dir.path() / "empty.mp3", "");
  struct Case {
    const char* file;
    const char* en;
    const char* zh;
  };
  // The reason after the colon is the system's own text, so it stays the same in both languages
  // and only the part before it is translated.
  const Case cases[] = {
      {"junk.wav", "Couldn't decode the audio (wav/mp3/flac/m4a/aac are supported)",
       "音频解码失败（支持 wav/mp3/flac/m4a/aac）"},
      {"empty.mp3", "The audio file is empty", "音频为空"},
      {"missing.flac", "Can't read the audio file: No such file or directory", "无法读取音频文件: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto opened = quorvex_audio::split::Splitter::open(dir.path() / c.file, segment_secs(false), kSearchSecs);
    ASSERT_FALSE(opened) << c.file;
    // One error is rendered twice. The language is picked when the text is made, not when the
    // error arises, so errors can be kept and shown later.
    for (const bool english : {true, false}) {
      LangGuard lang(english);
      EXPECT_EQ(audio_error_text(opened.error()), english ? c.en : c.zh) << c.file;
    }
  }
  LangGuard en(true);
  // A text the library does not fix is shown as it stands.
  EXPECT_EQ(audio_error_text(quorvex::Error("no decoder for codec foo")), "no decoder for codec foo");
  // The context added in Chinese is recognised and translated, while the cause behind it is kept
  // word for word.
  EXPECT_EQ(audio_error_text(quorvex::Error("Permission denied").context("建音频解码临时文件失败")),
            "Couldn't create the temporary audio file: Permission denied");
}

// ------------------------------------------------------------------ subtitle export

TEST(SubtitleExportRules, NamesFolderAndFormat) {
  // The order is the download folder, then the home folder, then an empty path when neither is
  // known.
  EXPECT_EQ(export_dir(fs::path("/h/Downloads"), fs::path("/h")), "/h/Downloads");
  EXPECT_EQ(export_dir(std::nullopt, fs::path("/h")), "/h");
  EXPECT_EQ(export_dir(std::nullopt, std::nullopt), "");

  EXPECT_EQ(suggested_name("meeting.m4a"), "meeting.srt");
  EXPECT_EQ(suggested_name("talk"), "talk.srt");
  // Only the last extension is replaced, so dots inside a name survive.
  EXPECT_EQ(suggested_name("a.b.wav"), "a.b.srt");
  EXPECT_EQ(suggested_name("file"), "file.srt");  // the fallback display name
  EXPECT_EQ(suggested_name(""), "subtitle.srt");

  struct Case {
    const char* chosen;
    const char* path;
    bool vtt;
  };
  // An extension is added only when there is none; a typed one stays, even .txt. The last
  // extension alone, in any case, selects VTT, so "talk.vtt.txt" is written as SRT.
  const Case cases[] = {
      {"/d/talk", "/d/talk.srt", false},     {"/d/talk.vtt", "/d/talk.vtt", true},
      {"/d/talk.VTT", "/d/talk.VTT", true},  {"/d/talk.Vtt", "/d/talk.Vtt", true},
      {"/d/talk.txt", "/d/talk.txt", false}, {"/d/talk.srt", "/d/talk.srt", false},
      {"/d/talk.vtt.txt", "/d/talk.vtt.txt", false},
  };
  for (const Case& c : cases) {
    const fs::path p = with_default_extension(c.chosen);
    EXPECT_EQ(p, c.path) << c.chosen;
    EXPECT_EQ(wants_vtt(p), c.vtt) << c.chosen;
  }
}

TEST(SubtitleExportRules, WordsBecomeCuesWhenGroupingFindsNone) {
  const std::vector<WordTs> words = {word("hello", 0.5f, 0.9f, " Hello, "), word("x", 1, 1.5f)};
  // The transcript text names none of the words: one cue per word.
  const auto cues = cues_for(words, {{0, "???", false}});
  ASSERT_EQ(cues.size(), 2u);
  // The cue text is the trimmed surface form, with the plain word used where there is none. The
  // times are the word's own.
  EXPECT_EQ(cues[0], word("Hello,", 0.5f, 0.9f));
  EXPECT_EQ(cues[1], word("x", 1, 1.5f));
  const auto grouped = cues_for(words, {{0, "hello x", false}});
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].word, "hello x");
}

// What ffmpeg makes of a subtitle file: its format name, or "" when it
// refuses it (any diagnostic counts as a refusal).
std::string ffmpeg_format(const fs::path& p) {
  // The options reduce the output to the bare format name. Errors are merged into the same pipe,
  // so a complaint spoils the name and the comparison fails.
  const std::string probe =
      "ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + p.string() + "' 2>&1";
  std::string out;
  if (FILE* f = ::popen(probe.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    if (::pclose(f) != 0) return "";
  }
  // The order of the redirections matters: stderr goes to the pipe first, and only then is stdout
  // dropped. The other way round both would vanish and no diagnostic would be seen. This pass
  // decodes the cues, where the probe above only names the format.
  const std::string convert = "ffmpeg -nostdin -v error -i '" + p.string() + "' -f srt - 2>&1 >/dev/null";
  std::string errs;
  if (FILE* f = ::popen(convert.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) errs.append(buf, n);
    // ffmpeg can report a bad cue and still exit with 0, so the exit status and the collected
    // messages are both checked.
    if (::pclose(f) != 0 || !errs.empty()) return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(SubtitleExportRules, WrittenFilesReadBackByFfmpeg) {
  LangGuard en(true);
  TempDir dir;
  // The second cue holds markup characters, which must not stop the written file from being read
  // back in either format.
  const std::vector<WordTs> cues = {word("Hello there.", 0.5f, 1.9f), word("<b>&</b> again", 2.0f, 3.0f)};
  const std::vector<SpeakerSeg> speakers = {{"SPEAKER_00", "Hello there.", 0.4f, 2.0f},
                                            {"SPEAKER_01", "again", 2.0f, 3.1f}};
  struct Case {
    const char* chosen;
    const char* written;
    const char* format;
  };
  const Case cases[] = {{"talk", "talk.srt", "srt"}, {"talk.VTT", "talk.VTT", "webvtt"}, {"t.vtt", "t.vtt", "webvtt"}};
  for (const Case& c : cases) {
    const fs::path p = with_default_extension(dir.path() / c.chosen);
    ASSERT_EQ(p, dir.path() / c.written);
    // The text builder gets the path as well as the cues, because the extension decides which
    // format it writes.
    ASSERT_TRUE(write_file(p, subtitle_file_text(p, cues, speakers)).ok());
    EXPECT_EQ(ffmpeg_format(p), c.format) << c.chosen;
  }
  // These are the very first bytes: a WebVTT file has to open with its signature, and SRT opens
  // with the first cue's number.
  EXPECT_TRUE(quorvex::testing::read_file(dir.path() / "talk.VTT").starts_with("WEBVTT"));
  EXPECT_TRUE(quorvex::testing::read_file(dir.path() / "talk.srt").starts_with("1\n"));
}

TEST(SubtitleExportRules, WriteReplacesWholeOrFailsWithAReason) {
  TempDir dir;
  const fs::path p = dir.path() / "a.srt";
  // The old text is longer than the new on purpose: writing over the start without truncating
  // would leave its tail behind.
  ASSERT_TRUE(write_file(p, "old text that is longer").ok());
  ASSERT_TRUE(write_file(p, "new").ok());
  EXPECT_EQ(quorvex::testing::read_file(p), "new");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Replacing a file through a temporary one can carry over that file's narrow mode, so the final
  // permissions are checked.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Parent folders are not created; the system's reason is handed back to the caller.
  auto missing = write_file(dir.path() / "no-such-folder" / "a.srt", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // A folder in the way: nothing replaced, no temporary file left behind.
  fs::create_directory(dir.path() / "taken.srt");
  ASSERT_FALSE(write_file(dir.path() / "taken.srt", "x").ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken.srt"));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // A leftover temporary file from the failed write would make this 3.
  EXPECT_EQ(entries, 2u);  // a.srt and the folder
}

}  // namespace

}  // namespace transcribe_test
