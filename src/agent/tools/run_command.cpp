#include "agent/tools/run_command.hpp"

#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "agent/tools/args.hpp"
#include "agent/tools/capped_text.hpp"
#include "agent/tools/labels.hpp"
#include "agent/tools/output_limit.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

namespace velmora::tools {

namespace {

constexpr std::uint64_t default_timeout = 120;
constexpr std::uint64_t max_timeout = 600;

ToolOutput failure(const Error& e) { return ToolOutput{"Error: " + e.one_line(), true, std::nullopt, std::nullopt}; }

}  // namespace

ProcessGroupGuard::~ProcessGroupGuard() {
    if (armed_) process::kill_group(pid_, SIGKILL);
}

std::uint64_t command_timeout_secs(const nlohmann::json& args) {
    const auto asked = int_arg(args, "timeout_secs").value_or(default_timeout);
    return std::clamp<std::uint64_t>(asked, 1, max_timeout);
}

ToolOutput run_command(std::string_view folder, const nlohmann::json& args, const std::atomic<bool>* stop) {
    const auto command = string_arg(args, "command");
    if (!command) return failure(missing_argument("command"));
    const auto timeout = command_timeout_secs(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);

    process::Command c;
    c.program = std::string("/bin/") + shell_name();
    c.args = {"-c", *command};
    c.cwd = folder;
    c.env = {{"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"NO_COLOR", "1"}, {"CLICOLOR", "0"}, {"TERM", "dumb"}};
    c.in = process::Stdio::Null;
    c.out = process::Stdio::Pipe;
    c.err = process::Stdio::Pipe;
    c.new_group = true;

    process::Child child;
    try {
        child = process::spawn(c);
    } catch (Error& e) {
        return failure(e.context(fmt::format("could not start {}", shell_name())));
    }
    // Declared after the child so that it is destroyed first: the group dies before the shell is
    // reaped, while its pid (the group id) cannot have been reused.
    ProcessGroupGuard guard(child.pid());

    CappedText out(command_output_limit), err(command_output_limit);
    std::optional<process::ExitStatus> status;
    try {
        const auto end = process::drain(child, deadline, stop, [&](process::StreamId id, std::string_view bytes) {
            (id == process::StreamId::Out ? out : err).append(bytes);
        });
        // The pipes can close before the shell ends (it may close them itself); the limit still holds.
        while (end == process::DrainEnd::Closed && !(status = child.try_wait())) {
            if (std::chrono::steady_clock::now() >= deadline || (stop && stop->load())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (Error& e) {
        guard.disarm();
        return failure(e.context("the command failed to run"));
    }
    if (!status) {
        // Time limit or stop: the guard and the child handle kill the group and the shell.
        if (stop && stop->load()) return failure(Error("the command was stopped"));
        return ToolOutput{fmt::format("Timed out after {} seconds; the command was stopped.", timeout), true,
                          std::nullopt, std::nullopt};
    }
    guard.disarm();
    out.finish();
    err.finish();
    const auto shown = command_output_text(out, err, command_output_limit);
    const auto status_line =
        status->signaled() ? std::string("[stopped by a signal]") : fmt::format("[exit code {}]", status->code());
    ToolOutput result;
    result.text = shown.empty() ? "(no output)\n" + status_line : shown + "\n" + status_line;
    result.is_error = !status->success();
    return result;
}

}  // namespace velmora::tools
