/*
 * Checks, steps through and labels the reasoning-effort string. One ordered table backs both the
 * check and the cycle, so the order of its entries is the order in which a user meets them.
 */
#include "records/settings_enums.hpp"

#include "base/text.hpp"

namespace velmora::records {

std::string_view label(Theme theme) { return json::name_of(theme); }

namespace {
constexpr std::array<std::string_view, 4> efforts = {"none", "low", "high", "max"};
}

bool is_valid_effort(std::string_view effort) {
    return std::find(efforts.begin(), efforts.end(), effort) != efforts.end();
}

std::optional<std::string> next_effort(const std::optional<std::string>& effort) {
    if (!effort) return std::string(efforts[0]);
    const auto it = std::find(efforts.begin(), efforts.end(), *effort);
    if (it == efforts.end()) return std::string(efforts[0]);
    // The last entry leads back to absent, not to the first: "max" gives nullopt, and the call
    // after that gives "none".
    if (it + 1 == efforts.end()) return std::nullopt;
    return std::string(*(it + 1));
}

std::string effort_label(const std::optional<std::string>& effort) {
    if (!effort) return "Default";
    if (effort->empty()) return {};
    if (*effort == "none") return "Off";
    // Stored values are JSON strings, so they are valid UTF-8.
    std::size_t pos = 0;
    const char32_t first = text::next_code_point(*effort, pos);
    // pos now stands just past the first character, however many bytes it took: for "high" it is
    // 1, giving "High".
    return text::to_upper(first) + effort->substr(pos);
}

}  // namespace velmora::records
