// The one-time preview engine download: fetched from the release server, checked against the
// digest built into the program, unpacked into the data folder on the blocking pool, with its
// progress in the process-wide engine state. Then the page that asked for it is opened.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/awaitable_fwd.hpp"
#include "net/download.hpp"
#include "preview/engine_source.hpp"
#include "update/release_server.hpp"

namespace velmora::net {
class HttpClient;
}

namespace velmora::preview {

struct EngineJob {
    // None: a client is built from the process environment.
    std::shared_ptr<net::HttpClient> client;
    EngineSource source;
    // The preview data folder; none when it cannot be told.
    std::optional<std::string> data_dir;
    net::DownloadLimits limits{update::archive_cap, update::stall_limit};
};

// Downloads, checks and unpacks the engine, moving the engine state from Downloading to Ready or to
// Failed (with the error's one_line(), marked damaged when the digest did not match). Throws that Error: "can't tell where to put it", HTTP and
// download errors, "the download is damaged (checksum {}, expected {})", and those of unpack_engine.
net::Awaitable<void> install_engine(EngineJob job);

// What the download tells the user at its end.
struct EngineNotice {
    std::string text;
    bool error = false;
};

// The whole task behind a preview that found no engine: installs it, then opens the page with
// `open_in_window` (the helper; false when it could not be started) or, when either fails, with
// `open_in_browser`. Returns the one notice to post; never throws.
net::Awaitable<EngineNotice> download_engine(EngineJob job, std::function<bool()> open_in_window,
                                             std::function<void()> open_in_browser);

}  // namespace velmora::preview
