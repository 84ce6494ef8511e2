// The calendar of the winter touches: the date and season overrides, winter and the festive days,
// the holiday texts, and which chats are shown frozen until they are opened once a day.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "records/season.hpp"
#include "tui/palette.hpp"
#include "support/env.hpp"

namespace velmora::seasonal {
namespace {

using namespace std::chrono;
using records::Config;

// The local date of a Unix time in UTC, whatever the machine's zone.
std::optional<Date> utc_date(std::int64_t u) { return Date{floor<days>(sys_seconds(seconds(u)))}; }

// Counts from UTC midnight, so it is the inverse of utc_date for hours 0 to 23: unix_at(d, 23)
// converts back to d, while hour 24 would already belong to the next day.
std::int64_t unix_at(Date d, int hour) {
    return duration_cast<seconds>(sys_days(d).time_since_epoch()).count() + hour * 3600;
}

// Puts together the inputs that the season rules read, so a test needs neither the clock nor the
// environment. An argument left out stays unset, which means no override, and the time converter
// is fixed to UTC so that results do not change with the machine's zone.
Calendar calendar(Date local, std::optional<std::string> season = {}, std::optional<std::string> today_var = {}) {
    Calendar c;
    c.season = std::move(season);
    c.today = std::move(today_var);
    c.local_today = local;
    c.local_date = utc_date;
    return c;
}

// A text that is not a full, real date is ignored without an error and the local date is used. The
// local date, 3 March, differs from the valid overrides in the table, so a fallback cannot be
// mistaken for a parsed value.
TEST(Season, TodayTakesAValidOverride) {
    const Date local = 2025y / March / 3d;
    struct Case {
        std::optional<std::string> value;
        Date today;
    };
    // White space around the date is dropped, including the Unicode spaces U+3000 and U+00A0.
    // Short months and days such as 1-5 pass, but extra digits, a sign, other separators or
    // trailing bytes do not. 2025-02-30 has the right form and still falls back, because February
    // has no such day.
    const Case cases[] = {
        {std::nullopt, local},
        {"2025-12-09", 2025y / December / 9d},
        {"  2025-12-09\t\n", 2025y / December / 9d},
        {"\u30002024-01-06\u00a0", 2024y / January / 6d},
        {"2025-1-5", 2025y / January / 5d},
        {"2025-13-01", local},
        {"2025-02-30", local},
        {"2025-12-09x", local},
        {"2025/12/09", local},
        {"12025-12-09", local},
        {"2025-012-09", local},
        {"-2025-12-09", local},
        {"2025-12", local},
        {"", local},
        {"2025-12-09\xff", local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EXPECT_EQ(today(calendar(local, {}, c.value)), c.today);
    }
}

// The season value is looked at first and settles the matter only when it is exactly "off", "none"
// or "winter". Anything else leaves the decision to the month of the current date, which may
// itself be overridden.
TEST(Season, WinterByMonthUnlessTheSeasonSaysOtherwise) {
    struct Case {
        std::optional<std::string> season;
        Date local;
        std::optional<std::string> today_var;
        bool winter;
    };
    // The first rows sit on both edges of the period: 30 November and 1 March are outside, 1
    // December and the leap day 29 February are inside.
    const Case cases[] = {
        {std::nullopt, 2025y / December / 1d, {}, true},
        {std::nullopt, 2026y / January / 31d, {}, true},
        {std::nullopt, 2028y / February / 29d, {}, true},
        {std::nullopt, 2026y / March / 1d, {}, false},
        {std::nullopt, 2025y / November / 30d, {}, false},
        {std::nullopt, 2025y / December / 15d, "2025-07-01", false},  // the override date decides
        {std::nullopt, 2025y / July / 15d, "2025-12-24", true},
        {"off", 2025y / December / 25d, {}, false},
        {"none", 2026y / January / 1d, {}, false},
        {"winter", 2025y / July / 1d, {}, true},
        {"Winter", 2025y / July / 1d, {}, false},  // compared exactly: falls back to the date
        {"Winter", 2025y / December / 1d, {}, true},
        {" off", 2025y / December / 1d, {}, true},  // not trimmed
        {"", 2025y / December / 1d, {}, true},
        {"\xff", 2025y / December / 1d, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.season.value_or("(unset)") + " on " + format_date(c.local));
        EXPECT_EQ(is_winter(calendar(c.local, c.season, c.today_var)), c.winter);
    }
}

// The setting, the season and the date work in that order. With the setting off, even a forced
// "winter" gives no effect, and the festive flag needs winter as well as a date in the holidays.
TEST(Season, EffectsOfOneFrame) {
    struct Case {
        bool seasonal;
        std::optional<std::string> season;
        Date day;
        bool winter, festive;
    };
    // 6 and 7 January mark the end of the lights: the festive flag drops while winter itself goes
    // on. Forcing the season moves winter but not the holidays, which still follow the date.
    const Case cases[] = {
        {true, std::nullopt, 2025y / December / 10d, true, true},
        {true, std::nullopt, 2026y / January / 6d, true, true},
        {true, std::nullopt, 2026y / January / 7d, true, false},
        {true, std::nullopt, 2026y / February / 1d, true, false},
        {true, "winter", 2025y / July / 1d, true, false},  // snow in July, but no lights
        {true, "winter", 2026y / January / 3d, true, true},
        {true, "off", 2025y / December / 25d, false, false},
        {false, std::nullopt, 2025y / December / 25d, false, false},
        {false, "winter", 2025y / December / 25d, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_date(c.day));
        Config config;
        config.seasonal = c.seasonal;
        // The time goes in as 2.5 and comes out in fx.t as a float, hence the float comparison
        // below.
        const Effects fx = effects(config, calendar(c.day, c.season), 2.5);
        EXPECT_EQ(fx.winter, c.winter);
        EXPECT_EQ(fx.festive, c.festive);
        EXPECT_FLOAT_EQ(fx.t, 2.5f);
        // The frame hands the festive flag to the palette's refresh.
        tui::Palette p = tui::dark_palette();
        // A new dark palette is made for each row, so a festive accent from an earlier row cannot
        // carry over. Without the flag the refresh must leave the accent as it was.
        tui::refresh_palette(p, fx.festive);
        EXPECT_EQ(p.accent, c.festive ? term::Color::rgb(0xe0, 0x6c, 0x6c) : tui::dark_palette().accent);
    }
    // Negative time is raised to zero, so -1.0 becomes 0.0f.
    EXPECT_EQ(effects(Config{}, calendar(2025y / December / 1d), -1.0).t, 0.0f);  // a clock before the start
}

// Greeting and countdown have separate date ranges, and outside its range each gives no value
// rather than an empty text. The countdown stops on 25 December while the greeting runs on to 6
// January.
TEST(Season, GreetingAndCountdown) {
    struct Case {
        Date day;
        std::optional<std::string> greeting;
        std::optional<std::string> countdown;
    };
    // The number is 25 minus the day of the month, so 10 December gives 25 - 10 = 15. With one day
    // left the wording changes, which avoids "1 days". The Christmas greeting covers 24 to 26
    // December, with the general one on both sides.
    const Case cases[] = {
        {2025y / November / 30d, std::nullopt, std::nullopt},
        {2025y / December / 1d, "Happy holidays, Ann", "24 days to Christmas"},
        {2025y / December / 10d, "Happy holidays, Ann", "15 days to Christmas"},
        {2025y / December / 23d, "Happy holidays, Ann", "2 days to Christmas"},
        {2025y / December / 24d, "Merry Christmas, Ann", "Christmas is tomorrow"},
        {2025y / December / 25d, "Merry Christmas, Ann", std::nullopt},
        {2025y / December / 26d, "Merry Christmas, Ann", std::nullopt},
        {2025y / December / 27d, "Happy holidays, Ann", std::nullopt},
        {2025y / December / 31d, "Happy holidays, Ann", std::nullopt},
        {2026y / January / 1d, "Happy holidays, Ann", std::nullopt},
        {2026y / January / 6d, "Happy holidays, Ann", std::nullopt},
        {2026y / January / 7d, std::nullopt, std::nullopt},
        {2026y / February / 14d, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_date(c.day));
        EXPECT_EQ(greeting(c.day, "Ann Lee"), c.greeting);
        EXPECT_EQ(christmas_countdown(c.day), c.countdown);
    }
    const Date christmas = 2025y / December / 25d;
    struct Name {
        std::string name, greeting;
    };
    // Only the first word of the name is used, and Unicode spaces split words just as a tab does.
    // A blank name also removes the comma, leaving the bare greeting.
    const Name names[] = {
        {"", "Merry Christmas"},
        {"   ", "Merry Christmas"},
        {"  Ann   Lee ", "Merry Christmas, Ann"},
        {"\u3000Zoë\u00a0Ng", "Merry Christmas, Zoë"},
        {"Ann\tLee", "Merry Christmas, Ann"},
    };
    for (const Name& n : names) EXPECT_EQ(greeting(christmas, n.name), n.greeting) << n.name;
}

TEST(Season, LocalDateFollowsTheTimeZone) {
    // Half an hour before midnight UTC, so that a small shift to the east changes the date.
    const std::int64_t late = unix_at(2025y / December / 9d, 23) + 30 * 60;  // 23:30 UTC
    {
        // The C library keeps the zone it last read, so tzset must follow each change of TZ. The
        // inner block ends the life of tz before the final tzset, which then reads the variable as
        // it stands afterwards.
        testing::ScopedEnv tz("TZ", "UTC");
        ::tzset();
        EXPECT_EQ(local_date_of(late), 2025y / December / 9d);
        // POSIX offsets are what must be added to local time to reach UTC, so a minus sign means
        // east: 23:30 UTC becomes 01:30 on the 10th.
        tz.set("XYZ-2");  // two hours east of UTC
        ::tzset();
        EXPECT_EQ(local_date_of(late), 2025y / December / 10d);
        // The year of this time does not fit the C calendar structure, so the conversion fails and
        // no date is returned.
        EXPECT_EQ(local_date_of(LLONG_MAX), std::nullopt);
    }
    ::tzset();
}

// should_greet is true while a chat is still frozen. That takes the setting, winter, a last update
// on an earlier date than today, and no key for this chat and day in config.greeted.
TEST(Season, FrozenUntilOpenedOnceADay) {
    const Date day = 2025y / December / 10d;
    const Calendar cal = calendar(day);
    // This is only an hour before this_morning, yet the two give different answers, because dates
    // are compared and not elapsed time.
    const std::int64_t yesterday = unix_at(2025y / December / 9d, 23);
    const std::int64_t this_morning = unix_at(day, 0);
    const std::int64_t tomorrow = unix_at(2025y / December / 11d, 1);
    // One config serves the whole test, and the steps after the table build on the greeted list
    // left by the step before, so their order matters.
    Config config;

    struct Case {
        const char* name;
        bool seasonal;
        Calendar cal;
        std::int64_t updated;
        bool frozen;
    };
    Calendar unconvertible = cal;
    // When the update time has no date, its age is unknown and the chat is shown normally.
    unconvertible.local_date = [](std::int64_t) { return std::optional<Date>(); };
    const Case cases[] = {
        {"updated yesterday", true, cal, yesterday, true},
        {"updated today", true, cal, this_morning, false},
        {"updated tomorrow", true, cal, tomorrow, false},
        {"setting off", false, cal, yesterday, false},
        {"season off", true, calendar(day, "off"), yesterday, false},
        {"not winter", true, calendar(2025y / July / 10d), unix_at(2025y / July / 1d, 0), false},
        {"forced winter in July", true, calendar(2025y / July / 10d, "winter"), unix_at(2025y / July / 1d, 0), true},
        {"date override", true, calendar(2025y / July / 10d, {}, "2025-12-24"), yesterday, true},
        {"time that cannot be converted", true, unconvertible, yesterday, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.seasonal = c.seasonal;
        EXPECT_EQ(should_greet(config, "a", c.updated, c.cal), c.frozen);
    }
    // Set again so that the steps below do not depend on the last row of the table.
    config.seasonal = true;

    // Opening thaws the chat for the rest of the day; a second chat adds to the record.
    mark_greeted(config, "a", cal);
    EXPECT_FALSE(should_greet(config, "a", yesterday, cal));
    EXPECT_TRUE(should_greet(config, "b", yesterday, cal));
    mark_greeted(config, "b", cal);
    // Marking a chat twice on one day adds no second key, and the order stays that of the first
    // opening.
    mark_greeted(config, "a", cal);
    EXPECT_EQ(config.greeted, (std::vector<std::string>{"a@2025-12-10", "b@2025-12-10"}));

    // The next day everything is frozen again; the first new key drops the keys of earlier days.
    const Calendar next = calendar(2025y / December / 11d);
    EXPECT_TRUE(should_greet(config, "a", yesterday, next));
    mark_greeted(config, "c", next);
    EXPECT_EQ(config.greeted, std::vector<std::string>{"c@2025-12-11"});

    // The key names the overridden date.
    mark_greeted(config, "d", calendar(day, {}, "2026-01-02"));
    EXPECT_EQ(config.greeted, std::vector<std::string>{"d@2026-01-02"});
}

// The calls without a calendar take their overrides from the environment. A date in July makes
// VELMORA_SEASON the only possible reason for winter here.
TEST(Season, ProcessEnvironmentIsRead) {
    testing::ScopedEnv season("VELMORA_SEASON", "winter");
    testing::ScopedEnv today_var("VELMORA_TODAY", "2025-07-04");
    EXPECT_EQ(today(), 2025y / July / 4d);
    EXPECT_TRUE(is_winter());
    Config config;
    config.seasonal = true;
    // Noon on 1 July is three days before the overridden date, far enough that no time zone could
    // turn it into 4 July.
    EXPECT_TRUE(should_greet(config, "x", unix_at(2025y / July / 1d, 12)));
    mark_greeted(config, "x");
    EXPECT_EQ(config.greeted, std::vector<std::string>{"x@2025-07-04"});
    EXPECT_FALSE(should_greet(config, "x", unix_at(2025y / July / 1d, 12)));
    // The new value must show in the very next call, so the season may not be cached between
    // calls.
    season.set("off");
    EXPECT_FALSE(is_winter());
}

}  // namespace
}  // namespace velmora::seasonal
