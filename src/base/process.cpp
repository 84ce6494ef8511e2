/*
 * Starts child processes with chosen standard streams, environment and signal state, collects
 * their output and reaps them. Spawning hands our pipe ends and the pid to a Child, which kills
 * and reaps a child still unreaped when it is destroyed or assigned over. Draining reads both
 * outputs together until they close, the deadline passes or a stop flag is set. The run function
 * combines these steps and feeds input from a second thread. The exit status is stored once
 * obtained, because the system hands it out a single time.
 */
#include "base/process.hpp"

#include "base/error.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::process {

namespace {

std::string system_message(int err) { return std::strerror(err); }

// Owns the spawn attribute and file-action objects for the length of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Both ends of the pipes made for one spawn; whatever is still owned here is closed on the way out.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    void open() {
        int fds[2];
        // Close-on-exec keeps a child started meanwhile by another thread from inheriting these
        // ends and holding the pipe open.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(system_message(errno)).context("could not create a pipe");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// The posix_spawn family returns its error number instead of setting errno, so rc itself is turned
// into the message.
void check(int rc, const char* what) {
    if (rc != 0) throw Error(system_message(rc)).context(what);
}

// The child's environment: ours, with the command's variables replacing or adding entries.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        // An entry without "=" counts as a name as a whole, since substr then takes everything.
        const auto name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [key, value] : command.env) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
    return env;
}

// The pointers refer to the strings' own buffers, so the vector must stay alive and unchanged
// until the spawn call returns. The closing null marks the end of the list for exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool ExitStatus::signaled() const { return WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }
// Also 0 for a child ended by a signal; ask signaled() first to tell that from a normal exit with
// 0.
int ExitStatus::code() const { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 0; }

Child::Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, bool group_leader)
    : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)), group_leader_(group_leader) {}

// The source gives up its pid, so its destructor neither kills nor reaps the child. The status
// goes through exchange because a moved-from optional still holds a value.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      group_leader_(other.group_leader_),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    // Without this test, self-assignment would kill the very child being kept.
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        group_leader_ = other.group_leader_;
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() noexcept {
    in_.reset();
    out_.reset();
    err_.reset();
    // An empty status means the child has not been reaped, so the pid is still its own. After
    // reaping, the system may give that number to another process, which must not be killed.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        // The wait removes the zombie entry; a signal arriving here merely restarts it.
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    status_.reset();
}

void Child::close_stdin() { in_.reset(); }
void Child::close_stdout() { out_.reset(); }
void Child::close_stderr() { err_.reset(); }

std::optional<ExitStatus> Child::try_wait() {
    // Answers from the stored status after the first success, because a second waitpid for a
    // reaped child would fail. Without a child the result is empty.
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) throw Error(system_message(errno)).context("could not wait for the child process");
    // Zero means the child exists but has not ended yet.
    if (r == 0) return std::nullopt;
    status_ = ExitStatus{raw};
    return status_;
}

// Blocks without a time limit. A child stuck writing to a full pipe does not exit, so drain or
// close its outputs first.
ExitStatus Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) throw Error("no child process to wait for");
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) throw Error(system_message(errno)).context("could not wait for the child process");
    status_ = ExitStatus{raw};
    return *status_;
}

void Child::kill(int sig) {
    // Checking first avoids signalling a pid that may have been reused after the child was reaped.
    if (running()) ::kill(pid_, sig);
}

void Child::kill_group(int sig) {
    assert(group_leader_);
    // The leader test is repeated because the assert disappears in builds with NDEBUG. The
    // qualified name is needed since this member hides the free function.
    if (running() && group_leader_) process::kill_group(pid_, sig);
}

void kill_group(pid_t pgid, int sig) {
    assert(pgid > 1);
    // A negative pid addresses a whole group. With 1 the call would become kill(-1), reaching
    // every process we may signal, and with 0 it would hit our own group.
    if (pgid > 1) ::kill(-pgid, sig);
}

