// Where the live connection goes: the socket URL derived from the server's base URL, and its parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::socket {

// "wss://host/ws/socket.io/?EIO=4&transport=websocket" from "https://host" (ws:// for http://;
// a base URL without either scheme is taken as secure).
std::string socket_url(std::string_view base_url);

struct SocketTarget {
    bool tls = false;
    std::string host;         // without brackets for an IPv6 literal
    std::string port;         // "443" / "80" when the URL names none
    std::string host_header;  // host, with ":port" only when the URL names a non-default port
    std::string target;       // path and query, starting with "/"
    bool operator==(const SocketTarget&) const = default;
};

// Splits a ws:// or wss:// URL; nothing when it has another scheme or no host.
std::optional<SocketTarget> parse_socket_url(std::string_view url);

}  // namespace velmora::socket
