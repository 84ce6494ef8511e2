// Starts a Socket.IO test peer (tests/fixture_server/sio.py on python-socketio, or
// tests/socketio_peer/peer.js on npm's socket.io) and talks to its /__sio/ control endpoints. The
// child reads a pipe as standard input and exits when it closes, so a crashed test leaves no
// server behind.
#pragma once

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
                char tmp[] = "/tmp/velmora-sio-XXXXXX";
                if (!mkdtemp(tmp)) throw std::runtime_error("mkdtemp failed");
                tls_dir_ = tmp;
                args.push_back("--tls-dir");
                args.push_back(tls_dir_);
                if (!options_.tls_name.empty()) {
                    args.push_back("--tls-name");
                    args.push_back(options_.tls_name);
                }
            }
        } else {
            args = {"/usr/bin/node", dir + "/tests/socketio_peer/peer.js", "--token", options_.token, "--lifetime", "120"};
        }
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start the Socket.IO peer");
        stdin_ = in[1];
        FILE* lines = fdopen(out[0], "r");
        char buf[4096];
        while (fgets(buf, sizeof buf, lines)) {
            std::string line(buf);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
            if (line.rfind("CA ", 0) == 0) ca_file_ = line.substr(3);
            if (port_ && (!options_.tls || !ca_file_.empty())) break;
        }
        fclose(lines);
        if (!port_) throw std::runtime_error("the Socket.IO peer did not start");
    }

    ~SocketPeer() { stop(); }
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // Ends the peer (a server going away); waits for it.
    void stop() {
        if (pid_ == 0) return;
        close(stdin_);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return cleanup();
            }
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        cleanup();
    }

    int port() const { return port_; }
    std::string base_url() const {
        return (options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    const std::string& ca_file() const { return ca_file_; }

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
    static std::size_t collect(char* p, std::size_t s, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
    }

    std::string control(const char* method, const std::string& what, const std::string& body) const {
        CURL* e = curl_easy_init();
        std::string url = base_url() + "/__sio/" + what;
        std::string reply;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
        if (std::string(method) == "POST") curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
        if (options_.tls) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
        // The test's own control requests go to a certificate made for another name on purpose.
        if (!options_.tls_name.empty()) curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, 20L);
        CURLcode rc = curl_easy_perform(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(e);
        if (rc != CURLE_OK || status != 200)
            throw std::runtime_error("peer control " + what + " failed: " + curl_easy_strerror(rc) + " status " +
                                     std::to_string(status) + " " + reply);
        return reply;
    }

    void cleanup() {
        if (!tls_dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tls_dir_, ec);
        }
    }

    PeerOptions options_;
    pid_t pid_ = 0;
    int stdin_ = -1;
    int port_ = 0;
    std::string ca_file_;
    std::string tls_dir_;
};

}  // namespace velmora::testkit
