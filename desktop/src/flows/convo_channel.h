#pragma once
// The hand-over of one streamed answer from its stream thread to the turn
// that shows it: the generic channel (channel.h) carrying stream events. The
// receiver's wait yields nothing once the sender has finished and every event
// is taken; a send after the receiver has gone is refused, so a stream thread
// whose turn was abandoned reads its reply to the end alone.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/src/system/channel.h"
#include "desktop/src/engine/stream.h"

namespace tavorin_desktop::convo_channel {

using Channel = channel::Channel<serve::StreamEvent>;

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

// The events with every run of consecutive deltas joined into one, in order:
// what a receiver drains at once (thousands while the window was busy) is
// handed to the window as a few events, applied the same way.
std::vector<serve::StreamEvent> coalesce(std::vector<serve::StreamEvent> events);

}  // namespace tavorin_desktop::convo_channel
