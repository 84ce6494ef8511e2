/*
 * Reads single arguments out of a tool call's JSON, each function looking up one key and accepting
 * the loose forms it allows. Absent values come back as none or false; only required_string
 * throws.
 */
#include "agent/tools/args.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json_member.hpp"
#include "base/text.hpp"

namespace velmora::tools {

Error missing_argument(std::string_view key) { return Error(fmt::format("missing required argument \"{}\"", key)); }

std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key) {
    if (auto s = json::string_member(args, key)) return std::string(*s);
    return std::nullopt;
}

std::string required_string(const nlohmann::json& args, std::string_view key) {
    auto value = string_arg(args, key);
    if (!value) throw missing_argument(key);
    return std::move(*value);
}

bool bool_arg(const nlohmann::json& args, std::string_view key) {
    const auto* m = json::member(args, key);
    if (!m) return false;
    if (m->is_boolean()) return m->get<bool>();
    // Other types and spellings, such as 1 or "True", read as false.
    return m->is_string() && m->get_ref<const std::string&>() == "true";
}

std::optional<std::uint64_t> int_arg(const nlohmann::json& args, std::string_view key) {
    const auto* m = json::member(args, key);
    if (!m) return std::nullopt;
    // Tested first because is_number_integer also holds for unsigned values, and those above the
    // signed maximum would not survive the int64 path.
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    if (m->is_number_integer()) {
        const auto v = m->get<std::int64_t>();
        return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    if (m->is_number_float()) {
        const double v = m->get<double>();
        if (std::isnan(v) || v <= 0) return 0;
        // The literal is 2^64, the first double beyond the range; converting it or more would be
        // undefined. Smaller values lose their fraction, so 2.9 gives 2.
        if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(v);
    }
    if (m->is_string()) {
        auto s = text::trim(m->get_ref<const std::string&>());
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : s) {
            // A minus sign ends here too, so the string "-5" gives none, while the number -5 gives
            // 0.
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Checks before multiplying. After 1844674407370955161 a digit 5 still fits and gives
            // the maximum, while a 6 is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace velmora::tools
