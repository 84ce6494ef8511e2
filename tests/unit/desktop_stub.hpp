// A recording stand-in for a desktop program that cannot run here (notify-send without a
// notification daemon, systemd-inhibit without a system bus, xdg-open without a desktop): a shell
// script on a scratch PATH that writes down how it was started, then does what the test asks.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/files.hpp"

namespace velmora::testing {

// How one run of the stub was started.
struct StubCall {
    std::vector<std::string> args;
    // Where its standard streams pointed, as /proc/self/fd shows them.
    std::string stdin_target, stdout_target, stderr_target;
    pid_t pid = 0;
    pid_t pgid = 0;
};

struct RecordingStub {
    TempDir dir;
    std::filesystem::path bin = dir.root / "bin";
    std::filesystem::path records = dir.root / "records";

    // Installs `name` in bin/. After recording, the script runs `then` (shell text; "$@" still
    // holds the arguments), or ends with status 0.
    RecordingStub(const std::string& name, const std::string& then = "exit 0") {
        std::filesystem::create_directories(records);
        const std::string r = records.string();
        write(bin / name,
              "#!/bin/sh\n"
              "out=" + r + "/$$\n"
              // Read before any redirection of the script's own streams.
              "in=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
              "printf '%s\\n' \"$in\" \"$o\" \"$e\" $(cut -d' ' -f5 /proc/$$/stat) > \"$out.fds\"\n"
              "printf '%s\\0' \"$@\" > \"$out.tmp\"\n"
              "mv \"$out.tmp\" \"$out\"\n" +
                  then + "\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }

    // The PATH that finds the stub.
    std::string path() const { return bin.string(); }

    // Every finished record, one per run of the stub.
    std::vector<StubCall> calls() const {
        std::vector<StubCall> out;
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            const std::string name = entry.path().filename().string();
            if (name.find('.') != std::string::npos) continue;
            StubCall call;
            call.pid = std::stoi(name);
            const std::string raw = slurp(entry.path());
            std::size_t start = 0;
            for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
                call.args.push_back(raw.substr(start, nul - start));
            std::istringstream fds(slurp(records / (name + ".fds")));
            std::string pgid;
            std::getline(fds, call.stdin_target);
            std::getline(fds, call.stdout_target);
            std::getline(fds, call.stderr_target);
            std::getline(fds, pgid);
            call.pgid = std::stoi(pgid);
            out.push_back(std::move(call));
        }
        return out;
    }

    // Waits (at most 10 s) until the stub has been run `n` times.
    std::vector<StubCall> wait_for_calls(std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto c = calls();
        while (c.size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            c = calls();
        }
        return c;
    }
};

// True once the process has been reaped: no zombie is left behind.
inline bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// True once the process is gone or a zombie that its parent has not reaped yet: either way it no
// longer runs.
inline bool process_ended(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Waits (at most 10 s) for `done` to hold.
template <class F>
bool eventually(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace velmora::testing
