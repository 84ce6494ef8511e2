#include "agent/tools/labels.hpp"

#include <sys/stat.h>

#include "agent/tools/args.hpp"

namespace velmora::tools {

ActivityLabel activity_label(std::string_view tool, const nlohmann::json& args, bool running) {
    const auto arg = [&](std::string_view key) { return string_arg(args, key).value_or(""); };
    const auto pick = [&](std::string_view now, std::string_view done) { return running ? now : done; };
    if (tool == "skill") return {pick("Loading skill", "Loaded skill"), arg("name")};
    if (tool == "search") return {pick("Searching", "Searched"), "\"" + arg("pattern") + "\""};
    if (tool == "read_file") return {pick("Reading", "Read"), arg("path")};
    if (tool == "edit_file") return {pick("Editing", "Edited"), arg("path")};
    if (tool == "list_files") {
        auto path = arg("path");
        if (path.empty() || path == "." || path == "./") path = "the project";
        return {pick("Listing", "Listed"), path};
    }
    if (tool == "find_files") return {pick("Finding", "Found"), arg("pattern")};
    if (tool == "write_file") return {pick("Writing", "Wrote"), arg("path")};
    if (tool == "run_command") {
        auto command = arg("command");
        if (const auto nl = command.find('\n'); nl != std::string::npos) {
            command.resize(nl);
            if (!command.empty() && command.back() == '\r') command.pop_back();
        }
        return {pick("Running", "Ran"), command};
    }
    return {pick("Calling", "Called"), std::string(tool)};
}

const char* shell_name() {
    struct stat st;
    return ::stat("/bin/bash", &st) == 0 ? "bash" : "sh";
}

}  // namespace velmora::tools
