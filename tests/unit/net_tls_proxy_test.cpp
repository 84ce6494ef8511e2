#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "../fixture_server/fixture.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
#include "net/task.hpp"
#include "net_test_support.hpp"
#include "support/files.hpp"

using namespace velmora;
using Json = nlohmann::json;
using testkit::FixtureServer;
using testkit::PeerProcess;
using testkit::run_sync;

namespace {

struct Fetched {
    int status;
    int version;
    std::string body;
};

net::Awaitable<Fetched> fetch(std::shared_ptr<net::HttpClient> client, std::string url) {
    net::Request request{net::Method::Get, std::move(url), {}, {}};
    auto response = co_await client->send(std::move(request));
    Fetched f{response.status(), response.http_version(), ""};
    f.body = co_await response.read_all();
    co_return f;
}

// The TCP connections of this machine in the ESTABLISHED state whose far end is loopback `port`.
int established_connections_to(int port) {
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            auto colon = remote.rfind(':');
            if (colon == std::string::npos || state != "01") continue;
            n += std::stoi(remote.substr(colon + 1), nullptr, 16) == port;
        }
    }
    return n;
}

}  // namespace

TEST(NetEnv, ProxyAndCertificateVariablesResolve) {
    struct Case {
        std::map<std::string, std::string> vars;
        net::ClientEnv env;
    };
    std::vector<Case> cases = {
        {{}, {}},
        {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}, {"https_proxy", "http://c:3"}},
         {"http://a:1", "http://c:3", "", "", ""}},
        {{{"HTTP_PROXY", ""}, {"http_proxy", "http://b:2"}}, {"http://b:2", "", "", "", ""}},
        {{{"all_proxy", "socks5://s:9"}, {"HTTPS_PROXY", "http://h:4"}}, {"socks5://s:9", "http://h:4", "", "", ""}},
        {{{"no_proxy", "localhost,.corp"}, {"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/certs"}},
         {"", "", "localhost,.corp", "/ca.pem", "/certs"}},
    };
    for (const auto& c : cases) {
        auto env = net::client_env_from([&](const char* name) -> const char* {
            auto it = c.vars.find(name);
            return it == c.vars.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(env.http_proxy, c.env.http_proxy);
        EXPECT_EQ(env.https_proxy, c.env.https_proxy);
        EXPECT_EQ(env.no_proxy, c.env.no_proxy);
        EXPECT_EQ(env.ca_file, c.env.ca_file);
        EXPECT_EQ(env.ca_dir, c.env.ca_dir);
    }
}

TEST(NetTls, ServerCertificateIsCheckedAgainstTheTrustedAuthority) {
    FixtureServer server(FixtureServer::Options{true});
    server.script(Json::array({{{"path", "/hello"}, {"body", "over tls"}}}));
    net::Runtime rt;
    net::ClientEnv trusting;
    trusting.ca_file = server.ca_file();
    auto ok = run_sync(rt, fetch(net::HttpClient::create(trusting), server.base_url() + "/hello"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "over tls");
    // The same URL by address: the certificate names 127.0.0.1 too.
    auto by_ip = run_sync(rt, fetch(net::HttpClient::create(trusting), "https://127.0.0.1:" + std::to_string(server.port()) + "/hello"));
    EXPECT_EQ(by_ip.body, "over tls");
    // Without the fixture's authority the system store does not know the certificate.
    EXPECT_THROW(run_sync(rt, fetch(net::HttpClient::create({}), server.base_url() + "/hello")), Error);
    // SSL_CERT_FILE is honoured when the client takes its settings from the process.
    setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    EXPECT_EQ(run_sync(rt, fetch(net::HttpClient::create(net::client_env_from_process()), server.base_url() + "/hello")).status, 200);
}

TEST(NetTls, Http2IsUsedWhereThePeerOffersIt) {
    FixtureServer fixture(FixtureServer::Options{true});
    velmora::testing::TempDir dir;
    velmora::testing::write(dir.root / "hello.txt", "served over h2\n");
    int port = testkit::free_port();
    PeerProcess nghttpd({"nghttpd", "-d", dir.folder, std::to_string(port), fixture.tls_key(), fixture.tls_cert()}, port);
    net::Runtime rt;
    net::ClientEnv env;
    env.ca_file = fixture.ca_file();
    auto client = net::HttpClient::create(env);
    auto h2 = run_sync(rt, fetch(client, "https://localhost:" + std::to_string(port) + "/hello.txt"));
    EXPECT_EQ(h2.status, 200);
    EXPECT_EQ(h2.version, 20);
    EXPECT_EQ(h2.body, "served over h2\n");
    // The aiohttp fixture speaks only HTTP/1.1; negotiation falls back.
    fixture.script(Json::array({{{"path", "/x"}, {"body", "one"}}}));
    EXPECT_EQ(run_sync(rt, fetch(client, fixture.base_url() + "/x")).version, 11);
}

// Where the server agrees to HTTP/2, requests started together wait for the first connection to
// say so and then share it, instead of each opening its own.
TEST(NetTls, RequestsStartedTogetherShareOneHttp2Connection) {
    FixtureServer fixture(FixtureServer::Options{true});
    velmora::testing::TempDir dir;
    velmora::testing::write(dir.root / "hello.txt", "served over h2\n");
    int port = testkit::free_port();
    PeerProcess nghttpd({"nghttpd", "-d", dir.folder, std::to_string(port), fixture.tls_key(), fixture.tls_cert()}, port);
    net::Runtime rt;
    net::ClientEnv env;
    env.ca_file = fixture.ca_file();
    auto client = net::HttpClient::create(env);
    std::vector<std::future<Fetched>> fetched;
    for (int i = 0; i < 4; ++i) {
        auto promise = std::make_shared<std::promise<Fetched>>();
        fetched.push_back(promise->get_future());
        auto task = [](std::shared_ptr<net::HttpClient> client, std::string url,
                       std::shared_ptr<std::promise<Fetched>> promise) -> net::Awaitable<void> {
            try {
                promise->set_value(co_await fetch(client, url));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
        net::spawn(rt, task(client, "https://localhost:" + std::to_string(port) + "/hello.txt", promise), [](std::string) {});
    }
    for (auto& f : fetched) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto got = f.get();
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.version, 20);
    }
    // The client keeps its connections open while it lives.
    EXPECT_EQ(established_connections_to(port), 1);
}

TEST(NetProxy, RequestsGoThroughTheProxyFromTheEnvironment) {
    FixtureServer plain;
    FixtureServer secure(FixtureServer::Options{true});
    plain.script(Json::array({{{"path", "/p"}, {"body", "plain"}}}));
    secure.script(Json::array({{{"path", "/s"}, {"body", "secure"}}}));
    int port = testkit::free_port();
    velmora::testing::TempDir dir;
    const std::string conf = (dir.root / "tinyproxy.conf").string();
    velmora::testing::write(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Critical\n");
    PeerProcess tinyproxy({"tinyproxy", "-d", "-c", conf}, port);
    std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    net::Runtime rt;

    auto env = net::client_env_from([&](const char* name) -> const char* {
        if (std::string(name) == "http_proxy" || std::string(name) == "HTTPS_PROXY") return proxy.c_str();
        if (std::string(name) == "SSL_CERT_FILE") return secure.ca_file().c_str();
        return nullptr;
    });
    auto client = net::HttpClient::create(env);
    EXPECT_EQ(run_sync(rt, fetch(client, plain.base_url() + "/p")).body, "plain");
    auto via = plain.requests().at(0).header("Via");
    ASSERT_TRUE(via);
    EXPECT_NE(via->find("tinyproxy"), std::string::npos);
    // https is tunnelled with CONNECT: the body arrives, the server sees no proxy header.
    EXPECT_EQ(run_sync(rt, fetch(client, secure.base_url() + "/s")).body, "secure");
    EXPECT_FALSE(secure.requests().at(0).header("Via"));

    // NO_PROXY sends the request directly.
    env.no_proxy = "127.0.0.1";
    run_sync(rt, fetch(net::HttpClient::create(env), plain.base_url() + "/p"));
    EXPECT_FALSE(plain.requests().at(1).header("Via"));

    // Every https request must pass the proxy: with a dead one nothing arrives.
    env.no_proxy.clear();
    env.https_proxy = "http://127.0.0.1:1";
    EXPECT_THROW(run_sync(rt, fetch(net::HttpClient::create(env), secure.base_url() + "/s")), Error);
    EXPECT_EQ(secure.requests().size(), 1u);
}
