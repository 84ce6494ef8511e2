// The signed-in connection to one Open WebUI server: the normalised base URL, the session token and
// the shared HTTP client. A small value, cloned into every request task and never changed after it
// is built; all clones share one client and its connection pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/awaitable_fwd.hpp"
#include "net/request.hpp"
#include "net/request_limits.hpp"

namespace velmora::net {
class HttpClient;
}
namespace velmora::records {
struct ChatRecord;
}  // namespace velmora::records

namespace velmora::api {

class ServerSession {
public:
    // Builds a new HTTP client (proxies and certificates from the process environment) and keeps
    // `server_url` normalised. Throws Error("failed to build HTTP client") when libcurl cannot be
    // set up, which start-up treats as fatal.
    static ServerSession create(std::string_view server_url, std::optional<std::string> token);
    static ServerSession create(std::string_view server_url, std::optional<std::string> token, net::ClientEnv env,
                                net::ClientLimits limits = {});

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& token() const { return token_; }
    const std::shared_ptr<net::HttpClient>& client() const { return client_; }

    // A request for `path` appended to the base URL as it stands ("/api/v1/chats/?page=1"), with
    // the bearer token when the session has one. A full http(s) URL is used unchanged and gets the
    // token only when it has the session's own origin: the token is never handed to another host.
    net::Request request(net::Method method, std::string_view path) const;

    // The shared operations (api/requests.hpp defines them): the reply decoded as T, a record
    // type with a reader table or a free JSON value; a body that cannot be read or decoded fails
    // with "unexpected response from {path}".
    // `kind` sets the request's time limits and body cap.
    template <class T = nlohmann::json>
    net::Awaitable<T> get_json(std::string path, net::RequestKind kind = net::RequestKind::Small) const;
    // POSTs `body` as compact JSON with "Content-Type: application/json".
    template <class T = nlohmann::json>
    net::Awaitable<T> post_json(std::string path, nlohmann::json body, net::RequestKind kind = net::RequestKind::Small) const;
    // POST /api/v1/chats/{id} with {"chat": document}; the server's copy after the update.
    net::Awaitable<records::ChatRecord> update_chat(std::string chat_id, nlohmann::json chat) const;

private:
    std::string base_url_;
    std::optional<std::string> token_;
    std::shared_ptr<net::HttpClient> client_;
};

}  // namespace velmora::api
