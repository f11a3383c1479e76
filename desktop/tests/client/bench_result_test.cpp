// Reading a benchmark result file into a BenchView.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "testsupport/temp_home.h"

namespace bench_result_test {

namespace serve = tavorin_desktop::serve;
namespace i18n = tavorin_desktop::i18n;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

namespace {

// Each test gets its own temporary directory, since GoogleTest builds a new fixture object per
// test. The figures under test reach bench_read as a real file on disk, so opening, parsing and
// mapping are exercised together.
class BenchRead : public ::testing::Test {
 protected:
  // The language is process-wide state. TaskLabels switches it, and a failed ASSERT can leave its
  // loop while English is on, so it is put back here; the other tests in this fixture expect the
  // Chinese labels.
  void TearDown() override { i18n::set_english(false); }

  // Every call writes to the same path, so a test can call it repeatedly and each read sees just
  // the latest text.
  std::optional<serve::BenchView> read(const std::string& json) {
    auto p = dir_.path() / "quorvex-bench-1-1.json";
    write_file(p, json);
    return serve::bench_read(p);
  }

  TempDir dir_;
};

TEST_F(BenchRead, ConvertsUnitsAndReadsEveryField) {
  auto v = read(R"({"task":"asr","model":{"id":"echo-asr-small"},"loadMs":1500,"peakRssBytes":3221225472,
    "recordId":"r-1","summary":{"ttftMs":1,"decodeTokPerS":2,"msPerPage":3,"outputTokPerS":4,
    "msPerItem":5,"itemsPerS":6,"realtimeFactor":7.5,"msPerAudioMin":8}})");
  ASSERT_TRUE(v);
  // 1500 ms divided by 1000 is 1.5, and 3221225472 bytes divided by 1024 three times is 3.0, so
  // the size is in binary gigabytes. Both results are exact in a double, which is why plain
  // equality is enough.
  EXPECT_EQ(v->load_secs, 1.5);
  EXPECT_EQ(v->peak_gb, 3.0);
  EXPECT_EQ(v->ttft_ms, 1);
  EXPECT_EQ(v->decode_tok_per_s, 2);
  EXPECT_EQ(v->ms_per_page, 3);
  EXPECT_EQ(v->output_tok_per_s, 4);
  EXPECT_EQ(v->ms_per_item, 5);
  EXPECT_EQ(v->items_per_s, 6);
  EXPECT_EQ(v->realtime_factor, 7.5);
  EXPECT_EQ(v->ms_per_audio_min, 8);
  EXPECT_EQ(v->model_id, "echo-asr-small");
  EXPECT_EQ(v->task, "asr");
  // The label is chosen from the task and the language in force; with no switch to English here it
  // is the Chinese one.
  EXPECT_EQ(v->task_label, "语音识别");
  EXPECT_EQ(v->record_id, "r-1");
  EXPECT_FALSE(v->endpoint);
}

TEST_F(BenchRead, LenientMembers) {
  // Integers and fractions are numbers; a number written as text is not; the
  // top-level figures are not looked for inside `summary`.
  auto v = read(R"({"loadMs":"1500","summary":{"ttftMs":180.5,"decodeTokPerS":"fast",
    "loadMs":1500,"peakRssBytes":1}, "model":{"id":7}, "recordId":12, "endpoint":null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ttft_ms, 180.5);
  EXPECT_FALSE(v->decode_tok_per_s);
  // The text "1500" at the top level counts as absent, and the proper number inside `summary` does
  // not stand in for it.
  EXPECT_FALSE(v->load_secs);
  EXPECT_FALSE(v->peak_gb);
  // An id of the wrong type becomes an empty string, while a wrong-typed recordId leaves its
  // optional unset.
  EXPECT_EQ(v->model_id, "");
  EXPECT_FALSE(v->record_id);
  EXPECT_FALSE(v->endpoint);
  EXPECT_EQ(v->task, "chat");
  EXPECT_EQ(v->task_label, "对话生成");
}

