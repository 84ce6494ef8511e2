// Fetching a whole file from a release server: a GET whose body is collected in memory, bounded in
// size and in how long the server may go quiet, so that neither a huge nor a stuck reply can take
// the program's memory or hold a task forever. The announced length serves for progress only;
// no buffer is sized from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/awaitable_fwd.hpp"
#include "net/request.hpp"

namespace velmora::net {

class HttpClient;

struct DownloadLimits {
    // The most body bytes taken; a longer body (or a longer announced length) fails the download.
    std::size_t max_bytes = 0;
    // The longest wait for the response headers, and then for each next piece of the body.
    std::chrono::milliseconds stall{60'000};
};

// Told after every piece of the body: the bytes received so far and the announced length (0 when
// the server announced none).
using DownloadProgress = std::function<void(std::size_t received, std::size_t announced)>;

// GETs `url` with `headers` and returns the whole body. Throws velmora::Error with the transport's
// text, "HTTP status {} for {url}" for a status from 400 to 599, "the download is larger than {}"
// when the cap is passed, and "the download stalled: nothing came for {} seconds".
Awaitable<std::string> download(std::shared_ptr<HttpClient> client, std::string url, std::vector<Header> headers,
                                DownloadLimits limits, DownloadProgress on_progress = {});

// "12.5 MB" style size for the messages above.
std::string size_text(std::size_t bytes);

}  // namespace velmora::net