Child spawn(const Command& command) {
    SpawnSetup setup;
    // Declared as owners up front, so any throw below closes the ends opened so far.
    Pipe in, out, err;
    if (command.in == Stdio::Pipe) in.open();
    if (command.out == Stdio::Pipe) out.open();
    if (command.err == Stdio::Pipe) err.open();

    auto route = [&](int target, Stdio how, Pipe& pipe, bool child_reads) {
        switch (how) {
        case Stdio::Null:
            check(posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                                   child_reads ? O_RDONLY : O_WRONLY, 0),
                  "could not set up the child's standard streams");
            break;
        case Stdio::Pipe:
            // The child reads from stdin and writes to the other two, so child_reads picks its end
            // of the pipe. The duplicate on the target number does not carry close-on-exec and
            // survives into the program.
            check(posix_spawn_file_actions_adddup2(&setup.actions, (child_reads ? pipe.read : pipe.write).get(), target),
                  "could not set up the child's standard streams");
            break;
        case Stdio::Inherit:
            break;
        }
    };
    // File actions run in the order they are added, so the streams must be routed before
    // descriptors from 3 upward are closed; otherwise the pipe ends would be gone before they are
    // duplicated.
    route(STDIN_FILENO, command.in, in, true);
    route(STDOUT_FILENO, command.out, out, false);
    route(STDERR_FILENO, command.err, err, false);
    // Everything above the standard streams is closed, whether or not it was opened with O_CLOEXEC.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "could not set up the child's descriptors");
    // Takes effect before the program is executed, so a relative program such as "./tool" is
    // looked up from this folder.
    if (!command.cwd.empty())
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str()),
              "could not set the child's working folder");

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive exec, so both are reset; a child must not start
    // with SIGPIPE ignored or SIGTERM blocked because we have it so.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    check(posix_spawnattr_setsigdefault(&setup.attr, &all), "could not set the child's signals");
    check(posix_spawnattr_setsigmask(&setup.attr, &none), "could not set the child's signals");
    if (command.new_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id equals the child's pid, which is why kill_group() can
        // pass pid_ as the group.
        check(posix_spawnattr_setpgroup(&setup.attr, 0), "could not set the child's process group");
    }
    // The attributes set above take effect only through these flags.
    check(posix_spawnattr_setflags(&setup.attr, flags), "could not set the child's attributes");

    std::vector<std::string> argv_strings;
    argv_strings.reserve(command.args.size() + 1);
    // By convention the first argument is the program's own name, so command.args starts at index
    // 1.
    argv_strings.push_back(command.program);
    for (const auto& a : command.args) argv_strings.push_back(a);
    auto argv = c_strings(argv_strings);
    auto env_strings = child_environment(command);
    auto envp = c_strings(env_strings);

    pid_t pid = -1;
    // A name without a slash is searched for in PATH; one with a slash is used as a path directly.
    const bool search = command.program.find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                         envp.data())
                          : posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                        envp.data());
    if (rc != 0) throw Error(system_message(rc));

    // The child holds its own copies now; keep only our ends.
    in.read.reset();
    // If our copy of a write end stayed open, reading that pipe would never reach end of file,
    // even after the child had exited.
    out.write.reset();
    err.write.reset();
    return Child(pid, std::move(in.write), std::move(out.read), std::move(err.read), command.new_group);
}

