#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "../fixture_server/fixture.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "net_test_support.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::FixtureServer;
using testkit::run_sync;

namespace {

// g++ 12 may destroy a braced temporary inside a co_await expression twice, so coroutines here pass
// named values only.
net::Awaitable<net::Response> send_get(std::shared_ptr<net::HttpClient> client, std::string url) {
    net::Request request{net::Method::Get, std::move(url), {}, {}};
    co_return co_await client->send(std::move(request));
}

net::Awaitable<std::pair<int, std::string>> fetch(std::shared_ptr<net::HttpClient> client, net::Request request) {
    auto response = co_await client->send(std::move(request));
    co_return std::pair{response.status(), co_await response.read_all()};
}

class NetHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new FixtureServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { server->reset(); }

    std::pair<int, std::string> get(std::string path, std::vector<net::Header> headers = {}) {
        return run_sync(rt, fetch(client, {net::Method::Get, server->base_url() + path, std::move(headers), {}}));
    }

    static inline FixtureServer* server = nullptr;
    net::Runtime rt;
    std::shared_ptr<net::HttpClient> client = net::HttpClient::create({});
};

}  // namespace

TEST_F(NetHttp, SendsOnlyTheHeadersAskedFor) {
    server->script(json::array({{{"path", "/a"}, {"status", 201}, {"body", "made"}}}));
    auto [status, body] = get("/a", {{"Authorization", "Bearer t0k", true}, {"X-Extra", "1"}});
    EXPECT_EQ(status, 201);
    EXPECT_EQ(body, "made");
    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 1u);
    const auto& r = recorded[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "Velmora/1.1.7");
    EXPECT_EQ(r.header("Authorization"), "Bearer t0k");
    EXPECT_EQ(r.header("X-Extra"), "1");
    EXPECT_FALSE(r.header("Accept"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Content-Type"));
}

TEST_F(NetHttp, BodiesArriveByteExactForEveryMethod) {
    server->script(json::array({{{"path", "/b"}, {"method", "*"}, {"json", {{"ok", true}}}}}));
    // Large enough that libcurl would otherwise announce "Expect: 100-continue".
    std::string big(2 << 20, 'x');
    big[12345] = '\0';
    struct Case {
        net::Method method;
        net::RequestBody body;
        std::vector<net::Header> headers;
        std::string method_name, sent, content_type;
    };
    std::vector<Case> cases = {
        {net::Method::Post, net::BytesBody{R"({"a":1})"}, {{"Content-Type", "application/json"}}, "POST", R"({"a":1})", "application/json"},
        {net::Method::Post, net::BytesBody{big}, {{"Content-Type", "application/json"}}, "POST", big, "application/json"},
        {net::Method::Post, net::NoBody{}, {}, "POST", "", ""},
        {net::Method::Delete, net::BytesBody{R"({"name":"t"})"}, {{"Content-Type", "application/json"}}, "DELETE", R"({"name":"t"})", "application/json"},
        {net::Method::Delete, net::NoBody{}, {}, "DELETE", "", ""},
    };
    for (auto& c : cases) {
        server->reset();
        server->script(json::array({{{"path", "/b"}, {"method", "*"}, {"json", {{"ok", true}}}}}));
        auto [status, body] = run_sync(rt, fetch(client, {c.method, server->base_url() + "/b", c.headers, c.body}));
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, R"({"ok": true})");
        auto r = server->requests().at(0);
        EXPECT_EQ(r.method, c.method_name);
        EXPECT_EQ(r.body.size(), c.sent.size());
        EXPECT_TRUE(r.body == c.sent);
        EXPECT_EQ(r.header("Content-Type").value_or(""), c.content_type);
        EXPECT_FALSE(r.header("Expect"));
    }
}

TEST_F(NetHttp, MultipartFormCarriesOneFilePart) {
    server->script(json::array({{{"path", "/up"}, {"json", {{"id", "f1"}}}}}));
    std::string data("PK\x03\x04 binary \x00 bytes", 20);
    net::Request request{net::Method::Post, server->base_url() + "/up", {}, net::MultipartBody{{{"file", "notes.zip", "application/zip", data}}}};
    auto [status, body] = run_sync(rt, fetch(client, std::move(request)));
    EXPECT_EQ(status, 200);
    auto r = server->requests().at(0);
    auto type = r.header("Content-Type").value_or("");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    std::string boundary = type.substr(type.find('=') + 1);
    std::string expected = "--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"file\"; filename=\"notes.zip\"\r\n"
                           "Content-Type: application/zip\r\n\r\n" +
                           data + "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(r.body == expected);
}

