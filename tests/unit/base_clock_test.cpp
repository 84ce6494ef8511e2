// The program's clock: the system's time by default, and a manual time that tests move by hand.
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(BaseClock, SystemTime) {
    const auto before = clock::now();
    EXPECT_GE(clock::secs_since_start(), 0.0);
    EXPECT_LE(before, clock::now());
    // The same wall clock the C library reads, give or take the second that may tick in between.
    EXPECT_NEAR(static_cast<double>(clock::unix_seconds()), static_cast<double>(std::time(nullptr)), 1.0);
    EXPECT_NEAR(static_cast<double>(clock::unix_millis() / 1000), static_cast<double>(clock::unix_seconds()), 1.0);
}

TEST(BaseClock, ManualTimeMovesOnlyWhenTold) {
    {
        clock::ManualTime time(1'700'000'000'250);
        EXPECT_EQ(clock::now(), clock::start_instant());
        EXPECT_EQ(clock::secs_since_start(), 0.0);
        EXPECT_EQ(clock::unix_millis(), 1'700'000'000'250);
        EXPECT_EQ(clock::unix_seconds(), 1'700'000'000);

        time.advance(1750ms);
        EXPECT_EQ(clock::now() - clock::start_instant(), 1750ms);
        EXPECT_EQ(clock::secs_since_start(), 1.75);
        EXPECT_EQ(clock::unix_millis(), 1'700'000'002'000);
        EXPECT_EQ(clock::unix_seconds(), 1'700'000'002);

        // A wall clock set back leaves the monotonic time where it was.
        time.set_unix_millis(5'000);
        EXPECT_EQ(clock::unix_seconds(), 5);
        EXPECT_EQ(clock::secs_since_start(), 1.75);

        // Whole seconds round down, before the epoch too.
        const struct {
            std::int64_t millis, seconds;
        } cases[] = {{999, 0}, {1000, 1}, {0, 0}, {-1, -1}, {-1000, -1}, {-1001, -2}};
        for (const auto& c : cases) {
            time.set_unix_millis(c.millis);
            EXPECT_EQ(clock::unix_seconds(), c.seconds) << c.millis;
        }
    }
    // Dropped: the system's time again.
    EXPECT_NEAR(static_cast<double>(clock::unix_seconds()), static_cast<double>(std::time(nullptr)), 1.0);
}

}  // namespace
}  // namespace velmora
