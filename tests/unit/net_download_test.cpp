// Whole-file downloads against the fixture server: the body and the progress reports, the size cap
// (announced or not), the stall limit while waiting for the headers and between pieces of the
// body, and HTTP failures.
#include <gtest/gtest.h>

#include "unit/fixture_suite.hpp"
#include "base/error.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "net_test_support.hpp"
#include "support/files.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Report = std::pair<std::size_t, std::size_t>;

struct Outcome {
    std::string body;
    std::string error;  // empty on success
    // Received and announced byte counts in the order reported; after a failure, the reports made
    // before it remain.
    std::vector<std::pair<std::size_t, std::size_t>> progress;
};

// Runs one download and turns a velmora::Error into text, so a test can compare both endings the
// same way. The client and URL are taken by value and the headers and callback are locals, which
// keeps them alive in the coroutine frame while download() is suspended. Exceptions of other types
// pass on to the caller.
Awaitable<Outcome> fetch(std::shared_ptr<HttpClient> client, std::string url, DownloadLimits limits) {
    Outcome out;
    std::vector<Header> headers{{"User-Agent", "tester/1"}};
    try {
        // Named: g++ 12 destroys a temporary made inside a co_await expression twice.
        const DownloadProgress report = [&](std::size_t received, std::size_t announced) {
            out.progress.emplace_back(received, announced);
        };
        out.body = co_await download(client, std::move(url), headers, limits, report);
    } catch (const Error& e) {
        out.error = e.one_line();
    }
    co_return out;
}

class NetDownload : public testkit::FixtureSuite {
protected:

    // The rule has to be for "/file", the path requested here, and is scripted before the request
    // goes out.
    Outcome get(const json& rule, DownloadLimits limits) {
        server->script(json::array({rule}));
        return testkit::run_sync(rt, fetch(client, server->base_url() + "/file", limits));
    }

};

TEST_F(NetDownload, BodyWithProgressAgainstTheAnnouncedLength) {
    const std::string body(300'000, 'a');
    const Outcome out = get({{"path", "/file"}, {"body", body}}, {1'000'000, 5s});
    EXPECT_EQ(out.error, "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 300,000-byte strings.
    EXPECT_TRUE(out.body == body);
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), Report(300'000, 300'000));
    // Strictly greater: a report that repeats the previous count fails.
    for (std::size_t i = 1; i < out.progress.size(); ++i) EXPECT_GT(out.progress[i].first, out.progress[i - 1].first);
    EXPECT_EQ(server->requests().at(0).header("User-Agent"), "tester/1");
}

TEST_F(NetDownload, FailuresAndTheirTexts) {
    // Matches the URL get() builds, since the HTTP status messages quote it.
    const std::string url = server->base_url() + "/file";
    struct Case {
        const char* name;
        json rule;
        DownloadLimits limits;
        std::string error;
    };
    // The sizes cross the cap of 1000 in two ways: 1001 announced bytes are one too many, and the
    // second of two 600-byte chunks brings the count to 1200. In the stall cases the server pauses
    // 3000 ms against a limit of 300 ms, reported as 0.3 seconds.
    const Case cases[] = {
        {"connection lost", {{"path", "/file"}, {"drop", "before_headers"}}, {1000, 5s}, "Empty reply from server"},
        {"not found", {{"path", "/file"}, {"status", 404}, {"body", "gone"}}, {1000, 5s},
         "HTTP status 404 for " + url},
        {"server error", {{"path", "/file"}, {"status", 503}}, {1000, 5s}, "HTTP status 503 for " + url},
        {"announced length over the cap", {{"path", "/file"}, {"body", std::string(1001, 'b')}}, {1000, 5s},
         "the download is larger than 1000 bytes"},
        // Chunked: nothing announced, the cap is found while counting.
        {"streamed past the cap",
         {{"path", "/file"}, {"chunks", json::array({{{"data", std::string(600, 'c')}}, {{"data", std::string(600, 'c')}}})}},
         {1000, 5s},
         "the download is larger than 1000 bytes"},
        {"no headers in time", {{"path", "/file"}, {"delay_ms", 3000}, {"body", "late"}}, {1000, 300ms},
         "the download stalled: nothing came for 0.3 seconds"},
        {"the body stops coming",
         {{"path", "/file"},
          {"chunks", json::array({{{"data", "first"}}, {{"data", "second"}, {"delay_ms", 3000}}})}},
         {1000, 300ms},
         "the download stalled: nothing came for 0.3 seconds"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = get(c.rule, c.limits);
        EXPECT_EQ(out.error, c.error) << c.name;
        // 2500 ms lies below the server's 3000 ms pause, so a download that merely waited the
        // pause out fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.name << ": the limit did not end the wait";
    }
}

TEST_F(NetDownload, SlowButSteadyBodyIsNotAStall) {
    json chunks = json::array();
    // Five pauses of 150 ms add up to 750 ms, beyond the 400 ms limit below, yet no single pause
    // reaches it: a limit on the total time would fail this test.
    for (int i = 0; i < 5; ++i) chunks.push_back({{"data", "piece"}, {"delay_ms", 150}});
    const Outcome out = get({{"path", "/file"}, {"chunks", chunks}}, {1000, 400ms});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.body, "piecepiecepiecepiecepiece");
    // Nothing announced: the progress says so.
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), Report(25, 0));
}

}  // namespace
}  // namespace velmora::net
