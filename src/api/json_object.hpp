// Digging a JSON object out of free text, for tool calls that a model wrote into its reply text.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::api {

// The slice from the first "{" to the last "}" parsed as JSON; failing that, the same slice with
// straight and curly single quotes and backticks turned into double quotes. Nothing otherwise.
std::optional<nlohmann::json> find_json_object(std::string_view text);

}  // namespace velmora::api
