// The thread-to-thread channel: order, the two ways to close, refused sends and
// the timed receive, with a real second thread where waiting matters.
#include "desktop/src/system/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace channel_test {

namespace channel = tavorin_desktop::channel;
using namespace std::chrono_literals;

namespace {

using Ch = channel::Channel<std::string>;
using Kind = Ch::Next::Kind;

// Every item until the channel says it is closed.
std::vector<std::string> drain(Ch& ch) {
  std::vector<std::string> out;
  for (;;) {
    // Blocks until there is something to take or the channel is closed. An empty batch therefore
    // cannot mean "nothing yet", and it serves as the end signal.
    auto batch = ch.receive_some();
    if (batch.empty()) return out;
    out.insert(out.end(), batch.begin(), batch.end());
  }
}

TEST(Channel, ItemsFromAnotherThreadArriveInOrderThenTheCloseIsSeen) {
  Ch ch;
  constexpr int kCount = 5000;
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(ch.send(std::to_string(i)));
    ch.close_sender();
  });
  // Runs while the sender is still sending, so batches of varying size are joined here. It can
  // return only because the sender closes the channel after its last item.
  auto got = drain(ch);
  sender.join();
  ASSERT_EQ(got.size(), size_t(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[size_t(i)], std::to_string(i));
  // Closed for good: later receives return at once.
  EXPECT_TRUE(ch.receive_some().empty());
  EXPECT_EQ(ch.recv_for(10s).kind, Kind::Closed);
}

// The sender's close stops new items but keeps the queued ones. The timed receive takes just "a"
// and leaves "b" for the next call; Closed is reported once the queue is empty.
TEST(Channel, TheReceiverDrainsWhatWasSentBeforeTheSenderClosed) {
  Ch ch;
  ASSERT_TRUE(ch.send("a"));
  ASSERT_TRUE(ch.send("b"));
  ch.close_sender();
  EXPECT_FALSE(ch.send("late")) << "nothing may follow the sender's close";
  auto first = ch.recv_for(10s);
  ASSERT_EQ(first.kind, Kind::Event);
  EXPECT_EQ(first.event, "a");
  EXPECT_EQ(ch.receive_some(), std::vector<std::string>{"b"});
  EXPECT_EQ(ch.recv_for(10s).kind, Kind::Closed);
}

// The reference count shows who holds the item: 2 while it is queued, 1 after the receiver closes.
// Unlike the sender's close, this one throws the queue away.
TEST(Channel, ASendAfterTheReceiverLeftIsRefusedAndTheQueueIsDropped) {
  auto item = std::make_shared<int>(7);
  channel::Channel<std::shared_ptr<int>> ch;
  ASSERT_TRUE(ch.send(item));
  EXPECT_EQ(item.use_count(), 2);
  ch.close_receiver();
  EXPECT_EQ(item.use_count(), 1) << "queued items are let go with the receiver";
  EXPECT_FALSE(ch.send(item));
  EXPECT_EQ(item.use_count(), 1) << "a refused item is not kept";
  EXPECT_TRUE(ch.receive_some().empty());
}

TEST(Channel, AWaitingReceiveWakesForEachWayOfEnding) {
  struct Case {
    const char* name;
    // Plain function pointers suffice because the lambdas below capture nothing; each acts on the
    // channel it is handed.
    void (*act)(Ch&);
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"an item", [](Ch& ch) { (void)ch.send("x"); }, {"x"}},
      {"the sender's close", [](Ch& ch) { ch.close_sender(); }, {}},
      {"the receiver's own close from another thread", [](Ch& ch) { ch.close_receiver(); }, {}},
  };
  for (const auto& c : cases) {
    // A close cannot be undone, so every case needs a channel of its own.
    Ch ch;
    std::promise<void> waiting;
    auto got = std::async(std::launch::async, [&] {
      // Tells the main thread that the receive is about to start. It may not be blocked yet when
      // the action runs, and the expected result is the same in both orders.
      waiting.set_value();
      return ch.receive_some();
    });
    waiting.get_future().wait();
    c.act(ch);
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(got.get(), c.want) << c.name;
  }
}

TEST(Channel, ATimedReceiveGivesUpWithoutAnItemAndTakesOneThatComesInTime) {
  Ch ch;
  // Nothing is sent and nothing is closed, so the limit itself ends the wait; the event stays
  // empty and must not be read for this kind.
  auto empty = ch.recv_for(20ms);
  EXPECT_EQ(empty.kind, Kind::Timeout);
  EXPECT_FALSE(empty.event);

  std::thread later([&] {
    // Sent while the receive below waits (or before it starts): either way it
    // is taken within the limit.
    (void)ch.send("in time");
  });
  // The generous limit leaves room for a slow thread start; the call returns as soon as the item
  // is there.
  auto next = ch.recv_for(10s);
  later.join();
  ASSERT_EQ(next.kind, Kind::Event);
  EXPECT_EQ(next.event, "in time");
  EXPECT_EQ(ch.recv_for(5ms).kind, Kind::Timeout) << "still open: a timeout, not a close";
}

}  // namespace

}  // namespace channel_test
