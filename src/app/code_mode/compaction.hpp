// Compaction: a session whose context is nearly full is summarised by the model, and the work goes
// on in a fresh session that starts from the summary; the old session stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"
#include "records/session.hpp"

namespace velmora::code_mode {

inline constexpr std::size_t transcript_limit = 60000;

// The session as the summary prompt shows it: user and assistant texts, then each tool call's name,
// its arguments' first 300 and its result's first 400 characters; cut to 60000 characters.
std::string compaction_transcript(const records::Session& session);

// The request body of the summary.
nlohmann::json summary_body(const records::Session& session);

// Asks for the summary; posts exactly one msg::Summary.
net::Awaitable<app::AppMsg> compaction_task(api::ServerSession server, std::string session_id, nlohmann::json body);

// The token count a usage value reports: "total_tokens", else "prompt_tokens" plus
// "completion_tokens"; none without a non-negative whole count.
std::optional<std::uint64_t> usage_tokens(const nlohmann::json& usage);

inline constexpr std::string_view continue_prompt = "Continue the task from where you left off.";

}  // namespace velmora::code_mode
