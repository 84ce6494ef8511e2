/*
 * Turns an HTTP base URL into the WebSocket URL of its Socket.IO endpoint, and splits such a URL
 * into the host and port to dial, the Host header and the request target. Both work on the text
 * alone: nothing is percent-decoded, and a port is not checked to be a number.
 */
#include "socket/url.hpp"

namespace velmora::socket {

std::string socket_url(std::string_view base_url) {
    std::string url;
    if (base_url.starts_with("https://")) url = "wss://" + std::string(base_url.substr(8));
    else if (base_url.starts_with("http://")) url = "ws://" + std::string(base_url.substr(7));
    else url = "wss://" + std::string(base_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/ws/socket.io/?EIO=4&transport=websocket";
    return url;
}

std::optional<SocketTarget> parse_socket_url(std::string_view url) {
    SocketTarget out;
    if (url.starts_with("wss://")) {
        out.tls = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    std::size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
    // Credentials in the URL are not ours to send; the host is what follows them.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // "[::1]:8443" gives host "::1" and port "8443"; other text straight after the bracket
        // refuses the URL.
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (after.starts_with(':')) port = after.substr(1);
        else if (!after.empty()) return std::nullopt;
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    out.host = std::string(host);
    std::string_view default_port = out.tls ? "443" : "80";
    out.port = port.empty() ? std::string(default_port) : std::string(port);
    std::string bracketed = authority.starts_with('[') ? "[" + out.host + "]" : out.host;
    out.host_header = port.empty() || port == default_port ? bracketed : bracketed + ":" + std::string(port);
    out.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    return out;
}

}  // namespace velmora::socket
