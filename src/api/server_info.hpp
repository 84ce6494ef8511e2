// What the server's configuration endpoint reports, read leniently: a key of another type simply
// takes its default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

struct PromptSuggestion {
    std::string title;
    std::string subtitle;
    std::string content;
};

struct ServerInfo {
    std::string name = "Open WebUI";
    std::string version;
    std::vector<PromptSuggestion> default_prompt_suggestions;
    std::vector<std::string> default_models;
    std::string tts_engine;
    std::string tts_voice;
    bool enable_web_search = false;
    bool enable_image_generation = false;
    bool enable_code_interpreter = false;
};

// One element of "default_prompt_suggestions": needs an object with a string "content"; the title
// and subtitle are the first two strings of its "title" array, else the content and "".
std::optional<PromptSuggestion> prompt_suggestion(const nlohmann::json& element);

// The reply of GET /api/config as a ServerInfo; anything but an object gives the defaults.
ServerInfo server_info_from(const nlohmann::json& config);

// GET /api/config read into a ServerInfo.
net::Awaitable<ServerInfo> read_server_info(ServerSession session);

// The user's settings document: GET /api/v1/users/user/settings; null becomes {"ui": {}}.
net::Awaitable<nlohmann::json> read_user_settings(ServerSession session);

// POST /api/v1/users/user/settings/update with the whole document; the reply must be JSON.
net::Awaitable<void> write_user_settings(ServerSession session, nlohmann::json settings);

}  // namespace velmora::api
