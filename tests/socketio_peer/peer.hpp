// Starts a Socket.IO test peer (tests/fixture_server/sio.py on python-socketio, or
// tests/socketio_peer/peer.js on npm's socket.io) and talks to its /__sio/ control endpoints. The
// child reads a pipe as standard input and exits when it closes, so a crashed test leaves no
// server behind.
#pragma once

#include "support/served_child.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testkit {

enum class PeerKind { PythonSocketIo, NodeSocketIo };

struct PeerOptions {
    PeerKind kind = PeerKind::PythonSocketIo;
    int port = 0;  // 0: ephemeral
    std::string token = "secret-token";
    double ping_interval = 25;  // seconds (python-socketio only)
    double ping_timeout = 20;
    bool tls = false;  // python-socketio only
    std::string tls_name;  // certify this name only (empty: localhost and 127.0.0.1)
};

class SocketPeer {
public:
    explicit SocketPeer(PeerOptions options) : options_(std::move(options)) {
        std::string dir = VELMORA_SOURCE_DIR;
        std::vector<std::string> args;
        if (options_.kind == PeerKind::PythonSocketIo) {
            args = {"/usr/bin/python3", dir + "/tests/fixture_server/sio.py", "--port", std::to_string(options_.port),
                    "--token", options_.token, "--ping-interval", std::to_string(options_.ping_interval),
                    "--ping-timeout", std::to_string(options_.ping_timeout), "--lifetime", "120"};
            if (options_.tls) {
                args.push_back("--tls-dir");
                args.push_back(child_.scratch_dir("velmora-sio"));
                if (!options_.tls_name.empty()) {
                    args.push_back("--tls-name");
                    args.push_back(options_.tls_name);
                }
            }
        } else {
            args = {"/usr/bin/node", dir + "/tests/socketio_peer/peer.js", "--token", options_.token, "--lifetime", "120"};
        }
        child_.start(std::move(args), options_.tls, "the Socket.IO peer");
    }

    ~SocketPeer() { stop(); }
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // Ends the peer (a server going away); waits for it.
    void stop() { child_.stop(); }

    int port() const { return child_.port(); }
    std::string base_url() const {
        return (options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(child_.port());
    }
    const std::string& ca_file() const { return child_.ca_file(); }

    nlohmann::json records() const { return nlohmann::json::parse(control("GET", "records", "")); }
    void emit(const std::string& event, const nlohmann::json& data) {
        control("POST", "emit", nlohmann::json{{"event", event}, {"data", data}}.dump());
    }
    // Emits to the newest client with an acknowledgement id and returns what it answered.
    nlohmann::json call(const std::string& event, const nlohmann::json& data, int timeout_s = 10) {
        auto reply = nlohmann::json::parse(
            control("POST", "call", nlohmann::json{{"event", event}, {"data", data}, {"timeout", timeout_s}}.dump()));
        return reply.at("ack");
    }
    void disconnect_all() { control("POST", "disconnect", "{}"); }

    // Records of one kind ("connect", "disconnect", "event").
    std::vector<nlohmann::json> records_of(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (auto& r : records())
            if (r["kind"] == kind) out.push_back(r);
        return out;
    }

    // Polls the records until `ok` holds; false after `limit`.
    bool wait_for(const std::function<bool(const nlohmann::json&)>& ok,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ok(records())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    // The test's own control requests go to a certificate made for another name on purpose.
    std::string control(const char* method, const std::string& what, const std::string& body) const {
        return child_.control(base_url() + "/__sio/" + what, method, body, options_.tls_name.empty());
    }

    PeerOptions options_;
    ServedChild child_;
};

}  // namespace velmora::testkit
