// The run_command tool: one shell command line in the project folder, in a process group of its
// own, with a time limit, no terminal and no input. When the limit is reached or the turn is
// stopped, the whole group dies, background jobs included; a command that ends by itself leaves
// its group alone.
#pragma once

#include <atomic>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_output.hpp"

namespace velmora::tools {

// Owns the right to kill one command's process group. The shell is started as the leader of a new
// group, so its pid is the group id. Destroying an armed guard kills the group; a finished
// command's guard is disarmed first.
class ProcessGroupGuard {
public:
    explicit ProcessGroupGuard(pid_t pid) : pid_(pid), armed_(true) {}
    ~ProcessGroupGuard();
    ProcessGroupGuard(const ProcessGroupGuard&) = delete;
    ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;

    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }

private:
    pid_t pid_;
    bool armed_;
};

// Runs a run_command call. Blocks until the command ends, its time limit passes, or `stop` becomes
// true (then the group is killed and the result is meant to be dropped). Never throws for bad input.
ToolOutput run_command(std::string_view folder, const nlohmann::json& args, const std::atomic<bool>* stop = nullptr);

// The time limit a call asks for, in seconds: 120 when absent, at least 1, at most 600.
std::uint64_t command_timeout_secs(const nlohmann::json& args);

}  // namespace velmora::tools
