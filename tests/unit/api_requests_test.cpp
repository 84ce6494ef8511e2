#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "../fixture_server/fixture.hpp"
#include "api/attachment.hpp"
#include "api/chat_changes.hpp"
#include "api/chat_requests.hpp"
#include "api/list_reads.hpp"
#include "api/mime_type.hpp"
#include "api/request_task.hpp"
#include "api/url_encode.hpp"
#include "base/error.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testkit::FixtureServer;
using testkit::RecordedRequest;
namespace msg = app::msg;
using Task = std::function<net::Awaitable<app::AppMsg>(api::ServerSession)>;
using Check = std::function<void(const app::AppMsg&)>;

namespace {

// Spawns `task` the way the App does and returns the one message it posted.
app::AppMsg post_one(net::Runtime& rt, net::Awaitable<app::AppMsg> task) {
    auto [tx, rx] = net::make_channel<app::AppMsg>();
    api::spawn_request<app::AppMsg>(rt, tx, std::move(task), app::error_notice);
    for (int i = 0; i < 1000; ++i) {
        if (auto m = rx.try_recv()) {
            std::this_thread::sleep_for(30ms);
            EXPECT_FALSE(rx.try_recv()) << "a second message";
            return std::move(*m);
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("no message");
}

template <class M>
const M& as(const app::AppMsg& m) {
    if (auto p = std::get_if<M>(&m)) return *p;
    auto notice = std::get_if<msg::Notice>(&m);
    throw std::runtime_error("another message kind: index " + std::to_string(m.index()) +
                             (notice ? " notice: " + notice->text : ""));
}

std::string error_text(const app::AppMsg& m) {
    const auto& n = as<msg::Notice>(m);
    EXPECT_EQ(n.kind, app::ToastKind::Error);
    return n.text;
}

Check refresh(app::RefreshKind kind) {
    return [kind](const app::AppMsg& m) { EXPECT_EQ(as<msg::Refresh>(m).kind, kind); };
}

struct Served {
    FixtureServer server;
    net::Runtime rt;
    api::ServerSession session = api::ServerSession::create(server.base_url(), "tok", net::ClientEnv{});
    // Nothing listens there: every request fails in the transport.
    api::ServerSession nowhere = api::ServerSession::create("http://127.0.0.1:1", "tok", net::ClientEnv{});

    // Runs `task` against `reply` for `path` and returns the message and the one request sent.
    std::pair<app::AppMsg, RecordedRequest> run(const Task& task, Json rule) {
        server.reset();
        server.script(Json::array({std::move(rule)}));
        app::AppMsg m = post_one(rt, task(session));
        auto recorded = server.requests();
        EXPECT_EQ(recorded.size(), 1u);
        if (recorded.empty()) throw std::runtime_error("no request reached the server");
        return {std::move(m), recorded.front()};
    }
};

Json row(const char* id) { return {{"id", id}, {"title", std::string("T ") + id}, {"updated_at", 2}, {"created_at", 1}}; }
Json chat_record(const char* id) { return {{"id", id}, {"title", "T"}, {"chat", {{"title", "T"}}}, {"updated_at", 1}, {"created_at", 1}}; }

std::string node_form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    char name[] = "/tmp/velmora-form-XXXXXX";
    int fd = mkstemp(name);
    Json arr = Json::array();
    for (const auto& [k, v] : pairs) arr.push_back({k, v});
    std::string text = arr.dump();
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    std::string cmd = std::string("node -e 'const fs=require(\"fs\");process.stdout.write(new URLSearchParams("
                                  "JSON.parse(fs.readFileSync(process.argv[1],\"utf8\"))).toString())' ") + name;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::remove(name);
    return out;
}

}  // namespace

TEST(RequestsEncoding, FormQueryMatchesUrlSearchParams) {
    std::string ascii;
    for (int c = 1; c < 128; ++c) ascii.push_back(char(c));
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"text", "a b&c"},          {"page", "1"},         {"q", " "},          {"all", ascii},
        {"k=&+", "~!'()*-._"},      {"u", "é€😀中"},       {"", ""},           {"pct", "100% /?#[]@"},
    };
    for (const auto& [k, v] : pairs) {
        std::string ours = api::form_query({{k, v}});
        EXPECT_EQ(ours, "?" + node_form_query({{k, v}})) << v;
    }
    EXPECT_EQ(api::form_query({{"text", "a b&c"}, {"page", "1"}}), "?text=a+b%26c&page=1");
    EXPECT_EQ(api::form_query({}), "");
}

TEST(RequestsEncoding, IdsStayOnePathSegment) {
    const std::pair<const char*, const char*> cases[] = {
        {"5f1e-Ab_9.z~", "5f1e-Ab_9.z~"}, {"../folders/x", "..%2Ffolders%2Fx"}, {"..", "%2E%2E"},
        {".", "%2E"},                     {"...", "..."},                      {"a b?c#d%", "a%20b%3Fc%23d%25"},
        {"\xC3\xA4", "%C3%A4"},
    };
    for (const auto& [id, segment] : cases) EXPECT_EQ(api::path_segment(id), segment) << id;
    EXPECT_THROW(api::path_segment(""), Error);
}

TEST(RequestsEncoding, HostileIdsReachOnlyTheirOwnEndpoint) {
    Served s;
    // Unescaped, "../folders/x" would be resolved into DELETE /api/v1/folders/x.
    auto [m, req] = s.run([](auto session) { return api::delete_chat(session, "../folders/x"); },
                          {{"path", "/api/v1/chats/../folders/x"}, {"status", 200}});
    EXPECT_EQ(req.method, "DELETE");
    EXPECT_EQ(req.raw_path, "/api/v1/chats/..%2Ffolders%2Fx");
    refresh(app::RefreshKind::Folders)(m);
    for (const char* id : {"..", "."}) {
        auto [m2, req2] = s.run([id](auto session) { return api::open_chat(session, id); },
                                {{"path", "/nothing"}, {"status", 404}});
        EXPECT_EQ(req2.raw_path, std::string("/api/v1/chats/") + (id[1] ? "%2E%2E" : "%2E"));
    }
    // An empty id would name the whole collection; nothing is sent.
    s.server.reset();
    EXPECT_EQ(error_text(post_one(s.rt, api::delete_chat(s.session, ""))), "empty id in a request path");
    EXPECT_TRUE(s.server.requests().empty());
}
