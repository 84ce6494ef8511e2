// The JSON object posted to the server's chat completions endpoint for one reply: what the model
// needs (messages, parameters, features, template variables, files, tools) and what the server
// needs to store the reply and run its background tasks.
#pragma once

#include "base/json_source.hpp"
#include "chat/conversation.hpp"
#include "chat/local_time.hpp"

#include <optional>
#include <set>
#include <string>

namespace velmora::chat {

// What the body takes from the application besides the chat itself.
struct CompletionContext {
    json::Value user_settings;                    // the server's user settings document (null: none)
    std::optional<std::string> reasoning_effort;  // the setting; "max" is sent as "xhigh"
    bool auto_title = true;
    bool follow_ups = true;
    bool web_search = false;
    bool image_generation = false;
    bool code_interpreter = false;
    std::set<std::string> selected_tools;
    std::optional<std::string> user_name;  // none when no user is signed in
    std::optional<std::string> socket_sid;
    LocalTime now;  // one reading for every template variable
};

// "model", "messages", "stream", "params", "features", "variables", and "files" and "tool_ids" when
// there are any. The thread runs from the root down to `last_id`.
json::Value build_completion_body(const CompletionContext& ctx, const Conversation& chat, const std::string& model,
                                  const std::string& last_id);

// "session_id", "id", "parent_id", "user_message", "background_tasks", and "assistant_message_id"
// when continuing a reply.
void add_task_fields(json::Value& body, const CompletionContext& ctx, const Conversation& chat,
                     const std::string& user_id, const std::string& assistant_id, bool first_exchange, bool continuing);

// The template variables the server fills into prompts.
json::Value template_variables(const LocalTime& now, const std::optional<std::string>& user_name);

// Whether a file item of a user message is an image sent to the model inline.
bool is_image_file(const json::Value& file);

}  // namespace velmora::chat
