/*
 * Runs a tool call by name and turns its failure into a result the model can read. run_tool looks
 * the name up and run_spec calls the row's function inside one try block, so an unknown name, a
 * thrown Error and other standard exceptions all come back as a ToolOutput. parse_arguments
 * likewise gives none in place of an Error.
 */
#include "agent/tools/dispatch.hpp"

#include <fmt/format.h>

#include "agent/tools/file_change.hpp"
#include "agent/tools/tool_table.hpp"
#include "base/json_read.hpp"

namespace velmora::tools {

namespace {

ToolOutput error_output(const Error& e) { return ToolOutput{"Error: " + e.one_line(), true, std::nullopt, std::nullopt}; }

ToolOutput run_spec(const ToolSpec* tool, std::string_view name, std::string_view folder, const nlohmann::json& args) {
    try {
        // A shell command is awaited by the turn itself (run_command.hpp), never run blocking.
        if (!tool || !tool->run) throw unknown_tool_error(name);
        return tool->run(folder, args);
    } catch (const Error& e) {
        // A refusal keeps its own message; the handler below reports other standard exceptions as
        // a crash.
        return error_output(e);
    } catch (const std::exception& e) {
        return tool_crashed_result(e.what());
    }
}

}  // namespace

Error unknown_tool_error(std::string_view name) { return Error(fmt::format("unknown tool \"{}\"", name)); }

ToolOutput tool_crashed_result(std::string_view description) {
    return error_output(Error(fmt::format("the tool crashed: {}", description)));
}

ToolOutput run_tool(std::string_view name, std::string_view folder, const nlohmann::json& args) {
    return run_spec(find_tool(name), name, folder, args);
}

std::optional<nlohmann::json> parse_arguments(std::string_view arguments_text, std::string* error) {
    try {
        return json::parse(arguments_text);
    } catch (const Error& e) {
        if (error) *error = e.one_line();
        return std::nullopt;
    }
}

std::string invalid_arguments_text(std::string_view reader_error) {
    return fmt::format("Error: the arguments are not valid JSON ({}). Call the tool again with valid JSON.", reader_error);
}

std::optional<std::string> preview_task(std::string folder, std::string name, nlohmann::json args) {
    // An Error from working out the change passes on to the caller here, unlike in run_tool.
    return change_preview(folder, name, args);
}

}  // namespace velmora::tools
