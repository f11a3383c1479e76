// Subtitle cues and the SRT and WebVTT writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/subtitle.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"

namespace subtitle_test {

using quorvex::testing::LangGuard;

namespace {

namespace fs = std::filesystem;
using namespace tavorin_desktop::subtitle;
namespace i18n = tavorin_desktop::i18n;

// Inputs and expected cues share this one shape, so a row can be read as words in, cues out. The
// second member stays empty because the cue check below expects no surface.
WordTs w(std::string word, float start, float end) { return WordTs{std::move(word), std::nullopt, start, end}; }

// ---------- grouping ----------

TEST(GroupSentences, Cases) {
  // A cue spans from its first word's start to its last word's end. In the first row the comma
  // comes at 0.4 s and does not close, while the full stop ends the cue at 0.9 s. In the
  // six-second row the comma is met 6.5 s into the cue, so it closes there and stays in the text.
  struct Case {
    const char* name;
    // Words come mostly bare and are looked up in the text in order. A word that is not found
    // there gives no cue text and no time: with "foo" missing, the cue starts at 1.0, where "bar"
    // does.
    std::vector<WordTs> words;
    // The cue's spelling comes from here, not from the words. Four words of 8 letters reach the 32
    // character limit, so that cue ends at 4 s and the stop behind them belongs to neither
    // neighbour.
    std::string text;
    // Empty when either the words or the text are empty. An end before the start is raised to the
    // start: 5.0 to 4.0 becomes 5.0 to 5.0.
    std::vector<WordTs> cues;
  } cases[] = {
      {"comma too early, full stop closes",
       {w("你", 0.0f, 0.2f), w("好", 0.2f, 0.4f), w("世", 0.5f, 0.7f), w("界", 0.7f, 0.9f)},
       "你好，世界。",
       {w("你好，世界。", 0.0f, 0.9f)}},
      {"ASCII full stop is no cue punctuation",
       {w("Hello", 0.0f, 0.5f), w("world.", 0.5f, 1.0f), w("Next", 1.0f, 1.5f), w("one", 1.5f, 2.0f)},
       "Hello, world. Next one",
       {w("Hello, world. Next one", 0.0f, 2.0f)}},
      {"32 characters close on the word; the stop after it is dropped",
       {w("aaaaaaaa", 0, 1), w("bbbbbbbb", 1, 2), w("cccccccc", 2, 3), w("dddddddd", 3, 4), w("eeee", 4, 5)},
       "aaaaaaaabbbbbbbbccccccccdddddddd。eeee",
       {w("aaaaaaaabbbbbbbbccccccccdddddddd", 0, 4), w("eeee", 4, 5)}},
      {"characters are code points, not bytes",
       {w("一二三四五六七八九十一二三四五六", 0, 1), w("七八九十一二三四五六七八九十一二", 1, 2), w("尾", 2, 3)},
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二尾",
       {w("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二", 0, 2), w("尾", 2, 3)}},
      {"a 12 second span closes on the word that reaches it",
       {w("w1", 0.0f, 1.0f), w("w2", 11.0f, 12.0f), w("w3", 12.0f, 13.0f)},
       "w1 w2 w3",
       {w("w1 w2", 0.0f, 12.0f), w("w3", 12.0f, 13.0f)}},
      {"a comma after 6 seconds closes and ends the cue",
       {w("one", 0.0f, 3.0f), w("two", 3.0f, 6.5f), w("three", 7.0f, 8.0f)},
       "one two, three",
       {w("one two,", 0.0f, 6.5f), w("three", 7.0f, 8.0f)}},
      {"leading text that no word covers is dropped",
       {w("hello", 1.0f, 2.0f)},
       "[music] hello",
       {w("hello", 1.0f, 2.0f)}},
      {"a word missing from the text is given up for the next one",
       {w("foo", 0.0f, 1.0f), w("bar", 1.0f, 2.0f)},
       "bar",
       {w("bar", 1.0f, 2.0f)}},
      {"empty words are skipped",
       {w("", 0.0f, 1.0f), w("a", 1.0f, 2.0f), w("", 2.0f, 3.0f), w("b", 3.0f, 4.0f)},
       "a b",
       {w("a b", 1.0f, 4.0f)}},
      {"each white-space character is one blank inside a cue and trimmed at its ends",
       {w("a", 0, 1), w("b", 1, 2)},
       "\u3000a\n\t b ",
       {w("a   b", 0, 2)}},
      {"a cue never ends before it starts",
       {w("x", 5.0f, 4.0f)},
       "x",
       {w("x", 5.0f, 5.0f)}},
      {"no words", {}, "text", {}},
      {"no text", {w("a", 0, 1)}, "", {}},
      {"case and punctuation of the text are its own: every word stays",
       {w("hello", 0.0f, 0.5f), w("world", 0.5f, 1.0f)},
       "Hello, world.",
       {w("Hello, world.", 0.0f, 1.0f)}},
      {"the punctuated text of a recogniser that capitalises",
       {w("w440", 0.0f, 0.5f), w("w440", 0.6f, 1.0f), w("w880.", 1.2f, 1.5f)},
       "W440 w440 w880.",
       {w("W440 w440 w880.", 0.0f, 1.5f)}},
      {"Unicode case folding, the final sigma included",
       {w("école", 0.0f, 1.0f), w("σοφος", 1.0f, 2.0f), w("ǆ", 2.0f, 3.0f)},
       "ÉCOLE ΣΟΦΟΣ ǅ",
       {w("ÉCOLE ΣΟΦΟΣ ǅ", 0.0f, 3.0f)}},
      {"quotes and brackets around a word go with it",
       {w("quote", 0.0f, 1.0f), w("aside", 1.0f, 2.0f), w("end", 2.0f, 3.0f)},
       "“Quote” (aside) end…",
       {w("“Quote” (aside) end…", 0.0f, 3.0f)}},
      {"a word's own punctuation need not be in the text",
       {w("¿qué?", 0.0f, 1.0f), w("nada", 1.0f, 2.0f)},
       "Qué nada",
       {w("Qué nada", 0.0f, 2.0f)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cues = group_sentences(c.words, c.text);
    // Fatal on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(cues.size(), c.cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
      EXPECT_EQ(cues[i].word, c.cues[i].word);
      EXPECT_FLOAT_EQ(cues[i].start, c.cues[i].start);
      EXPECT_FLOAT_EQ(cues[i].end, c.cues[i].end);
      // The cue text goes into the word member alone, even where its spelling differs from the
      // words that made it.
      EXPECT_EQ(cues[i].surface, std::nullopt);
    }
  }
}

// The speakers' turns read as the transcript reads: the engine builds their
// texts from the bare words, the desktop spells them again from the text.
TEST(GroupSentences, SpeakerTurnsAreSpelledAsTheTranscript) {
  // The first three differ from the text in case and punctuation and must still be found; the
  // fourth does not occur there at all.
  const std::vector<WordTs> words = {w("hello", 0.0f, 0.5f), w("world", 0.5f, 1.0f), w("again", 2.0f, 2.5f),
                                     w("missing", 3.0f, 3.5f)};
  // The line feed sits at offset 13, between "world." and "Again!", so the second turn below has
  // to be joined across a line break.
  const std::string text = "Hello, world.\nAgain!";
  const auto spans = word_spans(words, text);
  // One entry per word, with an empty one for a word not found, so that spans and words share
  // their index.
  ASSERT_EQ(spans.size(), 4u);
  // Spans are half-open and take in the punctuation that touches the word: "Hello," is offsets 0
  // to 5, and the blank at 6 belongs to no span.
  EXPECT_EQ(spans[0], (Span{0, 6}));   // "Hello,"
  EXPECT_EQ(spans[1], (Span{7, 13}));  // "world."
  EXPECT_EQ(spans[2], (Span{14, 20})); // "Again!"
  EXPECT_EQ(spans[3], std::nullopt);

  // The turns carry the bare words, with times that match them: the second runs from 0.5 to 2.5
  // and so covers "world" and "again".
  std::vector<SpeakerSeg> turns = {{"SPEAKER_00", "hello", 0.0f, 0.5f},
                                   {"SPEAKER_01", "world again", 0.5f, 2.5f},
                                   {"SPEAKER_00", "missing", 3.0f, 3.5f}};
  const auto spelled = respelled(turns, words, text);
  // A turn that cannot be spelled from the text is kept, not dropped.
  ASSERT_EQ(spelled.size(), 3u);
  EXPECT_EQ(spelled[0].text, "Hello,");
  EXPECT_EQ(spelled[1].text, "world. Again!") << "on one line";
  EXPECT_EQ(spelled[2].text, "missing") << "a turn the text does not spell keeps the engine's words";
  // Respelling replaces the text alone; speaker and times pass through.
  EXPECT_EQ(spelled[1].speaker, "SPEAKER_01");
  EXPECT_FLOAT_EQ(spelled[1].start, 0.5f);
}

// ---------- labels ----------

TEST(SpeakerLabel, NumbersCountFromOneAndOddIdsStayAsTheyAre) {
  // The number at the end of the id is read and raised by one; zeros in front do not count towards
  // its size. 4294967294 gives 4294967295, the largest 32-bit value. One more would not fit, so
  // from x4294967295 on the id is shown as it stands, as is an id without digits. An empty id
  // gives the bare word.
  struct Case {
    const char* id;
    const char* en;
    const char* zh;
  } cases[] = {
      {"SPEAKER_00", "Speaker 1", "说话人 1"},
      {"7", "Speaker 8", "说话人 8"},
      {"spk_0000000000002", "Speaker 3", "说话人 3"},
      {"x4294967294", "Speaker 4294967295", "说话人 4294967295"},
      {"x4294967295", "x4294967295", "x4294967295"},
      {"x99999999999", "x99999999999", "x99999999999"},
      {"spk", "spk", "spk"},
      {"", "Speaker", "说话人"},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends the English guard before the Chinese one is made, so the two do not
      // overlap.
      LangGuard en(true);
      EXPECT_EQ(speaker_label(c.id), c.en) << c.id;
    }
    LangGuard zh(false);
    EXPECT_EQ(speaker_label(c.id), c.zh) << c.id;
  }
}

// A "<" is changed when a letter or a slash follows it, as in "<b>" and "</i>". Before a blank, a
// digit or the end of the text it stays.
TEST(SrtSafeName, BreaksArrowsAndTagOpenersAreReplaced) {
  // The carriage return and the line feed become one blank each, hence two blanks between A and B.
  EXPECT_EQ(srt_safe_name("A\r\nB-->C"), "A  B\uFF0D\uFF0D\uFF1EC");
  // The arrow is matched at the second hyphen, so the first hyphen and the last ">" are left over
  // unchanged.
  EXPECT_EQ(srt_safe_name("--->>"), "-\uFF0D\uFF0D\uFF1E>");
  EXPECT_EQ(srt_safe_name("plain"), "plain");
  // Only a "<" that could open a tag changes; the last one ends the text.
  EXPECT_EQ(srt_safe_name("<b> </i> 1 < 2 <3 <"), "\uFF1C" "b> \uFF1C/i> 1 < 2 <3 <");
}

// ---------- writers ----------

// One fixture that holds the edge cases both writers must get right.
std::vector<WordTs> fixture_cues() {
  // Seven cues, of which the zero-length one is not written; the count of six timing lines in the
  // ffmpeg test depends on that. A cue added or removed here changes both golden files and that
  // count.
  return {
      w("你好，世界。", 0.0f, 0.9f),
      w("zero length", 3.0f, 3.0f),  // left out, takes no number
      w("a<b & c>d", 4.0f, 5.0f),
      w("on the boundary", 5.0f, 7.0f),  // midpoint 6.0 = end of an earlier segment
      w("late start", 3723.4567f, 3723.8f),
      w("last segment end", 3724.0f, 3726.0f),  // midpoint 3725.0 = end of the last segment
      w("hundred hours", 360000.0f, 360004.0f),
  };
}

// The texts are empty because the writers take the words from the cues and need just id and times
// from here. The third id needs its line break and arrow replaced, and the fourth has no id to
// number. The gap from 2.0 to 3.5 and the time after 3725.0 have no speaker.
std::vector<SpeakerSeg> fixture_speakers() {
  return {
      {"SPEAKER_00", "", 0.0f, 2.0f},
      {"SPEAKER_01", "", 3.5f, 6.0f},
      {"A\r\nB-->C", "", 3723.0f, 3723.9f},
      {"", "", 3724.0f, 3725.0f},
  };
}

fs::path golden(const char* name) { return fs::path(QV_CLIENT_TESTS_DIR) / "golden" / name; }

// Runs ffmpeg with one demuxer on the file and converts it to SRT; returns
// ffmpeg's exit status and fills `srt` and `errors`.
int ffmpeg_read(const fs::path& file, const char* demuxer, std::string& srt, std::string& errors) {
  // Holds ffmpeg's messages, as popen hands back standard output alone.
  quorvex::testing::TempDir dir;
  const fs::path err = dir.path() / "err.txt";
  // With "-v error" a good read leaves the message file empty, which the caller checks. The single
  // quotes keep a path with blanks as one argument.
  const std::string cmd = std::string("ffmpeg -nostdin -v error -f ") + demuxer + " -i '" + file.string() +
                          "' -f srt - 2>'" + err.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  // No process was started, so both strings are left as the caller passed them.
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) srt.append(buf, n);
  // Waits for the command to end, so the message file is complete before it is read. The value is
  // a wait status, in which 0 means a normal exit with code 0.
  const int status = pclose(p);
  errors = quorvex::testing::read_file(err);
  return status;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". `what` must not be empty, or the
// search would stay at one position.
size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + what.size())) ++n;
  return n;
}

