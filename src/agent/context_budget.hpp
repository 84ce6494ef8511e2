// Keeping a turn inside the model's context: a cheap size estimate of the message list in tokens,
// the pruning of old, large tool outputs, the token count of a usage report, and the two readings
// of a failed request the loop needs (did the context overflow? is it worth retrying?).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velmora::agent {

// What stands in a tool message whose output was pruned, now and when a later turn rebuilds the
// history.
inline constexpr std::string_view pruned_placeholder =
    "[Old tool output cleared to save context. Run the tool again if you need it.]";

// Outputs smaller than this are never pruned: the placeholder would save next to nothing.
inline constexpr std::uint64_t prune_min_output = 400;
// The newest outputs are kept until they add up to this many bytes.
inline constexpr std::uint64_t prune_keep_bytes = 120000;
// A pruning that would save less than this is not worth the lost outputs.
inline constexpr std::uint64_t prune_min_saving = 60000;

// The server's token count for a request, and the size of the message list that request carried:
// what later estimates grow from.
struct UsageBaseline {
    std::uint64_t tokens = 0;
    std::uint64_t list_len = 0;
    bool operator==(const UsageBaseline&) const = default;
};

// The size measure of a message list: the byte lengths of its messages as compact JSON, summed.
std::uint64_t messages_json_len(const std::vector<nlohmann::json>& messages);

// Tokens the list is taken to hold: a third of its bytes, or the baseline's tokens plus a third
// of the bytes added since.
std::uint64_t estimate_tokens(std::uint64_t list_len, const std::optional<UsageBaseline>& baseline);
std::uint64_t estimate_tokens(const std::vector<nlohmann::json>& messages, const std::optional<UsageBaseline>& baseline);

// The token count of a usage report: "total_tokens", else "prompt_tokens" plus
// "completion_tokens"; nothing when neither is a whole number of zero or more.
std::optional<std::uint64_t> usage_tokens(const nlohmann::json& usage);

struct PruneResult {
    std::vector<std::string> call_ids;  // newest first
    std::uint64_t bytes_saved = 0;
};

// Replaces the oldest large tool outputs by the placeholder, keeping the newest ones up to
// prune_keep_bytes; changes nothing unless the saving reaches prune_min_saving. Skill outputs are
// instructions the model keeps following and are never pruned.
PruneResult prune_tool_outputs(std::vector<nlohmann::json>& messages);
// Puts the placeholder into one tool message; gives its call id ("" when it has none).
std::string clear_tool_output(nlohmann::json& message);
// The baseline after a pruning that saved `bytes_saved`: a quarter of them fewer tokens, and the
// list that much shorter.
UsageBaseline lower_baseline(UsageBaseline baseline, std::uint64_t bytes_saved);

// Whether a failure text says the model's context overflowed.
bool is_context_overflow(std::string_view text);

// A request that failed, and whether the failure came from the HTTP client itself (connecting,
// sending, a time-out, reading or decoding the body) rather than from the server's answer.
struct RequestFailure {
    Error error;
    bool from_http_client = false;
};

// Worth retrying: the HTTP client failed, or the server answered with a gateway or
// origin-unreachable status (502, 503, 504, 520 to 524).
bool is_transient_error(const RequestFailure& failure);

}  // namespace velmora::agent
