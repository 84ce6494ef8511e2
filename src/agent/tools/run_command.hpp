// The run_command tool: one shell command line in the project folder, in a process group of its
// own, with a time limit, no terminal and no input. When the limit is reached or the turn is
// stopped, the whole group dies, background jobs included; a command that ends by itself leaves
// its group alone.
//
// Unlike the file tools it holds no thread while it runs: the turn's task awaits the child's exit
// and its output on the runtime, so any number of sessions can run long commands at once without
// starving the blocking pool that file tools, previews and uploads share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_output.hpp"
#include "net/awaitable_fwd.hpp"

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

// Runs a run_command call inside the calling task. Ends when the command has exited and both of
// its output streams are closed, when its time limit passes, or soon after `stop` becomes true (the
// group is then killed and the result is meant to be dropped). Cancelling the awaiting task (an
// interrupted turn) kills the group too. Never throws for bad input.
net::Awaitable<ToolOutput> run_command(std::string folder, nlohmann::json args,
                                       std::shared_ptr<const std::atomic<bool>> stop = {});

// The time limit a call asks for, in seconds: 120 when absent, at least 1, at most 600.
std::uint64_t command_timeout_secs(const nlohmann::json& args);

}  // namespace velmora::tools
