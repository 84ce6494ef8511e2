// The HTTP client: libcurl's multi interface on one dedicated thread that owns the multi handle,
// awaitable from coroutines. `send` returns as soon as the response headers are in; the body then
// flows through a per-request queue that pauses the transfer while the reader lags behind.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/request.hpp"
#include "net/request_limits.hpp"
#include "net/task.hpp"

namespace velmora::net {

struct Transfer;
class HttpClient;

// A response whose headers have arrived. Move-only; dropping it before the body has ended aborts
// the transfer.
class Response {
public:
    Response(std::shared_ptr<HttpClient> client, std::shared_ptr<Transfer> transfer);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    int status() const;
    // 11 for HTTP/1.1, 20 for HTTP/2 (as the status line named it).
    int http_version() const;
    const std::vector<Header>& headers() const;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;

    // Body bytes received and not yet read (bounded by the client's queue limit).
    std::size_t buffered() const;

    // The next piece of the body as it arrived; none once the body has ended. Throws Error when
    // the transfer fails midway (the pieces before the failure are delivered first).
    Awaitable<std::optional<std::string>> next_chunk();
    // The rest of the body at once.
    Awaitable<std::string> read_all();

private:
    std::shared_ptr<HttpClient> client_;
    std::shared_ptr<Transfer> transfer_;
};

// Ends the transfer thread of every client that delivers to `io_context`, after finishing what
// they had open. The runtime calls it once its own threads have
// ended and before the io_context goes: a client can outlive both (a response in a coroutine frame
// the io_context destroys), and its thread must not deliver into an io_context being destroyed.
void stop_http_clients_of(const boost::asio::execution_context& io_context);

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    // Throws Error("failed to build HTTP client") when libcurl cannot be set up.
    static std::shared_ptr<HttpClient> create(ClientEnv env, ClientLimits limits = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and returns once the final response headers are in, whatever the status.
    // Throws Error with the transport's own text when no response arrives. Waiting honours the
    // coroutine's cancellation (the transfer is then aborted). The request's kind sets its time
    // limits and the cap on its body ("the answer is larger than {}" once passed). A request that
    // carries a credential (a sensitive header) or a body follows redirects only within its own
    // origin: a redirect elsewhere is its response, and nothing is sent there.
    Awaitable<Response> send(Request request);

    struct Engine;

private:
    friend void stop_http_clients_of(const boost::asio::execution_context& io_context);
    HttpClient() = default;
    std::unique_ptr<Engine> engine_;
    friend class Response;
};

}  // namespace velmora::net
