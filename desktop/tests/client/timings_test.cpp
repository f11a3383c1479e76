/*
 * Checks how a reply's timings are read from JSON, merged over several records and put into one
 * line of text. The tests are mostly tables of rows, with expected records built by one helper and
 * compared whole. Reading falls back member by member, so one bad value does not lose the others.
 * Merging weights rates by time and needs enough measured time to keep a decode rate. The readout
 * depends on the interface language, so a guard sets it before each call.
 */
#include "desktop/src/rules/timings.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "desktop/src/rules/i18n.h"
#include "desktop/tests/client/lang_guard.h"

namespace timings_test {

using quorvex::testing::LangGuard;

namespace {

using tavorin_desktop::timings::Timings;
using nlohmann::json;

// The optional arguments keep "not measured" apart from 0. A time to first token of 0 is a real
// value and must survive parsing, while a missing load time is simply 0.
Timings make(double tps, std::optional<double> dec, std::optional<std::uint64_t> ttft,
             std::uint64_t elapsed, std::uint64_t load = 0) {
  Timings t;
  t.tok_per_s = tps;
  t.decode_tok_per_s = dec;
  t.ttft_ms = ttft;
  t.elapsed_ms = elapsed;
  t.load_ms = load;
  return t;
}

TEST(TimingsParse, NoTimingsObjectGivesNothing) {
  // The last reply is an array that holds an object with timings; it is not searched.
  for (const char* reply : {R"({})", R"({"timings": 3})", R"({"timings": [1,2]})",
                            R"({"timings": null})", R"([{"timings": {}}])"})
    EXPECT_FALSE(Timings::parse(json::parse(reply))) << reply;
}

TEST(TimingsParse, MembersAreReadLeniently) {
  struct Case {
    const char* timings;
    Timings want;
  };
  // A negative overall rate is kept, but a decode rate must be above 0 to count. Times must be
  // unsigned whole numbers in the JSON: 350.0 is refused although its value is whole, and so are
  // -1 and 1.5. The largest 64-bit value passes unchanged.
  const std::vector<Case> cases = {
      {R"({"tok_per_s": 12.5})", make(12.5, std::nullopt, std::nullopt, 0)},
      {R"({"tok_per_s": 7, "elapsed_ms": 900, "load_ms": 40, "ttft_ms": 120, "decode_tok_per_s": 31.5})",
       make(7, 31.5, 120, 900, 40)},
      {R"({"tok_per_s": -3})", make(-3, std::nullopt, std::nullopt, 0)},
      {R"({"tok_per_s": "fast", "decode_tok_per_s": 0})", make(0, std::nullopt, std::nullopt, 0)},
      {R"({"decode_tok_per_s": -2.0, "ttft_ms": 350.0})", make(0, std::nullopt, std::nullopt, 0)},
      {R"({"ttft_ms": -1, "elapsed_ms": -5, "load_ms": 1.5})", make(0, std::nullopt, std::nullopt, 0)},
      {R"({"ttft_ms": 0, "elapsed_ms": 18446744073709551615})",
       make(0, std::nullopt, 0, 18446744073709551615ull)},
  };
  for (const Case& c : cases) {
    auto got = Timings::parse(json{{"timings", json::parse(c.timings)}});
    ASSERT_TRUE(got) << c.timings;
    EXPECT_EQ(*got, c.want) << c.timings;
  }
  // Values that no JSON text can hold, but a document built in code can.
  auto inf = Timings::parse(json{{"timings", {{"tok_per_s", INFINITY}, {"decode_tok_per_s", INFINITY}}}});
  ASSERT_TRUE(inf);
  // An infinite rate is treated like a missing one: 0 for the overall rate, empty for the decode
  // rate.
  EXPECT_EQ(*inf, make(0, std::nullopt, std::nullopt, 0));
  // The same from an order-keeping document.
  auto o = Timings::parse(nlohmann::ordered_json::parse(R"({"timings": {"tok_per_s": 2}})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tok_per_s, 2.0);
}

TEST(TimingsMerge, WeightsRatesByTimeAndSumsTimes) {
  // No records give no result, not a record of zeros.
  EXPECT_FALSE(Timings::merge({}));

  struct Case {
    const char* what;
    std::vector<Timings> in;
    Timings want;
  };
  // The first row is (10*1000 + 20*3000) / 4000 = 17.5. A decode rate is weighted by elapsed time
  // less time to first token, here 1000 and 3000 ms. A record without either value still adds its
  // whole elapsed time to the window, so 1000 of 3000 ms measured is under half and the rate is
  // dropped. A first token later than the end gives a window of 0, where plain unsigned
  // subtraction would wrap.
  const std::vector<Case> cases = {
      {"rate weighted by elapsed time",
       {make(10, std::nullopt, std::nullopt, 1000), make(20, std::nullopt, std::nullopt, 3000)},
       make(17.5, std::nullopt, std::nullopt, 4000)},
      {"no elapsed time at all gives rate 0",
       {make(10, std::nullopt, std::nullopt, 0, 5), make(30, std::nullopt, std::nullopt, 0, 7)},
       make(0, std::nullopt, std::nullopt, 0, 12)},
      {"rounded to one decimal",
       {make(10, std::nullopt, std::nullopt, 1000), make(10.1, std::nullopt, std::nullopt, 2000)},
       make(10.1, std::nullopt, std::nullopt, 3000)},
      {"decode rate weighted by decoding time",
       {make(5, 40, 200, 1200), make(5, 10, 500, 3500)},
       make(5, 17.5, 200, 4700)},  // (40*1 + 10*3) / 4
      {"first record's ttft, even when absent there",
       {make(1, std::nullopt, std::nullopt, 100), make(1, std::nullopt, 50, 100)},
       make(1, std::nullopt, std::nullopt, 200)},
      {"first record's ttft, not the smallest",
       {make(1, std::nullopt, 900, 1000), make(1, std::nullopt, 50, 1000)},
       make(1, std::nullopt, 900, 2000)},
      {"less than half of the decoding window measured: no decode rate",
       {make(8, 30, 100, 1100), make(8, std::nullopt, std::nullopt, 2000)},  // 1 s of 3 s
       make(8, std::nullopt, 100, 3100)},
      {"exactly half measured keeps the decode rate",
       {make(8, 30, 100, 1100), make(8, std::nullopt, 100, 1100)},
       make(8, 30, 100, 2200)},
      {"decode rate without ttft is not measured",
       {make(8, 30, std::nullopt, 1000)},
       make(8, std::nullopt, std::nullopt, 1000)},
      {"ttft beyond elapsed counts as an empty window",
       {make(8, 30, 5000, 1000)},
       make(8, std::nullopt, 5000, 1000)},
  };
  for (const Case& c : cases) {
    auto got = Timings::merge(c.in);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(TimingsReadout, LinesInBothLanguages) {
  struct Case {
    Timings t;
    // When set, the first token time is left out and the rate is worded as processing speed.
    bool throughput;
    // Empty when there is nothing to show, as for a rate of 0.4, which rounds to 0.
    std::optional<std::string> en, zh;
  };
  // The decode rate goes before the overall one: the second row shows 41, not 3. Rates round to
  // whole numbers, 12.5 to 13, and times to tenths of a second, 240 ms to 0.2s. Not-a-number gives
  // no line, and 1e300 is held at the largest signed 64-bit value.
  const std::vector<Case> cases = {
      {make(12.5, std::nullopt, std::nullopt, 0), false,
       "13 tok/s (incl. read-in)", "13 tok/s（含读入）"},
      {make(3, 41.49, 240, 1000, 2500), false,
       "41 tok/s (writing) · first token 0.2s · load 2.5s",
       "41 tok/s（出字） · 首字 0.2s · 加载 2.5s"},
      {make(0, std::nullopt, 1234, 0), false, "first token 1.2s", "首字 1.2s"},
      {make(0, std::nullopt, 1234, 0), true, std::nullopt, std::nullopt},
      {make(99.5, 7, 10, 0, 0), true, "7 tok/s processed", "处理 7 tok/s"},
      {make(0.4, std::nullopt, std::nullopt, 0, 0), false, std::nullopt, std::nullopt},
      {make(0, std::nullopt, std::nullopt, 0, 100), true, "load 0.1s", "加载 0.1s"},
      {make(-20, std::nullopt, std::nullopt, 0, 0), false, std::nullopt, std::nullopt},
      {make(std::nan(""), std::nullopt, std::nullopt, 0, 0), false, std::nullopt, std::nullopt},
      {make(1e300, std::nullopt, std::nullopt, 0, 0), false,
       "9223372036854775807 tok/s (incl. read-in)", "9223372036854775807 tok/s（含读入）"},
  };
  for (const Case& c : cases) {
    {
      // The block ends this guard before the Chinese one below is made.
      LangGuard en(true);
      EXPECT_EQ(Timings::readout_line(c.t, c.throughput), c.en);
    }
    LangGuard zh(false);
    EXPECT_EQ(Timings::readout_line(c.t, c.throughput), c.zh);
  }
}

}  // namespace

}  // namespace timings_test
