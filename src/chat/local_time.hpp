// A reading of the local wall clock, broken down once so that every template variable of one
// request names the same instant. Formatting is our own: English day names and a "+HH:MM" offset
// whatever the process locale.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::chat {

struct LocalTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;  // 0 = Sunday
    int utc_offset = 0;  // seconds east of UTC
};

// `unix_secs` in the machine's local time zone (TZ, else /etc/localtime).
LocalTime local_time_at(std::int64_t unix_secs);
LocalTime local_now();

std::string format_date(const LocalTime& t);      // "%Y-%m-%d"
std::string format_time(const LocalTime& t);      // "%H:%M:%S"
std::string format_weekday(const LocalTime& t);   // "%A" in English
std::string format_offset(const LocalTime& t);    // "+02:00", "-03:30"

}  // namespace velmora::chat