TEST(SubtitleWriters, SrtMatchesTheGoldenFile) {
  // The labels follow the interface language, so the guard has to stand before the writer runs;
  // the golden files hold the Chinese ones.
  LangGuard zh(false);
  EXPECT_EQ(to_srt(fixture_cues(), fixture_speakers()), quorvex::testing::read_file(golden("edge_cases.srt")));
}

TEST(SubtitleWriters, VttMatchesTheGoldenFile) {
  LangGuard zh(false);
  EXPECT_EQ(to_vtt(fixture_cues(), fixture_speakers()), quorvex::testing::read_file(golden("edge_cases.vtt")));
}

TEST(SubtitleWriters, FfmpegReadsBothGoldenFilesWithoutError) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char* file;
    const char* demuxer;
  } cases[] = {{"edge_cases.srt", "srt"}, {"edge_cases.vtt", "webvtt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Declared inside the loop because ffmpeg_read appends to `srt`; text left from the first file
    // would double the counts of the second.
    std::string srt, errors;
    EXPECT_EQ(ffmpeg_read(golden(c.file), c.demuxer, srt, errors), 0);
    EXPECT_EQ(errors, "");
    // Every written cue came through, with its times.
    EXPECT_EQ(count_of(srt, " --> "), 6u);
    // 3723.4567 s is 1 h, 2 min and 3.4567 s, rounded to 457 ms. The next check, 360000 s, is 100
    // hours, so the hour field must be able to grow past two digits.
    EXPECT_NE(srt.find("01:02:03,457 --> 01:02:03,800"), std::string::npos);
    EXPECT_NE(srt.find("100:00:00,000 --> 100:00:04,000"), std::string::npos);
  }
}

