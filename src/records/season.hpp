// The calendar of the winter touches: which day it is (VELMORA_TODAY can pretend another), whether
// it is winter (VELMORA_SEASON can force it on or off), the festive days, the holiday texts, and the
// bookkeeping of which chats are shown frozen until they are opened once a day.
//
// What the rules read from outside (the two variables, today's local date and the local time zone)
// comes in a Calendar, so that tests can set every part of it; the overloads without one read the
// process's environment and clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/config.hpp"

namespace velmora::seasonal {

using Date = std::chrono::year_month_day;

// The local date of a Unix time in the machine's time zone (TZ, else /etc/localtime); none when the
// time cannot be converted.
std::optional<Date> local_date_of(std::int64_t unix_secs);

struct Calendar {
    // VELMORA_SEASON and VELMORA_TODAY as set; none when unset.
    std::optional<std::string> season;
    std::optional<std::string> today;
    // Today's date in the local time zone.
    Date local_today;
    // The local date of a Unix time (the time zone the rules use).
    std::function<std::optional<Date>(std::int64_t)> local_date = local_date_of;

    static Calendar from_process();
};

// "%Y-%m-%d": a year of one to four digits, a month and a day of one or two digits, a real date.
std::optional<Date> parse_date(std::string_view s);
std::string format_date(Date d);

// VELMORA_TODAY (trimmed) when it holds a date, else the local date.
Date today(const Calendar& calendar);
Date today();

// VELMORA_SEASON "off" or "none" (exactly) says no, "winter" says yes; otherwise December,
// January and February.
bool is_winter(const Calendar& calendar);
bool is_winter();

// What one frame's winter touches may show, decided once per frame.
struct Effects {
    // The seasonal setting is on and it is winter: snow and frozen chats.
    bool winter = false;
    // And today is festive (December, or January 1 to 6): lights, greeting, countdown and the
    // palette's festive colours (tui::refresh_palette(palette, effects.festive)).
    bool festive = false;
    // Seconds since the program started, never negative: the clock of the snow and the lights.
    float t = 0;
};
Effects effects(const records::Config& config, const Calendar& calendar, double secs_since_start);

// December, or January 1 to 6.
bool in_festive_window(Date day);
// Whether the festive colours apply this frame: the seasonal setting is on, it is winter, and the
// day lies in the festive window.
bool festive_in_force(bool seasonal, bool winter, Date today);

// "Merry Christmas" on December 24 to 26, "Happy holidays" on the other festive days, followed by
// ", " and the first word of the name when it has one; none on other days.
std::optional<std::string> greeting(Date d, std::string_view name);

// "{n} days to Christmas" on December 1 to 23, "Christmas is tomorrow" on the 24th; none otherwise.
std::optional<std::string> christmas_countdown(Date d);

// "{chat id}@{date}": the greeted-chat record's key of a chat on a day.
std::string greeted_key(std::string_view chat_id, Date d);

// Whether the chat is shown frozen (and thaws when opened): the seasonal setting is on, it is
// winter, the chat was last updated (Unix seconds) on a local date before today, and it has not
// been opened yet today.
bool should_greet(const records::Config& config, std::string_view chat_id, std::int64_t updated_at, const Calendar& calendar);
bool should_greet(const records::Config& config, std::string_view chat_id, std::int64_t updated_at);

// Records the chat as opened today. Adding a key drops every key of an earlier day, so the record
// never holds more than today's chats.
void mark_greeted(records::Config& config, std::string_view chat_id, const Calendar& calendar);
void mark_greeted(records::Config& config, std::string_view chat_id);

}  // namespace velmora::seasonal
