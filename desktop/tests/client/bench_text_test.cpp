// The benchmark dialog's metric rows: which rows a task shows and how each
// number reads, in both languages.
#include "desktop/src/rules/bench_text.h"

#include <gtest/gtest.h>

#include "desktop/src/rules/i18n.h"

namespace bench_text_test {

namespace {

namespace bench_text = tavorin_desktop::bench_text;
namespace i18n = tavorin_desktop::i18n;
using bench_text::MetricRow;
using tavorin_desktop::serve::BenchView;

// Load time and peak memory are set for every task, so those two rows read the same in each case
// and the differences come from the task's own figures.
BenchView view(const std::string& task) {
  BenchView v;
  v.task = task;
  v.load_secs = 1.5;
  v.peak_gb = 3.0;
  return v;
}

// Restores the previous language on leaving the scope, also when an ASSERT returns early. The old
// value is taken in the initializer list, before the body changes the setting.
struct LangGuard {
  explicit LangGuard(bool en) : old(i18n::english()) { i18n::set_english(en); }
  ~LangGuard() { i18n::set_english(old); }
  bool old;
};

TEST(BenchText, RowsFollowTheTaskAndNumbersReadExactly) {
  LangGuard en(true);
  BenchView asr = view("asr");
  // Audio time is held in milliseconds but shown in seconds with one decimal: 61234 becomes "61.2
  // s".
  asr.ms_per_audio_min = 61234;
  asr.realtime_factor = 12.34;
  BenchView chat = view("chat");
  chat.ttft_ms = 215.4;
  // Decode speed goes through the free form, so 38.0 loses its fraction and 41.25 below keeps both
  // digits, while items per second always carry one decimal: 80 reads "80.0".
  chat.decode_tok_per_s = 38.0;
  BenchView tr = view("translate");
  // Milliseconds are rounded and not cut off: 99.6 reads "100 ms" and 215.4 reads "215 ms".
  tr.ttft_ms = 99.6;
  tr.decode_tok_per_s = 41.25;
  BenchView ocr = view("ocr");
  // 850.5 is an exact tie in binary and goes to the even neighbour, "850". The 12.25 below is the
  // same kind of tie at one decimal and reads "12.2".
  ocr.ms_per_page = 850.5;
  ocr.output_tok_per_s = 120.4;
  BenchView embed = view("embed");
  embed.ms_per_item = 12.25;
  embed.items_per_s = 80;
  BenchView other = view("rerank");
  other.ttft_ms = 5;  // not a row of this task

  struct Case {
    BenchView v;
    std::vector<MetricRow> rows;
  } cases[] = {
      {asr,
       {{"bench.m.load", "1.5 s"},
        {"bench.m.realtime", "12.3× 实时"},
        {"bench.m.audio_min", "61.2 s"},
        {"bench.m.peak", "3.0 GB"}}},
      {chat,
       {{"bench.m.load", "1.5 s"}, {"bench.m.ttft", "215 ms"}, {"bench.m.decode", "38 tok/s"},
        {"bench.m.peak", "3.0 GB"}}},
      {tr,
       {{"bench.m.load", "1.5 s"}, {"bench.m.ttft", "100 ms"}, {"bench.m.decode", "41.25 tok/s"},
        {"bench.m.peak", "3.0 GB"}}},
      {ocr,
       {{"bench.m.load", "1.5 s"}, {"bench.m.page", "850 ms"}, {"bench.m.output", "120.4 tok/s"},
        {"bench.m.peak", "3.0 GB"}}},
      {embed,
       {{"bench.m.load", "1.5 s"}, {"bench.m.item", "12.2 ms"}, {"bench.m.items", "80.0 条/s"},
        {"bench.m.peak", "3.0 GB"}}},
      {other, {{"bench.m.load", "1.5 s"}, {"bench.m.peak", "3.0 GB"}}},
  };
  // Comparing the complete vectors fixes the order and the number of rows as well: load first,
  // peak last, the task's own rows between them.
  for (const auto& c : cases) EXPECT_EQ(bench_text::metric_rows(c.v), c.rows) << c.v.task;
}

// An absent figure still gets its row. For a remote endpoint, load time and peak memory are said
// not to apply, but a missing first-token time is only "not measured", since that could have been
// measured remotely.
TEST(BenchText, AbsentFiguresSayWhyInTheLanguageInForce) {
  BenchView remote;
  remote.task = "chat";
  remote.endpoint = true;
  remote.decode_tok_per_s = 7.5;
  BenchView local = remote;
  // Differs from `remote` in this flag alone, so a changed text can come from nothing else.
  local.endpoint = false;
  {
    LangGuard en(true);
    EXPECT_EQ(bench_text::metric_rows(remote),
              (std::vector<MetricRow>{{"bench.m.load", "n/a (remote service)"},
                                      {"bench.m.ttft", "not measured"},
                                      {"bench.m.decode", "7.5 tok/s"},
                                      {"bench.m.peak", "n/a (remote service)"}}));
    EXPECT_EQ(bench_text::metric_rows(local)[0].value, "not measured");
  }
  LangGuard zh(false);
  EXPECT_EQ(bench_text::metric_rows(remote)[0].value, "不适用（测的是远端服务）");
  EXPECT_EQ(bench_text::metric_rows(remote)[1].value, "未测出");
}

// The text has just enough digits to read back as the same double: 0.1 stays "0.1", whole numbers
// get no decimal point, and very large values switch to an exponent with a sign.
TEST(BenchText, FreeFormIsTheShortestExactText) {
  struct {
    double v;
    const char* text;
  } cases[] = {{38.0, "38"}, {41.25, "41.25"}, {0.1, "0.1"}, {1e21, "1e+21"}, {-2.5, "-2.5"}};
  for (const auto& c : cases) EXPECT_EQ(bench_text::free_form(c.v), c.text) << c.v;
}

}  // namespace

}  // namespace bench_text_test
