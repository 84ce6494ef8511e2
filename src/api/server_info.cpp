/*
 * Reads the server's configuration and the user's settings, and writes the settings back. The
 * configuration is fetched as free JSON and then picked apart key by key, so a missing or mistyped
 * key costs only its own value. Settings stay one JSON document in both directions and are not
 * mapped to a struct.
 */
#include "api/server_info.hpp"

#include "api/requests.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"

namespace velmora::api {

std::optional<PromptSuggestion> prompt_suggestion(const nlohmann::json& element) {
    auto content = json::string_member(element, "content");
    if (!content) return std::nullopt;
    // Elements that are not strings are skipped without using up a place: [1, "A", "B"] gives
    // title A and subtitle B.
    std::vector<std::string> titles;
    if (const nlohmann::json* title = json::array_member(element, "title"))
        for (const auto& t : *title)
            if (t.is_string() && titles.size() < 2) titles.push_back(t.get<std::string>());
    PromptSuggestion s;
    s.content = *content;
    s.title = titles.empty() ? s.content : titles[0];
    if (titles.size() > 1) s.subtitle = titles[1];
    return s;
}

ServerInfo server_info_from(const nlohmann::json& config) {
    ServerInfo info;
    if (!config.is_object()) return info;
    auto string_at = [&](const char* pointer) -> std::optional<std::string> {
        nlohmann::json::json_pointer p(pointer);
        // Checked first because at() throws when a step of the pointer is missing, for instance
        // when the reply has no "audio".
        if (!config.contains(p)) return std::nullopt;
        const auto& v = config.at(p);
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    };
    // Assigned only when present, so that the struct's default name survives; an empty string from
    // the server still replaces it.
    if (auto name = string_at("/name")) info.name = *name;
    info.version = string_at("/version").value_or("");
    info.tts_engine = string_at("/audio/tts/engine").value_or("");
    info.tts_voice = string_at("/audio/tts/voice").value_or("");
    if (const nlohmann::json* list = json::array_member(config, "default_prompt_suggestions"))
        for (const auto& element : *list)
            if (auto s = prompt_suggestion(element)) info.default_prompt_suggestions.push_back(std::move(*s));
    if (auto models = string_at("/default_models")) {
        std::string_view rest = *models;
        for (;;) {
            auto comma = rest.find(',');
            // Without a comma left, substr(0, npos) takes all the rest, so the last piece is
            // handled before the loop breaks. "a, ,b," gives a and b: blank pieces are dropped.
            std::string_view piece = text::trim(rest.substr(0, comma));
            if (!piece.empty()) info.default_models.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (const nlohmann::json* features = json::object_member(config, "features")) {
        // A flag that is absent or not a boolean counts as off.
        auto flag = [&](const char* key) { return json::bool_member(*features, key).value_or(false); };
        info.enable_web_search = flag("enable_web_search");
        info.enable_image_generation = flag("enable_image_generation");
        info.enable_code_interpreter = flag("enable_code_interpreter");
    }
    return info;
}

net::Awaitable<ServerInfo> read_server_info(ServerSession session) {
    nlohmann::json config = co_await session.get_json<nlohmann::json>("/api/config");
    co_return server_info_from(config);
}

net::Awaitable<nlohmann::json> read_user_settings(ServerSession session) {
    nlohmann::json settings = co_await session.get_json<nlohmann::json>("/api/v1/users/user/settings");
    // Only null is replaced; a reply of any other JSON type is passed on as it came.
    if (settings.is_null()) settings = {{"ui", nlohmann::json::object()}};
    co_return settings;
}

net::Awaitable<void> write_user_settings(ServerSession session, nlohmann::json settings) {
    co_await session.post_json<nlohmann::json>("/api/v1/users/user/settings/update", std::move(settings));
}

}  // namespace velmora::api
