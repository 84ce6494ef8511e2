#include "agent/tools/tool_table.hpp"

#include <algorithm>
#include <array>

#include "agent/tools/args.hpp"
#include "agent/tools/file_change.hpp"
#include "agent/tools/listing.hpp"
#include "agent/tools/output_limit.hpp"
#include "agent/tools/read_file.hpp"
#include "agent/tools/search.hpp"
#include "agent/tools/skills.hpp"

namespace velmora::tools {

namespace {

using nlohmann::json;

json param(const char* type, const char* description = nullptr) {
    json p = {{"type", type}};
    if (description) p["description"] = description;
    return p;
}

// ---- Parameters ---------------------------------------------------------------------------------

json list_files_params() {
    json p = json::object();
    p["path"] = param("string", "Folder to list, relative to the project root. Default: the root.");
    p["depth"] = param("integer", "How many levels deep to go (1-6, default 2).");
    return p;
}

json read_file_params() {
    json p = json::object();
    p["path"] = param("string", "File path relative to the project root.");
    p["offset"] = param("integer", "First line to read (1-based).");
    p["limit"] = param("integer", "Number of lines to read (default 2000).");
    return p;
}

json search_params() {
    json p = json::object();
    p["pattern"] = param("string", "Regular expression (RE2 syntax).");
    p["path"] = param("string", "Folder or file to search in. Default: the project root.");
    p["glob"] = param("string", "Only search files matching this glob, e.g. \"*.cpp\".");
    p["case_insensitive"] = param("boolean");
    return p;
}

json find_files_params() {
    json p = json::object();
    p["pattern"] = param("string");
    return p;
}

json edit_file_params() {
    json p = json::object();
    p["path"] = param("string");
    p["old_string"] = param("string", "The text to replace.");
    p["new_string"] = param("string", "The replacement text.");
    p["replace_all"] = param("boolean", "Replace every occurrence.");
    p["edits"] = param("array", "Several changes instead of old_string/new_string.");
    p["edits"]["items"] = {
        {"type", "object"},
        {"properties",
         {{"old_string", {{"type", "string"}}}, {"new_string", {{"type", "string"}}}, {"replace_all", {{"type", "boolean"}}}}},
        {"required", {"old_string", "new_string"}}};
    return p;
}

json write_file_params() {
    json p = json::object();
    p["path"] = param("string");
    p["content"] = param("string", "The full file content.");
    return p;
}

json run_command_params() {
    json p = json::object();
    p["command"] = param("string");
    p["timeout_secs"] = param("integer", "Give up after this many seconds (default 120, max 600).");
    return p;
}

json skill_params() {
    json p = json::object();
    p["name"] = {{"type", "string"}, {"description", "The skill's name."}};
    return p;
}

// ---- Label details ------------------------------------------------------------------------------

std::string arg_or_empty(const json& args, std::string_view key) { return string_arg(args, key).value_or(""); }

std::string path_detail(const json& args) { return arg_or_empty(args, "path"); }
std::string pattern_detail(const json& args) { return arg_or_empty(args, "pattern"); }
std::string name_detail(const json& args) { return arg_or_empty(args, "name"); }
std::string quoted_pattern_detail(const json& args) { return "\"" + arg_or_empty(args, "pattern") + "\""; }

std::string listing_detail(const json& args) {
    auto path = arg_or_empty(args, "path");
    if (path.empty() || path == "." || path == "./") path = "the project";
    return path;
}

// A command's first line: the rest of a script would not fit the activity line anyway.
std::string command_detail(const json& args) {
    auto command = arg_or_empty(args, "command");
    if (const auto nl = command.find('\n'); nl != std::string::npos) {
        command.resize(nl);
        if (!command.empty() && command.back() == '\r') command.pop_back();
    }
    return command;
}

// ---- Running ------------------------------------------------------------------------------------

// A text result, cut so that one call cannot flood the model's context.
ToolOutput text_result(std::string text) {
    return ToolOutput{truncate_output(text, tool_result_limit), false, std::nullopt, std::nullopt};
}

template <std::string (*F)(std::string_view, const json&)>
ToolOutput run_text(std::string_view folder, const json& args) {
    return text_result(F(folder, args));
}

ToolOutput run_change(std::string_view tool, std::string_view folder, const json& args) {
    auto written = write_change(folder, tool, args);
    auto out = text_result(std::move(written.text));
    out.diff = std::move(written.diff);
    out.undo = std::move(written.undo);
    return out;
}

ToolOutput run_edit(std::string_view folder, const json& args) {
    return run_change("edit_file", folder, args);
}
ToolOutput run_write(std::string_view folder, const json& args) {
    return run_change("write_file", folder, args);
}
ToolOutput run_search(std::string_view folder, const json& args) {
    return text_result(search(folder, args));
}

constexpr std::array<std::string_view, 0> no_required{};
constexpr std::array<std::string_view, 1> path_required{"path"};
constexpr std::array<std::string_view, 1> pattern_required{"pattern"};
constexpr std::array<std::string_view, 2> write_required{"path", "content"};
constexpr std::array<std::string_view, 1> command_required{"command"};
constexpr std::array<std::string_view, 1> name_required{"name"};

const std::array<ToolSpec, 8> table = {{
    {"list_files", ToolKind::Read, "List files and folders as a tree. Respects .gitignore.", list_files_params,
     no_required, "Listing", "Listed", listing_detail, run_text<list_files>},
    {"read_file", ToolKind::Read, "Read a text file. Lines are numbered. Use offset/limit for large files.",
     read_file_params, path_required, "Reading", "Read", path_detail, run_text<read_file>},
    {"search", ToolKind::Read,
     "Search file contents with a regular expression (like grep -rn). Respects .gitignore.", search_params,
     pattern_required, "Searching", "Searched", quoted_pattern_detail, run_search},
    {"find_files", ToolKind::Read, "Find files by name with a glob pattern, e.g. \"*.toml\" or \"src/**/*.cpp\".",
     find_files_params, pattern_required, "Finding", "Found", pattern_detail, run_text<find_files>},
    {"edit_file", ToolKind::Edit,
     "Replace text in a file. old_string must match the file (copy it from read_file; whitespace at line ends and "
     "starts is forgiven) and be unique unless replace_all is true. For several changes to one file, pass them all "
     "in edits (applied in order; none are made if one fails). Read the file first.",
     edit_file_params, path_required, "Editing", "Edited", path_detail, run_edit},
    {"write_file", ToolKind::Edit,
     "Create a file, or overwrite it completely. Prefer edit_file for changes to existing files.", write_file_params,
     write_required, "Writing", "Wrote", path_detail, run_write},
    {"run_command", ToolKind::Command,
     "Run a shell command in the project folder and return its output and exit code. "
     "Non-interactive: no input, no terminal.",
     run_command_params, command_required, "Running", "Ran", command_detail, nullptr},
    {"skill", ToolKind::Read, "", skill_params, name_required, "Loading skill", "Loaded skill", name_detail,
     run_text<load_skill>, false},
}};

}  // namespace

std::span<const ToolSpec> tool_table() { return table; }

const ToolSpec* find_tool(std::string_view name) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const ToolSpec& t) { return t.name == name; });
    return it == table.end() ? nullptr : &*it;
}

ToolKind tool_kind(std::string_view name) {
    const auto* tool = find_tool(name);
    return tool ? tool->kind : ToolKind::Read;
}

}  // namespace velmora::tools