// The body's end comes only after the time allowed to read the first pieces, so a client that held
// pieces back until the end (or did not return from send until the body came) fails the wait.
TEST_F(NetHttp, StreamedBodyIsHandedOverPieceByPieceAsItArrives) {
    server->script(json::array({{{"path", "/s"},
                                 {"headers", {{"Content-Type", "text/event-stream"}}},
                                 {"chunks", {{{"data", "one\n"}},
                                             {{"data", "two\n"}, {"delay_ms", 400}},
                                             {{"data", "end\n"}, {"delay_ms", 60000}}}}}}));
    auto task = [](std::shared_ptr<net::HttpClient> client, std::string url) -> net::Awaitable<std::vector<std::pair<std::string, double>>> {
        auto started = std::chrono::steady_clock::now();
        auto response = co_await send_get(client, url);
        EXPECT_EQ(response.header("content-type"), "text/event-stream");
        std::vector<std::pair<std::string, double>> pieces;
        while (pieces.size() < 2) {
            auto chunk = co_await response.next_chunk();
            if (!chunk) break;
            pieces.emplace_back(*chunk, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        co_return pieces;  // dropping the response ends the transfer
    };
    auto pieces = run_sync(rt, task(client, server->base_url() + "/s"));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].first, "one\n");
    EXPECT_EQ(pieces[1].first, "two\n");
    // The second piece was handed over when it came, not before.
    EXPECT_GE(pieces[1].second, 0.39);
}

TEST_F(NetHttp, SendReturnsWithTheHeadersBeforeTheBodyComes) {
    // The body would come long after run_sync gives up waiting.
    server->script(json::array({{{"path", "/late"}, {"chunks", {{{"data", "x"}, {"delay_ms", 60000}}}}}}));
    auto task = [](std::shared_ptr<net::HttpClient> client, std::string url) -> net::Awaitable<int> {
        auto response = co_await send_get(client, url);
        co_return response.status();
    };
    EXPECT_EQ(run_sync(rt, task(client, server->base_url() + "/late")), 200);
}

TEST_F(NetHttp, SlowReaderPausesTheTransferInsteadOfBufferingEverything) {
    constexpr std::size_t high_water = 64 * 1024;
    auto small = net::HttpClient::create({}, {high_water});
    std::string piece(256 * 1024, 'a');
    json chunks = json::array();
    for (int i = 0; i < 32; ++i) {
        piece[0] = char('A' + i % 26);
        chunks.push_back({{"data", piece}});
    }
    server->script(json::array({{{"path", "/big"}, {"chunks", chunks}}}));
    auto task = [](std::shared_ptr<net::HttpClient> client, std::string url) -> net::Awaitable<std::pair<std::size_t, std::string>> {
        auto response = co_await send_get(client, url);
        // Let the server push as much as it can while nothing is read.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 500ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
        std::size_t buffered = response.buffered();
        co_return std::pair{buffered, co_await response.read_all()};
    };
    auto [buffered, body] = run_sync(rt, task(small, server->base_url() + "/big"));
    // At most one more libcurl write (16 KiB) beyond the limit.
    EXPECT_LE(buffered, high_water + 16 * 1024);
    ASSERT_EQ(body.size(), 32u * 256 * 1024);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(body[std::size_t(i) * 256 * 1024], char('A' + i % 26));
}

TEST_F(NetHttp, TransportFailuresSurfaceAsErrors) {
    server->script(json::array({{{"path", "/gone"}, {"drop", "before_headers"}},
                                {{"path", "/cut"}, {"drop", "after_body"}, {"chunks", {{{"data", "partial"}}}}}}));
    EXPECT_THROW(get("/gone"), Error);

    auto task = [](std::shared_ptr<net::HttpClient> client, std::string url) -> net::Awaitable<std::string> {
        auto response = co_await send_get(client, url);
        std::string got;
        try {
            while (auto chunk = co_await response.next_chunk()) got += *chunk;
        } catch (const Error& e) {
            co_return got + "|" + e.one_line();
        }
        co_return got + "|no error";
    };
    auto outcome = run_sync(rt, task(client, server->base_url() + "/cut"));
    EXPECT_EQ(outcome.substr(0, 8), "partial|");
    EXPECT_NE(outcome, "partial|no error");

    // A closed port, an unusable URL and a scheme other than http(s) fail before any response.
    EXPECT_THROW(run_sync(rt, fetch(client, {net::Method::Get, "http://127.0.0.1:1/x", {}, {}})), Error);
    EXPECT_THROW(run_sync(rt, fetch(client, {net::Method::Get, "/api/config", {}, {}})), Error);
    EXPECT_THROW(run_sync(rt, fetch(client, {net::Method::Get, "ftp://127.0.0.1:" + std::to_string(server->port()) + "/", {}, {}})), Error);
}

