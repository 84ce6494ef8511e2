#include "base/clock.hpp"

#include <cassert>

namespace velmora::clock {

namespace {

Instant& start_slot() {
    // A function-local static is initialised exactly once, even when several threads race here.
    static Instant instant = std::chrono::steady_clock::now();
    return instant;
}

std::atomic<const ManualTime*> g_manual{nullptr};

}  // namespace

void start() { (void)start_slot(); }

Instant start_instant() { return start_slot(); }

// A manual clock starts at the real start instant, so that instants taken before it was put in
// place still compare sensibly.
Instant now() {
    if (const ManualTime* manual = g_manual.load()) return start_slot() + manual->since_start();
    return std::chrono::steady_clock::now();
}

double secs_since_start(Instant at) {
    return std::chrono::duration<double>(at - start_slot()).count();
}

double secs_since_start() {
    // The start instant is fixed before the time is read, so that the first reading of a process
    // that never called start() is 0, not a little before it.
    start();
    return secs_since_start(now());
}

std::int64_t unix_millis() {
    if (const ManualTime* manual = g_manual.load()) return manual->unix_millis();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t unix_seconds() {
    const auto ms = unix_millis();
    // Floor division: a stamp before the epoch rounds down, as a conversion of the wall clock does.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

ManualTime::ManualTime(std::int64_t unix_millis) : unix_millis_(unix_millis) {
    [[maybe_unused]] const ManualTime* previous = g_manual.exchange(this);
    assert(!previous && "one ManualTime at a time");
}

ManualTime::~ManualTime() { g_manual.store(nullptr); }

void ManualTime::advance(std::chrono::milliseconds by) {
    since_start_ms_ += by.count();
    unix_millis_ += by.count();
}

void ManualTime::set_unix_millis(std::int64_t unix_millis) { unix_millis_ = unix_millis; }

}  // namespace velmora::clock
