// Keeping the computer awake while Code-mode work runs: a systemd-inhibit child holds a sleep, idle
// and lid-switch lock for as long as it lives. Its command is tail following /dev/null until this
// program's process ends, so the lock never outlives the program, even after a crash.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/process.hpp"
#include "desktop/find_program.hpp"

namespace velmora::desktop {

// One inhibitor slot. The program has one for the whole process (set_keep_awake); tests make their
// own with another PATH and clock.
class KeepAwake {
public:
    using Clock = std::chrono::steady_clock;

    // An inhibitor that gave up by itself (no system bus, lock refused) is not started again for
    // this long: trying at every pass of the main loop would start a process twenty times a second.
    static constexpr std::chrono::seconds kRetryAfterFailure{60};

    // Brings the inhibitor in line with `on`: starts one when none runs, kills and reaps it when
    // `on` is false. One that ended is forgotten first; when it was killed from outside, a new one is
    // started at once. A missing or failing systemd-inhibit is silent.
    void set(bool on, const SearchPath& path, Clock::time_point now);

    // The running inhibitor's process id, for tests and diagnostics.
    std::optional<pid_t> inhibitor_pid() const;

private:
    mutable std::mutex mutex_;
    std::optional<process::Child> child_;
    std::optional<Clock::time_point> quiet_until_;
};

// The arguments systemd-inhibit is started with, holding the lock for as long as `own_pid` lives.
std::vector<std::string> inhibitor_args(pid_t own_pid);

// The process-wide inhibitor, with this process's PATH and clock. The main loop calls it at every
// pass; it only starts or stops a child when the flag and the slot disagree.
void set_keep_awake(bool on);

}  // namespace velmora::desktop
