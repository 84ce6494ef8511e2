/*
 * Builds the session value and the requests made from it. Creation fixes the normalised base URL,
 * the token and the client; request() then combines the first two for each call, and update_chat
 * goes through post_json.
 */
#include "api/server_session.hpp"

#include "api/requests.hpp"
#include "api/server_url.hpp"
#include "api/url_encode.hpp"
#include "net/http.hpp"
#include "net/url_origin.hpp"
#include "records/chat_record.hpp"

namespace velmora::api {

ServerSession ServerSession::create(std::string_view server_url, std::optional<std::string> token) {
    return create(server_url, std::move(token), net::client_env_from_process());
}

ServerSession ServerSession::create(std::string_view server_url, std::optional<std::string> token, net::ClientEnv env,
                                    net::ClientLimits limits) {
    ServerSession s;
    s.client_ = net::HttpClient::create(std::move(env), limits);
    s.base_url_ = normalize_server_url(server_url);
    s.token_ = std::move(token);
    return s;
}

net::Request ServerSession::request(net::Method method, std::string_view path) const {
    net::Request r;
    r.method = method;
    // Tested on the path as given, before joining, since after that both forms are full URLs.
    bool full_url = path.starts_with("http://") || path.starts_with("https://");
    r.url = full_url ? std::string(path) : base_url_ + std::string(path);
    // A relative path goes to the session's own server, so only a full URL needs the origin
    // comparison before it may carry the token.
    if (token_ && (!full_url || net::same_origin(r.url, base_url_)))
        r.headers.push_back({"Authorization", "Bearer " + *token_, true});
    return r;
}

net::Awaitable<records::ChatRecord> ServerSession::update_chat(std::string chat_id, nlohmann::json chat) const {
    nlohmann::json body = {{"chat", std::move(chat)}};
    co_return co_await post_json<records::ChatRecord>("/api/v1/chats/" + path_segment(chat_id), std::move(body), net::RequestKind::Chat);
}

}  // namespace velmora::api
