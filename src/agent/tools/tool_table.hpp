// The one table of the agent's tools: for each, its name, its parameters and description as the
// model reads them, how it is described while it runs and after, whether it changes the project and
// how it runs. Definitions, Plan mode, activity labels, approvals and dispatch all read this table,
// so a tool is added or changed in one place.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_output.hpp"

namespace velmora::tools {

// What a call may do, which decides whether it needs the user's approval and whether Plan mode
// refuses it.
enum class ToolKind : std::uint8_t {
    Read,     // looks only
    Edit,     // changes files: edit_file, write_file
    Command,  // runs a shell command
};

struct ToolSpec {
    std::string_view name;
    ToolKind kind = ToolKind::Read;
    std::string_view description;
    // The "properties" object of its parameters, and the names it requires.
    nlohmann::json (*properties)();
    std::span<const std::string_view> required;
    // The activity verbs: while the call runs, and once it is done.
    std::string_view running_verb;
    std::string_view done_verb;
    // What the label shows beside the verb, from the call's arguments.
    std::string (*detail)(const nlohmann::json& args);
    // Runs the call. Blocking. A failure the model is told about is thrown as velmora::Error. None
    // for the shell command, which the turn awaits itself (run_command.hpp) instead of blocking.
    ToolOutput (*run)(std::string_view folder, const nlohmann::json& args);
    // Offered in every request. The skill tool is offered only when skills exist, with a
    // description that lists them (skills.hpp).
    bool always_offered = true;

    bool writes() const { return kind != ToolKind::Read; }
};

// Every tool, in the order the model is offered them; the skill tool last.
std::span<const ToolSpec> tool_table();
// The tool of that name, or none.
const ToolSpec* find_tool(std::string_view name);
// The kind of a call to `name`; an unknown name reads (it cannot change anything: it fails).
ToolKind tool_kind(std::string_view name);

}  // namespace velmora::tools
