// The program's one clock: seconds since the start instant, taken once per process. Every time
// stamp the program keeps (notices, polls, question timeouts, frame timing) uses it.
#pragma once

#include <chrono>

namespace velmora::clock {

using Instant = std::chrono::steady_clock::time_point;

// Fixes the start instant. Called first thing in main; later calls keep the first instant.
void start();
Instant start_instant();
// Seconds since the start instant as a floating-point number.
double secs_since_start();
double secs_since_start(Instant at);

}  // namespace velmora::clock
