/*
 * Decides from a date, two environment variables and the settings whether winter and festive
 * touches apply, and which chats still wait for today's greeting. Nearly every rule takes its day
 * from `today`, which prefers the override in the Calendar to the local date. `should_greet` looks
 * for a chat-and-day key in `config.greeted`, and `mark_greeted` adds that key, so both must be
 * given calendars that agree on the day. The changes stay in the config object passed in; nothing
 * here writes it to disk.
 */
#include "records/season.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::seasonal {

namespace {

using namespace std::chrono;

std::optional<std::string> env(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

// One to `max_digits` decimal digits at the front of `s`, taken off it.
std::optional<int> take_number(std::string_view& s, std::size_t max_digits) {
    std::size_t n = 0;
    int value = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    // A longer run of digits fails instead of being split: with a limit of 4, "20251" stops at the
    // second "1" and gives none. `s` is left untouched on failure.
    if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

bool take_dash(std::string_view& s) {
    if (s.empty() || s.front() != '-') return false;
    s.remove_prefix(1);
    return true;
}

// The first White_Space-separated word of valid UTF-8 text.
std::string_view first_word(std::string_view s) {
    s = text::trim_start(s);
    std::size_t end = 0;
    while (end < s.size()) {
        std::size_t next = end;
        if (text::is_white_space(text::next_code_point(s, next))) break;
        // `end` moves only past a code point known not to be white space, so the slice stops
        // before the separator and never inside a multi-byte character.
        end = next;
    }
    return s.substr(0, end);
}

}  // namespace

std::optional<Date> local_date_of(std::int64_t unix_secs) {
    const std::time_t t = static_cast<std::time_t>(unix_secs);
    // The round trip catches a time that a narrower time_t cannot hold.
    if (static_cast<std::int64_t>(t) != unix_secs) return std::nullopt;
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0, while the chrono types take the real year and
    // months from 1.
    const Date d{year(tm.tm_year + 1900), month(unsigned(tm.tm_mon + 1)), day(unsigned(tm.tm_mday))};
    if (!d.ok()) return std::nullopt;
    return d;
}

Calendar Calendar::from_process() {
    Calendar c;
    c.season = env("VELMORA_SEASON");
    c.today = env("VELMORA_TODAY");
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // The clock always converts; the epoch is only a formal fall-back.
    c.local_today = local_date_of(now).value_or(Date{1970y, January, 1d});
    return c;
}

std::optional<Date> parse_date(std::string_view s) {
    const auto y = take_number(s, 4);
    if (!y || !take_dash(s)) return std::nullopt;
    const auto m = take_number(s, 2);
    if (!m || !take_dash(s)) return std::nullopt;
    const auto d = take_number(s, 2);
    if (!d || !s.empty()) return std::nullopt;
    // The digits alone allow "2025-02-30"; only the calendar check below rejects it.
    const Date date{year(*y), month(unsigned(*m)), day(unsigned(*d))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string format_date(Date d) {
    // The padding gives each day one spelling, so an override of "2025-1-6" yields "2025-01-06"
    // and greeted keys compare as plain text.
    return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

Date today(const Calendar& calendar) {
    if (calendar.today && text::is_valid_utf8(*calendar.today)) {
        if (auto d = parse_date(text::trim(*calendar.today))) return *d;
    }
    return calendar.local_today;
}

Date today() { return today(Calendar::from_process()); }

bool is_winter(const Calendar& calendar) {
    // Any other value, such as "Winter" or an empty one, falls through to the month.
    if (calendar.season) {
        if (*calendar.season == "off" || *calendar.season == "none") return false;
        if (*calendar.season == "winter") return true;
    }
    const month m = today(calendar).month();
    return m == December || m == January || m == February;
}

bool is_winter() { return is_winter(Calendar::from_process()); }

bool in_festive_window(Date day) {
    return day.month() == std::chrono::December || (day.month() == std::chrono::January && unsigned(day.day()) <= 6);
}

bool festive_in_force(bool seasonal, bool winter, Date today) { return seasonal && winter && in_festive_window(today); }

Effects effects(const records::Config& config, const Calendar& calendar, double secs_since_start) {
    Effects fx;
    fx.winter = config.seasonal && is_winter(calendar);
    // Forcing winter does not move the date: "winter" in July gives snow without the festive part.
    fx.festive = festive_in_force(config.seasonal, fx.winter, today(calendar));
    fx.t = static_cast<float>(std::max(secs_since_start, 0.0));
    return fx;
}

std::optional<std::string> greeting(Date d, std::string_view name) {
    if (!in_festive_window(d)) return std::nullopt;
    const unsigned dd = unsigned(d.day());
    const char* wish = d.month() == December && dd >= 24 && dd <= 26 ? "Merry Christmas" : "Happy holidays";
    // `first_word` needs valid UTF-8, and `word` is a view into `valid`, which must therefore
    // outlive it.
    const std::string valid = text::is_valid_utf8(name) ? std::string(name) : text::lossy_utf8(name);
    const std::string_view word = first_word(valid);
    if (word.empty()) return std::string(wish);
    return fmt::format("{}, {}", wish, word);
}

std::optional<std::string> christmas_countdown(Date d) {
    if (d.month() != December) return std::nullopt;
    const unsigned dd = unsigned(d.day());
    if (dd == 24) return std::string("Christmas is tomorrow");
    // The 24th is handled above, so the count runs from 24 down to 2 and the plural always fits.
    if (dd >= 1 && dd <= 23) return fmt::format("{} days to Christmas", 25 - dd);
    return std::nullopt;
}

std::string greeted_key(std::string_view chat_id, Date d) { return fmt::format("{}@{}", chat_id, format_date(d)); }

bool should_greet(const records::Config& config, std::string_view chat_id, std::int64_t updated_at, const Calendar& calendar) {
    if (!config.seasonal || !is_winter(calendar)) return false;
    const Date now = today(calendar);
    const auto updated = calendar.local_date(updated_at);
    // A chat updated today, dated in the future or without a convertible time is not greeted.
    if (!updated || !(*updated < now)) return false;
    return std::find(config.greeted.begin(), config.greeted.end(), greeted_key(chat_id, now)) == config.greeted.end();
}

bool should_greet(const records::Config& config, std::string_view chat_id, std::int64_t updated_at) {
    return should_greet(config, chat_id, updated_at, Calendar::from_process());
}

void mark_greeted(records::Config& config, std::string_view chat_id, const Calendar& calendar) {
    const Date now = today(calendar);
    std::string key = greeted_key(chat_id, now);
    auto& greeted = config.greeted;
    if (std::find(greeted.begin(), greeted.end(), key) != greeted.end()) return;
    const std::string suffix = "@" + format_date(now);
    // Keys end in their date, so on 2025-12-25 "a@2025-12-24" goes and "b@2025-12-25" stays. Keys
    // of later days go too, which matters when the day override is moved back.
    std::erase_if(greeted, [&](const std::string& k) { return !k.ends_with(suffix); });
    greeted.push_back(std::move(key));
}

void mark_greeted(records::Config& config, std::string_view chat_id) {
    mark_greeted(config, chat_id, Calendar::from_process());
}

}  // namespace velmora::seasonal
