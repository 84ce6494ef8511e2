/*
 * Installs the engine through nested coroutines: the innermost fetches, hashes and unpacks, the
 * next turns the outcome into the engine state, and the outermost turns it into a notice and opens
 * the page. Errors climb through the first two as exceptions and end as text in the third. The
 * archive is held in memory throughout, and its digest is compared before unpacking starts.
 */
#include "preview/engine_download.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/error.hpp"
#include "net/http.hpp"
#include "net/task.hpp"
#include "preview/engine_state.hpp"
#include "preview/engine_unpack.hpp"
#include "update/sha256.hpp"

namespace velmora::preview {

namespace {

// `damaged` is set when the archive arrived but did not match the digest.
net::Awaitable<void> fetch_and_unpack(EngineJob job, bool& damaged) {
    if (!job.data_dir) throw Error("can't tell where to put it");
    auto client = job.client ? job.client : net::HttpClient::create(net::client_env_from_process());
    // Named, as the progress report below: g++ 12 destroys a temporary made inside a co_await
    // expression twice.
    const std::vector<net::Header> headers{update::user_agent()};
    const net::DownloadProgress report = [](std::size_t received, std::size_t announced) {
        // Without an announced size there is nothing to divide by, so the state keeps its last
        // value. The cap leaves 1.0 to the line after the download: 500 of 1000 bytes gives 0.5,
        // 1000 of 1000 gives 0.999.
        if (announced > 0)
            set_engine_state(engine::Downloading{std::min(float(double(received) / double(announced)), 0.999f)});
    };
    const std::string archive = co_await net::download(client, job.source.archive_url, headers, job.limits, report);
    set_engine_state(engine::Downloading{1.0f});
    // The job may refer to the local archive, since this coroutine stays suspended until the job
    // has ended.
    const std::string actual = co_await net::run_blocking([&] { return update::sha256_hex(archive); });
    if (actual != job.source.sha256) {
        // Set before the throw, because the caller's catch block reads it to tell a wrong digest
        // from other failures.
        damaged = true;
        throw Error(fmt::format("the download is damaged (checksum {}, expected {})", actual, job.source.sha256));
    }
    co_await net::run_blocking([&] { unpack_engine(archive, *job.data_dir); });
}

}  // namespace

net::Awaitable<void> install_engine(EngineJob job) {
    set_engine_state(engine::Downloading{0.0f});
    bool damaged = false;
    try {
        co_await fetch_and_unpack(std::move(job), damaged);
    } catch (const Error& e) {
        set_engine_state(engine::Failed{e.one_line(), damaged});
        throw;
    } catch (const std::exception& e) {
        set_engine_state(engine::Failed{e.what(), damaged});
        throw;
    }
    set_engine_state(engine::Ready{});
}

net::Awaitable<EngineNotice> download_engine(EngineJob job, std::function<bool()> open_in_window,
                                             std::function<void()> open_in_browser) {
    std::string failure;
    try {
        co_await install_engine(std::move(job));
    } catch (const std::exception& e) {
        // An Error's what() is its one-line chain.
        failure = e.what();
    }
    if (!failure.empty()) {
        open_in_browser();
        co_return EngineNotice{
            fmt::format("Couldn't download the preview engine ({}), so the preview is in your browser", failure), true};
    }
    // Reached only after a successful install, so a false here sends this page to the browser but
    // leaves the engine state Ready.
    if (open_in_window()) co_return EngineNotice{"Preview engine ready: previews open in their own window", false};
    open_in_browser();
    co_return EngineNotice{"The preview window couldn't open, so it's in your browser", true};
}

}  // namespace velmora::preview
