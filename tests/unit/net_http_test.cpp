#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "fixture_suite.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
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

class NetHttp : public testkit::FixtureSuite {
protected:
    std::pair<int, std::string> get(std::string path, std::vector<net::Header> headers = {}) {
        return run_sync(rt, fetch(client, {net::Method::Get, server->base_url() + path, std::move(headers), {}}));
    }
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

TEST_F(NetHttp, BodiesComeGzipCompressedAndAreHandedOverDecoded) {
    json messages = json::array();
    for (int i = 0; i < 2000; ++i) messages.push_back({{"id", "m" + std::to_string(i)}, {"content", "Words about the topic."}});
    const json chat = {{"id", "c1"}, {"messages", messages}};
    server->script(json::array({{{"path", "/chat"}, {"json", chat}, {"gzip", true}}}));
    auto [status, body] = get("/chat");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body), chat);
    const auto r = server->requests().at(0);
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
    // The server compressed it: what travelled is a small part of what was handed over.
    ASSERT_TRUE(r.sent_bytes);
    EXPECT_LT(*r.sent_bytes * 10, body.size());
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

namespace {

// A loopback port that refuses connections for as long as it lives: bound, so nothing else takes
// it meanwhile, and never listening.
struct RefusingPort {
    RefusingPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port to refuse on");
        port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int port = 0;
};

// Sends the request and reads its whole answer; what the failure says of the transport.
net::Awaitable<TransportFault> fault_of(std::shared_ptr<net::HttpClient> client, net::Request request) {
    try {
        auto response = co_await client->send(std::move(request));
        co_await response.read_all();
    } catch (const Error& e) {
        co_return e.transport_fault();
    }
    co_return TransportFault::none;
}

}  // namespace

