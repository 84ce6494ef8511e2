// The one request that every task body makes: a method, a path, an optional JSON body, and the
// reply read as the task needs it. Brings in the HTTP client; only request code includes it.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "api/requests.hpp"
#include "api/server_session.hpp"

namespace velmora::api {

// Asked for as the reply type when the reply body is not looked at at all.
struct Unread {};

// A request for `path` on the session: with `body` as compact JSON ("Content-Type:
// application/json"), or with no body and no content type at all.
net::Request make_request(const ServerSession& session, net::Method method, std::string_view path,
                          const std::optional<nlohmann::json>& body);

// Sends the request (failures as `send` makes them) and reads the reply as T: a record, a list of
// records or a free JSON value. A body that cannot be read or decoded fails with "unexpected
// response from {path}" over the reader's error.
template <class T>
net::Awaitable<T> call(ServerSession session, net::Method method, std::string path,
                       std::optional<nlohmann::json> body = std::nullopt,
                       net::RequestKind kind = net::RequestKind::Small) {
    net::Request req = make_request(session, method, path, body);
    req.kind = kind;
    net::Response response = co_await send(session, std::move(req));
    if constexpr (std::is_same_v<T, Unread>)
        co_return Unread{};
    else
        co_return co_await read_json<T>(std::move(response), std::move(path));
}

// The same for the few replies that are decoded by the task itself: a failure to read or decode
// the body carries the reader's own text, with no context added.
template <class T>
net::Awaitable<T> call_bare(ServerSession session, net::Method method, std::string path,
                            std::optional<nlohmann::json> body = std::nullopt,
                            net::RequestKind kind = net::RequestKind::Small) {
    net::Request req = make_request(session, method, path, body);
    req.kind = kind;
    net::Response response = co_await send(session, std::move(req));
    std::string text = co_await response.read_all();
    co_return json::from_text<T>(text);
}

}  // namespace velmora::api