// The waiter must see a cancellation however the abort meets the curl thread (which may end the
// transfer before the waiter runs), so the abort is tried a few times.
TEST_F(NetHttp, AbortingATaskAbortsItsTransfer) {
    server->script(json::array({{{"path", "/hang"}, {"delay_ms", 30000}, {"body", "late"}}}));
    // The task keeps its promise alive: it may still be unwinding when the test has moved on.
    using Outcome = std::shared_ptr<std::promise<std::string>>;
    auto task = [](std::shared_ptr<net::HttpClient> client, std::string url, Outcome outcome) -> net::Awaitable<void> {
        try {
            co_await send_get(client, url);
            outcome->set_value("answered");
        } catch (const boost::system::system_error&) {
            outcome->set_value("cancelled");
            throw;
        } catch (const Error& e) {
            outcome->set_value("failed: " + e.one_line());
            throw;
        }
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto outcome = std::make_shared<std::promise<std::string>>();
        auto future = outcome->get_future();
        std::atomic<bool> reported = false;
        auto handle = net::spawn(rt, task(client, server->base_url() + "/hang", outcome), [&](std::string) { reported = true; });
        std::this_thread::sleep_for(200ms);
        handle.abort();
        // Generous: a loaded machine may take a while, and a transfer that is never aborted waits 30 s.
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(future.get(), "cancelled");
        EXPECT_FALSE(reported);
    }
}

TEST_F(NetHttp, RedirectsAreFollowedWithoutCarryingTheTokenToAnotherOrigin) {
    FixtureServer other;
    other.script(json::array({{{"path", "/landing"}, {"body", "elsewhere"}}}));
    server->script(json::array({{{"path", "/old"}, {"status", 302}, {"headers", {{"Location", "/new"}}}},
                                {{"path", "/new"}, {"body", "here"}},
                                {{"path", "/away"}, {"status", 307}, {"headers", {{"Location", other.base_url() + "/landing"}}}}}));
    std::vector<net::Header> auth = {{"Authorization", "Bearer secret", true}};
    EXPECT_EQ(get("/old", auth), (std::pair<int, std::string>{200, "here"}));
    EXPECT_EQ(server->requests().at(1).header("Authorization"), "Bearer secret");
    EXPECT_EQ(get("/away", auth), (std::pair<int, std::string>{200, "elsewhere"}));
    auto landed = other.requests().at(0);
    EXPECT_EQ(landed.path, "/landing");
    EXPECT_FALSE(landed.header("Authorization"));
}

// A request that changes the server goes out once. The connection it rides on was used before, so
// when the server drops it without answering, libcurl would send the request again on a fresh one
// (the server would start the same reply twice); a redirect, a new hop, is still followed.
TEST_F(NetHttp, ARequestThatChangesTheServerIsNeverSentAgainWhenItsConnectionDies) {
    server->script(json::array({{{"path", "/warm"}, {"body", "ok"}},
                                {{"path", "/change"}, {"method", "*"}, {"drop", "before_headers"}},
                                {{"path", "/moved"}, {"method", "POST"}, {"status", 307}, {"headers", {{"Location", "/here"}}}},
                                {{"path", "/here"}, {"method", "POST"}, {"body", "taken"}}}));
    auto count = [](std::string_view method, std::string_view path) {
        int n = 0;
        for (const auto& r : server->requests()) n += r.method == method && r.path == path;
        return n;
    };
    for (auto [method, name] : {std::pair{net::Method::Post, "POST"}, std::pair{net::Method::Delete, "DELETE"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(get("/warm").first, 200);  // leaves a kept-alive connection for the next request
        net::Request change{method, server->base_url() + "/change", {}, {}};
        if (method == net::Method::Post) change.body = net::BytesBody{"{\"start\":1}"};
        try {
            run_sync(rt, fetch(client, std::move(change)));
            ADD_FAILURE() << "a dropped connection answered";
        } catch (const Error& e) {
            EXPECT_EQ(e.one_line(), "the connection closed before the server answered");
        }
        EXPECT_EQ(count(name, "/change"), 1);
    }
    net::Request moved{net::Method::Post, server->base_url() + "/moved", {}, net::BytesBody{"x"}};
    EXPECT_EQ(run_sync(rt, fetch(client, std::move(moved))), (std::pair<int, std::string>{200, "taken"}));
    EXPECT_EQ(count("POST", "/moved"), 1);
    EXPECT_EQ(count("POST", "/here"), 1);
}