// Ends when the streams close, not when the child exits: a grandchild that inherited an output
// keeps it open until the deadline or the stop flag. The child is neither killed nor reaped here.
DrainEnd drain(Child& child, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop,
               const std::function<void(StreamId, std::string_view)>& sink) {
    using namespace std::chrono;
    // Reused for every read, so the sink must use or copy its bytes before returning. Pieces may
    // break anywhere, even inside a line or a UTF-8 character.
    char buffer[65536];
    for (;;) {
        // Rebuilt on each turn because a stream drops out once it has closed.
        pollfd fds[2];
        StreamId ids[2];
        nfds_t n = 0;
        if (child.stdout_fd() >= 0) {
            fds[n] = {child.stdout_fd(), POLLIN, 0};
            ids[n++] = StreamId::Out;
        }
        if (child.stderr_fd() >= 0) {
            fds[n] = {child.stderr_fd(), POLLIN, 0};
            ids[n++] = StreamId::Err;
        }
        if (n == 0) return DrainEnd::Closed;
        // Tested on each turn, so a child that writes without pause cannot hold off the stop flag
        // or the deadline.
        if (stop && stop->load()) {
            child.close_stdout();
            child.close_stderr();
            return DrainEnd::Stopped;
        }
        const auto now = steady_clock::now();
        if (now >= deadline) {
            child.close_stdout();
            child.close_stderr();
            return DrainEnd::TimedOut;
        }
        // The cast rounds down, so with 0.4 ms left it gives 0 and poll would spin; adding one
        // makes it wait 1 ms.
        auto wait_ms = duration_cast<milliseconds>(deadline - now).count() + 1;
        // Setting the flag does not wake poll, so waits are cut to 50 ms to notice it soon.
        if (stop) wait_ms = std::min<long long>(wait_ms, 50);
        // The one-minute cap keeps the value within int; a longer deadline simply takes more
        // turns.
        const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(wait_ms, 1000 * 60)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw Error(system_message(errno)).context("could not read the command's output");
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event counts, since poll also reports hangup and errors unasked; reading then
            // gives the remaining bytes, end of file or the error.
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sink(ids[i], std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (got < 0) {
                    // Saved first, because closing the streams may overwrite errno.
                    const int e = errno;
                    child.close_stdout();
                    child.close_stderr();
                    throw Error(system_message(e)).context("could not read the command's output");
                }
                // End of file closes just this stream; the other is read on until it ends too.
                if (ids[i] == StreamId::Out)
                    child.close_stdout();
                else
                    child.close_stderr();
            }
        }
    }
}

Captured run(Command command, std::chrono::milliseconds limit, std::string_view input) {
    // Both outputs are always captured, whatever the caller chose, whereas stdin keeps the
    // caller's setting; input is sent only if there is a stdin descriptor.
    command.out = Stdio::Pipe;
    command.err = Stdio::Pipe;
    auto child = spawn(command);
    // A separate writer, so that a child that writes before it has read all its input cannot
    // block both of us on full pipes.
    std::thread writer;
    if (child.stdin_fd() >= 0) {
        // The thread takes over the descriptor, so it closes when the thread is done and the child
        // sees the end of its input. The input is only a view, kept valid by joining the writer
        // before this function returns.
        writer = std::thread([fd = child.take_stdin(), input] {
            // A child that exits before reading everything must not take us down with SIGPIPE,
            // whether or not the process ignores it: the signal stays pending on this thread.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            // A failed write means the child closed its end (EPIPE): what is left is not wanted.
            write_all(fd.get(), input);
        });
    }
    Captured result;
    DrainEnd end;
    try {
        end = drain(child, std::chrono::steady_clock::now() + limit, nullptr, [&](StreamId id, std::string_view bytes) {
            (id == StreamId::Out ? result.out : result.err).append(bytes);
        });
    } catch (...) {
        // Kill before joining: the writer may be blocked on a full pipe that the child no longer
        // reads. Leaving with the thread unjoined would end the program.
        child.kill(SIGKILL);
        if (writer.joinable()) writer.join();
        throw;
    }
    // No stop flag was passed, so anything other than Closed is the time limit.
    if (end != DrainEnd::Closed) {
        result.timed_out = true;
        // The group goes first, while the unreaped child still reserves its id; the second kill
        // covers a child without its own group.
        if (command.new_group) child.kill_group(SIGKILL);
        child.kill(SIGKILL);
    }
    if (writer.joinable()) writer.join();
    // Stores the status in the child, so its destructor finds nothing left to kill.
    result.status = child.wait();
    return result;
}

}  // namespace velmora::process
