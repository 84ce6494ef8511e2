// The tools that show the project's tree: list_files (one folder as an indented tree), find_files
// (every path matching a glob) and the short top-level listing of the system prompt. Their caps stop
// the walk itself, so a huge tree costs no more than what is shown.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::tools {

std::string list_files(std::string_view folder, const nlohmann::json& args);
std::string find_files(std::string_view folder, const nlohmann::json& args);
std::string top_level_listing(std::string_view folder);

}  // namespace velmora::tools
