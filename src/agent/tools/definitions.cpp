#include "agent/tools/definitions.hpp"

namespace velmora::tools {

namespace {

nlohmann::json param(const char* type, const char* description = nullptr) {
    nlohmann::json p = {{"type", type}};
    if (description) p["description"] = description;
    return p;
}

}  // namespace

nlohmann::json definition(std::string_view name, std::string_view description, nlohmann::json properties,
                          const std::vector<std::string>& required) {
    nlohmann::json parameters = nlohmann::json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    parameters["required"] = nlohmann::json::array();
    for (const auto& r : required) parameters["required"].push_back(r);
    nlohmann::json function = nlohmann::json::object();
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = std::move(parameters);
    return {{"type", "function"}, {"function", std::move(function)}};
}

nlohmann::json definitions() {
    nlohmann::json out = nlohmann::json::array();
    using nlohmann::json;

    json list = json::object();
    list["path"] = param("string", "Folder to list, relative to the project root. Default: the root.");
    list["depth"] = param("integer", "How many levels deep to go (1-6, default 2).");
    out.push_back(definition("list_files", "List files and folders as a tree. Respects .gitignore.", list, {}));

    json read = json::object();
    read["path"] = param("string", "File path relative to the project root.");
    read["offset"] = param("integer", "First line to read (1-based).");
    read["limit"] = param("integer", "Number of lines to read (default 2000).");
    out.push_back(definition("read_file", "Read a text file. Lines are numbered. Use offset/limit for large files.",
                             read, {"path"}));

    json search = json::object();
    search["pattern"] = param("string", "Regular expression (RE2 syntax).");
    search["path"] = param("string", "Folder or file to search in. Default: the project root.");
    search["glob"] = param("string", "Only search files matching this glob, e.g. \"*.cpp\".");
    search["case_insensitive"] = param("boolean");
    out.push_back(definition(
        "search", "Search file contents with a regular expression (like grep -rn). Respects .gitignore.", search,
        {"pattern"}));

    json find = json::object();
    find["pattern"] = param("string");
    out.push_back(definition("find_files", "Find files by name with a glob pattern, e.g. \"*.toml\" or \"src/**/*.cpp\".",
                             find, {"pattern"}));

    json edit = json::object();
    edit["path"] = param("string");
    edit["old_string"] = param("string", "The text to replace.");
    edit["new_string"] = param("string", "The replacement text.");
    edit["replace_all"] = param("boolean", "Replace every occurrence.");
    edit["edits"] = param("array", "Several changes instead of old_string/new_string.");
    edit["edits"]["items"] = {
        {"type", "object"},
        {"properties",
         {{"old_string", {{"type", "string"}}}, {"new_string", {{"type", "string"}}}, {"replace_all", {{"type", "boolean"}}}}},
        {"required", {"old_string", "new_string"}}};
    out.push_back(definition(
        "edit_file",
        "Replace text in a file. old_string must match the file (copy it from read_file; whitespace at line ends and "
        "starts is forgiven) and be unique unless replace_all is true. For several changes to one file, pass them all "
        "in edits (applied in order; none are made if one fails). Read the file first.",
        edit, {"path"}));

    json write = json::object();
    write["path"] = param("string");
    write["content"] = param("string", "The full file content.");
    out.push_back(definition("write_file",
                             "Create a file, or overwrite it completely. Prefer edit_file for changes to existing files.",
                             write, {"path", "content"}));

    json run = json::object();
    run["command"] = param("string");
    run["timeout_secs"] = param("integer", "Give up after this many seconds (default 120, max 600).");
    out.push_back(definition("run_command",
                             "Run a shell command in the project folder and return its output and exit code. "
                             "Non-interactive: no input, no terminal.",
                             run, {"command"}));
    return out;
}

}  // namespace velmora::tools
