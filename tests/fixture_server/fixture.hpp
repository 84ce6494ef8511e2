// Starts tests/fixture_server/server.py for a test and talks to its control endpoints. The child
// gets a pipe as standard input and exits when the pipe closes, so a crashed test leaves no server
// behind; the destructor closes the pipe and waits for it.
#pragma once

#include "base/ascii.hpp"
#include "base/file.hpp"
#include "support/served_child.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::testkit {

// One part of a multipart/form-data body as aiohttp's multipart reader saw it.
struct RecordedPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string data;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::string version;  // "1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw_path;   // undecoded, as sent
    std::string raw_query;  // undecoded, as sent ("+" stays "+")
    // The form's parts for a multipart body; none for any other body.
    std::optional<std::vector<RecordedPart>> parts;
    // The length of the scripted reply's body as the server sent it (compressed or not).
    std::optional<std::size_t> sent_bytes;
    // A request held at the door whose client closed the connection meanwhile.
    bool client_closed = false;

    // The first header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (ascii::iequals(k, name)) return v;
        return std::nullopt;
    }
};

inline std::string base64_decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
        int v = value(c);
        if (v < 0) continue;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xff));
        }
    }
    return out;
}

class FixtureServer {
public:
    struct Options {
        bool tls;
        // 0 lets the system pick one; a test that starts a server in place of a stopped one names
        // the stopped one's port.
        int port = 0;
    };

    FixtureServer() : FixtureServer(Options{false}) {}
    explicit FixtureServer(Options options) : tls_(options.tls) {
        std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/fixture_server/server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--lifetime", "240"};
        if (options.port != 0) {
            args.push_back("--port");
            args.push_back(std::to_string(options.port));
        }
        if (tls_) {
            tls_dir_ = child_.scratch_dir("velmora-fixture");
            args.push_back("--tls-dir");
            args.push_back(tls_dir_);
        }
        child_.start(std::move(args), tls_, "the fixture server");
    }

    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return child_.port(); }
    // "http://127.0.0.1:<port>", or "https://localhost:<port>" in TLS mode (the certificate names
    // both localhost and 127.0.0.1).
    std::string base_url() const {
        return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(child_.port());
    }
    // The CA certificate to trust (SSL_CERT_FILE) in TLS mode.
    const std::string& ca_file() const { return child_.ca_file(); }
    // The server's key and certificate (issued by that CA for localhost and 127.0.0.1), for
    // other TLS peers in the same test.
    std::string tls_key() const { return tls_dir_ + "/server.key"; }
    std::string tls_cert() const { return tls_dir_ + "/server.pem"; }

    // Replaces the scripted replies with `rules` (see Rule in server.py).
    void script(nlohmann::json rules) { control("POST", "script", nlohmann::json{{"rules", std::move(rules)}}.dump()); }
    void reset() { control("POST", "reset", "{}"); }
    // Lets the chunks held under `name` go on.
    void release(const std::string& name) { control("POST", "release", nlohmann::json{{"name", name}}.dump()); }

    std::vector<RecordedRequest> requests() const {
        auto all = nlohmann::json::parse(control("GET", "requests", ""));
        std::vector<RecordedRequest> out;
        for (const auto& r : all) {
            RecordedRequest rec{r["method"], r["path"], r["query"], r["version"], {}, base64_decode(r["body_b64"].get<std::string>()), {}, {}, std::nullopt, std::nullopt};
            for (const auto& h : r["headers"]) rec.headers.emplace_back(h[0], h[1]);
            if (r.contains("raw_path")) rec.raw_path = r["raw_path"];
            if (r.contains("raw_query")) rec.raw_query = r["raw_query"];
            if (r.contains("sent_bytes")) rec.sent_bytes = r["sent_bytes"].get<std::size_t>();
            rec.client_closed = r.value("client_closed", false);
            if (r.contains("parts") && r["parts"].is_array()) {
                auto text = [](const nlohmann::json& v) -> std::optional<std::string> {
                    if (v.is_string()) return v.get<std::string>();
                    return std::nullopt;
                };
                rec.parts.emplace();
                for (const auto& p : r["parts"]) {
                    if (p.contains("error")) throw std::runtime_error("malformed multipart body: " + p["error"].get<std::string>());
                    rec.parts->push_back({p["name"], text(p["filename"]), text(p["content_type"]),
                                          base64_decode(p["data_b64"].get<std::string>())});
                }
            }
            out.push_back(std::move(rec));
        }
        return out;
    }

    // Switches the kept chats on with `order` (see ChatServer.configure in chats.py).
    void chats(nlohmann::json order) { control("POST", "chats", order.dump()); }
    // The kept chats by id, as the server holds them.
    nlohmann::json kept_chats() const { return nlohmann::json::parse(control("GET", "chats", "")).at("chats"); }

    nlohmann::json socket_records() const { return nlohmann::json::parse(control("GET", "sio/records", "")); }
    void socket_emit(const std::string& event, nlohmann::json data) {
        control("POST", "sio/emit", nlohmann::json{{"event", event}, {"data", std::move(data)}}.dump());
    }

private:
    // A plain blocking request on the control plane; the client under test is not involved.
    std::string control(const char* method, const std::string& what, const std::string& body) const {
        return child_.control(base_url() + "/__fixture/" + what, method, body);
    }

    bool tls_ = false;
    std::string tls_dir_;
    ServedChild child_;
};

// A free loopback port for a peer that must be told its port (tinyproxy, nghttpd). Another
// process could take it in between; on loopback in a test run that does not happen in practice.
inline int free_port() {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

inline bool port_accepts(int port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A real peer program (tinyproxy, nghttpd) run for one test: started with its output discarded,
// waited for until it listens on `port` (at most 5 s), terminated and reaped at the end.
class PeerProcess {
public:
    PeerProcess(std::vector<std::string> args, int port) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
        for (int i = 0; i < 250 && !port_accepts(port); ++i) usleep(20000);
        if (!port_accepts(port)) throw std::runtime_error(args[0] + " does not listen");
    }
    ~PeerProcess() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

private:
    pid_t pid_ = 0;
};

}  // namespace velmora::testkit
