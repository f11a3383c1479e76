/*
 * Checks how an error builds its message from added contexts and how a result holds either a value
 * or an error; a default-constructed Result<void> counts as success.
 */
#include "common/src/error.h"

#include <gtest/gtest.h>

namespace error_test {

using quorvex::Error;
using quorvex::Result;

TEST(ErrorChain, ContextsStandBeforeTheCause) {
  // The context added last ends up outermost, so "outer" leads.
  Error e = Error("No such file").context("读取配置失败: /x").context("outer");
  EXPECT_EQ(e.message(), "outer: 读取配置失败: /x: No such file");
  EXPECT_EQ(e.outermost(), "outer");
  EXPECT_EQ(e.cause(), "No such file");
}

TEST(ErrorChain, ResultCarriesValueOrError) {
  Result<int> good = 5;
  Result<int> bad = Error("boom");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
  EXPECT_EQ(bad.value_or(7), 7);
  Result<void> v;
  EXPECT_TRUE(v.ok());
  Result<void> f = Error("x");
  EXPECT_FALSE(f.ok());
}

}  // namespace error_test