// Known tasks get a translated label. An unknown one, including "ASR" in capitals, passes through
// unchanged as its own label. An empty string is kept as the task, but a missing or non-text
// member falls back to "chat".
TEST_F(BenchRead, TaskLabels) {
  struct Case {
    std::string task_member;  // JSON text of the member, empty for none
    bool english;
    std::string task, label;
  };
  const Case cases[] = {
      {R"("task":"ocr",)", false, "ocr", "文档识别"},
      {R"("task":"embed",)", true, "embed", "Embedding"},
      {R"("task":"translate",)", true, "translate", "Translation"},
      {R"("task":"chat",)", true, "chat", "Chat"},
      {R"("task":"code_agent",)", false, "code_agent", "code_agent"},
      {R"("task":"ASR",)", false, "ASR", "ASR"},
      {R"("task":"",)", false, "", ""},
      {R"("task":3,)", true, "chat", "Chat"},
      {"", false, "chat", "对话生成"},
  };
  for (const auto& c : cases) {
    // The language has to be set before reading, because the label is stored in the view when the
    // file is read and not looked up later.
    i18n::set_english(c.english);
    // The member text brings its own trailing comma, so the empty case still yields valid JSON:
    // {"summary":{}}.
    auto v = read("{" + c.task_member + R"("summary":{}})");
    ASSERT_TRUE(v) << c.task_member;
    EXPECT_EQ(v->task, c.task) << c.task_member;
    EXPECT_EQ(v->task_label, c.label) << c.task_member;
  }
}

// The flag records whether the member is there with a value other than null. Its content does not
// matter: even `false` counts as present.
TEST_F(BenchRead, EndpointPresence) {
  EXPECT_TRUE(read(R"({"endpoint":{"url":"x"},"summary":{}})").value().endpoint);
  EXPECT_TRUE(read(R"({"endpoint":"remote","summary":{}})").value().endpoint);
  EXPECT_TRUE(read(R"({"endpoint":false,"summary":{}})").value().endpoint);
  EXPECT_FALSE(read(R"({"endpoint":null,"summary":{}})").value().endpoint);
}

TEST_F(BenchRead, ArrayTakesTheFirstResult) {
  auto v = read(R"([{"task":"ocr","summary":{"msPerPage":850}},{"task":"chat","summary":{"ttftMs":1}}])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->task, "ocr");
  EXPECT_EQ(v->ms_per_page, 850);
  // The second element has a ttftMs, so a value here would mean that results were merged.
  EXPECT_FALSE(v->ttft_ms);
}

// A view needs an object whose `summary` is itself an object. The last two cases hold the word
// "summary" in a bare string and in a nested array, where looking up a member would be
// meaningless.
TEST_F(BenchRead, NoResult) {
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"([{"task":"chat"}])",
      R"({"task":"chat"})",
      R"({"summary":[1,2]})",
      R"({"summary":null})",
      R"("summary")",
      R"([["summary"]])",
  };
  for (const char* c : cases) EXPECT_FALSE(read(c)) << c;
  // A file that cannot be opened gives the same empty result as one that cannot be used, so a
  // caller can't tell the two apart.
  EXPECT_FALSE(serve::bench_read(dir_.path() / "missing.json"));
}

TEST_F(BenchRead, DeeplyNestedFilesAreRefusedNotACrash) {
  // Reading such a file once overflowed the stack and took the window down.
  const size_t n = 100000;
  EXPECT_FALSE(read(std::string(n, '[') + std::string(n, ']')));
  EXPECT_FALSE(read("[" + std::string(n, '{') + "]"));
  // The result itself is complete here and the depth sits in a member the view does not use; the
  // whole file is refused all the same.
  EXPECT_FALSE(read(R"({"summary":{},"x":)" + std::string(n, '[') + std::string(n, ']') + "}"));
  // Nesting a real result file has is read as before.
  auto v = read(R"([{"summary":{"ttftMs":5},"extra":[[[[[[[[{"a":[1]}]]]]]]]]}])");
  // About a dozen levels of nesting, including the outer array and object, must stay below the
  // refusal limit.
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ttft_ms, 5);
}

TEST_F(BenchRead, ResultWithoutMetricsIsStillAView) {
  auto v = read(R"({"summary":{}})");
  ASSERT_TRUE(v);
  serve::BenchView empty;
  empty.task = "chat";
  empty.task_label = "对话生成";
  // Comparing whole views shows that reading fills in nothing but the default task and its label
  // when `summary` is empty.
  EXPECT_EQ(*v, empty);
}

}  // namespace

}  // namespace bench_result_test
