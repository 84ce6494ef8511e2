// The search tool: the lines of the project's files that match a regular expression, grep-style.
// RE2 runs in time linear in the input, so a pattern from the model cannot hang the search.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::tools {

std::string search(std::string_view folder, const nlohmann::json& args);

}  // namespace velmora::tools
