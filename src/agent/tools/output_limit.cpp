/*
 * Shortens text by taking out its middle, counting characters rather than bytes so that no UTF-8
 * sequence is split.
 */
#include "agent/tools/output_limit.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::tools {

std::string omission_marker(std::size_t omitted) {
    return fmt::format("\n… [{} characters omitted] …\n", omitted);
}

std::string truncate_output(std::string_view text, std::size_t limit) {
    const auto n = text::char_count(text);
    if (n <= limit) return std::string(text);
    const auto h = limit / 2;
    const auto head = text::take_chars(text, h);
    // The tail starts after the first n - h characters.
    const auto skip = text::take_chars(text, n - h).size();
    std::string out(head);
    // With n = 11 and an odd limit of 5, h is 2: four characters stay and seven are reported as
    // omitted.
    out += omission_marker(n - 2 * h);
    out += text.substr(skip);
    return out;
}

}  // namespace velmora::tools
