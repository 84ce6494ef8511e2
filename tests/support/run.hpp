// Small helpers the unit tests share: running an oracle program and reading its output.
#pragma once

#include <cstdio>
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

}  // namespace velmora::testing