// The blocks of a subtitle file (the text between blank lines), each split
// into its lines; a WebVTT header block is left out.
std::vector<std::vector<std::string>> blocks_of(const std::string& file) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> block;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    // A last line without a line feed runs to the end of the file.
    if (nl == std::string::npos) nl = file.size();
    std::string line = file.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) {
      // Several blank lines in a row add no empty block, which is why calling front() on a stored
      // block below is allowed.
      if (!block.empty()) out.push_back(std::move(block));
      // A moved-from vector has unspecified contents, so it is emptied before the next block is
      // gathered.
      block.clear();
    } else {
      block.push_back(std::move(line));
    }
  }
  // The last block counts even when no blank line follows it.
  if (!block.empty()) out.push_back(std::move(block));
  if (!out.empty() && out.front().front() == "WEBVTT") out.erase(out.begin());
  return out;
}

// The cue texts of ffmpeg's SRT rendering of a file, as plain text (markup
// that ffmpeg understood is gone), each cue's lines joined by "\n".
std::vector<std::string> ffmpeg_texts(const fs::path& file, std::string& errors) {
  quorvex::testing::TempDir dir;
  const fs::path err = dir.path() / "err.txt";
  // No demuxer is named here, unlike in ffmpeg_read, so ffmpeg settles the input format itself.
  const std::string cmd =
      "ffmpeg -nostdin -v error -i '" + file.string() + "' -c:s text -f srt - 2>'" + err.string() + "'";
  std::string srt;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) srt.append(buf, n);
    // A failed run leaves a note even if ffmpeg printed nothing, so the caller's check for empty
    // errors still fails.
    if (pclose(p) != 0) errors += "ffmpeg failed. ";
  }
  errors += quorvex::testing::read_file(err);
  std::vector<std::string> texts;
  for (const auto& b : blocks_of(srt)) {
    std::string t;
    for (size_t i = 2; i < b.size(); ++i) t += (i > 2 ? "\n" : "") + b[i];
    texts.push_back(t);
  }
  return texts;
}

