// The tools offered to the model in every completion request, in the function-calling form of the
// chat-completions endpoint. The descriptions are what the model reads: they announce the
// defaults and limits the tools really apply, and are sent verbatim.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::tools {

struct ToolSpec;

// The tools of the tool table offered in every request: list_files, read_file, search, find_files,
// edit_file, write_file, run_command.
nlohmann::json definitions();

// One tool of the table with the given description.
nlohmann::json definition(const ToolSpec& tool, std::string_view description);

nlohmann::json definition(std::string_view name, std::string_view description, nlohmann::json properties,
                          const std::vector<std::string>& required);

}  // namespace velmora::tools
