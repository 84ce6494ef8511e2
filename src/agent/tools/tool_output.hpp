// What one tool call gives back to the agent loop.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::tools {

struct ToolOutput {
    // What the model receives as the tool result, and what the transcript shows.
    std::string text;
    // The call failed; its status becomes error instead of done.
    bool is_error = false;
    // Unified diff of the file change: present after every successful edit or write (possibly empty).
    std::optional<std::string> diff;
    // What undoing the change needs: present exactly when diff is.
    std::optional<nlohmann::json> undo;
};

}  // namespace velmora::tools