// Whether any of a failed request can have reached the server is told by the transport, on a
// fresh connection each: a name that does not resolve or a connection refused (to the server or
// its proxy) leaves nothing anywhere, while a server that took the connection, however it ended
// it, may have the request; so may the first server after a redirect.
TEST_F(NetHttp, AFailureTellsWhetherTheRequestCanHaveReachedTheServer) {
    RefusingPort refusing;
    server->script(json::array({{{"path", "/cut"}, {"method", "*"}, {"drop", "before_headers"}},
                                {{"path", "/cut-midway"}, {"drop", "after_body"}, {"chunks", {{{"data", "partial"}}}}},
                                {{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", refusing.url() + "/x"}}}}}));
    struct Case {
        const char* name;
        net::ClientEnv env;
        std::string url;
        net::Method method;
        TransportFault want;
    };
    const std::string unresolvable = "http://velterm-test.invalid/api/chat/completions";
    auto through = [](std::string proxy) {
        net::ClientEnv env;
        env.http_proxy = std::move(proxy);
        return env;
    };
    const std::vector<Case> cases = {
        {"a closed loopback port", {}, refusing.url() + "/api/chat/completions", net::Method::Post, TransportFault::not_connected},
        {"a host name that does not resolve", {}, unresolvable, net::Method::Post, TransportFault::host_unresolved},
        {"a proxy whose name does not resolve", through("http://velterm-proxy.invalid:3128"), unresolvable,
         net::Method::Post, TransportFault::proxy_unresolved},
        {"a proxy that refuses", through(refusing.url()), unresolvable, net::Method::Post, TransportFault::not_connected},
        {"a server that takes the request and closes", {}, server->base_url() + "/cut", net::Method::Post, TransportFault::other},
        {"a server that closes midway through the answer", {}, server->base_url() + "/cut-midway", net::Method::Get,
         TransportFault::other},
        {"a closed port after a redirect", {}, server->base_url() + "/moved", net::Method::Get, TransportFault::other},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        net::Request request{k.method, k.url, {}, {}};
        if (k.method == net::Method::Post) request.body = net::BytesBody{"{\"stream\":true}"};
        EXPECT_EQ(run_sync(rt, fault_of(net::HttpClient::create(k.env), std::move(request))), k.want);
    }
    EXPECT_EQ(server->requests().size(), 3u) << "only the server's own cases reached it";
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

// The program ends while a reply streams: the runtime goes first, with a task still waiting for
// the body's next piece, and the client (held here) outlives it. The piece that comes afterwards
// must not be delivered into the runtime that is gone (ASan reports the use after free).
TEST_F(NetHttp, ABodyPieceAfterTheRuntimeEndedIsDeliveredNowhere) {
    server->script(json::array({{{"path", "/s"},
                                 {"chunks", {{{"data", "one\n"}}, {{"data", "two\n"}, {"delay_ms", 300}}}}}}));
    auto streaming = net::HttpClient::create({}, {});
    auto first_piece = std::make_shared<std::promise<std::string>>();
    auto future = first_piece->get_future();
    auto task = [](std::shared_ptr<net::HttpClient> client, std::string url,
                   std::shared_ptr<std::promise<std::string>> first) -> net::Awaitable<void> {
        auto response = co_await send_get(client, url);
        auto chunk = co_await response.next_chunk();
        first->set_value(chunk.value_or(""));
        co_await response.next_chunk();  // still waiting when the runtime ends
    };
    {
        net::Runtime ending;
        net::spawn(ending, task(streaming, server->base_url() + "/s", first_piece), [](std::string) {});
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(future.get(), "one\n");
    }
    // The second piece arrives meanwhile.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(streaming.use_count(), 1);
}

// A credential or a body never goes to another origin: a redirect there is the answer itself.
// Within the origin, and for a bare request anywhere, redirects are followed.
TEST_F(NetHttp, RedirectsCarryNoCredentialOrBodyToAnotherOrigin) {
    FixtureServer other;
    const std::vector<net::Header> auth = {{"Authorization", "Bearer secret", true}};
    const net::RequestBody password = net::BytesBody{R"({"email":"a@b","password":"pw"})"};
    struct Case {
        std::string path;
        net::Method method;
        std::vector<net::Header> headers;
        net::RequestBody body;
        std::pair<int, std::string> answer;
        std::size_t other_saw;
    };
    const std::vector<Case> cases = {
        {"/old", net::Method::Get, auth, net::NoBody{}, {200, "here"}, 0},
        {"/old", net::Method::Post, {}, password, {200, "here"}, 0},
        {"/away", net::Method::Get, {}, net::NoBody{}, {200, "elsewhere"}, 1},
        {"/away", net::Method::Get, auth, net::NoBody{}, {307, ""}, 0},
        {"/away", net::Method::Post, {}, password, {307, ""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(int(c.method)) + " " + std::to_string(c.headers.size()));
        server->reset();
        server->script(json::array({{{"path", "/old"}, {"method", "*"}, {"status", 307}, {"headers", {{"Location", "/new"}}}},
                                    {{"path", "/new"}, {"method", "*"}, {"body", "here"}},
                                    {{"path", "/away"}, {"method", "*"}, {"status", 307}, {"headers", {{"Location", other.base_url() + "/landing"}}}}}));
        other.reset();
        other.script(json::array({{{"path", "/landing"}, {"method", "*"}, {"body", "elsewhere"}}}));
        auto task = [](std::shared_ptr<net::HttpClient> client, net::Request request) -> net::Awaitable<std::pair<int, std::string>> {
            auto response = co_await client->send(std::move(request));
            int status = response.status();
            std::string body;
            try {
                body = co_await response.read_all();
            } catch (const Error&) {
                // A refused redirect's own body is not read.
            }
            co_return std::pair{status, body};
        };
        net::Request request{c.method, server->base_url() + c.path, c.headers, c.body};
        EXPECT_EQ(run_sync(rt, task(client, std::move(request))), c.answer);
        const auto landed = other.requests();
        ASSERT_EQ(landed.size(), c.other_saw);
        for (const auto& r : landed) EXPECT_FALSE(r.header("Authorization"));
        // Within the origin the token and the body go along.
        for (const auto& r : server->requests()) {
            if (r.path != "/new") continue;
            if (!c.headers.empty()) {
                EXPECT_EQ(r.header("Authorization"), "Bearer secret");
            }
            if (c.method == net::Method::Post) {
                EXPECT_EQ(r.body, std::get<net::BytesBody>(c.body).bytes);
            }
        }
    }
}

// Each kind's limits end what would otherwise never end: a body without end, a server that never
// answers, one that trickles. A stream has no such limits.
TEST_F(NetHttp, RequestKindsBoundTheBodyAndTheTime) {
    server->script(json::array({{{"path", "/endless"}, {"endless", std::string(64 * 1024, 'x')}},
                                {{"path", "/silent"}, {"delay_ms", 60000}, {"body", "late"}},
                                {{"path", "/trickle"}, {"chunks", json::array({{{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 300}},
                                                                               {{"data", "x"}, {"delay_ms", 60000}}})}}}));
    net::ClientLimits limits;
    limits.kinds[std::size_t(net::RequestKind::Small)] = {0ms, 1000ms, 1, 2'000'000};
    limits.kinds[std::size_t(net::RequestKind::List)] = {1500ms, 0ms, 1, 0};
    auto bounded = net::HttpClient::create({}, limits);
    // The whole body, or the failure's text; a stream is read only up to 8 MB.
    auto task = [](std::shared_ptr<net::HttpClient> client, net::Request request) -> net::Awaitable<std::string> {
        try {
            auto response = co_await client->send(std::move(request));
            std::size_t got = 0;
            while (auto chunk = co_await response.next_chunk()) {
                got += chunk->size();
                if (got > 8'000'000) co_return "read 8 MB";
            }
            co_return "ended after " + std::to_string(got);
        } catch (const Error& e) {
            co_return "failed: " + e.one_line();
        }
    };
    struct Case {
        std::string path;
        net::RequestKind kind;
        std::string outcome;  // a prefix
    };
    const std::vector<Case> cases = {
        {"/endless", net::RequestKind::Small, "failed: the answer is larger than 2.0 MB"},
        {"/silent", net::RequestKind::Small, "failed: Operation too slow"},
        {"/trickle", net::RequestKind::List, "failed: Operation timed out"},
        {"/endless", net::RequestKind::Stream, "read 8 MB"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        net::Request request{net::Method::Get, server->base_url() + c.path, {}, net::NoBody{}, c.kind};
        const std::string outcome = run_sync(rt, task(bounded, std::move(request)));
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.path << ": " << outcome;
        // Well before the server would have answered or ended.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.path;
    }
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

namespace {

struct Timed {
    std::string outcome;  // the body, or the failure's text
    std::chrono::steady_clock::time_point done;
};

net::Awaitable<void> fetch_into(std::shared_ptr<net::HttpClient> client, std::string url, std::shared_ptr<std::promise<Timed>> into) {
    Timed timed;
    try {
        auto response = co_await send_get(client, url);
        timed.outcome = co_await response.read_all();
    } catch (const Error& e) {
        timed.outcome = "failed: " + e.one_line();
    }
    timed.done = std::chrono::steady_clock::now();
    into->set_value(std::move(timed));
}

struct Race {
    std::string quick_body;
    double quick_ms = 0;        // from sending the second request to the end of its answer
    bool answered_while_held = false;
};

// Sends GET /held, which the server holds until the test releases `hold`, and once the server has
// it, GET /quick to the same server. The held request is let go after 2 s at the latest, so a quick
// request stuck behind it still ends, late.
Race race_past_a_held_request(net::Runtime& rt, const std::shared_ptr<net::HttpClient>& client, FixtureServer& server,
                              const std::string& hold) {
    server.script(json::array({{{"path", "/held"}, {"wait", hold}, {"body", "held"}}, {{"path", "/quick"}, {"body", "quick"}}}));
    auto held = std::make_shared<std::promise<Timed>>();
    auto held_done = held->get_future();
    net::spawn(rt, fetch_into(client, server.base_url() + "/held", held), [](std::string) {});
    auto has_held = [&] {
        for (const auto& r : server.requests())
            if (r.path == "/held") return true;
        return false;
    };
    for (int i = 0; i < 250 && !has_held(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(has_held()) << "the held request never reached the server";

    auto quick = std::make_shared<std::promise<Timed>>();
    auto quick_done = quick->get_future();
    const auto sent = std::chrono::steady_clock::now();
    net::spawn(rt, fetch_into(client, server.base_url() + "/quick", quick), [](std::string) {});
    Race race;
    race.answered_while_held = quick_done.wait_for(2s) == std::future_status::ready;
    server.release(hold);
    if (quick_done.wait_for(20s) != std::future_status::ready || held_done.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "a request never ended";
        return race;
    }
    const Timed q = quick_done.get();
    EXPECT_EQ(held_done.get().outcome, "held");
    race.quick_body = q.outcome;
    race.quick_ms = std::chrono::duration<double, std::milli>(q.done - sent).count();
    return race;
}

}  // namespace

// A slow answer (a held upload, a summary, a completion the server is still starting) must not hold
// up the requests sent after it. Over HTTP/1.1 a connection carries one exchange at a time, so the
// second request needs a connection of its own at once, whether or not the client has met the
// server before: its first contact, an idle connection kept from an answer, or none left after the
// server closed the last one (as servers do after a few idle seconds).
TEST_F(NetHttp, ARequestDoesNotWaitBehindAnotherStillWaitingForItsAnswer) {
    FixtureServer secure(FixtureServer::Options{true});
    net::ClientEnv trusting;
    trusting.ca_file = secure.ca_file();
    struct Case {
        std::string name;
        FixtureServer* server;
        std::optional<json> earlier;  // an exchange before the race: a rule for GET /earlier
    };
    const std::vector<Case> cases = {
        {"first contact over http", server, std::nullopt},
        {"an idle connection kept from an earlier answer", server, json{{"path", "/earlier"}, {"body", "ok"}}},
        {"the server closed the connection of the earlier answer", server,
         json{{"path", "/earlier"}, {"headers", {{"Connection", "close"}}}, {"body", "ok"}}},
        {"first contact over https speaking HTTP/1.1", &secure, std::nullopt},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = net::HttpClient::create(trusting);
        c.server->reset();
        if (c.earlier) {
            c.server->script(json::array({*c.earlier}));
            ASSERT_EQ(run_sync(rt, fetch(fresh, {net::Method::Get, c.server->base_url() + "/earlier", {}, {}})).second, "ok");
        }
        const Race race = race_past_a_held_request(rt, fresh, *c.server, "held-" + std::to_string(round++));
        EXPECT_EQ(race.quick_body, "quick");
        EXPECT_TRUE(race.answered_while_held) << "the second request took " << race.quick_ms << " ms";
        EXPECT_LT(race.quick_ms, 1000) << "the second request waited";
    }
}
