/*
 * Turns a tool call into a verb and a detail through the tool table, and picks the shell's name by
 * probing for /bin/bash.
 */
#include "agent/tools/labels.hpp"

#include <sys/stat.h>

#include "agent/tools/tool_table.hpp"

namespace velmora::tools {

ActivityLabel activity_label(std::string_view tool, const nlohmann::json& args, bool running) {
    if (const auto* spec = find_tool(tool))
        return {running ? spec->running_verb : spec->done_verb, spec->detail(args)};
    // A name the table lacks still gets a label, with the name itself as the detail.
    return {running ? "Calling" : "Called", std::string(tool)};
}

const char* shell_name() {
    struct stat st;
    return ::stat("/bin/bash", &st) == 0 ? "bash" : "sh";
}

}  // namespace velmora::tools
