// A test server run as a child process: it prints "PORT n" (and "CA path" when it serves TLS) once
// it listens, and serves until its standard input closes, so a crashed test leaves no server behind.
#pragma once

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

    bool running() const { return pid_ != 0; }
    int port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    int port_ = 0;
    std::string ca_file_;
    std::string scratch_;
};

}  // namespace velmora::testkit
