#pragma once
// The hand-over of one streamed answer from its stream thread to the turn
// that shows it: an unbounded queue of events with one sender and one
// receiver. The receiver's wait yields nothing once the sender has finished
// and every event is taken; a send after the receiver has gone is refused, so
// a stream thread whose turn was abandoned reads its reply to the end alone.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/serve_stream.h"

namespace tavorin_desktop::convo_channel {

class Channel {
 public:
  // False when the receiver has gone.
  bool send(serve::StreamEvent e);
  // The sender is finished; the receiver drains what is left.
  void close_sender();
  // The receiver is gone; later sends are refused.
  void close_receiver();
  // Waits without a limit for at least one event and takes every queued one,
  // in order; empty once the sender is finished and nothing is left.
  std::vector<serve::StreamEvent> receive_some();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<serve::StreamEvent> queue_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
};

// What a stream thread runs: the conversation's events, in order, into the
// callback.
using StreamFn = std::function<void(const std::function<void(serve::StreamEvent)>&)>;

// Starts one operating-system thread (detached) that runs `stream`, sending
// every event into a new channel and closing its sending side at the end.
// When the system refuses the thread, the channel holds a single Error event
// with `spawn_failure` and is already closed, so the turn still ends.
std::shared_ptr<Channel> start_stream(StreamFn stream, std::string spawn_failure);

// The same for a stream that wants to know when nobody listens any more: its
// sender answers false once the receiver has gone (a translation run then
// sends no further chunk).
using CheckedStreamFn = std::function<void(const std::function<bool(serve::StreamEvent)>&)>;
std::shared_ptr<Channel> start_checked_stream(CheckedStreamFn stream, std::string spawn_failure);

}  // namespace tavorin_desktop::convo_channel
