// A test server run as a child process: it prints "PORT n" (and "CA path" when it serves TLS) once
// it listens, and serves until its standard input closes, so a crashed test leaves no server behind.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::testkit {

class ServedChild {
public:
    ServedChild() = default;
    ~ServedChild() { stop(); }
    ServedChild(const ServedChild&) = delete;
    ServedChild& operator=(const ServedChild&) = delete;

    // A fresh folder for the child's files (certificates), removed when the child stops.
    const std::string& scratch_dir(const char* prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        scratch_ = tmpl;
        return scratch_;
    }

    // Starts `args` and returns once it has said where it listens. `what` names it in errors.
    void start(std::vector<std::string> args, bool want_ca, const std::string& what) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            pid_ = 0;
            close(in[1]);
            close(out[0]);
            throw std::runtime_error("cannot start " + what);
        }
        stdin_ = in[1];
        FILE* lines = fdopen(out[0], "r");
        char buf[4096];
        // Bounded by the child's own start-up: it prints its port once it listens, or exits.
        while (fgets(buf, sizeof buf, lines)) {
            std::string line(buf);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
            if (line.rfind("CA ", 0) == 0) ca_file_ = line.substr(3);
            if (port_ && (!want_ca || !ca_file_.empty())) break;
        }
        fclose(lines);
        if (!port_) throw std::runtime_error(what + " did not start");
    }

    // Closes the child's input and waits for it to end; a stuck child is killed after 2 seconds.
    void stop() {
        if (pid_ != 0) {
            close(stdin_);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 100 && !ended; ++i) {
                ended = waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended) usleep(20000);
            }
            if (!ended) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = 0;
        }
        if (!scratch_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(scratch_, ec);
            scratch_.clear();
        }
    }

    // A plain blocking request to the child's own control endpoints (the client under test is not
    // involved): the reply body of a 200, else an exception. With TLS the child's CA is trusted;
    // `check_host` off accepts a certificate made for another name on purpose.
    std::string control(const std::string& url, const char* method, const std::string& body,
                        bool check_host = true) const {
        CURL* e = curl_easy_init();
        std::string reply;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
        if (std::string(method) == "POST") curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
        if (!ca_file_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
        if (!check_host) curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, 20L);
        const CURLcode rc = curl_easy_perform(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(e);
        if (rc != CURLE_OK || status != 200)
            throw std::runtime_error("control request " + url + " failed: " + curl_easy_strerror(rc) + " status " +
                                     std::to_string(status) + " " + reply);
        return reply;
    }

    bool running() const { return pid_ != 0; }
    int port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }

private:
    static std::size_t collect(char* p, std::size_t s, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
    }

    pid_t pid_ = 0;
    int stdin_ = -1;
    int port_ = 0;
    std::string ca_file_;
    std::string scratch_;
};

}  // namespace velmora::testkit
