// The one nesting limit for JSON values. nlohmann copies, compares and prints a value by recursing
// once per level, so a value from outside nested some thousands deep would overflow the stack the
// first time it is copied or written. Our own reader stops at this depth, and every JSON text
// that comes from the network and is parsed by nlohmann is checked against it first.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace velmora::json {

// Containers nested this deep or deeper are refused: 127 levels read, 128 do not.
inline constexpr int max_depth = 128;

// Whether the containers in JSON text nest less than `max_depth` deep. Only brackets outside
// strings count; the text need not be valid JSON (the parser that follows judges that), and the
// scan stops at the first bracket too deep.
bool nesting_within_limit(std::string_view text);

// JSON text from outside, parsed by nlohmann: a discarded value when the text is not one JSON
// value or nests too deep, so that both read as a malformed line or frame.
nlohmann::json parse_limited(std::string_view text);

}  // namespace velmora::json