// Text and speaker names that would break a cue: both files keep every cue
// whole (one timing line, one text line), and ffmpeg reads back the same
// cues with the same texts. A plain cue after the awkward one shows a cue
// that was split or swallowed.
TEST(SubtitleWriters, AwkwardTextAndSpeakerNamesKeepEveryCueWhole) {
  LangGuard en(true);
  // Looked up once. Without ffmpeg the checks on the written text still run for both formats, and
  // the skip is reported after them.
  const bool have_ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  struct Case {
    const char* name;
    // Every line break character becomes a blank of its own: "para\r\n\r\nnext" has four of them
    // and reads back with four blanks.
    std::string text;
    std::string speaker;   // the engine's id; empty: the cue has no speaker
    // SRT has no escapes, so an arrow or a tag opener is shown in full-width characters. In "3 <
    // 4" a blank follows the "<", so it stays.
    std::string srt_seen;  // the awkward cue as an SRT reader shows it
    // WebVTT can escape these characters, so the reader gets them back as typed, entity-like text
    // such as "&amp;" included.
    std::string vtt_seen;  // ... and a WebVTT reader (which drops the voice)
  } cases[] = {
      {"arrow in the text", "go --> there", "", "go \uFF0D\uFF0D\uFF1E there", "go --> there"},
      {"a tag in the text", "<b>bold</b> stays text", "", "\uFF1C""b>bold\uFF1C/b> stays text",
       "<b>bold</b> stays text"},
      {"ampersand and greater-than", "fish & chips > 3 < 4", "", "fish & chips > 3 < 4", "fish & chips > 3 < 4"},
      {"less-than before a letter", "a<b & c>d", "", "a\uFF1C""b & c>d", "a<b & c>d"},
      {"entity-like text stays as written", "&amp; &lt;", "", "&amp; &lt;", "&amp; &lt;"},
      {"line feed in the text", "line one\nline two", "", "line one line two", "line one line two"},
      {"blank line in the text", "para\r\n\r\nnext", "", "para    next", "para    next"},
      {"line feed in a speaker name", "hello", "Ann\nLee", "Ann Lee: hello", "hello"},
      {"greater-than in a speaker name", "hi", "A>B", "A>B: hi", "hi"},
      {"arrow and tag in a speaker name", "hi", "<i>x-->y", "\uFF1Ci>x\uFF0D\uFF0D\uFF1Ey: hi", "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WordTs> cues = {w(c.text, 1.0f, 2.0f), w("after", 3.0f, 4.0f)};
    std::vector<SpeakerSeg> speakers;
    // The awkward cue's midpoint, 1.5, lies inside this segment and the plain cue's, 3.5, does
    // not, so "after" is expected without a name.
    if (!c.speaker.empty()) speakers.push_back({c.speaker, "", 0.5f, 2.5f});
    struct Written {
      const char* ext;
      std::string text;
      size_t lines_per_cue;  // SRT: number, timing, text; WebVTT: timing, payload
      std::string seen;
    } files[] = {{"srt", to_srt(cues, speakers), 3, c.srt_seen}, {"vtt", to_vtt(cues, speakers), 2, c.vtt_seen}};
    for (const auto& f : files) {
      SCOPED_TRACE(f.ext);
      const auto blocks = blocks_of(f.text);
      // A line break left in a text or name could split a cue and show up here as an extra block.
      ASSERT_EQ(blocks.size(), 2u) << f.text;
      for (const auto& b : blocks) {
        // The timing line is the last but one: index 1 of 3 in SRT, index 0 of 2 in WebVTT. The
        // loop below relies on this count.
        ASSERT_EQ(b.size(), f.lines_per_cue) << f.text;
        // Only the timing line may hold an arrow.
        for (size_t i = 0; i < b.size(); ++i)
          EXPECT_EQ(b[i].find("-->") != std::string::npos, i == f.lines_per_cue - 2) << b[i];
      }
      if (!have_ffmpeg) continue;
      quorvex::testing::TempDir dir;
      const fs::path file = dir.path() / (std::string("cues.") + f.ext);
      quorvex::testing::write_file(file, f.text);
      std::string errors;
      EXPECT_EQ(ffmpeg_texts(file, errors), (std::vector<std::string>{f.seen, "after"})) << f.text;
      EXPECT_EQ(errors, "");
    }
  }
  if (!have_ffmpeg) GTEST_SKIP() << "ffmpeg not installed: files checked without reading them back";
}

TEST(SubtitleWriters, CuesWithoutTextAreLeftOut) {
  // White space alone counts as no text. The third cue is still numbered 1, so cues left out use
  // up no number.
  const std::vector<WordTs> cues = {w("", 0.0f, 1.0f), w(" \n", 1.0f, 2.0f), w("x", 2.0f, 3.0f)};
  const std::vector<SpeakerSeg> who = {{"SPEAKER_00", "", 0.0f, 3.0f}};
  LangGuard en(true);
  EXPECT_EQ(to_srt(cues, who), "1\n00:00:02,000 --> 00:00:03,000\nSpeaker 1: x\n\n");
  EXPECT_EQ(to_vtt(cues, {}), "WEBVTT\n\n00:00:02.000 --> 00:00:03.000\nx\n\n");
}

TEST(SubtitleWriters, EnglishPrefixNegativeTimesAndEmptyInput) {
  LangGuard en(true);
  // The negative start is written as zero. The midpoint of the times as given is 0.5, inside the
  // segment from 0 to 1.
  const std::vector<WordTs> cues = {w("hi", -1.0f, 2.0f)};
  const std::vector<SpeakerSeg> who = {{"SPEAKER_00", "", 0.0f, 1.0f}};
  EXPECT_EQ(to_srt(cues, who), "1\n00:00:00,000 --> 00:00:02,000\nSpeaker 1: hi\n\n");
  EXPECT_EQ(to_vtt(cues, who), "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\n<v Speaker 1>hi</v>\n\n");
  EXPECT_EQ(to_srt({}, who), "");
  // A WebVTT file needs its header even without cues, whereas an SRT file without cues is empty.
  EXPECT_EQ(to_vtt({}, who), "WEBVTT\n\n");
}

TEST(SubtitleWriters, StampsRoundHalfAwayFromZero) {
  // 0.0025 s is exactly 2.5 ms in float arithmetic: rounded up, not to even.
  const std::vector<WordTs> cues = {w("x", 0.0025f, 59.9996f)};
  // 59.9996 s is 59999.6 ms and rounds to 60000, which has to carry into the minutes; rounding the
  // seconds by themselves would print 60.
  EXPECT_EQ(to_srt(cues, {}), "1\n00:00:00,003 --> 00:01:00,000\nx\n\n");
}

}  // namespace

}  // namespace subtitle_test
