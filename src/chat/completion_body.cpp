/*
 * Turns one thread of a conversation and the application's settings into the JSON request for a
 * reply. build_completion_body walks the thread twice, once for the messages and once for the
 * files, and between the two merges parameters from the user settings, the chat and the reasoning
 * setting. add_task_fields writes the ids and background tasks into a body handed to it. Both only
 * read the chat and the context.
 */
#include "chat/completion_body.hpp"

#include "base/text.hpp"
#include "chat/message_text.hpp"
#include "chat/value_text.hpp"

#include <algorithm>
#include <initializer_list>

namespace velmora::chat {

namespace {

// The value under a path of object keys, or nullptr.
// Images are sent inside the message; the "files" list carries everything else. This check does
// not look into "file"/"meta": an item typed only there still goes to "files".
bool is_listed_image(const json::Value& file) {
    // A missing field matches neither test: an empty optional is unequal to "image", and "" does
    // not start with "image/".
    return string_member(file, "type") == "image" ||
           string_member(file, "content_type").value_or("").starts_with("image/");
}

std::optional<std::string> system_prompt(const CompletionContext& ctx, const Conversation& chat) {
    // A blank chat prompt comes back as none, so the user's setting takes over; whichever wins is
    // sent untrimmed.
    if (auto own = chat.system_prompt()) return own;
    const auto* ui = json::member(ctx.user_settings, "ui");
    const auto s = ui ? string_member(*ui, "system") : std::nullopt;
    if (s && !text::trim(*s).empty()) return std::string(*s);
    return std::nullopt;
}

json::Value message_entry(const records::Message& m) {
    std::vector<std::string> images;
    for (const auto& f : m.files)
        if (is_image_file(f))
            if (auto url = file_url(f)) images.push_back(std::move(*url));
    // Content stays a plain string without images; with two images it becomes an array of three
    // parts, the text first even when empty.
    if (images.empty()) return {{"role", "user"}, {"content", m.content}};
    json::Value parts = json::Value::array();
    parts.push_back({{"type", "text"}, {"text", m.content}});
    for (auto& url : images) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}});
    return {{"role", "user"}, {"content", std::move(parts)}};
}

}  // namespace

bool is_image_file(const json::Value& file) {
    const json::Value* meta = json::member_at(file, {"file", "meta"});
    return is_listed_image(file) ||
           (meta && string_member(*meta, "content_type").value_or("").starts_with("image/"));
}

json::Value template_variables(const LocalTime& now, const std::optional<std::string>& user_name) {
    const std::string date = format_date(now);
    const std::string time = format_time(now);
    return {
        {"{{USER_NAME}}", user_name.value_or("")},
        {"{{USER_LOCATION}}", "Unknown"},
        {"{{CURRENT_DATETIME}}", date + " " + time},
        {"{{CURRENT_DATE}}", date},
        {"{{CURRENT_TIME}}", time},
        {"{{CURRENT_WEEKDAY}}", format_weekday(now)},
        {"{{CURRENT_TIMEZONE}}", format_offset(now)},
        {"{{USER_LANGUAGE}}", "en-US"},
    };
}

json::Value build_completion_body(const CompletionContext& ctx, const Conversation& chat, const std::string& model,
                                  const std::string& last_id) {
    const auto thread = chat.thread_path(last_id);

    json::Value messages = json::Value::array();
    if (auto prompt = system_prompt(ctx, chat)) messages.push_back({{"role", "system"}, {"content", *prompt}});
    for (const auto& id : thread) {
        const auto* m = chat.find(id);
        if (!m) continue;
        if (m->role == "user") {
            messages.push_back(message_entry(*m));
            continue;
        }
        // A reply with no visible text yet adds no message, so last_id may name one still to be
        // filled.
        std::string text = visible_text(*m);
        if (!text.empty()) messages.push_back({{"role", m->role}, {"content", std::move(text)}});
    }

    json::Value params = json::Value::object();
    if (const auto* user = json::member_at(ctx.user_settings, {"ui", "params"}); user && user->is_object()) params = *user;
    // Chat values override the user's: 0.7 there and 0.2 here sends 0.2, while a null here keeps
    // 0.7.
    if (chat.params.is_object())
        for (const auto& [key, value] : chat.params.items())
            if (key != "system" && !value.is_null()) params[key] = value;
    // The copied user parameters can hold "system" too; the prompt travels as the first message
    // instead.
    params.erase("system");
    // The setting only fills a gap: a value from either parameter source stays as it is, even
    // "max".
    if (ctx.reasoning_effort && !params.contains("reasoning_effort"))
        params["reasoning_effort"] = *ctx.reasoning_effort == "max" ? std::string("xhigh") : *ctx.reasoning_effort;

    // Anything but a boolean true, a missing entry included, turns the memory feature off.
    const auto* memory = json::member_at(ctx.user_settings, {"ui", "memory"});
    json::Value body = {
        {"model", model},
        {"messages", std::move(messages)},
        {"stream", true},
        {"params", std::move(params)},
        {"features",
         {{"web_search", ctx.web_search},
          {"image_generation", ctx.image_generation},
          {"code_interpreter", ctx.code_interpreter},
          {"memory", memory && memory->is_boolean() && memory->get<bool>()}}},
        {"variables", template_variables(ctx.now, ctx.user_name)},
    };

    json::Value files = json::Value::array();
    for (const auto& id : thread) {
        const auto* m = chat.find(id);
        if (!m) continue;
        for (const auto& f : m->files) {
            if (is_listed_image(f)) continue;
            // Whole JSON values are compared: a file attached to two messages is listed once, but
            // twice if any field differs.
            if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
        }
    }
    if (!files.empty()) body["files"] = std::move(files);
    if (!ctx.selected_tools.empty()) body["tool_ids"] = ctx.selected_tools;
    return body;
}

void add_task_fields(json::Value& body, const CompletionContext& ctx, const Conversation& chat,
                     const std::string& user_id, const std::string& assistant_id, bool first_exchange, bool continuing) {
    const auto* user = chat.find(user_id);
    body["session_id"] = ctx.socket_sid ? json::Value(*ctx.socket_sid) : json::Value(nullptr);
    body["id"] = assistant_id;
    // The parent of the user message, not of the reply: null when that message is a root or the
    // chat does not hold it.
    body["parent_id"] = user && user->parentId ? json::Value(*user->parentId) : json::Value(nullptr);
    body["user_message"] = user ? user->to_value() : json::Value(nullptr);
    if (continuing) body["assistant_message_id"] = assistant_id;
    json::Value tasks = {{"follow_up_generation", ctx.follow_ups}};
    // Later exchanges leave out the title and tags keys; on the first, a false auto_title is still
    // sent, as false.
    if (first_exchange) {
        tasks["title_generation"] = ctx.auto_title;
        tasks["tags_generation"] = true;
    }
    body["background_tasks"] = std::move(tasks);
}

}  // namespace velmora::chat
