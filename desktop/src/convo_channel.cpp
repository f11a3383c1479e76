/*
 * Runs a stream on its own detached thread and passes its events through a locked queue to one
 * receiver. The thread and the caller share ownership of the channel, so it outlives whichever
 * side leaves first. The sending side is closed on every path, since the receiver waits without a
 * time limit.
 */
#include "desktop/src/convo_channel.h"

#include <system_error>
#include <thread>

namespace tavorin_desktop::convo_channel {

bool Channel::send(serve::StreamEvent e) {
  {
    std::lock_guard lock(mu_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(e));
  }
  cv_.notify_one();
  return true;
}

void Channel::close_sender() {
  {
    std::lock_guard lock(mu_);
    sender_done_ = true;
  }
  cv_.notify_all();
}

void Channel::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_gone_ = true;
  queue_.clear();
}

std::vector<serve::StreamEvent> Channel::receive_some() {
  std::unique_lock lock(mu_);
  // Events still queued at the close are handed out first; the next call then returns the empty
  // vector that marks the end.
  cv_.wait(lock, [&] { return !queue_.empty() || sender_done_; });
  std::vector<serve::StreamEvent> out;
  out.reserve(queue_.size());
  for (auto& e : queue_) out.push_back(std::move(e));
  queue_.clear();
  return out;
}

std::shared_ptr<Channel> start_stream(StreamFn stream, std::string spawn_failure) {
  return start_checked_stream(
      [stream = std::move(stream)](const std::function<bool(serve::StreamEvent)>& send) {
        // The refusal is dropped here, so this kind of stream runs on to its end.
        stream([&send](serve::StreamEvent e) { (void)send(std::move(e)); });
      },
      std::move(spawn_failure));
}

std::shared_ptr<Channel> start_checked_stream(CheckedStreamFn stream, std::string spawn_failure) {
  auto ch = std::make_shared<Channel>();
  try {
    std::thread([ch, stream = std::move(stream)] {
      try {
        stream([&ch](serve::StreamEvent e) { return ch->send(std::move(e)); });
      } catch (...) {
        // The stream reports its own failures as events; nothing may escape a thread.
      }
      // Reached after an exception too, otherwise the receiver would wait forever.
      ch->close_sender();
    }).detach();
  } catch (const std::system_error&) {
    ch->send(serve::StreamEvent::Error{std::move(spawn_failure)});
    ch->close_sender();
  }
  return ch;
}

}  // namespace tavorin_desktop::convo_channel
