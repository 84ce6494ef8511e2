// Where the agent loop hands over a tool call. Every failure becomes a result for the model
// ("Error: " and the error's chain), never an exception: only the turn's own requests end a turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_output.hpp"
#include "base/error.hpp"

namespace velmora::tools {

// Runs every tool but run_command (which the turn runs itself, with its stop flag) on the parsed
// arguments. Blocking; meant for the blocking pool. Successful texts are cut to 120000 characters;
// error texts are not cut.
ToolOutput run_tool(std::string_view name, std::string_view folder, const nlohmann::json& args);

// A call's arguments text as JSON, or none with the reader's error in `error`.
std::optional<nlohmann::json> parse_arguments(std::string_view arguments_text, std::string* error);
// What the model is told when a call's arguments are not JSON.
std::string invalid_arguments_text(std::string_view reader_error);

Error unknown_tool_error(std::string_view name);

// The result of a tool job that crashed or was cancelled, from the failure's description.
ToolOutput tool_crashed_result(std::string_view description);

// The approval dialog's preview: the change's diff, for edit_file and write_file only.
std::optional<std::string> preview_task(std::string folder, std::string name, nlohmann::json args);

}  // namespace velmora::tools
