// What a running agent turn reports to the App, and the user's answer to its request to run a tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/oneshot.hpp"
#include "records/tool_call.hpp"

namespace velmora::agent {

// The user's answer to an agent's request to run a tool; a closed answer channel counts as Deny.
enum class ApprovalAnswer : std::uint8_t { Allow = 0, AllowAll = 1, Deny = 2 };

namespace agent_event {
struct StepStarted {};
struct TextDelta {
    std::string text;
};
struct ReasoningDelta {
    std::string text;
};
struct ReplaceText {
    std::string text;
};
struct Usage {
    nlohmann::json usage;
};
struct ToolCalls {
    std::vector<records::ToolCall> calls;
};
struct ApprovalRequest {
    std::string call_id;
    std::optional<std::string> preview;  // a unified diff of the change
    net::OneShotSender<ApprovalAnswer> reply;
};
struct ToolCallProgress {
    std::string tool_name;
    std::optional<std::string> preview;
    std::uint64_t argument_bytes = 0;
};
struct ToolStarted {
    std::string call_id;
};
struct ToolFinished {
    std::string call_id;
    std::optional<std::string> result;
    std::optional<std::string> diff;
    std::optional<nlohmann::json> undo;
    records::ToolStatus status = records::ToolStatus::Done;
};
struct Error {
    std::string text;
};
struct Retrying {
    std::uint64_t delay_secs = 0;
    std::uint32_t attempt = 0;
    std::uint32_t max = 0;
};
struct ContextFull {
    // The system message alone reaches the budget: no summary of the history can make room.
    bool system_prompt_fills = false;
};
struct OutputsPruned {
    std::vector<std::string> call_ids;
};
struct TurnFinished {};
}  // namespace agent_event

using AgentEvent = std::variant<agent_event::StepStarted, agent_event::TextDelta, agent_event::ReasoningDelta,
                                agent_event::ReplaceText, agent_event::Usage, agent_event::ToolCalls,
                                agent_event::ApprovalRequest, agent_event::ToolCallProgress, agent_event::ToolStarted,
                                agent_event::ToolFinished, agent_event::Error, agent_event::Retrying,
                                agent_event::ContextFull, agent_event::OutputsPruned, agent_event::TurnFinished>;

}  // namespace velmora::agent
