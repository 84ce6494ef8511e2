// The live connection task: one per signed-in session, reconnecting with a capped back-off until
// the application aborts it (at the next sign-in and at sign-out).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/task.hpp"
#include "socket/emit_channel.hpp"
#include "socket/session.hpp"

namespace velmora::socket {

struct RunOptions {
    SessionLimits limits;
    // The back-off wait between connections; empty: a timer. Tests record the waits instead.
    std::function<net::Awaitable<void>(std::chrono::seconds)> wait;
};

// The wait after `delay` seconds: doubled, never above 15.
std::uint32_t next_backoff(std::uint32_t delay);

// Connects to the server behind `base_url`, hands `events` what the connection reports, writes the frames
// queued on `emit` (`ack_frame` answers) and reconnects after every end: at once for the first
// attempt, then after 1, 2, 4, 8, 15, 15, ... seconds of failures, 1 second after a connection
// that ended normally. Reports Disconnected after every attempt. Never returns; an abort of its
// task stops it at any wait, and nothing is reported after that.
net::Awaitable<void> run(std::string base_url, std::string token, EmitReceiver emit, EventSink events,
                         RunOptions options = {});

}  // namespace velmora::socket
