/*
 * Runs a stream function on a detached thread that feeds a shared channel, and shortens a drained
 * batch of events by joining neighbouring text pieces.
 */
#include "desktop/src/flows/convo_channel.h"

#include <system_error>
#include <thread>

namespace tavorin_desktop::convo_channel {

std::shared_ptr<Channel> start_stream(StreamFn stream, std::string spawn_failure) {
  return start_checked_stream(
      [stream = std::move(stream)](const std::function<bool(serve::StreamEvent)>& send) {
        stream([&send](serve::StreamEvent e) { (void)send(std::move(e)); });
      },
      std::move(spawn_failure));
}

std::shared_ptr<Channel> start_checked_stream(CheckedStreamFn stream, std::string spawn_failure) {
  auto ch = std::make_shared<Channel>();
  try {
    // The thread's own copy of the pointer keeps the channel alive if the caller drops its one
    // first.
    std::thread([ch, stream = std::move(stream)] {
      try {
        stream([&ch](serve::StreamEvent e) { return ch->send(std::move(e)); });
      } catch (...) {
        // The stream reports its own failures as events; nothing may escape a thread.
      }
      // Placed after the catch so that a stream that throws still closes the channel; otherwise
      // the receiver could wait forever.
      ch->close_sender();
    }).detach();
  } catch (const std::system_error&) {
    ch->send(serve::StreamEvent::Error{std::move(spawn_failure)});
    ch->close_sender();
  }
  return ch;
}

std::vector<serve::StreamEvent> coalesce(std::vector<serve::StreamEvent> events) {
  std::vector<serve::StreamEvent> out;
  out.reserve(events.size());
  for (serve::StreamEvent& e : events) {
    auto* delta = e.get_if<serve::StreamEvent::Delta>();
    // Looked up afresh each round, since push_back changes the last element: Delta "a", Delta "b",
    // Done becomes Delta "ab", Done.
    auto* last = out.empty() ? nullptr : out.back().get_if<serve::StreamEvent::Delta>();
    if (delta && last) {
      last->text += delta->text;
    } else {
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace tavorin_desktop::convo_channel
