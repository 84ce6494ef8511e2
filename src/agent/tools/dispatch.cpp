#include "agent/tools/dispatch.hpp"

#include <fmt/format.h>

#include "agent/tools/file_change.hpp"
#include "agent/tools/listing.hpp"
#include "agent/tools/output_limit.hpp"
#include "agent/tools/read_file.hpp"
#include "agent/tools/run_command.hpp"
#include "agent/tools/search.hpp"
#include "agent/tools/skills.hpp"
#include "base/json_read.hpp"

namespace velmora::tools {

namespace {

ToolOutput error_output(const Error& e) { return ToolOutput{"Error: " + e.one_line(), true, std::nullopt, std::nullopt}; }

ToolOutput text_output(const std::string& text) {
    return ToolOutput{truncate_output(text, tool_result_limit), false, std::nullopt, std::nullopt};
}

}  // namespace

Error unknown_tool_error(std::string_view name) { return Error(fmt::format("unknown tool \"{}\"", name)); }

ToolOutput tool_crashed_result(std::string_view description) {
    return error_output(Error(fmt::format("the tool crashed: {}", description)));
}

ToolOutput run_tool(std::string_view name, std::string_view folder, const nlohmann::json& args) {
    try {
        if (name == "skill") return text_output(load_skill(folder, args));
        if (name == "search") return text_output(search(folder, args));
        if (name == "read_file") return text_output(read_file(folder, args));
        if (name == "list_files") return text_output(list_files(folder, args));
        if (name == "find_files") return text_output(find_files(folder, args));
        if (name == "edit_file" || name == "write_file") {
            auto written = write_change(folder, name, args);
            auto out = text_output(written.text);
            out.diff = std::move(written.diff);
            out.undo = std::move(written.undo);
            return out;
        }
        throw unknown_tool_error(name);
    } catch (const Error& e) {
        return error_output(e);
    } catch (const std::exception& e) {
        return tool_crashed_result(e.what());
    }
}

ToolOutput run_tool_call(std::string_view name, std::string_view arguments_text, std::string_view folder,
                         const std::atomic<bool>* stop) {
    nlohmann::json args;
    try {
        args = json::parse(arguments_text);
    } catch (const Error& e) {
        return ToolOutput{fmt::format("Error: the arguments are not valid JSON ({}). Call the tool again with valid JSON.",
                                      e.one_line()),
                          true, std::nullopt, std::nullopt};
    }
    if (name == "run_command") return run_command(folder, args, stop);
    return run_tool(name, folder, args);
}

std::optional<std::string> preview_task(std::string folder, std::string name, nlohmann::json args) {
    return change_preview(folder, name, args);
}

}  // namespace velmora::tools
