#include "agent/tools/run_command.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <exception>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "agent/tools/args.hpp"
#include "agent/tools/capped_text.hpp"
#include "agent/tools/labels.hpp"
#include "agent/tools/output_limit.hpp"
#include "base/error.hpp"
#include "base/process.hpp"
#include "net/task.hpp"

namespace velmora::tools {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::posix::stream_descriptor;

constexpr std::uint64_t default_timeout = 120;
constexpr std::uint64_t max_timeout = 600;

ToolOutput failure(const Error& e) { return ToolOutput{"Error: " + e.one_line(), true, std::nullopt, std::nullopt}; }

// Reads one output pipe until the last writer closes it.
net::Awaitable<void> read_to_end(stream_descriptor& pipe, CappedText& into) {
    std::array<char, 16384> buffer;
    while (true) {
        const auto read = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        const auto& [ec, n] = read;
        into.append(std::string_view(buffer.data(), n));
        if (ec == asio::error::eof) co_return;
        if (ec) throw boost::system::system_error(ec);
    }
}

// Waits for the shell to end and reaps it. A pidfd becomes readable when the process ends; where
// the kernel has none, the child is looked at every 20 ms instead.
net::Awaitable<process::ExitStatus> wait_for_exit(process::Child& child) {
    auto executor = co_await asio::this_coro::executor;
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)); fd >= 0) {
        stream_descriptor ended(executor, fd);
        co_await ended.async_wait(stream_descriptor::wait_read, asio::use_awaitable);
    }
    asio::steady_timer timer(executor);
    while (true) {
        if (auto status = child.try_wait()) co_return *status;
        timer.expires_after(20ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Ends once the turn's stop flag is raised; never without one. An interrupted turn is also
// cancelled, which ends every wait at once; the flag covers a stop that comes without that.
net::Awaitable<void> until_stopped(std::shared_ptr<const std::atomic<bool>> stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!stop || !stop->load()) {
        if (stop) {
            timer.expires_after(50ms);
        } else {
            timer.expires_at(asio::steady_timer::time_point::max());
        }
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

ProcessGroupGuard::~ProcessGroupGuard() {
    if (armed_) process::kill_group(pid_, SIGKILL);
}

std::uint64_t command_timeout_secs(const nlohmann::json& args) {
    const auto asked = int_arg(args, "timeout_secs").value_or(default_timeout);
    return std::clamp<std::uint64_t>(asked, 1, max_timeout);
}

net::Awaitable<ToolOutput> run_command(std::string folder, nlohmann::json args,
                                       std::shared_ptr<const std::atomic<bool>> stop) {
    using namespace asio::experimental::awaitable_operators;
    const auto command = string_arg(args, "command");
    if (!command) co_return failure(missing_argument("command"));
    const auto timeout = command_timeout_secs(args);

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
    std::optional<Error> not_started;
    try {
        child = process::spawn(c);
    } catch (Error& e) {
        not_started = std::move(e.context(fmt::format("could not start {}", shell_name())));
    }
    if (not_started) co_return failure(*not_started);
    // Declared after the child so that it is destroyed first: the group dies before the shell is
    // reaped, while its pid (the group id) cannot have been reused.
    ProcessGroupGuard guard(child.pid());

    auto executor = co_await asio::this_coro::executor;
    stream_descriptor out_pipe(executor, child.take_stdout().release());
    stream_descriptor err_pipe(executor, child.take_stderr().release());
    asio::steady_timer deadline(executor, std::chrono::seconds(timeout));
    CappedText out(command_output_limit), err(command_output_limit);

    // Both pipes can close before the shell ends (it may close them itself), and a background job
    // can keep them open after it ended: the command is over when both have happened.
    auto waiting = (read_to_end(out_pipe, out) && read_to_end(err_pipe, err) && wait_for_exit(child)) ||
                   deadline.async_wait(asio::use_awaitable) || until_stopped(stop);
    std::variant<process::ExitStatus, std::monostate, std::monostate> end;
    std::exception_ptr failed;
    // Awaited by name: g++ 12 destroys the temporaries of a co_await inside a try block twice.
    try {
        end = co_await std::move(waiting);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // The turn itself is being cancelled: let that go on; the guard and the child handle kill
        // the group and the shell on the way out.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failed);
        guard.disarm();
        co_return failure(Error(net::failure_text(failed)).context("the command failed to run"));
    }
    if (end.index() == 2) co_return failure(Error("the command was stopped"));
    if (end.index() == 1) {
        // The guard and the child handle kill the group and the shell.
        co_return ToolOutput{fmt::format("Timed out after {} seconds; the command was stopped.", timeout), true,
                             std::nullopt, std::nullopt};
    }
    const auto status = std::get<0>(end);
    guard.disarm();
    out.finish();
    err.finish();
    const auto shown = command_output_text(out, err, command_output_limit);
    const auto status_line =
        status.signaled() ? std::string("[stopped by a signal]") : fmt::format("[exit code {}]", status.code());
    ToolOutput result;
    result.text = shown.empty() ? "(no output)\n" + status_line : shown + "\n" + status_line;
    result.is_error = !status.success();
    co_return result;
}

}  // namespace velmora::tools
