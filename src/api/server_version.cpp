/*
 * Decides whether a server is too old to use from the version text in its configuration reply. The
 * request feeds the parser, and the parsed numbers are compared with the oldest version accepted.
 * A failed request or an unreadable version gives no refusal.
 */
#include "api/server_version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "api/requests.hpp"
#include "base/json_member.hpp"
#include "net/attempt.hpp"

namespace velmora::api {

namespace {

// The number at the front of `text`, taken off it; none when no digit stands there.
std::optional<std::uint32_t> take_number(std::string_view& text) {
    std::uint32_t n = 0;
    // For an unsigned type from_chars takes no sign and no leading space, and a number too large
    // for 32 bits is an error, so "-1.2" and "4294967296.0" both give none.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc()) return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return n;
}

bool take_dot(std::string_view& text) {
    if (!text.starts_with('.')) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<ServerVersion> parse_server_version(std::string_view text) {
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    ServerVersion v;
    auto major = take_number(text);
    if (!major || !take_dot(text)) return std::nullopt;
    auto minor = take_number(text);
    if (!minor) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    // The patch is optional: "0.9.x" loses its second dot, finds no number and keeps patch 0.
    if (take_dot(text)) {
        if (auto patch = take_number(text)) v.patch = *patch;
    }
    return v;
}

std::optional<std::string> old_server_refusal(const nlohmann::json& config) {
    const auto reported = json::string_member(config, "version");
    if (!reported) return std::nullopt;
    const auto version = parse_server_version(*reported);
    // Members compare as numbers in declaration order, so 0.10.2 counts as newer than 0.9.0, which
    // a text comparison would get wrong.
    if (!version || *version >= oldest_server_version) return std::nullopt;
    return fmt::format("This server runs Open WebUI {}; velterm needs {}.{}.{} or newer", *reported,
                       oldest_server_version.major, oldest_server_version.minor, oldest_server_version.patch);
}

net::Awaitable<std::optional<std::string>> check_server_version(ServerSession session) {
    auto config = co_await net::attempt(session.get_json<nlohmann::json>("/api/config"));
    if (!config) co_return std::nullopt;
    co_return old_server_refusal(*config);
}

}  // namespace velmora::api
