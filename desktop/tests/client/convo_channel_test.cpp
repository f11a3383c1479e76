// What a chat turn drains from its stream at once is joined before the window
// applies it: runs of deltas become one, nothing else moves or merges.
#include "desktop/src/flows/convo_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace convo_channel_test {

namespace {

using tavorin_desktop::serve::StreamEvent;
namespace cc = tavorin_desktop::convo_channel;

StreamEvent d(const char* t) { return StreamEvent::Delta{t}; }
StreamEvent done() { return StreamEvent::Done{std::nullopt, std::string("m"), true}; }
StreamEvent err(const char* t) { return StreamEvent::Error{t}; }

TEST(ConvoChannel, CoalesceJoinsRunsOfDeltasOnly) {
  struct Case {
    const char* what;
    std::vector<StreamEvent> in, out;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one delta", {d("a")}, {d("a")}},
      {"a run, in order", {d("ab"), d("c"), d("d€")}, {d("abcd€")}},
      {"the end stays after the text", {d("a"), d("b"), done()}, {d("ab"), done()}},
      {"an error between runs keeps its place", {d("a"), err("x"), d("b"), d("c")}, {d("a"), err("x"), d("bc")}},
      {"errors are never joined", {err("x"), err("y")}, {err("x"), err("y")}},
  };
  for (const Case& c : cases) EXPECT_EQ(cc::coalesce(c.in), c.out) << c.what;
}

}  // namespace

}  // namespace convo_channel_test
