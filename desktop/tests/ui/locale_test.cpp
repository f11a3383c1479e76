// Numbers in the window and in what the desktop reads keep a decimal point
// under a user locale that writes a decimal comma.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/src/config.h"
#include "common/src/numtext.h"
#include "desktop/src/rules/records.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/rules/timings.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/locale_guard.h"

namespace locale_test {

using namespace tavorin_desktop;
using quorvex::testing::LangGuard;
using quorvex::testing::LocaleGuard;

namespace {

TEST(CommaLocale, ShownNumbersUseAPointAndReadNumbersAreReadWithOne) {
  LocaleGuard de(quorvex::testing::kCommaLocale);
  if (!de.ok()) GTEST_SKIP() << quorvex::testing::kCommaLocale << " is not installed (Debian: locales-all)";
  // The locale is really in force: the C library now writes a comma.
  char probe[16];
  // One and a half has a fraction digit, so the separator is bound to show up in the probe.
  // Without this check a locale that failed to take effect would let the rows below pass for the
  // wrong reason.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");

  // The readout row expects the English words "first token" and "load", so the language has to be
  // set before the rows are evaluated.
  LangGuard en(true);
  constexpr uint64_t GiB = 1ULL << 30;
  timings::Timings t;
  t.tok_per_s = 20;
  t.ttft_ms = 1500;
  t.load_ms = 2000;
  const std::string cpuinfo = "model name\t: Test CPU\n";
  // 16777216 kB divided by 1024 twice is 16, which the summary row shows as "16G". In the same row
  // 3072 GiB divided by 1024 gives "3.0T".
  const std::string meminfo = "MemTotal: 16777216 kB\n";
  // Each row holds a function, called in the loop below. The lambdas capture the locals by
  // reference, which works because the loop runs in the same scope.
  struct Shown {
    const char* name;
    std::function<std::string()> text;
    std::string want;
  } shown[] = {
      {"timings readout", [&] { return timings::Timings::readout_line(t, false).value_or(""); },
       "20 tok/s (incl. read-in) \xC2\xB7 first token 1.5s \xC2\xB7 load 2.0s"},
      {"disk size in tebibytes", [] { return os::size_text(1536 * GiB); }, "1.5T"},
      {"hardware summary",
       [&] { return os::hardware_from({"pc", cpuinfo, meminfo, 3072 * GiB})->summary; },
       "Test CPU \xC2\xB7 16G \xC2\xB7 3.0T"},
      {"fixed decimals", [] { return quorvex_common::numtext::fixed(1234.5678, 2); }, "1234.57"},
  };
  for (const auto& s : shown) EXPECT_EQ(s.text(), s.want) << s.name;

  struct Read {
    const char* name;
    std::function<double()> value;
    double want;
  } read[] = {
      {"engine reply", [] {
         return timings::Timings::parse(nlohmann::json::parse(R"({"timings": {"tok_per_s": 1.5}})"))->tok_per_s;
       }, 1.5},
      {"shared configuration", [] {
         return quorvex_common::config::Config::parse("memory_guard_max_gb = 1.5\n")->memory_guard_max_gb.value_or(0);
       }, 1.5},
      {"model parameters", [] { return data::parse_params_b("1.5B").value_or(0); }, 1.5},
      {"C-locale strtod", [] { return quorvex_common::numtext::strtod_c("1.5", nullptr); }, 1.5},
  };
  // Exact comparison of doubles is fine here because 1.5 has an exact binary form. A reader that
  // expected a comma would stop at the point and return 1, and a missing optional value becomes 0.
  for (const auto& r : read) EXPECT_EQ(r.value(), r.want) << r.name;
}

}  // namespace

}  // namespace locale_test
