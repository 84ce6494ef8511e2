// Which Open WebUI servers this program can keep chats whole on, told from the "version" that
// GET /api/config reports. Servers before 0.9.0 ignore the completion's "user_message" (a user's
// message after the first is never stored), store each reply as a root of its own and have no
// task stop, so they are refused before anything is written to them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

struct ServerVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    auto operator<=>(const ServerVersion&) const = default;
};

inline constexpr ServerVersion oldest_server_version{0, 9, 0};

// "0.6.41", "v0.11.0", "0.9" (patch 0) or "0.10.2-dev" (what follows the numbers is not read);
// none for a text that does not begin with two dot-separated numbers.
std::optional<ServerVersion> parse_server_version(std::string_view text);

// The line the sign-in form shows for a configuration reply whose "version" is older than
// `oldest_server_version` ("This server runs Open WebUI 0.6.41; velterm needs 0.9.0 or newer");
// none when it is new enough, or missing, or cannot be read.
std::optional<std::string> old_server_refusal(const nlohmann::json& config);

// GET /api/config and its refusal, if any. A configuration that cannot be read refuses nothing:
// the request's failure is not the version's to report.
net::Awaitable<std::optional<std::string>> check_server_version(ServerSession session);

}  // namespace velmora::api
