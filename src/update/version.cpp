/*
 * Reads three numeric parts from a tag, giving up at the first that does not fit.
 */
#include "update/version.hpp"

#include <charconv>

#include "base/text.hpp"

namespace velmora::update {

std::optional<Version> parse_version(std::string_view text) {
    std::string_view rest = text::trim(text);
    while (rest.starts_with('v')) rest.remove_prefix(1);
    std::uint64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto end = rest.find_first_of(".+-");
        const std::string_view part = rest.substr(0, end);
        if (part.empty()) return std::nullopt;
        auto [stop, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        // from_chars stops quietly at a non-digit, so "2x" is caught by the end check and overflow
        // by the error code.
        if (ec != std::errc() || stop != part.data() + part.size()) return std::nullopt;
        if (i < 2) {
            // The first two parts need a separator after them, so "1.2" fails here.
            if (end == std::string_view::npos) return std::nullopt;
            rest.remove_prefix(end + 1);
        }
    }
    return Version{parts[0], parts[1], parts[2]};
}

}  // namespace velmora::update
