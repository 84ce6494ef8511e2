/*
 * Makes one strict parse of the text's brace span and, only when that fails, one more on a copy
 * with its quotes rewritten.
 */
#include "api/json_object.hpp"

#include "base/json_read.hpp"

namespace velmora::api {

std::optional<nlohmann::json> find_json_object(std::string_view text) {
    auto open = text.find('{');
    auto close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view slice = text.substr(open, close - open + 1);
    // Tried before any rewriting, because turning the apostrophe of {"a": "it's"} into a double
    // quote would break text that was already valid.
    if (auto v = json::try_parse(slice)) return v;
    std::string fixed;
    fixed.reserve(slice.size());
    for (std::size_t i = 0; i < slice.size(); ++i) {
        std::string_view rest = slice.substr(i);
        if (slice[i] == '\'' || slice[i] == '`') {
            fixed += '"';
        } else if (rest.starts_with("\u2018") || rest.starts_with("\u2019")) {
            fixed += '"';
            i += 2;  // the other two bytes of the three-byte character
        } else {
            fixed += slice[i];
        }
    }
    return json::try_parse(fixed);
}

}  // namespace velmora::api
