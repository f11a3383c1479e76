#pragma once
// The hand-over from one thread to another, written once: an unbounded queue
// with one sending side and one receiving side, each of which can close.
//
//   sender thread                       receiving side
//   send(v)…          ──── queue ────▶  receive_some()   every queued item, waiting without limit
//   close_sender()                      recv_for(limit)   one item, waiting at most `limit`
//                                       close_receiver()  drops what is queued, refuses later sends
//
// After close_sender() the receiver still drains everything that was sent and
// then learns that nothing more will come (an empty receive_some(), or Closed).
// After close_receiver() every send() is refused, so a sender whose receiver
// has gone can tell and finish its work alone instead of filling a queue nobody
// reads. Any thread may call any member; the blocking ones wait on a condition
// variable, never by polling.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavorin_desktop::channel {

template <class T>
class Channel {
 public:
  // What recv_for() got.
  struct Next {
    enum class Kind { Event, Timeout, Closed } kind;
    std::optional<T> event;  // Kind::Event only
  };

  // Queues `v`. False, and `v` is dropped, when the receiver has gone or the
  // sender has already closed.
  bool send(T v) {
    {
      std::lock_guard lock(mu_);
      if (receiver_gone_ || sender_done_) return false;
      queue_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  // The sender is finished; the receiver drains what is left.
  void close_sender() {
    {
      std::lock_guard lock(mu_);
      sender_done_ = true;
    }
    cv_.notify_all();
  }

  // The receiver is gone: what is queued is dropped and later sends are
  // refused. A receive that is waiting returns empty.
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mu_);
      receiver_gone_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
  }

  // Waits without a limit for at least one item and takes every queued one, in
  // order; empty once the sender is finished and nothing is left (or the
  // receiver has closed).
  std::vector<T> receive_some() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || sender_done_ || receiver_gone_; });
    std::vector<T> out;
    out.reserve(queue_.size());
    for (auto& v : queue_) out.push_back(std::move(v));
    queue_.clear();
    return out;
  }

  // The next item; Timeout when none came within `limit`; Closed once the
  // sender is finished and the queue is empty (or the receiver has closed).
  Next recv_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !queue_.empty() || sender_done_ || receiver_gone_; });
    if (!queue_.empty()) {
      T v = std::move(queue_.front());
      queue_.pop_front();
      return {Next::Kind::Event, std::move(v)};
    }
    return {sender_done_ || receiver_gone_ ? Next::Kind::Closed : Next::Kind::Timeout, std::nullopt};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
};

}  // namespace tavorin_desktop::channel
