/*
 * Breaks a Unix time down into local calendar fields and renders those fields as text. local_now
 * passes the current clock reading through local_time_at; the formatters read only the LocalTime
 * they are given, so strings made from one value agree with each other.
 */
#include "chat/local_time.hpp"

#include "base/clock.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace velmora::chat {

LocalTime local_time_at(std::int64_t unix_secs) {
    const std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    // A failed conversion yields the default LocalTime: 1970-01-01 00:00:00, a Thursday, offset 0.
    if (!localtime_r(&t, &tm)) return {};
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.weekday = tm.tm_wday;
    out.utc_offset = static_cast<int>(tm.tm_gmtoff);
    return out;
}

LocalTime local_now() { return local_time_at(clock::unix_seconds()); }

std::string format_date(const LocalTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::string format_time(const LocalTime& t) { return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second); }

std::string format_weekday(const LocalTime& t) {
    static constexpr std::array<const char*, 7> names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};
    // The second modulo keeps the index in 0..6 for negative weekdays too: -1 % 7 is -1, plus 7 is
    // 6, "Saturday".
    return names[static_cast<std::size_t>(((t.weekday % 7) + 7) % 7)];
}

std::string format_offset(const LocalTime& t) {
    const int abs = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
    // For -12600, abs is 12600: 12600 / 3600 = 3 and 210 % 60 = 30, so "-03:30".
    return fmt::format("{}{:02}:{:02}", t.utc_offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
}

}  // namespace velmora::chat
