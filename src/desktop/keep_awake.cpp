#include "desktop/keep_awake.hpp"

#include <csignal>

#include <unistd.h>

namespace velmora::desktop {

std::vector<std::string> inhibitor_args(pid_t own_pid) {
    return {"--what=sleep:idle:handle-lid-switch",
            "--who=Velmora",
            "--why=A Code session is running",
            "--mode=block",
            "tail",
            "-f",
            "/dev/null",
            "--pid=" + std::to_string(own_pid)};
}

void KeepAwake::set(bool on, const SearchPath& path, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (child_) {
        std::optional<process::ExitStatus> ended;
        bool lost = false;
        try {
            ended = child_->try_wait();
        } catch (...) {
            lost = true;
        }
        if (ended || lost) {
            // Killed from outside: the user wants it gone now, not the lock; a new one may start.
            // Ended by itself: it could not take the lock, and would not the next time either.
            if (!ended || !ended->signaled()) quiet_until_ = now + kRetryAfterFailure;
            child_.reset();
        }
    }
    if (!on && child_) {
        process::Child child = std::move(*child_);
        child_.reset();
        // The whole group: the command the inhibitor runs goes with it.
        child.kill_group(SIGKILL);
        try {
            child.wait();
        } catch (...) {
            // Waiting on our own child does not fail; were it to, dropping the handle reaps it.
        }
        return;
    }
    if (on && !child_ && !(quiet_until_ && now < *quiet_until_)) {
        auto program = program_to_run("systemd-inhibit", path);
        if (!program) return;
        process::Command command;
        command.program = std::move(*program);
        command.args = inhibitor_args(::getpid());
        command.new_group = true;
        try {
            child_ = process::spawn(command);
            quiet_until_.reset();
        } catch (...) {
            // Found but not startable (no execute permission, resource limits): like a refused
            // lock, not worth a process start at every pass.
            quiet_until_ = now + kRetryAfterFailure;
        }
    }
}

std::optional<pid_t> KeepAwake::inhibitor_pid() const {
    std::lock_guard lock(mutex_);
    if (child_) return child_->pid();
    return std::nullopt;
}

void set_keep_awake(bool on) {
    static KeepAwake slot;
    // Reading PATH only matters when a child is to be started, which is rare.
    slot.set(on, on ? search_path_from_environment() : SearchPath{}, KeepAwake::Clock::now());
}

}  // namespace velmora::desktop
