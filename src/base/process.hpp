// Child processes: the one way the program starts another program. Every child gets default signal
// dispositions and an empty signal mask (the program ignores SIGPIPE and blocks signals in some
// threads; children must not inherit that), no descriptor but the three standard ones, and stdin
// from /dev/null unless a pipe is asked for. We only ever wait on our own pid, so a child reaped
// elsewhere (or a child of a child) never confuses us.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/file.hpp"

namespace velmora::process {

// Where one standard stream of the child goes.
enum class Stdio { Null, Pipe, Inherit };

struct Command {
    // A path, or a bare name looked up in PATH.
    std::string program;
    // The arguments after the program name. Outside text goes here, never into a shell string.
    std::vector<std::string> args;
    // Working folder of the child; the program's own when empty.
    std::string cwd;
    // Variables set on top of the program's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    // Start the child as the leader of a new process group (pgid == pid), so that the group can be
    // killed with everything the child started.
    bool new_group = false;
};

// A wait status as the kernel reports it.
struct ExitStatus {
    int raw = 0;

    bool signaled() const;
    // The signal that ended the child; only meaningful when signaled().
    int signal() const;
    // The exit code (bits 8 to 15 of the status); 0 when signaled().
    int code() const;
    bool success() const { return !signaled() && code() == 0; }
};

// A running (or finished, not yet reaped) child. Move-only; dropping a child that has not been
// waited for kills it with SIGKILL and reaps it, so no zombie and no stray child outlives its owner.
class Child {
public:
    Child() = default;
    Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, bool group_leader);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    // Pipe ends owned by the child handle; -1 when that stream is not a pipe (or was closed).
    int stdin_fd() const { return in_.get(); }
    int stdout_fd() const { return out_.get(); }
    int stderr_fd() const { return err_.get(); }
    void close_stdin();
    // Hands the stdin pipe's write end over to the caller, whose closing it ends the child's input.
    UniqueFd take_stdin() { return std::move(in_); }
    // Hand the output pipes' read ends over, for a caller that reads them on its own (the shell tool
    // awaits them on the runtime instead of blocking a thread in drain()).
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }
    void close_stdout();
    void close_stderr();

    // The status when the child has ended (reaping it), none while it runs.
    std::optional<ExitStatus> try_wait();
    // Blocks until the child ends.
    ExitStatus wait();
    // Sends a signal to the child alone; ignored once it has been reaped.
    void kill(int sig);
    // Sends a signal to the child's whole process group; only for children started with new_group,
    // and only before the child is reaped (after that its pid, and so the group id, may be reused).
    void kill_group(int sig);

private:
    void release() noexcept;

    pid_t pid_ = -1;
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    bool group_leader_ = false;
    std::optional<ExitStatus> status_;
};

// Starts the command. Throws velmora::Error with the system's message when it cannot be started
// (including a program that does not exist or cannot be executed).
Child spawn(const Command& command);

enum class StreamId { Out, Err };

// How reading the output pipes ended.
enum class DrainEnd { Closed, TimedOut, Stopped };

// Reads the child's stdout and stderr pipes (whichever are pipes) until both are closed, handing every
// chunk to `sink` as it arrives. Gives up at `deadline`, or soon after `stop` becomes true (checked
// at least every 50 ms). The pipes are closed when this returns. Throws velmora::Error when reading
// fails.
DrainEnd drain(Child& child, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop,
               const std::function<void(StreamId, std::string_view)>& sink);

// Sends a signal to a process group; a group that no longer exists is not an error.
void kill_group(pid_t pgid, int sig);

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    // The limit passed: the child (its group, when it has one) was killed and status says so.
    bool timed_out = false;
};

// Runs a command to its end with its output captured (the streams set to Pipe here), writing
// `input` to its stdin when the command asks for a piped stdin. Past `limit` the child, or its
// whole group, is killed. Throws velmora::Error when it cannot be started.
Captured run(Command command, std::chrono::milliseconds limit, std::string_view input = {});

}  // namespace velmora::process
