#include "net/download.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <fmt/format.h>

#include "base/error.hpp"
#include "net/http.hpp"
#include "net/task.hpp"

namespace velmora::net {

namespace asio = boost::asio;

namespace {

Error stalled(std::chrono::milliseconds stall) {
    return Error(fmt::format("the download stalled: nothing came for {} seconds", stall.count() / 1000.0));
}

Error too_large(std::size_t cap) { return Error("the download is larger than " + size_text(cap)); }

// The announced body length, 0 when there is none or it does not read as a number.
std::size_t announced_length(const Response& response) {
    auto value = response.header("Content-Length");
    if (!value) return 0;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    return ec == std::errc() && end == value->data() + value->size() ? n : 0;
}

// Waits for `op` at most `limit`: none when the time ran out first (`op` is then cancelled). A
// failure of `op` ends the wait at once.
template <class T>
Awaitable<std::optional<T>> within(Awaitable<T> op, std::chrono::milliseconds limit) {
    auto executor = co_await asio::this_coro::executor;
    // co_spawn hands a default-made value along with a failure; an optional can always be made.
    auto wrapped = [](Awaitable<T> op) -> Awaitable<std::optional<T>> { co_return co_await std::move(op); };
    asio::steady_timer timer(executor, limit);
    auto first = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(executor, wrapped(std::move(op)), asio::deferred),
                     timer.async_wait(asio::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (std::get<0>(first)[0] == 1) co_return std::nullopt;
    if (std::get<1>(first)) std::rethrow_exception(std::get<1>(first));
    co_return std::move(std::get<2>(first));
}

}  // namespace

std::string size_text(std::size_t bytes) {
    if (bytes < 1000 * 1000) return fmt::format("{} bytes", bytes);
    return fmt::format("{:.1f} MB", bytes / 1e6);
}

Awaitable<std::string> download(std::shared_ptr<HttpClient> client, std::string url, std::vector<Header> headers,
                                DownloadLimits limits, DownloadProgress on_progress) {
    Request request{Method::Get, url, std::move(headers), NoBody{}, RequestKind::Download};
    auto response = co_await within(client->send(std::move(request)), limits.stall);
    if (!response) throw stalled(limits.stall);
    const int status = response->status();
    if (status >= 400 && status <= 599) throw Error(fmt::format("HTTP status {} for {}", status, url));
    const std::size_t announced = announced_length(*response);
    if (announced > limits.max_bytes) throw too_large(limits.max_bytes);

    std::string body;
    for (;;) {
        auto chunk = co_await within(response->next_chunk(), limits.stall);
        if (!chunk) throw stalled(limits.stall);
        if (!*chunk) break;
        if ((*chunk)->size() > limits.max_bytes - body.size()) throw too_large(limits.max_bytes);
        body += **chunk;
        if (on_progress) on_progress(body.size(), announced);
    }
    co_return body;
}

}  // namespace velmora::net
