// How a tool call is described to the user: a verb (running or done) and a detail taken from the
// call's arguments. The callers join and style the two.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::tools {

struct ActivityLabel {
    std::string_view verb;
    std::string detail;
};

ActivityLabel activity_label(std::string_view tool, const nlohmann::json& args, bool running);

// "bash" when /bin/bash exists, else "sh": the shell the agent's commands run in.
const char* shell_name();

}  // namespace velmora::tools
