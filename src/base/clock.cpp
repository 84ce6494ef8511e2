#include "base/clock.hpp"

namespace velmora::clock {

namespace {
Instant& start_slot() {
    // A function-local static is initialised exactly once, even when several threads race here.
    static Instant instant = std::chrono::steady_clock::now();
    return instant;
}
}  // namespace

void start() { (void)start_slot(); }

Instant start_instant() { return start_slot(); }

double secs_since_start(Instant at) {
    return std::chrono::duration<double>(at - start_slot()).count();
}

double secs_since_start() { return secs_since_start(std::chrono::steady_clock::now()); }

}  // namespace velmora::clock
