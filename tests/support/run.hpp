// Small helpers the unit tests share: running an oracle program and reading its output.
#pragma once

#include "base/process.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

namespace velmora::testing {

// Runs `command` through the shell with `input` on its standard input (written to a temporary file)
// and returns its standard output. Throws when it exits with a failure status.
inline std::string run_command(const std::string& command, const std::string& input = {}) {
    char path[] = "/tmp/velmora-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    FILE* f = fdopen(fd, "w");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    const std::string full = command + " < " + path;
    FILE* p = popen(full.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    std::remove(path);
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

// Runs a real program (no shell) in `cwd` (the test's own folder when empty), with `input` on its
// standard input when given, and returns its exit status and both output streams, each read from
// a pipe of its own.
inline process::Captured run_captured(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                                      std::vector<std::pair<std::string, std::string>> env = {},
                                      std::string_view input = {}) {
    process::Command c;
    c.program = argv[0];
    c.args.assign(argv.begin() + 1, argv.end());
    c.cwd = cwd.string();
    c.env = std::move(env);
    c.in = input.empty() ? process::Stdio::Null : process::Stdio::Pipe;
    return process::run(std::move(c), std::chrono::seconds(30), input);
}

// The same, returning its standard output alone.
inline std::string run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                               std::vector<std::pair<std::string, std::string>> env = {},
                               std::string_view input = {}) {
    return run_captured(argv, cwd, std::move(env), input).out;
}

}  // namespace velmora::testing
