/*
 * Measures a message list in bytes of compact JSON, turns that into a token estimate and replaces
 * old tool outputs when the list should shrink. A usage report gives the baseline that later
 * estimates grow from, and a pruning reports its saved bytes so that lower_baseline can fit the
 * baseline to the shorter list. Nothing is kept between calls: the list and the baseline belong to
 * the caller. The last two functions sort failed requests by their text.
 */
#include "agent/context_budget.hpp"

#include <algorithm>
#include <array>

#include "base/json_member.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace velmora::agent {

namespace {

using Json = nlohmann::json;

bool takes_part_in_pruning(const Json& message) {
    const auto role = json::string_member(message, "role");
    if (role != "tool") return false;
    // A tool message without a name takes part too, since an absent name compares unequal to
    // "skill".
    return json::string_member(message, "name") != "skill";
}

std::uint64_t content_len(const Json& message) {
    const auto content = json::string_member(message, "content");
    return content ? content->size() : 0;
}

}  // namespace

std::uint64_t messages_json_len(const std::vector<Json>& messages) {
    std::uint64_t total = 0;
    for (const auto& m : messages) total += json::to_compact(m).size();
    return total;
}

std::uint64_t estimate_tokens(std::uint64_t list_len, const std::optional<UsageBaseline>& baseline) {
    if (!baseline) return list_len / 3;
    // The lengths are unsigned, so a list shorter than the baseline's counts as no growth instead
    // of wrapping. With 1000 tokens at 3000 bytes, a list of 3600 bytes gives 1000 + 600 / 3 =
    // 1200.
    const auto growth = list_len > baseline->list_len ? list_len - baseline->list_len : 0;
    return baseline->tokens + growth / 3;
}

std::uint64_t estimate_tokens(const std::vector<Json>& messages, const std::optional<UsageBaseline>& baseline) {
    return estimate_tokens(messages_json_len(messages), baseline);
}

std::optional<std::uint64_t> usage_tokens(const Json& usage) {
    if (!usage.is_object()) return std::nullopt;
    if (auto total = json::unsigned_member(usage, "total_tokens")) return total;
    const auto prompt = json::unsigned_member(usage, "prompt_tokens");
    if (!prompt) return std::nullopt;
    // A missing completion count is taken as 0, but without a prompt count there is no result.
    return *prompt + json::unsigned_member(usage, "completion_tokens").value_or(0);
}

std::string clear_tool_output(Json& message) {
    message["content"] = pruned_placeholder;
    return std::string(json::string_member(message, "tool_call_id").value_or(""));
}

PruneResult prune_tool_outputs(std::vector<Json>& messages) {
    std::vector<std::size_t> marked;  // newest first
    std::uint64_t kept = 0;
    std::uint64_t saved = 0;
    for (std::size_t i = messages.size(); i-- > 0;) {
        const auto& m = messages[i];
        if (!takes_part_in_pruning(m)) continue;
        const auto size = content_len(m);
        if (size < prune_min_output || json::string_member(m, "content") == pruned_placeholder) continue;
        // The test comes before the addition, so the output that crosses the limit is kept whole.
        // With three outputs of 70000 bytes, the newest two bring kept to 140000 and the oldest is
        // marked.
        if (kept < prune_keep_bytes) {
            kept += size;
        } else {
            marked.push_back(i);
            // Cannot wrap: size is at least prune_min_output here, which is more than the
            // placeholder's 77 bytes.
            saved += size - pruned_placeholder.size();
        }
    }
    // Messages are only read up to here, so giving up leaves the list untouched.
    if (saved < prune_min_saving) return {};
    PruneResult result;
    result.bytes_saved = saved;
    for (const auto i : marked) result.call_ids.push_back(clear_tool_output(messages[i]));
    return result;
}

UsageBaseline lower_baseline(UsageBaseline baseline, std::uint64_t bytes_saved) {
    // Growth counts a third of the bytes, a saving only a quarter: 60000 bytes saved take off
    // 15000 tokens, while 60000 added would count as 20000.
    const auto fewer_tokens = bytes_saved / 4;
    baseline.tokens = baseline.tokens > fewer_tokens ? baseline.tokens - fewer_tokens : 0;
    baseline.list_len = baseline.list_len > bytes_saved ? baseline.list_len - bytes_saved : 0;
    return baseline;
}

bool is_context_overflow(std::string_view text) {
    // Compared with lower-cased text, so a phrase with a capital letter would never match.
    static constexpr std::array<std::string_view, 6> phrases = {
        "exceeds the available context", "context length", "context_length_exceeded",
        "maximum context",               "context window", "too many tokens"};
    const auto lower = text::to_lower(text);
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

bool is_transient_error(const RequestFailure& failure) {
    if (failure.from_http_client) return true;
    // The space ends the number, so a text starting with "5021" is not read as status 502.
    static constexpr std::array<std::string_view, 8> statuses = {"502 ", "503 ", "504 ", "520 ",
                                                                 "521 ", "522 ", "523 ", "524 "};
    const auto& text = failure.error.one_line();
    return text.size() >= 4 &&
           std::any_of(statuses.begin(), statuses.end(), [&](std::string_view s) { return text.starts_with(s); });
}

}  // namespace velmora::agent
