#include "agent/tools/dispatch.hpp"

#include <fmt/format.h>

#include "agent/tools/file_change.hpp"
#include "agent/tools/tool_table.hpp"
#include "base/json_read.hpp"

namespace velmora::tools {

namespace {

ToolOutput error_output(const Error& e) { return ToolOutput{"Error: " + e.one_line(), true, std::nullopt, std::nullopt}; }

ToolOutput run_spec(const ToolSpec* tool, std::string_view name, std::string_view folder, const nlohmann::json& args,
                    const std::atomic<bool>* stop) {
    try {
        if (!tool) throw unknown_tool_error(name);
        return tool->run(folder, args, stop);
    } catch (const Error& e) {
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
    const auto* tool = find_tool(name);
    // A shell command needs the turn's stop flag, so the turn runs it itself.
    if (tool && tool->kind == ToolKind::Command) tool = nullptr;
    return run_spec(tool, name, folder, args, nullptr);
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

ToolOutput run_tool_call(std::string_view name, std::string_view arguments_text, std::string_view folder,
                         const std::atomic<bool>* stop) {
    std::string error;
    const auto args = parse_arguments(arguments_text, &error);
    if (!args) return ToolOutput{invalid_arguments_text(error), true, std::nullopt, std::nullopt};
    return run_parsed_call(name, folder, *args, stop);
}

ToolOutput run_parsed_call(std::string_view name, std::string_view folder, const nlohmann::json& args,
                           const std::atomic<bool>* stop) {
    return run_spec(find_tool(name), name, folder, args, stop);
}

std::optional<std::string> preview_task(std::string folder, std::string name, nlohmann::json args) {
    return change_preview(folder, name, args);
}

}  // namespace velmora::tools
