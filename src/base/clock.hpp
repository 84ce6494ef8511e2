// The program's one clock: seconds since the start instant, taken once per process, and Unix time
// for the stamps that messages, chats and sessions carry. Every time stamp the program keeps
// (toasts, polls, question timeouts, frame timing, records) comes from here, so that a test can put
// a ManualTime in place and drive time-outs, animations and stamps without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmora::clock {

using Instant = std::chrono::steady_clock::time_point;

// Fixes the start instant. Called first thing in main; later calls keep the first instant.
void start();
Instant start_instant();
// The monotonic time now.
Instant now();
// Seconds since the start instant as a floating-point number.
double secs_since_start();
double secs_since_start(Instant at);

// Whole seconds since the Unix epoch: the unit of a message's and a Code session's stamps.
std::int64_t unix_seconds();
// Whole milliseconds since the Unix epoch: the unit of a chat's stamp.
std::int64_t unix_millis();

// Time that moves only when told. While one exists, every reading above comes from it: its start
// instant, a monotonic time that starts there, and a Unix time that moves with it. One at a time,
// made and dropped on one thread (a test's), though other threads may read it meanwhile.
class ManualTime {
public:
    explicit ManualTime(std::int64_t unix_millis = 1'700'000'000'000);
    ~ManualTime();
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    // Moves both clocks forward.
    void advance(std::chrono::milliseconds by);
    // Sets the Unix time alone, as when the wall clock is changed; the monotonic time stays.
    void set_unix_millis(std::int64_t unix_millis);

    // Its readings: the clock's functions above answer with these while it is in place.
    std::chrono::milliseconds since_start() const { return std::chrono::milliseconds(since_start_ms_.load()); }
    std::int64_t unix_millis() const { return unix_millis_.load(); }

private:
    std::atomic<std::int64_t> since_start_ms_{0};
    std::atomic<std::int64_t> unix_millis_;
};

}  // namespace velmora::clock
