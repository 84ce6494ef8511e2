// Sending requests to the server and turning failures into the texts the user sees. Brings in the
// HTTP client (and Asio); only request code includes it.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "api/server_session.hpp"
#include "base/error.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "net/attempt.hpp"
#include "net/http.hpp"

namespace velmora::api {

// Sends the request. No response: Error "network error" over the transport's text. A status
// outside 200..299: Error "{status} {message}" (status_error_text). Otherwise the response, its
// body not yet read.
net::Awaitable<net::Response> send(ServerSession session, net::Request request);

// The message of a failed reply: "{status} {text}" where the text is the JSON "detail" (compact
// JSON when not a string), else the JSON "error"."message", else the first 300 characters of the
// body decoded by its charset; an empty text falls back to the status's reason phrase.
std::string status_error_text(int status, std::string_view content_type, std::string_view body);

// The standard reason phrase of a status ("Not Found"); empty for a code without one.
std::string_view reason_phrase(int status);

// Reads the rest of a successful reply and hands it to `read`, whose result it yields; the body is
// freed once `read` is done with it. A body that cannot be read to its end or that `read` refuses
// fails with "unexpected response from {path}" over the cause.
template <class F>
net::Awaitable<std::invoke_result_t<F&, std::string_view>> read_body(net::Response response, std::string path, F read) {
    auto body = co_await net::attempt(response.read_all());
    if (!body) throw Error(body.error()).context("unexpected response from " + path);
    co_return with_context("unexpected response from " + path, [&] { return read(std::string_view(*body)); });
}

// Reads the rest of a successful reply and decodes it as T, failing as read_body does.
template <class T>
net::Awaitable<T> read_json(net::Response response, std::string path) {
    co_return co_await read_body(std::move(response), std::move(path),
                                 [](std::string_view text) { return json::from_text<T>(text); });
}

// Reads the rest of a reply as one JSON value, adding no context to a failure.
net::Awaitable<nlohmann::json> read_json_value(net::Response response);

template <class T>
net::Awaitable<T> ServerSession::get_json(std::string path, net::RequestKind kind) const {
    net::Request req = request(net::Method::Get, path);
    req.kind = kind;
    net::Response response = co_await send(*this, std::move(req));
    co_return co_await read_json<T>(std::move(response), std::move(path));
}

// The request for `path` carrying `body` as compact JSON.
net::Request json_request(const ServerSession& session, net::Method method, std::string_view path,
                          const nlohmann::json& body);

template <class T>
net::Awaitable<T> ServerSession::post_json(std::string path, nlohmann::json body, net::RequestKind kind) const {
    net::Request req = json_request(*this, net::Method::Post, path, body);
    req.kind = kind;
    net::Response response = co_await send(*this, std::move(req));
    co_return co_await read_json<T>(std::move(response), std::move(path));
}

}  // namespace velmora::api
